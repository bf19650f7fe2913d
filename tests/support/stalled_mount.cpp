/*
 * Runs the stalled file system as a child process and ties the mount to this object's life. The
 * constructor starts the server and leaves either an empty problem text or the reason there is no
 * mount. The server's standard output is then the signal that a read has arrived, and the
 * destructor ends the server, detaching the mount by force only if it had to be killed.
 */
#include "support/stalled_mount.h"

#include "support/build_paths.h"
#include "support/x11_support.h"

#include <QDir>
#include <QFileInfo>

StalledMount::StalledMount(QString const& mountFolder)
    : folder(mountFolder)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        problem = QStringLiteral("no /dev/fuse on this machine");
        return;
    }
    QDir().mkpath(folder);
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(stalledFsProgram(), {folder});
    // A started server has not mounted yet, so the wait looks for the file itself. It also ends
    // when the server exits, which saves a refused mount the full 10 s; the last check tells the
    // two cases apart.
    const bool mounted = server.waitForStarted(5000)
        && waitUntil([this] { return server.state() != QProcess::Running || QFileInfo(stalledFile()).isFile(); }, 10000)
        && server.state() == QProcess::Running;
    if (!mounted)
        problem = QStringLiteral("FUSE cannot mount here: %1").arg(QString::fromLocal8Bit(server.readAllStandardError()).trimmed());
}

StalledMount::~StalledMount()
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.terminate();
    if (!server.waitForFinished(3000)) {
        server.kill();
        server.waitForFinished(3000);
        // A killed server leaves its mount behind, cut off.
        runCommand(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
    }
}

QString StalledMount::stalledFile() const
{
    return QDir(folder).filePath(QStringLiteral("stalled.png"));
}

bool StalledMount::waitForStuckRead(int timeoutMs)
{
    return waitUntil([this] {
        printed += server.readAllStandardOutput();
        if (!printed.contains("reading"))
            return false;
        // Drops the reads seen so far, so the next call waits for a later one.
        printed.clear();
        return true;
    }, timeoutMs);
}
