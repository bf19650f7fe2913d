/*
 * Gives test recordings their shared settings, with the rest passed in as arguments, and builds
 * the matching microphone choice.
 */
#include "support/recorder_setup.h"

#include "record/ffmpeg_recorder.h"
#include "record/recording_format.h"
#include "support/pulse_server.h"

void configureTestRecorder(FfmpegRecorder& recorder, RecordingFormat const& format, QString const& path, QSize size,
                           int videoBitRate, bool audio)
{
    recorder.setMediaFormat(format);
    recorder.setOutputLocation(path);
    recorder.setVideoBitRate(videoBitRate);
    recorder.setVideoFrameRate(30);
    recorder.setVideoResolution(size);
    recorder.setAudioEnabled(audio);
}

RecordingRun::AudioChoice testMicrophoneChoice()
{
    RecordingRun::AudioChoice choice;
    choice.microphone = true;
    // Must equal the source_name in the script that PrivatePulseServer::start() writes, or the
    // recording won't find this input.
    choice.microphoneId = PrivatePulseServer::kMicrophone;
    choice.microphoneGain = 1.0;
    return choice;
}
