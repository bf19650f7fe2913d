/*
 * Runs sessionBusAddressWithoutLauncher on an environment built by hand, so the machine's own
 * variables play no part. The data method writes its cases as short text lines, and the test turns
 * those lines into variables or into files under a temporary root before comparing the returned
 * address. A second test checks the escaping alone, with paths that need not exist.
 */
#include "app/session_bus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Where no session bus can be found or launched, the program names the user bus so that asking for
// a bus fails at once; wherever libdbus could still find or launch one, it is left to do so.
class SessionBusTest : public QObject {
    Q_OBJECT

private:
    // QFile creates no parent folders, hence the mkpath. A failing QVERIFY returns from this
    // helper alone: the test is marked failed, but the caller goes on with its next line.
    static void makeFile(QString const& path, QFile::Permissions permissions)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        QVERIFY(file.setPermissions(permissions));
    }

private Q_SLOTS:
    void addressOnlyWhereNothingCanBeFound_data()
    {
        // A line NAME=value sets a variable, "file path" makes a plain file and "exec path" an
        // executable one. The sign @ stands for the temporary root.
        QTest::addColumn<QStringList>("setting");
        QTest::addColumn<bool>("named");
        const QString runtime = QStringLiteral("XDG_RUNTIME_DIR=@/run");
        const QString path = QStringLiteral("PATH=@/bin1:@/bin2");
        QTest::newRow("nothing to find") << QStringList {runtime, path} << true;
        QTest::newRow("address set") << QStringList {runtime, path, QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/x")} << false;
        // Set but empty still counts as set, so no address is named.
        QTest::newRow("address set empty") << QStringList {runtime, path, QStringLiteral("DBUS_SESSION_BUS_ADDRESS=")} << false;
        QTest::newRow("no runtime folder") << QStringList {path} << false;
        QTest::newRow("user bus present") << QStringList {runtime, path, QStringLiteral("file @/run/bus")} << false;
        QTest::newRow("launcher in its folder") << QStringList {runtime, path, QStringLiteral("exec @/usr-bin/dbus-launch")} << false;
        QTest::newRow("launcher on the path") << QStringList {runtime, path, QStringLiteral("exec @/bin2/dbus-launch")} << false;
        // The same place as the row before, without the execute bit: a launcher that cannot be run
        // does not count.
        QTest::newRow("launcher not executable") << QStringList {runtime, path, QStringLiteral("file @/bin2/dbus-launch")} << true;
        QTest::newRow("launcher elsewhere") << QStringList {runtime, path, QStringLiteral("exec @/other/dbus-launch")} << true;
    }

    void addressOnlyWhereNothingCanBeFound()
    {
        QFETCH(QStringList, setting);
        QFETCH(bool, named);
        QTemporaryDir root;
        QDir().mkpath(root.filePath(QStringLiteral("run")));
        QProcessEnvironment environment;
        for (QString line : setting) {
            line.replace(QLatin1Char('@'), root.path());
            // Both section calls split at the first equals sign, so unix:path=/x stays whole as a
            // value, and a line ending in = inserts an empty value.
            if (line.startsWith(QLatin1String("file ")))
                makeFile(line.mid(5), QFile::ReadOwner | QFile::WriteOwner);
            else if (line.startsWith(QLatin1String("exec ")))
                makeFile(line.mid(5), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            else
                environment.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        }
        const QString address = sessionBusAddressWithoutLauncher(environment, root.filePath(QStringLiteral("usr-bin")));
        // The expected path is joined unescaped, which matches as long as the temporary path holds
        // no character that D-Bus escapes.
        QCOMPARE(address, named ? QStringLiteral("unix:path=") + root.filePath(QStringLiteral("run/bus")) : QString());
    }

    // The address is D-Bus syntax: a folder name with spaces or commas is escaped, not cut short.
    void userBusAddressIsEscaped()
    {
        QProcessEnvironment environment;
        // Escaping works on UTF-8 bytes, so é becomes the two escapes %c3%a9, while the slashes
        // stay as they are.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/nonexistent/run time,1=é"));
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
        QCOMPARE(sessionBusAddressWithoutLauncher(environment, QStringLiteral("/nonexistent")),
                 QStringLiteral("unix:path=/nonexistent/run%20time%2c1%3d%c3%a9/bus"));
    }
};

QTEST_GUILESS_MAIN(SessionBusTest)
#include "tst_session_bus.moc"
