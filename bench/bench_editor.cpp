// Capture editor costs: one frame-drag step and one annotation-move step at 3840 x 2160 with 100
// items, copy-and-finish until the editor is gone, and the history write.
#include "annotate/annotation.h"
#include "annotate/annotation_canvas.h"
#include "annotate/capture_editor.h"
#include "app/history_store.h"
#include "bench/screen_like.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Fills the canvas with a repeatable mix of seven kinds, using a fixed seed. The base image must
// be larger than 300 pixels in both directions for the random ranges to hold.
void addItems(AnnotationCanvas* canvas, int count)
{
    QRandomGenerator random(11);
    const QSizeF size = canvas->baseImage.size();
    for (int i = 0; i < count; ++i) {
        Annotation item;
        const AnnotationTool kinds[] = {AnnotationTool::Rectangle, AnnotationTool::Arrow, AnnotationTool::Pen,
                                        AnnotationTool::Line, AnnotationTool::NumberMarker, AnnotationTool::Highlighter,
                                        AnnotationTool::Ellipse};
        // The kinds repeat every seven items. With 100 items the last has i = 99, and 99 % 7 = 1
        // makes it the arrow that the item drag relies on.
        item.kind = kinds[i % 7];
        // Keep the top-left corner blank: the frame drags start there.
        item.p1 = QPointF(100 + random.bounded(size.width() - 300), 100 + random.bounded(size.height() - 300));
        // p1 stays 200 pixels short of the far edges and this adds less than 190, so the item's
        // box stays inside the image.
        item.p2 = item.p1 + QPointF(40 + random.bounded(150), 30 + random.bounded(150));
        item.color = QColor::fromHsv(i * 37 % 360, 200, 230);
        item.width = item.kind == AnnotationTool::Highlighter ? 20 : 3;
        if (isPathKind(item.kind)) {
            QPainterPath path(item.p1);
            // A zigzag of 20 segments, 160 pixels wide and at most 27 high.
            for (int step = 1; step <= 20; ++step)
                path.lineTo(item.p1 + QPointF(step * 8, (step % 4) * 9));
            item.path = path;
        }
        canvas->items.append(item);
    }
    // One redraw after the whole list is filled, since appending to it directly draws nothing by
    // itself.
    canvas->rerender();
}

// Takes a global position and maps it to the widget at the time of sending. During a frame drag
// the widget may move under the pointer, so a local position worked out earlier would no longer be
// the same point on screen.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint global)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The caller answers for the editor's end: the drag benchmarks delete it, while the copy benchmark
// waits until it is gone.
CaptureEditor* openEditor(QSize size, QRect selection, std::function<void(QPixmap const&)> finished = {})
{
    return new CaptureEditor(nullptr, QPixmap::fromImage(bench::screenLike(size)), selection, {}, std::move(finished), QString(), QColor("#ef4444"), 24,
                             QStringLiteral("DejaVu Sans"), 24, false, QRect(QPoint(0, 0), size));
}

enum class Drag { FrameMove, FrameResize, ItemMove };

// One pointer move of a drag, including the repaint it causes.
void dragSteps(benchmark::State& state, Drag drag)
{
    const QSize size(3840, 2160);
    CaptureEditor* editor = openEditor(size, QRect(400, 300, 2400, 1400));
    auto* canvas = editor->findChild<AnnotationCanvas*>();
    addItems(canvas, 100);
    // Lets the pending layout and first paint finish before positions are mapped and timing
    // starts.
    QApplication::processEvents();

    // Blank canvas moves the frame, its corner handle resizes it; the last item (an arrow, drawn on
    // top) is picked at its tail.
    const QPointF start = drag == Drag::ItemMove  ? canvas->items.last().p1 * canvas->displayScale
                        : drag == Drag::FrameMove ? QPointF(60, 60)
                                                  : QPointF(0, 0);
    // Fixed in global coordinates once, as the reference for every later move.
    const QPoint press = canvas->mapToGlobal(start.toPoint());
    sendMouse(canvas, QEvent::MouseButtonPress, press);
    int step = 0;
    for (auto _ : state) {
        // Runs over -20 to 19 across and -15 to 14 down, starting at (-20, -15). Most steps are
        // one pixel each way, with a jump back when a range wraps; the pattern repeats after 120
        // steps, so the drag never wanders off.
        const QPoint at = press + QPoint((step % 40) - 20, (step % 30) - 15);
        ++step;
        sendMouse(canvas, QEvent::MouseMove, at);
        // Runs the repaint inside the iteration; otherwise updates would pile up and be merged
        // untimed.
        QApplication::processEvents();
    }
    // Ends the drag before the editor is deleted, so it is not destroyed with the button down.
    sendMouse(canvas, QEvent::MouseButtonRelease, press);
    delete editor;
}

void BM_FrameMoveStep4K(benchmark::State& state)
{
    dragSteps(state, Drag::FrameMove);
}

void BM_FrameResizeStep4K(benchmark::State& state)
{
    dragSteps(state, Drag::FrameResize);
}

void BM_AnnotationMoveStep4K(benchmark::State& state)
{
    dragSteps(state, Drag::ItemMove);
}

// From the copy action until the editor is destroyed; the finished callback does what the
// application does: keep the image and add it to the history.
void BM_CopyAndFinish(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    QTemporaryDir folder;
    HistoryStore history(folder.path(), 100);
    QPixmap latest;
    for (auto _ : state) {
        // The callback holds references to `latest` and `history`, both declared outside the loop,
        // so they outlive each editor.
        CaptureEditor* editor = openEditor(size, QRect(QPoint(0, 0), size), [&](QPixmap const& image) {
            latest = image;
            history.add(image);
        });
        QPointer<CaptureEditor> alive(editor);
        // Opening and first paint are done before the clock starts.
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        editor->copyAndFinish();
        // QPointer turns null when the editor is destroyed. Events must keep running for a
        // deferred deletion to happen, and the loop has no time limit: it ends only once the
        // editor is gone.
        while (alive)
            QApplication::processEvents();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        // Waits after the time is taken, so the write is not counted and cannot slow the next
        // iteration.
        history.waitForPendingWrites();
    }
}

// add() on the GUI thread, and the whole write until the file is on disk.
void BM_HistoryAdd(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const QPixmap capture = QPixmap::fromImage(bench::screenLike(size));
    QTemporaryDir folder;
    HistoryStore history(folder.path(), 100);
    double written = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        history.add(capture);
        // Only the time add() holds the calling thread is reported as the iteration time.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        history.waitForPendingWrites();
        // The clock was not restarted, so this total includes add() as well as the wait for the
        // file.
        written += clock.nsecsElapsed() / 1e6;
    }
    // The mean over all iterations, in milliseconds.
    state.counters["file_written_ms"] = written / state.iterations();
}

}

BENCHMARK(BM_FrameMoveStep4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrameResizeStep4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnnotationMoveStep4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Manual time reports only what SetIterationTime() was given, leaving out the opening of the
// editor and the wait for the write. The fixed count bounds that untimed work.
BENCHMARK(BM_CopyAndFinish)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_HistoryAdd)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    // Replaces any platform set in the environment, and must run before QApplication loads its
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
