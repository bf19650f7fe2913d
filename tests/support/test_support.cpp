#include "support/test_support.h"

#include "app/kv_toast.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QVariant>

void setTestLanguage(QString const& language)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty("kavelo.language", language);
}

QString visibleToastText()
{
    KvToast const* toast = KvToast::current();
    return toast && toast->isVisible() ? toast->accessibleName() : QString();
}

void deleteTopLevelWidgets()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows.append(widget);
    for (QPointer<QWidget> const& window : windows)
        delete window.data();
}

void useSettingsDirectory(QString const& directory)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory);
}
