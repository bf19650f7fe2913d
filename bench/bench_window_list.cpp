// Listing and looking up other programs' windows on a running X server. Start it on a display that
// has no other clients (tests/with-xvfb.sh build/bench_window_list), optionally with a window manager.
#include "platform/window_list.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kWindowCount = 50;
// Written by openWindows before the benchmarks run and read by lookUpWindow. Each fixture's number
// overwrites the one before, so the window started last is the one looked up.
quint64 lookupTarget = 0;

void listWindows(benchmark::State& state)
{
    qsizetype count = 0;
    for (auto _ : state) {
        const QList<MacWindowInfo> windows = kvMacListWindows();
        count = windows.size();
        benchmark::DoNotOptimize(windows.constData());
    }
    // The count from the last pass, so a reader can relate the time to how many windows were
    // listed.
    state.counters["windows"] = double(count);
}
BENCHMARK(listWindows)->Unit(benchmark::kMillisecond);

void lookUpWindow(benchmark::State& state)
{
    MacWindowInfo info;
    for (auto _ : state)
        benchmark::DoNotOptimize(kvMacWindowInfo(lookupTarget, &info));
}
BENCHMARK(lookUpWindow)->Unit(benchmark::kMillisecond);

// The fixture program the tests use; built next to the benchmarks when tests are built.
std::vector<std::unique_ptr<QProcess>> openWindows(QString const& program)
{
    std::vector<std::unique_ptr<QProcess>> windows;
    for (int i = 0; i < kWindowCount; ++i) {
        auto process = std::make_unique<QProcess>();
        // The column wraps after 40 windows while the row keeps growing: window 45 gets
        // 240x160+100+675.
        const QString geometry = QStringLiteral("240x160+%1+%2").arg(20 * (i % 40)).arg(15 * i);
        process->start(program, {QStringLiteral("--geometry"), geometry, QStringLiteral("--title"),
                                 QStringLiteral("Window %1").arg(i), QStringLiteral("--class"), QStringLiteral("bench,Bench")});
        windows.push_back(std::move(process));
    }
    // Reading starts only after every process has been launched, so the fixtures start up side by
    // side instead of one after another.
    for (auto& process : windows) {
        QElapsedTimer clock;
        clock.start();
        // No event loop runs yet, so waitForReadyRead is what brings the output in. It may bring
        // only part of a line, hence the loop until a whole one is there or 10 s have passed.
        while (!process->canReadLine() && clock.elapsed() < 10000)
            process->waitForReadyRead(50);
        // An empty or non-decimal line gives 0.
        lookupTarget = process->readLine().trimmed().toULongLong();
    }
    return windows;
}

}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "bench_window_list needs an X server (QT_QPA_PLATFORM=xcb)\n");
        return 1;
    }
    const QString fixture = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kavelo_fixture_window"));
    if (!QFile::exists(fixture)) {
        std::fprintf(stderr, "bench_window_list needs kavelo_fixture_window (build with tests)\n");
        return 1;
    }
    // Has to stay in scope through the benchmarks: destroying a QProcess kills its program, and
    // its window would go with it.
    auto windows = openWindows(fixture);
    std::fprintf(stderr, "listed %lld windows\n", static_cast<long long>(kvMacListWindows().size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& process : windows) {
        // kill only sends the signal; the wait, at most 1 s for each process, lets it end before
        // its QProcess is destroyed.
        process->kill();
        process->waitForFinished(1000);
    }
    return 0;
}
