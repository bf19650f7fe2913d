// Live annotation while recording: GUI-thread time of one pointer move over the recording window
// in annotate mode, hovering with the eraser (its brush ring follows the pointer) and drawing with
// the pen or the highlighter, including the repaint it causes; and of one new picture read from
// beneath the canvas, which the canvas shows under the strokes (its repaint included). The region
// is the whole screen, the largest canvas.
//
// Without DISPLAY it runs itself on private Xvfb servers of 1920x1080 and 3840x2160.
#include "bench/event_loop.h"
#include "annotate/annotation_canvas.h"
#include "bench/private_display.h"
#include "bench/temporary_settings.h"
#include "record/recording_annotation_bar.h"
#include "record/screen_recording_window.h"
#include "support/fake_recording_engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void send(QWidget* target, QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, target->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

enum class Gesture { Hover, Pen, Highlighter };

AnnotationTool toolFor(Gesture gesture)
{
    switch (gesture) {
    case Gesture::Hover: return AnnotationTool::Eraser;
    case Gesture::Pen: return AnnotationTool::Pen;
    case Gesture::Highlighter: return AnnotationTool::Highlighter;
    }
    return AnnotationTool::Pen;
}

// A recording of the whole screen through the test engine's stream and recorder.
struct QuietRecording {
    QuietRecording()
        : window(new ScreenRecordingWindow(screen, screen->geometry(), dir.filePath(QStringLiteral("bench.mp4")),
                                           [this](bool, QString const&, QString const&, QRect const&) { done = true; }))
    {
    }

    // Starts the run with `frame`, pushed at the stream's pace until one is taken: the window holds
    // the picture while the screen under its hidden cards settles. Then the recorder takes nothing
    // and holds the one pending frame, so capture and the frame pump stay quiet and a benchmark
    // measures its own work alone. False when the run did not start.
    bool start(QImage const& frame)
    {
        window->startRecording();
        const bool started = engine.stream && bench::waitFor(
            [&] {
                Q_EMIT engine.stream->frameAvailable(frame, screen->geometry());
                bench::waitFor([&] { return window->isRecording(); }, 40);
                return window->isRecording();
            },
            5000);
        if (!started || !window->isRecording() || !engine.recorder)
            return false;
        engine.recorder->acceptFrames = false;
        return true;
    }

    void stop()
    {
        window->stopRecording(true);
        bench::waitFor([this] { return done; }, 20000);
    }

    QScreen* const screen = QGuiApplication::primaryScreen();
    QTemporaryDir dir;
    bool done = false;
    FakeRecordingEngine engine;
    QPointer<ScreenRecordingWindow> window;
};

// One move per iteration along a zigzag over the canvas, then the repaint it asked for.
void BM_PointerMove(benchmark::State& state)
{
    const auto gesture = static_cast<Gesture>(state.range(0));
    const int movesPerStroke = int(state.range(1));
    QuietRecording recording;
    QScreen* screen = recording.screen;
    QImage frame(screen->geometry().size() * screen->devicePixelRatio(), QImage::Format_RGB32);
    frame.fill(Qt::darkGray);
    if (!recording.start(frame)) {
        state.SkipWithError("recording did not start");
        return;
    }
    ScreenRecordingWindow* window = recording.window;
    window->setAnnotationMode(true);
    window->annotationToolBar()->selectAnnotationTool(int(toolFor(gesture)));
    const bool drawing = gesture != Gesture::Hover;
    bench::waitFor([] { return false; }, 300);

    AnnotationCanvas* canvas = window->annotationCanvas();
    const int width = canvas->width();
    const int height = canvas->height();
    QPointF point(width / 4.0, height / 4.0);
    const Qt::MouseButtons held = drawing ? Qt::LeftButton : Qt::NoButton;
    send(canvas, QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
    if (drawing)
        send(canvas, QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        // Strokes of 2.5 px moves (150 moves: a second and a bit of drawing), one row below the other.
        const int move = step % movesPerStroke;
        const double x = width / 8.0 + move * 2.5;
        const double y = height / 8.0 + (step / movesPerStroke % 100) * 6.0 + (move % 2);
        ++step;
        if (drawing && move == 0) {
            send(canvas, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
            point = QPointF(x, y);
            send(canvas, QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
        }
        send(canvas, QEvent::MouseMove, QPointF(x, y), Qt::NoButton, held);
        QCoreApplication::processEvents();
    }
    if (drawing)
        send(canvas, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    recording.stop();
}

// One picture per iteration from a stream that reads beneath the canvas, taken and shown by the
// canvas (with a stroke on it) before the next.
void BM_PictureUnderCanvas(benchmark::State& state)
{
    QuietRecording recording;
    QScreen* screen = recording.screen;
    QImage frames[2] {QImage(screen->geometry().size() * screen->devicePixelRatio(), QImage::Format_RGB32), QImage()};
    frames[0].fill(Qt::darkGray);
    frames[1] = frames[0].copy();
    frames[1].fill(Qt::gray);
    if (!recording.start(frames[0])) {
        state.SkipWithError("recording did not start");
        return;
    }
    recording.engine.stream->leavesWindowsOut = true;
    ScreenRecordingWindow* window = recording.window;
    window->setAnnotationMode(true);
    AnnotationCanvas* canvas = window->annotationCanvas();
    send(canvas, QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::LeftButton);
    send(canvas, QEvent::MouseMove, QPointF(600, 400), Qt::NoButton, Qt::LeftButton);
    send(canvas, QEvent::MouseButtonRelease, QPointF(600, 400), Qt::LeftButton, Qt::NoButton);
    bench::waitFor([] { return false; }, 300);
    int i = 0;
    for (auto _ : state) {
        // Past the window's frame throttle, not timed.
        state.PauseTiming();
        bench::waitFor([] { return false; }, 45);
        state.ResumeTiming();
        Q_EMIT recording.engine.stream->frameAvailable(frames[++i % 2], screen->geometry());
        canvas->repaint();
    }
    recording.stop();
}

}

BENCHMARK(BM_PictureUnderCanvas)->Unit(benchmark::kMillisecond)->Iterations(60);

BENCHMARK(BM_PointerMove)
    ->Args({int(Gesture::Hover), 150})
    ->Args({int(Gesture::Pen), 150})
    ->Args({int(Gesture::Pen), 600})
    ->Args({int(Gesture::Highlighter), 150})
    ->Args({int(Gesture::Highlighter), 600})
    ->ArgNames({"gesture", "movesPerStroke"})
   ->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char* argv[])
{
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080"), QStringLiteral("3840x2160")}, status))
        return status;
    QApplication app(argc, argv);
    bench::TemporarySettings temporarySettings;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
