// Everything that needs Tesseract: engines per pool thread and the reading of one tile. Built as a
// module that the program loads on its first text recognition, so Tesseract, Leptonica and the
// libraries they pull in stay out of start-up.
#include "platform/ocr_tile_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Tesseract refuses any image side above this.
constexpr int kEngineSideLimit = 32767;
// Strips whose median line is shorter than this are read at twice the size. Measured on rendered
// lines: at 10-12 px Chinese loses 20-70 % of its characters unscaled and almost none scaled;
// from 16 px on scaling gains nothing and doubles the time (and made a dense page worse).
constexpr int kSmallTextLineHeight = 17;
constexpr int kSmallTextScale = 2;
constexpr int kSourceDpi = 96;
// Lines read with less confidence are read again as traditional Chinese; the new reading wins
// only when it is surer and sure enough. Measured on rendered lines: traditional lines read as
// simplified score 42-91 and 92-95 when reread; dense simplified lines score 81-92 and, reread
// as traditional (wrongly), 74-92.
constexpr float kSureLineConfidence = 75;
constexpr float kSureChineseLineConfidence = 92;
constexpr float kRereadMargin = 2;
constexpr float kSureTraditionalConfidence = 93;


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

bool monitorCancel(void* flag, int)
{
    auto const* cancel = static_cast<std::atomic_bool const*>(flag);
    return cancel && cancel->load();
}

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

void readTile(QImage const& grey, OcrTile const& tile, std::atomic_bool const* cancel, OcrTileReading& result)
{
    const auto cancelled = [&] {
        if (!cancel || !cancel->load())
            return false;
        result.error = QStringLiteral("cancelled");
        return true;
    };
    if (cancelled())
        return;
    Engine& engine = pageEngine();
    if (!engine.ready) {
        result.error = engine.error;
        return;
    }
    if (cancelled())
        return;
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
        return;
    if (status != 0) {
        result.error = QStringLiteral("Tesseract recognition failed");
        return;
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
        return;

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
        kept.text = words.join(QLatin1Char(' '));
        result.lines.append(kept);
    }
}

}

extern "C" Q_DECL_EXPORT void kavelo_ocr_read_tile(QImage const& grey, OcrTile const& tile, std::atomic_bool const* cancel,
                                                 OcrTileReading& result)
{
    readTile(grey, tile, cancel, result);
}
