/*
 * Draws a line around a region and also gives that line as a set of pixels. Both results start
 * from linePen and linePath, so a change of width or distance belongs in those two helpers.
 */
#include "scroll/long_capture_frame.h"

#include "annotate/editor_frame.h"
#include "app/window_outline.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPen linePen()
{
    return QPen(QColor(QStringLiteral("#37b7ff")), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
}

// The line's centre runs one pixel outside the region, so its 2 px cover the two pixels next to it.
QPainterPath linePath(QRect const& region)
{
    QPainterPath path;
    // A region from x 100, 200 wide, gives a path from 99 to 301; the line covers columns 98, 99,
    // 300 and 301.
    path.addRect(QRectF(region).adjusted(-1, -1, 1, 1));
    return path;
}

}

LongCaptureFrame::LongCaptureFrame(QRect const& selected)
    : region(selected)
{
}

void LongCaptureFrame::paint(QPainter& painter, bool withHandles) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(linePen());
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(linePath(region));
    if (withHandles) {
        painter.setPen(QPen(QColor(QStringLiteral("#2563eb")), 1.2));
        painter.setBrush(QColor(QStringLiteral("#ffffff")));
        for (QPoint const& point : EditorFrame::handlePoints(region))
            painter.drawRoundedRect(QRectF(point.x() - 4.5, point.y() - 4.5, 9, 9), 2, 2);
    }
    painter.restore();
}

QRegion LongCaptureFrame::outline() const
{
    QPainterPath stroke = QPainterPathStroker(linePen()).createStroke(linePath(region));
    // Subtracting the region keeps its pixels out however the stroke's edges are rounded to whole
    // pixels.
    return outlineRegion(stroke).subtracted(QRegion(region));
}
