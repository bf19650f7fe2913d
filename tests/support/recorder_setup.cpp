#include "support/recorder_setup.h"

#include "record/ffmpeg_recorder.h"
#include "record/recording_format.h"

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
