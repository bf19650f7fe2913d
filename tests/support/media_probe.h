#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QVector>

// What a recorded file holds, read with libavformat: tests check recordings with it.
struct MediaStreamInfo {
    bool present = false;
    QString codec;
    QSize size;
    QString pixelFormat;
    QString colorPrimaries;
    QString colorTransfer;
    QString colorSpace;
    QString colorRange;
    int sampleRate = 0;
    int channels = 0;
    qint64 packets = 0;
    // Presentation times of the packets in microseconds, in presentation order.
    QList<qint64> timesMicros;
    // From the first packet's start to the last packet's end.
    double durationSeconds = 0.0;
};

struct MediaInfo {
    bool opened = false;
    QString container;
    // Where the file's time line starts (the container's start time), in seconds.
    double startSeconds = 0.0;
    MediaStreamInfo video;
    MediaStreamInfo audio;
};

MediaInfo probeMediaFile(QString const& path);

// The first audio track decoded and mixed down to mono float, whatever its sample format; empty
// when there is none. `startMicros`, when given, receives the first decoded sample's time.
QVector<float> decodeAudioTrack(QString const& path, int* sampleRate, qint64* startMicros = nullptr);

// The strongest frequency (2 Hz steps, 50 Hz to 4 kHz) in half a second from the middle of `samples`.
double dominantFrequency(QVector<float> const& samples, int sampleRate);
