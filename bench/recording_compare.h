#pragma once

// What recording benchmarks share: the `ffmpeg -f x11grab` command line they compare against (the
// same encoder, preset and rate control as ours) and the frame counts of a recorded file.

#include "record/ffmpeg_support.h"

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

namespace bench {

inline qint64 videoFramesIn(QString const& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                             "stream=nb_read_packets", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    return QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toLongLong();
}

// How long the file plays, from its container (0 when unreadable).
inline double durationSecondsOf(QString const& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    return QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toDouble();
}

// Pictures of the file that differ visibly from the one kept before them (ffmpeg's mpdecimate):
// a picture repeated because no new grab came in time does not count.
inline qint64 distinctFramesIn(QString const& path)
{
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-vf", "mpdecimate", "-fps_mode", "passthrough",
                                            "-f", "framecrc", "-"});
    decode.waitForFinished(300000);
    qint64 frames = 0;
    for (QByteArray const& line : decode.readAllStandardOutput().split('\n'))
        frames += !line.isEmpty() && !line.startsWith('#') ? 1 : 0;
    return frames;
}

// Arguments (without the output file) recording `area` (root pixels) of $DISPLAY for `seconds`.
inline QStringList x11grabArguments(QRect const& area, int fps, int bitRate, bool vp9, int seconds)
{
    const QString rate = QString::number(bitRate);
    QStringList arguments {"-hide_banner", "-nostdin", "-loglevel", "info", "-f", "x11grab", "-draw_mouse", "0",
                           "-framerate", QString::number(fps), "-video_size",
                           QStringLiteral("%1x%2").arg(area.width()).arg(area.height()), "-i",
                           qEnvironmentVariable("DISPLAY") + QStringLiteral("+%1,%2").arg(area.x()).arg(area.y()), "-t",
                           QString::number(seconds),
                           // Each grab once, as ours: a constant-rate file would repeat the
                           // last grab for every one missed.
                           "-vsync", "passthrough",
                           "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                           "-g", QString::number(fps * 2), "-bf", "0", "-b:v", rate, "-maxrate", rate,
                           "-minrate", rate, "-bufsize", rate};
    if (vp9) {
        arguments << QStringList {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
                                  "-tile-columns", "2", "-lag-in-frames", "0"};
    } else {
        // The preset ours picks for this picture rate.
        arguments << QStringList {"-c:v", "libx264", "-preset", QLatin1String(kv::ffmpeg::x264Preset(area.size(), fps)),
                                  "-tune", "zerolatency"};
    }
    return arguments;
}

}
