// Screen grabs and desktop snapshots on an X server: the shared-memory path against
// QScreen::grabWindow, warm and on the first capture of a fresh process.
//
// Without DISPLAY it runs itself on private Xvfb servers of 1920x1080 and 3840x2160.
#include "bench/private_display.h"
#include "capture/desktop_snapshot.h"
#include "platform/screen_grabber.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QScreen* screen()
{
    return QGuiApplication::primaryScreen();
}

QPixmap grabWindowGrabber(QScreen* target)
{
    return target->grabWindow(0);
}

void BM_SharedMemoryGrab(benchmark::State& state)
{
    prepareScreenGrabs({screen()});
    for (auto _ : state)
        benchmark::DoNotOptimize(grabScreenImage(screen()));
}

void BM_GrabWindow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(screen()->grabWindow(0));
}

void BM_SnapshotSharedMemory(benchmark::State& state)
{
    prepareScreenGrabs({screen()});
    for (auto _ : state)
        benchmark::DoNotOptimize(captureDesktop({screen()}));
}

void BM_SnapshotGrabWindow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(captureDesktop({screen()}, grabWindowGrabber));
}

BENCHMARK(BM_SharedMemoryGrab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotSharedMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotGrabWindow)->Unit(benchmark::kMillisecond);

// One capture in a fresh process, as after the program's start: what no warm loop shows.
int firstCapture(QString const& mode)
{
    QElapsedTimer timer;
    timer.start();
    if (mode == QLatin1String("prepared"))
        prepareDesktopCapture({screen()});
    // What the program prepares at start: the grab, not the snapshot's memory.
    else if (mode == QLatin1String("grabs"))
        prepareScreenGrabs({screen()});
    const qint64 prepareNs = timer.nsecsElapsed();
    timer.restart();
    const DesktopSnapshot snapshot = mode == QLatin1String("grabWindow") ? captureDesktop({screen()}, grabWindowGrabber)
                                                                         : captureDesktop({screen()});
    const qint64 captureNs = timer.nsecsElapsed();
    if (snapshot.pixmap.isNull())
        return 1;
    std::printf("first snapshot after start, %-10s %dx%d: %7.2f ms (preparation at start %.2f ms)\n", qPrintable(mode),
                snapshot.pixmap.width(), snapshot.pixmap.height(), captureNs / 1e6, prepareNs / 1e6);
    return 0;
}

}

int main(int argc, char* argv[])
{
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080"), QStringLiteral("3840x2160")}, status))
        return status;
    if (argc > 2 && qstrcmp(argv[1], "--first") == 0) {
        QApplication app(argc, argv);
        return firstCapture(QString::fromLocal8Bit(argv[2]));
    }
    for (char const* mode : {"prepared", "grabs", "unprepared", "grabWindow"})
        status |= bench::runForwarded(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--first"), QString::fromLatin1(mode)},
                                      QProcessEnvironment::systemEnvironment());
    QApplication app(argc, argv);
    std::printf("shared memory available: %s\n", sharedMemoryGrabAvailable() ? "yes" : "no");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}
