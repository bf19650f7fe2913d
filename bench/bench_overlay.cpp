// The selection overlay's repaint per mouse move on a 3840x2160 screen: a growing drag, the
// hover jumping between two large windows, and a full repaint for comparison. Each iteration
// delivers one move and then the paint and flush it caused, as the event loop would.
//
// Without DISPLAY it runs itself on a private 3840x2160 Xvfb.
#include "bench/private_display.h"
#include "capture/desktop_snapshot.h"
#include "capture/selection_overlay.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QDeadlineTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

namespace {

// The caller owns the returned overlay and deletes it. It comes back even when the five-second
// wait runs out before the window is exposed.
SelectionOverlay* openOverlay(bool smart, QList<WindowCandidate> windows = {})
{
    SelectionOptions options;
    options.smartSelection = smart;
    options.windows = std::move(windows);
    auto* overlay = new SelectionOverlay(captureDesktop({QGuiApplication::primaryScreen()}), {}, std::move(options));
    const QDeadlineTimer deadline(5000);
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    while (!(overlay->windowHandle() && overlay->windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Handles events still queued after the exposure, so that they do not count towards the first
    // timed move.
    QCoreApplication::processEvents();
    return overlay;
}

// Delivers the event synchronously, bypassing the event queue, so the widget's handler has
// finished on return.
void send(QWidget* widget, QEvent::Type type, QPoint const& point, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(point), widget->mapToGlobal(QPointF(point)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void moveAndPaint(QWidget* widget, QPoint const& point, Qt::MouseButtons buttons)
{
    send(widget, QEvent::MouseMove, point, Qt::NoButton, buttons);
    // QWidget::update() only queues an UpdateRequest. Sending just that type puts the paint inside
    // the timed step and leaves other events queued.
    QCoreApplication::sendPostedEvents(widget, QEvent::UpdateRequest);
}

void BM_OverlayDragMove(benchmark::State& state)
{
    SelectionOverlay* overlay = openOverlay(false);
    // Pressed once and never released, so every timed move continues the same drag.
    send(overlay, QEvent::MouseButtonPress, QPoint(200, 150), Qt::LeftButton, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        // Three pixels per move, back and forth over most of the screen.
        const int t = step++ % 2400;
        // A triangle wave: step 1199 gives 1199, step 1201 gives 1199 again, and step 2399 gives 1
        // before the wrap to 0, so the pointer never jumps. Offset 100 lands on (700, 450).
        const int offset = t < 1200 ? t : 2400 - t;
        moveAndPaint(overlay, QPoint(400 + offset * 3, 300 + offset * 3 / 2), Qt::LeftButton);
    }
    delete overlay;
}

void BM_OverlayHoverBetweenWindows(benchmark::State& state)
{
    SelectionOverlay* overlay = openOverlay(true, {{1, QStringLiteral("left"), QRect(100, 100, 1600, 1000)},
                                                   {2, QStringLiteral("right"), QRect(1900, 800, 1600, 1000)}});
    bool left = false;
    for (auto _ : state) {
        left = !left;
        // These are the centres of the two rectangles, which do not overlap, so each move changes
        // the window under the pointer.
        moveAndPaint(overlay, left ? QPoint(900, 600) : QPoint(2700, 1300), Qt::NoButton);
    }
    delete overlay;
}

void BM_OverlayHoverInsideOneWindow(benchmark::State& state)
{
    SelectionOverlay* overlay = openOverlay(true, {{1, QStringLiteral("window"), QRect(100, 100, 1600, 1000)}});
    int step = 0;
    // x cycles through 500 to 899, which stays within the rectangle's 100 to 1699.
    for (auto _ : state)
        moveAndPaint(overlay, QPoint(500 + step++ % 400, 600), Qt::NoButton);
    delete overlay;
}

void BM_OverlayFullRepaint(benchmark::State& state)
{
    SelectionOverlay* overlay = openOverlay(false);
    // repaint() paints before it returns, so no queued event has to be delivered here.
    for (auto _ : state)
        overlay->repaint();
    delete overlay;
}

BENCHMARK(BM_OverlayDragMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayHoverBetweenWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayHoverInsideOneWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayFullRepaint)->Unit(benchmark::kMillisecond);

}

int main(int argc, char* argv[])
{
    int status = 0;
    // Runs before QApplication, which needs a display to connect to; on false, status becomes the
    // exit code.
    if (!bench::onDisplay(argc, argv, {QStringLiteral("3840x2160")}, status))
        return status;
    QApplication app(argc, argv);
    prepareDesktopCapture(QGuiApplication::screens());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
