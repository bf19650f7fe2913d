/*
 * Keeps a folder of PNG captures and an in-memory list of them in step. add() lists a capture at
 * once and hands the encoding to a worker. The result comes back either through the watcher's
 * finished signal or through waitForPendingWrites(), and both paths end in finishWrite(), which
 * settles the entry. Taking a write out of `pending` claims it for one of the two. The worker gets
 * just an image and a path, so the list needs no lock.
 */
#include "app/history_store.h"

#include "annotate/png_file.h"

#include "app/history_thumbnails.h"
#include "app/kavelo_i18n.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImage>
#include <QImageReader>
#include <QObject>
#include <QSaveFile>
#include <QThreadPool>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

int clampLimit(int limit)
{
    // A limit of 0 becomes 5 and 500 becomes 100, so trimming never empties the history.
    return std::clamp(limit, 5, 100);
}

}

namespace {

// A history capture and its thumbnail: the history dialog would otherwise decode the whole
// capture once to show it.
QString writeHistoryCapture(QImage const& image, QString const& path)
{
    const QString error = writePngFile(image, path);
    // The thumbnail is stamped with the finished file's own time, the same one finishWrite() and
    // reload() put in the entry; another time would make the lookup miss.
    if (error.isEmpty())
        keepThumbnail(path, QFileInfo(path).lastModified().toMSecsSinceEpoch(), scaledThumbnail(image, historyThumbnailBox));
    return error;
}

}

struct HistoryStore::PendingWrite {
    QString path;
    QFutureWatcher<QString>* watcher = nullptr;
};

QString historyFileName(qint64 stamp)
{
    // Fixed-width fields, largest unit first, make name order follow local time, which reload()
    // sorts by.
    const QString time = QDateTime::fromMSecsSinceEpoch(stamp).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return QStringLiteral("capture-%1.png").arg(time);
}

HistoryStore::HistoryStore(QString const& directory, int limit)
    : directory(directory)
    , maxEntries(clampLimit(limit))
    , watcherParent(std::make_unique<QObject>())
    , writer(std::make_unique<QThreadPool>())
{
    writer->setMaxThreadCount(1);
    writer->setExpiryTimeout(-1);
    reload();
    trim();
}

HistoryStore::~HistoryStore()
{
    // The wait below can still meet failed writes, and the receiver of this callback may already
    // be gone.
    onWriteFailed = nullptr;
    waitForPendingWrites();
}

QString HistoryStore::folder() const
{
    if (!directory.isEmpty())
        return directory;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/history");
}

void HistoryStore::reload()
{
    // Files still being written are not on disk yet; list them once they are.
    waitForPendingWrites();
    list.clear();
    const QDir dir(folder());
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("capture-*.png")}, QDir::Files, QDir::Name | QDir::Reversed);
    for (QFileInfo const& file : files) {
        // The listing also passes links to FIFOs and devices, whose opening can wait forever.
        if (!file.isFile())
            continue;
        // Our files are PNG: a reader that may guess the format would load every image plugin first.
        QImageReader reader(file.absoluteFilePath(), "png");
        reader.setAutoDetectImageFormat(false);
        if (!reader.canRead())
            continue;
        const QSize size = reader.size();
        if (size.width() <= 0 || size.height() <= 0)
            continue;
        const QDateTime modified = file.lastModified();
        list.append({file.absoluteFilePath(), modified, size});
        // Keeps new names later than the listed files even if the clock was set back: newest file
        // at 5000, clock at 4000, and add() starts from 5001.
        stampCounter = std::max(stampCounter, modified.toMSecsSinceEpoch());
    }
}

QList<HistoryEntry> const& HistoryStore::entries() const
{
    return list;
}

int HistoryStore::limit() const
{
    return maxEntries;
}

void HistoryStore::setLimit(int limit)
{
    maxEntries = clampLimit(limit);
    trim();
}

QString HistoryStore::add(QPixmap const& capture)
{
    error.clear();
    if (capture.isNull()) {
        error = KaveloI18n::tr("History", "截图为空。");
        return {};
    }
    const QDir dir(folder());
    if (!dir.mkpath(QStringLiteral("."))) {
        error = KaveloI18n::tr("History", "无法创建历史目录。");
        return {};
    }
    // Two captures within millisecond 1000 get stamps 1000 and 1002. The counter must separate
    // them, as the first file may not be on disk for the exists() check to see.
    stampCounter = std::max(QDateTime::currentMSecsSinceEpoch(), stampCounter + 1);
    QString path;
    do {
        path = QFileInfo(dir.filePath(historyFileName(stampCounter++))).absoluteFilePath();
    } while (QFileInfo::exists(path));

    auto write = std::make_shared<PendingWrite>();
    write->path = path;
    write->watcher = new QFutureWatcher<QString>(watcherParent.get());
    QObject::connect(write->watcher, &QFutureWatcher<QString>::finished, watcherParent.get(), [this, write] {
        pending.removeOne(write);
        const QString result = write->watcher->result();
        // This runs inside the watcher's own signal, so it cannot be deleted directly here.
        write->watcher->deleteLater();
        finishWrite(write->path, result);
    });
    pending.append(write);
    // The pixmap is converted before the hand-over because QPixmap belongs to the GUI thread.
    write->watcher->setFuture(QtConcurrent::run(writer.get(), writeHistoryCapture, capture.toImage(), path));

    // Trimming waits for finishWrite(), so a full list of 5 briefly holds 6, and a failed write
    // costs no older capture.
    list.prepend({path, QDateTime::currentDateTime(), capture.size()});
    return path;
}

void HistoryStore::waitForPendingWrites()
{
    while (!pending.isEmpty()) {
        const std::shared_ptr<PendingWrite> write = pending.takeFirst();
        write->watcher->waitForFinished();
        const QString result = write->watcher->result();
        // Deleting the watcher also drops its queued "finished": the write is handled here only.
        delete write->watcher;
        finishWrite(write->path, result);
    }
}

void HistoryStore::finishWrite(QString const& path, QString const& writeError)
{
    const auto entry = std::find_if(list.begin(), list.end(), [&](HistoryEntry const& e) { return e.path == path; });
    if (!writeError.isEmpty()) {
        if (entry != list.end())
            list.erase(entry);
        error = KaveloI18n::tr("History", "截图历史保存失败：%1").arg(writeError);
        if (onWriteFailed)
            onWriteFailed(error);
        return;
    }
    if (entry == list.end()) {
        // Removed from the history while it was being written.
        QFile::remove(path);
        QFile::remove(thumbnailCachePath(path));
        return;
    }
    entry->modified = QFileInfo(path).lastModified();
    trim();
}

bool HistoryStore::remove(QString const& path)
{
    error.clear();
    const auto entry = std::find_if(list.begin(), list.end(), [&](HistoryEntry const& e) { return e.path == path; });
    if (entry == list.end())
        return false;
    if (onRemoving)
        onRemoving(path);
    // A file not on disk counts as removed; if its write is still pending, finishWrite() finds no
    // entry and deletes the file then.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        error = KaveloI18n::tr("History", "无法删除这张历史截图，请检查文件是否被占用。");
        return false;
    }
    QFile::remove(thumbnailCachePath(path));
    // trim() passes a reference to the entry's own path, so `path` must not be used after this.
    list.erase(entry);
    return true;
}

void HistoryStore::trim()
{
    while (list.size() > maxEntries) {
        // Stops at a file that cannot be deleted, since the loop would otherwise retry the same
        // last entry forever.
        if (!remove(list.last().path))
            return;
    }
}

QString HistoryStore::lastError() const
{
    return error;
}
