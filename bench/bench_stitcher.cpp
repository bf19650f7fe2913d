// The scroll stitcher's work per sampling tick: one appendFrame for each kind of frame a tick can
// bring (identical, shifted by 120 rows, shifted by the largest shift, unrelated, flat) at four
// region sizes in both directions, on a text-like page and on a log (monospace lines that differ
// only in their number), and the preview thumbnail of long stitches.
#include "scroll/long_stitch_state.h"
#include "tests/support/log_page.h"
#include "tests/support/scroll_page.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <map>
#include <tuple>

namespace {

enum FrameKind { Identical, Shift120, LargestShift, Unrelated, Flat };
enum PageKind { TextLike, Log };

struct Size {
    int width;
    int height;
};
constexpr Size kSizes[] = {{800, 600}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// A page in stitch orientation, tall enough for every frame kind; built once per size.
QImage const& page(int width, int height, PageKind kind = TextLike)
{
    static std::map<std::tuple<int, int, PageKind>, QImage> pages;
    auto& image = pages[{width, height, kind}];
    if (image.isNull()) {
        const std::vector<uint32_t> pixels = kind == Log ? logpage::makeLogPage(logpage::Text::NumberedLines, width, height)
                                                         : scrollpage::makePage(width, height, 3);
        image = QImage(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * size_t(width), size_t(width) * 4);
    }
    return image;
}

// The frame as the screen shows it: a horizontal stitch sees the page transposed.
QImage screenFrame(QImage const& stitchRows, Qt::Orientation orientation)
{
    return orientation == Qt::Vertical ? stitchRows : transposeImage(stitchRows);
}

// A shift of 120 comes as in a session that scrolls steadily: each frame continues the stitch of
// the one before (the frames are cut from the page outside the timing, and the stitch starts
// again when the page runs out). The largest shift is appended and undone again, at a place of
// the page where the 1/8 of the frame that overlaps has content; its reference is rebuilt every
// time, as after an undo. The other kinds are appended to the same stitch every time.
void BM_AppendFrame(benchmark::State& state)
{
    const Size size = kSizes[state.range(0)];
    const auto kind = FrameKind(state.range(1));
    const auto orientation = state.range(2) == 0 ? Qt::Vertical : Qt::Horizontal;
    // Stitch orientation: rows run along the scrolling direction.
    const int width = orientation == Qt::Vertical ? size.width : size.height;
    const int height = orientation == Qt::Vertical ? size.height : size.width;
    QImage const& source = page(width, 4 * height, PageKind(state.range(3)));
    const int largest = height - minimumOverlapRows(height);
    auto cut = [&](int offset) { return screenFrame(source.copy(0, offset, width, height), orientation); };
    LongStitchState stitch;
    int start = height / 3;
    QImage frame;
    switch (kind) {
    case Identical: frame = cut(start); break;
    case Unrelated: frame = cut(start + 2 * height + 7); break;
    case Flat:
        frame = screenFrame(QImage(width, height, QImage::Format_RGB32), orientation);
        frame.fill(qRgb(250, 250, 250));
        break;
    case LargestShift:
        for (; start + largest + height <= source.height(); start += 37) {
            stitch.begin(cut(start), orientation);
            frame = cut(start + largest);
            if (stitch.appendFrame(frame).status == StitchStatus::Appended)
                break;
        }
        break;
    case Shift120: break;
    }
    stitch.begin(cut(start), orientation);
    stitch.ensureCanvasRows(4 * height);
    int offset = start;
    const int expected = kind == Identical ? StitchStatus::Unchanged
        : kind == Shift120 || kind == LargestShift ? StitchStatus::Appended
                                                   : StitchStatus::NoOverlap;
    QImage settled = frame.copy();
    for (auto _ : state) {
        if (kind == Shift120) {
            state.PauseTiming();
            offset += 120;
            if (offset + height > source.height()) {
                offset = start + 120;
                stitch.begin(cut(start), orientation);
                stitch.ensureCanvasRows(4 * height);
            }
            frame = cut(offset);
            settled = frame.copy();
            state.ResumeTiming();
        }
        // A tick appends a frame only once it equals the next grab.
        benchmark::DoNotOptimize(imageRowsEqual(frame, 0, settled, 0, frame.height()));
        const StitchResult result = stitch.appendFrame(frame);
        if (result.status != expected) {
            state.SkipWithError("unexpected stitch status");
            break;
        }
        if (kind == LargestShift)
            stitch.length -= stitch.segments.takeLast();
        benchmark::DoNotOptimize(result.score);
    }
}

void appendArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"size", "frame", "horizontal", "log"});
    for (int pageKind = TextLike; pageKind <= Log; ++pageKind)
        for (int orientation = 0; orientation < 2; ++orientation)
            for (int size = 0; size < 4; ++size)
                for (int kind = Identical; kind <= Flat; ++kind)
                    benchmark->Args({size, kind, orientation, pageKind});
}
BENCHMARK(BM_AppendFrame)->Apply(appendArguments)->Unit(benchmark::kMillisecond);

// The longest single append while a 1080p stitch grows to the size limit (counter
// longest_append_ms): growing the canvas must not stall a sampling tick.
// Processor time of this thread, in ms.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void BM_CanvasGrowthToLimit(benchmark::State& state)
{
    QImage const& source = page(1920, 1080 + 360);
    const QImage first = source.copy(0, 0, 1920, 1080);
    const QImage next = source.copy(0, 360, 1920, 1080);
    double longest = 0;
    double longestWork = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        LongStitchState stitch;
        stitch.begin(first, Qt::Vertical);
        // Each step is an append of 360 new rows: growth when the canvas is full, then the copy.
        while (fitsSizeLimit(stitch.canvas.bytesPerLine(), stitch.length, 360, stitch.maxBytes)) {
            const auto start = std::chrono::steady_clock::now();
            const double workStart = threadCpuMs();
            if (!stitch.ensureCanvasRows(stitch.length + 360)) {
                state.SkipWithError("canvas growth failed");
                break;
            }
            copyImageRows(stitch.canvas, stitch.length, next, 1080 - 360, 360);
            stitch.length += 360;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            longestWork = std::max(longestWork, threadCpuMs() - workStart);
        }
        rows = stitch.length;
    }
    state.counters["longest_append_ms"] = longest;
    // The append's own work: wall time beside busy loops adds the waits for a processor.
    state.counters["longest_append_cpu_ms"] = longestWork;
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_CanvasGrowthToLimit)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PreviewThumbnail(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const auto orientation = state.range(1) == 0 ? Qt::Vertical : Qt::Horizontal;
    // A 1920 x 1080 region: 1920 columns per row vertically, 1080 horizontally.
    const int width = orientation == Qt::Vertical ? 1920 : 1080;
    const int height = orientation == Qt::Vertical ? 1080 : 1920;
    QImage const& source = page(width, 2 * height);
    LongStitchState stitch;
    stitch.begin(screenFrame(source.copy(0, 0, width, height), orientation), orientation);
    stitch.ensureCanvasRows(rows);
    for (int y = height; y + height <= rows; y += height)
        copyImageRows(stitch.canvas, y, source, 0, height);
    stitch.length = rows;
    for (auto _ : state) {
        const StitchPreview preview = stitch.previewThumbnail(QSize(148, 206));
        benchmark::DoNotOptimize(preview.thumbnail.constBits());
    }
}
BENCHMARK(BM_PreviewThumbnail)
    ->ArgNames({"rows", "horizontal"})
    ->ArgsProduct({{10'000, 60'000, 120'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
