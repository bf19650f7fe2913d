#include "scroll/long_stitch_state.h"

#include "app/kavelo_i18n.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr int kEdgeThreshold = 23;
constexpr int kMinimumSamples = 20;
constexpr int kCoarseTolerance = 8;
constexpr int kFineTolerance = 4;
constexpr int kFineEvaluations = 5;
constexpr int kSeparateShiftRows = 7;
// Fine scores this close count as a tie that the fine pass's sampled rows can't break.
constexpr double kTiedScore = 0.01;

QString stitchText(char const* source)
{
    return KaveloI18n::tr("LongCapture", source);
}

QImage normalizedFrame(QImage const& frame)
{
    if (frame.isNull() || frame.format() == QImage::Format_RGB32)
        return frame;
    return frame.convertToFormat(QImage::Format_RGB32);
}

// A read-only view of the first `rows` rows, sharing the image's memory.
QImage rowsView(QImage const& image, int rows)
{
    return QImage(image.constBits(), image.width(), rows, image.bytesPerLine(), image.format());
}

// Writes the transposition of `source` (RGB32) into `target`, reusing its memory when it can.
void transposeInto(QImage const& source, QImage& target)
{
    const int width = source.width();
    const int height = source.height();
    if (target.width() != height || target.height() != width || target.format() != QImage::Format_RGB32
        || !target.isDetached())
        target = QImage(height, width, QImage::Format_RGB32);
    if (target.isNull())
        return;
    // Tiles keep both the rows read and the rows written in cache.
    constexpr int tile = 64;
    const qsizetype sourceStride = source.bytesPerLine() / 4;
    const qsizetype targetStride = target.bytesPerLine() / 4;
    const auto* from = reinterpret_cast<QRgb const*>(source.constBits());
    auto* to = reinterpret_cast<QRgb*>(target.bits());
    for (int y0 = 0; y0 < height; y0 += tile) {
        const int y1 = std::min(height, y0 + tile);
        for (int x0 = 0; x0 < width; x0 += tile) {
            const int x1 = std::min(width, x0 + tile);
            for (int x = x0; x < x1; ++x) {
                QRgb* out = to + x * targetStride;
                for (int y = y0; y < y1; ++y)
                    out[y] = from[y * sourceStride + x];
            }
        }
    }
}

void releaseCanvasBlock(void* info)
{
    auto* block = static_cast<CanvasBlock*>(info);
    if (block->owned)
        munmap(block->data, block->bytes);
    delete block;
}

// A canvas over pages mapped for it alone, so that growing it moves the mapping instead of copying
// hundreds of MiB within a sampling tick (see LongStitchState::ensureCanvasRows).
QImage canvasOver(uchar* data, int width, int height, CanvasBlock*& block)
{
    block = new CanvasBlock {data, size_t(width) * 4 * size_t(height), true};
    QImage image(data, width, height, qsizetype(width) * 4, QImage::Format_RGB32, releaseCanvasBlock, block);
    if (image.isNull()) {
        releaseCanvasBlock(block);
        block = nullptr;
    }
    return image;
}

// Identifies an image's data for good: the serial number is never reused.
qint64 serialOf(QImage const& image)
{
    return image.cacheKey() >> 32;
}

// Fresh pages are zero, which reads as black in RGB32.
QImage newCanvas(int width, int height, CanvasBlock*& block)
{
    block = nullptr;
    if (width <= 0 || height <= 0)
        return {};
    void* data = mmap(nullptr, size_t(width) * 4 * size_t(height), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? QImage() : canvasOver(static_cast<uchar*>(data), width, height, block);
}

inline int greyOf(QRgb pixel)
{
    return (11 * qRed(pixel) + 16 * qGreen(pixel) + 5 * qBlue(pixel)) >> 5;
}

// Edge strengths of the band rows `bandRows` (band-relative, band starting at image row
// `startRow`) at `columns`. For each, `sink(bandRow, columnIndex, edge, pixel)`. Only the grey
// levels an edge needs are computed: passes sample about one column in ten.
template <typename Sink>
void computeEdges(QImage const& image, int startRow, std::vector<int> const& bandRows, std::vector<int> const& columns,
                  Sink&& sink)
{
    const int width = image.width();
    const int lastRow = image.height() - 1;
    const int columnCount = int(columns.size());
    for (int bandRow : bandRows) {
        const int row = startRow + bandRow;
        const auto* above = reinterpret_cast<QRgb const*>(image.constScanLine(std::max(0, row - 1)));
        const auto* here = reinterpret_cast<QRgb const*>(image.constScanLine(row));
        const auto* below = reinterpret_cast<QRgb const*>(image.constScanLine(std::min(lastRow, row + 1)));
        for (int index = 0; index < columnCount; ++index) {
            const int x = columns[size_t(index)];
            const int grey = greyOf(here[x]);
            const int strength = std::max({std::abs(grey - greyOf(here[std::max(0, x - 1)])),
                                           std::abs(grey - greyOf(here[std::min(width - 1, x + 1)])),
                                           std::abs(grey - greyOf(above[x])), std::abs(grey - greyOf(below[x]))});
            sink(bandRow, index, uchar(strength), here[x]);
        }
    }
}

std::vector<int> everyIndex(int count)
{
    std::vector<int> indices(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        indices[size_t(i)] = i;
    return indices;
}

// Indices below `count` that either of the two steps visits.
std::vector<int> sampledIndices(int count, int coarseStep, int fineStep)
{
    std::vector<int> indices;
    for (int i = 0; i < count; ++i) {
        if (i % coarseStep == 0 || i % fineStep == 0)
            indices.push_back(i);
    }
    return indices;
}

struct MatchCount {
    qint64 samples = 0;
    qint64 matches = 0;
};

// Compares `count` positions `stride` apart: a position counts when either edge is strong, and
// matches when no colour channel differs by more than the tolerance.
// Vectorised even where the build does not vectorise by default: this loop is most of an append.
__attribute__((optimize("O3"))) inline void countMatches(uchar const* referenceEdges, QRgb const* referencePixels, uchar const* frameEdges,
                         QRgb const* framePixels, int count, int stride, int tolerance, MatchCount& total)
{
    // Branch-free, so that packed rows vectorise: edges decide at random whether a position counts.
    int samples = 0;
    int matches = 0;
    for (int i = 0; i < count; ++i) {
        const int at = i * stride;
        const int sampled = (referenceEdges[at] > kEdgeThreshold) | (frameEdges[at] > kEdgeThreshold);
        const QRgb a = referencePixels[at];
        const QRgb b = framePixels[at];
        const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                         std::abs(qBlue(a) - qBlue(b))});
        samples += sampled;
        matches += sampled & int(difference <= tolerance);
    }
    total.samples += samples;
    total.matches += matches;
}

double scoreOf(MatchCount const& total, qint64* sampleCount)
{
    if (sampleCount)
        *sampleCount = total.samples;
    return total.samples < kMinimumSamples ? -1.0 : double(total.matches) / double(total.samples);
}

// Drops the first `rows` rows of a grid of every band row, moving the others up.
void dropGridRows(SampleGrid& grid, int rows)
{
    const size_t dropped = size_t(rows) * size_t(grid.columns);
    std::move(grid.edges.begin() + dropped, grid.edges.end(), grid.edges.begin());
    std::move(grid.pixels.begin() + dropped, grid.pixels.end(), grid.pixels.begin());
}

void shapeGrid(int bandRows, int rowStep, int columns, SampleGrid& grid)
{
    grid.bandRows = bandRows;
    grid.rowStep = rowStep;
    grid.rows = (bandRows + rowStep - 1) / rowStep;
    grid.columns = columns;
    grid.edges.resize(size_t(grid.rows) * size_t(grid.columns));
    grid.pixels.resize(grid.edges.size());
}

// Fills a coarse and a fine grid of `rows` band rows from `startRow` of `image` in one pass, each
// holding every n-th band row for its row step n; a reference may start at band row `firstRow`,
// the rows above being kept as they are.
void fillGrids(QImage const& image, int startRow, int rows, StitchSteps const& steps, int coarseRowStep,
               int fineRowStep, SampleGrid& coarse, SampleGrid& fine, int firstRow = 0)
{
    const int width = image.width();
    shapeGrid(rows, coarseRowStep, (width + steps.coarseColumn - 1) / steps.coarseColumn, coarse);
    shapeGrid(rows, fineRowStep, (width + steps.fineColumn - 1) / steps.fineColumn, fine);
    const std::vector<int> columns = sampledIndices(width, steps.coarseColumn, steps.fineColumn);
    std::vector<int> bandRows = sampledIndices(rows, coarseRowStep, fineRowStep);
    bandRows.erase(bandRows.begin(), std::lower_bound(bandRows.begin(), bandRows.end(), firstRow));
    // Where each sampled column lands in either grid, −1 when that grid does not sample it.
    std::vector<int> coarseColumn(columns.size());
    std::vector<int> fineColumn(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        coarseColumn[i] = columns[i] % steps.coarseColumn == 0 ? columns[i] / steps.coarseColumn : -1;
        fineColumn[i] = columns[i] % steps.fineColumn == 0 ? columns[i] / steps.fineColumn : -1;
    }
    computeEdges(image, startRow, bandRows, columns, [&](int bandRow, int index, uchar edge, QRgb pixel) {
        if (bandRow % coarseRowStep == 0 && coarseColumn[size_t(index)] >= 0) {
            const size_t at = size_t(bandRow / coarseRowStep) * size_t(coarse.columns) + size_t(coarseColumn[size_t(index)]);
            coarse.edges[at] = edge;
            coarse.pixels[at] = pixel;
        }
        if (bandRow % fineRowStep == 0 && fineColumn[size_t(index)] >= 0) {
            const size_t at = size_t(bandRow / fineRowStep) * size_t(fine.columns) + size_t(fineColumn[size_t(index)]);
            fine.edges[at] = edge;
            fine.pixels[at] = pixel;
        }
    });
}

// overlapScore on packed samples: the reference grid holds every band row, the frame grid every
// n-th row for its row step n.
double gridScore(SampleGrid const& reference, SampleGrid const& frame, int shift, int tolerance, qint64* sampleCount)
{
    MatchCount total;
    const int compared = std::min(reference.bandRows - shift, frame.bandRows);
    if (compared <= 3)
        return scoreOf(total, sampleCount);
    const int columns = std::min(reference.columns, frame.columns);
    for (int y = 0, row = 0; y < compared; y += frame.rowStep, ++row) {
        const size_t referenceAt = size_t(shift + y) * size_t(reference.columns);
        const size_t frameAt = size_t(row) * size_t(frame.columns);
        countMatches(reference.edges.data() + referenceAt, reference.pixels.data() + referenceAt,
                     frame.edges.data() + frameAt, frame.pixels.data() + frameAt, columns, 1, tolerance, total);
    }
    return scoreOf(total, sampleCount);
}

// The pixels of every frame row at every `columnStep`-th column, packed.
void packFrameRows(QImage const& frame, int columnStep, std::vector<QRgb>& rows)
{
    const int columns = (frame.width() + columnStep - 1) / columnStep;
    rows.resize(size_t(frame.height()) * size_t(columns));
    QRgb* out = rows.data();
    for (int y = 0; y < frame.height(); ++y) {
        const auto* line = reinterpret_cast<QRgb const*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); x += columnStep)
            *out++ = line[x];
    }
}

// Share of the reference's edge positions that match on every overlapping row: a shift one row
// off mismatches exactly where the content changes from one row to the next.
double everyRowScore(SampleGrid const& reference, std::vector<QRgb> const& frameRows, int shift, int tolerance)
{
    const int columns = reference.columns;
    const int compared = std::min(reference.bandRows - shift, int(frameRows.size() / size_t(std::max(1, columns))));
    MatchCount total;
    for (int y = 0; y < compared; ++y) {
        const size_t referenceAt = size_t(shift + y) * size_t(columns);
        const uchar* edges = reference.edges.data() + referenceAt;
        countMatches(edges, reference.pixels.data() + referenceAt, edges, frameRows.data() + size_t(y) * size_t(columns),
                     columns, 1, tolerance, total);
    }
    return scoreOf(total, nullptr);
}

bool isUsableBand(EdgeBand const& band)
{
    return band.rows >= 0 && band.width >= 0 && band.edges.size() >= qsizetype(band.rows) * band.width;
}

}

int minimumOverlapRows(int frameHeight)
{
    return frameHeight >= 136 ? std::min(frameHeight, 775) / 8 : 16;
}

qint64 minimumSampleCount(qint64 framePixels)
{
    if (framePixels < 2440)
        return 60;
    if (framePixels > 12039)
        return 300;
    return framePixels / 40;
}

StitchSteps stitchSteps(QSize const& frameSize)
{
    return {std::max(2, frameSize.height() / 40), std::max(2, frameSize.width() / 40),
            std::max(1, frameSize.height() / 200), std::max(1, frameSize.width() / 200)};
}

bool isMatchAccepted(double best, double second, qint64 bestSamples, qint64 minimumSamples)
{
    return best >= 0.55 && bestSamples >= minimumSamples && (best >= 0.8 || best - second >= 0.1 || second < 0);
}

bool fitsSizeLimit(qint64 bytesPerLine, qint64 length, qint64 rows, qint64 maxBytes)
{
    return bytesPerLine * length + bytesPerLine * rows <= maxBytes;
}

QImage transposeImage(QImage const& image)
{
    if (image.isNull())
        return {};
    QImage transposed;
    transposeInto(normalizedFrame(image), transposed);
    return transposed;
}

void copyImageRows(QImage& destination, int destinationRow, QImage const& source, int sourceRow, int count)
{
    if (count <= 0)
        return;
    const qsizetype bytes = std::min(destination.bytesPerLine(), source.bytesPerLine());
    for (int i = 0; i < count; ++i)
        std::memcpy(destination.scanLine(destinationRow + i), source.constScanLine(sourceRow + i), size_t(bytes));
}

bool imageRowsEqual(QImage const& a, int aRow, QImage const& b, int bRow, int count)
{
    if (aRow < 0 || bRow < 0 || count <= 0 || a.height() - aRow < count || b.height() - bRow < count)
        return false;
    const qsizetype bytes = std::min(a.bytesPerLine(), b.bytesPerLine());
    for (int i = 0; i < count; ++i) {
        if (std::memcmp(a.constScanLine(aRow + i), b.constScanLine(bRow + i), size_t(bytes)) != 0)
            return false;
    }
    return true;
}

EdgeBand buildEdgeBand(QImage const& image, int startRow, int rows)
{
    EdgeBand band;
    const QImage source = normalizedFrame(image);
    band.startRow = startRow;
    band.rows = startRow < 0 ? 0 : std::max(0, std::min(rows, source.height() - startRow));
    band.width = source.width();
    if (band.rows == 0 || band.width == 0) {
        band.rows = 0;
        return band;
    }
    band.edges.resize(qsizetype(band.rows) * band.width);
    auto* edges = reinterpret_cast<uchar*>(band.edges.data());
    computeEdges(source, startRow, everyIndex(band.rows), everyIndex(band.width),
                 [&](int bandRow, int x, uchar edge, QRgb) { edges[qsizetype(bandRow) * band.width + x] = edge; });
    return band;
}

double overlapScore(QImage const& canvas, EdgeBand const& referenceBand, QImage const& frame, EdgeBand const& frameBand,
                    int shift, int tolerance, int rowStep, int columnStep, qint64* sampleCount)
{
    if (sampleCount)
        *sampleCount = 0;
    int compared = std::min(referenceBand.rows - shift, frameBand.rows);
    if (compared <= 3 || shift < 0 || rowStep <= 0 || columnStep <= 0 || canvas.depth() != 32 || frame.depth() != 32
        || !isUsableBand(referenceBand) || !isUsableBand(frameBand) || referenceBand.startRow < 0
        || frameBand.startRow < 0)
        return -1.0;
    // Never read past either picture, whatever bands the caller passes.
    compared = std::min({compared, canvas.height() - referenceBand.startRow - shift, frame.height() - frameBand.startRow});
    const int columns = std::min({canvas.width(), frame.width(), referenceBand.width, frameBand.width});
    const auto* referenceEdges = reinterpret_cast<uchar const*>(referenceBand.edges.constData());
    const auto* frameEdges = reinterpret_cast<uchar const*>(frameBand.edges.constData());
    const int count = (columns + columnStep - 1) / columnStep;
    MatchCount total;
    for (int y = 0; y < compared; y += rowStep) {
        const auto* referencePixels = reinterpret_cast<QRgb const*>(canvas.constScanLine(referenceBand.startRow + shift + y));
        const auto* framePixels = reinterpret_cast<QRgb const*>(frame.constScanLine(frameBand.startRow + y));
        countMatches(referenceEdges + qsizetype(shift + y) * referenceBand.width, referencePixels,
                     frameEdges + qsizetype(y) * frameBand.width, framePixels, count, columnStep, tolerance, total);
    }
    return scoreOf(total, sampleCount);
}

QByteArray frameSignature(QImage const& image)
{
    if (image.isNull())
        return {};
    const QImage small = image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    QByteArray signature;
    signature.reserve(256);
    for (int y = 0; y < 16; ++y)
        signature.append(reinterpret_cast<char const*>(small.constScanLine(y)), 16);
    return signature;
}

void LongStitchState::clear()
{
    workspace.referenceLength = -1;
    canvas = QImage();
    workspace.canvasBlock = nullptr;
    length = 0;
    segments.clear();
}

void LongStitchState::begin(QImage const& frame, Qt::Orientation newOrientation)
{
    clear();
    orientation = newOrientation;
    QImage first = normalizedFrame(frame);
    if (first.isNull())
        return;
    if (orientation == Qt::Horizontal)
        first = transposeImage(first);
    const int height = first.height();
    frameLength = height;
    canvas = newCanvas(first.width(), std::max(64, 2 * height), workspace.canvasBlock);
    workspace.canvasSerial = serialOf(canvas);
    if (canvas.isNull())
        return;
    copyImageRows(canvas, 0, first, 0, height);
    length = height;
}

StitchResult LongStitchState::appendFrame(QImage const& input)
{
    StitchResult result;
    QImage frame = normalizedFrame(input);
    if (canvas.isNull() || length <= 0 || frame.isNull()) {
        result.message = stitchText("没有可用的首帧，请重新开始。");
        return result;
    }
    if (orientation == Qt::Horizontal) {
        transposeInto(frame, workspace.transposedFrame);
        frame = workspace.transposedFrame;
    }
    const int height = frame.height();
    const int width = frame.width();
    // Every frame of a stitch has the first frame's size; a taller one would read above the canvas.
    if (width != canvas.width() || height != frameLength || height < 8 || length < height) {
        result.message = stitchText("采样画面尺寸发生变化，请重新开始长截图。");
        return result;
    }
    if (imageRowsEqual(canvas, length - height, frame, 0, height)) {
        result.status = StitchStatus::Unchanged;
        result.message = stitchText("画面没有变化");
        return result;
    }

    const int minimumOverlap = minimumOverlapRows(height);
    const StitchSteps steps = stitchSteps(frame.size());
    const qint64 minimumSamples = minimumSampleCount(qint64(width) * height);

    // Edges are computed only where a pass samples (every reference row; the frame rows and the
    // columns of either pass's grid) and packed per pass: the scores are those of full bands.
    // The reference is the stitched picture alone: the spare rows below it are no content, and
    // their black would put an edge along its last row.
    const QImage stitched = rowsView(canvas, length);
    StitchWorkspace& w = workspace;
    if (w.referenceLength != length || w.referenceCanvas != canvas.cacheKey()) {
        fillGrids(stitched, length - height, height, steps, 1, 1, w.coarseReference, w.fineReference);
        w.referenceLength = length;
        w.referenceCanvas = canvas.cacheKey();
    }
    fillGrids(frame, 0, height, steps, steps.coarseRow, steps.fineRow, w.coarseFrame, w.fineFrame);
    w.frameRows.clear();

    QList<OverlapCandidate> candidates;
    for (int shift = 1; shift <= height - minimumOverlap; ++shift) {
        const double score = gridScore(w.coarseReference, w.coarseFrame, shift, kCoarseTolerance, nullptr);
        if (score >= 0)
            candidates.append({shift, score});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](OverlapCandidate const& a, OverlapCandidate const& b) { return a.score > b.score; });

    double best = -1.0;
    double second = -1.0;
    int bestShift = 0;
    qint64 bestSamples = 0;
    QList<int> evaluated;
    for (OverlapCandidate const& candidate : std::as_const(candidates)) {
        const bool nearEvaluated = std::any_of(evaluated.cbegin(), evaluated.cend(), [&](int shift) {
            return std::abs(shift - candidate.shift) <= kSeparateShiftRows;
        });
        if (nearEvaluated)
            continue;
        evaluated.append(candidate.shift);
        qint64 samples = 0;
        const double score = gridScore(w.fineReference, w.fineFrame, candidate.shift, kFineTolerance, &samples);
        if (score > best) {
            second = best;
            best = score;
            bestShift = candidate.shift;
            bestSamples = samples;
        } else if (score > second) {
            second = score;
        }
        if (evaluated.size() >= kFineEvaluations)
            break;
    }
    // Neither pass can tell a shift from its close neighbours: on text the coarse grid often scores
    // a shift one row off the same as the true one, and the separation rule never evaluates those
    // neighbours; where rows repeat in runs (pixel fonts, bars, anything drawn at 2x) the fine
    // pass's every n-th row scores the neighbour perfect too. The winner's neighbourhood is
    // scored again, and shifts that tie there are told apart on every row.
    bool pastLargestShift = false;
    if (best >= 0) {
        const int largestShift = height - minimumOverlap;
        auto fineScore = [&](int shift, qint64* samples) {
            return gridScore(w.fineReference, w.fineFrame, shift, kFineTolerance, samples);
        };
        // The winner's neighbours, scored like it; the best of them wins.
        struct Scored {
            int shift;
            double score;
            qint64 samples;
        };
        QList<Scored> neighbourhood;
        const int first = std::max(1, bestShift - kSeparateShiftRows);
        const int last = std::min(largestShift, bestShift + kSeparateShiftRows);
        for (int shift = first; shift <= last; ++shift) {
            qint64 samples = 0;
            const double score = shift == bestShift ? best : fineScore(shift, &samples);
            neighbourhood.append({shift, score, shift == bestShift ? bestSamples : samples});
            if (score > best) {
                best = score;
                bestShift = shift;
                bestSamples = samples;
            }
        }
        QList<int> tied;
        // A match refused anyway needs no finer look.
        if (isMatchAccepted(best, second, bestSamples, minimumSamples)) {
            for (Scored const& scored : std::as_const(neighbourhood)) {
                if (scored.score >= best - kTiedScore)
                    tied.append(scored.shift);
            }
        }
        double bestOnEveryRow = -1.0;
        auto onEveryRow = [&](int shift) {
            if (w.frameRows.empty())
                packFrameRows(frame, steps.fineColumn, w.frameRows);
            return everyRowScore(w.fineReference, w.frameRows, shift, kFineTolerance);
        };
        if (tied.size() > 1) {
            const int fineWinner = bestShift;
            for (int shift : std::as_const(tied)) {
                const double score = onEveryRow(shift);
                const bool closer = std::abs(shift - fineWinner) < std::abs(bestShift - fineWinner);
                if (score > bestOnEveryRow || (score == bestOnEveryRow && closer)) {
                    bestOnEveryRow = score;
                    bestShift = shift;
                }
            }
            if (bestShift != fineWinner) {
                // Its fine score is already in the neighbourhood, where every tied shift comes from.
                const auto scored = std::find_if(neighbourhood.cbegin(), neighbourhood.cend(),
                                                 [&](Scored const& entry) { return entry.shift == bestShift; });
                best = scored->score;
                bestSamples = scored->samples;
            }
        }
        // A scroll just past the largest shift matches the boundary shift almost as well. When a
        // shift beyond it (overlapping fewer rows than any accepted match) scores as well as the
        // winner, the true step can't be verified and nothing is appended.
        if (!tied.isEmpty() && bestShift + kSeparateShiftRows >= largestShift) {
            const int beyond = std::min(height - 4, largestShift + kSeparateShiftRows + 1);
            for (int shift = largestShift + 1; shift <= beyond && !pastLargestShift; ++shift) {
                if (fineScore(shift, nullptr) < best - kTiedScore)
                    continue;
                if (bestOnEveryRow < 0)
                    bestOnEveryRow = onEveryRow(bestShift);
                pastLargestShift = onEveryRow(shift) >= bestOnEveryRow;
            }
        }
    }

    if (bestShift <= 2 && best >= 0.4) {
        result.status = StitchStatus::Unchanged;
        result.message = stitchText("画面没有变化");
        return result;
    }
    if (pastLargestShift || !isMatchAccepted(best, second, bestSamples, minimumSamples)) {
        result.status = StitchStatus::NoOverlap;
        result.score = std::max(best, 0.0);
        result.message = candidates.isEmpty() ? stitchText("选区内容过于单调，无法识别滚动位置")
                                              : stitchText("未识别到重叠区域");
        return result;
    }
    if (!fitsSizeLimit(canvas.bytesPerLine(), length, bestShift, maxBytes) || !ensureCanvasRows(length + bestShift)) {
        result.status = StitchStatus::SizeLimit;
        result.message = stitchText("长截图已达到大小上限，请先完成并保存。");
        return result;
    }
    copyImageRows(canvas, length, frame, height - bestShift, bestShift);
    length += bestShift;
    segments.append(bestShift);
    // The next reference is this one moved up by the shift: only the new rows and the old last
    // row (whose lower neighbour was itself) need edges.
    dropGridRows(w.coarseReference, bestShift);
    dropGridRows(w.fineReference, bestShift);
    fillGrids(rowsView(canvas, length), length - height, height, steps, 1, 1, w.coarseReference, w.fineReference,
              height - bestShift - 1);
    w.referenceLength = length;
    w.referenceCanvas = canvas.cacheKey();
    result.status = StitchStatus::Appended;
    result.appended = bestShift;
    result.overlap = height - bestShift;
    result.score = best;
    return result;
}

QImage LongStitchState::resultImage() const
{
    if (canvas.isNull() || length <= 0)
        return {};
    if (orientation == Qt::Vertical)
        return canvas.copy(0, 0, canvas.width(), length);
    return transposeImage(rowsView(canvas, length));
}

StitchPreview LongStitchState::previewThumbnail(QSize const& target) const
{
    StitchPreview preview;
    if (canvas.isNull() || length <= 0 || target.width() <= 0 || target.height() <= 0)
        return preview;
    const bool vertical = orientation == Qt::Vertical;
    // The picture in screen orientation is only ever looked at through sizes: the canvas is
    // reduced and scaled in stitch orientation and only the small thumbnail is transposed.
    const QImage stitched = rowsView(canvas, length);
    auto screenSize = [vertical](QSize size) { return vertical ? size : size.transposed(); };
    const QSize picture = screenSize(stitched.size());

    QSize reduced(std::max(1, picture.width() / 2), std::max(1, picture.height() / 2));
    while (reduced.width() > 2 * target.width() && reduced.height() > 2 * target.height())
        reduced = QSize(std::max(1, reduced.width() / 2), std::max(1, reduced.height() / 2));
    const QImage small = reduced.width() < picture.width()
        ? stitched.scaled(screenSize(reduced), Qt::IgnoreAspectRatio, Qt::FastTransformation)
        : stitched;
    const QSize thumbnailSize = screenSize(small.size()).scaled(target, Qt::KeepAspectRatio);
    const QImage scaled = small.scaled(screenSize(thumbnailSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    preview.thumbnail = vertical ? scaled.copy() : transposeImage(scaled);
    if (preview.thumbnail.isNull())
        return preview;

    const qreal along = vertical ? picture.height() : picture.width();
    const qreal thumbnailAlong = vertical ? preview.thumbnail.height() : preview.thumbnail.width();
    const qreal ratio = thumbnailAlong / std::max<qreal>(1, along);
    const qreal start = std::max<qreal>(0, along - frameLength) * ratio;
    const qreal extent = std::min<qreal>(frameLength, along) * ratio;
    preview.highlight = vertical ? QRectF(0, start, preview.thumbnail.width(), extent)
                                 : QRectF(start, 0, extent, preview.thumbnail.height());
    return preview;
}

bool LongStitchState::ensureCanvasRows(int rows)
{
    if (canvas.isNull())
        return false;
    if (canvas.height() >= rows)
        return true;
    // Doubling amortises the copies; the cap keeps a grown canvas within the size limit.
    const qint64 maxRows = std::max<qint64>(rows, maxBytes / std::max<qsizetype>(1, canvas.bytesPerLine()));
    const qint64 wanted = std::max<qint64>({rows, 2 * qint64(canvas.height()), 256});
    const int height = int(std::min<qint64>({wanted, maxRows, std::numeric_limits<int>::max()}));
    const int width = canvas.width();
    const int oldHeight = canvas.height();
    const size_t bytesPerLine = size_t(width) * 4;
    CanvasBlock* block = workspace.canvasBlock;
    if (block && serialOf(canvas) == workspace.canvasSerial && canvas.isDetached()) {
        // The kernel moves the pages to the larger mapping; the new rows are fresh (black) pages.
        uchar* data = block->data;
        const size_t bytes = block->bytes;
        block->owned = false;
        canvas = QImage();
        workspace.canvasBlock = nullptr;
        int grownHeight = height;
        void* grown = mremap(data, bytes, bytesPerLine * size_t(height), MREMAP_MAYMOVE);
        if (grown == MAP_FAILED && height > rows) {
            grownHeight = rows;
            grown = mremap(data, bytes, bytesPerLine * size_t(rows), MREMAP_MAYMOVE);
        }
        const bool failed = grown == MAP_FAILED;
        canvas = canvasOver(failed ? data : static_cast<uchar*>(grown), width, failed ? oldHeight : grownHeight,
                            workspace.canvasBlock);
        workspace.canvasSerial = serialOf(canvas);
        return !failed;
    }
    // The canvas is shared with a copy of the state: grow by copying.
    CanvasBlock* grownBlock = nullptr;
    QImage grown = newCanvas(width, height, grownBlock);
    if (grown.isNull() && height > rows)
        grown = newCanvas(width, rows, grownBlock);
    if (grown.isNull())
        return false;
    const int kept = std::min(length, grown.height());
    copyImageRows(grown, 0, canvas, 0, kept);
    canvas = std::move(grown);
    workspace.canvasBlock = grownBlock;
    workspace.canvasSerial = serialOf(canvas);
    return true;
}
