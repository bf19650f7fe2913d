// What a user waits for at the end of an MP4 recording, at two lengths (10 s and 10 min;
// KAVELO_BENCH_LONG_SECONDS changes the long one): from the recorder's stop (what Return and the
// stop button reach) to the preview window showing the recording's first frame. The recordings
// are a small moving picture at 30 fps with stereo sound, fed to the product's recorder faster
// than real time; the finish and the preview's open are the product's. A short and a long
// recording alternate in every iteration so that the machine's load hits both; the goal is
// long / short at most 1.2, printed at the end with the load average.
// KAVELO_BENCH_FULL_SIZE=1 writes as many bytes a second as a 1080p recording (8 Mbps of noise
// pictures: a 10 min file of about 600 MB) and, before the preview opens, drops the file from the
// page cache as a machine short of memory would: the preview then reads it from the disk.
//
// Without DISPLAY it runs itself on a private Xvfb, as the preview opens on xcb for a user.
#include "bench/event_loop.h"
#include "bench/median.h"
#include "bench/private_display.h"
#include "bench/temporary_settings.h"
#include "record/ffmpeg_recorder.h"
#include "record/recording_format.h"
#include "record/recording_preview_window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr int kFrameRate = 30;
constexpr int kShortSeconds = 10;
constexpr int kAudioRate = 48000;
bool fullSize()
{
    return qEnvironmentVariableIsSet("KAVELO_BENCH_FULL_SIZE");
}

QSize pictureSize()
{
    return fullSize() ? QSize(320, 180) : QSize(96, 64);
}

// Pictures that x264 cannot squeeze below the bit rate.
std::vector<QImage> noisePictures()
{
    std::vector<QImage> pictures;
    QRandomGenerator random(20261218);
    for (int i = 0; i < 8; ++i) {
        QImage picture(pictureSize(), QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(picture.scanLine(y)), picture.width());
        pictures.push_back(picture);
    }
    return pictures;
}

// Writes the file out and lets its cached pages go.
void dropFromPageCache(QString const& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

int longSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KAVELO_BENCH_LONG_SECONDS");
    return seconds > 0 ? seconds : 600;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

RecordingFormat mp4Format()
{
    const QList<RecordingFormat> formats = recordingFormatTable();
    const auto found = std::find_if(formats.begin(), formats.end(), [](RecordingFormat const& row) { return row.extension == QLatin1String("mp4"); });
    return found != formats.end() ? *found : RecordingFormat();
}

// Sends with `send` until the recorder takes it, waiting for its `ready` signal after a refusal.
template <typename Send, typename Ready>
bool sendWhenTaken(FfmpegRecorder& recorder, Ready ready, Send const& send)
{
    bool signalled = false;
    const auto connection = QObject::connect(&recorder, ready, &recorder, [&] { signalled = true; });
    bool sent = false;
    while (!(sent = send()) && recorder.recorderState() == QMediaRecorder::RecordingState) {
        signalled = false;
        if (!bench::idleUntil([&] { return signalled; }, 30000))
            break;
    }
    QObject::disconnect(connection);
    return sent;
}

// Starts a recording into `path` and feeds it `seconds` of picture and sound; it stays running.
bool recordRunning(FfmpegRecorder& recorder, QString const& path, int seconds)
{
    recorder.setMediaFormat(mp4Format());
    recorder.setOutputLocation(path);
    recorder.setVideoBitRate(fullSize() ? 8'000'000 : 200'000);
    recorder.setAudioBitRate(64'000);
    recorder.setVideoFrameRate(kFrameRate);
    recorder.setVideoResolution(pictureSize());
    recorder.setAudioEnabled(true);
    recorder.record();
    const std::vector<QImage> noise = fullSize() ? noisePictures() : std::vector<QImage>();
    QImage frame(pictureSize(), QImage::Format_RGB32);
    QByteArray pcm(kAudioRate / kFrameRate * 4, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < seconds * kFrameRate; ++i) {
        if (fullSize()) {
            frame = noise[size_t(i) % noise.size()];
        } else {
            frame.fill(QColor::fromHsv((i * 3) % 360, 200, 200));
            QPainter(&frame).fillRect(i % frame.width(), 16, 12, 32, Qt::white);
        }
        for (int s = 0; s < kAudioRate / kFrameRate; ++s)
            samples[2 * s] = samples[2 * s + 1] = qint16(5000 * std::sin(double(i * kAudioRate / kFrameRate + s) * 0.0576));
        const qint64 micros = qint64(i) * 1'000'000 / kFrameRate;
        if (!sendWhenTaken(recorder, &FrameRecorder::readyToSendAudioBuffer, [&] { return recorder.sendAudioBuffer(pcm, micros); })
            || !sendWhenTaken(recorder, &FrameRecorder::readyToSendVideoFrame, [&] { return recorder.sendVideoFrame(frame, micros); }))
            return false;
    }
    return true;
}

struct StopTimes {
    double finishMs = 0; // stop → the recorder reports the file complete
    double openMs = 0;   // the preview made → its first frame shown
    double totalMs() const { return finishMs + openMs; }
};

std::optional<StopTimes> stopToPreview(FfmpegRecorder& recorder, int seconds)
{
    StopTimes times;
    QElapsedTimer clock;
    clock.start();
    recorder.stop(qint64(seconds) * 1'000'000);
    if (!bench::idleUntil([&] { return recorder.recorderState() == QMediaRecorder::StoppedState; }, 120000) || recorder.error() != QMediaRecorder::NoError)
        return std::nullopt;
    times.finishMs = double(clock.nsecsElapsed()) / 1e6;
    if (fullSize())
        dropFromPageCache(recorder.actualLocation());
    clock.restart();
    auto* preview = new RecordingPreviewWindow(recorder.actualLocation(), {}, {}, nullptr);
    // Until the first frame is on show.
    const bool played = bench::idleUntil([preview] { return !preview->shownFrame().isNull(); }, 60000);
    times.openMs = double(clock.nsecsElapsed()) / 1e6;
    delete preview;
    return played ? std::optional(times) : std::nullopt;
}

std::vector<StopTimes> shortRuns;
std::vector<StopTimes> longRuns;

void BM_StopToPreview(benchmark::State& state)
{
    for (auto _ : state) {
        for (const int seconds : {kShortSeconds, longSeconds()}) {
            QTemporaryDir dir;
            FfmpegRecorder recorder;
            if (!recordRunning(recorder, dir.filePath(QStringLiteral("clip.mp4")), seconds)) {
                state.SkipWithError("recording failed");
                return;
            }
            const std::optional<StopTimes> times = stopToPreview(recorder, seconds);
            if (!times) {
                state.SkipWithError("stop or preview failed");
                return;
            }
            (seconds == kShortSeconds ? shortRuns : longRuns).push_back(*times);
            if (seconds != kShortSeconds)
                state.SetIterationTime(times->totalMs() / 1000);
        }
    }
}

double medianOf(std::vector<StopTimes> const& runs, double (*part)(StopTimes const&))
{
    std::vector<double> values;
    for (StopTimes const& times : runs)
        values.push_back(part(times));
    return bench::median(values);
}

}

BENCHMARK(BM_StopToPreview)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char* argv[])
{
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1280x720")}, status))
        return status;
    QApplication app(argc, argv);
    bench::TemporarySettings temporarySettings;
    const QString loadBefore = loadAverage();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (shortRuns.empty() || longRuns.empty())
        return 1;
    auto total = [](StopTimes const& t) { return t.totalMs(); };
    auto finish = [](StopTimes const& t) { return t.finishMs; };
    auto open = [](StopTimes const& t) { return t.openMs; };
    const double shortTotal = medianOf(shortRuns, total);
    const double longTotal = medianOf(longRuns, total);
    std::printf("medians of %zu pairs, load %s -> %s\n", longRuns.size(), qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("stop -> preview %d s: %.1f ms (finish %.1f, open %.1f)\n", kShortSeconds, shortTotal, medianOf(shortRuns, finish),
                medianOf(shortRuns, open));
    std::printf("stop -> preview %d s: %.1f ms (finish %.1f, open %.1f)\n", longSeconds(), longTotal, medianOf(longRuns, finish),
                medianOf(longRuns, open));
    std::printf("ratio %.2f (goal <= 1.2)\n", longTotal / shortTotal);
    return 0;
}
