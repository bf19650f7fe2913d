// What a stop costs at the end of an MP4 recording, at two lengths of the same small recording
// (10 s and 10 min at 30 fps with stereo AAC; KAVELO_BENCH_LONG_SECONDS changes the long one): the
// encoders' flush, the muxer's last fragment and the full index written over the fragments. The
// goal is a stop that does not grow with the length: long / short at most 1.2, printed at the end.
#include "record/ffmpeg_support.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <vector>

namespace {

constexpr int kFrameRate = 30;
constexpr int kShortSeconds = 10;

int longSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KAVELO_BENCH_LONG_SECONDS");
    return seconds > 0 ? seconds : 600;
}

std::map<int, double> meanStopMillis;

void BM_Mp4Stop(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    const QSize size(96, 64);
    kv::ffmpeg::EncodeSettings settings;
    settings.encoders = {QStringLiteral("mp4"), QStringLiteral("libx264"), QStringLiteral("aac")};
    settings.size = size;
    settings.frameRate = kFrameRate;
    settings.videoBitRate = 200'000;
    settings.audioBitRate = 64'000;
    settings.audio = true;
    settings.threads = 1;
    QImage frame(size, QImage::Format_RGB32);
    std::vector<qint16> pcm(size_t(48000 / kFrameRate) * 2);
    double totalMillis = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        kv::ffmpeg::EncodeSession session;
        if (session.open(settings, dir.filePath(QStringLiteral("clip.mp4")))) {
            state.SkipWithError("cannot open the encoders");
            return;
        }
        for (int i = 0; i < seconds * kFrameRate; ++i) {
            frame.fill(QColor::fromHsv((i * 3) % 360, 200, 200));
            QPainter(&frame).fillRect(i % size.width(), 16, 12, 32, Qt::white);
            for (size_t s = 0; s < pcm.size() / 2; ++s)
                pcm[2 * s] = pcm[2 * s + 1] = qint16(5000 * std::sin(double(i * pcm.size() / 2 + s) * 0.0576));
            if (session.writeVideo(frame, i) || session.writeAudio(pcm.data(), int(pcm.size() / 2))) {
                state.SkipWithError("encoding failed");
                return;
            }
        }
        QElapsedTimer stopping;
        stopping.start();
        const bool failed = bool(session.finish());
        const double millis = double(stopping.nsecsElapsed()) / 1e6;
        state.SetIterationTime(millis / 1000);
        totalMillis += millis;
        if (failed) {
            state.SkipWithError("finishing failed");
            return;
        }
    }
    state.counters["recorded_s"] = seconds;
    meanStopMillis[seconds] = totalMillis / double(state.iterations());
}

}

BENCHMARK(BM_Mp4Stop)->Arg(kShortSeconds)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp4Stop)->Arg(longSeconds())->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (meanStopMillis.count(kShortSeconds) && meanStopMillis.count(longSeconds()))
        std::printf("stop %d s: %.2f ms, stop %d s: %.2f ms, ratio %.2f (goal <= 1.2)\n", kShortSeconds, meanStopMillis[kShortSeconds],
                    longSeconds(), meanStopMillis[longSeconds()], meanStopMillis[longSeconds()] / meanStopMillis[kShortSeconds]);
    return 0;
}
