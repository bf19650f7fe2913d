// Everything that needs Tesseract: engines per pool thread and the reading of one tile. Built as a
// module that the program loads on its first text recognition, so Tesseract, Leptonica and the
// libraries they pull in stay out of start-up.
#include "platform/memory_return.h"
#include "platform/ocr_tile_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Tesseract refuses any image side above this.
constexpr int kEngineSideLimit = 32767;
constexpr int kMinEngineSide = 32;
constexpr std::chrono::seconds kEngineIdleRelease(120);
// Strips whose median line is shorter than this are read at twice the size. Measured on rendered
// lines: at 10-12 px Chinese loses 20-70 % of its characters unscaled and almost none scaled;
// from 16 px on scaling gains nothing and doubles the time (and made a dense page worse).
constexpr int kSmallTextLineHeight = 17;
constexpr int kSmallTextScale = 2;
constexpr int kSourceDpi = 96;
// The page's layout analysis takes a stroke under a twentieth of an inch wide and over a quarter of
// an inch long for a rule line and removes it: at 96 dpi the strokes of 28-44 px text (Chinese
// above all) went, and with them whole characters, the rest of the line broken into pieces. A tile
// of such text is said to have a resolution at which its median line is under 8/9 of a quarter
// inch tall, as no stroke of a line is longer than the line is tall; lines up to 21 px tall keep
// the screen's 96 dpi.
constexpr double kLayoutResolutionPerLinePixel = 4.5;
// Lines read with less than kSureLineConfidence are read again on their own, where the new reading
// wins when it is kRereadMargin surer.
constexpr float kSureLineConfidence = 75;
constexpr float kRereadMargin = 2;
// Whether a page is traditional Chinese is told by reading its Chinese and unsure lines as
// traditional, lines read as Chinese first. A line votes traditional when that reading is at least
// kSureTraditionalConfidence sure and surer than the first, or, for a line first read as Chinese,
// kTraditionalLead surer; simplified when it is neither sure nor surer than the first. No vote when
// both readings are sure (characters the two scripts share), when the traditional reading is surer
// by less than the lead, below kNoEvidenceConfidence (a crop the engine makes nothing of), or
// unsure of a line first read as Latin letters (often two rows taken for one line). kScriptVotes
// agreeing lines of the page decide; on a page with fewer votes, their majority. Measured on
// rendered lines of 12-36 px: traditional lines read as traditional score 93-96, or 15-40 above
// their first reading when that is unsure; simplified lines score 29-94 as traditional, never
// above a sure first reading and at most 10 above an unsure one.
constexpr float kSureTraditionalConfidence = 93;
constexpr float kTraditionalLead = 15;
constexpr float kNoEvidenceConfidence = 50;
constexpr int kScriptVotes = 2;
// On a traditional page a Chinese line takes its traditional reading unless that reading is
// clearly less sure; other lines only when it is surer.
constexpr float kTraditionalSlack = 5;
constexpr double kMergedRowsHeight = 1.6;
// Columns whose pixels in a row of text differ by more than this hold ink.
constexpr int kInkContrast = 40;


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
// and they spin against the other strips' engines. Parallel regions are made inactive on the
// calling thread (libgomp keeps this limit per thread). libgomp came in with Tesseract, in this
// module's local scope, out of reach of RTLD_DEFAULT: it is asked through its own handle.
void limitOpenMpOnThisThread()
{
    using SetLevels = void (*)(int);
    static const SetLevels setLevels = [] {
        void* gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
        return gomp ? reinterpret_cast<SetLevels>(dlsym(gomp, "omp_set_max_active_levels")) : nullptr;
    }();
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

std::atomic_int engineLoads{0};

EnginePtr makeEngine(QString const& languages, tesseract::PageSegMode mode)
{
    ++engineLoads;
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

// Simplified Chinese and English share one engine: with traditional Chinese in the same engine,
// Tesseract sticks to whichever language read the last word and turns simplified lines into
// traditional ones. Traditional Chinese rereads only the lines the first engine is unsure of.
enum class EngineKind { Page, Traditional };

EnginePtr makeEngine(EngineKind kind)
{
    if (kind == EngineKind::Page)
        return makeEngine(installedLanguages({"chi_sim", "eng"}), tesseract::PSM_AUTO);
    // Traditional Chinese alone: English is the page engine's, and a second English model would
    // only cost memory and loading time.
    if (installedLanguages({"chi_tra"}).isEmpty())
        return EnginePtr(new Engine);
    return makeEngine(installedLanguages({"chi_tra"}), tesseract::PSM_SINGLE_LINE);
}

// Engines outlive a recognition, so that the next one starts at once (loading the language data
// costs about as much as reading a strip), and are freed together once none has been used for
// kEngineIdleRelease. Each tile takes an engine of a kind for its run and gives it back, so there
// are never more engines of a kind than tiles running at once.
class EngineCache {
public:
    EngineCache() = default;
    ~EngineCache() { releaseAll(); }
    EngineCache(EngineCache const&) = delete;
    EngineCache& operator=(EngineCache const&) = delete;

    EnginePtr take(EngineKind kind)
    {
        {
            std::lock_guard lock(mutex_);
            lastUse_ = Clock::now();
            std::vector<EnginePtr>& idle = idle_[int(kind)];
            if (!idle.empty()) {
                EnginePtr engine = std::move(idle.back());
                idle.pop_back();
                return engine;
            }
        }
        return makeEngine(kind);
    }

    void give(EngineKind kind, EnginePtr engine)
    {
        std::lock_guard lock(mutex_);
        lastUse_ = Clock::now();
        idle_[int(kind)].push_back(std::move(engine));
        if (!reaperRunning_) {
            if (reaper_.joinable())
                reaper_.join();
            reaperRunning_ = true;
            reaper_ = std::thread([this] { reap(); });
        }
    }

    // Frees the idle engines at once and stops the reaper; the host calls this when it shuts down,
    // while Tesseract's own statics still live, and a benchmark to see what the engines held.
    void releaseAll()
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        lock.unlock();
        if (reaper_.joinable())
            reaper_.join();
        lock.lock();
        std::vector<EnginePtr> released[2] = {std::move(idle_[0]), std::move(idle_[1])};
        idle_[0].clear();
        idle_[1].clear();
        stopping_ = false;
        lock.unlock();
        for (std::vector<EnginePtr>& engines : released)
            engines.clear();
        returnFreedMemory();
    }

private:
    using Clock = std::chrono::steady_clock;

    void reap()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_ && !(idle_[0].empty() && idle_[1].empty())) {
            const Clock::time_point due = lastUse_ + kEngineIdleRelease;
            if (Clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            std::vector<EnginePtr> released[2] = {std::move(idle_[0]), std::move(idle_[1])};
            idle_[0].clear();
            idle_[1].clear();
            lock.unlock();
            for (std::vector<EnginePtr>& engines : released)
                engines.clear();
            // An engine is thousands of small blocks: freed, they stay in the heap (some 300 MB
            // for a page's engines) until given back.
            returnFreedMemory();
            lock.lock();
        }
        reaperRunning_ = false;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<EnginePtr> idle_[2];
    Clock::time_point lastUse_;
    std::thread reaper_;
    bool reaperRunning_ = false;
    bool stopping_ = false;
};

EngineCache engineCache;

// An engine of a kind taken from the cache for the span of one tile, made on first use.
class EngineLease {
public:
    explicit EngineLease(EngineKind kind)
        : kind_(kind)
    {
    }
    ~EngineLease()
    {
        if (engine_)
            engineCache.give(kind_, std::move(engine_));
    }
    EngineLease(EngineLease const&) = delete;
    EngineLease& operator=(EngineLease const&) = delete;

    Engine& get()
    {
        if (!engine_)
            engine_ = engineCache.take(kind_);
        return *engine_;
    }

private:
    EngineKind kind_;
    EnginePtr engine_;
};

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

// A tile's pixels as handed to the engines: scaled up for small text, with the resolution they are
// said to have.
struct EnginePiece {
    QImage image;
    int scale = 1;
    int resolution = kSourceDpi;
};

void setImage(tesseract::TessBaseAPI& api, QImage const& grey, int resolution)
{
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api.SetSourceResolution(resolution);
}

// Recognises the image last set, reusing its layout when that has been analysed already.
// Returns Tesseract's status; 0 is success.
int recognizeSetImage(tesseract::TessBaseAPI& api, std::atomic_bool const* cancel)
{
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &monitorCancel;
    monitor.cancel_this = const_cast<std::atomic_bool*>(cancel);
    return api.Recognize(&monitor);
}


// Tesseract fails on images of a few pixels. A light border on the right and at the bottom (the text
// is dark on light here) gives it room without moving any word.
QImage paddedForEngine(QImage piece)
{
    if (piece.width() >= kMinEngineSide && piece.height() >= kMinEngineSide)
        return piece;
    QImage padded(std::max(piece.width(), kMinEngineSide), std::max(piece.height(), kMinEngineSide),
                  QImage::Format_Grayscale8);
    padded.fill(255);
    for (int y = 0; y < piece.height(); ++y)
        std::copy_n(piece.constScanLine(y), piece.width(), padded.scanLine(y));
    return padded;
}

bool hasCjk(EngineLine const& line)
{
    return std::any_of(line.words.cbegin(), line.words.cend(), [](WordBox const& word) {
        return std::any_of(word.text.cbegin(), word.text.cend(), isCjk);
    });
}

// A line the first engine read surely and without Chinese (English): no traditional reading can
// better it.
bool isSureWithoutChinese(EngineLine const& line)
{
    return !hasCjk(line) && line.confidence >= kSureLineConfidence;
}

// Reads a line again on its own (the engine set to single lines), in the line's pixels with a margin
// of a line height at either end: the page's layout analysis sometimes boxes only part of a short
// line; words wholly in that margin belong to the lines beside it. The reading keeps the line's
// box; nothing when the engine reads nothing there.
std::optional<EngineLine> readLineAgain(tesseract::TessBaseAPI& api, EnginePiece const& piece, EngineLine const& line,
                                        std::atomic_bool const* cancel)
{
    QImage const& grey = piece.image;
    const int margin = 4 * piece.scale;
    const int endMargin = std::max(margin, line.box.height());
    const QRect crop = line.box.adjusted(-endMargin, -margin, endMargin, margin) & grey.rect();
    if (crop.isEmpty())
        return std::nullopt;
    setImage(api, grey.copy(crop), piece.resolution);
    if (recognizeSetImage(api, cancel) != 0)
        return std::nullopt;
    const float confidence = float(api.MeanTextConf());
    const QList<EngineLine> parts = readLines(api, crop.topLeft());
    api.Clear();
    if (parts.isEmpty())
        return std::nullopt;
    EngineLine again{line.box, confidence, {}};
    for (EngineLine const& part : parts) {
        for (WordBox const& word : part.words) {
            if (word.box.intersects(line.box))
                again.words.append(word);
        }
    }
    if (again.words.isEmpty())
        return std::nullopt;
    return again;
}

// Whether the first engine took two rows for one line somewhere: a line more than
// kMergedRowsHeight times as tall as the median line.
bool hasMergedRows(QList<EngineLine> const& lines)
{
    QList<int> heights;
    for (EngineLine const& line : lines)
        heights.append(line.box.height());
    if (heights.isEmpty())
        return false;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int median = heights.at(heights.size() / 2);
    return std::any_of(lines.cbegin(), lines.cend(),
                       [median](EngineLine const& line) { return line.box.height() > kMergedRowsHeight * median; });
}

// Which columns of the piece hold ink between rows top and bottom: pixels that differ by more than
// kInkContrast.
QList<bool> inkColumns(QImage const& grey, int top, int bottom)
{
    QList<uchar> darkest(grey.width(), 255);
    QList<uchar> lightest(grey.width(), 0);
    for (int y = std::max(top, 0); y <= std::min(bottom, grey.height() - 1); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            darkest[x] = std::min(darkest.at(x), row[x]);
            lightest[x] = std::max(lightest.at(x), row[x]);
        }
    }
    QList<bool> ink(grey.width());
    for (int x = 0; x < grey.width(); ++x)
        ink[x] = lightest.at(x) - darkest.at(x) > kInkContrast;
    return ink;
}

int verticalOverlap(QRect const& a, QRect const& b)
{
    return std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) + 1;
}

// One row of text as the ink shows it: the lines the engine found on it (indices), the rows and
// columns it spans.
struct InkRow {
    QList<qsizetype> lines;
    QRect box;
};

// The rows whose text the page's layout analysis broke, each with the lines found on it: ink that
// runs on with gaps of less than a line height joins lines side by side on one row (their heights
// overlapping by more than half). A row is broken when it holds more than one line, or ink that no
// word covers stretches over two thirds of a line height (a character or two; the engine's boxes of
// Chinese words leave narrower slivers of their characters out).
QList<InkRow> brokenRows(QImage const& grey, QList<EngineLine> const& lines)
{
    QList<InkRow> bands;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QRect const& box = lines.at(i).box;
        const auto band = std::find_if(bands.begin(), bands.end(), [&box](InkRow const& row) {
            return 2 * verticalOverlap(row.box, box) > std::min(row.box.height(), box.height());
        });
        if (band == bands.end()) {
            bands.append({{i}, box});
        } else {
            band->lines.append(i);
            band->box |= box;
        }
    }
    QList<InkRow> broken;
    for (InkRow const& band : bands) {
        const int height = band.box.height();
        const QList<bool> ink = inkColumns(grey, band.box.top(), band.box.bottom());
        // Ink, and the gaps a line found on the row spans.
        QList<bool> joined = ink;
        QList<bool> covered(grey.width(), false);
        for (EngineLine const& line : lines) {
            for (WordBox const& word : line.words) {
                if (2 * verticalOverlap(word.box, band.box) <= std::min(word.box.height(), height))
                    continue;
                for (int x = std::max(word.box.left(), 0); x <= std::min(word.box.right(), grey.width() - 1); ++x)
                    covered[x] = true;
            }
        }
        for (qsizetype i : band.lines) {
            QRect const& box = lines.at(i).box;
            for (int x = std::max(box.left(), 0); x <= std::min(box.right(), grey.width() - 1); ++x)
                joined[x] = true;
        }
        for (int x = 0; x < grey.width();) {
            if (!joined.at(x)) {
                ++x;
                continue;
            }
            InkRow row{{}, QRect(x, band.box.top(), 1, height)};
            // The widest stretch of ink between two columns covered by words.
            int widestBare = 0;
            std::optional<int> bareFrom;
            for (int gap = 0; x < grey.width() && gap <= height; ++x) {
                if (covered.at(x))
                    bareFrom.reset();
                if (!joined.at(x)) {
                    ++gap;
                    continue;
                }
                gap = 0;
                row.box.setRight(x);
                if (!ink.at(x) || covered.at(x))
                    continue;
                if (!bareFrom)
                    bareFrom = x;
                widestBare = std::max(widestBare, x - *bareFrom + 1);
            }
            for (qsizetype i : band.lines) {
                if (row.box.contains(lines.at(i).box.center()))
                    row.lines.append(i);
            }
            if (row.lines.size() > 1 || (!row.lines.isEmpty() && 3 * widestBare > 2 * height))
                broken.append(row);
        }
    }
    return broken;
}

// Reads each broken row (see brokenRows) again as one line, in place of the lines found on it, when
// that reading is sure, covers more of the row's ink and is not less sure than those lines were.
void mendBrokenRows(tesseract::TessBaseAPI& api, EnginePiece const& piece, QList<EngineLine>& lines,
                    std::atomic_bool const* cancel)
{
    const QList<InkRow> rows = brokenRows(piece.image, lines);
    if (rows.isEmpty())
        return;
    const auto coveredWidth = [](QList<WordBox> const& words) {
        int width = 0;
        for (WordBox const& word : words)
            width += word.box.width();
        return width;
    };
    QList<qsizetype> replaced;
    QList<EngineLine> mended;
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    for (InkRow const& row : rows) {
        if (cancel && cancel->load())
            break;
        const std::optional<EngineLine> again = readLineAgain(api, piece, EngineLine{row.box, 0, {}}, cancel);
        if (!again || again->confidence < kSureLineConfidence)
            continue;
        float confidence = 0;
        int width = 0;
        for (qsizetype i : row.lines) {
            const int lineWidth = coveredWidth(lines.at(i).words);
            confidence += lines.at(i).confidence * float(lineWidth);
            width += lineWidth;
        }
        if (width > 0 && again->confidence < confidence / float(width) - kRereadMargin)
            continue;
        if (coveredWidth(again->words) <= width)
            continue;
        replaced.append(row.lines);
        mended.append(*again);
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    std::sort(replaced.begin(), replaced.end(), std::greater<>());
    for (qsizetype i : replaced)
        lines.removeAt(i);
    lines.append(mended);
}

// The lines, those read as Chinese or unsure read again as traditional where that reading wins: a
// Chinese line unless the reading is clearly less sure (kTraditionalSlack), others when it is surer.
QList<EngineLine> readLinesAsTraditional(tesseract::TessBaseAPI& api, EnginePiece const& piece,
                                         QList<EngineLine> const& lines, std::atomic_bool const* cancel)
{
    QList<EngineLine> read = lines;
    for (EngineLine& line : read) {
        if (cancel && cancel->load())
            break;
        if (isSureWithoutChinese(line))
            continue;
        const std::optional<EngineLine> reading = readLineAgain(api, piece, line, cancel);
        const float toWin = hasCjk(line) ? line.confidence - kTraditionalSlack : line.confidence + kRereadMargin;
        if (reading && reading->confidence >= toWin)
            line = *reading;
    }
    return read;
}

// The tile read as a page by the traditional engine, for when the first engine found the lines
// themselves wrongly (two rows as one, as on a dense traditional page): reading its lines again
// cannot mend them. Lines the first engine read surely and without Chinese (English) stay its own.
// Nothing when the engine fails.
std::optional<QList<EngineLine>> readAsTraditionalPage(tesseract::TessBaseAPI& api, EnginePiece const& piece,
                                                       QList<EngineLine> const& lines, std::atomic_bool const* cancel)
{
    api.SetPageSegMode(tesseract::PSM_AUTO);
    setImage(api, piece.image, piece.resolution);
    const int status = recognizeSetImage(api, cancel);
    QList<EngineLine> read = status == 0 ? readLines(api, QPoint()) : QList<EngineLine>();
    api.Clear();
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    if (status != 0)
        return std::nullopt;
    QList<EngineLine> english;
    for (EngineLine const& line : lines) {
        if (isSureWithoutChinese(line))
            english.append(line);
    }
    read.removeIf([&english](EngineLine const& line) {
        return std::any_of(english.cbegin(), english.cend(),
                           [&line](EngineLine const& other) { return other.box.intersects(line.box); });
    });
    read.append(english);
    return read;
}

// A page is written in one script. The tiles take turns at reading their Chinese and unsure lines as
// traditional Chinese, each line voting (see kScriptVotes) until the page's script is known. On a
// traditional page the tiles' lines are then read again as traditional (whole tiles where the
// first engine took two rows for one); on a simplified one no other line is read twice, and the
// tiles still reading go on without waiting. A tile that ends with the script still open gives both
// readings: the recognition picks one once all tiles have voted. The tiles share one traditional
// engine: another would cost as much memory as a page engine.
struct TraditionalReading {
    OcrPageScript::Verdict verdict = OcrPageScript::Verdict::Open;
    std::optional<QList<EngineLine>> lines;
};

// The page's script as known once the tile has voted, and, unless it is simplified, the tile's
// lines as read on a traditional page.
TraditionalReading readTraditionalWherePageIs(EnginePiece const& piece, QList<EngineLine> const& lines,
                                              OcrPageScript& script, std::atomic_bool const* cancel)
{
    using Verdict = OcrPageScript::Verdict;
    QList<EngineLine const*> candidates;
    for (EngineLine const& line : lines) {
        if (!isSureWithoutChinese(line))
            candidates.append(&line);
    }
    if (candidates.isEmpty())
        return {};
    // Lines read as Chinese vote most often, so they go first.
    std::sort(candidates.begin(), candidates.end(), [](EngineLine const* a, EngineLine const* b) {
        return std::make_pair(!hasCjk(*a), a->confidence) < std::make_pair(!hasCjk(*b), b->confidence);
    });
    std::lock_guard taking(script.mutex);
    if (script.verdict == Verdict::Simplified)
        return {Verdict::Simplified, std::nullopt};
    EngineLease traditional(EngineKind::Traditional);
    if (!traditional.get().ready)
        return {};
    tesseract::TessBaseAPI& api = traditional.get().api;
    for (EngineLine const* line : candidates) {
        if (script.verdict != Verdict::Open || (cancel && cancel->load()))
            break;
        const std::optional<EngineLine> reading = readLineAgain(api, piece, *line, cancel);
        if (!reading || reading->confidence < kNoEvidenceConfidence)
            continue;
        const bool sure = reading->confidence >= kSureTraditionalConfidence;
        if (!sure && !hasCjk(*line))
            continue;
        const bool traditionalVote = (sure && reading->confidence > line->confidence)
            || (hasCjk(*line) && reading->confidence >= line->confidence + kTraditionalLead);
        // Both readings sure: the line is written in characters the two scripts share.
        if (traditionalVote && ++script.traditionalVotes == kScriptVotes)
            script.verdict = Verdict::Traditional;
        else if (!sure && reading->confidence <= line->confidence && ++script.simplifiedVotes == kScriptVotes)
            script.verdict = Verdict::Simplified;
    }
    if (script.verdict == Verdict::Simplified || (cancel && cancel->load()))
        return {script.verdict, std::nullopt};
    if (hasMergedRows(lines))
        return {script.verdict, readAsTraditionalPage(api, piece, lines, cancel)};
    return {script.verdict, readLinesAsTraditional(api, piece, lines, cancel)};
}

void readTile(QImage const& grey, OcrTile const& tile, OcrPageScript& script, std::atomic_bool const* cancel,
              OcrTileReading& result)
{
    const auto cancelled = [&] {
        if (!cancel || !cancel->load())
            return false;
        result.error = QStringLiteral("cancelled");
        return true;
    };
    if (cancelled())
        return;
    limitOpenMpOnThisThread();
    EngineLease page(EngineKind::Page);
    Engine& engine = page.get();
    if (!engine.ready) {
        result.error = engine.error;
        return;
    }
    if (cancelled())
        return;
    tesseract::TessBaseAPI& api = engine.api;
    EnginePiece piece{paddedForEngine(grey.copy(tile.rect))};
    setImage(api, piece.image, piece.resolution);
    const int lineHeight = medianLineHeight(api);
    if (lineHeight > 0 && lineHeight < kSmallTextLineHeight
        && std::max(piece.image.width(), piece.image.height()) * kSmallTextScale <= kEngineSideLimit) {
        piece.scale = kSmallTextScale;
        piece.resolution = kSourceDpi * kSmallTextScale;
        piece.image = piece.image.scaled(piece.image.size() * piece.scale, Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
        setImage(api, piece.image, piece.resolution);
    } else if (const int resolution = int(std::ceil(kLayoutResolutionPerLinePixel * lineHeight));
               resolution > piece.resolution) {
        piece.resolution = resolution;
        setImage(api, piece.image, piece.resolution);
    }
    const int scale = piece.scale;
    const int status = recognizeSetImage(api, cancel);
    QList<EngineLine> lines = status == 0 ? readLines(api, QPoint()) : QList<EngineLine>();
    api.Clear();
    if (cancelled())
        return;
    if (status != 0) {
        result.error = QStringLiteral("Tesseract recognition failed");
        return;
    }
    mendBrokenRows(api, piece, lines, cancel);
    if (cancelled())
        return;
    const TraditionalReading traditional = readTraditionalWherePageIs(piece, lines, script, cancel);
    if (cancelled())
        return;
    const bool traditionalPage = traditional.verdict == OcrPageScript::Verdict::Traditional && traditional.lines;
    if (!traditionalPage) {
        // The page's layout analysis now and then reads a dense line as noise (a Chinese line as
        // Latin letters at 30 % confidence): on its own the same engine reads it well.
        api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        for (EngineLine& line : lines) {
            if (line.confidence >= kSureLineConfidence || cancelled())
                continue;
            if (std::optional<EngineLine> again = readLineAgain(api, piece, line, cancel);
                again && again->confidence >= line.confidence + kRereadMargin)
                line = *again;
        }
        api.SetPageSegMode(tesseract::PSM_AUTO);
        if (cancelled())
            return;
    }

    // Back to image pixels; only words centred in this tile's body are this tile's to report.
    const auto toImage = [&](QRect const& box) {
        return QRect(QPoint(box.left() / scale, box.top() / scale), QPoint(box.right() / scale, box.bottom() / scale))
            .translated(tile.rect.topLeft());
    };
    const auto report = [&](QList<EngineLine> const& read) {
        QList<OcrLine> reported;
        for (EngineLine const& line : read) {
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
            reported.append(kept);
        }
        return reported;
    };
    if (traditionalPage) {
        result.lines = report(*traditional.lines);
        return;
    }
    result.lines = report(lines);
    if (traditional.lines)
        result.traditionalLines = report(*traditional.lines);
}

}

extern "C" Q_DECL_EXPORT void kavelo_ocr_read_tile(QImage const& grey, OcrTile const& tile, OcrPageScript& script,
                                                   std::atomic_bool const* cancel, OcrTileReading& result)
{
    readTile(grey, tile, script, cancel, result);
}

extern "C" Q_DECL_EXPORT int kavelo_ocr_engine_loads()
{
    return engineLoads.load();
}

extern "C" Q_DECL_EXPORT void kavelo_ocr_release_engines()
{
    engineCache.releaseAll();
}
