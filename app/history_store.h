#pragma once

#include <QDateTime>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QImage;
class QObject;
class QThreadPool;

// One history file.
struct HistoryEntry {
    QString path;
    QDateTime modified;
    QSize size;
};

// The capture history: "capture-<local time>.png" files in one folder, newest first, at most
// `limit()` of them.
//
// Encoding a screen-sized PNG takes far longer than a frame, so add() reserves the file name and
// lists the entry at once while the file is written on a worker thread. A write that fails later
// drops its entry again, sets lastError() and reports through onWriteFailed on the GUI thread.
class HistoryStore {
public:
    HistoryStore(QString const& directory, int limit);
    // Waits for files still being written: a capture handed over before quitting is not lost.
    ~HistoryStore();
    HistoryStore(HistoryStore const&) = delete;
    HistoryStore& operator=(HistoryStore const&) = delete;

    void reload();
    QList<HistoryEntry> const& entries() const;
    int limit() const;
    void setLimit(int limit);
    QString add(QPixmap const& capture);
    bool remove(QString const& path);
    QString lastError() const;

    // Blocks until every file handed to add() is written or has failed.
    void waitForPendingWrites();

    std::function<void(QString const& error)> onWriteFailed;
    // Called with a listed file's path just before the store deletes it.
    std::function<void(QString const& path)> onRemoving;

private:
    struct PendingWrite;

    QString folder() const;
    void trim();
    void finishWrite(QString const& path, QString const& writeError);

    QString directory;
    QString error;
    QList<HistoryEntry> list;
    int maxEntries;
    qint64 stampCounter = 0;
    QList<std::shared_ptr<PendingWrite>> pending;
    // Parent of the watchers that bring finished writes back to the GUI thread.
    std::unique_ptr<QObject> watcherParent;
    // One long-lived writer thread: PNG encoding on whichever pool thread is free would leave
    // each of them holding its own allocator arena, which grew memory over captures.
    std::unique_ptr<QThreadPool> writer;
};

// The history file name for a stamp in milliseconds since the epoch: "capture-yyyyMMdd-HHmmss-zzz.png".
QString historyFileName(qint64 stamp);
