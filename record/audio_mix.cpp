#include "record/audio_mix.h"

#include "record/microphone_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

qint64 audioFramesOwed(qint64 recordedMicros, qint64 framesSent, qint64 maxFrames, qint64 delayMicros)
{
    const qint64 due = (recordedMicros - delayMicros) * 48000 / 1000000;
    return std::clamp<qint64>(due - framesSent, 0, std::max<qint64>(0, maxFrames));
}

QByteArray mixAudioTracks(QByteArray const& system, double systemGain, QByteArray const& microphone, double microphoneGain)
{
    const qsizetype samples = std::max(system.size(), microphone.size()) / 2;
    QByteArray out(samples * 2, Qt::Uninitialized);
    auto sampleAt = [](QByteArray const& track, qsizetype i) -> qint16 {
        if ((i + 1) * 2 > track.size())
            return 0;
        qint16 value;
        std::memcpy(&value, track.constData() + i * 2, 2);
        return value;
    };
    for (qsizetype i = 0; i < samples; ++i) {
        const double v = sampleAt(system, i) * systemGain + sampleAt(microphone, i) * microphoneGain;
        const double rounded = std::trunc(v + (v < 0 ? -0.5 : 0.5));
        const auto value = qint16(std::clamp(rounded, -32768.0, 32767.0));
        std::memcpy(out.data() + i * 2, &value, 2);
    }
    return out;
}

QByteArray nextAudioChunk(MicrophoneCapture& microphone, qint64 recordedMicros, qint64 framesSent, double systemGain,
                          double microphoneGain, qint64 delayMicros)
{
    const qint64 frames = audioFramesOwed(recordedMicros, framesSent, kAudioPumpMaxFrames, delayMicros);
    if (frames <= 0) {
        // Keep reading, so the capture buffer never fills while nothing is owed.
        microphone.drain();
        return {};
    }
    const int bytes = int(frames) * MicrophoneCapture::kBytesPerFrame;
    // System audio cannot be captured here: its track is silence.
    return mixAudioTracks(QByteArray(bytes, '\0'), systemGain, microphone.take(bytes), microphoneGain);
}
