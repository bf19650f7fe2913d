#pragma once

// Internal to record/: the FFmpeg side of recording. One EncodeSession belongs to one thread.
#include "record/recording_format.h"

#include <QByteArray>
#include <QImage>
#include <QMediaRecorder>
#include <QSize>
#include <QString>

#include <memory>

namespace kv::ffmpeg {

RecordingEncoders encodersFor(RecordingFormat const& format, QStringList const& masked);

// x264's preset for live capture: veryfast while the picture rate is at most 1080p30; above that
// veryfast cannot keep up with the frames on a busy machine, and superfast halves its time.
const char* x264Preset(QSize const& size, int frameRate);

// Opens the encoders at a tiny size and writes a header, a frame and a trailer into memory.
bool trialEncode(RecordingEncoders const& encoders);

struct EncodeSettings {
    RecordingEncoders encoders;
    QSize size;                 // even
    int frameRate = 24;
    int videoBitRate = 8'000'000;
    int audioBitRate = 192'000;
    bool audio = false;
    int threads = 0;            // 0 = one per core
};

// A failure: which kind of recorder error it is and FFmpeg's text.
struct EncodeError {
    QMediaRecorder::Error kind = QMediaRecorder::NoError;
    QString text;
    explicit operator bool() const { return kind != QMediaRecorder::NoError; }
};

// Encoders, converter and muxer of one file. Video time stamps are frame slots (1 / frameRate),
// audio time stamps samples at 48 kHz; both must rise.
class EncodeSession {
public:
    EncodeSession();
    ~EncodeSession();
    EncodeSession(EncodeSession const&) = delete;
    EncodeSession& operator=(EncodeSession const&) = delete;

    // `path` empty: writes into memory (the trial).
    EncodeError open(EncodeSettings const& settings, QString const& path);
    EncodeError writeVideo(QImage const& frame, qint64 slot);
    // 48 kHz stereo s16 interleaved.
    EncodeError writeAudio(const qint16* samples, int frames);
    // Flushes the encoders, writes the trailer and closes the file.
    EncodeError finish();
    qint64 videoFramesWritten() const;
    qint64 audioFramesWritten() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}
