/*
 * Paints the frame around a recording region and computes the pixels that painting covers. paint
 * and outline take the ring from ringRect and the handles from the same points, widths and radii,
 * so a change to one has to reach the other or the window's shape cuts the drawing. The running
 * flag moves the ring outward and picks its colour; eitherLookArea combines the extents of both
 * looks for repainting.
 */
#include "record/recording_region_frame.h"

#include "annotate/editor_frame.h"
#include "app/window_outline.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <array>
#include <cmath>

namespace {

// The widest pen reaches 3.5 inward from its line. The running line lies 5 outside the region's
// edge, which leaves 1.5 pixels clear for antialiasing.
constexpr double kRunningOffset = 5.5;

struct RingPen {
    double width;
    QColor colour;
};

// Outermost first; the last takes the phase's colour.
constexpr std::array<double, 3> kRingWidths {7, 4.2, 2.2};

QColor phaseColour(bool running)
{
    return running ? QColor(0xef, 0x44, 0x44) : QColor(0x3b, 0x82, 0xf6);
}

std::array<RingPen, 3> ringPens(bool running)
{
    return {{{kRingWidths[0], QColor(0, 0, 0, 230)}, {kRingWidths[1], QColor(255, 255, 255, 245)}, {kRingWidths[2], phaseColour(running)}}};
}

QPen solidPen(QColor colour, double width, Qt::PenJoinStyle join)
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, join);
}

// Both values are radii in pixels.
struct Handle {
    double outer;
    double dot;
};

constexpr Handle kCornerHandle {6.5, 2.2};
constexpr Handle kEdgeHandle {5.2, 1.7};
constexpr double kHandleRimWidth = 1.4;
constexpr double kHandleInnerRimWidth = 1.25;
constexpr double kHandleInnerInset = 1.2;

// Relies on handlePoints alternating corners and edges, with a corner first.
Handle handleAt(size_t index)
{
    return index % 2 == 0 ? kCornerHandle : kEdgeHandle;
}

// Moves from a pixel's corner to its centre, as ringRect does.
QPointF handleCentre(QPoint point)
{
    return QPointF(point) + QPointF(0.5, 0.5);
}

}

RecordingRegionFrame::RecordingRegionFrame(QRect regionArg, bool runningArg, bool handlesArg)
    : region(regionArg)
    , running(runningArg)
    , handles(handlesArg)
{
}

QRectF RecordingRegionFrame::ringRect(QRect region, bool running)
{
    const double f = running ? -kRunningOffset : 0.0;
    // For left 100 and width 200 the adjusting ring runs from 100.5 to 299.5, the centres of the
    // edge pixels; the running one runs from 95 to 305.
    return QRectF(region.left() + 0.5 + f, region.top() + 0.5 + f, region.width() - 1 - 2 * f, region.height() - 1 - 2 * f);
}

void RecordingRegionFrame::paint(QPainter& painter) const
{
    if (!region.isValid())
        return;
    const QRectF ring = ringRect(region, running);
    // Without this the rectangle would be filled with whatever brush the painter came with.
    painter.setBrush(Qt::NoBrush);
    for (RingPen const& pen : ringPens(running)) {
        painter.setPen(solidPen(pen.colour, pen.width, Qt::MiterJoin));
        painter.drawRect(ring);
    }
    if (!handles)
        return;
    const QColor colour = phaseColour(running);
    const auto points = EditorFrame::handlePoints(region);
    for (size_t i = 0; i < points.size(); ++i) {
        const Handle handle = handleAt(i);
        const QPointF centre = handleCentre(points[i]);
        painter.setPen(solidPen(QColor(0, 0, 0, 210), kHandleRimWidth, Qt::BevelJoin));
        painter.setBrush(QColor(0xff, 0xff, 0xff));
        painter.drawEllipse(centre, handle.outer, handle.outer);
        // For a corner the coloured rim reaches out to 5.925 and the dark rim in to 5.8, so no
        // white shows between them.
        const double inner = handle.outer - kHandleInnerInset;
        painter.setPen(solidPen(colour, kHandleInnerRimWidth, Qt::BevelJoin));
        painter.setBrush(QColor(0xf8, 0xfb, 0xff));
        painter.drawEllipse(centre, inner, inner);
        // Without a pen the dot keeps exactly its given radius.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(centre, handle.dot, handle.dot);
    }
}

QRegion RecordingRegionFrame::eitherLookArea(QRect region)
{
    if (!region.isValid())
        return {};
    // Antialiased edges reach a pixel past the outline.
    constexpr int kRim = 2;
    const QRect outer = RecordingRegionFrame(region, true, false).outline().boundingRect()
                            .united(RecordingRegionFrame(region, false, true).outline().boundingRect())
                            .adjusted(-kRim, -kRim, kRim, kRim);
    // Inside the region nothing reaches further in than a corner handle's disc.
    const int inward = int(std::ceil(kCornerHandle.outer + kHandleRimWidth / 2)) + kRim;
    // A region at most 20 pixels wide or high has no inner part left, so nothing is subtracted and
    // the whole area is repainted.
    return QRegion(outer).subtracted(QRegion(region.adjusted(inward, inward, -inward, -inward)));
}

QPainterPath RecordingRegionFrame::handleDiscs() const
{
    QPainterPath discs;
    // Discs overlap on a small region; the default odd-even rule would cut holes where they do.
    discs.setFillRule(Qt::WindingFill);
    const auto points = EditorFrame::handlePoints(region);
    for (size_t i = 0; i < points.size(); ++i) {
        const double radius = handleAt(i).outer + kHandleRimWidth / 2;
        discs.addEllipse(handleCentre(points[i]), radius, radius);
    }
    return discs;
}

QRegion RecordingRegionFrame::outline() const
{
    if (!region.isValid())
        return {};
    QPainterPath ring;
    ring.addRect(ringRect(region, running));
    // The stroker turns the line into the area its widest pen fills, leaving the middle of the
    // region out.
    QRegion painted = outlineRegion(QPainterPathStroker(solidPen(Qt::black, kRingWidths[0], Qt::MiterJoin)).createStroke(ring));
    if (handles)
        painted += outlineRegion(handleDiscs());
    return painted;
}
