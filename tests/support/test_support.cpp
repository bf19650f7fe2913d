#include "support/test_support.h"

#include <QCoreApplication>
#include <QVariant>

void setTestLanguage(QString const& language)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty("kavelo.language", language);
}
