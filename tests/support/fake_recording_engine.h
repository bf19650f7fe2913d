#pragma once

#include "record/frame_recorder.h"
#include "record/screen_stream.h"

#include <QList>
#include <QPointer>

// A screen stream that delivers only what the test pushes.
class FakeScreenStream : public ScreenStream {
public:
    using ScreenStream::ScreenStream;
    void setActive(bool on) override { active = on; }
    bool isActive() const override { return active; }
    bool setHiddenWindow(quintptr window) override
    {
        if (window != 0 && !leavesWindowsOut)
            return false;
        hiddenWindow = window;
        return true;
    }
    bool active = false;
    // Whether the stream can read the screen beneath a window (as the X11 stream with Composite).
    bool leavesWindowsOut = false;
    quintptr hiddenWindow = 0;
};

// A recorder that writes a small file at record() and reports its states at once (stop and
// discard report StoppedState from the event loop, as a worker would).
class FakeFrameRecorder : public FrameRecorder {
public:
    using FrameRecorder::FrameRecorder;

    bool isAvailable() const override { return available; }
    void record() override;
    void pause() override;
    void stop(qint64 endMicros) override;
    void discard() override;
    bool removeOutput() override;
    QMediaRecorder::RecorderState recorderState() const override { return state; }
    bool sendVideoFrame(QImage const& frame, qint64 startMicros) override;
    bool sendAudioBuffer(QByteArray const& pcm, qint64 startMicros) override;
    qint64 videoFramesWritten() const override { return frames.size(); }
    qint64 videoFramesDropped() const override { return 0; }

    // Fails the run as the encoder would: the error, then StoppedState.
    void failWith(QString const& text);

    bool available = true;
    bool acceptFrames = true;
    // When false, stop() never reports StoppedState (a platform that never completes a stop).
    bool completesStop = true;
    QMediaRecorder::RecorderState state = QMediaRecorder::StoppedState;
    QList<QImage> frames;
    QList<qint64> frameTimes;
    qint64 audioBytes = 0;
    int recordCalls = 0;

private:
    void setState(QMediaRecorder::RecorderState next);
    void endLater();
};

// Installs the fakes for every recording window made while it lives; the last ones made are kept.
class FakeRecordingEngine {
public:
    FakeRecordingEngine();
    ~FakeRecordingEngine();
    QPointer<FakeScreenStream> stream;
    QPointer<FakeFrameRecorder> recorder;
};
