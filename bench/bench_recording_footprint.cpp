// What a recording costs besides its own CPU, against `ffmpeg -f x11grab` of the same area in the
// same run on the same private Xvfb (1920x1080, then 3840x2160), 30 fps, x264 at 8 Mbps: the
// recording process's peak resident memory and the X server's CPU seconds while it runs (from
// /proc/<Xvfb pid>/stat; "net" subtracts what the server spends on the moving content alone, at
// the idle run's rate over the recorder's whole life: ours also starts a program and a window).
// The X server's CPU is also given from ours' first encoded frame on ("while recording"; ffmpeg's
// from its start): opening a screen-sized translucent window costs the server a fixed amount that
// does not grow with the recording. Ours is the recording window in a process of its own, as in
// the program. Both the whole screen and a region of two thirds of it. KAVELO_BENCH_SECONDS sets
// the length (default 10); KAVELO_BENCH_COMPOSITOR=1 records under xcompmgr;
// KAVELO_BENCH_HIDDEN_WINDOW=1 takes our window off the screen while it records. For the region,
// ffmpeg also records with its own outline shown round the area (-show_region), as ours shows its
// frame: any window drawn round the area makes the X server clip the drawing beneath it.
// KAVELO_BENCH_LOAD lists the loads to record under, one after the other ("busy,mixed"): "busy"
// is busy loops alone, four per core unless KAVELO_BENCH_BUSY_LOOPS says; "mixed" adds a busy
// desktop's neighbours (bench/mixed_load.h: a second X client drawing and reading the screen back,
// a process streaming through memory); "none" (the default) no load. Under each load every
// recorder's distinct pictures (a repeated one does not count), its CPU seconds and its peak
// memory are printed beside ffmpeg's, with the goals: at least 0.95x ffmpeg's distinct frames, at
// most 1.5x its memory. KAVELO_BENCH_ROUNDS runs every case that many times in turn (default 1)
// and compares the medians: a shared machine's load changes from one recording to the next, so
// ours and ffmpeg's alternate within each load. The content is a 30 fps test video played by
// ffplay over the whole screen (the moving bars of bench/moving_content.h without ffplay).
// The loads and the recorders share a scheduling group apart from the X server and the player.
// Ours also reports how long its file lasts against the span from Start (Return) to the stop
// (Escape), and against the recording clock its panel showed at the stop.
#include "app/app_settings.h"
#include "bench/event_loop.h"
#include "bench/moving_content.h"
#include "bench/median.h"
#include "bench/mixed_load.h"
#include "bench/private_display.h"
#include "bench/process_status.h"
#include "bench/recording_compare.h"
#include "bench/temporary_settings.h"
#include "record/recording_format.h"
#include "record/screen_recording_window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace {

constexpr int kFrameRate = 30;
constexpr int kBitRate = 8'000'000;

int recordSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KAVELO_BENCH_SECONDS");
    return seconds > 0 ? seconds : 10;
}

// User and system CPU seconds of a process so far.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces: utime and stime
    // are fields 14 and 15, the 12th and 13th after it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The X server this program draws on: tests/with-xvfb.sh started it beside us.
qint64 xServerPid()
{
    const QByteArray parent = QByteArray::number(qint64(getppid()));
    for (QString const& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (text.contains("(Xvfb)") && fields.value(1) == parent)
            return entry.toLongLong();
    }
    return 0;
}

// CPU seconds of the children this process has waited for.
double childrenCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Footprint {
    double peakRssMb = 0;
    // The recorder's own CPU seconds, all its threads.
    double cpu = 0;
    double xServerCpu = 0;
    // From the recorder's start to its end.
    double seconds = 0;
    // The same from the recording's start (ours: its first encoded frame) to its end.
    double recordingXServerCpu = 0;
    double recordingSeconds = 0;
    qint64 frames = 0;
    qint64 distinctFrames = 0;
    // Timed whole-screen grabs stood in for the region's stream.
    bool screenGrabs = false;
    // Ours: from Start (Return) to the first encoded frame, from Start to the stop (Escape), the
    // panel's clock at the stop, and the file's length; seconds.
    double startDelay = 0;
    double startToStop = 0;
    double clockAtStop = 0;
    double fileSeconds = 0;
};

// Runs a recording process to its end, sampling its resident memory every 20 ms.
Footprint runRecording(QString const& program, QStringList const& arguments, QString const& output)
{
    const qint64 server = xServerPid();
    const double xBefore = processCpuSeconds(server);
    // The load's children live on: the recorder is the only child waited for meanwhile.
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForStarted();
    qint64 peakKb = 0;
    QByteArray printed;
    double xAtRecording = xBefore;
    qint64 nsAtRecording = 0;
    while (!process.waitForFinished(20)) {
        peakKb = std::max({peakKb, bench::statusKb("VmRSS", process.processId()), bench::statusKb("VmHWM", process.processId())});
        const bool before = !printed.contains("recording\n");
        printed += process.readAll();
        if (before && printed.contains("recording\n")) {
            xAtRecording = processCpuSeconds(server);
            nsAtRecording = clock.nsecsElapsed();
        }
    }
    Footprint result;
    result.cpu = childrenCpuSeconds() - cpuBefore;
    const double xAfter = processCpuSeconds(server);
    result.xServerCpu = xAfter - xBefore;
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.recordingXServerCpu = xAfter - xAtRecording;
    result.recordingSeconds = double(clock.nsecsElapsed() - nsAtRecording) / 1e9;
    // Ours reports its own high-water mark as it ends, which the sampling may miss.
    const QString log = QString::fromLocal8Bit(printed + process.readAll());
    for (QString const& line : log.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("peak_rss_kb ")))
            peakKb = std::max(peakKb, line.mid(12).toLongLong());
        if (line == QLatin1String("screen_grabs 1"))
            result.screenGrabs = true;
        const QStringList field = line.split(QLatin1Char(' '));
        if (field.size() == 2 && field[0] == QLatin1String("start_delay_ms"))
            result.startDelay = field[1].toDouble() / 1000;
        if (field.size() == 2 && field[0] == QLatin1String("start_to_stop_ms"))
            result.startToStop = field[1].toDouble() / 1000;
        if (field.size() == 2 && field[0] == QLatin1String("clock_at_stop_ms"))
            result.clockAtStop = field[1].toDouble() / 1000;
    }
    result.peakRssMb = double(peakKb) / 1024.0;
    result.frames = output.isEmpty() ? 0 : bench::videoFramesIn(output);
    result.distinctFrames = output.isEmpty() ? 0 : bench::distinctFramesIn(output);
    result.fileSeconds = output.isEmpty() ? 0 : bench::durationSecondsOf(output);
    if (!output.isEmpty() && result.frames == 0)
        std::fprintf(stderr, "%s\n", qPrintable(log.right(600)));
    return result;
}

enum class Recorder { Idle, Ours, Ffmpeg, FfmpegOutlined };

char const* recorderName(Recorder recorder)
{
    switch (recorder) {
    case Recorder::Idle:
        return "idle";
    case Recorder::Ours:
        return "ours";
    case Recorder::Ffmpeg:
        return "ffmpeg";
    case Recorder::FfmpegOutlined:
        return "ffmpeg-outlined";
    }
    return "";
}

// The loads KAVELO_BENCH_LOAD lists, in order; "none" without it.
QStringList loadNames()
{
    const QStringList names = qEnvironmentVariable("KAVELO_BENCH_LOAD").split(QLatin1Char(','), Qt::SkipEmptyParts);
    return names.isEmpty() ? QStringList {QStringLiteral("none")} : names;
}

struct Case {
    Recorder recorder;
    bool region;
    int load; // in loadNames()
};

// Starts the load a case records under when it differs from the one running: the cases of one
// load are registered together, so each load starts once.
void useLoad(int load)
{
    static std::unique_ptr<bench::MixedLoad> running;
    static int current = -1;
    if (load == current)
        return;
    running.reset();
    current = load;
    running = bench::MixedLoad::named(loadNames().value(load), QCoreApplication::applicationFilePath());
}

// The area recorded, in root pixels: the whole screen or its middle two thirds.
QRect recordedArea(bool region)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole(QPoint(0, 0), screen->geometry().size() * screen->devicePixelRatio());
    if (!region)
        return whole;
    return QRect(whole.width() / 6, whole.height() / 6, whole.width() * 2 / 3 / 2 * 2, whole.height() * 2 / 3 / 2 * 2);
}

std::string areaName(bool region)
{
    const QRect area = recordedArea(region);
    return std::to_string(area.width()) + "x" + std::to_string(area.height());
}

std::map<std::string, Footprint>& results()
{
    static std::map<std::string, Footprint> all;
    return all;
}

// Every round's result of a case.
std::map<std::string, std::vector<Footprint>>& rounds()
{
    static std::map<std::string, std::vector<Footprint>> all;
    return all;
}

double medianOf(std::vector<Footprint> const& runs, double (*field)(Footprint const&))
{
    std::vector<double> values;
    for (Footprint const& run : runs)
        values.push_back(field(run));
    return bench::median(values);
}

int roundCount()
{
    return std::max(1, qEnvironmentVariableIntValue("KAVELO_BENCH_ROUNDS"));
}

std::string caseKey(Case const& which, Recorder recorder)
{
    return loadNames().value(which.load).toStdString() + "/" + areaName(which.region) + "/" + recorderName(recorder);
}

void runCase(benchmark::State& state, Case which)
{
    useLoad(which.load);
    for (auto _ : state) {
        QTemporaryDir dir;
        const QRect area = recordedArea(which.region);
        Footprint footprint;
        if (which.recorder == Recorder::Idle) {
            const qint64 server = xServerPid();
            const double before = processCpuSeconds(server);
            QElapsedTimer clock;
            clock.start();
            QThread::sleep(recordSeconds());
            footprint.xServerCpu = processCpuSeconds(server) - before;
            footprint.seconds = double(clock.nsecsElapsed()) / 1e9;
        } else if (which.recorder == Recorder::Ours) {
            const QString output = dir.filePath(QStringLiteral("ours.mp4"));
            footprint = runRecording(QCoreApplication::applicationFilePath(),
                                     {QStringLiteral("--record"), QString::number(area.x()), QString::number(area.y()),
                                      QString::number(area.width()), QString::number(area.height()), output},
                                     output);
        } else {
            const QString output = dir.filePath(QStringLiteral("ffmpeg.mp4"));
            QStringList arguments = bench::x11grabArguments(area, kFrameRate, kBitRate, false, recordSeconds());
            if (which.recorder == Recorder::FfmpegOutlined) {
                // An option of the input: before it.
                const qsizetype input = arguments.indexOf(QStringLiteral("-i"));
                arguments.insert(input, QStringLiteral("1"));
                arguments.insert(input, QStringLiteral("-show_region"));
            }
            footprint = runRecording(QStringLiteral("ffmpeg"), arguments << QStringLiteral("-y") << output, output);
        }
        if (which.recorder != Recorder::Idle && footprint.frames == 0)
            state.SkipWithError("nothing was recorded");
        state.counters["peak_rss_MB"] = footprint.peakRssMb;
        state.counters["xserver_cpu_s"] = footprint.xServerCpu;
        state.counters["frames"] = double(footprint.frames);
        state.counters["distinct_frames"] = double(footprint.distinctFrames);
        state.counters["cpu_s"] = footprint.cpu;
        state.counters["seconds"] = footprint.seconds;
        results()[caseKey(which, which.recorder)] = footprint;
        rounds()[caseKey(which, which.recorder)].push_back(footprint);
    }
}

void printAreaComparison(int load, bool region)
{
    const std::string area = areaName(region);
    const std::string prefix = loadNames().value(load).toStdString() + "/" + area;
    const auto idle = results().find(prefix + "/idle");
    const auto ours = results().find(prefix + "/ours");
    const auto ffmpeg = results().find(prefix + "/ffmpeg");
    if (idle == results().end() || ours == results().end() || ffmpeg == results().end())
        return;
    const double idleRate = idle->second.xServerCpu / std::max(1.0, idle->second.seconds);
    const double oursNet = ours->second.xServerCpu - idleRate * ours->second.seconds;
    const double ffmpegNet = ffmpeg->second.xServerCpu - idleRate * ffmpeg->second.seconds;
    // Under load the two deliver different frame counts, and each frame is one read of the
    // area: the net cost per frame compares the reads themselves.
    const double oursPerFrame = oursNet * 1000 / double(std::max<qint64>(1, ours->second.frames));
    const double ffmpegPerFrame = ffmpegNet * 1000 / double(std::max<qint64>(1, ffmpeg->second.frames));
    const double oursRecording = ours->second.recordingXServerCpu - idleRate * ours->second.recordingSeconds;
    const double ffmpegRecording = ffmpeg->second.recordingXServerCpu - idleRate * ffmpeg->second.recordingSeconds;
    std::printf("%-10s resident %6.1f MB vs ffmpeg %6.1f MB (%.2fx); X server %.2f s in %.1f s vs %.2f s in %.1f s, "
                "net %.2f s vs %.2f s (%.2fx); frames %lld vs %lld, net per frame %.1f ms vs %.1f ms (%.2fx)%s\n",
                area.c_str(), ours->second.peakRssMb, ffmpeg->second.peakRssMb,
                ours->second.peakRssMb / std::max(1.0, ffmpeg->second.peakRssMb), ours->second.xServerCpu,
                ours->second.seconds, ffmpeg->second.xServerCpu, ffmpeg->second.seconds, oursNet, ffmpegNet,
                oursNet / std::max(0.01, ffmpegNet), static_cast<long long>(ours->second.frames),
                static_cast<long long>(ffmpeg->second.frames), oursPerFrame, ffmpegPerFrame,
                oursPerFrame / std::max(0.01, ffmpegPerFrame), ours->second.screenGrabs ? " (ours fell back to whole-screen grabs)" : "");
    std::printf("%-10s while recording: X server net %.2f s in %.1f s vs %.2f s in %.1f s (%.2fx)\n", area.c_str(),
                oursRecording, ours->second.recordingSeconds, ffmpegRecording, ffmpeg->second.recordingSeconds,
                oursRecording / std::max(0.01, ffmpegRecording));
    auto distinct = [](Footprint const& run) { return double(run.distinctFrames); };
    auto cpu = [](Footprint const& run) { return run.cpu; };
    auto memory = [](Footprint const& run) { return run.peakRssMb; };
    std::vector<Footprint> const& o = rounds()[prefix + "/ours"];
    std::vector<Footprint> const& f = rounds()[prefix + "/ffmpeg"];
    std::printf("%-10s medians of %zu rounds: distinct frames %.0f vs ffmpeg %.0f: %.2fx (goal >= 0.95); CPU %.2f s vs "
                "%.2f s (%.2fx); peak memory %.1f MB vs %.1f MB: %.2fx (goal <= 1.5)\n",
                area.c_str(), o.size(), medianOf(o, distinct), medianOf(f, distinct),
                medianOf(o, distinct) / std::max(1.0, medianOf(f, distinct)), medianOf(o, cpu), medianOf(f, cpu),
                medianOf(o, cpu) / std::max(0.01, medianOf(f, cpu)), medianOf(o, memory), medianOf(f, memory),
                medianOf(o, memory) / std::max(1.0, medianOf(f, memory)));
    for (size_t i = 0; i < std::min(o.size(), f.size()); ++i)
        std::printf("%-10s round %zu: distinct %lld vs %lld (%.2fx)\n", area.c_str(), i + 1,
                    static_cast<long long>(o[i].distinctFrames), static_cast<long long>(f[i].distinctFrames),
                    double(o[i].distinctFrames) / double(std::max<qint64>(1, f[i].distinctFrames)));
    auto fileToSpan = [](Footprint const& run) { return run.fileSeconds / std::max(0.001, run.startToStop); };
    auto fileToClock = [](Footprint const& run) { return run.fileSeconds / std::max(0.001, run.clockAtStop); };
    auto startDelay = [](Footprint const& run) { return run.startDelay; };
    std::printf("%-10s medians: ours' file lasts %.2fx the Start-to-stop span and %.2fx the panel's clock at the stop; "
                "Start to the first frame %.2f s\n",
                area.c_str(), medianOf(o, fileToSpan), medianOf(o, fileToClock), medianOf(o, startDelay));
    const auto outlined = results().find(prefix + "/ffmpeg-outlined");
    if (outlined != results().end()) {
        const double outlinedRecording = outlined->second.recordingXServerCpu - idleRate * outlined->second.recordingSeconds;
        std::printf("%-10s while recording: X server net %.2f s vs %.2f s in %.1f s for ffmpeg showing its outline (%.2fx)\n",
                    area.c_str(), oursRecording, outlinedRecording, outlined->second.recordingSeconds,
                    oursRecording / std::max(0.01, outlinedRecording));
    }
}

void printComparison()
{
    for (int load = 0; load < loadNames().size(); ++load) {
        std::printf("--- load: %s ---\n", qPrintable(loadNames()[load]));
        for (bool region : {false, true})
            printAreaComparison(load, region);
    }
}

// The second role: the recording window over `area` for the set length, then the process's peak
// resident memory on stdout.
int recordWithWindow(int argc, char* argv[])
{
    QApplication app(argc, argv);
    bench::TemporarySettings temporarySettings;
    {
        const auto settings = openKaveloSettings();
        settings->setValue(QStringLiteral("recording/format"), recordingFormatTable().constFirst().id);
        settings->setValue(QStringLiteral("recording/frameRate"), kFrameRate);
        settings->setValue(QStringLiteral("recording/videoBitRate"), kBitRate);
        settings->setValue(QStringLiteral("recording/microphone"), false);
    }
    const QStringList args = bench::arguments(argc, argv, 2);
    QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen->devicePixelRatio();
    const QRect area(QPoint(qRound(args.value(0).toInt() / ratio), qRound(args.value(1).toInt() / ratio)),
                     QSize(qRound(args.value(2).toInt() / ratio), qRound(args.value(3).toInt() / ratio)));
    bool finished = false;
    bool screenGrabs = false;
    ScreenRecordingWindow* window = nullptr;
    // From Start (the user's Return) on.
    QElapsedTimer sinceStart;
    window = new ScreenRecordingWindow(screen, area.translated(screen->geometry().topLeft()), args.value(4),
                                       [&](bool, QString const&, QString const&, QRect const&) {
                                           // Whether timed whole-screen grabs stood in for the region's stream.
                                           screenGrabs = window->usesScreenGrabs();
                                           finished = true;
                                       });
    sinceStart.start();
    window->startRecording();
    bench::idleUntil([&] { return window->isRecording() || finished; }, 10000);
    std::printf("start_delay_ms %lld\n", sinceStart.elapsed());
    // KAVELO_BENCH_HIDDEN_WINDOW leaves the recording window off the screen once it records: the
    // X server's share of the grabs alone, without the frame and cards it otherwise draws around.
    if (qEnvironmentVariableIsSet("KAVELO_BENCH_HIDDEN_WINDOW")) {
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->hide();
    }
    std::printf("recording\n");
    std::fflush(stdout);
    bench::idleUntil([&] { return finished; }, recordSeconds() * 1000);
    if (!finished) {
        // The user's Escape: what the panel's clock shows then is what the file should hold.
        std::printf("start_to_stop_ms %lld\n", sinceStart.elapsed());
        std::printf("clock_at_stop_ms %lld\n", window->recordedMicros() / 1000);
        window->stopRecording(false);
    }
    bench::idleUntil([&] { return finished; }, 600000);
    std::printf("peak_rss_kb %lld\n", bench::statusKb("VmHWM"));
    std::printf("screen_grabs %d\n", screenGrabs ? 1 : 0);
    return 0;
}

}

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--animate") == 0)
        return bench::animateScreen(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--record") == 0)
        return recordWithWindow(argc, argv);
    int roleStatus = 0;
    if (bench::runsLoadRole(argc, argv, roleStatus))
        return roleStatus;
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080"), QStringLiteral("3840x2160")}, status))
        return status;
    QApplication app(argc, argv);
    if (!xServerPid()) {
        std::fprintf(stderr, "no Xvfb started beside this program: run it without DISPLAY\n");
        return 1;
    }
    // KAVELO_BENCH_COMPOSITOR runs xcompmgr on the private display: both recorders then pay for
    // what a compositing manager does with the windows over the screen.
    QProcess compositor;
    if (qEnvironmentVariableIsSet("KAVELO_BENCH_COMPOSITOR")) {
        compositor.start(QStringLiteral("xcompmgr"), {});
        if (!compositor.waitForStarted()) {
            std::fprintf(stderr, "xcompmgr could not be started\n");
            return 1;
        }
        QThread::sleep(1);
    }
    QProcess content;
    // KAVELO_BENCH_STILL records a still screen: the server's CPU is then the recorders' alone,
    // without the moving content's share to subtract (which varies with the load they add).
    if (!qEnvironmentVariableIsSet("KAVELO_BENCH_STILL")) {
        const QSize size = QGuiApplication::primaryScreen()->geometry().size();
        content.setStandardOutputFile(QProcess::nullDevice());
        content.setStandardErrorFile(QProcess::nullDevice());
        content.start(QStringLiteral("ffplay"), {"-hide_banner", "-loglevel", "error", "-noborder", "-left", "0", "-top", "0",
                                                  "-x", QString::number(size.width()), "-y", QString::number(size.height()),
                                                  "-an", "-f", "lavfi",
                                                  QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(size.width()).arg(size.height())});
        if (!content.waitForStarted()) {
            content.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--animate")});
            content.waitForStarted();
        }
        QThread::sleep(2);
    }
    // From here on this program, its loads and the recorders share a scheduling group of their own
    // (a session: Linux's autogroup), apart from the X server and the player, as a desktop's
    // display server stands apart from programs started elsewhere: the loads crowd the recorders,
    // not the picture they record.
    if (setsid() < 0)
        std::printf("the loads share the X server's scheduling group (this program leads its process group)\n");

    for (int load = 0; load < loadNames().size(); ++load) {
        for (int round = 0; round < roundCount(); ++round) {
            for (bool region : {false, true}) {
                for (Recorder recorder : {Recorder::Idle, Recorder::Ours, Recorder::Ffmpeg, Recorder::FfmpegOutlined}) {
                    // Round the whole screen the outline lies off it.
                    if (recorder == Recorder::FfmpegOutlined && !region)
                        continue;
                    benchmark::RegisterBenchmark(("footprint/" + loadNames()[load].toStdString() + "/" + areaName(region) + "/"
                                                  + recorderName(recorder)).c_str(),
                                                 runCase, Case {recorder, region, load})
                        ->Iterations(1)
                        ->Unit(benchmark::kSecond);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    useLoad(-1);
    printComparison();
    for (QProcess* helper : {&content, &compositor}) {
        if (helper->state() != QProcess::NotRunning) {
            helper->kill();
            helper->waitForFinished();
        }
    }
    return 0;
}
