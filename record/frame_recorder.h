#pragma once

#include "record/recording_format.h"

#include <QByteArray>
#include <QImage>
#include <QMediaRecorder>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

// Writes one recording file from frames and PCM the caller pushes. The stand-in for a media
// recorder with frame and audio-buffer inputs; the recording window owns one.
//
// Settings are read by record(). Signals arrive on the owner's thread:
// - recorderStateChanged: RecordingState at record(), PausedState at pause(), and StoppedState
//   only once the file is complete (trailer written, file closed) or removed;
// - errorOccurred: every error comes before the StoppedState that ends the run. After an error
//   the recorder stops by itself. FormatError means the format cannot be encoded here ("not
//   available"); LocationNotWritable that the file could not be created; OutOfSpaceError a full
//   disk; ResourceError any other failure.
// - readyToSendVideoFrame / readyToSendAudioBuffer: a refused send may be retried now.
//
// The recorder removes only the file it created itself, and does so when a run is discarded,
// ends with fewer than two video frames, or fails leaving nothing a player could show: a run that
// fails after frames were written (a full disk) keeps what plays.
//
// The file's time line starts with its first frame: the time of that frame becomes 0 for video
// and audio alike. Frames sent while the encoders start are queued rather than refused (within a
// memory budget), so the file starts with live pictures.
class FrameRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setMediaFormat(RecordingFormat const& value) { settings.format = value; }
    RecordingFormat mediaFormat() const { return settings.format; }
    // The wanted file; record() creates it exclusively, numbering it "-2", "-3"... when a file of
    // that name appeared meanwhile. actualLocation() is the file really written.
    void setOutputLocation(QString const& path) { settings.outputLocation = path; }
    QString outputLocation() const { return settings.outputLocation; }
    QString actualLocation() const { return actualPath; }
    void setEncodingMode(QMediaRecorder::EncodingMode mode) { settings.encodingMode = mode; }
    QMediaRecorder::EncodingMode encodingMode() const { return settings.encodingMode; }
    void setQuality(QMediaRecorder::Quality value) { settings.quality = value; }
    QMediaRecorder::Quality quality() const { return settings.quality; }
    void setVideoBitRate(int bitsPerSecond) { settings.videoBitRate = bitsPerSecond; }
    int videoBitRate() const { return settings.videoBitRate; }
    void setAudioBitRate(int bitsPerSecond) { settings.audioBitRate = bitsPerSecond; }
    int audioBitRate() const { return settings.audioBitRate; }
    void setVideoFrameRate(int framesPerSecond) { settings.frameRate = framesPerSecond; }
    int videoFrameRate() const { return settings.frameRate; }
    // Even width and height; an odd one loses its last column or row.
    void setVideoResolution(QSize const& size) { settings.resolution = size; }
    QSize videoResolution() const { return settings.resolution; }
    // Whether the file gets an audio track (fed by sendAudioBuffer).
    void setAudioEnabled(bool enabled) { settings.audio = enabled; }
    bool audioEnabled() const { return settings.audio; }

    // False when the chosen format cannot be encoded here.
    virtual bool isAvailable() const = 0;
    virtual void record() = 0;
    virtual void pause() = 0;
    // Ends the run at `endMicros` of recorded time and keeps the file (unless it has fewer than two
    // frames). The last frame taken lasts until then: when a busy machine left the encoder no room
    // for the last frames sent, the file still runs as long as the recording, its last picture held.
    virtual void stop(qint64 endMicros) = 0;
    // Ends the run and removes the file.
    virtual void discard() = 0;
    // Removes the file of a run that has stopped (the caller decided against it). False when
    // there is nothing of ours to remove.
    virtual bool removeOutput() = 0;
    virtual QMediaRecorder::RecorderState recorderState() const = 0;
    QMediaRecorder::Error error() const { return lastError; }
    QString errorString() const { return lastErrorString; }

    // Frames are accepted only while recording. False when the previous frame has not been taken
    // yet: keep the frame and send it again at readyToSendVideoFrame (or drop it).
    // `startMicros` is the recorded time of the frame (pauses excluded); frames whose time maps
    // to the same frame slot as the previous frame's are dropped, so time stamps only rise.
    // Any QImage format; RGB32, ARGB32 and RGBA8888 convert without a copy.
    virtual bool sendVideoFrame(QImage const& frame, qint64 startMicros) = 0;
    // True while frames sent earlier are still waiting or being encoded: a repeated picture sent
    // now would hold up the next new one.
    virtual bool isEncodingVideo() const { return false; }
    // 48 kHz, 2 channels, signed 16-bit interleaved PCM whose first sample is at `startMicros`
    // of recorded time. False while the audio queue is full (about one second).
    virtual bool sendAudioBuffer(QByteArray const& pcm, qint64 startMicros) = 0;

    // Counters of the current or last run (benchmarks, tests).
    virtual qint64 videoFramesWritten() const = 0;
    virtual qint64 videoFramesDropped() const = 0;

Q_SIGNALS:
    void recorderStateChanged(QMediaRecorder::RecorderState state);
    void errorOccurred(QMediaRecorder::Error error, QString const& errorString);
    void actualLocationChanged(QString const& path);
    void readyToSendVideoFrame();
    void readyToSendAudioBuffer();

protected:
    struct Settings {
        RecordingFormat format;
        QString outputLocation;
        QMediaRecorder::EncodingMode encodingMode = QMediaRecorder::ConstantBitRateEncoding;
        QMediaRecorder::Quality quality = QMediaRecorder::NormalQuality;
        int videoBitRate = 8'000'000;
        int audioBitRate = 192'000;
        int frameRate = 24;
        QSize resolution;
        bool audio = false;
    };
    Settings settings;
    QString actualPath;
    QMediaRecorder::Error lastError = QMediaRecorder::NoError;
    QString lastErrorString;
};

// The recorder a recording uses: the FFmpeg recorder, or what the factory makes.
FrameRecorder* createFrameRecorder(QObject* parent);
// Tests replace the recorder; an empty function restores the real one.
void setFrameRecorderFactory(std::function<FrameRecorder*(QObject* parent)> factory);
