#include "app/session_bus.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

bool isExecutableFile(QString const& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Where libdbus would find dbus-launch: its own folder first, then the search path as execvp()
// walks it (no PATH: glibc's default; an empty entry: the working folder).
bool launcherInstalled(QProcessEnvironment const& environment, QString const& launcherDirectory)
{
    const QString name = QStringLiteral("dbus-launch");
    if (isExecutableFile(QDir(launcherDirectory).filePath(name)))
        return true;
    const QString path = environment.contains(QStringLiteral("PATH")) ? environment.value(QStringLiteral("PATH"))
                                                                      : QStringLiteral("/bin:/usr/bin");
    for (QString const& folder : path.split(QLatin1Char(':'))) {
        if (isExecutableFile(QDir(folder.isEmpty() ? QStringLiteral(".") : folder).filePath(name)))
            return true;
    }
    return false;
}

// A D-Bus address value: bytes outside the plain set are written as %XX.
QString escapedAddressValue(QString const& value)
{
    QString escaped;
    for (char const byte : value.toLocal8Bit()) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '_' || byte == '/' || byte == '.' || byte == '\\' || byte == '*';
        escaped += plain ? QString(QLatin1Char(byte))
                         : QLatin1Char('%') + QString::number(static_cast<unsigned char>(byte), 16).rightJustified(2, QLatin1Char('0'));
    }
    return escaped;
}

}

QString sessionBusAddressWithoutLauncher(QProcessEnvironment const& environment, QString const& launcherDirectory)
{
    // A set address, even an empty one, is what libdbus uses without any search.
    if (environment.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
        return {};
    const QString runtimeDirectory = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeDirectory.isEmpty())
        return {};
    const QString userBus = QDir(runtimeDirectory).filePath(QStringLiteral("bus"));
    if (QFileInfo::exists(userBus) || launcherInstalled(environment, launcherDirectory))
        return {};
    return QStringLiteral("unix:path=") + escapedAddressValue(userBus);
}

void skipSessionBusLaunchWhereThereIsNone()
{
    const QString address = sessionBusAddressWithoutLauncher(QProcessEnvironment::systemEnvironment());
    if (!address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
}
