// Memory the program keeps after its big windows close: a tall history entry (1801 x 130541 by
// default, KAVELO_BENCH_TALL_ROWS changes the rows) pinned and annotated from the history dialog,
// then pin, large-image window and dialog closed; and a scrolling-capture result of 10,801 rows
// stitched from frames, shown in the large-image window and closed. Resident and anonymous
// memory (/proc/self/status) before the windows open, while they are open, and once they are
// closed and the event loop has turned, in MiB.
#include "annotate/pin_window.h"
#include "app/app_settings.h"
#include "app/history_dialog.h"
#include "app/history_store.h"
#include "app/history_thumbnails.h"
#include "bench/event_loop.h"
#include "bench/process_status.h"
#include "bench/screen_like.h"
#include "bench/temporary_settings.h"
#include "scroll/long_result_window.h"
#include "scroll/long_stitch_state.h"
#include "tests/support/scroll_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QTemporaryDir>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

struct Memory {
    double residentMiB = 0;
    double anonymousMiB = 0;
};

Memory memoryNow()
{
    return {bench::statusMiB("VmRSS"), bench::statusMiB("RssAnon")};
}

void report(benchmark::State& state, char const* name, Memory const& memory)
{
    state.counters[std::string(name) + "_rss_MiB"] = memory.residentMiB;
    state.counters[std::string(name) + "_anon_MiB"] = memory.anonymousMiB;
    std::printf("  %-26s rss %7.1f MiB   anon %7.1f MiB\n", name, memory.residentMiB, memory.anonymousMiB);
}

// The tall file is written by a child (the benchmark in a second role), so that its encoding
// leaves nothing in this process's heap: a user's history file was written long before.
std::string self;

bool writeTallFileInChild(QString const& path, int rows)
{
    const std::string pathText = QFile::encodeName(path).toStdString();
    const std::string rowsText = std::to_string(rows);
    char const* argv[] = {self.c_str(), "--write-tall", pathText.c_str(), rowsText.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool exposed(QWidget* window)
{
    return window && window->windowHandle() && window->windowHandle()->isExposed();
}

// Closing deletes each window later; a few turns of the event loop let every deferred piece run.
void settle()
{
    bench::waitFor([] { return false; }, 300);
}

// The history dialog wired as the application wires it: pin makes a pin, annotate keeps the image
// for the large-image window that opens once the dialog is gone.
void BM_TallHistoryEntryClosed(benchmark::State& state)
{
    const int rows = qEnvironmentVariableIsSet("KAVELO_BENCH_TALL_ROWS") ? qEnvironmentVariableIntValue("KAVELO_BENCH_TALL_ROWS")
                                                                          : 130541;
    QTemporaryDir folder;
    // Encoding it takes a minute: kept beside the temporary folders for the next run.
    const QString kept = QDir::temp().filePath(QStringLiteral("kavelo-bench-tall-1801x%1.png").arg(rows));
    if (QImageReader(kept).size() != QSize(1801, rows) && !writeTallFileInChild(kept, rows)) {
        state.SkipWithError("the tall history file could not be written");
        return;
    }
    QFile::copy(kept, QDir(folder.path()).filePath(historyFileName(1'700'000'000'000)));
    for (auto _ : state) {
        settle();
        std::printf("\ntall history entry 1801 x %d:\n", rows);
        report(state, "before", memoryNow());
        HistoryStore store(folder.path(), 20);
        AppSettings settings;
        QPixmap toAnnotate;
        auto* dialog = new HistoryDialog(
            &store, &settings, nullptr, [](QPixmap const& image) { new PinWindow(image); }, nullptr,
            [&toAnnotate](QPixmap const& image) { toAnnotate = image; });
        dialog->show();
        bench::waitFor([&] { return exposed(dialog); });
        dialog->pinSelected();
        if (!bench::waitFor([] { return !PinWindow::pins().isEmpty() && exposed(PinWindow::pins().first()); }, 60000)) {
            state.SkipWithError("no pin");
            return;
        }
        dialog->annotateSelected();
        if (!bench::waitFor([&] { return !toAnnotate.isNull(); }, 60000)) {
            state.SkipWithError("nothing to annotate");
            return;
        }
        delete dialog;
        QPointer<LongResultWindow> window = new LongResultWindow(toAnnotate.toImage(), nullptr, folder.path(), nullptr,
                                                                 QStringLiteral("历史截图"));
        toAnnotate = QPixmap();
        bench::waitFor([&] { return exposed(window); });
        settle();
        report(state, "pin_and_window_open", memoryNow());
        QPointer<PinWindow> pin = PinWindow::pins().first();
        pin->close();
        window->close();
        bench::waitFor([&] { return pin.isNull() && window.isNull(); });
        settle();
        report(state, "all_closed", memoryNow());
    }
}

// Frames of a page scrolled 600 rows at a time, stitched as the scrolling capture does, until the
// stitch holds 10,801 rows; its result in the large-image window, then closed.
void BM_ScrollResultClosed(benchmark::State& state)
{
    constexpr int kWidth = 1801;
    constexpr int kFrameRows = 1000;
    constexpr int kResultRows = 10801;
    for (auto _ : state) {
        settle();
        std::printf("\nscrolling result 1801 x %d:\n", kResultRows);
        report(state, "before", memoryNow());
        QPointer<LongResultWindow> window;
        {
            const std::vector<uint32_t> pixels = scrollpage::makePage(kWidth, kResultRows, 3);
            QImage page(reinterpret_cast<uchar const*>(pixels.data()), kWidth, kResultRows, kWidth * 4, QImage::Format_RGB32);
            LongStitchState stitch;
            stitch.begin(page.copy(0, 0, kWidth, kFrameRows), Qt::Vertical);
            for (int top = 600; stitch.length < kResultRows; top = std::min(top + 600, kResultRows - kFrameRows)) {
                if (stitch.appendFrame(page.copy(0, top, kWidth, kFrameRows)).status != StitchStatus::Appended)
                    break;
            }
            if (stitch.length != kResultRows) {
                state.SkipWithError("the stitch did not reach its length");
                return;
            }
            window = new LongResultWindow(stitch.resultImage(), nullptr, QString(), nullptr, QString());
        }
        bench::waitFor([&] { return exposed(window); });
        settle();
        report(state, "window_open", memoryNow());
        window->close();
        bench::waitFor([&] { return window.isNull(); });
        settle();
        report(state, "closed", memoryNow());
    }
}

}

BENCHMARK(BM_TallHistoryEntryClosed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScrollResultClosed)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--write-tall") == 0)
        return bench::screenLike({1801, std::atoi(argv[3])}).save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    self = argv[0];
    QApplication app(argc, argv);
    // As the program does at start: a long capture is far above Qt's default limit.
    QImageReader::setAllocationLimit(2048);
    bench::TemporarySettings temporarySettings;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
