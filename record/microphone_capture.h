#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// Reads the chosen audio input on a thread of its own, so a late GUI thread cannot starve it, and
// turns what it delivers into 48 kHz stereo signed 16-bit PCM that waits for the recording's audio
// pump. Each frame's capture time comes from its count since the input's first frame, so a read
// that comes late is not a gap; where that first frame lies is learned from when the pieces arrive.
class MicrophoneCapture {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = 4;
    // At most this much converted audio waits for the pump; older audio is dropped first, so a
    // stalled pump cannot make the queue grow without bound. Sources that deliver in blocks (a
    // sink's monitor, a generated tone) hand over two seconds at once, ahead of time: four seconds
    // hold all of it.
    static constexpr int kMaxQueuedFrames = kSampleRate * 4;

    // Raw samples in an input's format to 48 kHz stereo signed 16-bit PCM. Keeps the frames a
    // resampling step still needs between calls.
    class Converter {
    public:
        explicit Converter(QAudioFormat const& format = {});
        // Whole frames of `raw` (a trailing partial frame is ignored).
        QByteArray convert(QByteArray const& raw);

    private:
        QByteArray resample();

        QAudioFormat format;
        QList<float> samples;
        double position = 0.0;
    };

    // Captured audio: `pcm` and where its first frame was captured, in frames of 48 kHz counted from
    // start(). Negative for audio the input held from before the start.
    struct Audio {
        QByteArray pcm;
        qint64 startFrame = 0;
    };

    // The converted audio as it arrives, and the timing learned from it; shared with the reading thread.
    class Queue;

    MicrophoneCapture();
    MicrophoneCapture(MicrophoneCapture const&) = delete;
    MicrophoneCapture& operator=(MicrophoneCapture const&) = delete;
    ~MicrophoneCapture();

    // Opens the input for a run. systemAudio cannot be captured here and fails; neither flag
    // opens nothing and succeeds. `deviceId` picks an input by id (empty or unknown: the default).
    bool start(bool systemAudio, bool microphone, QByteArray const& deviceId, QString* error);
    void stop();
    // True once an opened input stopped delivering for good (its sound server went away), until stop().
    bool isLost() const;
    // How long the input goes between deliveries, in microseconds: the longest interval seen in the
    // last ten to twenty seconds; until a second delivery, the span of audio the first held, as a
    // source that delivers in blocks hands over all of its audio up to its next block at once. 0
    // before the first.
    qint64 deliveryIntervalMicros() const;
    // The oldest captured audio not taken yet that was captured before `beforeFrame` (frames after
    // start()), at most `maxFrames`. Never fails: an input that broke (its sound server went away)
    // gives nothing more, and onSourceLost runs once, from here.
    Audio take(qint64 beforeFrame, qint64 maxFrames);
    // Hands converted audio over as the reading thread does; `arrivalMicros` is when it arrived,
    // counted from start(). Tests feed the capture with it.
    void deliver(QByteArray const& pcm, qint64 arrivalMicros);

    // Called once when an open input stops delivering for good (not on stop()).
    std::function<void()> onSourceLost;

private:
    class Reader;
    class ServerLossGuard;

    std::shared_ptr<Queue> queue;
    QThread* thread = nullptr;
    Reader* reader = nullptr;
    std::unique_ptr<ServerLossGuard> serverLossGuard;
    bool lostReported = false;
};
