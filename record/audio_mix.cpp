/*
 * Mixes 16-bit tracks and works out what one tick of the audio pump emits. Captured audio is
 * trimmed against what already went out, or replaced by silence, and then passes through the mixer
 * for its gain. No state is kept between calls; progress lives in the frame positions passed in.
 */
#include "record/audio_mix.h"

#include "record/microphone_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
        // Adding half and truncating turns 1.5 into 2 and -1.5 into -2. The clamp must precede the
        // cast, as 60000 does not fit into qint16.
        const double rounded = std::trunc(v + (v < 0 ? -0.5 : 0.5));
        const auto value = qint16(std::clamp(rounded, -32768.0, 32767.0));
        std::memcpy(out.data() + i * 2, &value, 2);
    }
    return out;
}

AudioChunk nextAudioChunk(MicrophoneCapture& microphone, qint64 originFrame, qint64 sentFrame, qint64 recordedFrame,
                          double systemGain, double microphoneGain, bool flush)
{
    constexpr int kFrameBytes = MicrophoneCapture::kBytesPerFrame;
    AudioChunk chunk;
    while (chunk.pcm.isEmpty()) {
        MicrophoneCapture::Audio captured = microphone.take(recordedFrame - originFrame, kAudioPumpMaxFrames);
        if (captured.pcm.isEmpty())
            break;
        chunk = {std::move(captured.pcm), originFrame + captured.startFrame};
        // What the input held from before the start or a resume.
        const qint64 early = std::min<qint64>(sentFrame - chunk.startFrame, chunk.pcm.size() / kFrameBytes);
        // With sentFrame 1000, a chunk of 480 frames from 400 is early by min(600, 480) = 480, so
        // it empties and the loop takes the next one.
        if (early > 0) {
            chunk.pcm.remove(0, early * kFrameBytes);
            chunk.startFrame += early;
        }
    }
    if (chunk.pcm.isEmpty()) {
        // A live microphone may still deliver this stretch, so nothing is emitted yet and its
        // place stays open.
        if (!microphone.isLost() && !flush)
            return {};
        const qint64 silent = std::clamp<qint64>(recordedFrame - sentFrame, 0, kAudioPumpMaxFrames);
        if (silent == 0)
            return {};
        chunk = {QByteArray(silent * kFrameBytes, '\0'), sentFrame};
    }
    // System audio cannot be captured here: its track is silence.
    chunk.pcm = mixAudioTracks(QByteArray(chunk.pcm.size(), '\0'), systemGain, chunk.pcm, microphoneGain);
    return chunk;
}
