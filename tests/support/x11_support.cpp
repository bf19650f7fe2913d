/*
 * Drives programs on a private X display from a test: short commands run to completion, a window
 * manager, a tray host, and the app itself. Everything that depends on another process is awaited
 * by polling with waitUntil, which also keeps this process's event loop turning so that X events
 * and process output get in. The long-lived helpers are tied to the test process before they start
 * and are stopped by their destructors. For an app run, make the folders first, write settings
 * next, then start it.
 */
#include "support/x11_support.h"

#include "support/test_support.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>

QString runCommand(QString const& program, QStringList const& arguments, int* exitCode)
{
    QProcess process;
    process.start(program, arguments);
    // After a timeout the process is killed, which counts as a crash exit, so the caller gets -1
    // while the output read so far is still returned.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool runXdotool(QStringList const& arguments)
{
    int code = -1;
    runCommand(QStringLiteral("xdotool"), arguments, &code);
    return code == 0;
}

QStringList visibleWindowsNamed(QString const& pattern)
{
    const QString out = runCommand(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
    // xdotool prints one window id per line; no match gives an empty list rather than one empty
    // string.
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool waitUntil(std::function<bool()> const& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // 0. The sleep keeps the loop from spinning when no events are waiting.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

namespace {

// openbox is ready once it manages new windows: a probe window mapped on our own connection gets
// WM_STATE from it. Its supporting-WM window alone appears before it manages anything.
bool windowManagerManagesNewWindows(int timeoutMs)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that object still has to be released
    // with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, probe);
    // Requests wait in a local buffer; the window manager can react only once the map request has
    // reached the server.
    xcb_flush(connection);
    const char name[] = "WM_STATE";
    auto* atomReply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    const xcb_atom_t wmState = atomReply ? atomReply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atomReply);
    const bool managed = waitUntil([&] {
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, probe, wmState, XCB_ATOM_ANY, 0, 2), nullptr);
        // A property that is not set yet still gives a reply, with type None, so a reply alone
        // does not prove that the window is managed.
        const bool has = reply && reply->type != XCB_ATOM_NONE;
        std::free(reply);
        return has;
    }, timeoutMs);
    xcb_destroy_window(connection, probe);
    xcb_disconnect(connection);
    return managed;
}

}

OpenboxSession::OpenboxSession()
{
    endWithThisProcess(process);
    process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The probe runs only if the process started, since it would otherwise wait its whole 10 s for
    // nothing.
    running = process.waitForStarted(5000) && windowManagerManagesNewWindows(10000);
}

OpenboxSession::~OpenboxSession()
{
    process.terminate();
    // A polite end first, then a forced one; the wait after it collects the exit before the
    // QProcess member is destroyed.
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(1000);
}

TrayHost::TrayHost()
{
    endWithThisProcess(process);
    process.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                             QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                                             QStringLiteral("24")});
    // The started process is not enough: the tray counts as running once Qt sees a tray host on
    // the display.
    running = process.waitForStarted(5000)
        && waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
}

TrayHost::~TrayHost()
{
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(1000);
}

KaveloProcess::Dirs KaveloProcess::makeDirs(QTemporaryDir const& root, QString const& name)
{
    // The name "data" gives ROOT/data and ROOT/data-runtime. Only the runtime folder is created
    // here.
    Dirs dirs {QDir(root.path()).filePath(name), QDir(root.path()).filePath(name + QStringLiteral("-runtime"))};
    QDir().mkpath(dirs.runtimeDirectory);
    // A runtime folder is expected to be accessible to its owner alone (mode 0700).
    QFile::setPermissions(dirs.runtimeDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dirs;
}

void KaveloProcess::writeSettings(QString const& dataDirectory, QVariantMap const& values)
{
    QSettings ini(QDir(dataDirectory).filePath(QStringLiteral("kavelo/kavelo.ini")), QSettings::IniFormat);
    // The default goes in only when the caller gave no language, so a test can choose its own.
    if (!values.contains(QStringLiteral("language")))
        ini.setValue(QStringLiteral("language"), QStringLiteral("zh_CN"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini.setValue(it.key(), it.value());
    ini.sync();
}

KaveloProcess::KaveloProcess(Dirs processDirs, QStringList extraArguments)
    : dirs(std::move(processDirs))
    , arguments(std::move(extraArguments))
{
}

KaveloProcess::~KaveloProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
}

bool KaveloProcess::start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KAVELO_API_BASE"), QString::fromLatin1(kTestApiBase));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dirs.runtimeDirectory);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    // The app's error output goes straight to the test's own, while its standard output stays
    // readable through raw().
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithThisProcess(process);
    QStringList all = arguments;
    if (!dirs.dataDirectory.isEmpty())
        all << QStringLiteral("--data-dir") << dirs.dataDirectory;
    if (launcher.isEmpty()) {
        process.start(program, all);
    } else {
        // The launcher takes the program as an argument: with {"valgrind", "-q"} this runs
        // valgrind with -q, the program, and then the program's arguments.
        all.prepend(program);
        process.start(launcher.first(), launcher.mid(1) + all);
    }
    return process.waitForStarted(5000);
}

bool KaveloProcess::waitForFinished(int timeoutMs)
{
    return process.waitForFinished(timeoutMs);
}

void KaveloProcess::kill()
{
    process.kill();
    process.waitForFinished(3000);
}

bool offerOnClipboard(QString const& type, QString const& file)
{
    int code = -1;
    runCommand(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type,
                                         QStringLiteral("-i"), file},
               &code);
    QFile offered(file);
    const QByteArray content = offered.open(QIODevice::ReadOnly) ? offered.readAll() : QByteArray();
    // The same type may still be offered by the previous owner: wait for this content.
    return code == 0 && waitUntil([&type, &content] {
               // The new owner becomes visible through X events, which waitUntil processes between
               // two looks at the clipboard.
               QMimeData const* data = QGuiApplication::clipboard()->mimeData();
               return data && data->hasFormat(type) && data->data(type) == content;
           });
}
