/*
 * Turns window rectangles from native pixels into logical coordinates, screen by screen, then
 * clips them to an area to get the candidates for the smart selection.
 */
#include "capture/window_targets.h"
#include "platform/pixel_rounding.h"

#include <cmath>

QRect mapNativeRectToLogical(QRect const& native, QList<ScreenMapping> const& mappings)
{
    QRect result;
    for (ScreenMapping const& mapping : mappings) {
        const QRect n = mapping.nativeGeometry;
        const QRect l = mapping.logicalGeometry;
        const QRect a = native.intersected(n);
        // Skipping screens the rectangle misses also keeps the divisions below away from a zero
        // width or height.
        if (a.isEmpty())
            continue;
        const double sx = double(l.width()) / n.width();
        const double sy = double(l.height()) / n.height();
        const QPoint topLeft(l.x() + roundAway((a.left() - n.x()) * sx), l.y() + roundAway((a.top() - n.y()) * sy));
        // QRect::right() is the last pixel inside, so the edge after it is scaled and 1 taken off
        // again. At half scale from origin 0, native x 100 and width 300 give left 50 and right
        // 400 * 0.5 - 1 = 199, a width of 150.
        const QPoint bottomRight(l.x() + roundAway((a.right() + 1 - n.x()) * sx) - 1,
                                 l.y() + roundAway((a.bottom() + 1 - n.y()) * sy) - 1);
        const QRect piece(topLeft, bottomRight);
        result = result.isNull() ? piece : result.united(piece);
    }
    return result;
}

QList<WindowCandidate> windowTargetsIn(QRect const& area, QList<MacWindowInfo> const& windows,
                                       QList<ScreenMapping> const& mappings)
{
    QList<WindowCandidate> targets;
    for (MacWindowInfo const& window : windows) {
        const QRect clipped = mapNativeRectToLogical(window.bounds, mappings).intersected(area);
        // This also drops windows that meet no screen, whose mapped rectangle is null. The
        // remaining ones keep the order of the input list.
        if (clipped.width() < 2 || clipped.height() < 2)
            continue;
        targets.append({window.windowId, window.title.isEmpty() ? window.ownerName : window.title, clipped});
    }
    return targets;
}

QList<WindowCandidate> windowTargetsIn(QRect const& area)
{
    return windowTargetsIn(area, kvMacListWindows(), screenMappings());
}
