// Start-up: exec → toolbar mapped on a private X server, beside the floor of a bare Qt Widgets
// program with a small frameless window and a tray icon (as ../shared/tools/hello-qt), launched
// alternately in the same run. Noise on a shared machine moves both; their ratio is the figure.
// A second floor shows one line of Chinese and Latin text in its window: what any Qt program pays
// for its first text (fontconfig's start, the fonts), which the bare floor never does.
#include "median.h"
#include "private_display.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

int runFloor(int argc, char* argv[], bool withText)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    window.resize(678, 74);
    if (withText) {
        auto* text = new QLabel(QStringLiteral("截图  Ctrl+Shift+A"), &window);
        text->move(12, 24);
    }
    window.show();
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::blue);
    QSystemTrayIcon tray {QIcon(pixmap)};
    tray.show();
    return app.exec();
}

// Viewable top-level windows of at least 600 x 60, by id.
QSet<xcb_window_t> bigViewableWindows(xcb_connection_t* c, xcb_window_t root)
{
    QSet<xcb_window_t> found;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return found;
    xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    QList<xcb_get_window_attributes_cookie_t> attributes;
    QList<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
        attributes.append(xcb_get_window_attributes(c, children[i]));
        geometries.append(xcb_get_geometry(c, children[i]));
    }
    for (int i = 0; i < count; ++i) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, attributes[i], nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, geometries[i], nullptr);
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && g->width >= 600 && g->height >= 60)
            found.insert(children[i]);
        std::free(a);
        std::free(g);
    }
    std::free(tree);
    return found;
}

// Shared libraries (distinct files) a running process has mapped.
int mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> libraries;
    for (QByteArray const& line : maps.readAll().split('\n')) {
        const qsizetype path = line.indexOf('/');
        if (path >= 0 && line.indexOf(".so", path) >= 0)
            libraries.insert(line.mid(path));
    }
    return int(libraries.size());
}

// The process's CPU time in clock ticks, -1 when it is gone.
long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// Anonymous memory (KiB) of a process once it has been idle a second: no CPU time used across a
// second, and its start's deferred work (the launch report after 1 s) due.
double idleAnonymousKiB(qint64 pid)
{
    QElapsedTimer clock;
    clock.start();
    long long last = cpuTicks(pid);
    QElapsedTimer quiet;
    quiet.start();
    while (clock.elapsed() < 20000) {
        QThread::msleep(100);
        const long long now = cpuTicks(pid);
        if (now != last) {
            last = now;
            quiet.restart();
        } else if (quiet.elapsed() >= 1000 && clock.elapsed() >= 2000) {
            break;
        }
    }
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray const& line : rollup.readAll().split('\n')) {
        if (line.startsWith("Anonymous:"))
            return line.mid(10).trimmed().split(' ').value(0).toDouble();
    }
    return -1;
}

struct Launch {
    double mappedMs = -1;
    int libraries = -1;
    double idleAnonymousKiB = -1;
};

// Milliseconds from starting the program until a new big window is viewable (negative on failure),
// and the libraries it has mapped at that moment.
Launch launchUntilMapped(QString const& program, QStringList const& arguments, QProcessEnvironment const& environment,
                         bool measureIdleMemory = false)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const QSet<xcb_window_t> before = bigViewableWindows(c, root);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Launch launch;
    while (clock.elapsed() < 10000) {
        if (!(bigViewableWindows(c, root) - before).isEmpty()) {
            launch.mappedMs = clock.nsecsElapsed() / 1e6;
            launch.libraries = mappedLibraries(process.processId());
            if (measureIdleMemory)
                launch.idleAnonymousKiB = idleAnonymousKiB(process.processId());
            break;
        }
        QThread::usleep(2000);
    }
    process.kill();
    process.waitForFinished(3000);
    // A loaded server may list the killed program's window a while yet, and the next program can be
    // given the same window id: the next launch only starts once the window has gone.
    QElapsedTimer cleanup;
    cleanup.start();
    while (bigViewableWindows(c, root) != before && cleanup.elapsed() < 5000)
        QThread::usleep(2000);
    xcb_disconnect(c);
    return launch;
}

// A fresh data folder in Chinese and a private runtime folder under `root`, with nothing leaving
// the machine: each launch starts as a first start.
struct LaunchSetup {
    explicit LaunchSetup(QString const& root)
        : data(QDir(root).filePath(QStringLiteral("data")))
        , environment(QProcessEnvironment::systemEnvironment())
    {
        const QString runtime = QDir(root).filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QSettings(QDir(data).filePath(QStringLiteral("kavelo/kavelo.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("language"), QStringLiteral("zh_CN"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("KAVELO_API_BASE"), QStringLiteral("http://127.0.0.1:9/api/v1"));
    }
    QString data;
    QProcessEnvironment environment;
};

void BM_StartupToolbarMapped(benchmark::State& state)
{
    const QString kavelo = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kavelo"));
    const QString self = QCoreApplication::applicationFilePath();
    QList<double> kaveloTimes;
    QList<double> floorTimes;
    QList<double> textFloorTimes;
    QList<double> kaveloLibraries;
    QList<double> floorLibraries;
    for (auto _ : state) {
        QTemporaryDir root;
        const LaunchSetup setup(root.path());
        const QString& data = setup.data;
        const QProcessEnvironment& environment = setup.environment;
        const Launch floor = launchUntilMapped(self, {QStringLiteral("--floor")}, environment);
        const Launch ours = launchUntilMapped(kavelo, {QStringLiteral("--data-dir"), data}, environment);
        const Launch textFloor = launchUntilMapped(self, {QStringLiteral("--text-floor")}, environment);
        if (floor.mappedMs < 0 || textFloor.mappedMs < 0 || ours.mappedMs < 0) {
            state.SkipWithError(ours.mappedMs < 0 ? "the toolbar never appeared" : "a floor's window never appeared");
            return;
        }
        floorTimes.append(floor.mappedMs);
        textFloorTimes.append(textFloor.mappedMs);
        kaveloTimes.append(ours.mappedMs);
        floorLibraries.append(floor.libraries);
        kaveloLibraries.append(ours.libraries);
        state.SetIterationTime(ours.mappedMs / 1000);
    }
    state.counters["kavelo_median_ms"] = bench::median(kaveloTimes);
    state.counters["floor_median_ms"] = bench::median(floorTimes);
    state.counters["ratio"] = bench::median(kaveloTimes) / std::max(bench::median(floorTimes), 1e-9);
    state.counters["text_floor_median_ms"] = bench::median(textFloorTimes);
    state.counters["ratio_to_text_floor"] = bench::median(kaveloTimes) / std::max(bench::median(textFloorTimes), 1e-9);
    // The bench itself links the program's code: the floor's count is Qt's own set plus those.
    state.counters["kavelo_libraries"] = bench::median(kaveloLibraries);
    state.counters["floor_libraries"] = bench::median(floorLibraries);
}

}

// Anonymous memory at idle after start, beside the floor's, launched alternately.
void BM_IdleAnonymousMemory(benchmark::State& state)
{
    const QString kavelo = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kavelo"));
    const QString self = QCoreApplication::applicationFilePath();
    QList<double> kaveloKiB;
    QList<double> floorKiB;
    for (auto _ : state) {
        QTemporaryDir root;
        const LaunchSetup setup(root.path());
        const QString& data = setup.data;
        const QProcessEnvironment& environment = setup.environment;
        const Launch floor = launchUntilMapped(self, {QStringLiteral("--floor")}, environment, true);
        const Launch ours = launchUntilMapped(kavelo, {QStringLiteral("--data-dir"), data}, environment, true);
        if (floor.idleAnonymousKiB < 0 || ours.idleAnonymousKiB < 0) {
            state.SkipWithError("a program never reached idle");
            return;
        }
        floorKiB.append(floor.idleAnonymousKiB);
        kaveloKiB.append(ours.idleAnonymousKiB);
    }
    state.counters["kavelo_idle_anon_MiB"] = bench::median(kaveloKiB) / 1024;
    state.counters["floor_idle_anon_MiB"] = bench::median(floorKiB) / 1024;
}

BENCHMARK(BM_StartupToolbarMapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_IdleAnonymousMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char* argv[])
{
    if (argc > 1 && (std::strcmp(argv[1], "--floor") == 0 || std::strcmp(argv[1], "--text-floor") == 0))
        return runFloor(argc, argv, std::strcmp(argv[1], "--text-floor") == 0);
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080")}, status))
        return status;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
