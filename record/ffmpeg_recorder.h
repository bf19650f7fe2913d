#pragma once

#include "record/frame_recorder.h"

#include <QTimer>

#include <memory>
#include <thread>

// The recorder on FFmpeg. One worker thread per run owns every FFmpeg object; the caller's
// thread only fills a one-frame mailbox and a bounded audio queue, and never waits for it.
// After a failure (a full disk, a stop that timed out) the file stays when it still plays.
class FfmpegRecorder : public FrameRecorder {
    Q_OBJECT
public:
    explicit FfmpegRecorder(QObject* parent = nullptr);
    ~FfmpegRecorder() override;

    bool isAvailable() const override;
    void record() override;
    void pause() override;
    void stop() override;
    void discard() override;
    bool removeOutput() override;
    QMediaRecorder::RecorderState recorderState() const override { return state; }
    bool sendVideoFrame(QImage const& frame, qint64 startMicros) override;
    bool sendAudioBuffer(QByteArray const& pcm, qint64 startMicros) override;
    qint64 videoFramesWritten() const override;
    qint64 videoFramesDropped() const override { return framesMerged; }

    // A stop still writing after this long is reported as an error (tests shorten it).
    void setStopTimeout(int milliseconds) { stopTimer.setInterval(milliseconds); }

    struct Run;

private:
    void endRun(bool discard);
    void onWorkerError(Run* run, QMediaRecorder::Error error, QString const& text);
    void onWorkerFinished(Run* run);
    void onStopTimeout();
    void failRun(QMediaRecorder::Error error, QString const& text);
    void setState(QMediaRecorder::RecorderState next);

    QMediaRecorder::RecorderState state = QMediaRecorder::StoppedState;
    std::shared_ptr<Run> run;
    // The run's worker: joined when it reports its end; one abandoned by a stop time-out or by
    // this object's destruction is joined when the application quits.
    std::thread worker;
    QTimer stopTimer;
    qint64 lastSlot = -1;
    qint64 framesMerged = 0;
    qint64 lastFramesWritten = 0;
    bool ownsOutput = false;
    bool failing = false;
};
