/*
 * Decides which recorder a recording gets: a factory held in one function-local static if one is
 * set, otherwise a new FfmpegRecorder per call.
 */
#include "record/frame_recorder.h"

#include "record/ffmpeg_recorder.h"

namespace {

std::function<FrameRecorder*(QObject*)>& recorderFactory()
{
    static std::function<FrameRecorder*(QObject*)> factory;
    return factory;
}

}

FrameRecorder* createFrameRecorder(QObject* parent)
{
    return recorderFactory() ? recorderFactory()(parent) : new FfmpegRecorder(parent);
}

void setFrameRecorderFactory(std::function<FrameRecorder*(QObject*)> factory)
{
    recorderFactory() = std::move(factory);
}
