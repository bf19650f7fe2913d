// The recording pipeline on an X server: GUI-thread time per frame (grab + crop + composition),
// with the grabs handed to the test engine's stream and taken by its recorder, and, with the real
// screen stream and FFmpeg recorder, frames written against frames expected over 10 s at 30 and
// 60 fps, also while a pen stroke is drawn. Run under `taskset -c 0,1` for the 2-core figures.
//
// Without DISPLAY it runs itself on private Xvfb servers of 1920x1080 and 3840x2160.
#include "bench/event_loop.h"
#include "annotate/annotation_canvas.h"
#include "bench/private_display.h"
#include "bench/temporary_settings.h"
#include "platform/screen_grabber.h"
#include "record/recording_annotation_bar.h"
#include "record/recording_control_panel.h"
#include "record/screen_recording_window.h"
#include "support/fake_recording_engine.h"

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
#include <ctime>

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

// Frames in the video stream of a finished file, as ffprobe counts them; -1 when it cannot.
qint64 videoFramesIn(QString const& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("v:0"), QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"),
                                            QStringLiteral("csv=p=0"), path});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        return -1;
    bool ok = false;
    const qint64 frames = probe.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? frames : -1;
}

struct Run {
    QTemporaryDir dir;
    QPointer<ScreenRecordingWindow> window;
    bool done = false;
    QString path;

    explicit Run(int fps)
    {
        auto settings = std::make_unique<QSettings>(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("kavelo"),
                                                    QStringLiteral("kavelo"));
        settings->setValue(QStringLiteral("recording/frameRate"), fps);
        settings->setValue(QStringLiteral("recording/format"), QStringLiteral("mp4-h264-aac"));
        settings.reset();
        window = new ScreenRecordingWindow(screen(), screen()->geometry(), dir.filePath(QStringLiteral("bench.mp4")),
                                           [this](bool ok, QString const& file, QString const&, QRect const&) {
                                               if (ok)
                                                   path = file;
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
    QPixmap overlay(window->regionInWindow().size());
    overlay.fill(Qt::transparent);
    QPainter painter(&overlay);
    painter.setPen(QPen(Qt::red, 12));
    painter.drawLine(QPoint(100, 100), QPoint(overlay.width() - 100, overlay.height() - 100));
    painter.end();
    window->annotationCanvas()->onImageChanged(overlay);
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One frame's work on the GUI thread: the read of the region, its delivery, the crop and convert,
// the composition (with an annotation overlay when asked) and the hand-over to the recorder. The
// grabs go through the test engine's stream and recorder, so no encoder shares the machine; the
// time is the GUI thread's CPU time from the grab to the frame taken, waits in the event loop aside.
void BM_GuiFrameCost(benchmark::State& state)
{
    FakeRecordingEngine engine;
    // The fastest frame rate: each iteration waits for the frame pump's next tick.
    Run run(60);
    ScreenRecordingWindow* window = run.window;
    window->startRecording();
    if (!engine.stream) {
        state.SkipWithError("recording did not start");
        return;
    }
    RegionGrabber grabber;
    const QRect region = screen()->geometry();
    const QRect native = nativeAreaOnScreen(screen()->geometry(), screen()->devicePixelRatio(), region);
    // Grabs at the stream's pace until one is taken: the window holds the picture while the
    // screen under its hidden cards settles.
    const bool started = bench::waitFor(
        [&] {
            Q_EMIT engine.stream->frameAvailable(grabber.grab(native), region);
            bench::waitFor([&] { return window->isRecording(); }, 40);
            return window->isRecording();
        },
        5000);
    if (!started || !window->isRecording() || !engine.recorder) {
        state.SkipWithError("recording did not start");
        return;
    }
    if (state.range(0))
        setOverlay(window);
    FakeFrameRecorder* recorder = engine.recorder;
    QElapsedTimer clock;
    for (auto _ : state) {
        recorder->frames.clear();
        recorder->frameTimes.clear();
        const double before = threadCpuSeconds();
        Q_EMIT engine.stream->frameAvailable(grabber.grab(native), region);
        clock.start();
        while (recorder->frames.isEmpty() && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(threadCpuSeconds() - before);
        if (recorder->frames.isEmpty()) {
            state.SkipWithError("no frame reached the recorder");
            break;
        }
    }
}

// Pen strokes over the canvas in annotate mode, each of 150 moves at a mouse's 125 a second,
// until `milliseconds` have passed.
void drawFor(ScreenRecordingWindow* window, int milliseconds)
{
    window->setAnnotationMode(true);
    window->annotationToolBar()->selectAnnotationTool(int(AnnotationTool::Pen));
    AnnotationCanvas* canvas = window->annotationCanvas();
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

// A real 10 s recording: frames in the finished file against what the frame rate asks for; with
// `drawing`, while pen strokes are drawn all the time.
void BM_FramesDelivered(benchmark::State& state)
{
    const int fps = int(state.range(0));
    const bool drawing = state.range(1) != 0;
    for (auto _ : state) {
        Run run(fps);
        ScreenRecordingWindow* window = run.window;
        window->startRecording();
        if (!bench::waitFor([window] { return window->isRecording(); }, 5000)) {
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
        const qint64 frames = run.path.isEmpty() ? -1 : videoFramesIn(run.path);
        if (frames < 0) {
            state.SkipWithError("no playable recording to count");
            return;
        }
        const double written = double(frames);
        state.counters["expected"] = std::floor(seconds * fps);
        state.counters["written"] = written;
        state.counters["dropped"] = std::max(0.0, std::floor(seconds * fps) - written);
    }
}

}

BENCHMARK(BM_GuiFrameCost)->Arg(0)->Arg(1)->ArgName("overlay")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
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
