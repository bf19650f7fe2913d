/*
 * Measures annotation items: outlines, bounds, repaint areas, brush areas, handles and marker
 * digits, with no state kept between calls. annotationShapePath turns an item into an outline,
 * from which both the repaint area and the hit test are derived, while mosaic and eraser strokes
 * take their area from the brush size instead. A pointer query enters at annotationAt, which walks
 * the list from the top item down and asks hits about each candidate. That test settles straight
 * outlines by distance and leaves curves and close calls to Qt's stroker.
 */
#include "annotate/annotation.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <limits>

bool isPathKind(AnnotationTool kind)
{
    return kind == AnnotationTool::Pen || kind == AnnotationTool::Mosaic || kind == AnnotationTool::Eraser
        || kind == AnnotationTool::Highlighter;
}

// Text is left out, so AnnotationCanvas::applyOptionsToSelection passes over a selected text item;
// its font and colour change through refreshTextStyle instead.
bool isShapeOptionKind(AnnotationTool kind)
{
    return kind == AnnotationTool::Rectangle || kind == AnnotationTool::Arrow || kind == AnnotationTool::Pen
        || kind == AnnotationTool::Ellipse || kind == AnnotationTool::Line || kind == AnnotationTool::NumberMarker
        || kind == AnnotationTool::Highlighter;
}

bool isHandleEditableKind(AnnotationTool kind)
{
    return kind == AnnotationTool::Rectangle || kind == AnnotationTool::Arrow || kind == AnnotationTool::Ellipse
        || kind == AnnotationTool::Line;
}

bool isHitTestableKind(AnnotationTool kind)
{
    // annotationAt skips the kinds refused here, so a click on a mosaic or eraser stroke reaches
    // the item below it.
    return kind != AnnotationTool::Mosaic && kind != AnnotationTool::Eraser && kind != AnnotationTool::Select;
}

QPainterPath arrowHeadPath(int width, bool filled, QPointF from, QPointF to)
{
    QPainterPath head;
    const double length = QLineF(from, to).length();
    // The direction is divided by the length below, so a shaft of nearly no length must leave
    // first.
    if (length < 1.0)
        return head;
    // The head grows with the stroke but stays below half the shaft, so the two heads of a double
    // arrow cannot meet. Width 3 on a 100 pixel shaft gives min(12, 45) = 12, with wings 6 to each
    // side; on a 20 pixel shaft it gives 9.
    const double h = std::min(std::max(4.0 * width, 12.0), 0.45 * length);
    const QPointF u = (to - from) / length;
    const QPointF n = QPointF(-u.y(), u.x()) * (h / 2.0);
    head.moveTo(to - h * u + n);
    head.lineTo(to);
    head.lineTo(to - h * u - n);
    if (filled)
        head.closeSubpath();
    return head;
}

void moveAnnotation(Annotation& item, QPointF delta)
{
    item.p1 += delta;
    item.p2 += delta;
    if (!item.path.isEmpty())
        item.path.translate(delta);
}

void translateAnnotations(QPointF offset, AnnotationList& list)
{
    // With offset (10, 0) an item at x = 50 goes to x = 40, its place in an image whose origin
    // moved 10 to the right.
    for (Annotation& item : list)
        moveAnnotation(item, -offset);
}

namespace {

QRectF box(Annotation const& item)
{
    // p1 and p2 are drag ends in no fixed order; normalizing a drag from (100, 80) to (40, 20)
    // gives the box at (40, 20), 60 by 60.
    return QRectF(item.p1, item.p2).normalized();
}

QRectF markerBox(Annotation const& item)
{
    // p1 is the centre of a marker and p2 plays no part: size 24 at (50, 50) starts at (38, 38).
    return QRectF(item.p1.x() - item.size / 2.0, item.p1.y() - item.size / 2.0, item.size, item.size);
}

bool isBoxKind(AnnotationTool kind)
{
    return kind == AnnotationTool::Rectangle || kind == AnnotationTool::Ellipse;
}

} // namespace

QPainterPath annotationShapePath(Annotation const& item)
{
    QPainterPath shape;
    switch (item.kind) {
    case AnnotationTool::Rectangle:
        shape.addRect(box(item));
        break;
    case AnnotationTool::Ellipse:
        shape.addEllipse(box(item));
        break;
    case AnnotationTool::Line:
        shape.moveTo(item.p1);
        shape.lineTo(item.p2);
        break;
    case AnnotationTool::Arrow:
        shape.moveTo(item.p1);
        shape.lineTo(item.p2);
        // Open and DoubleOpen share this unfilled head at p2; the second head swaps the two points
        // so that it faces the other way.
        shape.addPath(arrowHeadPath(item.width, item.arrowStyle == ArrowHeadStyle::Filled, item.p1, item.p2));
        if (item.arrowStyle == ArrowHeadStyle::DoubleOpen)
            shape.addPath(arrowHeadPath(item.width, false, item.p2, item.p1));
        break;
    case AnnotationTool::NumberMarker:
        shape.addEllipse(markerBox(item));
        break;
    default:
        shape = item.path;
        break;
    }
    return shape;
}

QRectF annotationBounds(Annotation const& item)
{
    switch (item.kind) {
    case AnnotationTool::Rectangle:
    case AnnotationTool::Arrow:
    case AnnotationTool::Ellipse:
    case AnnotationTool::Line:
        return box(item);
    // For text p1 is the top left corner, not the baseline.
    case AnnotationTool::Text: {
        const QFontMetricsF metrics(item.font);
        return QRectF(item.p1, QSizeF(metrics.horizontalAdvance(item.text), metrics.height()));
    }
    case AnnotationTool::NumberMarker:
        return markerBox(item);
    default:
        return item.path.boundingRect();
    }
}

QPainterPath brushRegion(Annotation const& item)
{
    QPainterPathStroker stroker;
    stroker.setWidth(item.size);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath region = stroker.createStroke(item.path);
    // A click without a move leaves a path with no segment to stroke, so this disc at the last
    // point is what gives it an area.
    region.addEllipse(item.p2, item.size / 2.0, item.size / 2.0);
    // The disc overlaps the stroke, and a stroke can cross itself; winding fill keeps such
    // overlaps filled where the odd-even rule would cut holes.
    region.setFillRule(Qt::WindingFill);
    return region;
}

QRect annotationPaintRect(Annotation const& item)
{
    QRectF area;
    double reach = 0;
    switch (item.kind) {
    case AnnotationTool::Text: {
        const QFontMetricsF metrics(item.font);
        // Font metrics measure from the baseline, so the ink box is moved down by the ascent to
        // match an item placed by its top.
        const QRectF ink = metrics.boundingRect(item.text).translated(item.p1 + QPointF(0, metrics.ascent()));
        area = ink.united(annotationBounds(item));
        reach = metrics.height() / 4.0; // italic and overhanging glyphs
        break;
    }
    case AnnotationTool::NumberMarker:
        area = annotationBounds(item);
        break;
    case AnnotationTool::Mosaic:
    case AnnotationTool::Eraser:
        area = item.path.boundingRect().united(QRectF(item.p2, item.p2));
        reach = item.size / 2.0;
        break;
    default:
        // A width 3 line from (10, 10) to (50, 10) reaches 1.5 further, rounds outward to (8, 8)
        // with size 44 by 4, and ends as (5, 5) with size 50 by 10.
        area = annotationShapePath(item).boundingRect().united(QRectF(item.p1, item.p2).normalized());
        reach = item.width / 2.0;
        break;
    }
    // Antialiasing reaches one pixel further; the rest is rounding slack.
    return area.adjusted(-reach, -reach, reach, reach).toAlignedRect().adjusted(-3, -3, 3, 3);
}

namespace {

double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    // t is the foot of the perpendicular as a fraction of the segment, and a segment of no length
    // uses its start. On (0, 0) to (10, 0) the point (5, 3) gives t = 0.5 and distance 3; (14, 3)
    // is clamped to t = 1 and gives 5.
    double t = lengthSquared > 0 ? QPointF::dotProduct(p - a, ab) / lengthSquared : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::sqrt(QPointF::dotProduct(d, d));
}

// Distance from the point to a path made only of straight segments, negative when the path has
// curves. Segments whose box lies farther than `far` are skipped, and the walk stops at the first
// one closer than `near`: only the order against those two bounds matters to the caller.
double polylineDistance(QPainterPath const& path, QPointF point, double near, double far)
{
    double best = std::numeric_limits<double>::max();
    QPointF previous;
    for (int i = 0; i < path.elementCount() && best > near; ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        if (element.isCurveTo())
            return -1.0;
        const QPointF here(element.x, element.y);
        if (element.isLineTo()) {
            // How far the point lies outside the segment's box on this axis, 0 when within it: for
            // x from 10 to 20 a point at 25 gives 5.
            const double outsideX = std::max({std::min(previous.x(), here.x()) - point.x(), 0.0,
                                              point.x() - std::max(previous.x(), here.x())});
            const double outsideY = std::max({std::min(previous.y(), here.y()) - point.y(), 0.0,
                                              point.y() - std::max(previous.y(), here.y())});
            if (outsideX <= far && outsideY <= far)
                best = std::min(best, segmentDistance(point, previous, here));
        }
        // Updated on a move as well, so a new subpath starts at its own point and is not joined to
        // the last one.
        previous = here;
    }
    // Still the largest double when no segment came within reach, which strokeContains reads as a
    // miss.
    return best;
}

// The outline stroked with round caps and joins contains the point. Straight outlines are decided by
// distance, which is what the stroker draws; only points within half a pixel of the stroke's edge
// ask the stroker itself, so the answer stays the stroker's.
bool strokeContains(QPainterPath const& outline, double strokeWidth, QPointF point)
{
    const double radius = strokeWidth / 2.0;
    // A stroke 12 wide has radius 6: a distance up to 5.5 is a hit, 6.5 or more a miss, and
    // between them the stroker decides. A curved outline returns -1 and goes to the stroker too.
    const double distance = polylineDistance(outline, point, radius - 0.5, radius + 0.5);
    if (distance >= 0) {
        if (distance <= radius - 0.5)
            return true;
        if (distance >= radius + 0.5)
            return false;
    }
    QPainterPathStroker stroker;
    stroker.setWidth(strokeWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(outline).contains(point);
}

bool hits(Annotation const& item, QPointF point, double tolerance)
{
    if (item.kind == AnnotationTool::Text)
        return annotationBounds(item).adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(point);
    // The stroke is tested wider than drawn so that thin lines can be caught: width 3 with
    // tolerance 6 is tested as 12, width 20 as 26.
    const double strokeWidth = std::max(item.width + tolerance, 2.0 * tolerance);
    const QPainterPath shape = annotationShapePath(item);
    // Cheap rejection before any stroking; growing by the whole stroke width, twice what the
    // stroke reaches, loses no hit.
    const QRectF reach = shape.boundingRect().adjusted(-strokeWidth, -strokeWidth, strokeWidth, strokeWidth);
    if (!reach.contains(point))
        return false;
    // Hollow boxes respond only near their outline, so items inside them stay reachable; any fill
    // that is not fully transparent makes the inside count.
    const bool solid = (isBoxKind(item.kind) && item.fillColor.alpha() > 0) || item.kind == AnnotationTool::NumberMarker;
    if (solid && shape.contains(point))
        return true;
    return strokeContains(shape, strokeWidth, point);
}

} // namespace

int annotationAt(AnnotationList const& items, QPointF imagePoint, double displayScale)
{
    const double scale = displayScale > 0 ? displayScale : 1.0;
    // Dividing by the scale keeps the tolerance constant on screen: at scale 2 it is 3 image
    // pixels. A zero or negative scale counts as 1.
    const double tolerance = 6.0 / scale;
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        if (isHitTestableKind(items[i].kind) && hits(items[i], imagePoint, tolerance))
            return i;
    }
    return -1;
}

std::array<QPointF, 8> boxHandlePoints(QRectF const& box)
{
    const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
    // Clockwise from the top left; AnnotationCanvas::resizeSelectedByHandle switches on these
    // indices, so the order must follow SelectionHandle.
    return {QPointF(x, y), QPointF(x + w / 2, y), QPointF(x + w, y), QPointF(x + w, y + h / 2),
            QPointF(x + w, y + h), QPointF(x + w / 2, y + h), QPointF(x, y + h), QPointF(x, y + h / 2)};
}

int boxHandleAt(QRectF const& box, QPointF imagePoint)
{
    const std::array<QPointF, 8> points = boxHandlePoints(box);
    // The first match wins, not the nearest: in a box 8 pixels wide a press near the middle of the
    // top edge still yields the top left corner.
    for (int i = 0; i < 8; ++i) {
        if (QLineF(points[i], imagePoint).length() < 10.0)
            return i;
    }
    return -1;
}

QColor markerDigitColor(QColor const& disc)
{
    const QColor rgb = disc.toRgb();
    // The weights add up to 32, so the limit equals a weighted mean of 156 out of 255. Pure red
    // gives 2805 and white digits; yellow gives 6885 and dark ones.
    return 11 * rgb.red() + 16 * rgb.green() + 5 * rgb.blue() < 4992 ? QColor(Qt::white)
                                                                     : QColor(QStringLiteral("#102039"));
}

int markerDigitPixelSize(int diameter, QString const& digits)
{
    int pixelSize = std::max(6, qRound(diameter * 0.52));
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setWeight(QFont::Bold);
    font.setPixelSize(pixelSize);
    const double advance = QFontMetricsF(font).horizontalAdvance(digits);
    // Digits wider than 76 percent of the disc are scaled down. Diameter 24 starts at 12 pixels
    // with a limit of 18.24; an advance of 20 gives 10.94, floored to 10.
    if (advance > diameter * 0.76)
        pixelSize = std::max(4, int(std::floor(pixelSize * diameter * 0.76 / advance)));
    return pixelSize;
}
