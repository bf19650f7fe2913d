#include "app/app_settings.h"
#include "app/kavelo_application.h"
#include "app/kavelo_i18n.h"
#include "app/message_box.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "app/usage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QImageReader>
#include <QLocale>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include <fontconfig/fontconfig.h>

#include <thread>

namespace {

constexpr int kHandOverMs = 10000;
constexpr int kLaunchReportDelayMs = 1000;

void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(KaveloI18n::tr("Main", "Kavelo 截图工具"));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(QStringLiteral("show"), KaveloI18n::tr("Main", "启动时显示工具条")));
    parser.addOption(QCommandLineOption(QStringLiteral("data-dir"), KaveloI18n::tr("Main", "使用独立的设置和历史目录"),
                                        QStringLiteral("directory")));
}

// The absolute --data-dir, or empty; anything else on the command line is the full parser's.
QString dataDirectoryArgument(QStringList const& arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    parser.parse(arguments);
    return parser.isSet(QStringLiteral("data-dir")) ? QDir(parser.value(QStringLiteral("data-dir"))).absolutePath()
                                                    : QString();
}

}

int main(int argc, char* argv[])
{
    // fontconfig reads its configuration and font caches on the first text, the toolbar's: a worker
    // does that while QApplication connects to the display.
    std::thread fontconfigWarmUp([] { FcInit(); });
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavelo"));
    QApplication::setOrganizationName(QStringLiteral("kavelo"));
    QApplication::setApplicationVersion(QStringLiteral(KAVELO_VERSION));
    // Qt refuses decodes over 128 MB by default; an 8192×8192 capture must still open.
    QImageReader::setAllocationLimit(2048);

    // The data directory decides the settings and with them the language, which --help and every
    // later text speak: it is read before the full parser is built.
    const QString dataDirectory = dataDirectoryArgument(app.arguments());
    if (!dataDirectory.isEmpty()) {
        QDir().mkpath(dataDirectory);
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dataDirectory);
    }

    AppSettings settings;
    QTranslator translator;
    QTranslator qtTranslator;
    const QString language = KaveloI18n::interfaceLanguage(settings.language(), QLocale::system().name());
    app.setProperty("kavelo.language", language);
    KaveloI18n::installCatalogue(translator, language);
    KaveloI18n::installQtCatalogue(qtTranslator, language);

    // --help and a bad option end the program here: the worker must be done by then.
    fontconfigWarmUp.join();
    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);

    QGuiApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::instanceName(dataDirectory));
    // A loaded machine can take seconds to bring an instance to its event loop: a later launch keeps
    // handing over while the lock is held, and gives up only on an instance that stays silent.
    switch (instance.claim(kHandOverMs)) {
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Failed:
        showWarningMessage(nullptr, QStringLiteral("Kavelo"), instance.failureText());
        return 1;
    case SingleInstance::Claim::Holder:
        break;
    }
    KaveloApplication kavelo(dataDirectory);
    instance.onShowRequested = [&kavelo] { kavelo.bringActiveWindowToFront(); };
    const TerminationSignals terminationSignals([&kavelo] { kavelo.requestQuit(); });
    kavelo.start(parser.isSet(QStringLiteral("show")));
    // The launch report's first request loads the TLS and proxy libraries: it goes out once the
    // toolbar is on screen, not before.
    QTimer::singleShot(kLaunchReportDelayMs, &kavelo, [] { Usage::instance().startSession(); });
    const int result = QApplication::exec();
    instance.onShowRequested = nullptr;
    return result;
}
