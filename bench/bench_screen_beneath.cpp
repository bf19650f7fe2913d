// Reading a recorded region while a window of ours covers it (annotate mode): one frame read from
// beneath the covering window (the windows' own contents, put together in stacking order) beside
// one root grab through shared memory, the way the region is read otherwise. The region is the
// whole screen or a quarter of it, over 1 or 12 other windows.
//
// Without DISPLAY it runs itself on a private Xvfb of 1920x1080.
#include "bench/event_loop.h"
#include "bench/private_display.h"
#include "platform/screen_beneath.h"
#include "platform/screen_grabber.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

enum class Read { Root, Beneath };

// `count` opaque windows tiled over the screen, and one covering it all above them.
struct Desktop {
    std::vector<std::unique_ptr<QWidget>> windows;
    std::unique_ptr<QWidget> cover;

    explicit Desktop(int count)
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        for (int i = 0; i < count; ++i) {
            auto window = std::make_unique<QWidget>();
            window->setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
            window->setStyleSheet(QStringLiteral("background:hsv(%1,200,200);").arg(i * 30 % 360));
            window->setGeometry(screen.adjusted(i * 20, i * 20, -i * 20, -i * 20));
            window->show();
            windows.push_back(std::move(window));
        }
        cover = std::make_unique<QWidget>();
        cover->setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
        cover->setGeometry(screen);
        cover->show();
        bench::waitFor([this] { return cover->isVisible() && cover->winId() != 0; }, 2000);
        bench::waitFor([] { return false; }, 300);
    }
};

void BM_ReadRegion(benchmark::State& state)
{
    const auto read = static_cast<Read>(state.range(0));
    const int quarter = int(state.range(1));
    Desktop desktop(int(state.range(2)));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = nativeScreenRect(screen->geometry(), screen->devicePixelRatio());
    const QRect area = quarter ? QRect(whole.topLeft() + QPoint(whole.width() / 4, whole.height() / 4), whole.size() / 2) : whole;
    RegionGrabber grabber;
    ScreenBeneathReader beneath;
    if (!(read == Read::Root ? grabber.unavailableReason() : beneath.unavailableReason()).isEmpty()) {
        state.SkipWithError("this server cannot be read that way");
        return;
    }
    for (auto _ : state) {
        const QImage frame = read == Read::Root ? grabber.grab(area) : beneath.read(area, desktop.cover->winId());
        if (frame.isNull()) {
            state.SkipWithError("the read failed");
            return;
        }
        benchmark::DoNotOptimize(frame.constBits());
    }
}

}

BENCHMARK(BM_ReadRegion)
    ->ArgsProduct({{int(Read::Root), int(Read::Beneath)}, {0, 1}, {1, 12}})
    ->ArgNames({"beneath", "quarter", "windows"})
    ->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char* argv[])
{
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080")}, status))
        return status;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
