/*
 * Paints annotation items onto a pixmap, by one of two paths. paintAnnotation opens the painter,
 * prepares the pixelated picture a mosaic needs and may shorten a long stroke to the clip;
 * paintAnnotationWith then picks the drawing by kind. On the other path paintStrokeSegment adds
 * opaque pieces of a growing stroke to a layer, and paintStrokeLayer puts that layer on the target
 * with the item's alpha. Both paths take the highlighter's alpha and blend mode from the same two
 * helpers, so a change there reaches both.
 */
#include "annotate/annotation.h"
#include "annotate/mosaic_picture.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// Values outside the five named styles become solid. Qt::NoPen is 0, so an unset style still draws
// a line, and Qt::CustomDashLine, which would need a pattern, never reaches the pen.
Qt::PenStyle strokeStyle(int penStyle)
{
    return penStyle >= Qt::SolidLine && penStyle <= Qt::DashDotDotLine ? Qt::PenStyle(penStyle) : Qt::SolidLine;
}

QPen generalPen(Annotation const& item)
{
    return QPen(QBrush(item.color), item.width, strokeStyle(item.penStyle), Qt::RoundCap, Qt::RoundJoin);
}

// A stroke that has not left its start point yet.
bool isDot(QPainterPath const& path)
{
    // An empty path has 0 elements and a lone moveTo has 1; the first lineTo makes it 2. Callers
    // draw a disc for the first two cases.
    return path.elementCount() <= 1;
}

void drawDot(QPainter& painter, QPointF center, int diameter, QColor const& color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(center, diameter / 2.0, diameter / 2.0);
}

void drawMarker(QPainter& painter, Annotation const& item)
{
    const QRectF disc = annotationBounds(item);
    painter.setPen(Qt::NoPen);
    painter.setBrush(item.color);
    painter.drawEllipse(disc);
    const QString digits = QString::number(item.number);
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setWeight(QFont::Bold);
    font.setPixelSize(markerDigitPixelSize(item.size, digits));
    painter.setFont(font);
    painter.setPen(markerDigitColor(item.color));
    painter.drawText(disc, Qt::AlignCenter, digits);
}

void drawArrow(QPainter& painter, Annotation const& item)
{
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(item.p1, item.p2);
    const bool filled = item.arrowStyle == ArrowHeadStyle::Filled;
    // The shaft was drawn with the item's own line style. The head switches to a solid pen, so a
    // dashed arrow still has a whole head.
    painter.setPen(QPen(QBrush(item.color), item.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(filled ? QBrush(item.color) : QBrush(Qt::NoBrush));
    painter.drawPath(arrowHeadPath(item.width, filled, item.p1, item.p2));
    // The second head swaps the ends, so it points at p1. The brush is already empty here, because
    // only Filled sets one.
    if (item.arrowStyle == ArrowHeadStyle::DoubleOpen)
        painter.drawPath(arrowHeadPath(item.width, false, item.p2, item.p1));
}

int highlighterAlpha(QColor const& color)
{
    // A colour alpha of 200 gives 60. paintStrokeLayer uses the same number as its opacity, which
    // keeps a layered stroke as strong as a directly painted one.
    return qRound(color.alpha() * 0.3);
}

QPainter::CompositionMode highlighterMode(bool overlay)
{
    // Multiply darkens what is already on the target, so dark content stays readable under the
    // stroke. An overlay gets plain SourceOver instead.
    return overlay ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Multiply;
}

void drawHighlighter(QPainter& painter, Annotation const& item, bool overlay)
{
    QColor translucent = item.color;
    translucent.setAlpha(highlighterAlpha(item.color));
    painter.setCompositionMode(highlighterMode(overlay));
    if (isDot(item.path)) {
        drawDot(painter, item.p1, item.width, translucent);
        return;
    }
    painter.setPen(QPen(QBrush(translucent), item.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The path is stroked as a single shape, so places where the stroke crosses itself do not get
    // darker.
    painter.drawPath(item.path);
}

// On an overlay, erasing makes the region transparent. Otherwise the base picture is copied back
// through the region; it is drawn at (0, 0), so it must share the target's coordinates.
void drawEraser(QPainter& painter, Annotation const& item, QPixmap const& base, bool overlay)
{
    const QPainterPath region = brushRegion(item);
    if (overlay) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::transparent);
        painter.drawPath(region);
        return;
    }
    // Source, not SourceOver: where the base is transparent the items above it must go too.
    painter.setClipPath(region, Qt::IntersectClip);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, base);
}

// The runs of a solid polyline that come within reach of `clip`. Every dropped segment lies more
// than half a stroke away, and so do the caps that now end the runs: inside the clip the stroke
// covers exactly what the whole path covers, for a fraction of the stroking work.
QPainterPath trimmedStroke(QPainterPath const& path, double width, QRect const& clip)
{
    // Half the stroke plus 3 pixels of slack: a width of 10 keeps segments within 8 pixels of the
    // clip.
    const double margin = width / 2.0 + 3.0;
    const QRectF keep = QRectF(clip).adjusted(-margin, -margin, margin, margin);
    QPainterPath runs;
    bool open = false;
    QPointF previous;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const QPointF here(element.x, element.y);
        // Only straight segments are tested against the clip, so a path with a curve in it is
        // handed back whole.
        if (element.isCurveTo())
            return path;
        // The 1 pixel growth is needed: a horizontal or vertical segment has a rectangle without
        // height or width, and QRectF::intersects is false for those.
        if (element.isLineTo() && QRectF(previous, here).normalized().adjusted(-1, -1, 1, 1).intersects(keep)) {
            if (!open)
                runs.moveTo(previous);
            runs.lineTo(here);
            open = true;
        } else {
            open = false;
        }
        previous = here;
    }
    return runs;
}

bool isTrimmable(Annotation const& item)
{
    // Dashed pens are left out because each run would start the dash pattern afresh and shift it.
    // Paths of 8 elements or fewer are stroked whole.
    return (item.kind == AnnotationTool::Highlighter
            || (item.kind == AnnotationTool::Pen && strokeStyle(item.penStyle) == Qt::SolidLine))
        && item.path.elementCount() > 8;
}

} // namespace

void paintAnnotationWith(QPainter& painter, Annotation const& item, QPixmap const& base, bool overlay,
                         QImage const& mosaic, QPoint mosaicOrigin)
{
    // The kinds change pen, brush, clip and composition mode freely; save and restore keep that
    // from the caller. Clips are only intersected, so a clip set by the caller still holds.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(generalPen(item));
    painter.setBrush(Qt::NoBrush);
    switch (item.kind) {
    case AnnotationTool::Rectangle:
    case AnnotationTool::Ellipse:
        painter.setBrush(item.fillColor);
        painter.drawPath(annotationShapePath(item));
        break;
    case AnnotationTool::Line:
        painter.drawLine(item.p1, item.p2);
        break;
    case AnnotationTool::Pen:
        if (isDot(item.path))
            drawDot(painter, item.p1, item.width, item.color);
        else
            painter.drawPath(item.path);
        break;
    case AnnotationTool::Highlighter:
        drawHighlighter(painter, item, overlay);
        break;
    case AnnotationTool::NumberMarker:
        drawMarker(painter, item);
        break;
    case AnnotationTool::Text:
        painter.setFont(item.font);
        // drawText takes the baseline while p1 is the top of the text: with p1 at y 40 and an
        // ascent of 15 the baseline is at 55.
        painter.drawText(item.p1 + QPointF(0, QFontMetricsF(item.font).ascent()), item.text);
        break;
    case AnnotationTool::Arrow:
        drawArrow(painter, item);
        break;
    case AnnotationTool::Eraser:
        drawEraser(painter, item, base, overlay);
        break;
    case AnnotationTool::Mosaic:
        painter.setClipPath(brushRegion(item), Qt::IntersectClip);
        painter.drawImage(mosaicOrigin, mosaic);
        break;
    case AnnotationTool::Select:
        break;
    }
    painter.restore();
}

void paintAnnotation(QPixmap& target, Annotation const& item, QPixmap const& base, bool overlay, QRect clip)
{
    if (target.isNull())
        return;
    QImage mosaic;
    QRect area;
    if (item.kind == AnnotationTool::Mosaic) {
        // The picture is taken from the target as it is, so earlier items are pixelated too.
        area = annotationPaintRect(item) & target.rect();
        if (!clip.isNull())
            area &= clip;
        if (area.isEmpty())
            return;
        mosaic = mosaicPictureArea(target.toImage(), area);
    }
    QPainter painter(&target);
    if (clip.isNull()) {
        // For kinds other than Mosaic the picture and the area are empty, and paintAnnotationWith
        // does not read them.
        paintAnnotationWith(painter, item, base, overlay, mosaic, area.topLeft());
        return;
    }
    painter.setClipRect(clip);
    if (!isTrimmable(item)) {
        paintAnnotationWith(painter, item, base, overlay, mosaic, area.topLeft());
        return;
    }
    Annotation trimmed = item;
    trimmed.path = trimmedStroke(item.path, item.width, clip);
    // An empty result must not be painted: isDot would take it for a stroke without movement and
    // put a disc at p1.
    if (!trimmed.path.isEmpty())
        paintAnnotationWith(painter, trimmed, base, overlay, mosaic, area.topLeft());
}

bool isLayeredStroke(Annotation const& item)
{
    return item.kind == AnnotationTool::Pen || item.kind == AnnotationTool::Highlighter;
}

// Segments are drawn opaque because their round caps overlap at the joints; with a translucent
// colour each joint would show as a darker spot. `travelled` is the stroke length before `from`,
// in the same units as the width: 30 at a width of 6 starts the dash pattern at offset 5.
void paintStrokeSegment(QPainter& layer, Annotation const& item, QPointF from, QPointF to, double travelled)
{
    QColor opaque = item.color;
    opaque.setAlpha(255);
    layer.save();
    layer.setRenderHint(QPainter::Antialiasing, true);
    if (from == to) {
        drawDot(layer, from, item.width, opaque);
    } else {
        const Qt::PenStyle style = item.kind == AnnotationTool::Highlighter ? Qt::SolidLine : strokeStyle(item.penStyle);
        QPen pen(QBrush(opaque), item.width, style, Qt::RoundCap, Qt::RoundJoin);
        // The pattern is measured in stroke widths; it goes on where the previous segment left it.
        if (style != Qt::SolidLine)
            pen.setDashOffset(travelled / std::max(1, item.width));
        layer.setPen(pen);
        layer.setBrush(Qt::NoBrush);
        QPainterPath segment(from);
        segment.lineTo(to);
        layer.drawPath(segment);
    }
    layer.restore();
}

void paintStrokeLayer(QPainter& painter, QImage const& layer, QPoint layerOrigin, Annotation const& item,
                      bool overlay, QRect area)
{
    // `area` is in target coordinates and is cut to the layer here. With the layer at (100, 50),
    // an area starting at (120, 60) reads the layer from (20, 10).
    area &= QRect(layerOrigin, layer.size());
    if (area.isEmpty())
        return;
    const bool highlighter = item.kind == AnnotationTool::Highlighter;
    painter.save();
    painter.setOpacity((highlighter ? highlighterAlpha(item.color) : item.color.alpha()) / 255.0);
    painter.setCompositionMode(highlighter ? highlighterMode(overlay) : QPainter::CompositionMode_SourceOver);
    painter.drawImage(area.topLeft(), layer, area.translated(-layerOrigin));
    painter.restore();
}
