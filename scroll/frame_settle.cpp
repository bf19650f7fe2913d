/*
 * Tells whether a grabbed picture is at rest by comparing it bit for bit with the one before and
 * weighing the damage reported meanwhile. changedAreas turns the pair into bands, and
 * areLocalChanges decides whether they are small enough to ignore. FrameSettle keeps the earlier
 * grab and the damage queued by noteDamage; offer replaces the one and empties the other, so
 * damage has to be noted before the grab it bears on. inkShare stands apart and judges one picture
 * alone.
 */
#include "scroll/frame_settle.h"

#include <algorithm>
#include <cstring>

namespace {

// Damage reported around a moving element reaches a little past the pixels that changed
// (antialiased edges, whole glyphs).
constexpr int kDamageMargin = 8;
// Rows that differ this close together are one changing area: not every row of a glyph or of an
// element's edge differs between two of its states.
constexpr int kRowJoin = 8;

}

QList<QRect> changedAreas(QImage const& a, QImage const& b)
{
    // The first grab after a reset is compared with a null picture and lands here, so it never
    // counts as still.
    if (a.isNull() || a.size() != b.size() || a.format() != b.format() || a.depth() != 32)
        return {QRect(QPoint(0, 0), a.size().expandedTo(b.size()))};
    const int width = a.width();
    QList<QRect> areas;
    QRect band;
    for (int y = 0; y < a.height(); ++y) {
        auto const* rowA = reinterpret_cast<quint32 const*>(a.constScanLine(y));
        auto const* rowB = reinterpret_cast<quint32 const*>(b.constScanLine(y));
        if (std::memcmp(rowA, rowB, size_t(width) * 4) == 0)
            continue;
        int first = 0;
        while (rowA[first] == rowB[first])
            ++first;
        int lastColumn = width - 1;
        while (rowA[lastColumn] == rowB[lastColumn])
            --lastColumn;
        const QRect row(QPoint(first, y), QPoint(lastColumn, y));
        // With a band ending at row 10, a difference in row 18 joins it and one in row 19 starts a
        // new band.
        if (!band.isNull() && y - band.bottom() <= kRowJoin) {
            band |= row;
            continue;
        }
        if (!band.isNull())
            areas.append(band);
        band = row;
    }
    if (!band.isNull())
        areas.append(band);
    return areas;
}

bool isLocalChange(QRect const& change, QSize const& frame)
{
    const qint64 area = qint64(change.width()) * change.height();
    // In an 800×600 frame a 600×100 change passes, 601×100 fails on width, and 500×300 fails on
    // area alone (600000 > 480000).
    return change.width() * 4 <= frame.width() * 3 && change.height() * 4 <= frame.height() * 3
           && area * 4 <= qint64(frame.width()) * frame.height();
}

bool areLocalChanges(QList<QRect> const& changes, QSize const& frame)
{
    qint64 total = 0;
    for (QRect const& change : changes) {
        if (!isLocalChange(change, frame))
            return false;
        total += qint64(change.width()) * change.height();
    }
    return total * 4 <= qint64(frame.width()) * frame.height();
}

double inkShare(QImage const& frame)
{
    if (frame.isNull())
        return 0;
    const QImage image = frame.depth() == 32 ? frame : frame.convertToFormat(QImage::Format_RGB32);
    int inked = 0;
    quint32 above = 0;
    for (int y = 0; y < image.height(); ++y) {
        auto const* row = reinterpret_cast<quint32 const*>(image.constScanLine(y));
        const quint32 first = row[0] & 0xffffffu;
        // Only the left pixel is compared with the row above, so a border between two plain
        // colours counts as a single row: 0.01 in a picture of 100 rows.
        bool flat = y == 0 || first == above;
        for (int x = 1; x < image.width() && flat; ++x)
            flat = (row[x] & 0xffffffu) == first;
        if (!flat)
            ++inked;
        above = first;
    }
    return double(inked) / double(image.height());
}

FrameSettle::FrameSettle(int gap, int quiet)
    : gapMs(gap)
    , quietMs(quiet)
{
}

void FrameSettle::reset()
{
    // lastGrabMs can keep its old value: while the last grab is null, offer skips the gap test.
    last = QImage();
    lastDamageMs = -1;
    changingSince = -1;
    stillSince = -1;
    moving = QRegion();
    lastLocalChanges = QRegion();
    pendingDamage.clear();
}

void FrameSettle::noteDamage(QRect const& area, qint64 whenMs)
{
    pendingDamage.append({area, whenMs});
}

FrameSettle::Verdict FrameSettle::offer(QImage const& grab, qint64 nowMs)
{
    if (!last.isNull() && nowMs - lastGrabMs < gapMs)
        return Verdict::TooSoon;
    const QList<QRect> changes = changedAreas(grab, last);
    // Two null grabs give an empty rectangle that would pass as local, hence the null test.
    const bool still = !grab.isNull() && areLocalChanges(changes, grab.size());
    // Stillness dates from the earlier grab of the first matching pair, so lastGrabMs is read
    // before it is overwritten below.
    if (!still)
        stillSince = -1;
    else if (stillSince < 0)
        stillSince = lastGrabMs;
    last = grab;
    lastGrabMs = nowMs;
    QRegion changed;
    QRegion widened;
    for (QRect const& change : changes) {
        changed += change;
        widened += change.adjusted(-kDamageMargin, -kDamageMargin, kDamageMargin, kDamageMargin);
    }
    const QRegion allowed = still ? widened + lastLocalChanges : QRegion();
    lastLocalChanges = still ? widened : QRegion();
    for (Damage const& damage : std::as_const(pendingDamage)) {
        if (!(QRegion(damage.area) - allowed).isEmpty())
            lastDamageMs = std::max(lastDamageMs, damage.when);
    }
    pendingDamage.clear();
    // The comparison is strict: with a quiet time of 100, damage at 1000 still blocks a grab at
    // 1100 but not one at 1101.
    const bool quiet = lastDamageMs < 0 || nowMs - lastDamageMs > quietMs;
    if (still && quiet) {
        moving = changed;
        changingSince = -1;
        return Verdict::Settled;
    }
    if (changingSince < 0)
        changingSince = nowMs;
    return Verdict::Changing;
}
