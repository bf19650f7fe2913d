// Per-move costs of the annotation canvas on large images.
#include "annotate/annotation_canvas.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// A screenshot-like picture: flat panels with some noise.
QPixmap picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(1);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int panel = ((x / 300) + (y / 200)) % 3 * 60;
            line[x] = qRgb(40 + panel, 80 + panel / 2, 120 + (random.generate() & 15));
        }
    }
    return QPixmap::fromImage(image);
}

Annotation pen(QRandomGenerator& random, QSize area, int points, AnnotationTool kind = AnnotationTool::Pen)
{
    Annotation item;
    item.kind = kind;
    item.color = QColor("#ef4444");
    item.width = 4;
    item.size = 32;
    QPointF p(random.bounded(area.width() - 400) + 200, random.bounded(area.height() - 400) + 200);
    item.p1 = p;
    item.path = QPainterPath(p);
    double angle = random.bounded(6.28);
    for (int i = 1; i < points; ++i) {
        angle += random.bounded(0.6) - 0.3;
        p += QPointF(std::cos(angle), std::sin(angle)) * 3.0;
        item.path.lineTo(p);
    }
    item.p2 = p;
    return item;
}

Annotation shape(QRandomGenerator& random, QSize area, int i)
{
    static constexpr AnnotationTool kinds[] = {AnnotationTool::Rectangle, AnnotationTool::Arrow, AnnotationTool::Ellipse,
                                               AnnotationTool::Line,      AnnotationTool::Text,  AnnotationTool::NumberMarker};
    Annotation item;
    item.kind = kinds[i % 6];
    item.color = QColor("#2563eb");
    item.p1 = QPointF(random.bounded(area.width() - 300), random.bounded(area.height() - 300));
    item.p2 = item.p1 + QPointF(random.bounded(250) + 20, random.bounded(250) + 20);
    if (item.kind == AnnotationTool::NumberMarker)
        item.p2 = item.p1;
    item.text = QStringLiteral("Note %1").arg(i);
    item.font.setPixelSize(24);
    item.number = i;
    item.size = 32;
    return item;
}

// n items: `pens` pens of `points` points, `mosaics` mosaic strokes, shapes for the rest (z-order mixed).
AnnotationList scene(QSize area, int n, int pens, int points, int mosaics)
{
    QRandomGenerator random(42);
    AnnotationList items;
    for (int i = 0; i < n; ++i) {
        if (i % (n / pens) == 0 && pens-- > 0)
            items << pen(random, area, points);
        else if (i % (n / mosaics) == n / mosaics / 2 && mosaics-- > 0)
            items << pen(random, area, 60, AnnotationTool::Mosaic);
        else
            items << shape(random, area, i);
    }
    return items;
}

void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

struct ShownCanvas {
    AnnotationCanvas canvas;
    ShownCanvas(QSize size, AnnotationList items)
        : canvas(picture(size), false)
    {
        canvas.items = std::move(items);
        canvas.rerender();
        canvas.show();
        QCoreApplication::processEvents();
    }
};

// One pointer move as the user makes it: the event, then the repaint it causes.
void moveAndPaint(AnnotationCanvas& canvas, QPointF pos, Qt::MouseButtons buttons)
{
    mouse(&canvas, QEvent::MouseMove, pos, buttons);
    QCoreApplication::processEvents();
}

void penStroke(benchmark::State& state, QSize size, AnnotationList items)
{
    ShownCanvas shown(size, std::move(items));
    AnnotationCanvas& canvas = shown.canvas;
    canvas.tool = AnnotationTool::Pen;
    const QPointF start(size.width() / 2.0, std::min(size.height() / 2.0, 1500.0));
    int step = 0;
    mouse(&canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (auto _ : state) {
        if (++step == 300) { // a stroke of 300 points, then a new one
            state.PauseTiming();
            mouse(&canvas, QEvent::MouseButtonRelease, start, Qt::NoButton);
            canvas.undo();
            mouse(&canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
            QCoreApplication::processEvents();
            step = 0;
            state.ResumeTiming();
        }
        const double a = step * 0.05;
        moveAndPaint(canvas, start + QPointF(std::cos(a) * step, std::sin(a) * step), Qt::LeftButton);
    }
}

void dragItem(benchmark::State& state, QSize size, AnnotationList items, int index)
{
    ShownCanvas shown(size, std::move(items));
    AnnotationCanvas& canvas = shown.canvas;
    canvas.tool = AnnotationTool::Select;
    Annotation const& item = canvas.items[index];
    const bool byEnd = item.kind == AnnotationTool::Pen || item.kind == AnnotationTool::Line || item.kind == AnnotationTool::Arrow;
    const QPointF grip = byEnd ? item.p1 : QPointF(annotationBounds(item).left(), annotationBounds(item).center().y());
    canvas.selectedIndex = index;
    mouse(&canvas, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    if (canvas.selectedIndex != index) {
        state.SkipWithError("press missed the item");
        return;
    }
    moveAndPaint(canvas, grip + QPointF(1, 1), Qt::LeftButton); // the drag starts: one undo step
    int step = 0;
    for (auto _ : state) {
        ++step;
        moveAndPaint(canvas, grip + QPointF(std::sin(step * 0.1) * 80, std::cos(step * 0.07) * 60), Qt::LeftButton);
    }
    mouse(&canvas, QEvent::MouseButtonRelease, grip, Qt::NoButton);
}

void BM_PenStroke_3840x2160_100items(benchmark::State& state)
{
    penStroke(state, QSize(3840, 2160), scene(QSize(3840, 2160), 100, 30, 300, 5));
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
        moveAndPaint(canvas, QPointF(200 + (step * 37) % 1500, 200 + (step * 53) % 700), Qt::NoButton);
    }
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return status.readAll().split(' ').value(1).toLong() * 4;
}

// A frame drag in the capture editor: every move replaces the base image by a crop one pixel over.
void BM_ReplaceBaseImage_100snapshots_100items(benchmark::State& state)
{
    const QPixmap desktop = picture(QSize(2400, 1400));
    const QSize crop(1920, 1080);
    AnnotationCanvas canvas(desktop.copy(QRect(QPoint(100, 100), crop)), false);
    canvas.items = scene(crop, 100, 30, 300, 5);
    for (int i = 0; i < 100; ++i) {
        canvas.pushUndo();
        moveAnnotation(canvas.items[i], QPointF(1, 0)); // every snapshot differs
    }
    canvas.rerender();
    const QPixmap crops[2] = {desktop.copy(QRect(QPoint(101, 100), crop)), desktop.copy(QRect(QPoint(100, 100), crop))};
    int step = 0;
    canvas.replaceBaseImage(crops[0], 1, 0);
    canvas.replaceBaseImage(crops[1], -1, 0);
    const long before = residentKiB();
    for (auto _ : state) {
        const bool right = ++step % 2;
        canvas.replaceBaseImage(crops[right ? 0 : 1], right ? 1 : -1, 0);
    }
    state.counters["rss_growth_KiB"] = double(residentKiB() - before);
    state.counters["undo"] = canvas.undoCount();
}

} // namespace

BENCHMARK(BM_PenStroke_3840x2160_100items)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PenStroke_1920x40000_20items)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragItem_3840x2160_100items)->Arg(0)->Arg(50)->Arg(99)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragItem_1920x40000_20items)->Arg(0)->Arg(10)->Arg(19)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoverSelect_50pens_2000points)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceBaseImage_100snapshots_100items)->Unit(benchmark::kMillisecond)->Iterations(400);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
