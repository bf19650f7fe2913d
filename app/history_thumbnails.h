#pragma once

#include "app/history_store.h"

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

// Thumbnails of history files. A full screen capture takes tens of milliseconds to decode, so
// they are decoded on worker threads and kept for the program's run by path and modification
// time: reopening the dialog or deleting an entry decodes nothing again.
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
    // Forgets the thumbnails of files that are no longer listed.
    static void keepOnly(QList<HistoryEntry> const& entries);

    std::function<void(QString const& path, QPixmap const& thumbnail)> onReady;

private:
    std::shared_ptr<std::atomic_bool> cancelled;
    QSet<QString> decoding;
};
