#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QAudioSource;

// Reads the chosen audio input in pull mode and turns what it delivers into 48 kHz stereo
// signed 16-bit PCM. No thread and no signals: the recording window's 10 ms audio pump reads it.
struct MicrophoneCapture {
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = 4;
    // At most this much converted audio waits for the pump; older audio is dropped first, so a
    // stalled pump cannot make the buffer grow without bound. Sources that deliver in blocks (a
    // sink's monitor, a generated tone) hand over two seconds at once, ahead of time, and the pump
    // keeps a latency on top: four seconds hold all of it.
    static constexpr int kMaxQueuedFrames = kSampleRate * 4;

    MicrophoneCapture() = default;
    MicrophoneCapture(MicrophoneCapture const&) = delete;
    MicrophoneCapture& operator=(MicrophoneCapture const&) = delete;
    ~MicrophoneCapture();

    // Opens the input for a run. systemAudio cannot be captured here and fails; neither flag
    // opens nothing and succeeds. `deviceId` picks an input by id (empty or unknown: the default).
    bool start(bool systemAudio, bool microphone, QByteArray const& deviceId, QString* error);
    void stop();
    // Exactly n bytes of converted PCM; silence where too little was captured.
    QByteArray take(int n);
    // Reads what the input has delivered. Never fails: an input that broke (its sound server went
    // away) is dropped, onSourceLost runs once, and from then on the capture is silent.
    void drain();
    // Raw bytes in `format` to converted PCM (whole frames; the rest is ignored).
    void appendSamples(QByteArray const& raw);
    void resample();

    QAudioSource* source = nullptr;
    // Guarded: Qt deletes the device itself when the sound server goes away.
    QPointer<QIODevice> device;
    QAudioFormat format;
    QByteArray pcm;
    QList<float> samples;
    double resamplePosition = 0.0;
    QString error;
    // Called once when an open input stops delivering for good (not on stop()).
    std::function<void()> onSourceLost;
};
