/*
 * Swaps the screen stream and the recorder for fakes while an engine object lives. Its factories
 * remember the last object each made, so a test can drive it. The recorder encodes nothing: it
 * moves between states, writes a stub file and keeps the frames sent while it records.
 */
#include "support/fake_recording_engine.h"

#include "record/recording_format.h"

#include <QFile>
#include <QTimer>

void FakeFrameRecorder::setState(QMediaRecorder::RecorderState next)
{
    // With stop() followed by discard(), two timers fire, but listeners hear of StoppedState once.
    if (state == next)
        return;
    state = next;
    Q_EMIT recorderStateChanged(state);
}

void FakeFrameRecorder::record()
{
    ++recordCalls;
    // Resuming from a pause skips this and keeps the file already there.
    if (state == QMediaRecorder::StoppedState) {
        actualPath = settings.outputLocation;
        QFile file(actualPath);
        if (file.open(QIODevice::WriteOnly))
            file.write("fake video");
        Q_EMIT actualLocationChanged(actualPath);
    }
    setState(QMediaRecorder::RecordingState);
}

void FakeFrameRecorder::pause()
{
    setState(QMediaRecorder::PausedState);
}

void FakeFrameRecorder::endLater()
{
    if (!completesStop)
        return;
    QTimer::singleShot(30, this, [this] { setState(QMediaRecorder::StoppedState); });
}

void FakeFrameRecorder::stop(qint64)
{
    // A run of fewer than two frames leaves no file behind.
    if (frames.size() < 2)
        removeOutput();
    endLater();
}

void FakeFrameRecorder::discard()
{
    removeOutput();
    endLater();
}

bool FakeFrameRecorder::removeOutput()
{
    return !actualPath.isEmpty() && QFile::remove(actualPath);
}

bool FakeFrameRecorder::sendVideoFrame(QImage const& frame, qint64 startMicros)
{
    if (!acceptFrames || state != QMediaRecorder::RecordingState)
        return false;
    frames.append(frame);
    frameTimes.append(startMicros);
    return true;
}

bool FakeFrameRecorder::sendAudioBuffer(QByteArray const& pcm, qint64)
{
    // Unlike video frames, sound is counted in any state.
    audioBytes += pcm.size();
    return true;
}

void FakeFrameRecorder::failWith(QString const& text)
{
    // Set before the signal, so that a slot can already read it.
    lastErrorString = text;
    Q_EMIT errorOccurred(QMediaRecorder::ResourceError, text);
    setState(QMediaRecorder::StoppedState);
}

FakeRecordingEngine::FakeRecordingEngine()
{
    setRecordingFormatProbe([] { return recordingFormatTable(); });
    setScreenStreamFactory([this](QObject* parent) {
        auto* fake = new FakeScreenStream(parent);
        stream = fake;
        return fake;
    });
    setFrameRecorderFactory([this](QObject* parent) {
        auto* fake = new FakeFrameRecorder(parent);
        recorder = fake;
        return fake;
    });
}

FakeRecordingEngine::~FakeRecordingEngine()
{
    // The factories capture this object, so they must not outlive it.
    setScreenStreamFactory({});
    setFrameRecorderFactory({});
    setRecordingFormatProbe({});
}
