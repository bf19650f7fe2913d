#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>

class QLocalSocket;

// One running instance per user and data directory: a lock file held by the running instance and
// a local socket on which later launches ask it to show itself ("show\n" → "ok").
class SingleInstance : public QObject {
public:
    explicit SingleInstance(QString const& name);
    ~SingleInstance() override;

    // "kavelo-" and 16 hex digits of SHA-256 over "<user>|<data directory>".
    static QString instanceName(QString const& dataDirectory);
    // Per-user folder for the lock and the socket: $XDG_RUNTIME_DIR, else the temporary folder.
    static QString runtimeDirectory();

    bool tryLock(int timeoutMs);
    // Removes a leftover socket and listens with access for this user only.
    bool listen();
    // Client side: asks the running instance to show itself; true on an "ok" from a peer of our own user.
    bool notifyRunning();

    std::function<void()> onShowRequested;

private:
    void handleConnection();
    void handleRequest(QLocalSocket* connection);

    QString name;
    QString socketPath;
    QLockFile lockFile;
    QLocalServer server;
};

// True when the peer of a connected local socket runs as the same user as this process.
bool localPeerIsSameUser(QLocalSocket const& socket);
