/*
 * Turns a recorded file into its size, duration and pictures by running two programs, and offers
 * colour checks on those pictures. ffprobe runs first because the raw stream from ffmpeg has no
 * headers: without the width and height it could not be cut into frames. If a step fails, the
 * video is returned with what was known until then and no frames. The border check builds on the
 * per-channel colour comparison.
 */
#include "support/video_frames.h"

#include <QColor>
#include <QProcess>

#include <cstdlib>

DecodedVideo decodeVideoFile(QString const& path, int framesPerSecond)
{
    DecodedVideo video;
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=width,height:format=duration"), QStringLiteral("-of"),
                                            QStringLiteral("default=nw=1"), path});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        return video;
    // ffprobe prints one key=value pair on each line, such as "width=640"; lines of another shape
    // are skipped.
    for (QByteArray const& line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> pair = line.trimmed().split('=');
        if (pair.size() != 2)
            continue;
        if (pair[0] == "width")
            video.size.setWidth(pair[1].toInt());
        else if (pair[0] == "height")
            video.size.setHeight(pair[1].toInt());
        else if (pair[0] == "duration")
            video.durationSeconds = pair[1].toDouble();
    }
    if (video.size.isEmpty())
        return video;
    QStringList arguments {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path};
    if (framesPerSecond > 0)
        arguments << QStringLiteral("-vf") << QStringLiteral("fps=%1").arg(framesPerSecond);
    arguments << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("rgb24") << QStringLiteral("-");
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"), arguments);
    if (!decode.waitForFinished(60000) || decode.exitCode() != 0)
        return video;
    const QByteArray raw = decode.readAllStandardOutput();
    // rgb24 takes three bytes per pixel with no padding: 640 × 480 gives 921600 bytes. An
    // incomplete frame at the end of the stream is left out by the loop's bound.
    const qsizetype frameBytes = qsizetype(video.size.width()) * video.size.height() * 3;
    for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        // The line length is given because QImage otherwise expects lines padded to 4 bytes: a
        // width of 5 has 15 bytes here, not 16.
        QImage frame(reinterpret_cast<uchar const*>(raw.constData() + at), video.size.width(), video.size.height(),
                     video.size.width() * 3, QImage::Format_RGB888);
        // The image only points into `raw`, which dies with this function, so a deep copy is kept.
        video.frames.append(frame.copy());
    }
    return video;
}

bool nearColour(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

bool bordersAre(QImage const& frame, QColor colour)
{
    for (int x = 0; x < frame.width(); ++x) {
        if (!nearColour(frame.pixelColor(x, 0), colour) || !nearColour(frame.pixelColor(x, frame.height() - 1), colour))
            return false;
    }
    for (int y = 0; y < frame.height(); ++y) {
        if (!nearColour(frame.pixelColor(0, y), colour) || !nearColour(frame.pixelColor(frame.width() - 1, y), colour))
            return false;
    }
    return true;
}
