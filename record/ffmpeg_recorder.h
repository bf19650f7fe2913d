#pragma once

#include "record/frame_recorder.h"

#include <memory>
#include <thread>

// The recorder on FFmpeg. One worker thread per run owns every FFmpeg object; the caller's
// thread only fills a one-frame mailbox and a bounded audio queue, and never waits for it.
// A stop has no time limit: finishing a file costs about the same at any length (an MP4's index is
// written over its fragments, nothing is copied). After a failure (a full disk) the file stays
// when it still plays.
class FfmpegRecorder : public FrameRecorder {
    Q_OBJECT
public:
    explicit FfmpegRecorder(QObject* parent = nullptr);
    ~FfmpegRecorder() override;

    bool isAvailable() const override;
    void record() override;
    void pause() override;
    void stop(qint64 endMicros) override;
    void discard() override;
    bool removeOutput() override;
    QMediaRecorder::RecorderState recorderState() const override { return state; }
    bool sendVideoFrame(QImage const& frame, qint64 startMicros) override;
    bool sendAudioBuffer(QByteArray const& pcm, qint64 startMicros) override;
    bool isEncodingVideo() const override;
    qint64 videoFramesWritten() const override;
    qint64 videoFramesDropped() const override { return framesMerged; }

    struct Run;

private:
    void endRun(bool discard, qint64 endMicros);
    void onWorkerError(Run* run, QMediaRecorder::Error error, QString const& text);
    void onWorkerFinished(Run* run);
    void failRun(QMediaRecorder::Error error, QString const& text);
    void setState(QMediaRecorder::RecorderState next);
    // A stop or discard was asked for and the worker has not ended yet.
    bool ending() const;

    QMediaRecorder::RecorderState state = QMediaRecorder::StoppedState;
    std::shared_ptr<Run> run;
    // The run's worker: joined when it reports its end; one abandoned by this object's
    // destruction is joined when the application quits.
    std::thread worker;
    qint64 lastSlot = -1;
    qint64 framesMerged = 0;
    qint64 lastFramesWritten = 0;
    bool ownsOutput = false;
    bool failing = false;
};
