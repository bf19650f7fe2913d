#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class InstanceLockFile;
class QSocketNotifier;

// One running instance per user and data directory: a lock file that the running instance holds
// with flock() for its whole life (the file itself stays, so no launch ever removes another's lock)
// and a local socket on which later launches ask it to show itself ("show\n" → "ok"). The socket is a
// plain Unix stream socket: the network library stays unloaded until something goes online.
class SingleInstance : public QObject {
public:
    explicit SingleInstance(QString const& name);
    ~SingleInstance() override;

    // "kavelo-" and 16 hex digits of SHA-256 over "<user>|<data directory>".
    static QString instanceName(QString const& dataDirectory);
    // Per-user folders for the lock and the socket, in the order every launch tries them:
    // $XDG_RUNTIME_DIR, then private folders of ours: "kavelo-<uid>" in the temporary folder and
    // "kavelo-run" in the user's cache folder. Nothing is created here.
    static QStringList runtimeDirectoryCandidates();
    // The candidate ready for use: a private folder of ours is created (see ownPrivateFolder);
    // empty when it can't be ours.
    static QString usableRuntimeDirectory(QString const& candidate);
    // The first usable candidate: where the lock lives when nothing is wrong.
    static QString runtimeDirectory();
    // The folder, created 0700 when missing; empty unless it is a directory owned by this user
    // (another user may have made it first). Group and other access is removed.
    static QString ownPrivateFolder(QString const& path);

    enum class Claim { Holder, HandedOver, Failed };
    // Becomes the running instance (lock held, socket listening) or hands "show" over to the one that
    // exists or is still starting, waiting up to handOverMs for it to answer. A folder that cannot hold
    // the lock or the socket is skipped for the next; failureText() says what went wrong. Needs no
    // application object: a launch that hands over ends before it connects to the display.
    Claim claim(int handOverMs);
    // Translated, so asked for once the catalogue is installed.
    QString failureText() const;

    // In the folder currently in use: takes the lock, waiting while another process holds it.
    bool tryLock(int timeoutMs);
    // Removes a leftover socket and listens with access for this user only.
    bool listen();
    // Starts answering later launches; needs the application's event loop.
    void serveShowRequests();
    // Stops answering and lets go of the lock, so that a new launch can start at once even while
    // this process is still ending.
    void resign();
    // Client side: asks the running instance to show itself; true on an "ok" from a peer of our own user.
    bool notifyRunning(int connectTimeoutMs = 2000);

    std::function<void()> onShowRequested;

private:
    enum class LockState { Locked, Held, Unusable };
    enum class Problem { NoPrivateFolder, PathTooLong, FolderAtLock, NotOurs, NoPermission, CannotWrite, CannotListen };
    struct FolderProblem {
        QString directory;
        Problem problem;
        QString systemError;
    };
    enum class Failure { None, NoAnswer, NoUsableFolder };
    void useDirectory(QString const& directory);
    LockState lockInCurrentDirectory(Problem* problem);
    void stopListening();
    void acceptConnections();

    QString name;
    QString socketPath;
    std::unique_ptr<InstanceLockFile> lockFile;
    int serverSocket = -1;
    std::unique_ptr<QSocketNotifier> serverNotifier;
    QString listenError;
    QList<FolderProblem> problems;
    Failure failure = Failure::None;
};

// True when the peer of a connected Unix socket runs as the same user as this process.
bool localPeerIsSameUser(int socket);
