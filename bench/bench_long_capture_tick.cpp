// One sampling tick of the scrolling capture as the session runs it: the region grab, the settle
// check (the grab equals the previous one byte for byte), the append and the panel refresh (with
// the preview rebuilt after every append), for a region the size of the screen while a page under
// it scrolls by 120 rows. After a scroll the first tick finds the region changed and holds the
// frame back (reported as heldBackMs); the timed tick is the next one, which finds it settled and
// appends it: the longest tick of the two. Between the two the region stays quiet for as long as
// the session waits for it.
//
// Without DISPLAY it runs itself on private 1920x1080 and 3840x2160 Xvfb servers.
#include "bench/private_display.h"
#include "capture/desktop_snapshot.h"
#include "scroll/long_capture_session.h"
#include "tests/support/scroll_page.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kStep = 120;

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
        repaint();
        return true;
    }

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

void waitExposed(QWidget* widget)
{
    const QDeadlineTimer deadline(5000);
    while (!(widget->windowHandle() && widget->windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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
    // The ticks run back to back here: what is timed is their work, not the timer's pacing.
    session->setSettleGap(0);
    // Where the server reports drawing, a frame counts only after the region was quiet for 150 ms:
    // the wait is the timer's pacing, not the tick's work. No events are handled meanwhile, so the
    // session's own timer never ticks between the two ticks timed here.
    auto waitQuiet = [] { std::this_thread::sleep_for(std::chrono::milliseconds(160)); };
    auto restart = [&] {
        page.scrollTo(0);
        session->stopCapture();
        session->startCapture();
        while (session->phase() == LongCapturePhase::Starting) {
            waitQuiet();
            session->readFirstFrame();
        }
    };
    restart();
    int row = 0;
    double heldBackMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        row += kStep;
        if (!page.scrollTo(row)) {
            restart();
            row = kStep;
            page.scrollTo(row);
        }
        const auto heldBackStart = std::chrono::steady_clock::now();
        session->captureTick();
        heldBackMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - heldBackStart).count();
        waitQuiet();
        state.ResumeTiming();
        const int before = session->stitch().length;
        session->captureTick();
        if (session->stitch().length != before + kStep) {
            state.SkipWithError(qPrintable(session->statusText()));
            break;
        }
    }
    state.counters["width"] = geometry.width();
    state.counters["heldBackMs"] = benchmark::Counter(heldBackMs, benchmark::Counter::kAvgIterations);
    session->cancelCapture();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_CaptureTick)->Unit(benchmark::kMillisecond);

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
