#include "scroll/page_checks.h"

#include <algorithm>
#include <cstring>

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

bool isSmallArea(DifferingArea const& area, int height, int width)
{
    constexpr int kMostRuns = 2;
    return area.runs <= kMostRuns && 4 * (area.bottom - area.top + 1) <= height && 2 * (area.right - area.left + 1) <= width;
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

FixedBands findAlikeBands(QImage const& stitched, QImage const& frame)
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
