#include "platform/text_recognition.h"

#include "platform/memory_return.h"
#include "platform/ocr_tile_reader.h"
#include "platform/shared_object_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QStringList>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>


#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace {

// Half the tallest line read whole across a strip cut: a word of up to twice this height centred
// in a tile's body lies wholly inside the tile. Kept small, as every strip reads it twice.
constexpr int kTileOverlap = 48;
constexpr int kMaxTileBodyHeight = 3000;
constexpr int kMaxTileBodyWidth = 8000;
constexpr int kCancelPollMs = 20;
// Strips read in parallel, each with an engine of its own. Engines share the dictionaries but hold
// their own models and page buffers (some 60 MB each besides the first's 150 MB): three read a
// dense page in about 40 % of one engine's time.
constexpr int kMaxEngines = 3;
// Rows whose pixels differ by no more than this hold no text; strips are cut through runs of at
// least kMinBlankRun of them.
constexpr int kBlankRowContrast = 40;
constexpr int kMinBlankRun = 2;
std::atomic_bool quitting{false};

bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF)
        || c.isHighSurrogate() || c.isLowSurrogate();
}

// The reader lives in a module loaded on first use; a missing module is an error like any other.
struct OcrModule {
    OcrReadTile read = nullptr;
    OcrEngineLoads engineLoads = nullptr;
    OcrReleaseEngines releaseEngines = nullptr;
    QString error;
};

std::atomic<OcrModule const*> loadedOcrModule{nullptr};

OcrModule const& ocrModule()
{
    static OcrModule const module = [] {
        OcrModule loaded;
        const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString file = QDir(QFileInfo(path).absolutePath()).filePath(QString::fromLatin1(kOcrModuleFile));
        // A damaged file is refused before the system's loader maps it: one cut short crashed the program.
        if (const QString fault = sharedObjectFault(file); !fault.isEmpty()) {
            loaded.error = QStringLiteral("cannot load the text recognition module: %1").arg(fault);
            return loaded;
        }
        void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            loaded.error = QStringLiteral("cannot load the text recognition module: %1").arg(QString::fromLocal8Bit(dlerror()));
            return loaded;
        }
        loaded.read = reinterpret_cast<OcrReadTile>(dlsym(handle, kOcrReadTileSymbol));
        loaded.engineLoads = reinterpret_cast<OcrEngineLoads>(dlsym(handle, kOcrEngineLoadsSymbol));
        loaded.releaseEngines = reinterpret_cast<OcrReleaseEngines>(dlsym(handle, kOcrReleaseEnginesSymbol));
        if (!loaded.read || !loaded.engineLoads || !loaded.releaseEngines) {
            loaded.read = nullptr;
            loaded.error = QStringLiteral("the text recognition module %1 is incomplete").arg(file);
        }
        return loaded;
    }();
    loadedOcrModule = &module;
    return module;
}

std::mutex tilePoolMutex;
QThreadPool* tilePoolInstance = nullptr;

// Runs when the application object goes away, before static destruction: stops the tiles, joins
// the pool's threads and frees the cached engines while Tesseract's own statics still live.
void shutDownTilePool()
{
    quitting = true;
    std::lock_guard lock(tilePoolMutex);
    delete tilePoolInstance;
    tilePoolInstance = nullptr;
    if (OcrModule const* module = loadedOcrModule.load(); module && module->releaseEngines)
        module->releaseEngines();
}

QThreadPool* tilePool()
{
    std::lock_guard lock(tilePoolMutex);
    if (!tilePoolInstance) {
        tilePoolInstance = new QThreadPool;
        tilePoolInstance->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, kMaxEngines));
        qAddPostRoutine(shutDownTilePool);
    }
    return tilePoolInstance;
}

bool cancelRequested(std::atomic_bool const* cancel)
{
    return quitting.load() || (cancel && cancel->load());
}

// Greyscale pixels flattened onto white, dark backgrounds inverted so text is dark on light.
QImage prepareImage(QImage const& image)
{
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QImage grey = flat.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return grey;
    qint64 sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            sum += row[x];
    }
    if (sum < qint64(grey.width()) * grey.height() * 128)
        grey.invertPixels();
    return grey;
}

OcrTileReading recognizeTile(QImage const& grey, OcrTile const& tile, OcrPageScript& script,
                             std::atomic_bool const* cancel)
{
    OcrTileReading result;
    if (cancelRequested(cancel)) {
        result.error = QStringLiteral("cancelled");
        return result;
    }
    OcrModule const& module = ocrModule();
    if (module.read)
        module.read(grey, tile, script, cancel, result);
    else
        result.error = module.error;
    const auto squeeze = [](QList<OcrLine>& lines) {
        for (OcrLine& line : lines)
            line.text = squeezeCjkSpaces(line.text);
    };
    squeeze(result.lines);
    if (result.traditionalLines)
        squeeze(*result.traditionalLines);
    return result;
}

}

QString squeezeCjkSpaces(QString const& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ') && !out.isEmpty() && isCjk(out.back())) {
            qsizetype next = i;
            while (next < text.size() && text.at(next) == QLatin1Char(' '))
                ++next;
            if (next < text.size() && isCjk(text.at(next))) {
                i = next - 1;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

QList<bool> blankRowsOf(QImage const& grey)
{
    QList<bool> blank(grey.height(), true);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        const auto [darkest, lightest] = std::minmax_element(row, row + grey.width());
        blank[y] = grey.width() == 0 || *lightest - *darkest <= kBlankRowContrast;
    }
    return blank;
}

QList<OcrTile> planOcrTiles(QSize imageSize, QSize maxBody, int overlap, int pieces, QList<bool> const& blankRows)
{
    QList<OcrTile> tiles;
    const int width = imageSize.width();
    const int height = imageSize.height();
    if (width <= 0 || height <= 0)
        return tiles;
    const auto cuts = [](int length, int maxLength, int wanted, int minLength) {
        const int needed = (length + maxLength - 1) / std::max(maxLength, 1);
        const int affordable = std::max(1, length / std::max(minLength, 1));
        const int count = std::max(needed, std::min(wanted, affordable));
        QList<int> edges;
        for (int i = 0; i <= count; ++i)
            edges.append(int(qint64(length) * i / count));
        return edges;
    };
    // A strip thinner than twice the overlap would spend more on the overlap than on its body.
    QList<int> rows = cuts(height, maxBody.height(), pieces, 2 * overlap + 1);
    const QList<int> cols = cuts(width, maxBody.width(), 1, 1);

    // Each inner row cut moves to the nearest blank run (when there is one close enough), whose rows
    // become the margins of the strips on either side of it.
    struct Run {
        int first;
        int last;
    };
    QList<Run> runs;
    if (blankRows.size() == height) {
        for (int y = 0; y < height;) {
            int end = y;
            while (end < height && blankRows.at(end))
                ++end;
            if (end - y >= kMinBlankRun)
                runs.append({y, end - 1});
            y = std::max(end, y + 1);
        }
    }
    QList<std::optional<Run>> cutRuns(rows.size());
    const int reach = rows.size() > 1 ? (rows.at(1) - rows.at(0)) / 4 : 0;
    for (qsizetype i = 1; i + 1 < rows.size(); ++i) {
        const int ideal = rows.at(i);
        int bestDistance = reach + 1;
        for (Run const& run : runs) {
            const int at = std::clamp(ideal, run.first + 1, run.last);
            if (std::abs(at - ideal) < bestDistance) {
                bestDistance = std::abs(at - ideal);
                cutRuns[i] = run;
                rows[i] = at;
            }
        }
    }
    const auto top = [&](qsizetype r) {
        if (r == 0)
            return 0;
        return cutRuns.at(r) ? std::max(cutRuns.at(r)->first, rows.at(r) - overlap) : rows.at(r) - overlap;
    };
    const auto bottom = [&](qsizetype r) {
        const int last = rows.at(r + 1) - 1;
        if (r + 2 == rows.size())
            return last;
        return cutRuns.at(r + 1) ? std::min(cutRuns.at(r + 1)->last, last + overlap) : last + overlap;
    };

    for (qsizetype r = 0; r + 1 < rows.size(); ++r) {
        for (qsizetype c = 0; c + 1 < cols.size(); ++c) {
            const QRect keep(QPoint(cols[c], rows[r]), QPoint(cols[c + 1] - 1, rows[r + 1] - 1));
            const QRect rect(QPoint(c > 0 ? cols[c] - overlap : 0, top(r)),
                             QPoint(c + 2 < cols.size() ? cols[c + 1] - 1 + overlap : width - 1, bottom(r)));
            tiles.append({rect, keep});
        }
    }
    return tiles;
}

QString orderAndJoinLines(QList<OcrLine> lines, int imageHeight)
{
    lines.removeIf([](OcrLine const& line) { return line.text.isEmpty(); });
    // Top, then left, then the rest of the box: a strict weak ordering, so sorting is well defined.
    std::sort(lines.begin(), lines.end(), [](OcrLine const& a, OcrLine const& b) {
        return std::make_tuple(a.box.top(), a.box.left(), a.box.bottom(), a.box.right())
            < std::make_tuple(b.box.top(), b.box.left(), b.box.bottom(), b.box.right());
    });
    const double heightTolerance = 0.012 * std::max(imageHeight, 0);
    QStringList joined;
    for (qsizetype start = 0; start < lines.size();) {
        const OcrLine& first = lines.at(start);
        const double tolerance = std::min(heightTolerance, first.box.height() / 2.0);
        qsizetype end = start + 1;
        while (end < lines.size() && lines.at(end).box.top() - first.box.top() <= tolerance)
            ++end;
        std::stable_sort(lines.begin() + start, lines.begin() + end,
                         [](OcrLine const& a, OcrLine const& b) { return a.box.left() < b.box.left(); });
        QStringList pieces;
        for (qsizetype i = start; i < end; ++i)
            pieces.append(lines.at(i).text);
        joined.append(pieces.join(QLatin1Char(' ')));
        start = end;
    }
    return joined.join(QLatin1Char('\n')).trimmed();
}

bool kvMacRecognizeText(QImage const& image, QString* text, QString* error, std::atomic_bool const* cancel)
{
    if (text)
        text->clear();
    if (error)
        error->clear();
    const auto fail = [error](QString const& message) {
        if (error)
            *error = message;
        return false;
    };
    if (image.isNull())
        return fail(QStringLiteral("empty image"));
    const QImage grey = prepareImage(image);
    if (grey.isNull())
        return fail(QStringLiteral("cannot convert image"));

    if (cancelRequested(cancel))
        return fail(QStringLiteral("cancelled"));
    // An image without a row of ink (down to a single pixel) has no text: no engine is needed.
    const QList<bool> blankRows = blankRowsOf(grey);
    const auto blankBetween = [&blankRows](int first, int last) {
        return std::all_of(blankRows.cbegin() + first, blankRows.cbegin() + last + 1, [](bool blank) { return blank; });
    };
    QThreadPool* pool = tilePool();
    QList<OcrTile> tiles = planOcrTiles(grey.size(), QSize(kMaxTileBodyWidth, kMaxTileBodyHeight), kTileOverlap,
                                        pool->maxThreadCount(), blankRows);
    tiles.removeIf([&](OcrTile const& tile) { return blankBetween(tile.keep.top(), tile.keep.bottom()); });
    // The tiles share this with the caller, so a cancelled caller can leave without waiting for
    // them: they see the stop flag at their next check and end on their own.
    struct TileRun {
        std::atomic_bool stop{false};
        QSemaphore done;
        OcrPageScript script;
    };
    const auto run = std::make_shared<TileRun>();
    QList<QFuture<OcrTileReading>> futures;
    for (OcrTile const& tile : tiles) {
        futures.append(QtConcurrent::run(pool, [grey, tile, run] {
            OcrTileReading result = recognizeTile(grey, tile, run->script, &run->stop);
            run->done.release();
            return result;
        }));
    }
    for (qsizetype finished = 0; finished < tiles.size();) {
        if (run->done.tryAcquire(1, kCancelPollMs)) {
            ++finished;
        } else if (cancelRequested(cancel)) {
            run->stop = true;
            return fail(QStringLiteral("cancelled"));
        }
    }
    // Every tile has voted on the page's script by now; tiles that ended before it was known read
    // their lines both ways.
    const bool traditional = run->script.afterAllVotes() == OcrPageScript::Verdict::Traditional;
    QList<OcrLine> lines;
    for (QFuture<OcrTileReading>& future : futures) {
        const OcrTileReading result = future.result();
        if (!result.error.isEmpty())
            return fail(result.error);
        lines.append(traditional && result.traditionalLines ? *result.traditionalLines : result.lines);
    }
    // The strips' page buffers were freed on their threads, whose heaps would keep them.
    returnFreedMemory();
    if (cancelRequested(cancel))
        return fail(QStringLiteral("cancelled"));
    if (text)
        *text = orderAndJoinLines(lines, grey.height());
    return true;
}

int textRecognitionEngineLoads()
{
    OcrModule const& module = ocrModule();
    return module.engineLoads ? module.engineLoads() : 0;
}

OcrCancelToken kvMacRecognizeTextAsync(QImage const& image, OcrResultCallback callback)
{
    static const bool quitHooked = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { quitting = true; });
        return true;
    }();
    Q_UNUSED(quitHooked);
    auto cancel = std::make_shared<std::atomic_bool>(false);
    QThreadPool::globalInstance()->start([image, callback = std::move(callback), cancel] {
        QString text;
        QString error;
        if (!kvMacRecognizeText(image, &text, &error, cancel.get()))
            text.clear();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [callback, text, error] { callback(text, error); }, Qt::QueuedConnection);
        }
    });
    return cancel;
}
