#include "support/x11_support.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// A desktop with a screen reader: a session bus whose accessibility service says a screen reader is
// on and hands out the accessibility bus (here the same bus). These answer as at-spi does.
class AccessibilityBusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

public:
    AccessibilityBusAdaptor(QObject* owner, QString address)
        : QDBusAbstractAdaptor(owner)
        , address(std::move(address))
    {
    }

public Q_SLOTS:
    QString GetAddress() const { return address; }

private:
    QString address;
};

class AccessibilityStatusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ isEnabled)

public:
    explicit AccessibilityStatusAdaptor(QObject* owner)
        : QDBusAbstractAdaptor(owner)
    {
    }
    bool isEnabled() const { return true; }
};

class ScreenReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Where the session bus is the user bus ($XDG_RUNTIME_DIR/bus), a screen reader reaches the
    // program's accessible objects: its application object answers with the program's name.
    void screenReaderReachesTheProgram()
    {
        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        const QString address = QStringLiteral("unix:path=") + QDir(dirs.runtimeDirectory).filePath(QStringLiteral("bus"));

        const QString daemonProgram = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemonProgram.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess daemon;
        daemon.start(daemonProgram, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + address});
        QVERIFY(daemon.waitForStarted(30000));
        // Ready once it takes connections; a loaded machine can take seconds to get there.
        QDBusConnection bus(QString {});
        QVERIFY(waitUntil([&] {
            bus = QDBusConnection::connectToBus(address, QStringLiteral("desktop"));
            if (!bus.isConnected())
                QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
            return bus.isConnected();
        }, 60000));
        QObject service;
        new AccessibilityBusAdaptor(&service, address);
        new AccessibilityStatusAdaptor(&service);
        QVERIFY(bus.registerObject(QStringLiteral("/org/a11y/bus"), &service, QDBusConnection::ExportAdaptors));
        QVERIFY(bus.registerService(QStringLiteral("org.a11y.Bus")));

        KaveloProcess run(dirs, {QStringLiteral("--show")});
        // The desktop's bus is found where a user session keeps it, not through the environment.
        run.setLauncher({QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")});
        QVERIFY(run.start());
        const uint pid = uint(run.raw().processId());

        // The program has two connections here (session and accessibility); the accessible root is
        // on the second. Calls process events, so the desktop's service keeps answering the program.
        auto rootName = [&bus, pid]() -> QString {
            for (QString const& name : bus.interface()->registeredServiceNames().value()) {
                if (!name.startsWith(QLatin1Char(':')) || bus.interface()->servicePid(name).value() != pid)
                    continue;
                QDBusMessage get = QDBusMessage::createMethodCall(name, QStringLiteral("/org/a11y/atspi/accessible/root"),
                                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                  QStringLiteral("Get"));
                get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
                const QDBusMessage reply = bus.call(get, QDBus::BlockWithGui, 2000);
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString();
            }
            return {};
        };
        QString name;
        QVERIFY(waitUntil([&] { return !(name = rootName()).isEmpty(); }, 60000));
        QCOMPARE(name, QStringLiteral("kavelo"));

        run.kill();
        daemon.kill();
        daemon.waitForFinished(3000);
    }
};

QTEST_MAIN(ScreenReaderTest)
#include "tst_screen_reader.moc"
