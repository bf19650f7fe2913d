#pragma once

#include "record/recording_run.h"

#include <QSize>
#include <QString>

class FfmpegRecorder;
struct RecordingFormat;

// What every test recording sets on the real encoder: its format and file, the picture's size at
// 30 frames a second and its bit rate, and whether it has sound.
void configureTestRecorder(FfmpegRecorder& recorder, RecordingFormat const& format, QString const& path, QSize size,
                           int videoBitRate, bool audio);

// The test sound server's microphone at full gain, as a recording run's audio choice.
RecordingRun::AudioChoice testMicrophoneChoice();
