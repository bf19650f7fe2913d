#include "app/app_settings.h"
#include "app/kavelo_application.h"
#include "app/kavelo_i18n.h"
#include "app/message_box.h"
#include "app/single_instance.h"
#include "app/usage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QImageReader>
#include <QLocale>
#include <QTranslator>

namespace {

QString interfaceLanguage(AppSettings const& settings)
{
    QString language = settings.language();
    if (language == QLatin1String("system"))
        language = QLocale::system().name();
    return language.replace(QLatin1Char('-'), QLatin1Char('_'));
}

void installCatalogue(QApplication& app, QTranslator& translator, QString const& language)
{
    QStringList candidates {language};
    if (!language.isEmpty() && language.contains(QLatin1Char('_')))
        candidates << language.section(QLatin1Char('_'), 0, 0);
    if (!candidates.contains(QStringLiteral("en_US")))
        candidates << QStringLiteral("en_US");
    for (QString const& candidate : candidates) {
        if (translator.load(QStringLiteral("kavelo_%1").arg(candidate), QStringLiteral(":/i18n"))) {
            app.installTranslator(&translator);
            return;
        }
    }
}

}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavelo"));
    QApplication::setOrganizationName(QStringLiteral("kavelo"));
    QApplication::setApplicationVersion(QStringLiteral(KAVELO_VERSION));
    // Qt refuses decodes over 128 MB by default; an 8192×8192 capture must still open.
    QImageReader::setAllocationLimit(2048);

    QCommandLineParser parser;
    parser.setApplicationDescription(KaveloI18n::tr("Main", "Kavelo 截图工具"));
    parser.addHelpOption();
    const QCommandLineOption showOption(QStringLiteral("show"), KaveloI18n::tr("Main", "启动时显示工具条"));
    const QCommandLineOption dataDirOption(QStringLiteral("data-dir"), KaveloI18n::tr("Main", "使用独立的设置和历史目录"),
                                           QStringLiteral("directory"));
    parser.addOption(showOption);
    parser.addOption(dataDirOption);
    parser.process(app);

    QString dataDirectory;
    if (parser.isSet(dataDirOption)) {
        dataDirectory = QDir(parser.value(dataDirOption)).absolutePath();
        QDir().mkpath(dataDirectory);
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dataDirectory);
    }

    AppSettings settings;
    QTranslator translator;
    const QString language = interfaceLanguage(settings);
    app.setProperty("kavelo.language", language);
    installCatalogue(app, translator, language);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::instanceName(dataDirectory));
    // A running instance answers at once; waiting out the lock first would delay every later
    // launch by the full lock timeout.
    bool locked = instance.tryLock(0);
    if (!locked && instance.notifyRunning())
        return 0;
    if (!locked)
        locked = instance.tryLock(1000);
    if (locked) {
        if (instance.listen()) {
            KaveloApplication kavelo(dataDirectory);
            instance.onShowRequested = [&kavelo] { kavelo.bringActiveWindowToFront(); };
            kavelo.start(parser.isSet(showOption));
            Usage::instance().startSession();
            const int result = QApplication::exec();
            instance.onShowRequested = nullptr;
            return result;
        }
    } else if (instance.notifyRunning()) {
        return 0;
    }
    showWarningMessage(nullptr, QStringLiteral("Kavelo"),
                       KaveloI18n::tr("Main", "另一个 Kavelo 正在启动或暂时无法响应，请稍后重试。"));
    return 1;
}
