/*
 * Scores how well a frame matches reference rows at a vertical shift. Pixels first become edge
 * strengths in computeEdges, which fills either whole bands (buildEdgeBand) or two packed sample
 * grids at once (fillGrids). The pixel scores then count the positions that lie on an edge and
 * return the share whose colours agree, while sharedAlikeRows judges whole rows. The functions
 * keep no state between calls: the caller owns the grids and passes them on. A grid has to be
 * filled before it is scored, and scoreEveryShift needs column planes that transposeGrid made from
 * the grid's current contents.
 */
#include "scroll/edge_samples.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

// The comparison is strict: a strength of 23 is not an edge, 24 is.
constexpr int kEdgeThreshold = 23;
// With fewer counted positions than this, scoreOf gives no share at all, since a handful of pixels
// could agree by chance.
constexpr int kMinimumSamples = 20;

inline int greyOf(QRgb pixel)
{
    // The weights add up to 32, so the shift by 5 divides them out and the result stays within 0
    // to 255: white gives 32 * 255 >> 5 = 255, pure red 11 * 255 >> 5 = 87.
    return (11 * qRed(pixel) + 16 * qGreen(pixel) + 5 * qBlue(pixel)) >> 5;
}

// Sampled columns with the neighbours their edges compare them with, clamped to the row.
struct EdgeColumns {
    // The three vectors run in parallel: entry i of left and right belongs to the column in at[i].
    std::vector<int> at;
    std::vector<int> left;
    std::vector<int> right;
};

EdgeColumns edgeColumns(std::vector<int> const& columns, int width)
{
    // All three start as copies of the columns for their size; the loop then overwrites the
    // neighbours. In a row 100 wide, column 0 gets neighbours 0 and 1, and column 99 gets 98 and
    // 99. A column that is its own neighbour differs by 0, so the picture's border never makes an
    // edge by itself.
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
    // Rows are clamped to the image, not to the band, so the band's first row is still compared
    // with the image row above it where there is one. Scan lines are read as QRgb, so the image
    // has to hold 32 bits a pixel.
    const int lastRow = image.height() - 1;
    const size_t columnCount = columns.at.size();
    // One row's worth, reused for each row: a sink has to copy what it wants to keep before it
    // returns.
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
            // The strongest of the four differences counts, so a horizontal line gives an edge
            // just as a vertical one does.
            const int strength = std::max({std::abs(grey - greyOf(here[columns.left[index]])),
                                           std::abs(grey - greyOf(here[columns.right[index]])),
                                           std::abs(grey - greyOf(above[x])), std::abs(grey - greyOf(below[x]))});
            // Both greys lie within 0 to 255, so their difference fits a byte.
            edges[index] = uchar(strength);
            pixels[index] = here[x];
        }
        sink(bandRow, edges.data(), pixels.data());
    }
}

std::vector<int> everyIndex(int count)
{
    // A negative count gives an empty list; the loop below then does not run either.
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
        // One test for both steps keeps the list ascending and free of duplicates, which the
        // binary searches in fillGrids rely on. A count of 10 with steps 4 and 3 gives 0, 3, 4, 6,
        // 8, 9.
        if (i % coarseStep == 0 || i % fineStep == 0)
            indices.push_back(i);
    }
    return indices;
}

// A match is added only where a sample is, so matches never exceed samples and their quotient
// stays within 0 to 1.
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
    // Plain local ints keep the 64-bit totals out of the loop; they are added once at the end.
    int matches = 0;
    for (int i = 0; i < count; ++i) {
        const int at = i * stride;
        // The bitwise | evaluates both sides without a jump, where || would bring a branch back.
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
    // Narrowed to a byte to compare with byte differences, so the tolerance has to lie within 0 to
    // 255.
    const uchar most = uchar(tolerance);
    // The larger minus the smaller never goes below zero, so the difference is exact in a byte: 10
    // and 250 give 240, where a plain byte subtraction of 250 from 10 would wrap to 16.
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
    // The count is reported even when the score is refused, so a caller can tell how little there
    // was to compare.
    if (sampleCount)
        *sampleCount = total.samples;
    // The −1 for too few samples stays distinct from 0.0, which says that enough positions were
    // compared and none matched. 15 matches of 20 samples give 0.75, while 19 of 19 still give −1.
    return total.samples < kMinimumSamples ? -1.0 : double(total.matches) / double(total.samples);
}

// Writes the packed pixel and its three channel bytes together: some scores read the pixels and
// others the planes, so both have to describe the same sample.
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
    // Rounded up, because row 0 is always sampled: 10 band rows at step 4 hold rows 0, 4 and 8, so
    // 3 grid rows.
    grid.rows = (bandRows + rowStep - 1) / rowStep;
    grid.columns = columns;
    // Resizing keeps the leading values. With an unchanged column count, the rows that fillGrids
    // is told to skip therefore survive in place.
    grid.edges.resize(size_t(grid.rows) * size_t(grid.columns));
    grid.pixels.resize(grid.edges.size());
    for (auto* plane : {&grid.red, &grid.green, &grid.blue})
        plane->resize(grid.edges.size());
}

bool isUsableBand(EdgeBand const& band)
{
    // Widened before multiplying, so that the product of rows and width is not limited to int. A
    // band that claims more pixels than it has edges for is refused before its edges are indexed.
    return band.rows >= 0 && band.width >= 0 && band.edges.size() >= qsizetype(band.rows) * band.width;
}

// A channel of a sample matches a value within a tolerance where (channel − low) wraps to at
// most `span`: one unsigned comparison on bytes.
struct ChannelWindow {
    uchar low;
    uchar span;
};

ChannelWindow channelWindow(int value, int tolerance)
{
    // The window is clipped to the byte range, so that neither end wraps. Value 100 with tolerance
    // 10 gives low 90 and span 20: channel 110 yields 20 and matches, 111 yields 21 and does not,
    // 89 wraps to 255 and does not. Value 5 gives low 0 and span 15.
    const int low = std::max(0, value - tolerance);
    return {uchar(low), uchar(std::min(255, value + tolerance) - low)};
}

// One frame sample against the reference samples of one column at `count` consecutive shifts:
// the per-shift counts of gridScore, all shifts in one contiguous byte loop.
__attribute__((optimize("O3"))) void countShifts(uchar const* edges, uchar const* red, uchar const* green,
                                                 uchar const* blue, int count, bool frameEdge, ChannelWindow r,
                                                 ChannelWindow g, ChannelWindow b, quint16* samples, quint16* matches)
{
    // A frame sample on an edge counts at every shift, whatever the reference holds there;
    // otherwise the reference's own edge decides shift by shift.
    const uchar always = frameEdge ? 1 : 0;
    for (int s = 0; s < count; ++s) {
        const uchar sampled = always | uchar(edges[s] > kEdgeThreshold);
        const uchar alike = uchar(uchar(red[s] - r.low) <= r.span) & uchar(uchar(green[s] - g.low) <= g.span)
            & uchar(uchar(blue[s] - b.low) <= b.span);
        // Added to what earlier frame samples left there: the caller zeroes both arrays once and
        // reads them after the last sample.
        samples[s] += sampled;
        matches[s] += sampled & alike;
    }
}

}

void dropGridRows(SampleGrid& grid, int rows)
{
    // The vectors keep their size, so the last rows still hold old samples until they are
    // refilled. Dropping 30 of 100 rows moves row 30 to row 0 and leaves rows 70 to 99 to be
    // written, as fillGrids does with firstRow 70. More rows than the grid has must not be
    // dropped.
    const size_t dropped = size_t(rows) * size_t(grid.columns);
    std::move(grid.edges.begin() + dropped, grid.edges.end(), grid.edges.begin());
    std::move(grid.pixels.begin() + dropped, grid.pixels.end(), grid.pixels.begin());
    for (auto* plane : {&grid.red, &grid.green, &grid.blue})
        std::move(plane->begin() + dropped, plane->end(), plane->begin());
}

void fillGrids(QImage const& image, int startRow, int rows, StitchSteps const& steps, int coarseRowStep,
               int fineRowStep, SampleGrid& coarse, SampleGrid& fine, int firstRow,
               std::vector<QRgb>* everyRow)
{
    const int width = image.width();
    shapeGrid(rows, coarseRowStep, (width + steps.coarseColumn - 1) / steps.coarseColumn, coarse);
    shapeGrid(rows, fineRowStep, (width + steps.fineColumn - 1) / steps.fineColumn, fine);
    // Edges are computed once for the columns and rows that either grid needs; the sink below
    // hands each result to the grid or grids it belongs to.
    const std::vector<int> columns = sampledIndices(width, steps.coarseColumn, steps.fineColumn);
    std::vector<int> bandRows = sampledIndices(rows, coarseRowStep, fineRowStep);
    // Rows above firstRow are taken off the list, so their samples in both grids stay untouched.
    bandRows.erase(bandRows.begin(), std::lower_bound(bandRows.begin(), bandRows.end(), firstRow));
    // The sampled columns of either grid, in order: the k-th of them is the grid's column k.
    std::vector<int> coarseColumns;
    std::vector<int> fineColumns;
    // These lists hold positions within the sampled columns, not image columns. With sampled
    // columns 0, 3, 4, 6, 8, 9 and a coarse step of 4, the coarse list is 0, 2, 4, standing for
    // image columns 0, 4 and 8.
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
    // A row that both steps visit goes to both grids under different numbers: at steps 4 and 2,
    // band row 8 is coarse row 2 and fine row 4.
    auto sink = [&](int bandRow, uchar const* edges, QRgb const* pixels) {
        if (bandRow % coarseRowStep == 0)
            fillRow(coarse, bandRow / coarseRowStep, coarseColumns, edges, pixels);
        if (bandRow % fineRowStep == 0)
            fillRow(fine, bandRow / fineRowStep, fineColumns, edges, pixels);
    };
    const EdgeColumns sampledColumns = edgeColumns(columns, width);
    // As with the grids, the rows above firstRow keep their pixels as long as the fine column
    // count is unchanged.
    if (everyRow)
        everyRow->resize(size_t(rows) * size_t(fine.columns));
    // A few rows at a time, so that each row is read from memory once for both.
    constexpr int kBlockRows = 16;
    // Marks the first sampled row not yet processed; each block takes up where the last one ended.
    auto sampled = bandRows.cbegin();
    for (int blockStart = firstRow; blockStart < rows; blockStart += kBlockRows) {
        const int blockEnd = std::min(rows, blockStart + kBlockRows);
        for (int y = blockStart; everyRow && y < blockEnd; ++y) {
            const auto* line = reinterpret_cast<QRgb const*>(image.constScanLine(startRow + y));
            QRgb* out = everyRow->data() + size_t(y) * size_t(fine.columns);
            // Visits exactly fine.columns pixels: a width of 10 at step 3 gives columns 0, 3, 6
            // and 9, and (10 + 2) / 3 is 4.
            for (int x = 0; x < width; x += steps.fineColumn)
                *out++ = line[x];
        }
        // The block's sampled rows are those below blockEnd. The list is ascending, so they form
        // one contiguous run, which may be empty when the steps are large.
        const auto blockSampled = std::lower_bound(sampled, bandRows.cend(), blockEnd);
        computeEdges(image, startRow, std::span<int const>(sampled, blockSampled), sampledColumns, sink);
        sampled = blockSampled;
    }
}

double gridScore(SampleGrid const& reference, SampleGrid const& frame, int shift, int tolerance, FixedBands bands,
                 qint64* sampleCount)
{
    MatchCount total;
    // Rows from the top band up to, but not including, this one are compared. With 100 reference
    // rows, 80 frame rows, shift 30 and a bottom band of 4, the overlap is 70 rows and the end is
    // 66, which leaves out the last 4 reference rows.
    const int end = std::min(reference.bandRows - shift, frame.bandRows) - bands.bottom;
    // First sampled frame row at or below the top band, rounded up: a band of 5 rows at step 4
    // starts at grid row 2, which is band row 8.
    const int firstRow = (bands.top + frame.rowStep - 1) / frame.rowStep;
    // Three rows or fewer are too little to judge; the empty total gives −1 and a sample count of
    // 0.
    if (end - bands.top <= 3)
        return scoreOf(total, sampleCount);
    const int columns = std::min(reference.columns, frame.columns);
    for (int row = firstRow, y = firstRow * frame.rowStep; y < end; y += frame.rowStep, ++row) {
        // The reference grid is indexed by band row and the frame grid by its own row number,
        // which is why y and row advance side by side.
        const size_t referenceAt = size_t(shift + y) * size_t(reference.columns);
        const size_t frameAt = size_t(row) * size_t(frame.columns);
        countGridMatches(reference, referenceAt, frame, frameAt, columns, tolerance, total);
    }
    return scoreOf(total, sampleCount);
}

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
            // Swapping the roles of row and column puts the rows of one column next to each other:
            // in a grid of 100 rows, row 7 of column 2 lands at 207.
            const size_t to = size_t(column) * size_t(grid.rows) + size_t(row);
            planes.edges[to] = grid.edges[from];
            planes.red[to] = grid.red[from];
            planes.green[to] = grid.green[from];
            planes.blue[to] = grid.blue[from];
        }
    }
}

void scoreEveryShift(ColumnPlanes const& reference, SampleGrid const& frame, ShiftRange range, int tolerance,
                     FixedBands bands, std::vector<double>& scores)
{
    // Indexed by the shift itself, so entries below the range exist too and stay at −1.
    scores.assign(size_t(std::max(0, range.last + 1)), -1.0);
    // Shift 0 is never scored, even when the range includes it.
    const int first = std::max(1, range.first);
    if (range.last < first)
        return;
    const int count = range.last + 1 - first;
    // Entry 0 belongs to the shift `first`. A shift gains at most one count per frame sample, so a
    // frame grid of up to 65535 samples fits these counters.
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
            // Start of the column's run of rows, then the row this sample meets at the first
            // shift; each following byte is the row met one shift later.
            const size_t referenceAt = size_t(column) * size_t(reference.rows) + size_t(first + y);
            countShifts(reference.edges.data() + referenceAt, reference.red.data() + referenceAt,
                        reference.green.data() + referenceAt, reference.blue.data() + referenceAt, shifts,
                        frame.edges[frameAt] > kEdgeThreshold, channelWindow(frame.red[frameAt], tolerance),
                        channelWindow(frame.green[frameAt], tolerance), channelWindow(frame.blue[frameAt], tolerance),
                        samples.data(), matches.data());
        }
    }
    for (int shift = first; shift <= range.last; ++shift) {
        // The same overlap test as in gridScore, so a shift with three comparable rows or fewer
        // keeps its −1 although counts were gathered for it.
        const int end = std::min(reference.rows - shift, frame.bandRows) - bands.bottom;
        if (end - bands.top <= 3)
            continue;
        const MatchCount total {samples[size_t(shift - first)], matches[size_t(shift - first)]};
        scores[size_t(shift)] = scoreOf(total, nullptr);
    }
}

double everyRowScore(SampleGrid const& reference, std::vector<QRgb> const& frameRows, int shift, int tolerance,
                     FixedBands bands)
{
    const int columns = reference.columns;
    // The frame's height follows from the number of packed pixels, so its rows have to be as wide
    // as the reference grid. The max keeps a grid without columns from dividing by zero.
    const int end = std::min(reference.bandRows - shift, int(frameRows.size() / size_t(std::max(1, columns))))
        - bands.bottom;
    MatchCount total;
    for (int y = bands.top; y < end; ++y) {
        const size_t referenceAt = size_t(shift + y) * size_t(columns);
        const uchar* edges = reference.edges.data() + referenceAt;
        // The reference's edges stand in for the frame's as well, so a position counts by the
        // reference alone; no edges are computed for the frame's every row.
        countMatches(edges, reference.pixels.data() + referenceAt, edges, frameRows.data() + size_t(y) * size_t(columns),
                     columns, 1, tolerance, total);
    }
    return scoreOf(total, nullptr);
}

double sharedAlikeRows(SampleGrid const& reference, std::vector<QRgb> const& frameRows, int shift, FixedBands bands)
{
    const int columns = reference.columns;
    const int height = int(frameRows.size() / size_t(std::max(1, columns)));
    const int end = std::min(reference.bandRows - shift, height) - bands.bottom;
    // About 3 % of a row may differ and the row still counts as alike: 10 of 320 columns. Below 32
    // columns the limit is 0 and a single differing pixel is enough.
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
        // A row without edges that also agrees adds to neither count: blank page matches at any
        // shift and says nothing about this one.
        content += hasEdges || !rowAlike;
        alike += hasEdges && rowAlike;
        if (!rowAlike)
            differing.push_back(differingRow(a, b, columns, y));
    }
    // A changing area's rows are neither alike nor page that failed to match.
    for (DifferingArea const& area : areasOfDifferingRows(differing)) {
        // Each differing row was added to content above, so taking a small area's rows off again
        // removes them from the share. With 24 alike rows and 6 differing ones the share is 0.8;
        // if those 6 form a small area it becomes 1.0.
        if (isSmallArea(area, height, columns))
            content -= area.rows;
    }
    // Nothing but matching blank rows, or no overlap at all, counts as full agreement and avoids
    // dividing by zero.
    return content == 0 ? 1.0 : double(alike) / double(content);
}

EdgeBand buildEdgeBand(QImage const& image, int startRow, int rows)
{
    EdgeBand band;
    // computeEdges reads pixels as QRgb, so other formats are converted first; an image already in
    // RGB32 is used without converting.
    const QImage source = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    band.startRow = startRow;
    // Cut to what the image holds: 20 rows from row 90 of 100 become 10, and a start past the end
    // or below zero gives none.
    band.rows = startRow < 0 ? 0 : std::max(0, std::min(rows, source.height() - startRow));
    band.width = source.width();
    if (band.rows == 0 || band.width == 0) {
        // An image without width also reports no rows, so an empty band looks the same whatever
        // caused it.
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
    // Set before any check, so that an early return leaves 0 rather than the caller's old value.
    if (sampleCount)
        *sampleCount = 0;
    // Rows both bands share at this shift, without fixed bands, unlike gridScore.
    int compared = std::min(referenceBand.rows - shift, frameBand.rows);
    if (compared <= 3 || shift < 0 || rowStep <= 0 || columnStep <= 0 || canvas.depth() != 32 || frame.depth() != 32
        || !isUsableBand(referenceBand) || !isUsableBand(frameBand) || referenceBand.startRow < 0
        || frameBand.startRow < 0)
        return -1.0;
    // Never read past either picture, whatever bands the caller passes.
    compared = std::min({compared, canvas.height() - referenceBand.startRow - shift, frame.height() - frameBand.startRow});
    // The narrowest of both pictures and both bands, so that one column count holds for pixels and
    // edges alike.
    const int columns = std::min({canvas.width(), frame.width(), referenceBand.width, frameBand.width});
    const auto* referenceEdges = reinterpret_cast<uchar const*>(referenceBand.edges.constData());
    const auto* frameEdges = reinterpret_cast<uchar const*>(frameBand.edges.constData());
    // Rounded up, and the last position still lies inside: 10 columns at step 3 give 4 positions,
    // the last at column 9.
    const int count = (columns + columnStep - 1) / columnStep;
    MatchCount total;
    for (int y = 0; y < compared; y += rowStep) {
        // Pixels are addressed by image row and therefore need the band's startRow; the edges
        // below are addressed by band row and do not.
        const auto* referencePixels = reinterpret_cast<QRgb const*>(canvas.constScanLine(referenceBand.startRow + shift + y));
        const auto* framePixels = reinterpret_cast<QRgb const*>(frame.constScanLine(frameBand.startRow + y));
        countMatches(referenceEdges + qsizetype(shift + y) * referenceBand.width, referencePixels,
                     frameEdges + qsizetype(y) * frameBand.width, framePixels, count, columnStep, tolerance, total);
    }
    return scoreOf(total, sampleCount);
}
