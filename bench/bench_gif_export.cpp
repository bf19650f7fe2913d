// GIF export costs: encoding 150 frames of 640 x 360 (a 10 s clip at 15 FPS) through the system's
// giflib, with the file size; the GUI thread's work per delivered 1080p frame while a GIF
// capture samples every frame (frame conversion, scaling to 640 px, RGB16); and the frame
// conversion alone, ours beside Qt's CPU path.
#include "record/gif_encoder.h"
#include "record/recording_preview_gif.h"
#include "record/video_frame_image.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A desktop-like 1080p picture: gradient wallpaper, a window with text rows, and a card that
// moves with `step`, so consecutive frames differ as a screen recording's do.
QImage desktopFrame(int step)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient wallpaper(0, 0, 1920, 1080);
    wallpaper.setColorAt(0, QColor(28, 60, 110));
    wallpaper.setColorAt(1, QColor(190, 120, 160));
    painter.fillRect(image.rect(), wallpaper);
    painter.fillRect(QRect(200, 120, 1200, 800), QColor(248, 249, 251));
    painter.fillRect(QRect(200, 120, 1200, 40), QColor(52, 58, 70));
    painter.setPen(QColor(40, 40, 40));
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    for (int row = 0; row < 30; ++row)
        painter.drawText(230, 200 + row * 24, QStringLiteral("%1  The quick brown fox jumps over the lazy dog %2").arg(row).arg(step));
    painter.setBrush(QColor(37, 99, 235));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRect(300 + step * 8, 500 + (step % 20) * 6, 420, 260), 16, 16);
    return image;
}

QList<QImage> sampledFrames(int count)
{
    QList<QImage> frames;
    for (int i = 0; i < count; ++i)
        frames.append(desktopFrame(i).scaled(640, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_RGB16));
    return frames;
}

void BM_EncodeGif150Frames640(benchmark::State& state)
{
    static const QList<QImage> frames = sampledFrames(150);
    const QList<int> delays(150, 7);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.gif"));
    const QStringList libraries = GifExport::libraryCandidates(QCoreApplication::applicationDirPath());
    for (auto _ : state) {
        const GifExport::Result result = GifExport::encode(libraries, path, frames, delays);
        if (!result.ok) {
            state.SkipWithError(result.error.toUtf8().constData());
            return;
        }
    }
    state.counters["file_MB"] = QFileInfo(path).size() / 1e6;
}
BENCHMARK(BM_EncodeGif150Frames640)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The decoder hands over planar YUV 4:2:0 frames.
QVideoFrame yuvFrame1080p()
{
    QVideoFrame frame(QVideoFrameFormat(QSize(1920, 1080), QVideoFrameFormat::Format_YUV420P));
    frame.map(QVideoFrame::WriteOnly);
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        const int rows = plane == 0 ? 1080 : 540;
        for (int y = 0; y < rows; ++y)
            std::memset(frame.bits(plane) + y * frame.bytesPerLine(plane), (y * 3 + plane * 60) & 0xFF,
                        frame.bytesPerLine(plane));
    }
    frame.unmap();
    return frame;
}

// A capture that keeps every frame offered (one slot per millisecond of a day-long clip), begun
// again every 200 frames so that the kept frames stay few.
struct Sampling {
    QMediaPlayer player;
    RecordingPreviewGif exporter {player, {}};
    qint64 position = 0;

    Sampling() { begin(); }
    void begin()
    {
        exporter.start({0, 24 * 3600 * 1000, 1}, 640, QString());
        position = 0;
    }
    void offer(QImage const& image)
    {
        exporter.sampleGifFrame(position++, image);
        if (exporter.keptFrames() > 200) {
            exporter.abortGifCapture(QString());
            begin();
        }
    }
    ~Sampling() { exporter.abortGifCapture(QString()); }
};

void BM_PreviewFrameWhileSampling1080p(benchmark::State& state)
{
    Sampling sampling;
    const QVideoFrame frame = yuvFrame1080p();
    std::vector<double> blockedMs;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        // What the preview does with each delivered frame while a capture runs.
        sampling.offer(imageFromVideoFrame(frame));
        blockedMs.push_back(clock.nsecsElapsed() / 1e6);
    }
    // On a shared machine the worst single frame is mostly scheduling noise: the 99th percentile too.
    std::sort(blockedMs.begin(), blockedMs.end());
    state.counters["p99_ms"] = blockedMs.at(blockedMs.size() * 99 / 100);
    state.counters["worst_ms"] = blockedMs.back();
}
BENCHMARK(BM_PreviewFrameWhileSampling1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: the preview's own conversion; arg 1: QVideoFrame::toImage() (its CPU path offscreen).
void BM_FrameToImage1080p(benchmark::State& state)
{
    const bool qtPath = state.range(0) == 1;
    for (auto _ : state) {
        // A new frame each time: Qt keeps a frame's converted image.
        state.PauseTiming();
        const QVideoFrame frame = yuvFrame1080p();
        state.ResumeTiming();
        benchmark::DoNotOptimize(qtPath ? frame.toImage() : imageFromVideoFrame(frame));
    }
}
BENCHMARK(BM_FrameToImage1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleOnly1080p(benchmark::State& state)
{
    Sampling sampling;
    const QImage image = desktopFrame(0);
    for (auto _ : state)
        sampling.offer(image);
}
BENCHMARK(BM_SampleOnly1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
