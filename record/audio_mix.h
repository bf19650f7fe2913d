#pragma once

#include <QByteArray>
#include <QtGlobal>

struct MicrophoneCapture;

// The recording's audio pump as plain arithmetic: what to emit and how to mix it.

// The most one pump tick emits (100 ms): after a long stall the audio catches up over a few
// ticks instead of in one huge buffer.
inline constexpr qint64 kAudioPumpMaxFrames = 4800;

// The pump runs this far behind the recorded time, so a fragment that comes late is placed where
// it belongs instead of being replaced by silence. A sound server keeps about 150 ms of unread
// capture without loss; on a busy machine the GUI thread itself reads up to ~100 ms late. At a pause
// or stop the pump flushes with no delay, and the recorder pads the end of the track to the video's end.
inline constexpr qint64 kAudioPumpDelayMicros = 250'000;

// Audio frames (48 kHz) the recording owes at `recordedMicros` less `delayMicros` when
// `framesSent` have gone out already: never negative, at most `maxFrames`. Following the recorded
// time, not the number of ticks, keeps the audio as long as the video when the GUI thread stalls.
qint64 audioFramesOwed(qint64 recordedMicros, qint64 framesSent, qint64 maxFrames,
                       qint64 delayMicros = kAudioPumpDelayMicros);

// Mixes two tracks of signed 16-bit samples (the shorter counts as silence past its end) with
// gains 0..2; rounded half away from zero and clamped to the 16-bit range. The result has the
// length of the longer track.
QByteArray mixAudioTracks(QByteArray const& system, double systemGain, QByteArray const& microphone,
                          double microphoneGain);

// One tick of the pump: the frames owed, read from the microphone (silence where it has too
// little) and mixed with the silent system track. Empty when nothing is owed. A flush (at a pause
// or stop) passes a delay of 0 and repeats until the result is empty.
QByteArray nextAudioChunk(MicrophoneCapture& microphone, qint64 recordedMicros, qint64 framesSent, double systemGain,
                          double microphoneGain, qint64 delayMicros = kAudioPumpDelayMicros);
