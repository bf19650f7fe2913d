// The recording pipeline on an X server with the real screen stream and FFmpeg recorder:
// GUI-thread time per frame (grab + crop + composition) and frames delivered against frames
// expected over 10 s at 30 and 60 fps, also while a pen stroke is drawn. Run under `taskset -c 0,1` for the 2-core figures.
//
// Without DISPLAY it runs itself on private Xvfb servers of 1920x1080 and 3840x2160.
#include "bench/event_loop.h"
#include "annotate/annotation_canvas.h"
#include "bench/private_display.h"
#include "bench/temporary_settings.h"
#include "platform/screen_grabber.h"
#include "record/frame_recorder.h"
#include "record/recording_annotation_bar.h"
#include "record/recording_control_panel.h"
#include "record/screen_recording_window.h"
#include "record/screen_stream.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

QScreen* screen()
{
    return QGuiApplication::primaryScreen();
}

void spin(int milliseconds)
{
    bench::waitFor([] { return false; }, milliseconds);
}

// Moving content for the encoder, drawn by a child process so it does not load our GUI thread.
int runAnimation(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    int phase = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &window, [&] {
        phase += 7;
        window.update();
    });
    struct Painter : QObject {
        int* phase;
        QWidget* target;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::Paint)
                return false;
            QPainter painter(target);
            const int w = target->width();
            const int h = target->height();
            for (int x = 0; x < w; x += 64) {
                for (int y = 0; y < h; y += 64)
                    painter.fillRect(x, y, 64, 64, QColor::fromHsv((x + y + *phase) % 360, 200, 220));
            }
            painter.setPen(Qt::white);
            painter.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString::number(*phase));
            return true;
        }
    } painterFilter;
    painterFilter.phase = &phase;
    painterFilter.target = &window;
    window.installEventFilter(&painterFilter);
    window.show();
    timer.start(16);
    return app.exec();
}

struct Run {
    QTemporaryDir dir;
    QPointer<ScreenRecordingWindow> window;
    bool done = false;
    qint64 framesSent = 0;
    qint64 framesWritten = 0;

    explicit Run(int fps)
    {
        auto settings = std::make_unique<QSettings>(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("kavelo"),
                                                    QStringLiteral("kavelo"));
        settings->setValue(QStringLiteral("recording/frameRate"), fps);
        settings->setValue(QStringLiteral("recording/format"), QStringLiteral("mp4-h264-aac"));
        settings.reset();
        window = new ScreenRecordingWindow(screen(), screen()->geometry(), dir.filePath(QStringLiteral("bench.mp4")),
                                           [this](bool, QString const&, QString const&, QRect const&) {
                                               framesSent = window->framesSent;
                                               framesWritten = window->recorder->videoFramesWritten();
                                               done = true;
                                           });
        bench::waitFor([this] { return window->isVisible(); }, 5000);
        spin(300);
    }
    ~Run()
    {
        if (window) {
            window->stopRecording(true);
            bench::waitFor([this] { return done; }, 20000);
        }
    }
};

void setOverlay(ScreenRecordingWindow* window)
{
    QPixmap overlay(window->localRegion.size());
    overlay.fill(Qt::transparent);
    QPainter painter(&overlay);
    painter.setPen(QPen(Qt::red, 12));
    painter.drawLine(QPoint(100, 100), QPoint(overlay.width() - 100, overlay.height() - 100));
    painter.end();
    window->canvas->onImageChanged(overlay);
}

// One frame's work on the GUI thread: the stream's read of the region, the crop and convert, the
// composition (with an annotation overlay when asked) and the hand-over to the recorder.
void BM_GuiFrameCost(benchmark::State& state)
{
    Run run(30);
    ScreenRecordingWindow* window = run.window;
    window->startRecording();
    if (!bench::waitFor([window] { return window->recording; }, 5000)) {
        state.SkipWithError("recording did not start");
        return;
    }
    // The timers stay quiet inside the loop; this measures the work of one tick of each.
    window->frameTimer.stop();
    window->screenStream->setActive(false);
    if (state.range(0))
        setOverlay(window);
    RegionGrabber grabber;
    const QRect native = nativeAreaOnScreen(screen()->geometry(), screen()->devicePixelRatio(), window->region);
    for (auto _ : state) {
        const QImage image = grabber.grab(native);
        window->frameThrottle.invalidate();
        window->onVideoFrame(image, window->region);
        window->pendingVideoFrame = QImage();
        // A frame is always due, so every iteration composes and hands over.
        window->nextFrameSlot = 0;
        window->pushVideoFrame();
    }
}

// Pen strokes over the canvas in annotate mode, each of 150 moves at a mouse's 125 a second,
// until `milliseconds` have passed.
void drawFor(ScreenRecordingWindow* window, int milliseconds)
{
    window->setAnnotationMode(true);
    window->annotationBar->selectAnnotationTool(int(AnnotationTool::Pen));
    AnnotationCanvas* canvas = window->canvas;
    auto send = [canvas](QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, position, canvas->mapToGlobal(position), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    };
    const double width = canvas->width();
    const double height = canvas->height();
    QElapsedTimer clock;
    clock.start();
    QPointF point;
    for (int move = 0; clock.elapsed() < milliseconds; ++move) {
        const int stroke = move / 150;
        const double t = (move % 150) / 150.0;
        const QPointF next(width / 8 + width * 3 / 4 * t, height / 8 + (stroke % 12) * height / 16 + height / 24 * std::sin(move / 10.0));
        if (move % 150 == 0) {
            if (move > 0)
                send(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
            send(QEvent::MouseButtonPress, next, Qt::LeftButton, Qt::LeftButton);
        }
        point = next;
        send(QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton);
        const qint64 due = (move + 1) * 8;
        bench::waitFor([&clock, due] { return clock.elapsed() >= due; }, 1000);
    }
    send(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
}

// A real 10 s recording: frames the recorder wrote against what the frame rate asks for; with
// `drawing`, while pen strokes are drawn all the time.
void BM_FramesDelivered(benchmark::State& state)
{
    const int fps = int(state.range(0));
    const bool drawing = state.range(1) != 0;
    for (auto _ : state) {
        Run run(fps);
        ScreenRecordingWindow* window = run.window;
        window->startRecording();
        if (!bench::waitFor([window] { return window->recording; }, 5000)) {
            state.SkipWithError("recording did not start");
            return;
        }
        const qint64 startMicros = window->recordedMicros();
        if (drawing)
            drawFor(window, 10000);
        else
            spin(10000);
        const double seconds = (window->recordedMicros() - startMicros) / 1e6;
        window->stopRecording(false);
        bench::waitFor([&run] { return run.done; }, 20000);
        const double written = double(run.framesWritten);
        state.counters["expected"] = std::floor(seconds * fps);
        state.counters["sent"] = double(run.framesSent);
        state.counters["written"] = written;
        state.counters["dropped"] = std::max(0.0, std::floor(seconds * fps) - written);
    }
}

}

BENCHMARK(BM_GuiFrameCost)->Arg(0)->Arg(1)->ArgName("overlay")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_FramesDelivered)->ArgsProduct({{30, 60}, {0, 1}})->ArgNames({"fps", "drawing"})->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--animate") == 0)
        return runAnimation(argc, argv);
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080"), QStringLiteral("3840x2160")}, status))
        return status;
    QApplication app(argc, argv);
    bench::TemporarySettings temporarySettings;
    QProcess animation;
    animation.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--animate")});
    animation.waitForStarted(5000);
    spin(1500);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    animation.kill();
    animation.waitForFinished(2000);
    return 0;
}
