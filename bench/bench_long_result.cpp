// Per-move costs of the large-image annotation window on tall stitched pages: a pen stroke and an
// item drag with 50 items at 1920 x 20000 and 1920 x 60000, and a zoom change at 1920 x 60000.
// Every move is followed by the repaint it causes in a 1920 x 1080 screen's window.
#include "annotate/annotation_canvas.h"
#include "annotation_scene.h"
#include "bench/temporary_settings.h"
#include "scroll/long_result_canvas.h"
#include "scroll/long_result_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const char kScreens[] = R"({"screens":[
    {"name":"main","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96}]})";

struct OpenWindow {
    LongResultWindow* window;
    AnnotationCanvas* canvas;
    QScrollArea* area;

    OpenWindow(QSize size, AnnotationList items)
        : window(new LongResultWindow(picture(size).toImage(), nullptr, QString(), nullptr, QString()))
        , canvas(window->canvas()->annotationCanvas)
        , area(window->findChild<QScrollArea*>(QStringLiteral("longResultScrollArea")))
    {
        canvas->items = std::move(items);
        canvas->rerender();
        QCoreApplication::processEvents();
    }
    ~OpenWindow() { delete window; }

    // Scrolls so that this image row is in the middle of the view.
    void showRow(double row)
    {
        area->verticalScrollBar()->setValue(int(row * window->zoom()) - area->viewport()->height() / 2);
        QCoreApplication::processEvents();
    }
    QPointF widgetPoint(QPointF imagePoint) const { return imagePoint * window->zoom(); }
    void useTool(AnnotationTool tool)
    {
        window->findChild<QAction*>(QStringLiteral("longTool%1").arg(int(tool)))->trigger();
        QCoreApplication::processEvents();
    }
};

void moveAndPaint(AnnotationCanvas* canvas, QPointF pos)
{
    mouse(canvas, QEvent::MouseMove, pos, Qt::LeftButton);
    QCoreApplication::processEvents();
}

void penStroke(benchmark::State& state, QSize size)
{
    OpenWindow open(size, scene(size, 50, 10, 300, 3));
    open.useTool(AnnotationTool::Pen);
    const double row = size.height() * 0.8;
    open.showRow(row);
    const QPointF start = open.widgetPoint(QPointF(size.width() / 2.0, row));
    int step = 0;
    int strokes = 0;
    mouse(open.canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
    const long before = residentKiB();
    for (auto _ : state) {
        if (++step == 300) { // a stroke of 300 points, then a new one; every stroke is kept
            state.PauseTiming();
            mouse(open.canvas, QEvent::MouseButtonRelease, start, Qt::NoButton);
            ++strokes;
            mouse(open.canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
            QCoreApplication::processEvents();
            step = 0;
            state.ResumeTiming();
        }
        const double a = step * 0.05;
        moveAndPaint(open.canvas, start + QPointF(std::cos(a) * step, std::sin(a) * step) * 0.8);
    }
    mouse(open.canvas, QEvent::MouseButtonRelease, start, Qt::NoButton);
    ++strokes;
    state.counters["strokes"] = strokes;
    state.counters["rss_growth_KiB_per_stroke"] = double(residentKiB() - before) / strokes;
    state.counters["zoom"] = open.window->zoom();
}

void dragItem(benchmark::State& state, QSize size)
{
    OpenWindow open(size, scene(size, 50, 10, 300, 3));
    open.useTool(AnnotationTool::Select);
    const int index = int(state.range(0));
    Annotation const& item = open.canvas->items[index];
    const bool byEnd = item.kind == AnnotationTool::Pen || item.kind == AnnotationTool::Line || item.kind == AnnotationTool::Arrow;
    const QPointF grip = byEnd ? item.p1 : QPointF(annotationBounds(item).left(), annotationBounds(item).center().y());
    open.showRow(grip.y());
    open.canvas->selectedIndex = index;
    const QPointF start = open.widgetPoint(grip);
    mouse(open.canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
    if (open.canvas->selectedIndex != index) {
        state.SkipWithError("press missed the item");
        return;
    }
    moveAndPaint(open.canvas, start + QPointF(1, 1)); // the drag starts: one undo step
    int step = 0;
    for (auto _ : state) {
        ++step;
        moveAndPaint(open.canvas, start + QPointF(std::sin(step * 0.1) * 80, std::cos(step * 0.07) * 60));
    }
    mouse(open.canvas, QEvent::MouseButtonRelease, start, Qt::NoButton);
}

void BM_LongPenStroke_1920x20000_50items(benchmark::State& state)
{
    penStroke(state, QSize(1920, 20000));
}

void BM_LongPenStroke_1920x60000_50items(benchmark::State& state)
{
    penStroke(state, QSize(1920, 60000));
}

// range(0): index of the dragged item in the z-order (0 = bottom, under every mosaic).
void BM_LongDragItem_1920x20000_50items(benchmark::State& state)
{
    dragItem(state, QSize(1920, 20000));
}

void BM_LongDragItem_1920x60000_50items(benchmark::State& state)
{
    dragItem(state, QSize(1920, 60000));
}

// One Ctrl+wheel notch in or out around the fitted zoom, with the repaint.
void BM_LongZoomChange_1920x60000_50items(benchmark::State& state)
{
    const QSize size(1920, 60000);
    OpenWindow open(size, scene(size, 50, 10, 300, 3));
    open.showRow(size.height() / 2.0);
    const double fitted = open.window->zoom();
    int step = 0;
    for (auto _ : state) {
        open.window->setZoom(++step % 2 ? fitted * 1.25 : fitted);
        QCoreApplication::processEvents();
    }
}

} // namespace

BENCHMARK(BM_LongPenStroke_1920x20000_50items)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongPenStroke_1920x60000_50items)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongDragItem_1920x20000_50items)->Arg(0)->Arg(25)->Arg(49)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongDragItem_1920x60000_50items)->Arg(0)->Arg(25)->Arg(49)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongZoomChange_1920x60000_50items)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/kavelo-bench-screens-XXXXXX.json"));
    if (!config.open() || config.write(kScreens) < 0 || !config.flush())
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    // The window reads the annotation style from the settings: keep the user's store out of it.
    bench::TemporarySettings temporarySettings;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
