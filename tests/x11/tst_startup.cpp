#include "bench/process_status.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "app/app_settings.h"
#include "app/kavelo_application.h"
#include "app/recording_module.h"
#include "support/test_support.h"
#include "support/x11_support.h"
#include "x11/x11_test_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QToolButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <unistd.h>

// The real program on a private X server: single instance per user and data directory.
class StartupTest : public QObject {
    Q_OBJECT

private:
    static QString toolbarTitle() { return QStringLiteral("^Kavelo$"); }

    static bool toolbarVisible() { return !visibleWindowsNamed(toolbarTitle()).isEmpty(); }

    // The files of the shared libraries a process has mapped.
    static QStringList mappedLibraries(qint64 pid)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly))
            return {};
        QStringList names;
        for (QByteArray const& line : maps.readAll().split('\n')) {
            const qsizetype path = line.indexOf('/');
            if (path >= 0)
                names.append(QFileInfo(QString::fromLocal8Bit(line.mid(path))).fileName());
        }
        names.removeDuplicates();
        return names;
    }

    // Where the toolbar's record button sits in the toolbar window, laid out as the program does.
    static QPoint recordButtonOffset(QString const& dataDirectory)
    {
        useSettingsDirectory(dataDirectory);
        KaveloApplication layout(dataDirectory);
        // Shown, so the rows are laid out as on screen.
        layout.toolbar.show();
        if (!QTest::qWaitForWindowExposed(&layout.toolbar))
            return {};
        for (QToolButton* button : layout.toolbar.findChildren<QToolButton*>()) {
            if (button->toolTip() == QStringLiteral("屏幕录制（选择区域，静音）"))
                return button->mapTo(&layout.toolbar, button->rect().center());
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    // Recording, its preview and text recognition bring a hundred libraries, the service's requests
    // Qt Network with its TLS, proxy and Kerberos libraries: none is loaded before the toolbar is
    // on screen (the launch report, the first request, waits a second).
    void toolbarMapsWithoutTheRecordingLibraries()
    {
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        KaveloProcess run(dirs, {QStringLiteral("--show")});
        QVERIFY(run.start());
        QVERIFY(waitUntil(toolbarVisible, 10000));
        const QStringList libraries = mappedLibraries(run.raw().processId());
        QVERIFY(libraries.contains(QStringLiteral("libQt6Widgets.so.6.4.2")));
        for (auto const* deferred : {"libkavelo_record.so", "libQt6Multimedia.so", "libavcodec.so", "libavformat.so",
                                     "libswscale.so", "libswresample.so", "libpulse.so", "libkavelo_ocr.so", "libtesseract.so",
                                     "libkavelo_network.so", "libQt6Network.so", "libkrb5.so", "libproxy.so"}) {
            for (QString const& library : libraries)
                QVERIFY2(!library.startsWith(QLatin1String(deferred)), qPrintable(library));
        }
    }

    // The launch report still goes out, through the network module loaded after the toolbar.
    void launchReportLoadsTheNetworkModule()
    {
        LoopbackHttpServer server;
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        KaveloProcess run(dirs, {QStringLiteral("--show")});
        run.setLauncher({QStringLiteral("env"), QStringLiteral("KAVELO_API_BASE=") + server.apiBase()});
        QVERIFY(run.start());
        QVERIFY(server.waitForRequests(1, 15000));
        QCOMPARE(server.requests.first().target, QByteArray("/api/v1/track"));
        QVERIFY(server.requests.first().body.contains("\"event\":\"launch\""));
        const QStringList libraries = mappedLibraries(run.raw().processId());
        QVERIFY(libraries.contains(QStringLiteral("libkavelo_network.so")));
    }

    // A service answering the launch report with 1 MiB chunks for ever: the program reads at most
    // the reply bound and hangs up, instead of queueing the answer in memory until its time-out.
    void endlessChunkedAnswerToTheLaunchReport()
    {
        // On a thread of its own, so that it writes as fast as the program reads.
        LoopbackHttpServerThread serving;
        serving.setEndless(LoopbackHttpServer::Framing::Chunked);
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        KaveloProcess run(dirs, {QStringLiteral("--show")});
        run.setLauncher({QStringLiteral("env"), QStringLiteral("KAVELO_API_BASE=") + qEnvironmentVariable("KAVELO_API_BASE")});
        qputenv("KAVELO_API_BASE", kTestApiBase);
        QVERIFY(run.start());
        QVERIFY(waitUntil([&serving] { return serving.sent() > 0; }, 15000));
        const qint64 pid = run.raw().processId();
        const qint64 residentAtAnswerKb = bench::statusKb("VmRSS", pid);
        // Hung up by the bound, or by the report's 4 s abort at the latest.
        QVERIFY(waitUntil([&serving] { return serving.endlessClosed() > 0; }, 15000));
        const qint64 grownKb = bench::statusKb("VmHWM", pid) - residentAtAnswerKb;
        qInfo("the server sent %lld KB; the program's peak grew by %lld KB", serving.sent() / 1024, grownKb);
        QVERIFY(run.isRunning());
        QVERIFY2(grownKb < 32 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KB").arg(grownKb)));
    }

    // A 40 MB settings file (a few kilobytes are ever written) is moved aside before the program
    // parses it: the program starts on its defaults, keeps the file beside them and says where.
    void oversizedSettingsFileIsSetAside()
    {
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        const QString path = kaveloSettingsFile(dirs.dataDirectory);
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write("textFont=" + QByteArray(40 * 1024 * 1024, 'x') + '\n') > 0);
        file.close();
        const qint64 size = QFileInfo(path).size();
        KaveloProcess run(dirs, {QStringLiteral("--show")});
        QVERIFY(run.start());
        QVERIFY(waitUntil(toolbarVisible, 10000));
        const QString backup = path + QStringLiteral(".too-large");
        QCOMPARE(QFileInfo(backup).size(), size);
        QVERIFY(QFileInfo(path).size() < kMaxSettingsFileBytes);
        // The message: a toast beside the toolbar.
        QVERIFY(waitUntil([] { return visibleWindowsNamed(toolbarTitle()).size() == 2; }));
    }

    void missingRecordingModuleIsAWarning_data()
    {
        QTest::addColumn<QString>("module");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("from another version") << QStringLiteral("stale");
        // Cut short as by a full disk or an interrupted copy: its headers promise more than it holds.
        QTest::newRow("truncated") << QStringLiteral("truncated");
    }

    // A program whose recording module is missing, was built from another version, or is cut
    // short, says so when recording starts, and runs on.
    void missingRecordingModuleIsAWarning()
    {
        QFETCH(QString, module);
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {{QStringLiteral("toolbar/position"), QPoint(200, 200)}});
        const QPoint recordButton = recordButtonOffset(QDir(root.path()).filePath(QStringLiteral("layout")));
        QVERIFY(!recordButton.isNull());
        const QString alone = QDir(root.path()).filePath(QStringLiteral("alone"));
        QVERIFY(QDir().mkpath(alone));
        KaveloProcess run(dirs, {QStringLiteral("--show")});
        run.program = QDir(alone).filePath(QStringLiteral("kavelo"));
        QVERIFY(QFile::copy(kaveloProgram(), run.program));
        if (module != QLatin1String("missing")) {
            QFile built(QFileInfo(kaveloProgram()).dir().filePath(QStringLiteral("libkavelo_record.so")));
            QVERIFY(built.open(QIODevice::ReadOnly));
            QByteArray bytes = built.readAll();
            if (module == QLatin1String("stale")) {
                // The built module, as the same module of another version would report itself.
                const QByteArray identity = KAVELO_VERSION "/" KAVELO_RECORDING_MODULE_LAYOUT "/";
                QCOMPARE(bytes.count(identity), 1);
                bytes.replace(identity, QByteArray(identity.size() - 3, '9') + "/0/");
            } else {
                // Cut in the middle of what it loads, not merely in its debugging data at the end.
                const qint64 loaded = loadedSegmentsEnd(bytes);
                QVERIFY(loaded > 0);
                bytes.truncate(loaded / 2);
            }
            QFile copy(QDir(alone).filePath(QStringLiteral("libkavelo_record.so")));
            QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
        }
        QVERIFY(run.start());
        QVERIFY(waitUntil(toolbarVisible, 10000));
        const QStringList toolbar = visibleWindowsNamed(toolbarTitle());
        QCOMPARE(toolbar.size(), 1);
        const QRect toolbarGeometry = x11test::windowGeometry(toolbar.first().toULongLong());
        QVERIFY(x11test::moveTo(toolbarGeometry.topLeft() + recordButton));
        QVERIFY(runXdotool({QStringLiteral("click"), QStringLiteral("1")}));
        // The warning is a second window of ours beside the toolbar, which stays; no overlay opens.
        waitUntil([&run] { return !run.isRunning() || visibleWindowsNamed(toolbarTitle()).size() == 2; }, 10000);
        if (!run.isRunning())
            QFAIL(qPrintable(QStringLiteral("the program ended (%1, exit code %2)")
                                 .arg(run.raw().exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed") : QStringLiteral("exited"))
                                 .arg(run.raw().exitCode())));
        QVERIFY(visibleWindowsNamed(toolbarTitle()).size() == 2);
        QVERIFY(visibleWindowsNamed(toolbarTitle()).contains(toolbar.first()));
        for (QString const& window : visibleWindowsNamed(toolbarTitle()))
            QVERIFY(x11test::windowGeometry(window.toULongLong()).width() < 1920);
        QVERIFY(run.isRunning());
        for (QString const& library : mappedLibraries(run.raw().processId()))
            QVERIFY2(module == QLatin1String("stale") || !library.startsWith(QLatin1String("libQt6Multimedia.so")), qPrintable(library));
    }

    void secondLaunchShowsTheFirstAndExits()
    {
        TrayHost tray;
        QVERIFY(tray.isRunning());
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {{QStringLiteral("startToTray"), true}});

        KaveloProcess first(dirs);
        QVERIFY(first.start());
        // "startToTray" comes from DIR/kavelo/kavelo.ini: no toolbar until someone asks for it.
        QTest::qWait(1500);
        QVERIFY(first.isRunning());
        QVERIFY(!toolbarVisible());

        // A launch that hands over needs neither the display nor the fonts: it finishes without a
        // display to reach, and fontconfig (which says so when FC_DEBUG asks) never starts.
        KaveloProcess second(dirs);
        second.setLauncher({QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("DISPLAY"), QStringLiteral("FC_DEBUG=1024")});
        QElapsedTimer clock;
        clock.start();
        QVERIFY(second.start());
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.raw().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        qInfo("second launch answered in %lld ms", clock.elapsed());
        const QByteArray printed = second.raw().readAllStandardOutput();
        QVERIFY2(!printed.contains("config file"), printed.constData());
        QVERIFY(waitUntil(toolbarVisible, 5000));
        QVERIFY(first.isRunning());
    }

    void otherDataDirectoryRunsBesideAndAKilledInstanceIsReplaced()
    {
        QTemporaryDir root;
        auto dirsA = KaveloProcess::makeDirs(root, QStringLiteral("a"));
        auto dirsB = KaveloProcess::makeDirs(root, QStringLiteral("b"));
        dirsB.runtimeDirectory = dirsA.runtimeDirectory;
        KaveloProcess::writeSettings(dirsA.dataDirectory, {});
        KaveloProcess::writeSettings(dirsB.dataDirectory, {});

        KaveloProcess first(dirsA, {QStringLiteral("--show")});
        QVERIFY(first.start());
        QVERIFY(waitUntil(toolbarVisible, 10000));

        KaveloProcess beside(dirsB, {QStringLiteral("--show")});
        QVERIFY(beside.start());
        QVERIFY(!beside.waitForFinished(2000));
        QVERIFY(beside.isRunning());

        first.kill();
        KaveloProcess replacement(dirsA, {QStringLiteral("--show")});
        QVERIFY(replacement.start());
        QVERIFY(!replacement.waitForFinished(2500));
        QVERIFY(replacement.isRunning());
    }

    // Many launches at once with one data directory: one instance starts, every other launch hands
    // over to it (exit 0), none warns, even while that instance is still starting.
    void launchStormHandsOver()
    {
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        std::vector<std::unique_ptr<KaveloProcess>> launches;
        for (int i = 0; i < 12; ++i) {
            launches.push_back(std::make_unique<KaveloProcess>(dirs, QStringList {QStringLiteral("--show")}));
            QVERIFY(launches.back()->start());
        }
        QVERIFY(waitUntil([&] {
            int finished = 0;
            for (auto const& launch : launches)
                finished += launch->isRunning() ? 0 : 1;
            return finished == int(launches.size()) - 1;
        }, 30000));
        int running = 0;
        for (auto const& launch : launches) {
            if (launch->isRunning())
                ++running;
            else
                QCOMPARE(launch->exitCode(), 0);
        }
        QCOMPARE(running, 1);
    }

    // SIGTERM ends the program through its clean quit: a normal exit with 0, the lock released.
    void terminationSignalQuitsCleanly()
    {
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        KaveloProcess first(dirs, {QStringLiteral("--show")});
        QVERIFY(first.start());
        QVERIFY(waitUntil(toolbarVisible, 10000));
        first.raw().terminate();
        QVERIFY(first.waitForFinished(5000));
        QCOMPARE(first.raw().exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);

        KaveloProcess next(dirs, {QStringLiteral("--show")});
        QVERIFY(next.start());
        QVERIFY(!next.waitForFinished(2000));
    }

    // A normal quit releases the screen grabber's shared memory while Qt's X connection is still
    // open; afterwards nothing may touch that connection (valgrind reports any such read).
    void quitLeavesQtsConnectionAlone()
    {
        if (!addressSanitizerRuntime().isEmpty())
            QSKIP("valgrind cannot run a program built with AddressSanitizer, which checks its memory instead");
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        KaveloProcess program(dirs, {QStringLiteral("--show")});
        program.setLauncher({QStringLiteral("valgrind"), QStringLiteral("-q"), QStringLiteral("--error-exitcode=9"),
                             QStringLiteral("--undef-value-errors=no")});
        QVERIFY(program.start());
        // Once the toolbar shows, the signal handlers are in place.
        QVERIFY(waitUntil(toolbarVisible, 120000));
        // The whole-screen grab is prepared shortly after start: its segment is ours once listed.
        const QString pid = QString::number(program.raw().processId());
        const auto holdsSegment = [&] {
            const QStringList lines = runCommand(QStringLiteral("ipcs"), {QStringLiteral("-mp")}).split(QLatin1Char('\n'));
            return std::any_of(lines.cbegin(), lines.cend(), [&](QString const& line) {
                return line.simplified().split(QLatin1Char(' ')).value(2) == pid;
            });
        };
        QVERIFY(waitUntil(holdsSegment, 120000));
        program.raw().terminate();
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.raw().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    void unknownOptionExitsWithOne()
    {
        QTemporaryDir root;
        KaveloProcess run(KaveloProcess::makeDirs(root), {QStringLiteral("--no-such-option")});
        QVERIFY(run.start());
        QVERIFY(run.waitForFinished(5000));
        QCOMPARE(run.exitCode(), 1);
    }

    void anotherUsersInstanceIsNeverTrusted()
    {
        // Without a runtime folder another user shares our temporary folder: it may run an instance
        // there and take our private folder's name first, yet never answer for us nor keep us from
        // starting.
        QTemporaryDir shared;
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), shared.path()}) == 0);
        QTemporaryDir root;
        const QString data = QDir(shared.path()).filePath(QStringLiteral("d"));

        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), shared.path());
        env.insert(QStringLiteral("USER"), QStringLiteral("root"));
        env.insert(QStringLiteral("HOME"), shared.path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(shared.path()).filePath(QStringLiteral("other-cache")));
        env.insert(QStringLiteral("KAVELO_API_BASE"), QStringLiteral("http://127.0.0.1:9/api/v1"));
        other.setProcessEnvironment(env);
        other.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                QStringLiteral("--clear-groups"), kaveloProgram(),
                                                QStringLiteral("--data-dir"), data});
        if (!other.waitForStarted(3000) || ::getuid() != 0)
            QSKIP("needs root to run an instance as another user");
        QTest::qWait(1500);
        if (other.state() != QProcess::Running)
            QSKIP("the other user's instance could not start here");
        QVERIFY(QProcess::execute(QStringLiteral("setpriv"),
                                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                   QStringLiteral("mkdir"), QDir(shared.path()).filePath(QStringLiteral("kavelo-%1").arg(::getuid()))})
                == 0);

        QProcess mine;
        env.insert(QStringLiteral("HOME"), root.path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(root.path()).filePath(QStringLiteral("cache")));
        mine.setProcessEnvironment(env);
        // Same user name text and folder, so the same instance name as the other user's.
        mine.start(kaveloProgram(), {QStringLiteral("--data-dir"), data});
        QVERIFY(mine.waitForStarted(3000));
        // Ours starts as its own instance: its lock sits in the private folder of our cache.
        QTest::qWait(3000);
        const bool stillRunning = mine.state() == QProcess::Running;
        const bool lockInOurCache = !QDir(QDir(root.path()).filePath(QStringLiteral("cache/kavelo-run")))
                                         .entryList({QStringLiteral("kavelo-*.lock")}, QDir::Files | QDir::Hidden)
                                         .isEmpty();
        mine.kill();
        mine.waitForFinished(2000);
        other.kill();
        other.waitForFinished(2000);
        QVERIFY(stillRunning);
        QVERIFY(lockInOurCache);
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
