// History dialog and image import costs: opening the dialog on 20 and 100 4K captures (until it
// shows, and until every thumbnail is in) with no thumbnail kept and with thumbnails kept on
// disk, the memory it holds on a folder of 3000 files, deleting one entry of 100, loading an
// 8192 x 8192 PNG and judging a drag of 200 files that are not images.
#include "app/app_settings.h"
#include "app/history_dialog.h"
#include "app/history_store.h"
#include "app/history_thumbnails.h"
#include "app/image_importer.h"
#include "bench/screen_like.h"
#include "bench/temporary_settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include <benchmark/benchmark.h>

namespace {

// A history folder of `count` copies of one capture, 4K by default (writing each would take minutes).
class HistoryFolder {
public:
    explicit HistoryFolder(int count, QSize size = {3840, 2160}) { fill(count, size); }
    void fill(int count, QSize size)
    {
        const QString first = QDir(dir.path()).filePath(historyFileName(1'700'000'000'000));
        bench::screenLike(size).save(first, "PNG");
        for (int i = 1; i < count; ++i)
            QFile::copy(first, QDir(dir.path()).filePath(historyFileName(1'700'000'000'000 + i * 1000)));
    }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

// Not a Q_OBJECT class: findChild would hand back any child.
HistoryThumbnails* thumbnailsOf(HistoryDialog& dialog)
{
    for (QObject* child : dialog.children()) {
        if (auto* thumbnails = dynamic_cast<HistoryThumbnails*>(child))
            return thumbnails;
    }
    return nullptr;
}

void waitForThumbnails(HistoryDialog& dialog)
{
    while (thumbnailsOf(dialog)->isDecoding())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::unique_ptr<HistoryDialog> openDialog(HistoryStore& store, AppSettings& settings)
{
    auto dialog = std::make_unique<HistoryDialog>(&store, &settings, nullptr, nullptr, nullptr, [](QPixmap const&) {});
    dialog->show();
    while (!dialog->windowHandle()->isExposed())
        QApplication::processEvents();
    QApplication::processEvents();
    return dialog;
}

// Until the dialog is on screen (manual time), and until every thumbnail is in (counter): the
// first opening ever (every capture decoded), or any later one (thumbnails kept on disk).
void openHistory(benchmark::State& state, bool kept)
{
    HistoryFolder folder(int(state.range(0)));
    HistoryStore store(folder.path(), 100);
    AppSettings settings;
    // The first dialog of a process also pays for styles and fonts: not what is measured here.
    waitForThumbnails(*openDialog(store, settings));
    double thumbnails = 0;
    for (auto _ : state) {
        if (!kept)
            QDir(QDir(folder.path()).filePath(QStringLiteral(".thumbnails"))).removeRecursively();
        QElapsedTimer clock;
        clock.start();
        auto dialog = openDialog(store, settings);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        waitForThumbnails(*dialog);
        thumbnails += clock.nsecsElapsed() / 1e6;
    }
    state.counters["all_thumbnails_ms"] = thumbnails / state.iterations();
}

void BM_OpenHistoryFirstEver(benchmark::State& state)
{
    openHistory(state, false);
}

void BM_OpenHistoryThumbnailsKept(benchmark::State& state)
{
    openHistory(state, true);
}

// The process's resident memory in megabytes.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (QByteArray const& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// A folder with thousands of files (the store lists them all until its next trim): what the open
// dialog holds once its thumbnails are in.
void BM_OpenHistory3000Files(benchmark::State& state)
{
    HistoryFolder folder(0);
    // Made before the files: a store trims its folder to its limit when it is made.
    HistoryStore store(folder.path(), 100);
    folder.fill(3000, {640, 360});
    AppSettings settings;
    double grown = 0;
    for (auto _ : state) {
        const double before = residentMb();
        QElapsedTimer clock;
        clock.start();
        auto dialog = openDialog(store, settings);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        waitForThumbnails(*dialog);
        grown += residentMb() - before;
    }
    state.counters["resident_growth_mb"] = grown / state.iterations();
}

void BM_DeleteOneOf100(benchmark::State& state)
{
    HistoryFolder folder(100);
    HistoryStore store(folder.path(), 100);
    AppSettings settings;
    auto dialog = openDialog(store, settings);
    waitForThumbnails(*dialog);
    const QString spare = QDir(folder.path()).filePath(QStringLiteral("spare.bin"));
    QFile::copy(store.entries().first().path, spare);
    for (auto _ : state) {
        const QString newest = store.entries().first().path;
        QElapsedTimer clock;
        clock.start();
        dialog->deleteSelected();
        QApplication::processEvents();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        // Put the entry back for the next round and let its thumbnail come in, untimed.
        QFile::copy(spare, newest);
        store.reload();
        dialog->reloadList();
        waitForThumbnails(*dialog);
    }
}

void BM_LoadImageFile8192(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("large.png"));
    bench::screenLike({8192, 8192}).save(path, "PNG");
    for (auto _ : state)
        benchmark::DoNotOptimize(loadImageFile(path).image.width());
}

// Files of unknown suffix make the check open each one.
void BM_CanImport200NonImages(benchmark::State& state)
{
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < 200; ++i) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("notes-%1.txt").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("meeting notes, not an image\n");
        urls.append(QUrl::fromLocalFile(path));
    }
    QMimeData data;
    data.setUrls(urls);
    ImageImporter importer;
    for (auto _ : state)
        benchmark::DoNotOptimize(importer.canImport(&data));
}

}

BENCHMARK(BM_OpenHistoryFirstEver)->Arg(20)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenHistoryThumbnailsKept)->Arg(20)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenHistory3000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeleteOneOf100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadImageFile8192)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CanImport200NonImages)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::TemporarySettings temporarySettings;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
