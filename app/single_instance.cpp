#include "app/single_instance.h"

#include "app/kavelo_i18n.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kAnswerTimeoutMs = 2000;
constexpr int kSilentClientMs = 2000;

QString userName()
{
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = QString::number(::getuid());
    return user;
}

bool fitsSocketAddress(QString const& path)
{
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

QString problemIn(QString const& directory, QString const& reason)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(directory), reason);
}

sockaddr_un socketAddress(QString const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), std::min<size_t>(size_t(native.size()), sizeof(address.sun_path) - 1));
    return address;
}

// Waits until the descriptor is ready for `events`; false on time-out or error.
bool waitUntilReady(int descriptor, short events, QDeadlineTimer const& deadline)
{
    while (true) {
        pollfd entry {descriptor, events, 0};
        const int ready = ::poll(&entry, 1, int(std::clamp<qint64>(deadline.remainingTime(), 0, 1000)));
        if (ready > 0)
            return (entry.revents & events) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0 && deadline.hasExpired())
            return false;
    }
}

// Connects to a listening socket, retrying while its backlog is full; -1 when nobody listens.
int connectWithin(QString const& path, QDeadlineTimer const& deadline)
{
    const sockaddr_un address = socketAddress(path);
    while (true) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0)
            return -1;
        if (::connect(descriptor, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0)
            return descriptor;
        const int error = errno;
        ::close(descriptor);
        if ((error != EAGAIN && error != EINTR) || deadline.hasExpired())
            return -1;
        QThread::msleep(10);
    }
}

// One connection of a later launch: its first bytes get the answer "ok" (a "show" among them also
// brings the instance forward); a client that stays silent is dropped after two seconds.
class ShowRequestConnection : public QObject {
public:
    ShowRequestConnection(int descriptor, std::function<void()> onShowRequested, QObject* parent)
        : QObject(parent)
        , descriptor(descriptor)
        , notifier(descriptor, QSocketNotifier::Read)
        , onShowRequested(std::move(onShowRequested))
    {
        connect(&notifier, &QSocketNotifier::activated, this, [this] { answer(); });
        QTimer::singleShot(kSilentClientMs, this, [this] { finish(); });
    }
    ~ShowRequestConnection() override { ::close(descriptor); }

private:
    void answer()
    {
        char request[256];
        const ssize_t length = ::recv(descriptor, request, sizeof(request), MSG_DONTWAIT);
        if (length < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (length > 0) {
            if (QByteArrayView(request, length).contains("show"))
                onShowRequested();
            ::send(descriptor, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        finish();
    }

    void finish()
    {
        notifier.setEnabled(false);
        deleteLater();
    }

    int descriptor;
    QSocketNotifier notifier;
    std::function<void()> onShowRequested;
};

}

bool localPeerIsSameUser(int socket)
{
    if (socket < 0)
        return false;
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return false;
    return credentials.uid == ::getuid();
}

// The lock the running instance holds: a file of ours, flock()ed for the holder's life. The file
// stays when the holder ends; only the flock says whether an instance runs, and the kernel drops
// it with the process, so a lock left by a crash is simply free. Nobody ever removes the file: a
// launch that removed a lock it took for stale could remove the one another launch had just taken.
class InstanceLockFile {
public:
    enum class Error { None, Held, NotOurs, Permission, Other };

    explicit InstanceLockFile(QString path)
        : path(std::move(path))
    {
    }
    ~InstanceLockFile() { unlock(); }

    bool tryLock()
    {
        if (descriptor >= 0)
            return true;
        const QByteArray native = QFile::encodeName(path);
        // A file replaced between our open and our flock (a tidy-up, or an older Kavelo that removed
        // its lock on quit) guards nothing: lock again whatever is at the path now.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int opened = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (opened < 0) {
                lastError = errno == ELOOP ? Error::NotOurs
                    : (errno == EACCES || errno == EROFS || errno == EPERM) ? Error::Permission
                                                                            : Error::Other;
                return false;
            }
            struct stat openedStatus {};
            // Another user's file (in a shared runtime folder, or any file for root) is never our lock.
            if (::fstat(opened, &openedStatus) != 0 || !S_ISREG(openedStatus.st_mode) || openedStatus.st_uid != ::getuid()) {
                ::close(opened);
                lastError = Error::NotOurs;
                return false;
            }
            if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
                lastError = errno == EWOULDBLOCK ? Error::Held : Error::Other;
                ::close(opened);
                return false;
            }
            struct stat atPath {};
            if (::lstat(native.constData(), &atPath) == 0 && atPath.st_dev == openedStatus.st_dev
                && atPath.st_ino == openedStatus.st_ino) {
                // Who holds it, for a person looking; nothing reads it.
                const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
                if (::ftruncate(opened, 0) == 0 && ::pwrite(opened, pid.constData(), size_t(pid.size()), 0) < 0)
                    qWarning("Single instance: could not note the process in the lock file");
                descriptor = opened;
                lastError = Error::None;
                return true;
            }
            ::close(opened);
        }
        lastError = Error::Other;
        return false;
    }

    void unlock()
    {
        if (descriptor < 0)
            return;
        ::close(descriptor);
        descriptor = -1;
    }

    Error error() const { return lastError; }
    QString const& fileName() const { return path; }

private:
    QString path;
    int descriptor = -1;
    Error lastError = Error::None;
};

QString SingleInstance::instanceName(QString const& dataDirectory)
{
    // Linux folders are case-sensitive: two folders differing in case are two data directories.
    const QByteArray key = (userName() + QLatin1Char('|') + dataDirectory).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kavelo-%1").arg(QString::fromLatin1(digest.left(16)));
}

QString SingleInstance::ownPrivateFolder(QString const& path)
{
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
        return {};
    if ((status.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return {};
    return path;
}

QStringList SingleInstance::runtimeDirectoryCandidates()
{
    QStringList directories;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        directories << runtime;
    directories << QDir(QDir::tempPath()).filePath(QStringLiteral("kavelo-%1").arg(::getuid()));
    const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cacheRoot.isEmpty())
        directories << QDir(cacheRoot).filePath(QStringLiteral("kavelo-run"));
    directories.removeDuplicates();
    return directories;
}

QString SingleInstance::usableRuntimeDirectory(QString const& candidate)
{
    if (candidate == qEnvironmentVariable("XDG_RUNTIME_DIR"))
        return candidate;
    // The shared temporary folder lets any local user create our lock first: only folders that are
    // ours alone may hold it. Another user can take the name in the temporary folder, never the one
    // in our home.
    QDir().mkpath(QFileInfo(candidate).absolutePath());
    return ownPrivateFolder(candidate);
}

QString SingleInstance::runtimeDirectory()
{
    for (QString const& candidate : runtimeDirectoryCandidates()) {
        const QString directory = usableRuntimeDirectory(candidate);
        if (!directory.isEmpty())
            return directory;
    }
    return {};
}

SingleInstance::SingleInstance(QString const& instanceName)
    : name(instanceName)
{
    useDirectory(runtimeDirectory());
}

SingleInstance::~SingleInstance()
{
    stopListening();
}

void SingleInstance::useDirectory(QString const& directory)
{
    socketPath = QDir(directory).filePath(name);
    lockFile = std::make_unique<InstanceLockFile>(QDir(directory).filePath(name + QStringLiteral(".lock")));
}

bool SingleInstance::tryLock(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!lockFile->tryLock()) {
        if (lockFile->error() != InstanceLockFile::Error::Held || deadline.hasExpired())
            return false;
        QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

SingleInstance::LockState SingleInstance::lockInCurrentDirectory(Problem* problem)
{
    if (!fitsSocketAddress(socketPath)) {
        *problem = Problem::PathTooLong;
        return LockState::Unusable;
    }
    if (QFileInfo(lockFile->fileName()).isDir()) {
        *problem = Problem::FolderAtLock;
        return LockState::Unusable;
    }
    if (tryLock(0))
        return LockState::Locked;
    switch (lockFile->error()) {
    case InstanceLockFile::Error::Held:
        return LockState::Held;
    case InstanceLockFile::Error::NotOurs:
        *problem = Problem::NotOurs;
        return LockState::Unusable;
    case InstanceLockFile::Error::Permission:
        *problem = Problem::NoPermission;
        return LockState::Unusable;
    default:
        *problem = Problem::CannotWrite;
        return LockState::Unusable;
    }
}

SingleInstance::Claim SingleInstance::claim(int handOverMs)
{
    const QDeadlineTimer deadline(handOverMs);
    const QStringList directories = runtimeDirectoryCandidates();
    problems.clear();
    failure = Failure::None;
    // Every launch walks the folders in the same order, so all of them meet in the first usable one;
    // only the folders walked are created.
    for (qsizetype index = 0; index < directories.size();) {
        const QString directory = usableRuntimeDirectory(directories.at(index));
        if (directory.isEmpty()) {
            problems.append({directories.at(index), Problem::NoPrivateFolder, {}});
            ++index;
            continue;
        }
        useDirectory(directory);
        Problem problem = Problem::CannotWrite;
        switch (lockInCurrentDirectory(&problem)) {
        case LockState::Locked:
            if (listen())
                return Claim::Holder;
            problems.append({directory, Problem::CannotListen, listenError});
            lockFile->unlock();
            ++index;
            break;
        case LockState::Unusable:
            problems.append({directory, problem, {}});
            ++index;
            break;
        case LockState::Held:
            // An instance exists or is still starting: it answers once its event loop runs.
            if (notifyRunning(int(std::clamp<qint64>(deadline.remainingTime(), 0, 1000))))
                return Claim::HandedOver;
            if (deadline.hasExpired()) {
                failure = Failure::NoAnswer;
                return Claim::Failed;
            }
            QThread::msleep(50);
            break;
        }
    }
    failure = Failure::NoUsableFolder;
    return Claim::Failed;
}

QString SingleInstance::failureText() const
{
    if (failure == Failure::NoAnswer)
        return KaveloI18n::tr("Main", "另一个 Kavelo 正在启动或暂时无法响应，请稍后重试。");
    if (failure == Failure::None)
        return {};
    QStringList lines;
    for (FolderProblem const& entry : problems) {
        QString reason;
        switch (entry.problem) {
        case Problem::NoPrivateFolder: reason = KaveloI18n::tr("Main", "没有属于当前用户的私有运行目录"); break;
        case Problem::PathTooLong: reason = KaveloI18n::tr("Main", "路径太长，放不下本地套接字"); break;
        case Problem::FolderAtLock: reason = KaveloI18n::tr("Main", "锁文件的位置被一个文件夹占用"); break;
        case Problem::NotOurs: reason = KaveloI18n::tr("Main", "锁文件的位置被不属于当前用户的文件占用"); break;
        case Problem::NoPermission: reason = KaveloI18n::tr("Main", "没有写入权限"); break;
        case Problem::CannotWrite: reason = KaveloI18n::tr("Main", "无法写入锁文件（磁盘可能已满）"); break;
        case Problem::CannotListen: reason = entry.systemError; break;
        }
        lines << problemIn(entry.directory, reason);
    }
    return KaveloI18n::tr("Main", "Kavelo 无法创建单实例锁或本地套接字：\n%1").arg(lines.join(QLatin1Char('\n')));
}

bool SingleInstance::listen()
{
    stopListening();
    const QByteArray native = QFile::encodeName(socketPath);
    // A socket left by a crash; the folder is ours alone.
    ::unlink(native.constData());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = socketAddress(socketPath);
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0
        || ::chmod(native.constData(), 0600) != 0 || ::listen(descriptor, SOMAXCONN) != 0) {
        listenError = qt_error_string(errno);
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    serverSocket = descriptor;
    return true;
}

void SingleInstance::serveShowRequests()
{
    if (serverSocket < 0 || serverNotifier)
        return;
    // Launches that connected before now wait in the backlog.
    serverNotifier = std::make_unique<QSocketNotifier>(serverSocket, QSocketNotifier::Read);
    connect(serverNotifier.get(), &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
    acceptConnections();
}

void SingleInstance::resign()
{
    stopListening();
    lockFile->unlock();
}

void SingleInstance::stopListening()
{
    if (serverSocket < 0)
        return;
    serverNotifier.reset();
    ::close(serverSocket);
    serverSocket = -1;
    ::unlink(QFile::encodeName(socketPath).constData());
}

bool SingleInstance::notifyRunning(int connectTimeoutMs)
{
    const int descriptor = connectWithin(socketPath, QDeadlineTimer(connectTimeoutMs));
    if (descriptor < 0)
        return false;
    // Only an instance of our own user may answer for us.
    bool answered = false;
    if (localPeerIsSameUser(descriptor) && ::send(descriptor, "show\n", 5, MSG_NOSIGNAL) == 5) {
        const QDeadlineTimer deadline(kAnswerTimeoutMs);
        QByteArray answer;
        char buffer[16];
        while (answer.size() < 2 && waitUntilReady(descriptor, POLLIN, deadline)) {
            const ssize_t length = ::recv(descriptor, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (length > 0)
                answer.append(buffer, length);
            else if (length == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        answered = answer.startsWith("ok");
    }
    ::close(descriptor);
    return answered;
}

void SingleInstance::acceptConnections()
{
    while (true) {
        const int connection = ::accept4(serverSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!localPeerIsSameUser(connection)) {
            ::close(connection);
            continue;
        }
        new ShowRequestConnection(connection, [this] {
            if (onShowRequested)
                onShowRequested();
        }, this);
    }
}
