#pragma once

#include <QImage>
#include <QList>
#include <QString>

// A recorded file as the ffmpeg and ffprobe programs read it: tests check what a player would see.
struct DecodedVideo {
    QSize size;
    double durationSeconds = 0;
    QList<QImage> frames; // RGB888, in presentation order
};

// Decodes every frame of the first video stream; empty frames when the file does not decode.
// With a frame rate, frame i is the picture shown at i / framesPerSecond: a recording holds a
// picture until the next, so its own frames are not evenly spaced.
DecodedVideo decodeVideoFile(QString const& path, int framesPerSecond = 0);

// True when every channel of `actual` is within `tolerance` of `expected` (YUV rounding).
bool nearColour(QColor actual, QColor expected, int tolerance = 14);

// True when the border rows and columns of a frame are all near one colour.
bool bordersAre(QImage const& frame, QColor colour);
