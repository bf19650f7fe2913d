/*
 * Turns Chinese source texts into the interface language in two stages: the installed catalogue
 * first, then a built-in English table. Start-up resolves the setting to a language name, stores
 * it in the application's "kavelo.language" property and installs the catalogues; tr() reads that
 * property on later calls. The caller keeps the translators alive, because installing one does not
 * hand over ownership.
 */
#include "app/kavelo_i18n.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVariant>

namespace KaveloI18n {

QString tr(char const* context, char const* source)
{
    if (!source)
        return QString();
    const QString text = QString::fromUtf8(source);
    const QString translated = QCoreApplication::translate(context, source);
    // Without an application object there is no language property to read, so the English table is
    // not consulted.
    QCoreApplication const* app = QCoreApplication::instance();
    if (!app)
        return translated;
    // Only English speakers get the table: under other languages a missing catalogue text stays
    // Chinese rather than turning into a mix of languages.
    const QString language = app->property("kavelo.language").toString();
    // Qt returns the source itself when no catalogue has it, so equality marks a miss. The prefix
    // covers en_GB as well as en_US.
    if (language.startsWith(QLatin1String("en")) && translated == text)
        return englishFallback(text);
    return translated;
}

QString interfaceLanguage(QString const& setting, QString const& systemLocaleName)
{
    QString language = setting;
    if (language == QLatin1String("system")) {
        language = systemLocaleName;
        if (language.isEmpty() || language == QLatin1String("C") || language.startsWith(QLatin1String("C."))
            || language == QLatin1String("POSIX"))
            language = QStringLiteral("en_US");
    }
    // isChineseInterface() compares with the underscore form, so a setting of "zh-CN" has to
    // become "zh_CN" here.
    return language.replace(QLatin1Char('-'), QLatin1Char('_'));
}

QStringList catalogueCandidates(QString const& language)
{
    QStringList candidates {language};
    // de_DE gives de_DE, de, en_US; en_US gives en_US, en, because the last step adds no
    // duplicate.
    if (!language.isEmpty() && language.contains(QLatin1Char('_')))
        candidates << language.section(QLatin1Char('_'), 0, 0);
    if (!candidates.contains(QStringLiteral("en_US")))
        candidates << QStringLiteral("en_US");
    return candidates;
}

bool isChineseInterface(QString const& language)
{
    return language == QLatin1String("zh_CN");
}

bool installQtCatalogue(QTranslator& translator, QString const& language)
{
    if (!isChineseInterface(language))
        return false;
    if (!translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(&translator);
    return true;
}

bool installCatalogue(QTranslator& translator, QString const& language)
{
    for (QString const& candidate : catalogueCandidates(language)) {
        if (translator.load(QStringLiteral("kavelo_%1").arg(candidate), QStringLiteral(":/i18n"))) {
            QCoreApplication::installTranslator(&translator);
            return true;
        }
    }
    return false;
}

}
