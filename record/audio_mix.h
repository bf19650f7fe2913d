#pragma once

#include <QByteArray>
#include <QtGlobal>

// The recording's audio pump as plain arithmetic: what to emit and how to mix it.

// Audio frames (48 kHz) the recording owes at `recordedMicros` when `framesSent` have gone out
// already: never negative, at most `maxFrames`. Following the recorded time, not the number of
// ticks, keeps the audio as long as the video when the GUI thread stalls.
qint64 audioFramesOwed(qint64 recordedMicros, qint64 framesSent, qint64 maxFrames);

// Mixes two tracks of signed 16-bit samples (the shorter counts as silence past its end) with
// gains 0..2; rounded half away from zero and clamped to the 16-bit range. The result has the
// length of the longer track.
QByteArray mixAudioTracks(QByteArray const& system, double systemGain, QByteArray const& microphone,
                          double microphoneGain);
