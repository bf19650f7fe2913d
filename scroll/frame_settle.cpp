#include "scroll/frame_settle.h"

#include <algorithm>
#include <cstring>

namespace {

// Damage reported around a moving element reaches a little past the pixels that changed
// (antialiased edges, whole glyphs).
constexpr int kDamageMargin = 8;

}

QRect changedArea(QImage const& a, QImage const& b)
{
    if (a.isNull() || a.size() != b.size() || a.format() != b.format() || a.depth() != 32)
        return QRect(QPoint(0, 0), a.size());
    const int width = a.width();
    int top = -1;
    int bottom = -1;
    int left = width;
    int right = -1;
    for (int y = 0; y < a.height(); ++y) {
        auto const* rowA = reinterpret_cast<quint32 const*>(a.constScanLine(y));
        auto const* rowB = reinterpret_cast<quint32 const*>(b.constScanLine(y));
        if (std::memcmp(rowA, rowB, size_t(width) * 4) == 0)
            continue;
        if (top < 0)
            top = y;
        bottom = y;
        int first = 0;
        while (rowA[first] == rowB[first])
            ++first;
        int lastColumn = width - 1;
        while (rowA[lastColumn] == rowB[lastColumn])
            --lastColumn;
        left = std::min(left, first);
        right = std::max(right, lastColumn);
    }
    if (top < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

bool isLocalChange(QRect const& change, QSize const& frame)
{
    const qint64 area = qint64(change.width()) * change.height();
    return change.width() * 4 <= frame.width() * 3 && change.height() * 4 <= frame.height() * 3
           && area * 4 <= qint64(frame.width()) * frame.height();
}

bool isBlankFrame(QImage const& frame)
{
    if (frame.isNull() || frame.depth() != 32)
        return frame.isNull();
    const quint32 first = *reinterpret_cast<quint32 const*>(frame.constScanLine(0)) & 0xffffffu;
    for (int y = 0; y < frame.height(); ++y) {
        auto const* row = reinterpret_cast<quint32 const*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            if ((row[x] & 0xffffffu) != first)
                return false;
        }
    }
    return true;
}

FrameSettle::FrameSettle(int gap, int quiet)
    : gapMs(gap)
    , quietMs(quiet)
{
}

void FrameSettle::reset()
{
    last = QImage();
    lastDamageMs = -1;
    changingSince = -1;
    moving = QRect();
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
    const QRect change = changedArea(grab, last);
    last = grab;
    lastGrabMs = nowMs;
    const bool still = change.isEmpty() || (!grab.isNull() && isLocalChange(change, grab.size()));
    const QRect allowed = still && !change.isEmpty() ? change.adjusted(-kDamageMargin, -kDamageMargin, kDamageMargin, kDamageMargin)
                                                     : QRect();
    for (Damage const& damage : std::as_const(pendingDamage)) {
        if (!allowed.contains(damage.area))
            lastDamageMs = std::max(lastDamageMs, damage.when);
    }
    pendingDamage.clear();
    const bool quiet = lastDamageMs < 0 || nowMs - lastDamageMs > quietMs;
    if (still && quiet) {
        moving = change;
        changingSince = -1;
        return Verdict::Settled;
    }
    if (changingSince < 0)
        changingSince = nowMs;
    return Verdict::Changing;
}
