#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

QString userName()
{
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = QString::number(::getuid());
    return user;
}

}

bool localPeerIsSameUser(QLocalSocket const& socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0)
        return false;
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return false;
    return credentials.uid == ::getuid();
}

QString SingleInstance::instanceName(QString const& dataDirectory)
{
    // Linux folders are case-sensitive: two folders differing in case are two data directories.
    const QByteArray key = (userName() + QLatin1Char('|') + dataDirectory).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kavelo-%1").arg(QString::fromLatin1(digest.left(16)));
}

QString SingleInstance::runtimeDirectory()
{
    // The temporary folder is shared by every user, who could then hold our lock or answer for us;
    // the runtime folder is private to this user.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

SingleInstance::SingleInstance(QString const& instanceName)
    : name(instanceName)
    , socketPath(QDir(runtimeDirectory()).filePath(instanceName))
    , lockFile(QDir(runtimeDirectory()).filePath(instanceName + QStringLiteral(".lock")))
{
    lockFile.setStaleLockTime(0);
    connect(&server, &QLocalServer::newConnection, this, &SingleInstance::handleConnection);
}

SingleInstance::~SingleInstance()
{
    server.close();
}

bool SingleInstance::tryLock(int timeoutMs)
{
    return lockFile.tryLock(timeoutMs);
}

bool SingleInstance::listen()
{
    QLocalServer::removeServer(socketPath);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    return server.listen(socketPath);
}

bool SingleInstance::notifyRunning()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath, QIODevice::ReadWrite);
    if (!socket.waitForConnected(2000))
        return false;
    // Only an instance of our own user may answer for us.
    if (!localPeerIsSameUser(socket))
        return false;
    socket.write("show\n");
    socket.flush();
    if (!socket.waitForReadyRead(2000))
        return false;
    return socket.readAll().startsWith("ok");
}

void SingleInstance::handleConnection()
{
    while (QLocalSocket* connection = server.nextPendingConnection()) {
        connection->setParent(this);
        if (!localPeerIsSameUser(*connection)) {
            connection->abort();
            connection->deleteLater();
            continue;
        }
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] { handleRequest(connection); });
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        QTimer::singleShot(2000, connection, [connection] {
            connection->disconnectFromServer();
            connection->deleteLater();
        });
    }
}

void SingleInstance::handleRequest(QLocalSocket* connection)
{
    const QByteArray request = connection->readAll();
    if (request.contains("show") && onShowRequested)
        onShowRequested();
    connection->write("ok");
    connection->flush();
    connection->disconnectFromServer();
}
