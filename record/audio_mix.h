#pragma once

#include <QByteArray>
#include <QtGlobal>

class MicrophoneCapture;

// The recording's audio pump as plain arithmetic: what to emit, where, and how to mix it. Places
// are frames of 48 kHz on the recording's time line.

// The most one pump tick emits (100 ms): after a long stall the audio catches up over a few
// ticks instead of in one huge buffer.
inline constexpr qint64 kAudioPumpMaxFrames = 4800;

// Mixes two tracks of signed 16-bit samples (the shorter counts as silence past its end) with
// gains 0..2; rounded half away from zero and clamped to the 16-bit range. The result has the
// length of the longer track.
QByteArray mixAudioTracks(QByteArray const& system, double systemGain, QByteArray const& microphone,
                          double microphoneGain);

struct AudioChunk {
    QByteArray pcm;
    qint64 startFrame = 0;
};

// One tick of the pump: what the microphone captured up to `recordedFrame`, placed where it was
// captured (`originFrame` is where the microphone started) and mixed with the silent system track.
// Audio from before `sentFrame` (the end of what went out) is dropped. Silence stands in up to the
// recorded time only when no sound can come for it: the microphone is gone, or at a `flush` (a pause
// or stop), which repeats until the result is empty. Empty when there is nothing to emit.
AudioChunk nextAudioChunk(MicrophoneCapture& microphone, qint64 originFrame, qint64 sentFrame, qint64 recordedFrame,
                          double systemGain, double microphoneGain, bool flush = false);
