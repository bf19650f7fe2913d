/*
 * Holds the calculations and the file copying behind the recording preview. For a GIF, values pass
 * from step to step: the limits bound a start and length in seconds, gifClip turns these into
 * player milliseconds and a sampling interval, nextGifSample sets when the next frame is due, and
 * gifDelays and gifSlots work on the positions of the kept frames. The copy functions return an
 * empty string on success and the error text otherwise. No state is held between calls.
 */
#include "record/recording_preview_rules.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kCopyChunk = 1024 * 1024;
// A source that keeps reporting nothing, no error and no end would spin the copy forever.
constexpr int kMaxEmptyReads = 100;

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// A short write sets no error; writing the rest does, and says why (a full disk, a size limit).
bool writeWhole(QIODevice& target, QByteArray const& data)
{
    for (qsizetype done = 0; done < data.size();) {
        const qint64 written = target.write(data.constData() + done, data.size() - done);
        // Zero counts as failure too, otherwise a device that accepts nothing would keep the loop
        // running.
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

QString withSuffix(QString const& chosenPath, QString const& suffix)
{
    // Only the part after the last dot is replaced: a.b.mov with mp4 becomes a.b.mp4, and a name
    // without a dot gains the suffix.
    const QFileInfo chosen(chosenPath);
    return chosen.dir().filePath(chosen.completeBaseName() + QLatin1Char('.') + suffix);
}

}

QString formatPlaybackTime(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms / 1000);
    // Hours appear from 3,600,000 ms on, as 01:00:00; 75,400 ms gives 01:15, and a negative time
    // gives 00:00.
    if (ms <= 3'599'999)
        return twoDigits(s / 60 % 60) + QLatin1Char(':') + twoDigits(s % 60);
    return twoDigits(s / 3600) + QLatin1Char(':') + twoDigits(s / 60 % 60) + QLatin1Char(':') + twoDigits(s % 60);
}

QString copySuffix(QString const& videoPath)
{
    const QString suffix = QFileInfo(videoPath).suffix().toLower();
    return suffix.isEmpty() ? QStringLiteral("mp4") : suffix;
}

QString proposedCopyPath(QString const& videoPath)
{
    const QFileInfo video(videoPath);
    return video.dir().filePath(video.completeBaseName() + QStringLiteral("-copy.") + copySuffix(videoPath));
}

QString copyTargetPath(QString const& chosenPath, QString const& suffix)
{
    if (QFileInfo(chosenPath).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
        return chosenPath;
    return withSuffix(chosenPath, suffix);
}

QString gifTargetPath(QString const& chosenPath)
{
    if (QFileInfo(chosenPath).suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0)
        return chosenPath;
    // Appended rather than replaced, unlike copyTargetPath: clip.mp4 becomes clip.mp4.gif.
    return chosenPath + QStringLiteral(".gif");
}

QString copyInChunks(QFile& source, QSaveFile& target)
{
    int emptyReads = 0;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty()) {
            // Empty reads count only while they follow one another, as a chunk with data resets
            // the counter. A read error ends the copy at once.
            if (source.error() != QFileDevice::NoError || ++emptyReads >= kMaxEmptyReads) {
                target.cancelWriting();
                return source.errorString();
            }
            continue;
        }
        emptyReads = 0;
        if (!writeWhole(target, chunk)) {
            // Cancelling replaces the device's error ("No space left on device") with its own.
            const QString error = target.errorString();
            target.cancelWriting();
            return error;
        }
    }
    // QSaveFile writes to a temporary file and puts it in place here, so a copy that failed
    // earlier leaves an existing target as it was.
    if (!target.commit())
        return target.errorString();
    return {};
}

QString copyRecordingFile(QString const& sourcePath, QString const& targetPath)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        return target.errorString();
    return copyInChunks(source, target);
}

double gifStartMaximum(qint64 durationMs)
{
    return std::max(0.0, (durationMs - kGifShortestMs) / 1000.0);
}

double gifStartValue(qint64 durationMs, qint64 positionMs)
{
    // A preview played to its end (less than the shortest GIF left) proposes the recording from its
    // start rather than a 0.2 s clip of its last frames.
    if (positionMs > durationMs - kGifShortestMs)
        return 0.0;
    return std::max(0.0, std::min(gifStartMaximum(durationMs), positionMs / 1000.0));
}

double gifLengthMaximum(qint64 durationMs, double startSeconds)
{
    // A 12 s recording started at 5 s allows 7 s, a 60 s one from its start 30 s. The 0.2 s floor
    // can exceed what is left; gifClip cuts the end back to the duration.
    return std::min(30.0, std::max(0.2, durationMs / 1000.0 - startSeconds));
}

double gifLengthValue(double lengthMaximum)
{
    return std::min(8.0, lengthMaximum);
}

GifClip gifClip(qint64 durationMs, double startSeconds, double lengthSeconds, int fps)
{
    GifClip clip;
    clip.startMs = std::llround(startSeconds * 1000);
    clip.endMs = std::min(durationMs, clip.startMs + std::llround(lengthSeconds * 1000));
    // Whole milliseconds, rounded down: 15 FPS gives 66. The inner bound prevents a division by
    // zero, the outer one keeps the interval at 1 or more, which nextGifSample divides by.
    clip.intervalMs = std::max(1, 1000 / std::max(1, fps));
    return clip;
}

qint64 nextGifSample(qint64 nextSampleMs, qint64 intervalMs, qint64 position)
{
    if (position < nextSampleMs)
        return nextSampleMs + intervalMs;
    // Skips the slots already passed but stays on the same grid: due at 100 with interval 100, a
    // frame at 250 sets the next to 300, and one at exactly 100 sets it to 200.
    return nextSampleMs + ((position - nextSampleMs) / intervalMs + 1) * intervalMs;
}

QSize gifFrameSize(QSize frame, int maxWidth)
{
    const int width = std::min(maxWidth, frame.width());
    // Follows the aspect ratio of the source, so 1920x1080 at 640 gives 360. Very flat frames
    // still keep one row.
    const int height = std::max<int>(1, std::lround(double(width) * frame.height() / std::max(1, frame.width())));
    return {width, height};
}

QList<int> gifDelays(QList<qint64> const& positions, qint64 startMs, qint64 endMs)
{
    // Frame boundaries are rounded, not the gaps between them: rounding each gap on its own
    // drifts (sixteen 66.7 ms gaps of a 15 FPS clip all become 7 cs) and the GIF runs slow.
    auto centiseconds = [startMs](qint64 at) { return std::llround((at - startMs) / 10.0); };
    QList<int> delays;
    delays.reserve(positions.size());
    for (qsizetype i = 0; i < positions.size(); ++i) {
        // The first frame also covers the time before it, and the last one runs to the clip's end.
        // Positions 30, 130 and 260 in a clip from 0 to 400 give 13, 13 and 14 cs, together the
        // full 400 ms.
        const qint64 from = i == 0 ? startMs : positions.at(i);
        const qint64 to = i + 1 < positions.size() ? positions.at(i + 1) : endMs;
        // Where the minimum of 2 cs applies, the GIF can run longer than the clip.
        delays.append(static_cast<int>(std::max<qint64>(2, centiseconds(to) - centiseconds(from))));
    }
    return delays;
}

GifSlots gifSlots(QList<qint64> const& positions, GifClip const& clip)
{
    const qint64 interval = std::max<qint64>(1, clip.intervalMs);
    GifSlots slots;
    // Rounded up, so a partial interval at the end counts as a slot: 1000 ms at 300 ms gives 4.
    slots.total = static_cast<int>(std::max<qint64>(0, (clip.endMs - clip.startMs + interval - 1) / interval));
    QList<bool> held(slots.total, false);
    for (qint64 position : positions) {
        const qint64 slot = (position - clip.startMs) / interval;
        // Division rounds toward zero, so a position just before the start would land in slot 0
        // without the first test. A position at the very end can fall one past the last slot.
        // Several frames in one slot count once.
        if (position >= clip.startMs && slot < slots.total)
            held[slot] = true;
    }
    slots.filled = static_cast<int>(held.count(true));
    return slots;
}

int gifProgress(qint64 position, qint64 startMs, qint64 endMs)
{
    // An empty or reversed clip counts as done, which also avoids dividing by zero below.
    if (endMs <= startMs)
        return 100;
    return static_cast<int>(std::clamp<qint64>((position - startMs) * 100 / (endMs - startMs), 0, 100));
}
