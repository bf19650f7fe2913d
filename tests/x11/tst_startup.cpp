#include "support/x11_support.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The real program on a private X server: single instance per user and data directory.
class StartupTest : public QObject {
    Q_OBJECT

private:
    static QString toolbarTitle() { return QStringLiteral("^Kavelo$"); }

    static bool toolbarVisible() { return !visibleWindowsNamed(toolbarTitle()).isEmpty(); }

private Q_SLOTS:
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

        KaveloProcess second(dirs);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(second.start());
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 0);
        qInfo("second launch answered in %lld ms", clock.elapsed());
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
        // Without a private runtime folder the lock and socket sit in the shared temporary
        // folder; an instance of another user there must not answer for us.
        QTemporaryDir shared;
        QFile::setPermissions(shared.path(), QFileDevice::Permission(0x7777));
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), shared.path()}) == 0);
        QTemporaryDir root;
        const QString data = QDir(root.path()).filePath(QStringLiteral("data"));

        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), shared.path());
        env.insert(QStringLiteral("USER"), QStringLiteral("root"));
        env.insert(QStringLiteral("HOME"), shared.path());
        env.insert(QStringLiteral("KAVELO_API_BASE"), QStringLiteral("http://127.0.0.1:9/api/v1"));
        other.setProcessEnvironment(env);
        other.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                QStringLiteral("--clear-groups"), QStringLiteral(KAVELO_BINARY),
                                                QStringLiteral("--data-dir"), QDir(shared.path()).filePath(QStringLiteral("d"))});
        if (!other.waitForStarted(3000) || ::getuid() != 0)
            QSKIP("needs root to run an instance as another user");
        QTest::qWait(1500);
        if (other.state() != QProcess::Running)
            QSKIP("the other user's instance could not start here");

        QProcess mine;
        env.remove(QStringLiteral("HOME"));
        env.insert(QStringLiteral("HOME"), root.path());
        mine.setProcessEnvironment(env);
        // Same user name text and folder, so the same instance name as the other user's.
        mine.start(QStringLiteral(KAVELO_BINARY), {QStringLiteral("--data-dir"), QDir(shared.path()).filePath(QStringLiteral("d"))});
        QVERIFY(mine.waitForStarted(3000));
        // No answer we can trust: the launch warns instead of reporting success.
        const QString minePid = QString::number(mine.processId());
        const bool warned = waitUntil([&] {
            for (QString const& window : visibleWindowsNamed(QStringLiteral("^Kavelo$"))) {
                if (runCommand(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), window}) == minePid)
                    return true;
            }
            return false;
        }, 8000);
        const bool exitedOk = mine.state() == QProcess::NotRunning && mine.exitCode() == 0;
        mine.kill();
        mine.waitForFinished(2000);
        other.kill();
        other.waitForFinished(2000);
        QVERIFY(warned);
        QVERIFY(!exitedOk);
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
