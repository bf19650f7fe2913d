/*
 * Turns pointer positions on the selection overlay into rectangles, hover highlights, label places
 * and repaint areas. The functions keep no state: the caller holds the press point, the drag flag
 * and the rectangle hovered at the press, and hands them in. Hovering finds a window first and
 * then a control within it; a release chooses between the hovered rectangle and the dragged one.
 * Hit tests use global coordinates, and their results are shifted back to overlay-local ones.
 */
#include "capture/selection_geometry.h"
#include "platform/pixel_rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The frame is a 2 px pen on the rectangle's inner edge; a few pixels either side cover it at
// every device pixel ratio.
QRegion frameBand(QRect const& rect)
{
    if (!rect.isValid())
        return {};
    constexpr int margin = 3;
    QRegion band(rect.adjusted(-margin, -margin, margin, margin));
    const QRect inner = rect.adjusted(margin, margin, -margin, -margin);
    // A rectangle at most 6 px wide or high has no inside left after losing 3 px a side, so the
    // whole grown rectangle is the band.
    return inner.isValid() ? band.subtracted(inner) : band;
}

}

QPoint selectionEventPoint(QPointF const& position)
{
    return QPoint(roundAway(position.x()), roundAway(position.y()));
}

QRect selectionDragRect(QPoint const& press, QPoint const& current, QSize const& overlay)
{
    // Sorting the corners keeps the rectangle valid when dragging up or left: from (14, 12) to
    // (10, 10) gives 5 x 3.
    const QRect spanned(QPoint(std::min(press.x(), current.x()), std::min(press.y(), current.y())),
                        QPoint(std::max(press.x(), current.x()), std::max(press.y(), current.y())));
    return spanned.intersected(QRect(QPoint(0, 0), overlay));
}

bool selectionDragStarted(QPoint const& press, QPoint const& current, int dragDistance)
{
    return std::abs(current.x() - press.x()) + std::abs(current.y() - press.y()) >= dragDistance;
}

QRect selectionReleaseRect(bool dragging, QPoint const& press, QPoint const& release, int dragDistance,
                           QRect const& pressHoverRect, QSize const& overlay)
{
    // The distance is tested again because a release can be the first event to reach it. Once
    // dragging, a release back near the press still takes the dragged rectangle.
    if (dragging || selectionDragStarted(press, release, dragDistance))
        return selectionDragRect(press, release, overlay);
    return pressHoverRect;
}

bool selectionAcceptable(QRect const& rect)
{
    return rect.width() >= 2 && rect.height() >= 2;
}

int pickControlIndex(QList<CaptureControl> const& controls, quint64 windowId, QPoint const& globalPoint,
                     QString const& textRole)
{
    int best = -1;
    bool bestIsText = true;
    qint64 bestArea = 0;
    for (int i = 0; i < controls.size(); ++i) {
        CaptureControl const& control = controls[i];
        if (control.windowId != windowId || !control.rect.contains(globalPoint))
            continue;
        const bool isText = control.role == textRole;
        const qint64 area = qint64(control.rect.width()) * qint64(control.rect.height());
        // A 20 x 10 button beats a 10 x 10 text inside it, although 100 is less than 200: area
        // decides only between controls of the same kind.
        const bool better = best < 0 || (bestIsText && !isText) || (isText == bestIsText && area < bestArea);
        if (better) {
            best = i;
            bestIsText = isText;
            bestArea = area;
        }
    }
    return best;
}

HoverTarget selectionHoverTarget(QPoint const& local, QRect const& snapshotGeometry, QList<WindowCandidate> const& windows,
                                 QList<CaptureControl> const& controls, QString const& textRole)
{
    if (!QRect(QPoint(0, 0), snapshotGeometry.size()).contains(local))
        return {};
    const QPoint global = local + snapshotGeometry.topLeft();
    // The list must run front to back: the first window under the point decides, even when it has
    // no matching control.
    for (WindowCandidate const& window : windows) {
        if (!window.bounds.contains(global))
            continue;
        const int control = pickControlIndex(controls, window.windowId, global, textRole);
        if (control < 0)
            return {window.bounds.intersected(snapshotGeometry).translated(-snapshotGeometry.topLeft()), window.label, {}};
        CaptureControl const& picked = controls[control];
        return {picked.rect.intersected(snapshotGeometry).translated(-snapshotGeometry.topLeft()), picked.name, picked.role};
    }
    return {};
}

QSize selectionPixelSize(QRect const& rect, QSize const& pixmapSize, QSize const& overlaySize)
{
    if (overlaySize.isEmpty())
        return {};
    return QSize(roundAway(double(pixmapSize.width()) * rect.width() / overlaySize.width()),
                 roundAway(double(pixmapSize.height()) * rect.height() / overlaySize.height()));
}

QPoint selectionInfoPosition(QRect const& rect, QSize const& labelSize, QSize const& overlaySize)
{
    // Above needs 16 px, an 8 px gap and an 8 px margin: a label 20 high goes to 12 for a top of
    // 40, but to 38, inside the rectangle, for a top of 30.
    const int preferredTop = rect.top() - labelSize.height() >= 16 ? rect.top() - labelSize.height() - 8 : rect.top() + 8;
    // The inner 16 keeps the upper limit at 8 or more, so a label wider than the overlay starts at
    // 8.
    const int x = std::max(8, std::min(rect.left(), std::max(overlaySize.width() - labelSize.width(), 16) - 8));
    const int y = std::max(8, std::min(preferredTop, std::max(overlaySize.height() - labelSize.height(), 16) - 8));
    return QPoint(x, y);
}

QPoint selectionHintPosition(QSize const& hintSize, QSize const& overlaySize)
{
    return QPoint(std::max(8, (overlaySize.width() - hintSize.width()) / 2),
                  std::max(8, overlaySize.height() - hintSize.height() - 24));
}

QRegion selectionRepaintRegion(QRect const& before, QRect const& after)
{
    if (before == after)
        return {};
    // The xor leaves out the overlap, whose brightness stays the same; frame edges lying there are
    // added by the bands below.
    QRegion changed = QRegion(before.isValid() ? before : QRect()).xored(after.isValid() ? after : QRect());
    return changed.united(frameBand(before)).united(frameBand(after));
}
