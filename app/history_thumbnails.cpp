#include "app/history_thumbnails.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHash>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

struct CachedThumbnail {
    qint64 modified = 0;
    QImage image;
};

// Read and written on the GUI thread only; images, not pixmaps, so it may outlive the application.
QHash<QString, CachedThumbnail>& cache()
{
    static QHash<QString, CachedThumbnail> thumbnails;
    return thumbnails;
}

// Its own pool, so a dialog full of decodes never delays the history store's writes; the
// application waits for it when it ends.
QThreadPool* decodePool()
{
    static QPointer<QThreadPool> pool;
    if (!pool)
        pool = new QThreadPool(QCoreApplication::instance());
    return pool;
}

qint64 stampOf(HistoryEntry const& entry)
{
    return entry.modified.toMSecsSinceEpoch();
}

}

QSize thumbnailSize(QSize image, QSize box)
{
    if (image.isEmpty() || box.isEmpty())
        return {};
    return image.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage decodeThumbnail(QString const& path, QSize box)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid())
        reader.setScaledSize(thumbnailSize(size, box));
    QImage image = reader.read();
    // Without a size in the header the reader decodes at full size.
    if (!image.isNull() && image.size() != thumbnailSize(image.size(), box))
        image = image.scaled(thumbnailSize(image.size(), box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

HistoryThumbnails::HistoryThumbnails(QObject* parent)
    : QObject(parent)
    , cancelled(std::make_shared<std::atomic_bool>(false))
{
}

HistoryThumbnails::~HistoryThumbnails()
{
    cancelled->store(true);
}

QPixmap HistoryThumbnails::thumbnail(HistoryEntry const& entry)
{
    const auto cached = cache().constFind(entry.path);
    if (cached != cache().constEnd() && cached->modified == stampOf(entry))
        return QPixmap::fromImage(cached->image);
    if (decoding.contains(entry.path))
        return {};
    decoding.insert(entry.path);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path = entry.path, modified = stampOf(entry)] {
        watcher->deleteLater();
        decoding.remove(path);
        const QImage image = watcher->result();
        cache().insert(path, {modified, image});
        if (onReady)
            onReady(path, QPixmap::fromImage(image));
    });
    watcher->setFuture(QtConcurrent::run(decodePool(), [path = entry.path, stop = cancelled] {
        return stop->load() ? QImage() : decodeThumbnail(path, historyThumbnailBox);
    }));
    return {};
}

void HistoryThumbnails::keepOnly(QList<HistoryEntry> const& entries)
{
    QSet<QString> listed;
    for (HistoryEntry const& entry : entries)
        listed.insert(entry.path);
    cache().removeIf([&](auto const& item) { return !listed.contains(item.key()); });
}
