#pragma once

#include <QImage>

#include <cstdlib>
#include <vector>

// What a frame of the scrolled region shows against the stitch so far, row by row: which rows stay
// put, whether a band is page not yet repainted, whether the page is where a shift puts it. Both
// pictures RGB32, in stitch orientation (rows run along the scrolling direction).

// Rows at the top and bottom of the frame that stay put while the rest scrolls (a sticky header,
// a status line, a toolbar, a frozen table header): left out of the match.
struct FixedBands {
    int top = 0;
    int bottom = 0;
};

// A row of one colour, give or take a few levels.
bool rowIsPlain(QImage const& image, int row);
// Rows of equal width that differ in a few pixels at most.
bool rowsAlike(QImage const& a, int aRow, QImage const& b, int bRow);
// The fixed bands of `frame` against the stitch so far (RGB32, stitch orientation, at least as
// tall as the frame), by rows alike: top rows that repeat the stitch's first rows (where a header
// was kept) or the rows at their place in its last view, bottom rows that repeat its last rows,
// each band ending where it stands out from the page. Bands that meet (top + bottom = frame
// height) mean that nothing moved. The exact path measures its bands by equal rows instead
// (FrameMatcher::unmovedBands), without the trim: the two give different bands on one frame.
FixedBands findAlikeBands(QImage const& stitched, QImage const& frame);
// True when the bottom band is page that the program has not repainted since the last view, not a
// bar: the last view showed page there, which the frame's rows above the band show moved up by
// `shift`, while the band still shows it unmoved. Where the rows above tell nothing, a band is a
// bar when `seenBefore` (the frame offered before showed the same band).
bool bottomBandIsUnpainted(QImage const& stitched, QImage const& frame, FixedBands bands, int shift, bool seenBefore);
// What differs between the frame's rows between the bands and the stitch's rows `shift` further on
// (the stitch's last frame-height rows at shift 0).
struct RowDifference {
    // Only small areas differ, each under a quarter of the frame tall and half its width, in a
    // quarter of the rows at most: spinners or counters, not a strip of page seen elsewhere.
    bool local = true;
    // Rows that show something and are equal: what shows that the page is where the shift puts it.
    int equalContentRows = 0;
};
RowDifference differenceAt(QImage const& stitched, QImage const& frame, FixedBands bands, int shift);
// True when the frame shows the page at `shift` (0: held still) apart from small changing areas.
bool showsPageAt(QImage const& stitched, QImage const& frame, FixedBands bands, int shift);

// The pixel comparisons these checks share with the forgiving search.

// A channel difference up to this is the same colour.
inline constexpr int kCoarseTolerance = 8;

inline QRgb const* rowOf(QImage const& image, int row)
{
    return reinterpret_cast<QRgb const*>(image.constScanLine(row));
}

// Whether any colour channel differs by more than the coarse tolerance.
inline int pixelsDiffer(QRgb p, QRgb q)
{
    return int(std::abs(qRed(p) - qRed(q)) > kCoarseTolerance) | int(std::abs(qGreen(p) - qGreen(q)) > kCoarseTolerance)
        | int(std::abs(qBlue(p) - qBlue(q)) > kCoarseTolerance);
}

// Pixels that differ by more than the coarse tolerance in a channel, counted until the count is
// past `limit` (then it may be any count past it).
int differingPixels(QRgb const* a, QRgb const* b, int width, int limit);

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
DifferingRow differingRow(QRgb const* a, QRgb const* b, int width, int y);
// Differing rows (in order) grouped into areas.
std::vector<DifferingArea> areasOfDifferingRows(std::vector<DifferingRow> const& rows);
// An area that changes by itself: a spinner or a counter, under a quarter of the view tall and
// half its width. It is one run of rows, two at most (a number over a label); more runs are lines
// of text, such as a column of numbers that differ from line to line.
bool isSmallArea(DifferingArea const& area, int height, int width);
