// Screen recording against the ffmpeg command line, in the same run on the same private Xvfb
// (1920x1080, then 3840x2160) with the same moving content and the same encoder settings: our X11
// stream and FFmpeg recorder (alone, and under the recording window) versus `ffmpeg -f x11grab`.
// Reports CPU seconds per recorded second, dropped frames and the delivered frame rate (distinct
// pictures a second: ffmpeg's duplicates do not count), on all cores and on two (taskset for
// ffmpeg, the same affinity for us), and at the end the ratio of ours to ffmpeg's delivered rate
// for each setting of the run. KAVELO_BENCH_SECONDS sets the length of each recording (default
// 10). On a shared machine compare within one run only. KAVELO_BENCH_LOAD=mixed runs every
// recording beside a busy desktop's neighbours (bench/mixed_load.h).
#include "bench/event_loop.h"
#include "bench/mixed_load.h"
#include "bench/moving_content.h"
#include "bench/private_display.h"
#include "bench/recording_compare.h"
#include "bench/temporary_settings.h"
#include "record/ffmpeg_recorder.h"
#include "record/ffmpeg_support.h"
#include "record/recording_format.h"
#include "record/screen_recording_window.h"
#include "record/screen_stream.h"
#include "record/x11_screen_stream.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>
#include <sys/resource.h>

#include <cmath>
#include <map>

namespace {

int recordSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KAVELO_BENCH_SECONDS");
    return seconds > 0 ? seconds : 10;
}

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPUs this program was started on (taskset narrows them for a whole run).
cpu_set_t const& startingCpus()
{
    static const cpu_set_t cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    return cpus;
}

// The first `cores` of the CPUs this program started on; all of them for 0.
cpu_set_t firstCpus(int cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && (cores <= 0 || taken < cores); ++cpu) {
        if (CPU_ISSET(cpu, &startingCpus())) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    }
    return set;
}

// The same as a CPU list for taskset ("4,5").
QString cpuList(int cores)
{
    const cpu_set_t set = firstCpus(cores);
    QStringList cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus << QString::number(cpu);
    }
    return cpus.join(QLatin1Char(','));
}

// Pins every thread of this process (and the threads they start) to the first `cores` of the
// CPUs it started on; 0 restores all of those.
void limitCores(int cores)
{
    const cpu_set_t set = firstCpus(cores);
    for (QString const& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(task.toInt(), sizeof set, &set);
}

struct Setting {
    const char* codec;  // "x264" or "vp9"
    int fps;
    int cores;          // 0 = all
};

RecordingFormat formatFor(Setting const& setting)
{
    const QList<RecordingFormat> table = recordingFormatTable();
    return QLatin1String(setting.codec) == QLatin1String("vp9") ? table[2] : table[0];
}

constexpr int kBitRate = 8'000'000;

// Delivered frame rates of this run by "ours/<setting>", "window/<setting>" and "ffmpeg/<setting>".
std::map<std::string, double>& deliveredRates()
{
    static std::map<std::string, double> rates;
    return rates;
}

std::string settingName(Setting const& setting)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    return std::to_string(size.height()) + "p/" + setting.codec + "/" + std::to_string(setting.fps) + "fps/"
        + (setting.cores > 0 ? std::to_string(setting.cores) + "cores" : std::string("allcores"));
}

void reportDelivered(benchmark::State& state, const char* kind, Setting const& setting, double framesPerSecond)
{
    state.counters["delivered_fps"] = framesPerSecond;
    deliveredRates()[kind + settingName(setting)] = framesPerSecond;
}

void printRatios()
{
    for (auto const& [name, rate] : deliveredRates()) {
        if (name.rfind("ffmpeg/", 0) != 0)
            continue;
        const std::string setting = name.substr(7);
        for (const char* ours : {"ours/", "window/"}) {
            const auto found = deliveredRates().find(ours + setting);
            if (found != deliveredRates().end() && rate > 0)
                std::printf("%-8s%-28s %5.1f fps vs ffmpeg %5.1f fps: ratio %.2f\n", ours, setting.c_str(), found->second, rate,
                            found->second / rate);
        }
    }
}

// Our engine as the recording window drives it: frames from the stream, one frame in flight,
// time stamps from the recorded time.
void runOurs(benchmark::State& state, Setting setting)
{
    for (auto _ : state) {
        limitCores(setting.cores);
        QTemporaryDir dir;
        QScreen* screen = QGuiApplication::primaryScreen();
        const RecordingFormat format = formatFor(setting);
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        stream->setScreen(screen);
        stream->setRegion(screen->geometry());
        stream->setFrameRate(setting.fps);
        FfmpegRecorder recorder;
        recorder.setMediaFormat(format);
        recorder.setOutputLocation(dir.filePath(QStringLiteral("ours.") + format.extension));
        recorder.setVideoBitRate(kBitRate);
        recorder.setVideoFrameRate(setting.fps);
        recorder.setVideoResolution(screen->geometry().size() * screen->devicePixelRatio());
        const qint64 durationMicros = qint64(recordSeconds()) * 1'000'000;
        QElapsedTimer clock;
        QImage pending;
        qint64 pendingMicros = 0;
        double cpuAtStart = 0;
        QEventLoop loop;
        auto sendPending = [&] {
            if (!pending.isNull() && recorder.sendVideoFrame(pending, pendingMicros))
                pending = QImage();
        };
        QObject::connect(&recorder, &FrameRecorder::readyToSendVideoFrame, &loop, sendPending);
        QObject::connect(stream.get(), &ScreenStream::frameAvailable, &loop, [&](QImage const& image, QRect const&) {
            if (!clock.isValid()) {
                cpuAtStart = cpuSeconds(RUSAGE_SELF);
                recorder.record();
                clock.start();
            }
            const qint64 now = clock.nsecsElapsed() / 1000;
            if (now >= durationMicros) {
                stream->setActive(false);
                recorder.stop(now);
                return;
            }
            // As the window: a frame still waiting for the encoder keeps its place.
            if (pending.isNull()) {
                pending = image;
                pendingMicros = now;
                sendPending();
            }
        });
        QObject::connect(&recorder, &FrameRecorder::recorderStateChanged, &loop, [&](QMediaRecorder::RecorderState s) {
            if (s == QMediaRecorder::StoppedState)
                loop.quit();
        });
        QObject::connect(stream.get(), &ScreenStream::errorOccurred, &loop, [&](ScreenStream::Error, QString const& text) {
            state.SkipWithError(qPrintable(text));
            loop.quit();
        });
        stream->setActive(true);
        loop.exec();
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuAtStart;
        state.counters["threads"] = QThread::idealThreadCount();
        limitCores(0);
        const qint64 expected = qint64(recordSeconds()) * setting.fps;
        const qint64 written = bench::videoFramesIn(recorder.actualLocation());
        state.counters["cpu_s_per_s"] = cpu / recordSeconds();
        state.counters["frames"] = double(written);
        state.counters["dropped"] = double(std::max<qint64>(0, expected - written));
        // Every frame of ours is a new grab: the engine merges, it never repeats.
        reportDelivered(state, "ours/", setting, double(written) / recordSeconds());
    }
}

// The whole product path: the recording window over the full screen, with its crop, composition
// and frame pump on top of the engine.
void runWindow(benchmark::State& state, Setting setting)
{
    for (auto _ : state) {
        limitCores(setting.cores);
        QTemporaryDir dir;
        const RecordingFormat format = formatFor(setting);
        {
            QSettings settings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("kavelo"), QStringLiteral("kavelo"));
            settings.setValue(QStringLiteral("recording/format"), format.id);
            settings.setValue(QStringLiteral("recording/frameRate"), setting.fps);
            settings.setValue(QStringLiteral("recording/videoBitRate"), kBitRate);
            settings.setValue(QStringLiteral("recording/microphone"), false);
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        QString written;
        bool finished = false;
        // Grabs that reach the window while it records: the pictures it can deliver.
        qint64 grabsUsed = 0;
        bool counting = false;
        setScreenStreamFactory([&](QObject* parent) -> ScreenStream* {
            auto* stream = new X11ScreenStream(parent);
            QObject::connect(stream, &ScreenStream::frameAvailable, stream, [&] { grabsUsed += counting ? 1 : 0; });
            return stream;
        });
        auto* window = new ScreenRecordingWindow(screen, screen->geometry(), dir.filePath(QStringLiteral("window.") + format.extension),
                                                 [&](bool, QString const& path, QString const&, QRect const&) {
                                                     written = path;
                                                     finished = true;
                                                 });
        window->startRecording();
        bench::idleUntil([&] { return window->isRecording() || finished; }, 10000);
        const double cpuAtStart = cpuSeconds(RUSAGE_SELF);
        counting = true;
        bench::idleUntil([&] { return finished; }, recordSeconds() * 1000);
        counting = false;
        if (!finished)
            window->stopRecording(false);
        bench::idleUntil([&] { return finished; }, 600000);
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuAtStart;
        limitCores(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setScreenStreamFactory({});
        const qint64 expected = qint64(recordSeconds()) * setting.fps;
        const qint64 frames = bench::videoFramesIn(written);
        state.counters["cpu_s_per_s"] = cpu / recordSeconds();
        state.counters["frames"] = double(frames);
        state.counters["dropped"] = double(std::max<qint64>(0, expected - frames));
        state.counters["grabs_used"] = double(grabsUsed);
        // The window repeats its last picture when no new grab came in time: count grabs.
        reportDelivered(state, "window/", setting, double(std::min<qint64>(frames, grabsUsed)) / recordSeconds());
    }
}

void runFfmpeg(benchmark::State& state, Setting setting)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen->geometry().size() * screen->devicePixelRatio();
        const bool vp9 = QLatin1String(setting.codec) == QLatin1String("vp9");
        const QString output = dir.filePath(vp9 ? QStringLiteral("ffmpeg.webm") : QStringLiteral("ffmpeg.mp4"));
        QStringList arguments = bench::x11grabArguments(QRect(QPoint(0, 0), size), setting.fps, kBitRate, vp9, recordSeconds());
        arguments << QStringList {"-y", output};
        QString program = QStringLiteral("ffmpeg");
        if (setting.cores > 0) {
            arguments.prepend(program);
            arguments.prepend(cpuList(setting.cores));
            arguments.prepend(QStringLiteral("-c"));
            program = QStringLiteral("taskset");
        }
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        QProcess ffmpeg;
        ffmpeg.start(program, arguments);
        ffmpeg.waitForFinished(recordSeconds() * 1000 + 60000);
        const double cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
        const QString log = QString::fromLocal8Bit(ffmpeg.readAllStandardError());
        // The last progress line: "frame=  300 fps= 30 ... dup=0 drop=0 speed=1x".
        auto lastCount = [&log](QString const& key) {
            qint64 value = 0;
            auto matches = QRegularExpression(key + QStringLiteral("=\\s*(\\d+)")).globalMatch(log);
            while (matches.hasNext())
                value = matches.next().captured(1).toLongLong();
            return value;
        };
        const qint64 expected = qint64(recordSeconds()) * setting.fps;
        const qint64 written = bench::videoFramesIn(output);
        if (written == 0)
            state.SkipWithError(qPrintable(log.right(400)));
        state.counters["cpu_s_per_s"] = cpu / recordSeconds();
        state.counters["frames"] = double(written);
        // Frames missing from the file, as for ours (with passthrough no grab is repeated).
        state.counters["dropped"] = double(std::max<qint64>(0, expected - written));
        state.counters["ffmpeg_dup"] = double(lastCount(QStringLiteral("dup")));
        state.counters["ffmpeg_drop"] = double(lastCount(QStringLiteral("drop")));
        reportDelivered(state, "ffmpeg/", setting, double(written) / recordSeconds());
    }
}

}

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--animate") == 0)
        return bench::animateScreen(argc, argv);
    int status = 0;
    if (bench::runsLoadRole(argc, argv, status))
        return status;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080"), QStringLiteral("3840x2160")}, status))
        return status;
    startingCpus();
    QApplication app(argc, argv);
    // The window reads its format and rate from settings: never the user's.
    bench::TemporarySettings temporarySettings;
    QProcess content;
    content.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--animate")});
    content.waitForStarted();
    QThread::sleep(2);
    std::unique_ptr<bench::MixedLoad> load = bench::MixedLoad::fromEnvironment(QString::fromLocal8Bit(argv[0]));

    const Setting settings[] = {
        {"x264", 30, 0}, {"x264", 30, 2}, {"vp9", 30, 0}, {"vp9", 30, 2}, {"x264", 60, 0}, {"x264", 60, 2},
    };
    for (Setting const& setting : settings) {
        const std::string name = std::string(setting.codec) + "/" + std::to_string(setting.fps) + "fps/"
            + (setting.cores > 0 ? std::to_string(setting.cores) + "cores" : std::string("allcores"));
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), runOurs, setting)->Iterations(1)->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("window/" + name).c_str(), runWindow, setting)->Iterations(1)->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("ffmpeg/" + name).c_str(), runFfmpeg, setting)->Iterations(1)->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    load.reset();
    printRatios();
    content.kill();
    content.waitForFinished();
    return 0;
}
