#pragma once

#include "scroll/page_checks.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <vector>

// Edge strengths and sampled pixels of a frame and of the stitch's last rows, and the scores that
// compare them at a shift: what the forgiving search weighs. A shift s means that the frame's
// row 0 shows what reference row s shows.

// Per-pixel edge strength (0-255) of a run of image rows, row-major.
struct EdgeBand {
    int startRow = 0;
    int rows = 0;
    int width = 0;
    QByteArray edges;
};

// Sampling steps of the two search passes for a frame of this size (stitch orientation).
struct StitchSteps {
    int coarseRow = 2;
    int coarseColumn = 2;
    int fineRow = 1;
    int fineColumn = 1;
};

EdgeBand buildEdgeBand(QImage const& image, int startRow, int rows);
double overlapScore(QImage const& canvas, EdgeBand const& referenceBand, QImage const& frame, EdgeBand const& frameBand,
                    int shift, int tolerance, int rowStep, int columnStep, qint64* sampleCount = nullptr);

// The shifts a search tries, both ends included.
struct ShiftRange {
    int first = 1;
    int last = 0;
};

// One pass's samples of a band (every `rowStep`-th band row, every `columnStep`-th column), packed
// so that a pass walks contiguous memory.
struct SampleGrid {
    int bandRows = 0;
    int rowStep = 1;
    int rows = 0;
    int columns = 0;
    std::vector<uchar> edges;
    std::vector<QRgb> pixels;
    // The same pixels one byte per channel, for the passes that compare many samples at a time.
    std::vector<uchar> red;
    std::vector<uchar> green;
    std::vector<uchar> blue;
};

// A grid's samples column by column, one plane of bytes per channel.
struct ColumnPlanes {
    int rows = 0;
    int columns = 0;
    std::vector<uchar> edges;
    std::vector<uchar> red;
    std::vector<uchar> green;
    std::vector<uchar> blue;
};

// Drops the first `rows` rows of a grid of every band row, moving the others up.
void dropGridRows(SampleGrid& grid, int rows);
// Fills a coarse and a fine grid of `rows` band rows from `startRow` of `image` in one pass, each
// holding every n-th band row for its row step n; a reference may start at band row `firstRow`,
// the rows above being kept as they are. `everyRow`, where given, gets the pixels of every band
// row at the fine grid's columns, packed.
void fillGrids(QImage const& image, int startRow, int rows, StitchSteps const& steps, int coarseRowStep,
               int fineRowStep, SampleGrid& coarse, SampleGrid& fine, int firstRow = 0,
               std::vector<QRgb>* everyRow = nullptr);
// overlapScore on packed samples: the reference grid holds every band row, the frame grid every
// n-th row for its row step n. Frame rows in the fixed bands, and the reference rows they stand
// for, are left out.
double gridScore(SampleGrid const& reference, SampleGrid const& frame, int shift, int tolerance, FixedBands bands,
                 qint64* sampleCount);
// The reference grid column by column, each channel a plane of bytes: a frame sample meets the
// reference rows of consecutive shifts in consecutive bytes.
void transposeGrid(SampleGrid const& grid, ColumnPlanes& planes);
// gridScore of every shift of the range at once (−1 outside it): the same samples and counts,
// gathered frame sample by frame sample rather than shift by shift. The reference holds every
// band row.
void scoreEveryShift(ColumnPlanes const& reference, SampleGrid const& frame, ShiftRange range, int tolerance,
                     FixedBands bands, std::vector<double>& scores);
// Share of the reference's edge positions that match on every overlapping row: a shift one row
// off mismatches exactly where the content changes from one row to the next.
double everyRowScore(SampleGrid const& reference, std::vector<QRgb> const& frameRows, int shift, int tolerance,
                     FixedBands bands);
// Of the overlapping rows that hold anything (an edge in the reference, or a difference), the
// share whose sampled pixels differ in a few places at most. Small areas that change by
// themselves are left out.
double sharedAlikeRows(SampleGrid const& reference, std::vector<QRgb> const& frameRows, int shift, FixedBands bands);
