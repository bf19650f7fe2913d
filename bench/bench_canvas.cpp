// Per-move costs of the annotation canvas on large images.
#include "annotate/annotation_canvas.h"
#include "annotation_scene.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// A canvas that has already been drawn once, so that the first full paint falls outside the timed
// loop.
struct ShownCanvas {
    AnnotationCanvas canvas;
    ShownCanvas(QSize size, AnnotationList items)
        : canvas(picture(size), false)
    {
        canvas.items = std::move(items);
        // The list was assigned directly, so the canvas has to be told to draw it.
        canvas.rerender();
        canvas.show();
        QCoreApplication::processEvents();
    }
};

// One pointer move as the user makes it: the event, then the repaint it causes.
void moveAndPaint(AnnotationCanvas& canvas, QPointF pos, Qt::MouseButtons buttons)
{
    // sendEvent() returns once the canvas has handled the move; the update it posts is painted by
    // processEvents(), which keeps both costs in one iteration.
    mouse(&canvas, QEvent::MouseMove, pos, buttons);
    QCoreApplication::processEvents();
}

// Strokes of `points` points, then a new one: a spiral out, then circles over its own path.
void penStroke(benchmark::State& state, QSize size, AnnotationList items, AnnotationTool tool = AnnotationTool::Pen,
               int points = 300)
{
    ShownCanvas shown(size, std::move(items));
    AnnotationCanvas& canvas = shown.canvas;
    canvas.tool = tool;
    // The cap keeps the stroke near the top of a very tall image: a height of 2160 gives 1080, a
    // height of 40000 gives 1500 instead of 20000.
    const QPointF start(size.width() / 2.0, std::min(size.height() / 2.0, 1500.0));
    int step = 0;
    mouse(&canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (auto _ : state) {
        // The stroke has reached its length. Ending it, undoing it and pressing again happen off
        // the clock, and the undo brings the item list back to the starting scene, so later
        // strokes do not run over a growing one.
        if (++step == points) {
            state.PauseTiming();
            mouse(&canvas, QEvent::MouseButtonRelease, start, Qt::NoButton);
            canvas.undo();
            mouse(&canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
            // Paints what the undo changed before the clock runs again, or the next move would pay
            // for it.
            QCoreApplication::processEvents();
            step = 0;
            state.ResumeTiming();
        }
        const double a = step * 0.05;
        // The radius grows by one pixel per move up to 300. Step 100 lies 100 pixels out at 5
        // radians; a stroke of 600 points circles at 300 from step 300 on, while one of 300 points
        // ends before that.
        const double radius = std::min(step, 300);
        moveAndPaint(canvas, start + QPointF(std::cos(a) * radius, std::sin(a) * radius), Qt::LeftButton);
    }
}

// Drags one item around its starting place with the select tool. `index` must be valid in `items`.
void dragItem(benchmark::State& state, QSize size, AnnotationList items, int index)
{
    ShownCanvas shown(size, std::move(items));
    AnnotationCanvas& canvas = shown.canvas;
    canvas.tool = AnnotationTool::Select;
    Annotation const& item = canvas.items[index];
    const bool byEnd = item.kind == AnnotationTool::Pen || item.kind == AnnotationTool::Line || item.kind == AnnotationTool::Arrow;
    // The press has to land on the item itself. Line-like kinds are gripped at their first point,
    // since the edge of their bounds may be empty; the others at the middle of their left edge.
    const QPointF grip = byEnd ? item.p1 : QPointF(annotationBounds(item).left(), annotationBounds(item).center().y());
    canvas.selectedIndex = index;
    mouse(&canvas, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    // Another item may lie over the grip and take the press; the run then stops rather than time
    // the wrong drag.
    if (canvas.selectedIndex != index) {
        state.SkipWithError("press missed the item");
        return;
    }
    moveAndPaint(canvas, grip + QPointF(1, 1), Qt::LeftButton); // the drag starts: one undo step
    int step = 0;
    for (auto _ : state) {
        ++step;
        // Offsets are taken from the grip, not the last position, so the item stays within 80 by
        // 60 pixels of its start however many iterations run.
        moveAndPaint(canvas, grip + QPointF(std::sin(step * 0.1) * 80, std::cos(step * 0.07) * 60), Qt::LeftButton);
    }
    mouse(&canvas, QEvent::MouseButtonRelease, grip, Qt::NoButton);
}

void BM_PenStroke_3840x2160_100items(benchmark::State& state)
{
    penStroke(state, QSize(3840, 2160), scene(QSize(3840, 2160), 100, 30, 300, 5));
}

// range(0): the tool (pen or highlighter), range(1): points per stroke.
void BM_Stroke_1920x1080_100items(benchmark::State& state)
{
    // The tool travels as an integer argument and is cast back to the enum here.
    penStroke(state, QSize(1920, 1080), scene(QSize(1920, 1080), 100, 30, 300, 5), AnnotationTool(state.range(0)),
              int(state.range(1)));
}

void BM_PenStroke_1920x40000_20items(benchmark::State& state)
{
    penStroke(state, QSize(1920, 40000), scene(QSize(1920, 40000), 20, 5, 300, 2));
}

// range(0): index of the dragged item in the z-order (0 = bottom, under every mosaic).
void BM_DragItem_3840x2160_100items(benchmark::State& state)
{
    dragItem(state, QSize(3840, 2160), scene(QSize(3840, 2160), 100, 30, 300, 5), int(state.range(0)));
}

void BM_DragItem_1920x40000_20items(benchmark::State& state)
{
    dragItem(state, QSize(1920, 40000), scene(QSize(1920, 40000), 20, 5, 300, 2), int(state.range(0)));
}

void BM_HoverSelect_50pens_2000points(benchmark::State& state)
{
    QRandomGenerator random(7);
    AnnotationList items;
    for (int i = 0; i < 50; ++i)
        items << pen(random, QSize(1920, 1080), 2000);
    ShownCanvas shown(QSize(1920, 1080), items);
    AnnotationCanvas& canvas = shown.canvas;
    canvas.tool = AnnotationTool::Select;
    canvas.onFrameMoveBegin = [](QPointF) {}; // the size-all cursor asks for the item under the pointer
    int step = 0;
    for (auto _ : state) {
        ++step;
        // The strides 37 and 53 spread the pointer over x 200 to 1699 and y 200 to 899, inside the
        // image; step 1 is (237, 253). With no button held these are hover moves.
        moveAndPaint(canvas, QPointF(200 + (step * 37) % 1500, 200 + (step * 53) % 700), Qt::NoButton);
    }
}

// A frame drag in the capture editor: every move replaces the base image by a crop one pixel over.
void BM_ReplaceBaseImage_100snapshots_100items(benchmark::State& state)
{
    const QPixmap desktop = picture(QSize(2400, 1400));
    const QSize crop(1920, 1080);
    // This canvas is never shown, so the loop times the replacement without a repaint.
    AnnotationCanvas canvas(desktop.copy(QRect(QPoint(100, 100), crop)), false);
    canvas.items = scene(crop, 100, 30, 300, 5);
    // Takes each snapshot before moving a different item; the count must not exceed the 100 items
    // of the scene.
    for (int i = 0; i < 100; ++i) {
        canvas.pushUndo();
        moveAnnotation(canvas.items[i], QPointF(1, 0)); // every snapshot differs
    }
    canvas.rerender();
    const QPixmap crops[2] = {desktop.copy(QRect(QPoint(101, 100), crop)), desktop.copy(QRect(QPoint(100, 100), crop))};
    int step = 0;
    // One step right and one back before the first memory reading keep first-use allocations out
    // of the growth. They also leave the crop at x = 100, where the loop expects it.
    canvas.replaceBaseImage(crops[0], 1, 0);
    canvas.replaceBaseImage(crops[1], -1, 0);
    const long before = residentKiB();
    for (auto _ : state) {
        // Odd steps go right and even steps left, so the shift passed always matches the change of
        // crop and the offsets cancel out over each pair.
        const bool right = ++step % 2;
        canvas.replaceBaseImage(crops[right ? 0 : 1], right ? 1 : -1, 0);
    }
    // Growth over the whole run, not per iteration.
    state.counters["rss_growth_KiB"] = double(residentKiB() - before);
    state.counters["undo"] = canvas.undoCount();
}

} // namespace

BENCHMARK(BM_PenStroke_3840x2160_100items)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stroke_1920x1080_100items)
    ->ArgsProduct({{int(AnnotationTool::Pen), int(AnnotationTool::Highlighter)}, {150, 600}})
    ->ArgNames({"tool", "points"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PenStroke_1920x40000_20items)->Unit(benchmark::kMillisecond);
// In this scene items 0, 50 and 99 are all pens, so the three runs differ by depth and not by kind
// of item.
BENCHMARK(BM_DragItem_3840x2160_100items)->Arg(0)->Arg(50)->Arg(99)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragItem_1920x40000_20items)->Arg(0)->Arg(10)->Arg(19)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoverSelect_50pens_2000points)->Unit(benchmark::kMillisecond);
// The fixed count makes the memory growth comparable between runs; being even, it ends on the
// starting crop.
BENCHMARK(BM_ReplaceBaseImage_100snapshots_100items)->Unit(benchmark::kMillisecond)->Iterations(400);

int main(int argc, char** argv)
{
    // Must come before QApplication, whose constructor loads the platform plugin. A value already
    // set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
