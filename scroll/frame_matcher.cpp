#include "scroll/frame_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr int kEdgeThreshold = 23;
constexpr int kMinimumSamples = 20;
constexpr int kCoarseTolerance = 8;
constexpr int kFineTolerance = 4;
constexpr int kFineEvaluations = 5;
constexpr int kSeparateShiftRows = 7;
// Fine scores this close count as a tie that the fine pass's sampled rows can't break.
constexpr double kTiedScore = 0.01;
// Coarse scores this close count as one run of shifts that the coarse grid can't tell apart.
constexpr double kTiedCoarseScore = 0.05;
// Fine scores this close, a few rows apart, are told apart on every row.
constexpr double kCloseScore = 0.1;
// Share of the overlap's rows with content that must look alike for a match to be taken.
constexpr double kLeastAlikeRows = 0.75;
// A weak match (a score below 0.8) stands only where nearly every such row looks alike.
constexpr double kLeastAlikeRowsOfWeakMatch = 0.95;

inline int greyOf(QRgb pixel)
{
    return (11 * qRed(pixel) + 16 * qGreen(pixel) + 5 * qBlue(pixel)) >> 5;
}

// Sampled columns with the neighbours their edges compare them with, clamped to the row.
struct EdgeColumns {
    std::vector<int> at;
    std::vector<int> left;
    std::vector<int> right;
};

EdgeColumns edgeColumns(std::vector<int> const& columns, int width)
{
    EdgeColumns edge {columns, columns, columns};
    for (size_t i = 0; i < columns.size(); ++i) {
        edge.left[i] = std::max(0, columns[i] - 1);
        edge.right[i] = std::min(width - 1, columns[i] + 1);
    }
    return edge;
}

// Edge strengths of the band rows `bandRows` (band-relative, band starting at image row
// `startRow`) at `columns`. For each row, `sink(bandRow, edges, pixels)` with one edge and one
// pixel per column. Only the grey levels an edge needs are computed: passes sample about one
// column in ten.
template <typename Sink>
void computeEdges(QImage const& image, int startRow, std::span<int const> bandRows, EdgeColumns const& columns,
                  Sink&& sink)
{
    const int lastRow = image.height() - 1;
    const size_t columnCount = columns.at.size();
    std::vector<uchar> edges(columnCount);
    std::vector<QRgb> pixels(columnCount);
    for (int bandRow : bandRows) {
        const int row = startRow + bandRow;
        const auto* above = reinterpret_cast<QRgb const*>(image.constScanLine(std::max(0, row - 1)));
        const auto* here = reinterpret_cast<QRgb const*>(image.constScanLine(row));
        const auto* below = reinterpret_cast<QRgb const*>(image.constScanLine(std::min(lastRow, row + 1)));
        for (size_t index = 0; index < columnCount; ++index) {
            const int x = columns.at[index];
            const int grey = greyOf(here[x]);
            const int strength = std::max({std::abs(grey - greyOf(here[columns.left[index]])),
                                           std::abs(grey - greyOf(here[columns.right[index]])),
                                           std::abs(grey - greyOf(above[x])), std::abs(grey - greyOf(below[x]))});
            edges[index] = uchar(strength);
            pixels[index] = here[x];
        }
        sink(bandRow, edges.data(), pixels.data());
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

// countMatches on `count` samples of two grids from `a` and `b`, a byte per channel: many
// samples to a vector register.
__attribute__((optimize("O3"))) void countGridMatches(SampleGrid const& first, size_t a, SampleGrid const& second,
                                                      size_t b, int count, int tolerance, MatchCount& total)
{
    uchar const* edgesA = first.edges.data() + a;
    uchar const* redA = first.red.data() + a;
    uchar const* greenA = first.green.data() + a;
    uchar const* blueA = first.blue.data() + a;
    uchar const* edgesB = second.edges.data() + b;
    uchar const* redB = second.red.data() + b;
    uchar const* greenB = second.green.data() + b;
    uchar const* blueB = second.blue.data() + b;
    const uchar most = uchar(tolerance);
    auto near = [most](uchar x, uchar y) { return uchar(uchar(std::max(x, y) - std::min(x, y)) <= most); };
    int samples = 0;
    int matches = 0;
    for (int i = 0; i < count; ++i) {
        const uchar sampled = uchar(edgesA[i] > kEdgeThreshold) | uchar(edgesB[i] > kEdgeThreshold);
        const uchar alike = near(redA[i], redB[i]) & near(greenA[i], greenB[i]) & near(blueA[i], blueB[i]);
        samples += sampled;
        matches += sampled & alike;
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
    for (auto* plane : {&grid.red, &grid.green, &grid.blue})
        std::move(plane->begin() + dropped, plane->end(), plane->begin());
}

void setSample(SampleGrid& grid, size_t at, uchar edge, QRgb pixel)
{
    grid.edges[at] = edge;
    grid.pixels[at] = pixel;
    grid.red[at] = uchar(qRed(pixel));
    grid.green[at] = uchar(qGreen(pixel));
    grid.blue[at] = uchar(qBlue(pixel));
}

void shapeGrid(int bandRows, int rowStep, int columns, SampleGrid& grid)
{
    grid.bandRows = bandRows;
    grid.rowStep = rowStep;
    grid.rows = (bandRows + rowStep - 1) / rowStep;
    grid.columns = columns;
    grid.edges.resize(size_t(grid.rows) * size_t(grid.columns));
    grid.pixels.resize(grid.edges.size());
    for (auto* plane : {&grid.red, &grid.green, &grid.blue})
        plane->resize(grid.edges.size());
}

// Fills a coarse and a fine grid of `rows` band rows from `startRow` of `image` in one pass, each
// holding every n-th band row for its row step n; a reference may start at band row `firstRow`,
// the rows above being kept as they are. `everyRow`, where given, gets the pixels of every band
// row at the fine grid's columns, packed.
void fillGrids(QImage const& image, int startRow, int rows, StitchSteps const& steps, int coarseRowStep,
               int fineRowStep, SampleGrid& coarse, SampleGrid& fine, int firstRow = 0,
               std::vector<QRgb>* everyRow = nullptr)
{
    const int width = image.width();
    shapeGrid(rows, coarseRowStep, (width + steps.coarseColumn - 1) / steps.coarseColumn, coarse);
    shapeGrid(rows, fineRowStep, (width + steps.fineColumn - 1) / steps.fineColumn, fine);
    const std::vector<int> columns = sampledIndices(width, steps.coarseColumn, steps.fineColumn);
    std::vector<int> bandRows = sampledIndices(rows, coarseRowStep, fineRowStep);
    bandRows.erase(bandRows.begin(), std::lower_bound(bandRows.begin(), bandRows.end(), firstRow));
    // The sampled columns of either grid, in order: the k-th of them is the grid's column k.
    std::vector<int> coarseColumns;
    std::vector<int> fineColumns;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] % steps.coarseColumn == 0)
            coarseColumns.push_back(int(i));
        if (columns[i] % steps.fineColumn == 0)
            fineColumns.push_back(int(i));
    }
    auto fillRow = [](SampleGrid& grid, int gridRow, std::vector<int> const& gridColumns, uchar const* edges,
                      QRgb const* pixels) {
        const size_t base = size_t(gridRow) * size_t(grid.columns);
        for (size_t k = 0; k < gridColumns.size(); ++k)
            setSample(grid, base + k, edges[gridColumns[k]], pixels[gridColumns[k]]);
    };
    auto sink = [&](int bandRow, uchar const* edges, QRgb const* pixels) {
        if (bandRow % coarseRowStep == 0)
            fillRow(coarse, bandRow / coarseRowStep, coarseColumns, edges, pixels);
        if (bandRow % fineRowStep == 0)
            fillRow(fine, bandRow / fineRowStep, fineColumns, edges, pixels);
    };
    const EdgeColumns sampledColumns = edgeColumns(columns, width);
    if (everyRow)
        everyRow->resize(size_t(rows) * size_t(fine.columns));
    // A few rows at a time, so that each row is read from memory once for both.
    constexpr int kBlockRows = 16;
    auto sampled = bandRows.cbegin();
    for (int blockStart = firstRow; blockStart < rows; blockStart += kBlockRows) {
        const int blockEnd = std::min(rows, blockStart + kBlockRows);
        for (int y = blockStart; everyRow && y < blockEnd; ++y) {
            const auto* line = reinterpret_cast<QRgb const*>(image.constScanLine(startRow + y));
            QRgb* out = everyRow->data() + size_t(y) * size_t(fine.columns);
            for (int x = 0; x < width; x += steps.fineColumn)
                *out++ = line[x];
        }
        const auto blockSampled = std::lower_bound(sampled, bandRows.cend(), blockEnd);
        computeEdges(image, startRow, std::span<int const>(sampled, blockSampled), sampledColumns, sink);
        sampled = blockSampled;
    }
}

// overlapScore on packed samples: the reference grid holds every band row, the frame grid every
// n-th row for its row step n. Frame rows in the fixed bands, and the reference rows they stand
// for, are left out.
double gridScore(SampleGrid const& reference, SampleGrid const& frame, int shift, int tolerance, FixedBands bands,
                 qint64* sampleCount)
{
    MatchCount total;
    const int end = std::min(reference.bandRows - shift, frame.bandRows) - bands.bottom;
    const int firstRow = (bands.top + frame.rowStep - 1) / frame.rowStep;
    if (end - bands.top <= 3)
        return scoreOf(total, sampleCount);
    const int columns = std::min(reference.columns, frame.columns);
    for (int row = firstRow, y = firstRow * frame.rowStep; y < end; y += frame.rowStep, ++row) {
        const size_t referenceAt = size_t(shift + y) * size_t(reference.columns);
        const size_t frameAt = size_t(row) * size_t(frame.columns);
        countGridMatches(reference, referenceAt, frame, frameAt, columns, tolerance, total);
    }
    return scoreOf(total, sampleCount);
}

// A channel of a sample matches a value within a tolerance where (channel − low) wraps to at
// most `span`: one unsigned comparison on bytes.
struct ChannelWindow {
    uchar low;
    uchar span;
};

ChannelWindow channelWindow(int value, int tolerance)
{
    const int low = std::max(0, value - tolerance);
    return {uchar(low), uchar(std::min(255, value + tolerance) - low)};
}

// One frame sample against the reference samples of one column at `count` consecutive shifts:
// the per-shift counts of gridScore, all shifts in one contiguous byte loop.
__attribute__((optimize("O3"))) void countShifts(uchar const* edges, uchar const* red, uchar const* green,
                                                 uchar const* blue, int count, bool frameEdge, ChannelWindow r,
                                                 ChannelWindow g, ChannelWindow b, quint16* samples, quint16* matches)
{
    const uchar always = frameEdge ? 1 : 0;
    for (int s = 0; s < count; ++s) {
        const uchar sampled = always | uchar(edges[s] > kEdgeThreshold);
        const uchar alike = uchar(uchar(red[s] - r.low) <= r.span) & uchar(uchar(green[s] - g.low) <= g.span)
            & uchar(uchar(blue[s] - b.low) <= b.span);
        samples[s] += sampled;
        matches[s] += sampled & alike;
    }
}

// The reference grid column by column, each channel a plane of bytes: a frame sample meets the
// reference rows of consecutive shifts in consecutive bytes.
void transposeGrid(SampleGrid const& grid, ColumnPlanes& planes)
{
    planes.rows = grid.rows;
    planes.columns = grid.columns;
    const size_t size = size_t(grid.rows) * size_t(grid.columns);
    for (auto* plane : {&planes.edges, &planes.red, &planes.green, &planes.blue})
        plane->resize(size);
    for (int row = 0; row < grid.rows; ++row) {
        for (int column = 0; column < grid.columns; ++column) {
            const size_t from = size_t(row) * size_t(grid.columns) + size_t(column);
            const size_t to = size_t(column) * size_t(grid.rows) + size_t(row);
            planes.edges[to] = grid.edges[from];
            planes.red[to] = grid.red[from];
            planes.green[to] = grid.green[from];
            planes.blue[to] = grid.blue[from];
        }
    }
}

// gridScore of every shift of the range at once (−1 outside it): the same samples and counts,
// gathered frame sample by frame sample rather than shift by shift. The reference holds every
// band row.
void scoreEveryShift(ColumnPlanes const& reference, SampleGrid const& frame, ShiftRange range, int tolerance,
                     FixedBands bands, std::vector<double>& scores)
{
    scores.assign(size_t(std::max(0, range.last + 1)), -1.0);
    const int first = std::max(1, range.first);
    if (range.last < first)
        return;
    const int count = range.last + 1 - first;
    std::vector<quint16> samples(size_t(count), 0);
    std::vector<quint16> matches(size_t(count), 0);
    const int columns = std::min(reference.columns, frame.columns);
    const int firstRow = (bands.top + frame.rowStep - 1) / frame.rowStep;
    for (int row = firstRow, y = firstRow * frame.rowStep; y < frame.bandRows - bands.bottom; y += frame.rowStep, ++row) {
        // This row overlaps while y < reference rows − shift − bottom band.
        const int shifts = std::min(range.last, reference.rows - bands.bottom - y - 1) + 1 - first;
        if (shifts <= 0)
            continue;
        for (int column = 0; column < columns; ++column) {
            const size_t frameAt = size_t(row) * size_t(frame.columns) + size_t(column);
            const size_t referenceAt = size_t(column) * size_t(reference.rows) + size_t(first + y);
            countShifts(reference.edges.data() + referenceAt, reference.red.data() + referenceAt,
                        reference.green.data() + referenceAt, reference.blue.data() + referenceAt, shifts,
                        frame.edges[frameAt] > kEdgeThreshold, channelWindow(frame.red[frameAt], tolerance),
                        channelWindow(frame.green[frameAt], tolerance), channelWindow(frame.blue[frameAt], tolerance),
                        samples.data(), matches.data());
        }
    }
    for (int shift = first; shift <= range.last; ++shift) {
        const int end = std::min(reference.rows - shift, frame.bandRows) - bands.bottom;
        if (end - bands.top <= 3)
            continue;
        const MatchCount total {samples[size_t(shift - first)], matches[size_t(shift - first)]};
        scores[size_t(shift)] = scoreOf(total, nullptr);
    }
}

// Share of the reference's edge positions that match on every overlapping row: a shift one row
// off mismatches exactly where the content changes from one row to the next.
double everyRowScore(SampleGrid const& reference, std::vector<QRgb> const& frameRows, int shift, int tolerance,
                     FixedBands bands)
{
    const int columns = reference.columns;
    const int end = std::min(reference.bandRows - shift, int(frameRows.size() / size_t(std::max(1, columns))))
        - bands.bottom;
    MatchCount total;
    for (int y = bands.top; y < end; ++y) {
        const size_t referenceAt = size_t(shift + y) * size_t(columns);
        const uchar* edges = reference.edges.data() + referenceAt;
        countMatches(edges, reference.pixels.data() + referenceAt, edges, frameRows.data() + size_t(y) * size_t(columns),
                     columns, 1, tolerance, total);
    }
    return scoreOf(total, nullptr);
}

// Pixels that differ by more than the coarse tolerance in a channel, counted up to `limit`.
// Whether any colour channel differs by more than the coarse tolerance.
inline int pixelsDiffer(QRgb p, QRgb q)
{
    return int(std::abs(qRed(p) - qRed(q)) > kCoarseTolerance) | int(std::abs(qGreen(p) - qGreen(q)) > kCoarseTolerance)
        | int(std::abs(qBlue(p) - qBlue(q)) > kCoarseTolerance);
}

// Pixels that differ by more than the coarse tolerance in a channel, counted until the count is
// past `limit` (then it may be any count past it).
__attribute__((optimize("O3"))) int differingPixels(QRgb const* a, QRgb const* b, int width, int limit)
{
    // Whole blocks vectorise; the limit is looked at between blocks.
    constexpr int kBlock = 64;
    int count = 0;
    int x = 0;
    for (; x + kBlock <= width && count <= limit; x += kBlock) {
        for (int i = x; i < x + kBlock; ++i)
            count += pixelsDiffer(a[i], b[i]);
    }
    for (; x < width && count <= limit; ++x)
        count += pixelsDiffer(a[x], b[x]);
    return count;
}

QRgb const* rowOf(QImage const& image, int row)
{
    return reinterpret_cast<QRgb const*>(image.constScanLine(row));
}

// A row of one view that differs from the other, and the columns between which it differs.
struct DifferingRow {
    int row = 0;
    int left = 0;
    int right = 0;
};

// Differing rows that lie close together, and the columns they span.
struct DifferingArea {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
    int runs = 0;
    int rows = 0;
};

// Row `y`, which differs between `a` and `b`, and the columns between which it differs.
DifferingRow differingRow(QRgb const* a, QRgb const* b, int width, int y)
{
    int left = 0;
    while (pixelsDiffer(a[left], b[left]) == 0)
        ++left;
    int right = width - 1;
    while (pixelsDiffer(a[right], b[right]) == 0)
        --right;
    return {y, left, right};
}

// Differing rows (in order) grouped into areas.
std::vector<DifferingArea> areasOfDifferingRows(std::vector<DifferingRow> const& rows)
{
    // Runs of differing rows this close belong to one area.
    constexpr int kAreaGap = 8;
    std::vector<DifferingArea> areas;
    for (DifferingRow const& row : rows) {
        if (areas.empty() || row.row - areas.back().bottom > kAreaGap) {
            areas.push_back({row.row, row.row, row.left, row.right, 1, 1});
            continue;
        }
        DifferingArea& area = areas.back();
        area.runs += row.row - area.bottom > 1;
        ++area.rows;
        area.bottom = row.row;
        area.left = std::min(area.left, row.left);
        area.right = std::max(area.right, row.right);
    }
    return areas;
}

// An area that changes by itself: a spinner or a counter, under a quarter of the view tall and
// half its width. It is one run of rows, two at most (a number over a label); more runs are lines
// of text, such as a column of numbers that differ from line to line.
bool isSmallArea(DifferingArea const& area, int height, int width)
{
    constexpr int kMostRuns = 2;
    return area.runs <= kMostRuns && 4 * (area.bottom - area.top + 1) <= height && 2 * (area.right - area.left + 1) <= width;
}

// Of the overlapping rows that hold anything (an edge in the reference, or a difference), the
// share whose sampled pixels differ in a few places at most. Small areas that change by
// themselves are left out.
double sharedAlikeRows(SampleGrid const& reference, std::vector<QRgb> const& frameRows, int shift, FixedBands bands)
{
    const int columns = reference.columns;
    const int height = int(frameRows.size() / size_t(std::max(1, columns)));
    const int end = std::min(reference.bandRows - shift, height) - bands.bottom;
    const int limit = columns / 32;
    int content = 0;
    int alike = 0;
    std::vector<DifferingRow> differing;
    for (int y = bands.top; y < end; ++y) {
        const size_t referenceAt = size_t(shift + y) * size_t(columns);
        const uchar* edges = reference.edges.data() + referenceAt;
        QRgb const* a = reference.pixels.data() + referenceAt;
        QRgb const* b = frameRows.data() + size_t(y) * size_t(columns);
        const bool hasEdges = std::any_of(edges, edges + columns, [](uchar edge) { return edge > kEdgeThreshold; });
        const bool rowAlike = differingPixels(a, b, columns, limit) <= limit;
        content += hasEdges || !rowAlike;
        alike += hasEdges && rowAlike;
        if (!rowAlike)
            differing.push_back(differingRow(a, b, columns, y));
    }
    // A changing area's rows are neither alike nor page that failed to match.
    for (DifferingArea const& area : areasOfDifferingRows(differing)) {
        if (isSmallArea(area, height, columns))
            content -= area.rows;
    }
    return content == 0 ? 1.0 : double(alike) / double(content);
}

// A row's pixels hashed, and whether they are all one colour: equal rows have equal keys.
struct RowKey {
    quint64 hash = 0;
    bool plain = true;
};

__attribute__((optimize("O3"))) RowKey rowKey(QRgb const* row, int width)
{
    constexpr quint64 kMultiplier = 0x9e3779b97f4a7c15ull;
    // Four independent lanes of two pixels each keep the multiplications in flight.
    quint64 lanes[4] = {1, 2, 3, 4};
    quint64 different = 0;
    const quint64 firstTwice = quint64(row[0]) * 0x100000001ull;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        for (int lane = 0; lane < 4; ++lane) {
            quint64 word;
            std::memcpy(&word, row + x + 2 * lane, sizeof word);
            different |= word ^ firstTwice;
            lanes[lane] = (lanes[lane] ^ word) * kMultiplier;
        }
    }
    for (; x < width; ++x) {
        different |= quint64(row[x] ^ row[0]);
        lanes[0] = (lanes[0] ^ row[x]) * kMultiplier;
    }
    quint64 hash = lanes[0] ^ std::rotl(lanes[1], 17) ^ std::rotl(lanes[2], 31) ^ std::rotl(lanes[3], 47);
    hash ^= hash >> 29;
    hash *= kMultiplier;
    hash ^= hash >> 32;
    return {hash, different == 0};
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

EdgeBand buildEdgeBand(QImage const& image, int startRow, int rows)
{
    EdgeBand band;
    const QImage source = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    band.startRow = startRow;
    band.rows = startRow < 0 ? 0 : std::max(0, std::min(rows, source.height() - startRow));
    band.width = source.width();
    if (band.rows == 0 || band.width == 0) {
        band.rows = 0;
        return band;
    }
    band.edges.resize(qsizetype(band.rows) * band.width);
    auto* edges = reinterpret_cast<uchar*>(band.edges.data());
    computeEdges(source, startRow, everyIndex(band.rows), edgeColumns(everyIndex(band.width), band.width),
                 [&](int bandRow, uchar const* rowEdges, QRgb const*) {
                     std::memcpy(edges + qsizetype(bandRow) * band.width, rowEdges, size_t(band.width));
                 });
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

ShiftRange searchRange(int frameHeight)
{
    return {1, frameHeight - minimumOverlapRows(frameHeight)};
}

bool rowIsPlain(QImage const& image, int row)
{
    QRgb const* pixels = rowOf(image, row);
    const QRgb first = pixels[0];
    return std::none_of(pixels, pixels + image.width(), [&](QRgb pixel) { return pixelsDiffer(pixel, first); });
}

// At least half of the row has this colour, give or take the tolerance.
static bool isGroundOf(QImage const& image, int row, QRgb colour)
{
    QRgb const* pixels = rowOf(image, row);
    const auto count = std::count_if(pixels, pixels + image.width(),
                                     [&](QRgb pixel) { return pixelsDiffer(pixel, colour) == 0; });
    return 2 * count >= image.width();
}

bool rowsAlike(QImage const& a, int aRow, QImage const& b, int bRow)
{
    // A caret or a clock in a status line leaves the rest of its rows as they were.
    const int width = std::min(a.width(), b.width());
    const int limit = width / 32;
    QRgb const* first = rowOf(a, aRow);
    QRgb const* second = rowOf(b, bRow);
    // Most rows of a fixed band are byte for byte what they were.
    return std::memcmp(first, second, size_t(width) * sizeof(QRgb)) == 0 || differingPixels(first, second, width, limit) <= limit;
}

FixedBands findFixedBands(QImage const& stitched, QImage const& frame)
{
    const int height = frame.height();
    const int previous = stitched.height() - height;
    auto leading = [&](int stitchedRow) {
        int rows = 0;
        while (rows < height && rowsAlike(frame, rows, stitched, stitchedRow + rows))
            ++rows;
        return rows;
    };
    // A header repeats the first rows of the stitch, where it was kept; a bar that appeared later
    // repeats the rows at its place in the last view.
    FixedBands bands;
    bands.top = std::max(leading(0), leading(previous));
    while (bands.top + bands.bottom < height
           && rowsAlike(frame, height - 1 - bands.bottom, stitched, stitched.height() - 1 - bands.bottom))
        ++bands.bottom;
    if (bands.top + bands.bottom >= height)
        return bands;
    // Plain rows stay alike whether they scroll or not: a band ends with its last row that shows
    // something or that stands out from the ground of the row beyond it (a plain bar of its own
    // colour), and one without either is none.
    auto blendsIn = [&](int row, int beyond) {
        return rowIsPlain(frame, row) && isGroundOf(frame, beyond, rowOf(frame, row)[0]);
    };
    while (bands.top > 0 && blendsIn(bands.top - 1, bands.top))
        --bands.top;
    while (bands.bottom > 0 && blendsIn(height - bands.bottom, height - bands.bottom - 1))
        --bands.bottom;
    return bands;
}

bool bottomBandIsUnpainted(QImage const& stitched, QImage const& frame, FixedBands bands, int shift, bool seenBefore)
{
    const int height = frame.height();
    const int previous = stitched.height() - height;
    if (bands.bottom <= 0 || shift <= 0)
        return false;
    // The rows that did not move reach up past the band through rows that are plain in both views.
    int unmoved = height - bands.bottom;
    while (unmoved > bands.top && rowsAlike(frame, unmoved - 1, stitched, previous + unmoved - 1))
        --unmoved;
    // Content that repeats down the rows (a picture's inside, a column's rules) looks unmoved
    // whether it scrolled or not: only a change from one row to the next that held still tells.
    bool edgeHeldStill = false;
    for (int row = unmoved + 1; row < height && !edgeHeldStill; ++row)
        edgeHeldStill = !rowsAlike(frame, row, frame, row - 1);
    if (!edgeHeldStill)
        return false;
    // Had the last view page where they are, the rows above them show it `shift` rows higher up;
    // had it a bar there, they show other page. Rows plain in both tell nothing.
    int content = 0;
    int alike = 0;
    for (int row = std::max(bands.top, unmoved - shift); row < std::min(unmoved, height - shift); ++row) {
        const bool same = rowsAlike(frame, row, stitched, previous + row + shift);
        if (same && rowIsPlain(frame, row))
            continue;
        ++content;
        alike += same;
    }
    // Plain rows there leave it open: a bar shows in one grab after another, the last view only
    // in a grab taken while the program paints.
    if (content == 0)
        return !seenBefore;
    if (2 * alike <= content)
        return false;
    // Page that repeats itself every `shift` rows looks alike at both places: the unmoved rows in
    // the overlap then show the page at the shift as well.
    if (height - unmoved <= shift)
        return true;
    for (int row = unmoved; row < height - shift; ++row) {
        if (!rowsAlike(frame, row, stitched, previous + row + shift))
            return true;
    }
    return false;
}

RowDifference differenceAt(QImage const& stitched, QImage const& frame, FixedBands bands, int shift)
{
    const int height = frame.height();
    const int width = std::min(stitched.width(), frame.width());
    const int reference = stitched.height() - height + shift;
    RowDifference difference;
    std::vector<DifferingRow> differing;
    // Past a quarter of the rows the difference is not local, whatever the rest shows.
    const int mostDiffering = (height - shift) / 4;
    for (int y = bands.top; y < height - shift - bands.bottom && int(differing.size()) <= mostDiffering; ++y) {
        QRgb const* a = rowOf(frame, y);
        QRgb const* b = rowOf(stitched, reference + y);
        if (std::memcmp(a, b, size_t(width) * sizeof(QRgb)) == 0 || differingPixels(a, b, width, 0) == 0) {
            difference.equalContentRows += !rowIsPlain(frame, y);
            continue;
        }
        differing.push_back(differingRow(a, b, width, y));
    }
    const std::vector<DifferingArea> areas = areasOfDifferingRows(differing);
    difference.local = int(differing.size()) <= mostDiffering
        && std::all_of(areas.cbegin(), areas.cend(), [&](DifferingArea const& area) { return isSmallArea(area, height, width); });
    return difference;
}

bool showsPageAt(QImage const& stitched, QImage const& frame, FixedBands bands, int shift)
{
    // Rows that show something and are equal where they are: a page that holds still around a
    // changing area, not a plain stretch of some other part of it.
    constexpr int kLeastEqualContentRows = 4;
    const RowDifference difference = differenceAt(stitched, frame, bands, shift);
    return difference.local && difference.equalContentRows >= kLeastEqualContentRows;
}

void FrameMatcher::hashReferenceRows(QImage const& stitched, int firstRow)
{
    referenceHashes.resize(size_t(referenceRows));
    const int top = stitched.height() - referenceRows;
    for (int row = std::max(0, firstRow); row < referenceRows; ++row)
        referenceHashes[size_t(row)] = rowKey(rowOf(stitched, top + row), stitched.width()).hash;
}

void FrameMatcher::hashFrameRows(QImage const& frame)
{
    const int height = frame.height();
    frameHashes.resize(size_t(height));
    frameContentBefore.assign(size_t(height) + 1, 0);
    for (int y = 0; y < height; ++y) {
        const RowKey key = rowKey(rowOf(frame, y), frame.width());
        frameHashes[size_t(y)] = key.hash;
        frameContentBefore[size_t(y) + 1] = frameContentBefore[size_t(y)] + !key.plain;
    }
}

int FrameMatcher::contentRows(int from, int to) const
{
    return frameContentBefore[size_t(to)] - frameContentBefore[size_t(from)];
}

FixedBands FrameMatcher::unmovedBands(QImage const& stitched, QImage const& frame) const
{
    // Rows at the top and bottom that equal the reference's at their place: a header, a footer,
    // or rows that look the same either way.
    const int height = frame.height();
    FixedBands bands;
    while (bands.top < height && frameHashes[size_t(bands.top)] == referenceHashes[size_t(bands.top)])
        ++bands.top;
    // A header stays at the top of the stitch, where it was kept.
    int keptHeader = 0;
    while (keptHeader < std::min(height, stitched.height() - height)
           && std::memcmp(rowOf(frame, keptHeader), rowOf(stitched, keptHeader), size_t(frame.width()) * sizeof(QRgb)) == 0)
        ++keptHeader;
    bands.top = std::max(bands.top, keptHeader);
    while (bands.top + bands.bottom < height
           && frameHashes[size_t(height - 1 - bands.bottom)] == referenceHashes[size_t(height - 1 - bands.bottom)])
        ++bands.bottom;
    return bands;
}

bool FrameMatcher::rowsEqualAt(QImage const& stitched, QImage const& frame, int shift, int from, int to) const
{
    const int reference = stitched.height() - frame.height() + shift;
    for (int y = from; y < to; ++y) {
        if (frameHashes[size_t(y)] != referenceHashes[size_t(y + shift)]
            || std::memcmp(rowOf(frame, y), rowOf(stitched, reference + y), size_t(frame.width()) * sizeof(QRgb)) != 0)
            return false;
    }
    return true;
}

FrameMatcher::ExactMatch FrameMatcher::matchExactly(QImage const& stitched, QImage const& frame, ShiftRange range,
                                                     int confirmedRows)
{
    const int height = frame.height();
    ExactMatch result;
    if (height != referenceRows || int(referenceHashes.size()) != height)
        return result;
    const int confirmed = std::clamp(confirmedRows, 0, height);
    hashFrameRows(frame);
    // The rows between the bands decide.
    FixedBands& bands = result.bands;
    bands = unmovedBands(stitched, frame);
    // Every row equals the last view's or the kept header's: the page held still.
    if (bands.top + bands.bottom >= height) {
        result.reason = MatchReason::Jitter;
        return result;
    }
    // Shifts whose overlap holds fewer rows with something on them tell nothing. Shifts past the
    // largest are looked at too: a scroll past it matches there, and what matches within the
    // range is then a repeat of the page.
    constexpr int kLeastContentRows = 2;
    int found = 0;
    for (int shift = 1; shift < height; ++shift) {
        const int end = std::min(height - shift - bands.bottom, confirmed - shift);
        if (end <= bands.top || contentRows(bands.top, end) < kLeastContentRows)
            break;
        int y = bands.top;
        while (y < end && frameHashes[size_t(y)] == referenceHashes[size_t(y + shift)])
            ++y;
        if (y < end)
            continue;
        // A shift past the largest that fits as well may be the step: a jump past the overlap.
        if (++found > 1) {
            result.reason = shift > range.last ? MatchReason::PastLargestShift : MatchReason::Repeated;
            return result;
        }
        result.shift = shift;
    }
    // Equal hashes are taken for equal rows only once the rows are compared.
    const int shift = result.shift;
    const int compared = std::min(height - shift, confirmed - shift);
    result.unmovedBottom = bands.bottom;
    if (found == 0 || !rowsEqualAt(stitched, frame, shift, bands.top, std::min(compared, height - shift - bands.bottom)))
        return result;
    // Band rows that also match at the shift are page that looks the same at both places; band
    // rows that land on unconfirmed rows tell nothing.
    if (compared > height - shift - bands.bottom && rowsEqualAt(stitched, frame, shift, height - shift - bands.bottom, compared))
        bands.bottom = 0;
    if (bands.top <= compared && rowsEqualAt(stitched, frame, shift, 0, bands.top))
        bands.top = 0;
    const int largest = std::min(range.last, std::min(height - bands.bottom, confirmed) - bands.top - minimumOverlapRows(height));
    if (largest < std::max(3, range.first))
        return result; // the bands hold most of the frame: whether they are bars is for match() to tell
    if (shift <= 2)
        result.reason = MatchReason::Jitter;
    else if (shift < range.first)
        result.reason = MatchReason::NoOverlap;
    else if (shift > largest)
        result.reason = MatchReason::PastLargestShift;
    else
        result.reason = MatchReason::Matched;
    result.bottomMayBeUnpainted = bottomRepeatsAbove(bands.bottom, shift);
    return result;
}

bool FrameMatcher::bottomRepeatsAbove(int bottomBand, int shift) const
{
    // A program that repaints from the top, grabbed before it reached the bottom, shows the last
    // view there: the band's first rows then repeat the painted rows `shift` above them. A row
    // that does not is a footer's, and a band of plain rows is nothing to append wrongly.
    const int height = int(frameHashes.size());
    const int bandTop = height - bottomBand;
    const int first = std::max(bandTop, shift);
    const int last = std::min(height, bandTop + shift);
    bool repeats = contentRows(bandTop, height) > 0 && first < last;
    for (int y = first; y < last && repeats; ++y)
        repeats = frameHashes[size_t(y)] == frameHashes[size_t(y - shift)];
    return repeats;
}

void FrameMatcher::setReference(QImage const& stitched, int rows)
{
    referenceRows = rows;
    steps = stitchSteps(QSize(stitched.width(), rows));
    hashReferenceRows(stitched, 0);
    // Most frames match by equal rows: the samples are taken when a frame first needs scores.
    samplesCurrent = false;
}

void FrameMatcher::advanceReference(QImage const& stitched, int shift, int firstChangedRow)
{
    const size_t moved = size_t(std::clamp(shift, 0, referenceRows));
    std::move(referenceHashes.begin() + qsizetype(moved), referenceHashes.end(), referenceHashes.begin());
    hashReferenceRows(stitched, std::min(referenceRows - shift, firstChangedRow));
    if (!samplesCurrent)
        return;
    // The reference moved up by the shift: only the rows from the first changed one (the new rows
    // at least) and the row above it (whose lower neighbour changed) need edges.
    dropGridRows(coarseReference, shift);
    dropGridRows(fineReference, shift);
    const int firstRow = std::max(0, std::min(referenceRows - shift, firstChangedRow) - 1);
    fillGrids(stitched, stitched.height() - referenceRows, referenceRows, steps, 1, 1, coarseReference, fineReference,
              firstRow);
}

// The state of one search of FrameMatcher::match, handed from step to step: the fine scores
// asked for so far, the best and second-best shifts, and what the checks found.
struct FrameMatcher::Search {
    Search(FrameMatcher const& matcher, ShiftRange range, FixedBands bands, int height, qint64 minimumSamples)
        : matcher(matcher), range(range), bands(bands), height(height), minimumSamples(minimumSamples),
          fineScores(size_t(height + 1))
    {
    }

    // The fine score of a shift, computed once: the runs, the winner's neighbourhood and the
    // checks after them ask for many of the same shifts.
    double fineScore(int shift, qint64* samples = nullptr)
    {
        FineScore& known = fineScores[size_t(shift)];
        if (known.score < -1.0)
            known.score = gridScore(matcher.fineReference, matcher.fineFrame, shift, kFineTolerance, bands, &known.samples);
        if (samples)
            *samples = known.samples;
        return known.score;
    }
    double onEveryRow(int shift) const
    {
        return everyRowScore(matcher.fineReference, matcher.frameRows, shift, kFineTolerance, bands);
    }
    // The winner's score on every row, computed when a check first needs it.
    double bestOnEveryRow()
    {
        if (bestEveryRow < 0)
            bestEveryRow = onEveryRow(bestShift);
        return bestEveryRow;
    }
    void takeBest(int shift, double score, qint64 samples)
    {
        bestShift = shift;
        best = score;
        bestSamples = samples;
    }
    bool accepted() const { return isMatchAccepted(best, second, bestSamples, minimumSamples); }

    struct FineScore {
        double score = -2.0;
        qint64 samples = 0;
    };
    struct Scored {
        int shift;
        double score;
        qint64 samples;
    };

    FrameMatcher const& matcher;
    ShiftRange range;
    FixedBands bands;
    int height = 0;
    qint64 minimumSamples = 0;
    std::vector<FineScore> fineScores;
    double best = -1.0;
    double second = -1.0;
    int bestShift = 0;
    int secondShift = 0;
    qint64 bestSamples = 0;
    // The winner's neighbours, scored like it, and those of them that tie with it.
    QList<Scored> neighbourhood;
    QList<int> tied;
    double bestEveryRow = -1.0;
    // Why the winner is refused however well it scores: its step can't be told from another's
    // (NoOverlap), or a step past the largest shift fits as well (PastLargestShift, which prevails).
    MatchReason refusal = MatchReason::Matched;
};

QList<OverlapCandidate> FrameMatcher::coarseCandidates(ShiftRange range, FixedBands bands)
{
    QList<OverlapCandidate> candidates;
    transposeGrid(coarseReference, coarseColumns);
    scoreEveryShift(coarseColumns, coarseFrame, range, kCoarseTolerance, bands, coarseScores);
    for (int shift = std::max(1, range.first); shift <= range.last; ++shift) {
        if (coarseScores[size_t(shift)] >= 0)
            candidates.append({shift, coarseScores[size_t(shift)]});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](OverlapCandidate const& a, OverlapCandidate const& b) { return a.score > b.score; });
    return candidates;
}

void FrameMatcher::evaluateCandidates(Search& search, QList<OverlapCandidate> const& candidates) const
{
    QList<int> evaluated;
    for (OverlapCandidate const& candidate : candidates) {
        const bool nearEvaluated = std::any_of(evaluated.cbegin(), evaluated.cend(), [&](int shift) {
            return std::abs(shift - candidate.shift) <= kSeparateShiftRows;
        });
        if (nearEvaluated)
            continue;
        evaluated.append(candidate.shift);
        // Where rows repeat in runs the coarse grid scores a run of shifts alike, and the first of
        // them need not be the true one: every shift nearby that ties it stands for the run.
        int runShift = candidate.shift;
        qint64 samples = 0;
        double score = search.fineScore(runShift, &samples);
        const int runEnd = std::min(search.range.last, candidate.shift + kSeparateShiftRows);
        for (int shift = std::max(1, candidate.shift - kSeparateShiftRows); shift <= runEnd; ++shift) {
            if (shift == candidate.shift || coarseScores[size_t(shift)] < candidate.score - kTiedCoarseScore)
                continue;
            qint64 runSamples = 0;
            const double runScore = search.fineScore(shift, &runSamples);
            if (runScore > score) {
                score = runScore;
                runShift = shift;
                samples = runSamples;
            }
        }
        if (score > search.best) {
            search.second = search.best;
            search.secondShift = search.bestShift;
            search.takeBest(runShift, score, samples);
        } else if (score > search.second) {
            search.second = score;
            search.secondShift = runShift;
        }
        if (evaluated.size() >= kFineEvaluations)
            break;
    }
}

void FrameMatcher::scoreNeighbourhood(Search& search) const
{
    // Neither pass can tell a shift from its close neighbours: on text the coarse grid often scores
    // a shift one row off the same as the true one, and the separation rule never evaluates those
    // neighbours; where rows repeat in runs (pixel fonts, bars, anything drawn at 2x) the fine
    // pass's every n-th row scores the neighbour perfect too. The winner's neighbourhood is scored
    // again and its best wins, until the winner stays put (a better neighbour near the edge has
    // neighbours of its own).
    search.neighbourhood = {{search.bestShift, search.best, search.bestSamples}};
    for (int centre = -1; centre != search.bestShift;) {
        centre = search.bestShift;
        const int first = std::max(std::max(1, search.range.first), centre - kSeparateShiftRows);
        const int last = std::min(search.range.last, centre + kSeparateShiftRows);
        for (int shift = first; shift <= last; ++shift) {
            if (std::any_of(search.neighbourhood.cbegin(), search.neighbourhood.cend(),
                            [&](Search::Scored const& entry) { return entry.shift == shift; }))
                continue;
            qint64 samples = 0;
            const double score = search.fineScore(shift, &samples);
            search.neighbourhood.append({shift, score, samples});
            if (score > search.best)
                search.takeBest(shift, score, samples);
        }
    }
    // A match refused anyway needs no finer look. The fine pass sees every n-th row only: within
    // a few rows of the winner a shift that scores nearly as well may still be the true one.
    if (!search.accepted())
        return;
    for (Search::Scored const& scored : std::as_const(search.neighbourhood)) {
        const bool close = std::abs(scored.shift - search.bestShift) <= 2 * steps.fineRow && scored.score >= search.best - kCloseScore;
        if (scored.score >= search.best - kTiedScore || close)
            search.tied.append(scored.shift);
    }
}

void FrameMatcher::breakTies(Search& search) const
{
    if (search.tied.size() <= 1)
        return;
    const int fineWinner = search.bestShift;
    int equalOnEveryRow = 0;
    for (int shift : std::as_const(search.tied)) {
        const double score = search.onEveryRow(shift);
        if (score > search.bestEveryRow) {
            search.bestEveryRow = score;
            search.bestShift = shift;
            equalOnEveryRow = 1;
        } else if (score == search.bestEveryRow) {
            ++equalOnEveryRow;
        }
    }
    // Content that looks the same one or more rows further on every row (the inside of a tall
    // block, vertical lines only) can't tell the step.
    if (equalOnEveryRow > 1)
        search.refusal = MatchReason::NoOverlap;
    if (search.bestShift != fineWinner) {
        // Its fine score is already in the neighbourhood, where every tied shift comes from.
        const auto scored = std::find_if(search.neighbourhood.cbegin(), search.neighbourhood.cend(),
                                         [&](Search::Scored const& entry) { return entry.shift == search.bestShift; });
        search.best = scored->score;
        search.bestSamples = scored->samples;
    }
}

void FrameMatcher::checkFarSecond(Search& search) const
{
    // A shift far from the winner that scores as well on the sampled rows (a tall block, a
    // repeated pattern) leaves the step unknown unless every row tells them apart.
    if (search.tied.isEmpty() || search.second < search.best - kTiedScore
        || std::abs(search.secondShift - search.bestShift) <= kSeparateShiftRows)
        return;
    const double winner = search.bestOnEveryRow();
    if (search.refusal == MatchReason::Matched && search.onEveryRow(search.secondShift) >= winner - kTiedScore)
        search.refusal = MatchReason::NoOverlap;
}

void FrameMatcher::checkPastLargestShift(Search& search) const
{
    // A scroll just past the largest shift matches the boundary shift almost as well. When a
    // shift beyond it (overlapping fewer rows than any accepted match) scores as well as the
    // winner, the true step can't be verified and nothing is appended.
    const int largestShift = search.range.last;
    if (search.tied.isEmpty() || search.bestShift + kSeparateShiftRows < largestShift)
        return;
    const int beyond = std::min(search.height - search.bands.top - search.bands.bottom - 4, largestShift + kSeparateShiftRows + 1);
    for (int shift = largestShift + 1; shift <= beyond && search.refusal != MatchReason::PastLargestShift; ++shift) {
        if (search.fineScore(shift) < search.best - kTiedScore)
            continue;
        const double winner = search.bestOnEveryRow();
        if (search.onEveryRow(shift) >= winner)
            search.refusal = MatchReason::PastLargestShift;
    }
}

FrameMatch FrameMatcher::verdict(Search& search, bool anyCandidate) const
{
    // Content that stays where it was (a small area changed, nothing scrolled) matches no shift
    // better than none: what any shift found is a repeat of the page, not a scroll.
    const double unmoved = search.best >= 0 ? search.fineScore(0) : -1.0;
    if (unmoved >= 0.8 && unmoved >= search.best - kTiedScore)
        return {MatchReason::Jitter, 0, unmoved};
    FrameMatch result {MatchReason::Matched, search.bestShift, search.best};
    // The scores count edge pixels, which a mostly flat overlap has few of: a shift is only taken
    // when the overlapping rows that hold anything also look alike on every row.
    const double leastAlikeRows = search.best >= 0.8 ? kLeastAlikeRows : kLeastAlikeRowsOfWeakMatch;
    if (search.bestShift <= 2 && search.best >= 0.4)
        result.reason = MatchReason::Jitter;
    else if (!anyCandidate)
        result.reason = MatchReason::Uniform;
    else if (search.refusal == MatchReason::PastLargestShift)
        result.reason = MatchReason::PastLargestShift;
    else if (search.refusal == MatchReason::NoOverlap || !search.accepted()
             || sharedAlikeRows(fineReference, frameRows, search.bestShift, search.bands) < leastAlikeRows)
        result.reason = MatchReason::NoOverlap;
    return result;
}

FrameMatch FrameMatcher::match(QImage const& stitched, QImage const& frame, ShiftRange range, FixedBands bands)
{
    const int height = frame.height();
    if (!samplesCurrent) {
        fillGrids(stitched, stitched.height() - referenceRows, referenceRows, steps, 1, 1, coarseReference, fineReference);
        samplesCurrent = true;
    }
    // Between fixed bands only the rows that scroll can overlap: the largest shift shrinks with them.
    if ((bands.top > 0 || bands.bottom > 0) && range.last >= std::max(3, range.first)) {
        range.last = std::min(range.last, height - bands.top - bands.bottom - minimumOverlapRows(height));
        if (range.last < std::max(3, range.first))
            return {MatchReason::FixedBar, 0, -1.0};
    }
    // Edges are computed only where a pass samples (every reference row; the frame rows and the
    // columns of either pass's grid) and packed per pass: the scores are those of full bands.
    fillGrids(frame, 0, height, steps, steps.coarseRow, steps.fineRow, coarseFrame, fineFrame, 0, &frameRows);
    Search search(*this, range, bands, height, minimumSampleCount(qint64(frame.width()) * height));
    const QList<OverlapCandidate> candidates = coarseCandidates(range, bands);
    evaluateCandidates(search, candidates);
    if (search.best >= 0) {
        scoreNeighbourhood(search);
        breakTies(search);
        checkFarSecond(search);
        checkPastLargestShift(search);
    }
    return verdict(search, !candidates.isEmpty());
}

FrameMatch matchFrame(QImage const& reference, QImage const& frame, ShiftRange range)
{
    if (reference.depth() != 32 || frame.depth() != 32 || reference.width() != frame.width()
        || reference.height() < frame.height() || frame.height() < 8)
        return {};
    FrameMatcher matcher;
    matcher.setReference(reference, frame.height());
    return matcher.match(reference, frame, range, {});
}
