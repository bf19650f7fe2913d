#include "app/kavelo_i18n.h"

#include <QCoreApplication>
#include <QVariant>

namespace KaveloI18n {

QString tr(char const* context, char const* source)
{
    if (!source)
        return QString();
    const QString text = QString::fromUtf8(source);
    const QString translated = QCoreApplication::translate(context, source);
    QCoreApplication const* app = QCoreApplication::instance();
    if (!app)
        return translated;
    // Only English speakers get the table: under other languages a missing catalogue text stays
    // Chinese rather than turning into a mix of languages.
    const QString language = app->property("kavelo.language").toString();
    if (language.startsWith(QLatin1String("en")) && translated == text)
        return englishFallback(text);
    return translated;
}

}
