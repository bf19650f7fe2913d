/*
 * Computes the geometry of the capture frame: the crop in image pixels, the grab handles, the
 * result of a drag, and where the toolbar and panels go. The functions keep no state and work only
 * from their arguments, so a drag is computed from its starting rectangle and the total movement.
 * Handles are numbered 0 to 7 clockwise from the top left corner, and hit testing, cursors and
 * resizing all rely on that numbering. QRect's right and bottom are the last pixels inside, which
 * explains the additions and subtractions of 1.
 */
#include "annotate/editor_frame.h"

#include <algorithm>
#include <cmath>

namespace EditorFrame {

namespace {

// Halves away from zero.
int roundHalfAway(double value)
{
    return int(std::lround(value));
}

// A corner appears in two of these sets and an edge handle in one. Handle -1 is in none, so
// resized returns the rectangle unchanged for it.
constexpr bool movesLeft(int h) { return h == 0 || h == 6 || h == 7; }
constexpr bool movesRight(int h) { return h == 2 || h == 3 || h == 4; }
constexpr bool movesTop(int h) { return h == 0 || h == 1 || h == 2; }
constexpr bool movesBottom(int h) { return h == 4 || h == 5 || h == 6; }

}

Scale imageScale(QSize image, QSize editor)
{
    if (editor.width() <= 0 || editor.height() <= 0)
        return {};
    // The scale is image pixels per editor unit: an image 2880 wide in an editor 1920 wide gives
    // 1.5.
    return {double(image.width()) / editor.width(), double(image.height()) / editor.height()};
}

QRect unclippedCrop(QRect region, Scale scale)
{
    // Position and size are rounded separately, so moving a region never changes the size of its
    // unclipped crop. At scale 1.5, x 3 becomes 5 and width 5 becomes 8.
    return QRect(roundHalfAway(region.x() * scale.rx), roundHalfAway(region.y() * scale.ry),
                 roundHalfAway(region.width() * scale.rx), roundHalfAway(region.height() * scale.ry));
}

QRect crop(QRect region, Scale scale, QSize image)
{
    // Rounding can reach past the image even for a region inside the editor: at 1.5, x 3 and width
    // 7 give 5 + 11 = 16 in an image 15 wide.
    return unclippedCrop(region, scale).intersected(QRect(QPoint(0, 0), image));
}

QPoint cropOffset(QRect before, QRect after, Scale scale)
{
    // The unclipped corners are compared so that clipping at the image border does not distort the
    // shift.
    return unclippedCrop(after, scale).topLeft() - unclippedCrop(before, scale).topLeft();
}

double displayScale(Scale scale)
{
    // Only the horizontal ratio counts, and the result never falls below 0.01.
    return std::max(1.0 / scale.rx, 0.01);
}

std::array<QPoint, 8> handlePoints(QRect r)
{
    const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
    const int mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    return {QPoint(x1, y1), QPoint(mx, y1), QPoint(x2, y1), QPoint(x2, my),
            QPoint(x2, y2), QPoint(mx, y2), QPoint(x1, y2), QPoint(x1, my)};
}

int handleAt(QRect region, QPoint point, double reach)
{
    const std::array<QPoint, 8> points = handlePoints(region);
    int best = -1;
    double bestDistance = reach;
    for (int i = 0; i < 8; ++i) {
        const QPoint d = points[i] - point;
        const double distance = std::hypot(double(d.x()), double(d.y()));
        // The comparison is strict: a point exactly at the reach misses, and between equally near
        // handles the lower number wins. With no handle in reach the result is -1.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

Qt::CursorShape handleCursor(int handle)
{
    switch (handle) {
    case 0:
    case 4:
        return Qt::SizeFDiagCursor;
    case 1:
    case 5:
        return Qt::SizeVerCursor;
    case 2:
    case 6:
        return Qt::SizeBDiagCursor;
    case 3:
    case 7:
        return Qt::SizeHorCursor;
    default:
        return Qt::ArrowCursor;
    }
}

QRect resized(QRect start, int handle, QPoint delta, QSize editor, QSize minimum)
{
    int x1 = start.left(), y1 = start.top(), x2 = start.right(), y2 = start.bottom();
    // The edge stops where the minimum size is left, then at the editor border. With right 199 and
    // minimum width 20, left can go no further than 199 - 19 = 180.
    if (movesLeft(handle))
        x1 = std::max(0, std::min(start.left() + delta.x(), start.right() - (minimum.width() - 1)));
    // No handle moves both left and right, so x1 is still the starting edge here; the same holds
    // for y1 below.
    if (movesRight(handle))
        x2 = std::min(editor.width() - 1, std::max(x1 + minimum.width() - 1, start.right() + delta.x()));
    if (movesTop(handle))
        y1 = std::max(0, std::min(start.top() + delta.y(), start.bottom() - (minimum.height() - 1)));
    if (movesBottom(handle))
        y2 = std::min(editor.height() - 1, std::max(y1 + minimum.height() - 1, start.bottom() + delta.y()));
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

QRect moved(QRect start, QPoint delta, QSize editor)
{
    // The outer limit of 0 wins, so a region wider than the editor is held at the left edge.
    const int x = std::max(0, std::min(start.x() + delta.x(), editor.width() - start.width()));
    const int y = std::max(0, std::min(start.y() + delta.y(), editor.height() - start.height()));
    return QRect(QPoint(x, y), start.size());
}

QRect panelBounds(QSize editor, QRect screen)
{
    const QMargins margins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    QRect bounds = QRect(QPoint(0, 0), editor).marginsRemoved(margins);
    // An empty screen rectangle means no further limit. Otherwise it must be in editor
    // coordinates, since it is intersected with the editor's own area.
    if (!screen.isEmpty())
        bounds &= screen.marginsRemoved(margins);
    return bounds;
}

QPoint clampInto(QRect bounds, QPoint wanted, QSize size)
{
    const int l = bounds.left(), t = bounds.top(), r = bounds.right(), b = bounds.bottom();
    // The inner maximum handles a panel larger than the bounds: it is aligned to the left or top
    // and overhangs the other side. With bounds from 10 to 99 and width 30, x is limited to 10 to
    // 70.
    return QPoint(std::max(l, std::min(wanted.x(), std::max(l, r - size.width() + 1))),
                  std::max(t, std::min(wanted.y(), std::max(t, b - size.height() + 1))));
}

QPoint toolbarPosition(QRect region, QSize bar, QRect bounds)
{
    const int y1 = region.top(), x2 = region.right(), y2 = region.bottom();
    // The bar goes below the region if it fits, otherwise above. If that is too high as well, as
    // with a region filling the screen, it moves inside the region's lower edge.
    int y = y2 + bar.height() + 12 <= bounds.bottom() ? y2 + 12 : y1 - bar.height() - 12;
    if (y < bounds.top())
        y = y2 - bar.height() - 12;
    return clampInto(bounds, QPoint(x2 - bar.width() + 1, y), bar);
}

QPoint optionPanelPosition(QRect bar, QSize panel, QRect bounds)
{
    const int y = bar.y() + bar.height() + panel.height() + 8 <= bounds.bottom()
        ? bar.y() + bar.height() + 8
        : bar.y() - panel.height() - 8;
    return clampInto(bounds, QPoint(bar.x(), y), panel);
}

int hintWidth(QRect bar, QRect bounds)
{
    return std::min(bar.width(), bounds.width());
}

QPoint hintPosition(QRect bar, QRect panel, int hintHeight, QRect bounds)
{
    // A null panel rectangle means that no option panel is shown. The hint goes under the lower of
    // bar and panel, so it covers neither.
    const bool panelShown = !panel.isNull();
    const bool panelBelow = panelShown && panel.y() > bar.y();
    const int start = panelBelow ? panel.y() + panel.height() : bar.y() + bar.height();
    int y = start + hintHeight + 6 <= bounds.bottom() ? start + 6 : bar.y() - hintHeight - 6;
    // The hint has just been placed above the bar, where the panel already is, so it moves on
    // above the panel.
    if (panelShown && !panelBelow && y < bar.y())
        y = panel.y() - hintHeight - 6;
    return clampInto(bounds, QPoint(bar.x(), y), QSize(hintWidth(bar, bounds), hintHeight));
}

QPoint infoLabelPosition(QRect region, QSize label, QRect bounds)
{
    // For a region near the top the clamp pushes the label down, over the region itself.
    return clampInto(bounds, QPoint(region.x(), region.y() - label.height() - 8), label);
}

QPoint colorPanelPosition(QRect anchor, QSize panel, QSize editor)
{
    int y = anchor.y() + anchor.height() + 8;
    // If there is no room under the anchor button, the panel goes above it; the limits below still
    // keep it at least 8 from the left and top.
    if (y + panel.height() > editor.height() - 8)
        y = anchor.y() - panel.height() - 8;
    const int x = std::max(8, std::min(anchor.x(), std::max(8, editor.width() - panel.width() - 8)));
    return QPoint(x, std::max(8, y));
}

}
