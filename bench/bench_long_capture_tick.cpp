// One sampling tick of the scrolling capture as the program runs it: the session's own timer
// ticks while the event loop runs, and each tick grabs the region, checks that it settled (equal
// grabs, and no drawing reported for the quiet time), appends and refreshes the panel with its
// preview. A page the size of the screen, drawn by another window, scrolls by a known step each
// time the session has stitched the last one; the page repaints and the server's damage reports
// reach the session between ticks, as they do for a real page.
//
// Timed is the tick that appends (the slowest kind); the ticks that hold a frame back while the
// page settles are reported as held_back_ms, and the median appending tick is printed beside its
// goal. Without DISPLAY it runs itself on private 1920x1080 and 3840x2160 Xvfb servers.
#include "bench/median.h"
#include "bench/event_loop.h"
#include "bench/private_display.h"
#include "capture/desktop_snapshot.h"
#include "scroll/long_capture_session.h"
#include "tests/support/scroll_page.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kStep = 120;
constexpr double kGoalMs = 15;
constexpr int kGoalWidth = 1920;

// Another program's scrolling page, drawn by us for the benchmark's sake.
class PageWindow : public QWidget {
public:
    explicit PageWindow(QRect const& geometry)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(geometry);
        const std::vector<uint32_t> pixels = scrollpage::makePage(geometry.width(), 4 * geometry.height(), 5);
        page = QImage(geometry.width(), 4 * geometry.height(), QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y)
            std::memcpy(page.scanLine(y), pixels.data() + size_t(y) * size_t(page.width()), size_t(page.width()) * 4);
    }
    // False when the page has no more rows to show.
    bool scrollTo(int row)
    {
        if (row + height() > page.height())
            return false;
        offset = row;
        update();
        return true;
    }
    int position() const { return offset; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), page, QRect(0, offset, width(), height()));
    }

private:
    QImage page;
    int offset = 0;
};

// Times every run of the session's sampling timer: from the timer event to the end of the tick
// (our handler runs after the session's), and notes whether the stitch grew.
class TickClock : public QObject {
public:
    struct Tick {
        double ms;
        bool appended;
    };

    explicit TickClock(LongCaptureSession const* observed)
        : session(observed)
    {
        qApp->installEventFilter(this);
    }
    ~TickClock() override { qApp->removeEventFilter(this); }

    std::vector<Tick> takeTicks() { return std::exchange(ticks, {}); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Timer || watched->objectName() != QLatin1String("longCaptureSampleTimer"))
            return false;
        if (watched != timer) {
            timer = watched;
            connect(static_cast<QTimer*>(watched), &QTimer::timeout, this, [this] { tickEnded(); }, Qt::DirectConnection);
        }
        lengthBefore = session->stitch().length;
        start = std::chrono::steady_clock::now();
        return false;
    }

private:
    void tickEnded()
    {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ticks.push_back({ms, session->stitch().length != lengthBefore});
    }

    LongCaptureSession const* session;
    QObject* timer = nullptr;
    int lengthBefore = 0;
    std::chrono::steady_clock::time_point start;
    std::vector<Tick> ticks;
};

void waitExposed(QWidget* widget)
{
    bench::waitFor([&] { return widget->windowHandle() && widget->windowHandle()->isExposed(); }, 5000);
    QCoreApplication::processEvents();
}

void BM_CaptureTick(benchmark::State& state)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geometry = screen->geometry();
    PageWindow page(geometry);
    page.show();
    waitExposed(&page);
    auto* session = new LongCaptureSession(captureDesktop({screen}), screen, QRect(QPoint(0, 0), geometry.size()),
                                           [](QImage const&) {}, [] {});
    waitExposed(session);
    TickClock clock(session);
    // From the top of the page, once the session holds its first frame: turns of the wheel only
    // count from there.
    auto restart = [&] {
        session->stopCapture();
        page.scrollTo(0);
        session->startCapture();
        return bench::waitFor([&] { return session->phase() == LongCapturePhase::Running; });
    };
    if (!restart()) {
        state.SkipWithError("the first frame never came");
        return;
    }
    std::vector<double> appending;
    std::vector<double> heldBack;
    for (auto _ : state) {
        if (!page.scrollTo(page.position() + kStep)) {
            if (!restart()) {
                state.SkipWithError("the first frame never came");
                break;
            }
            page.scrollTo(kStep);
        }
        clock.takeTicks();
        const int before = session->stitch().length;
        const bool appended = bench::waitFor([&] {
            return session->stitch().length != before || session->phase() != LongCapturePhase::Running;
        });
        if (!appended || session->stitch().length != before + kStep) {
            state.SkipWithError(qPrintable(session->statusText()));
            break;
        }
        double appendMs = 0;
        for (TickClock::Tick const& tick : clock.takeTicks()) {
            if (tick.appended)
                appendMs = tick.ms;
            else
                heldBack.push_back(tick.ms);
        }
        appending.push_back(appendMs);
        state.SetIterationTime(appendMs / 1e3);
    }
    const double medianMs = bench::median(appending);
    state.counters["width"] = geometry.width();
    state.counters["median_ms"] = medianMs;
    state.counters["held_back_ms"] = bench::median(heldBack);
    if (geometry.width() == kGoalWidth && !appending.empty())
        std::printf("capture tick at %dx%d: median %.2f ms over %zu appends (goal <= %.0f ms)\n", geometry.width(),
                    geometry.height(), medianMs, appending.size(), kGoalMs);
    session->cancelCapture();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_CaptureTick)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}

int main(int argc, char* argv[])
{
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080"), QStringLiteral("3840x2160")}, status))
        return status;
    QApplication app(argc, argv);
    prepareDesktopCapture(QGuiApplication::screens());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
