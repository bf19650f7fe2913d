#pragma once

#include <QList>
#include <QSize>
#include <QString>

class QFile;
class QSaveFile;

// The rules of the recording preview and its GIF export, as plain functions.

// "mm:ss" below one hour, "hh:mm:ss" from one hour; negative times show as zero.
QString formatPlaybackTime(qint64 ms);

// The proposed copy next to the recording: "<base>-copy.<ext>", ext the recording's lower-case suffix or "mp4".
QString copySuffix(QString const& videoPath);
QString proposedCopyPath(QString const& videoPath);
// The chosen name keeps the recording's suffix: another suffix is replaced, any letter case of the same is kept.
QString copyTargetPath(QString const& chosenPath, QString const& suffix);
// A GIF name ends in ".gif" (any case); anything else gets ".gif" appended.
QString gifTargetPath(QString const& chosenPath);

// Copies source into target in 1 MiB chunks and commits; on failure cancels the writing and returns
// the device error text (empty on success). Both devices must be open.
QString copyInChunks(QFile& source, QSaveFile& target);
// Opens both files and copies; an existing target is replaced only by the final commit.
QString copyRecordingFile(QString const& sourcePath, QString const& targetPath);

// The shortest GIF clip.
inline constexpr qint64 kGifShortestMs = 200;
// The GIF dialog's limits, in seconds.
double gifStartMaximum(qint64 durationMs);
double gifStartValue(qint64 durationMs, qint64 positionMs);
double gifLengthMaximum(qint64 durationMs, double startSeconds);
double gifLengthValue(double lengthMaximum);

struct GifClip {
    qint64 startMs = 0;
    qint64 endMs = 0;
    qint64 intervalMs = 100;
};
GifClip gifClip(qint64 durationMs, double startSeconds, double lengthSeconds, int fps);

// The slot after a frame kept at `position`: slots missed by a late frame are skipped.
qint64 nextGifSample(qint64 nextSampleMs, qint64 intervalMs, qint64 position);
// A kept frame's size: at most `maxWidth` wide, height in proportion, at least 1.
QSize gifFrameSize(QSize frame, int maxWidth);
// One delay in centiseconds per kept frame, at least 2; the first also covers the clip start, the
// last runs to the clip end, and together they keep the clip's length.
QList<int> gifDelays(QList<qint64> const& positions, qint64 startMs, qint64 endMs);
// How many sampling slots the clip has (each interval from its start, short of its end), and how
// many of them hold a kept frame (a frame kept at `position` holds the slot it falls in).
struct GifSlots {
    int filled = 0;
    int total = 0;
};
GifSlots gifSlots(QList<qint64> const& positions, GifClip const& clip);
// Capture progress in percent, 100 for an empty clip.
int gifProgress(qint64 position, qint64 startMs, qint64 endMs);
