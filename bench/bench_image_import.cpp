// Importing an icon that is mostly hole: a 3 GB sparse ICO holding one 64 × 64 PNG (a few kilobytes
// on disk). Prints the time the GUI thread spends inside the import call (what the windows are
// frozen for), the time until the image arrives, and how far the peak resident memory rises.
#include "app/image_importer.h"
#include "bench/event_loop.h"
#include "bench/process_status.h"
#include "bench/temporary_settings.h"
#include "tests/support/binary_fields.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 sparseSize = 3LL << 30;

QString writeSparseIcon(QTemporaryDir const& dir)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 20, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QByteArray icon = icoWrapping(png, 64, quint32(png.size()));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("sparse.ico"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(icon);
    file.resize(sparseSize);
    return path;
}

void BM_ImportSparseIcon3GB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeSparseIcon(dir);
    ImageImporter importer;
    int imported = 0;
    importer.onImported = [&imported](ImportedImage const&) { ++imported; };
    double callMs = 0;
    double arrivalMs = 0;
    qint64 grownKb = 0;
    for (auto _ : state) {
        bench::resetPeakMemory();
        const qint64 peakBefore = bench::statusKb("VmHWM");
        const int before = imported;
        QElapsedTimer clock;
        clock.start();
        importer.importFile(path);
        callMs += clock.nsecsElapsed() / 1e6;
        bench::waitFor([&] { return !importer.isLoading(); }, 60000);
        arrivalMs += clock.nsecsElapsed() / 1e6;
        grownKb = std::max(grownKb, bench::statusKb("VmHWM") - peakBefore);
        if (imported != before + 1)
            state.SkipWithError("the icon did not import");
    }
    state.counters["gui_thread_ms"] = callMs / double(state.iterations());
    state.counters["image_arrives_ms"] = arrivalMs / double(state.iterations());
    state.counters["peak_growth_mb"] = double(grownKb) / 1024;
}

}

BENCHMARK(BM_ImportSparseIcon3GB)->Unit(benchmark::kMillisecond)->Iterations(5);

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
