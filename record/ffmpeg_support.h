#pragma once

// Internal to record/: the FFmpeg side of recording. One EncodeSession belongs to one thread.
#include "record/recording_format.h"

#include <QByteArray>
#include <QImage>
#include <QMediaRecorder>
#include <QSize>
#include <QString>

#include <limits>
#include <memory>

namespace kv::ffmpeg {

RecordingEncoders encodersFor(RecordingFormat const& format, QStringList const& masked);

// x264's preset for live capture: veryfast while the picture rate is at most 1080p30; above that
// veryfast cannot keep up with the frames on a busy machine, and superfast halves its time.
const char* x264Preset(QSize const& size, int frameRate);

// Opens the encoders at a tiny size and writes a header, a frame and a trailer into memory.
bool trialEncode(RecordingEncoders const& encoders);

// How many video frames a player finds in the file at `path` (read as far as it is readable),
// counting no further than `enough`; 0 when no player would open it (an MP4 cut off before its
// index, no video stream).
qint64 playableVideoFrames(QString const& path, qint64 enough = std::numeric_limits<qint64>::max());

// Whether a player shows more than a still picture from the file: two frames or more.
inline bool holdsPlayableVideo(QString const& path)
{
    return playableVideoFrames(path, 2) >= 2;
}

struct EncodeSettings {
    RecordingEncoders encoders;
    QSize size;                 // even
    int frameRate = 24;
    int videoBitRate = 8'000'000;
    int audioBitRate = 192'000;
    bool audio = false;
    int threads = 0;            // 0 = x264's own count, one per core for the others
};

// A failure: which kind of recorder error it is and FFmpeg's text.
struct EncodeError {
    QMediaRecorder::Error kind = QMediaRecorder::NoError;
    QString text;
    explicit operator bool() const { return kind != QMediaRecorder::NoError; }
};

// Encoders, converter and muxer of one file. Video time stamps are frame slots (1 / frameRate),
// audio time stamps samples at 48 kHz; both must rise. Every packet reaches the file as it is
// muxed, and MP4 is written in fragments of at most a second (a keyframe every second), so a
// process that dies mid-run leaves a file that plays up to about its last second.
class EncodeSession {
public:
    EncodeSession();
    ~EncodeSession();
    EncodeSession(EncodeSession const&) = delete;
    EncodeSession& operator=(EncodeSession const&) = delete;

    // `path` empty: writes into memory (the trial).
    EncodeError open(EncodeSettings const& settings, QString const& path);
    // The frame is let go once converted, before it is encoded: a caller that moves it in holds no
    // screen-sized picture while the encoder works.
    EncodeError writeVideo(QImage frame, qint64 slot);
    // The last picture written once more, at a later slot.
    EncodeError repeatLastVideo(qint64 slot);
    // 48 kHz stereo s16 interleaved.
    EncodeError writeAudio(const qint16* samples, int frames);
    // Flushes the encoders, writes the trailer and closes the file; an MP4 then gets its full
    // index in place (record/mp4_finish.h).
    EncodeError finish();
    // Closes the file as far as it was written, without writing more (after a failure).
    void close();
    qint64 videoFramesWritten() const;
    qint64 audioFramesWritten() const;

private:
    // Encodes the converted picture as the frame at `slot`.
    EncodeError encodeVideoFrame(qint64 slot);

    struct State;
    std::unique_ptr<State> state;
};

}
