#include "app/history_thumbnails.h"

#include "annotate/png_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Its own pool, so a dialog full of decodes never delays the history store's writes; the
// application waits for it when it ends. A core stays free for the dialog, and each running
// decode holds a whole capture (33 MB at 4K, far more for a long scrolling capture): at most four.
QThreadPool* decodePool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 4));
    }
    return pool;
}

// The source file's modification time; no colon, which Qt's PNG text reading splits on.
constexpr char kSourceTimeKey[] = "SourceModified";
constexpr char kCacheFolder[] = ".thumbnails";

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
    // Without a size in the header the reader decodes at full size.
    return scaledThumbnail(reader.read(), box);
}

QImage scaledThumbnail(QImage const& image, QSize box)
{
    const QSize size = thumbnailSize(image.size(), box);
    if (image.isNull() || image.size() == size)
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString thumbnailCachePath(QString const& path)
{
    const QFileInfo file(path);
    return file.dir().filePath(QStringLiteral("%1/%2").arg(QLatin1String(kCacheFolder), file.fileName()));
}

QImage loadThumbnail(QString const& path, qint64 modified, QSize box)
{
    QImageReader kept(thumbnailCachePath(path));
    if (kept.canRead() && kept.text(QLatin1String(kSourceTimeKey)) == QString::number(modified)) {
        const QImage image = kept.read();
        if (!image.isNull())
            return image;
    }
    const QImage image = decodeThumbnail(path, box);
    if (!image.isNull())
        keepThumbnail(path, modified, image);
    return image;
}

void keepThumbnail(QString const& path, qint64 modified, QImage const& thumbnail)
{
    const QString cached = thumbnailCachePath(path);
    // A folder that cannot take it costs a decode next time, nothing more.
    QDir().mkpath(QFileInfo(cached).absolutePath());
    QImage stamped = thumbnail;
    stamped.setText(QLatin1String(kSourceTimeKey), QString::number(modified));
    writePngFile(stamped, cached);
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
    const auto ready = kept.constFind(entry.path);
    if (ready != kept.constEnd() && ready->modified == stampOf(entry))
        return ready->pixmap;
    if (decoding.contains(entry.path))
        return {};
    decoding.insert(entry.path);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path = entry.path, modified = stampOf(entry)] {
        watcher->deleteLater();
        decoding.remove(path);
        const QPixmap pixmap = QPixmap::fromImage(watcher->result());
        kept.insert(path, {modified, pixmap});
        if (onReady)
            onReady(path, pixmap);
    });
    watcher->setFuture(QtConcurrent::run(decodePool(), [path = entry.path, modified = stampOf(entry), stop = cancelled] {
        return stop->load() ? QImage() : loadThumbnail(path, modified, historyThumbnailBox);
    }));
    return {};
}

void HistoryThumbnails::keepOnly(QList<HistoryEntry> const& entries)
{
    QSet<QString> listed;
    QSet<QString> folders;
    for (HistoryEntry const& entry : entries) {
        listed.insert(entry.path);
        folders.insert(QFileInfo(entry.path).absolutePath());
    }
    kept.removeIf([&](auto const& item) { return !listed.contains(item.key()); });
    for (QString const& folder : folders) {
        const QDir cacheFolder(QDir(folder).filePath(QLatin1String(kCacheFolder)));
        for (QString const& name : cacheFolder.entryList({QStringLiteral("capture-*.png")}, QDir::Files)) {
            if (!listed.contains(QDir(folder).filePath(name)))
                QFile::remove(cacheFolder.filePath(name));
        }
    }
}
