#include "app/app_settings.h"
#include "app/interface_font.h"
#include "app/kavelo_application.h"
#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"
#include "app/message_box.h"
#include "app/session_bus.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "app/usage.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDir>
#include <QImageReader>
#include <QLocale>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

constexpr int kHandOverMs = 10000;
constexpr int kLaunchReportDelayMs = 1000;

void describeApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("kavelo"));
    QCoreApplication::setOrganizationName(QStringLiteral("kavelo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVELO_VERSION));
}

struct Options {
    QCommandLineOption help;
    QCommandLineOption version;
};

Options addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(KaveloI18n::tr("Main", "Kavelo 截图工具"));
    Options options {parser.addHelpOption(), parser.addVersionOption()};
    parser.addOption(QCommandLineOption(QStringLiteral("show"), KaveloI18n::tr("Main", "启动时显示工具条")));
    parser.addOption(QCommandLineOption(QStringLiteral("data-dir"), KaveloI18n::tr("Main", "使用独立的设置和历史目录"),
                                        QStringLiteral("directory")));
    return options;
}

QStringList commandLine(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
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

// Help, the version and a command line that does not parse are answered without a display.
bool answersWithoutDisplay(QStringList const& arguments)
{
    QCommandLineParser parser;
    const Options options = addOptions(parser);
    return !parser.parse(arguments) || parser.isSet(options.help) || parser.isSet(QStringLiteral("help-all"))
        || parser.isSet(options.version);
}

// The data directory decides the settings and with them the language, which --help and every later
// text speak.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(QCoreApplication& app)
    {
        AppSettings settings;
        const QString language = KaveloI18n::interfaceLanguage(settings.language(), QLocale::system().name());
        app.setProperty("kavelo.language", language);
        KaveloI18n::installCatalogue(translator, language);
        KaveloI18n::installQtCatalogue(qtTranslator, language);
    }

private:
    QTranslator translator;
    QTranslator qtTranslator;
};

void useDataDirectory(QString const& dataDirectory)
{
    if (dataDirectory.isEmpty())
        return;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dataDirectory);
}

// Prints the help, the version or the command line's fault and ends the program.
[[noreturn]] void answerWithoutDisplay(int argc, char* argv[], QString const& dataDirectory)
{
    QCoreApplication app(argc, argv);
    describeApplication();
    useDataDirectory(dataDirectory);
    const OversizedSettings oversized = setAsideOversizedSettings(dataDirectory);
    const InterfaceLanguage language(app);
    if (!oversized.file.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(oversized.message()));
    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);
    // process() has exited for each case answersWithoutDisplay() names.
    std::exit(1);
}

}

int main(int argc, char* argv[])
{
    const QStringList arguments = commandLine(argc, argv);
    const QString dataDirectory = dataDirectoryArgument(arguments);
    if (answersWithoutDisplay(arguments))
        answerWithoutDisplay(argc, argv, dataDirectory);

    // Before any other thread runs: it sets the environment.
    skipSessionBusLaunchWhereThereIsNone();
    // The claim needs neither the display nor fonts: a launch that hands over ends here, having
    // started neither. A loaded machine can take seconds to bring an instance to its event loop: a
    // later launch keeps handing over while the lock is held, and gives up only on an instance that
    // stays silent.
    // Made once the claim is decided, yet it outlives the guard, whose socket notifiers need it.
    std::optional<QApplication> application;
    SingleInstance instance(SingleInstance::instanceName(dataDirectory));
    const SingleInstance::Claim claim = instance.claim(kHandOverMs);
    if (claim == SingleInstance::Claim::HandedOver)
        return 0;
    InterfaceFontLookup interfaceFont;
    QApplication& app = application.emplace(argc, argv);
    describeApplication();
    // Qt refuses decodes over 128 MB by default; an 8192×8192 capture must still open.
    QImageReader::setAllocationLimit(2048);

    useDataDirectory(dataDirectory);
    const bool dataDirectoryUsable = dataDirectory.isEmpty() || prepareDataDirectory(dataDirectory);
    const OversizedSettings oversized = setAsideOversizedSettings(dataDirectory);
    const InterfaceLanguage language(app);
    if (claim == SingleInstance::Claim::Failed) {
        showWarningMessage(nullptr, QStringLiteral("Kavelo"), instance.failureText());
        return 1;
    }
    if (!dataDirectoryUsable) {
        const QString text = KaveloI18n::tr("Main", "设置和历史记录无法保存在 %1：它不是可写入的目录。")
                                 .arg(QDir::toNativeSeparators(dataDirectory));
        std::fprintf(stderr, "%s\n", qPrintable(text));
        showWarningMessage(nullptr, QStringLiteral("Kavelo"), text);
        return 1;
    }
    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);

    QGuiApplication::setQuitOnLastWindowClosed(false);
    instance.serveShowRequests();

    // The toolbar's first text needs fontconfig, whose start the worker has done by now (doing it
    // here as well would read its configuration twice). The fonts themselves are built on this
    // thread: Qt keeps font engines per thread, and a worker that loaded them ahead only held Qt's
    // font list while this thread waited for it.
    interfaceFont.apply(app.property("kavelo.language").toString());
    // The first accessibility event and the tray icon wait for the session bus: a worker connects
    // while the application object is built. A launch that hands over never starts it.
    const std::jthread sessionBusWarmUp([] { QDBusConnection::sessionBus(); });
    KaveloApplication kavelo(dataDirectory);
    instance.onShowRequested = [&kavelo] { kavelo.bringActiveWindowToFront(); };
    const TerminationSignals terminationSignals([&kavelo] { kavelo.requestQuit(); });
    kavelo.start(parser.isSet(QStringLiteral("show")));
    if (!oversized.file.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(oversized.message()));
        KvToast::show(oversized.message(), true, kavelo.toastAnchor());
    }
    // The launch report's first request loads the TLS and proxy libraries: it goes out once the
    // toolbar is on screen, not before.
    QTimer::singleShot(kLaunchReportDelayMs, &kavelo, [] { Usage::instance().startSession(); });
    const int result = QApplication::exec();
    instance.onShowRequested = nullptr;
    // What remains may wait a moment (a file still being read): a new launch need not.
    instance.resign();
    return result;
}
