#include "scroll/frame_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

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
