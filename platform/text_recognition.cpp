#include "platform/text_recognition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStringList>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Tesseract refuses any image side above this.
constexpr int kEngineSideLimit = 32767;
// Half the tallest line read whole across a strip cut: a word of up to twice this height centred
// in a tile's body lies wholly inside the tile.
constexpr int kTileOverlap = 96;
constexpr int kMaxTileBodyHeight = 3000;
constexpr int kMaxTileBodyWidth = 8000;
// Strips whose median line is shorter than this are read at twice the size. Measured on rendered
// lines: at 10-12 px Chinese loses 20-70 % of its characters unscaled and almost none scaled;
// from 16 px on scaling gains nothing and doubles the time (and made a dense page worse).
constexpr int kSmallTextLineHeight = 17;
constexpr int kSmallTextScale = 2;
constexpr int kSourceDpi = 96;
constexpr int kCancelPollMs = 20;
// Lines read with less confidence are read again as traditional Chinese; the new reading wins
// only when it is surer and sure enough. Measured on rendered lines: traditional lines read as
// simplified score 42-91 and 92-95 when reread; dense simplified lines score 81-92 and, reread
// as traditional (wrongly), 74-92.
constexpr float kSureLineConfidence = 75;
constexpr float kSureChineseLineConfidence = 92;
constexpr float kRereadMargin = 2;
constexpr float kSureTraditionalConfidence = 93;

std::atomic_bool quitting{false};

bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF)
        || c.isHighSurrogate() || c.isLowSurrogate();
}

QString tessdataDirectory()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        return prefix;
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

// The installed ones of the given languages, joined for Tesseract.
QString installedLanguages(std::initializer_list<char const*> wanted)
{
    const QDir dir(tessdataDirectory());
    QStringList found;
    for (char const* language : wanted) {
        if (QFileInfo::exists(dir.filePath(QString::fromLatin1(language) + QStringLiteral(".traineddata"))))
            found.append(QString::fromLatin1(language));
    }
    return found.join(QLatin1Char('+'));
}

// Tesseract's LSTM asks OpenMP for several threads per line: several times the CPU for no gain,
// and it would oversubscribe the strip pool. Parallel regions are made inactive on this thread.
void limitOpenMpOnThisThread()
{
    using SetLevels = void (*)(int);
    static const auto setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setLevels)
        setLevels(0);
}

struct Engine {
    tesseract::TessBaseAPI api;
    bool ready = false;
    QString error;
};

// Tesseract shares its dictionaries between engines: freed one at a time.
std::mutex engineLifetimeMutex;

struct EngineDeleter {
    void operator()(Engine* engine) const
    {
        std::lock_guard lock(engineLifetimeMutex);
        delete engine;
    }
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

EnginePtr makeEngine(QString const& languages, tesseract::PageSegMode mode)
{
    limitOpenMpOnThisThread();
    EnginePtr engine(new Engine);
    if (languages.isEmpty()) {
        engine->error = QStringLiteral("no language data in %1").arg(tessdataDirectory());
    } else if (engine->api.Init(tessdataDirectory().toLocal8Bit().constData(), languages.toLatin1().constData(),
                                tesseract::OEM_LSTM_ONLY)
               != 0) {
        engine->error = QStringLiteral("cannot load Tesseract language data (%1)").arg(languages);
    } else {
        engine->api.SetVariable("debug_file", "/dev/null");
        // Adaptive (Sauvola) thresholding copes with dark themes and mixed backgrounds.
        engine->api.SetVariable("thresholding_method", "2");
        engine->api.SetPageSegMode(mode);
        engine->ready = true;
    }
    return engine;
}

// Engines live per pool thread, made on first use and freed when the thread expires.
// Simplified Chinese and English share one engine: with traditional Chinese in the same engine,
// Tesseract sticks to whichever language read the last word and turns simplified lines into
// traditional ones. Traditional Chinese rereads only the lines the first engine is unsure of.
Engine& pageEngine()
{
    thread_local EnginePtr engine;
    if (!engine)
        engine = makeEngine(installedLanguages({"chi_sim", "eng"}), tesseract::PSM_AUTO);
    return *engine;
}

Engine* traditionalEngine()
{
    thread_local EnginePtr engine;
    if (!engine) {
        const QString chinese = installedLanguages({"chi_tra"});
        engine = chinese.isEmpty() ? EnginePtr(new Engine)
                                   : makeEngine(installedLanguages({"chi_tra", "eng"}), tesseract::PSM_SINGLE_LINE);
    }
    return engine->ready ? engine.get() : nullptr;
}

std::mutex tilePoolMutex;
QThreadPool* tilePoolInstance = nullptr;

// Runs when the application object goes away, before static destruction: stops the tiles and
// joins the pool's threads, which frees their engines while Tesseract's own statics still live.
void shutDownTilePool()
{
    quitting = true;
    std::lock_guard lock(tilePoolMutex);
    delete tilePoolInstance;
    tilePoolInstance = nullptr;
}

QThreadPool* tilePool()
{
    std::lock_guard lock(tilePoolMutex);
    if (!tilePoolInstance) {
        tilePoolInstance = new QThreadPool;
        tilePoolInstance->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 6));
        // Idle engines stay loaded for a while: loading the language data takes longer than a strip.
        tilePoolInstance->setExpiryTimeout(120000);
        qAddPostRoutine(shutDownTilePool);
    }
    return tilePoolInstance;
}

bool cancelRequested(std::atomic_bool const* cancel)
{
    return quitting.load() || (cancel && cancel->load());
}

bool monitorCancel(void* flag, int)
{
    return cancelRequested(static_cast<std::atomic_bool const*>(flag));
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

struct TileResult {
    QList<OcrLine> lines;
    QString error;
};

struct WordBox {
    QRect box;
    QString text;
};

// One text line as the engine read it, in the pixels of the image it was given.
struct EngineLine {
    QRect box;
    float confidence = 0;
    QList<WordBox> words;
};

QRect engineBox(tesseract::PageIterator const& it, tesseract::PageIteratorLevel level)
{
    int l = 0, t = 0, r = 0, b = 0;
    if (!it.BoundingBox(level, &l, &t, &r, &b) || r <= l || b <= t)
        return {};
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

QList<EngineLine> readLines(tesseract::TessBaseAPI& api, QPoint offset)
{
    QList<EngineLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return lines;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || lines.isEmpty())
            lines.append({engineBox(*it, tesseract::RIL_TEXTLINE).translated(offset),
                          it->Confidence(tesseract::RIL_TEXTLINE), {}});
        std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
        const QString word = raw ? QString::fromUtf8(raw.get()).trimmed() : QString();
        const QRect box = engineBox(*it, tesseract::RIL_WORD);
        if (!word.isEmpty() && box.isValid())
            lines.last().words.append({box.translated(offset), word});
    } while (it->Next(tesseract::RIL_WORD));
    lines.removeIf([](EngineLine const& line) { return line.words.isEmpty(); });
    return lines;
}

// Median height of the text lines the layout analysis finds, or 0 without any.
int medianLineHeight(tesseract::TessBaseAPI& api)
{
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it)
        return 0;
    QList<int> heights;
    do {
        const QRect box = engineBox(*it, tesseract::RIL_TEXTLINE);
        if (box.isValid())
            heights.append(box.height());
    } while (it->Next(tesseract::RIL_TEXTLINE));
    if (heights.isEmpty())
        return 0;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights.at(heights.size() / 2);
}

// Returns Tesseract's status; 0 is success.
int recognizeImage(tesseract::TessBaseAPI& api, QImage const& grey, int scale, std::atomic_bool const* cancel)
{
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api.SetSourceResolution(kSourceDpi * scale);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &monitorCancel;
    monitor.cancel_this = const_cast<std::atomic_bool*>(cancel);
    return api.Recognize(&monitor);
}

bool needsTraditionalReread(EngineLine const& line)
{
    const bool chinese = std::any_of(line.words.cbegin(), line.words.cend(), [](WordBox const& word) {
        return std::any_of(word.text.cbegin(), word.text.cend(), isCjk);
    });
    return line.confidence < (chinese ? kSureChineseLineConfidence : kSureLineConfidence);
}

// Reads an unsure line again with the traditional Chinese engine; keeps the surer reading.
void rereadTraditional(Engine& engine, QImage const& grey, int scale, EngineLine& line, std::atomic_bool const* cancel)
{
    const int margin = 4 * scale;
    const QRect crop = line.box.adjusted(-margin, -margin, margin, margin) & grey.rect();
    if (crop.isEmpty() || recognizeImage(engine.api, grey.copy(crop), scale, cancel) != 0)
        return;
    const float confidence = float(engine.api.MeanTextConf());
    const QList<EngineLine> reread = readLines(engine.api, crop.topLeft());
    engine.api.Clear();
    if (reread.isEmpty() || confidence < std::max(line.confidence + kRereadMargin, kSureTraditionalConfidence))
        return;
    line.words.clear();
    for (EngineLine const& part : reread)
        line.words.append(part.words);
    line.confidence = confidence;
}

TileResult recognizeTile(QImage const& grey, OcrTile const& tile, std::atomic_bool const* cancel)
{
    TileResult result;
    const auto cancelled = [&] {
        if (!cancelRequested(cancel))
            return false;
        result.error = QStringLiteral("cancelled");
        return true;
    };
    if (cancelled())
        return result;
    Engine& engine = pageEngine();
    if (!engine.ready) {
        result.error = engine.error;
        return result;
    }
    if (cancelled())
        return result;
    tesseract::TessBaseAPI& api = engine.api;
    QImage piece = grey.copy(tile.rect);
    api.SetImage(piece.constBits(), piece.width(), piece.height(), 1, int(piece.bytesPerLine()));
    api.SetSourceResolution(kSourceDpi);
    int scale = 1;
    const int lineHeight = medianLineHeight(api);
    if (lineHeight > 0 && lineHeight < kSmallTextLineHeight
        && std::max(piece.width(), piece.height()) * kSmallTextScale <= kEngineSideLimit) {
        scale = kSmallTextScale;
        piece = piece.scaled(piece.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const int status = recognizeImage(api, piece, scale, cancel);
    QList<EngineLine> lines = status == 0 ? readLines(api, QPoint()) : QList<EngineLine>();
    api.Clear();
    if (cancelled())
        return result;
    if (status != 0) {
        result.error = QStringLiteral("Tesseract recognition failed");
        return result;
    }
    for (EngineLine& line : lines) {
        if (!needsTraditionalReread(line))
            continue;
        Engine* traditional = traditionalEngine();
        if (!traditional || cancelled())
            break;
        rereadTraditional(*traditional, piece, scale, line, cancel);
    }
    if (cancelled())
        return result;

    // Back to image pixels; only words centred in this tile's body are this tile's to report.
    const auto toImage = [&](QRect const& box) {
        return QRect(QPoint(box.left() / scale, box.top() / scale), QPoint(box.right() / scale, box.bottom() / scale))
            .translated(tile.rect.topLeft());
    };
    for (EngineLine const& line : lines) {
        OcrLine kept;
        QStringList words;
        for (WordBox const& word : line.words) {
            const QRect box = toImage(word.box);
            if (!tile.keep.contains(box.center()))
                continue;
            words.append(word.text);
            kept.box |= box;
        }
        if (words.isEmpty())
            continue;
        kept.text = squeezeCjkSpaces(words.join(QLatin1Char(' ')));
        result.lines.append(kept);
    }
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

QList<OcrTile> planOcrTiles(QSize imageSize, QSize maxBody, int overlap, int pieces)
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
    const QList<int> rows = cuts(height, maxBody.height(), pieces, 2 * overlap + 1);
    const QList<int> cols = cuts(width, maxBody.width(), 1, 1);
    for (int r = 0; r + 1 < rows.size(); ++r) {
        for (int c = 0; c + 1 < cols.size(); ++c) {
            const QRect keep(QPoint(cols[c], rows[r]), QPoint(cols[c + 1] - 1, rows[r + 1] - 1));
            const QRect rect = keep.adjusted(c > 0 ? -overlap : 0, r > 0 ? -overlap : 0,
                                             c + 2 < cols.size() ? overlap : 0, r + 2 < rows.size() ? overlap : 0);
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
    QThreadPool* pool = tilePool();
    const QList<OcrTile> tiles = planOcrTiles(grey.size(), QSize(kMaxTileBodyWidth, kMaxTileBodyHeight), kTileOverlap,
                                              pool->maxThreadCount());
    // The tiles share this with the caller, so a cancelled caller can leave without waiting for
    // them: they see the stop flag at their next check and end on their own.
    struct TileRun {
        std::atomic_bool stop{false};
        QSemaphore done;
    };
    const auto run = std::make_shared<TileRun>();
    QList<QFuture<TileResult>> futures;
    for (OcrTile const& tile : tiles) {
        futures.append(QtConcurrent::run(pool, [grey, tile, run] {
            TileResult result = recognizeTile(grey, tile, &run->stop);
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
    QList<OcrLine> lines;
    for (QFuture<TileResult>& future : futures) {
        const TileResult result = future.result();
        if (!result.error.isEmpty())
            return fail(result.error);
        lines.append(result.lines);
    }
    if (cancelRequested(cancel))
        return fail(QStringLiteral("cancelled"));
    if (text)
        *text = orderAndJoinLines(lines, grey.height());
    return true;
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
