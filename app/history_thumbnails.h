#pragma once

#include "app/history_store.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// Twice the history list's icon size, so icons stay sharp on HiDPI screens.
inline constexpr QSize historyThumbnailBox {360, 230};

// An image's size scaled to fit the box with its aspect ratio kept; never below 1 × 1, so a very
// wide or very tall capture still gets a visible strip.
QSize thumbnailSize(QSize image, QSize box);

// One history file decoded straight to thumbnail size; a null image when it cannot be read.
QImage decodeThumbnail(QString const& path, QSize box);
// An image in memory scaled to thumbnail size.
QImage scaledThumbnail(QImage const& image, QSize box);

// Where a history file's thumbnail is kept on disk: ".thumbnails/<its name>" beside it.
QString thumbnailCachePath(QString const& path);

// The thumbnail of a history file modified at `modified` (ms since the epoch): the one kept on
// disk when it was made from this version of the file, else decoded anew and kept for next time.
QImage loadThumbnail(QString const& path, qint64 modified, QSize box);
// Keeps a thumbnail of that version of the file on disk; a cache only, so failures are ignored.
void keepThumbnail(QString const& path, qint64 modified, QImage const& thumbnail);

// Thumbnails of history files for one dialog. A 4K capture takes a few hundred milliseconds to
// decode, so they are made on worker threads and kept on disk beside the history by path and
// modification time: each capture is decoded once, and a reopened dialog only reads small files.
// While the dialog lives they stay in memory too, so deleting an entry reads nothing.
class HistoryThumbnails : public QObject {
public:
    explicit HistoryThumbnails(QObject* parent = nullptr);
    // Decodes not yet started are dropped; their files are decoded again when next asked for.
    ~HistoryThumbnails() override;

    // The thumbnail when it is ready; otherwise a null pixmap, and onReady follows once the decode
    // ends (with a null pixmap when the file cannot be read).
    QPixmap thumbnail(HistoryEntry const& entry);
    // Whether decodes asked for by this object are still running.
    bool isDecoding() const { return !decoding.isEmpty(); }
    // Drops the thumbnail held in memory (the one on disk stays).
    void release(QString const& path) { kept.remove(path); }
    // Forgets the thumbnails of files that are no longer listed, here and in their folders.
    void keepOnly(QList<HistoryEntry> const& entries);

    std::function<void(QString const& path, QPixmap const& thumbnail)> onReady;

private:
    struct Kept {
        qint64 modified = 0;
        QPixmap pixmap;
    };

    std::shared_ptr<std::atomic_bool> cancelled;
    QHash<QString, Kept> kept;
    QSet<QString> decoding;
};
