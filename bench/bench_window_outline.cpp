// What a shape update costs a window without a compositing manager: turning its painted outline
// into pixels. The recording window does it on every step of a region drag; with a compositor
// none of this runs.
#include "app/toolbar_window.h"
#include "app/window_outline.h"
#include "record/recording_region_frame.h"

#include <benchmark/benchmark.h>

namespace {

// The frame and handles around a region of the given size, before Start (arg 0) and while
// recording (arg 1).
void BM_RecordingFrameOutline(benchmark::State& state)
{
    const bool running = state.range(1) != 0;
    const QRect region(10, 10, int(state.range(0)), int(state.range(0)) * 9 / 16);
    int shift = 0;
    for (auto _ : state) {
        const QRegion painted = RecordingRegionFrame(region.translated(shift++ % 3, 0), running, !running).outline();
        benchmark::DoNotOptimize(painted.rectCount());
    }
}

void BM_ToolbarCardOutline(benchmark::State& state)
{
    for (auto _ : state) {
        const QRegion painted = ToolbarGeometry::paintedOutline(QSize(552, 76), false, ToolbarDock::None);
        benchmark::DoNotOptimize(painted.rectCount());
    }
}

}

BENCHMARK(BM_RecordingFrameOutline)->ArgsProduct({{640, 1900, 3800}, {0, 1}})->ArgNames({"width", "recording"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolbarCardOutline)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
