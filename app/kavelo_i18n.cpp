#include "app/kavelo_i18n.h"

#include <QCoreApplication>
#include <QVariant>

namespace KaveloI18n {

QString tr(char const* context, char const* source)
{
    const QString text = QString::fromUtf8(source);
    const QString translated = QCoreApplication::translate(context, source);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return translated;
    const QString language = app->property("kavelo.language").toString();
    if (language.startsWith(QLatin1String("en")) && translated == text)
        return englishFallback(text);
    return translated;
}

}
