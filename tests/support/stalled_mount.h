#pragma once

#include <QProcess>
#include <QString>

// A FUSE mount of kavelo_stalled_fs on a folder: its file "stalled.png" never finishes a read, as
// on a network share that stopped answering. Unmounted with the object.
class StalledMount {
public:
    explicit StalledMount(QString const& folder);
    ~StalledMount();
    StalledMount(StalledMount const&) = delete;
    StalledMount& operator=(StalledMount const&) = delete;

    // Empty once mounted; otherwise why it could not be (no /dev/fuse, the mount was refused).
    QString unavailableReason() const { return problem; }
    QString stalledFile() const;
    // True once a read of the file (a new one since the last call) has reached the file system,
    // where it now waits.
    bool waitForStuckRead(int timeoutMs);

private:
    QString folder;
    QProcess server;
    QByteArray printed;
    QString problem;
};
