/*
 * Runs the launch guard against real lock files and local sockets, in temporary folders instead of
 * the user's own. The folder runtime stays in XDG_RUNTIME_DIR for the whole run; a test that moves
 * that variable or TMPDIR elsewhere puts it back at its end, because later tests look for their
 * files under the same paths. The race test starts this same program again with --lock-race:
 * main() then sends it to lockRaceLaunch() instead of Qt Test, and the launch reports in lines
 * over standard output.
 */
#include "app/single_instance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir runtime;

    // Waits for a whole line, since the pipe may deliver one in parts; every new part restarts the
    // 20 s. A launch that ends or stays mute gives "no answer", which matches none of the expected
    // replies, so the test fails instead of hanging.
    static QByteArray readLine(QProcess& process)
    {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(20000))
                return "no answer";
        }
        return process.readLine().trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }

    // The user name and the folder both feed the name, as sixteen lower-case hex digits after a
    // fixed prefix. Asking twice must give the same name, or a second launch would look for the
    // first one under another lock and socket.
    void nameDependsOnUserAndExactFolder()
    {
        qputenv("USERNAME", "alice");
        const QString name = SingleInstance::instanceName(QStringLiteral("/data/One"));
        QVERIFY(QRegularExpression(QStringLiteral("^kavelo-[0-9a-f]{16}$")).match(name).hasMatch());
        QCOMPARE(SingleInstance::instanceName(QStringLiteral("/data/One")), name);
        // Linux folders are case-sensitive: another case is another folder, so another instance.
        QVERIFY(SingleInstance::instanceName(QStringLiteral("/data/one")) != name);
        qputenv("USERNAME", "bob");
        QVERIFY(SingleInstance::instanceName(QStringLiteral("/data/One")) != name);
    }

    // Walks the sources of the user name in order: USERNAME, then USER, then the numeric uid.
    // USERNAME set but empty must count as absent, so the first two names agree.
    void nameFallsBackToUserThenUid()
    {
        qputenv("USERNAME", "");
        qputenv("USER", "carol");
        const QString byUser = SingleInstance::instanceName(QString());
        qunsetenv("USERNAME");
        QCOMPARE(SingleInstance::instanceName(QString()), byUser);

        qunsetenv("USER");
        const QString byUid = SingleInstance::instanceName(QString());
        // Putting the uid's digits into USER, "1000" for uid 1000, must give the same name as
        // having no user name at all: the fallback is the uid in decimal.
        qputenv("USER", QByteArray::number(::getuid()));
        QCOMPARE(SingleInstance::instanceName(QString()), byUid);
        qputenv("USER", "carol");
        QVERIFY(SingleInstance::instanceName(QString()) != byUid);
    }

    void lockAndSocketLiveInTheUserRuntimeFolder()
    {
        QCOMPARE(SingleInstance::runtimeDirectory(), runtime.path());
        SingleInstance holder(QStringLiteral("kavelo-runtimetest"));
        QVERIFY(holder.tryLock(100));
        QVERIFY(holder.listen());
        QVERIFY(QFile::exists(runtime.filePath(QStringLiteral("kavelo-runtimetest.lock"))));
        QVERIFY(QFileInfo(runtime.filePath(QStringLiteral("kavelo-runtimetest"))).exists());

        SingleInstance second(QStringLiteral("kavelo-runtimetest"));
        QVERIFY(!second.tryLock(100));
    }

    // The request is searched for the word rather than compared with it: "please show now" counts
    // without a newline at its end. Other bytes, such as "hello", still get the answer but run no
    // handler.
    void serverAnswersOkAndOnlyShowTriggersTheHandler_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("shows");
        QTest::newRow("show") << QByteArray("show\n") << true;
        QTest::newRow("show inside") << QByteArray("please show now") << true;
        QTest::newRow("other bytes") << QByteArray("hello\n") << false;
    }

    void serverAnswersOkAndOnlyShowTriggersTheHandler()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, shows);
        SingleInstance holder(QStringLiteral("kavelo-protocol"));
        QVERIFY(holder.tryLock(100));
        QVERIFY(holder.listen());
        holder.serveShowRequests();
        int showCount = 0;
        holder.onShowRequested = [&] { ++showCount; };

        QLocalSocket client;
        client.connectToServer(runtime.filePath(QStringLiteral("kavelo-protocol")));
        QVERIFY(client.waitForConnected(2000));
        client.write(request);
        client.flush();
        // Holder and client share this thread, so the server can accept and answer only while the
        // macro runs the event loop; a blocking wait on the client would starve it. Two bytes are
        // the length of "ok".
        QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() >= 2, 2000);
        QCOMPARE(client.readAll(), QByteArray("ok"));
        QCOMPARE(showCount, shows ? 1 : 0);
    }

    void silentClientIsDroppedAfterTwoSeconds()
    {
        SingleInstance holder(QStringLiteral("kavelo-silent"));
        QVERIFY(holder.tryLock(100));
        QVERIFY(holder.listen());
        holder.serveShowRequests();
        QLocalSocket client;
        client.connectToServer(runtime.filePath(QStringLiteral("kavelo-silent")));
        QVERIFY(client.waitForConnected(2000));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 4000);
    }

    // Whatever a crash or another program left as the lock, a lock nobody holds never blocks; a
    // symbolic link is never taken for our lock (nor followed), the launch moves on to its next folder.
    void leftoverLocksNeverBlock_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("lockedHere");
        QTest::newRow("empty, left by a crash") << "empty old" << true;
        QTest::newRow("empty, just made") << "empty new" << true;
        QTest::newRow("garbage") << "garbage" << true;
        QTest::newRow("dead pid") << "dead pid" << true;
        // The file names the pid of this very test, a live process, yet nobody has locked it: the
        // text in the file must not decide.
        QTest::newRow("live process of ours, not holding it") << "reused pid" << true;
        QTest::newRow("held by a live instance") << "held" << false;
        QTest::newRow("symlink to a file") << "symlink" << false;
        QTest::newRow("dangling symlink") << "dangling" << false;
    }

    void leftoverLocksNeverBlock()
    {
        QFETCH(QString, kind);
        QFETCH(bool, lockedHere);
        // Every row gets a lock file of its own, since the files stay in the shared folder: "dead
        // pid" gives kavelo-stale-dead-pid.lock.
        const QString name = QStringLiteral("kavelo-stale-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString lockPath = runtime.filePath(name + QStringLiteral(".lock"));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("precious"));
        std::unique_ptr<SingleInstance> holder;
        auto write = [&](QByteArray const& bytes, bool old) {
            QFile file(lockPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            // The time goes back one minute only after the bytes are written and the file is
            // closed, because a later write would renew it. ReadWrite reopens without truncating.
            if (old) {
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
            }
        };
        // The leftovers carry pid, program and host on a line each, as QLockFile writes them.
        // Program and host are the real ones here, so the pid alone separates the dead process
        // from the live one.
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        const QByteArray app = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
        if (kind == QLatin1String("empty old"))
            write({}, true);
        else if (kind == QLatin1String("empty new"))
            write({}, false);
        else if (kind == QLatin1String("garbage"))
            write("\x01\x02 not a lock \xff", false);
        else if (kind == QLatin1String("dead pid"))
            write("999999\n" + app + "\n" + host + "\n", false);
        else if (kind == QLatin1String("reused pid"))
            write(QByteArray::number(QCoreApplication::applicationPid()) + "\n" + app + "\n" + host + "\n", false);
        else if (kind == QLatin1String("symlink") || kind == QLatin1String("dangling")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
            file.close();
            if (kind == QLatin1String("dangling"))
                QVERIFY(QFile::remove(target));
            QVERIFY(QFile::link(target, lockPath));
        } else if (kind == QLatin1String("held")) {
            holder = std::make_unique<SingleInstance>(name);
            QVERIFY(holder->tryLock(0));
        }

        SingleInstance launch(name);
        QCOMPARE(launch.tryLock(0), lockedHere);
        if (kind == QLatin1String("symlink") || kind == QLatin1String("dangling")) {
            // tryLock() alone stops at the refused link, while claim() goes on to a folder under
            // TMPDIR. The variable points to a temporary folder, so that the lock made there
            // disappears with the test.
            QTemporaryDir temporary;
            const QByteArray previousTemp = qgetenv("TMPDIR");
            qputenv("TMPDIR", temporary.path().toLocal8Bit());
            QCOMPARE(launch.claim(1000), SingleInstance::Claim::Holder);
            QVERIFY(QFileInfo(lockPath).isSymLink());
            // Opening a dangling link with O_CREAT would create its target, so the target has to
            // be still absent there; for the other link it must exist with its bytes unchanged.
            QCOMPARE(QFileInfo::exists(target), kind == QLatin1String("symlink"));
            if (kind == QLatin1String("symlink")) {
                QFile file(target);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("keep me"));
            }
            qputenv("TMPDIR", previousTemp);
        }
    }

    // Launches released together over a lock left by a crash: exactly one of them holds it, every
    // round. Each launch is a process of its own, as flock() tells processes apart.
    void racingLaunchesOverAStaleLockGiveOneHolder()
    {
        constexpr int kRounds = 20;
        constexpr int kLaunches = 6;
        // The launches wait on a shared flock() of this gate, which the test holds exclusively: its
        // release wakes them all at once.
        const QByteArray gatePath = QFile::encodeName(runtime.filePath(QStringLiteral("race-gate")));
        for (int round = 0; round < kRounds; ++round) {
            // An flock() belongs to the open file description, which a child would share through
            // an inherited descriptor. O_CLOEXEC keeps it out of the launches; otherwise closing
            // the gate here would not release it while they run.
            const int gate = ::open(gatePath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(gate >= 0);
            QCOMPARE(::flock(gate, LOCK_EX), 0);
            const QString name = QStringLiteral("kavelo-race-%1").arg(round);
            QFile stale(runtime.filePath(name + QStringLiteral(".lock")));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("999999\nkavelo\nhost\n");
            stale.close();

            std::vector<std::unique_ptr<QProcess>> launches;
            for (int i = 0; i < kLaunches; ++i) {
                launches.push_back(std::make_unique<QProcess>());
                launches.back()->start(QCoreApplication::applicationFilePath(),
                                       {QStringLiteral("--lock-race"), name, QFile::decodeName(gatePath)});
            }
            // Every launch has made its guard before any of them tries the lock.
            for (auto const& launch : launches)
                QVERIFY(readLine(*launch) == "ready");
            ::close(gate);
            int holders = 0;
            for (auto const& launch : launches) {
                // All answers are collected before any launch may end. A holder that left early
                // would free the lock, and a slower launch could then answer "held" too.
                const QByteArray answer = readLine(*launch);
                QVERIFY2(answer == "held" || answer == "refused", answer.constData());
                holders += answer == "held" ? 1 : 0;
            }
            for (auto const& launch : launches) {
                launch->closeWriteChannel();
                QVERIFY(launch->waitForFinished(10000));
            }
            QVERIFY2(holders == 1, qPrintable(QStringLiteral("round %1: %2 holders").arg(round).arg(holders)));
        }
    }

    // Another user's file at our lock's name in a shared runtime folder, held by its owner: never
    // our instance to wait for, the launch takes its next folder at once.
    void anotherUsersLockIsPassedBy()
    {
        if (::getuid() != 0)
            QSKIP("needs root to make a file of another user");
        QTemporaryDir temporary;
        const QByteArray previousTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
        const QString name = QStringLiteral("kavelo-foreign");
        const QByteArray lockPath = QFile::encodeName(runtime.filePath(name + QStringLiteral(".lock")));
        const int foreign = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        QVERIFY(foreign >= 0);
        // Gives the file to another user while this test keeps it locked through foreign. A plain
        // wait for the lock would therefore run out, and only passing it by can end in Holder.
        QCOMPARE(::fchown(foreign, 65534, 65534), 0);
        QCOMPARE(::flock(foreign, LOCK_EX | LOCK_NB), 0);

        SingleInstance launch(name);
        QCOMPARE(launch.claim(3000), SingleInstance::Claim::Holder);
        const QString fallback = QDir(temporary.path()).filePath(QStringLiteral("kavelo-%1").arg(::getuid()));
        QVERIFY(QFileInfo::exists(QDir(fallback).filePath(name + QStringLiteral(".lock"))));
        ::close(foreign);
        qputenv("TMPDIR", previousTemp);
    }

    // A runtime folder that cannot hold the lock or the socket is left for the next one; a second
    // launch in the same state finds the first there.
    void runtimeFolderFaultsFallBack_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("folder where the lock belongs") << "lock folder";
        QTest::newRow("folder where the socket belongs") << "socket folder";
        QTest::newRow("socket path of 108 bytes or more") << "long path";
    }

    void runtimeFolderFaultsFallBack()
    {
        QFETCH(QString, fault);
        QTemporaryDir temporary;
        QTemporaryDir broken;
        const QByteArray previousTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
        QString runtimePath = broken.path();
        const QString name = QStringLiteral("kavelo-fault");
        // In the first case the lock file itself cannot be opened. In the second the lock could be
        // had but the socket has no free path, so claim() must count a folder as usable only when
        // both work.
        if (fault == QLatin1String("lock folder"))
            QVERIFY(QDir(runtimePath).mkpath(name + QStringLiteral(".lock")));
        else if (fault == QLatin1String("socket folder"))
            QVERIFY(QDir(runtimePath).mkpath(name));
        else {
            // A Linux socket path has room for 108 bytes. The hundred letters, the slash before
            // them and "/kavelo-fault" make 114 even without the temporary folder's own path.
            runtimePath = QDir(runtimePath).filePath(QString(100, QLatin1Char('r')));
            QVERIFY(QDir().mkpath(runtimePath));
        }
        qputenv("XDG_RUNTIME_DIR", runtimePath.toLocal8Bit());

        SingleInstance first(name);
        QCOMPARE(first.claim(1000), SingleInstance::Claim::Holder);
        const QString fallback = QDir(temporary.path()).filePath(QStringLiteral("kavelo-%1").arg(::getuid()));
        QVERIFY(QFileInfo::exists(QDir(fallback).filePath(name + QStringLiteral(".lock"))));
        // The holder cannot answer while this thread waits, so the second one gives up, having
        // found the first one's lock rather than taking another folder.
        SingleInstance second(name);
        QCOMPARE(second.claim(300), SingleInstance::Claim::Failed);
        QCOMPARE(second.failureText(), QStringLiteral("另一个 Kavelo 正在启动或暂时无法响应，请稍后重试。"));

        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("TMPDIR", previousTemp);
    }

    // Without a runtime folder the lock goes to a folder of ours alone: made 0700, never one that
    // another user created first.
    void privateFolderIsOurs()
    {
        QTemporaryDir temporary;
        const QByteArray previousTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
        qunsetenv("XDG_RUNTIME_DIR");
        const QString folder = QDir(temporary.path()).filePath(QStringLiteral("kavelo-%1").arg(::getuid()));
        QCOMPARE(SingleInstance::runtimeDirectory(), folder);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0700));

        // A folder of ours with too wide a mode is repaired and used, not refused: 0777 has to
        // come back as 0700.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QCOMPARE(SingleInstance::ownPrivateFolder(folder), folder);
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0700));

        // Only root can give a folder away. Once another user owns it, both checks answer with an
        // empty string, and runtimeDirectory() has to offer some other folder rather than that one
        // or nothing.
        if (::getuid() == 0) {
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
            QCOMPARE(SingleInstance::ownPrivateFolder(folder), QString());
            QCOMPARE(SingleInstance::usableRuntimeDirectory(folder), QString());
            QVERIFY(SingleInstance::runtimeDirectory() != folder);
            QVERIFY(!SingleInstance::runtimeDirectory().isEmpty());
        }
        QFile plain(QDir(temporary.path()).filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QCOMPARE(SingleInstance::ownPrivateFolder(plain.fileName()), QString());

        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("TMPDIR", previousTemp);
    }

    void clientWithoutServerFails()
    {
        SingleInstance client(QStringLiteral("kavelo-nobody"));
        QVERIFY(!client.notifyRunning());
    }
};

// One launch of the race: makes its guard, says so, tries the lock once the gate opens and keeps
// what it got until its input closes.
int lockRaceLaunch(QString const& name, QByteArray const& gatePath)
{
    SingleInstance launch(name);
    // Opened here by path, giving a description of its own; only then does the shared request
    // below wait for the test's exclusive lock.
    const int gate = ::open(gatePath.constData(), O_RDONLY | O_CLOEXEC);
    std::printf("ready\n");
    // Output to a pipe is buffered in blocks; without the flush the line would stay here while the
    // test waits for it.
    std::fflush(stdout);
    if (gate < 0 || ::flock(gate, LOCK_SH) != 0)
        return 1;
    std::printf(launch.tryLock(0) ? "held\n" : "refused\n");
    std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof(line), stdin)) {
    }
    return 0;
}

int main(int argc, char* argv[])
{
    // Has to come before Qt Test, which would take these arguments for its own. Four counts the
    // program name, the flag, the instance name and the gate path.
    if (argc == 4 && qstrcmp(argv[1], "--lock-race") == 0)
        return lockRaceLaunch(QString::fromLocal8Bit(argv[2]), argv[3]);
    QCoreApplication app(argc, argv);
    SingleInstanceTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_single_instance.moc"
