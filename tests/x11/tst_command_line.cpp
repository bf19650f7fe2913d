/*
 * Runs the program as a child process and judges it by its exit code, its output and, in the
 * second test, its windows. The first test takes the display away and expects help, version and
 * option errors to be answered all the same. The second points the data directory at places that
 * cannot be written and expects a message on standard error, then a message box, then exit code 1.
 * Both start from one prepared environment and add their own changes.
 */
#include "support/build_paths.h"
#include "support/test_support.h"
#include "support/x11_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// The real program's command line: what it answers without a display, and a data directory it
// cannot store anything in.
class CommandLineTest : public QObject {
    Q_OBJECT

private:
    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KAVELO_API_BASE"), QString::fromLatin1(kTestApiBase));
        // Where no settings can be read, the C locale makes the interface English.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        // This and LC_MESSAGES take precedence over LANG, so an inherited value would defeat it.
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        return env;
    }

    // The settings object is a temporary: it writes its file when destroyed at the end of the
    // statement, so the language is on disk before the program starts.
    static void writeLanguage(QString const& dataDirectory, QString const& language)
    {
        QSettings(QDir(dataDirectory).filePath(QStringLiteral("kavelo/kavelo.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("language"), language);
    }

private Q_SLOTS:
    void answersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("onStandardOutput");
        const QString help = QStringLiteral("--data-dir <directory>");
        QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << "en_US" << 0 << help << true;
        QTest::newRow("-h") << QStringList {QStringLiteral("-h")} << "en_US" << 0 << help << true;
        QTest::newRow("help in English") << QStringList {QStringLiteral("--help")} << "en_US" << 0
                                         << "Use a separate settings and history directory" << true;
        QTest::newRow("help in Chinese") << QStringList {QStringLiteral("--help")} << "zh_CN" << 0
                                         << "使用独立的设置和历史目录" << true;
        QTest::newRow("--version") << QStringList {QStringLiteral("--version")} << "en_US" << 0
                                   << "kavelo " KAVELO_VERSION << true;
        QTest::newRow("unknown option") << QStringList {QStringLiteral("--no-such-option")} << "en_US" << 1
                                        << "no-such-option" << false;
        QTest::newRow("missing value") << QStringList {QStringLiteral("--data-dir")} << "en_US" << 1
                                       << "data-dir" << false;
    }

    // Help and the version go to the terminal where no display can be reached (a console, ssh).
    void answersWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, language);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        QFETCH(bool, onStandardOutput);
        QTemporaryDir root;
        const QString data = QDir(root.path()).filePath(QStringLiteral("data"));
        writeLanguage(data, language);
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Forced so that an inherited platform such as offscreen cannot stand in: with xcb and no
        // display, creating a GUI application would fail.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess run;
        run.setProcessEnvironment(env);
        // The data directory goes first: "--data-dir" alone is the case of a missing value.
        run.start(kaveloProgram(),
                  arguments.first() == QLatin1String("--data-dir")
                      ? arguments
                      : QStringList {QStringLiteral("--data-dir"), data} + arguments);
        QVERIFY(run.waitForFinished(30000));
        const QString output = QString::fromLocal8Bit(run.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), exitCode);
        QVERIFY2((onStandardOutput ? output : errors).contains(expected), qPrintable(output + errors));
        // Qt's xcb plugin complains about the display when it cannot connect, so the word must not
        // turn up even if the right answer does.
        QVERIFY2(!errors.contains(QLatin1String("display")), qPrintable(errors));
    }

    void refusesADataDirectoryItCannotWrite_data()
    {
        // Relative to the temporary root. The first two places fail for root as well, since a file
        // cannot act as a directory; the third depends on permissions, which root bypasses, so it
        // needs another user.
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("asAnotherUser");
        QTest::newRow("a regular file") << "file" << false;
        QTest::newRow("a folder beneath a regular file") << "file/data" << false;
        QTest::newRow("another user's folder") << "root-only" << true;
    }

    // The user is told before anything starts; nothing runs on without its settings and history.
    void refusesADataDirectoryItCannotWrite()
    {
        QFETCH(QString, place);
        QFETCH(bool, asAnotherUser);
        if (asAnotherUser && ::getuid() != 0)
            QSKIP("needs root to run the program as another user");
        QTemporaryDir root;
        // QTemporaryDir makes its directory private to the owner, and the other user must be able
        // to pass through it to reach the data directory.
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("755"), root.path()}) == 0);
        QFile file(QDir(root.path()).filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("root-only")));
        const QString data = QDir(root.path()).filePath(place);

        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(root.path()).filePath(QStringLiteral("runtime")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("runtime")));
        QProcess run;
        run.setProcessEnvironment(env);
        QStringList command {kaveloProgram(), QStringLiteral("--data-dir"), data, QStringLiteral("--show")};
        if (asAnotherUser) {
            // The other user needs to write here, so that the failure comes from the data
            // directory and not from this one.
            QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), QDir(root.path()).filePath(QStringLiteral("runtime"))}) == 0);
            // setpriv takes its own options first, then the program with its arguments. The
            // supplementary groups are cleared because they would otherwise stay those of the
            // calling user.
            command = QStringList {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups")} + command;
            run.start(QStringLiteral("setpriv"), command);
        } else {
            // start() takes the list by reference, so it sees it without the program name that
            // takeFirst() removed.
            run.start(command.takeFirst(), command);
        }
        QVERIFY(run.waitForStarted(5000));
        QString errors;
        QVERIFY(waitUntil([&] {
            // Each read empties the buffer and the message may arrive in pieces, so the text is
            // collected across polls.
            errors += QString::fromLocal8Bit(run.readAllStandardError());
            return errors.contains(QLatin1String("cannot be stored in"));
        }, 30000));
        QVERIFY2(errors.contains(QDir::toNativeSeparators(data)), qPrintable(errors));
        // The same text in a message box; Enter closes it and ends the program.
        QVERIFY(waitUntil([] { return !visibleWindowsNamed(QStringLiteral("^Kavelo$")).isEmpty(); }, 30000));
        // Enter is sent again on each round, as the box may not have the focus at first.
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first; otherwise its 500 ms pace the loop.
        QVERIFY(waitUntil([&] {
            runXdotool({QStringLiteral("key"), QStringLiteral("Return")});
            return run.state() == QProcess::NotRunning || run.waitForFinished(500);
        }, 30000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 1);
        // A history directory here would mean that the program had gone on past the refusal.
        QVERIFY(!QFileInfo::exists(QDir(data).filePath(QStringLiteral("history"))));
    }
};

QTEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
