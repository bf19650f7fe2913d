#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <array>

class QImage;
class QPainter;
class QPixmap;

// The canvas's tools and the kinds of items; the values are also the editor's tool button ids.
enum class AnnotationTool : int {
    Rectangle = 0,
    Arrow = 1,
    Pen = 2,
    Text = 3,
    Mosaic = 4,
    Eraser = 5,
    Select = 6, // a tool only, never an item
    Ellipse = 7,
    Line = 8,
    NumberMarker = 9,
    Highlighter = 10,
};

enum class ArrowHeadStyle : int {
    Open = 0,       // two strokes at the head end
    Filled = 1,     // filled triangle at the head end
    DoubleOpen = 2, // open heads at both ends
};

// The eight handles of a rectangle in this order; line and arrow items use 0 for p1 and 1 for p2.
enum SelectionHandle : int {
    HandleNone = -1,
    HandleTopLeft = 0,
    HandleTop = 1,
    HandleTopRight = 2,
    HandleRight = 3,
    HandleBottomRight = 4,
    HandleBottom = 5,
    HandleBottomLeft = 6,
    HandleLeft = 7,
};

// One annotation, held by value. Coordinates are pixels of the canvas's base image.
struct Annotation {
    AnnotationTool kind = AnnotationTool::Rectangle;
    QPointF p1;
    QPointF p2;
    QPainterPath path;
    QColor color;
    QFont font;
    QString text;
    int size = 24;   // marker diameter, or brush diameter of mosaic and eraser
    int width = 3;   // stroke width
    int number = 1;  // the value a marker shows
    int penStyle = 1; // Qt::PenStyle: 1 solid, 2 dashed, 3 dotted
    QColor fillColor = QColor(Qt::transparent);
    ArrowHeadStyle arrowStyle = ArrowHeadStyle::Open;
};

// Items in drawing order (later ones on top); also one undo snapshot.
using AnnotationList = QList<Annotation>;

// Kind sets.
bool isPathKind(AnnotationTool kind);          // pen, mosaic, eraser, highlighter
bool isShapeOptionKind(AnnotationTool kind);   // what the shape options panel edits
bool isHandleEditableKind(AnnotationTool kind); // rectangle, arrow, ellipse, line
bool isHitTestableKind(AnnotationTool kind);   // everything but mosaic and eraser

// The head at `to` of a shaft from `from`; empty for a shaft shorter than 1 pixel.
QPainterPath arrowHeadPath(int width, bool filled, QPointF from, QPointF to);

// Moves every item by minus the offset (items stay put on screen when the image origin moves by it).
void translateAnnotations(QPointF offset, AnnotationList& list);
// Moves one item by delta: both points and the path.
void moveAnnotation(Annotation& item, QPointF delta);

// Outline used to draw rectangles and ellipses and to hit-test.
QPainterPath annotationShapePath(Annotation const& item);
// Box of the selection frame, the handles, text hit tests and marker drawing.
QRectF annotationBounds(Annotation const& item);
// Integer area that drawing the item may change (strokes, caps, heads, glyph overhang, antialiasing).
QRect annotationPaintRect(Annotation const& item);
// Brush area of a mosaic or eraser item.
QPainterPath brushRegion(Annotation const& item);

// Topmost item under the point (tolerance 6 widget pixels), or -1.
int annotationAt(AnnotationList const& items, QPointF imagePoint, double displayScale);
// The eight handle points of a box, in SelectionHandle order.
std::array<QPointF, 8> boxHandlePoints(QRectF const& box);
// First handle of the box within 10 image pixels of the point, or -1.
int boxHandleAt(QRectF const& box, QPointF imagePoint);

// Digit colour of a marker: white on dark discs, dark blue on light ones.
QColor markerDigitColor(QColor const& disc);
// Pixel size of a marker's digits for its diameter and text.
int markerDigitPixelSize(int diameter, QString const& digits);

// Paints one item onto target, which holds the base image and every earlier item. `base` is what
// the eraser brings back; `overlay` selects the transparent-overlay rules of highlighter and eraser.
// A non-null clip limits the pixels written (the result inside it is the same as without it).
void paintAnnotation(QPixmap& target, Annotation const& item, QPixmap const& base, bool overlay,
                     QRect clip = QRect());
// The same with a painter already open on the target; a mosaic item draws `mosaic`, the mosaic
// picture of the target over the area starting at mosaicOrigin.
void paintAnnotationWith(QPainter& painter, Annotation const& item, QPixmap const& base, bool overlay,
                         QImage const& mosaic, QPoint mosaicOrigin);

// A pen or highlighter stroke in progress grows one segment at a time in a layer of its own:
// the segments go in opaque, and the layer is laid over the picture at the stroke's opacity, so
// segments that overlap never blend twice and the result looks as the whole stroke drawn at once.
bool isLayeredStroke(Annotation const& item);
// Adds the segment from..to of the item's stroke to the layer (painter open on it); `travelled` is
// the stroke's length before the segment, where a dashed pattern goes on. from == to is the dot
// that a stroke is before it moves.
void paintStrokeSegment(QPainter& layer, Annotation const& item, QPointF from, QPointF to, double travelled);
// Lays `area` of the layer, whose top-left sits at layerOrigin, over the painter's picture.
void paintStrokeLayer(QPainter& painter, QImage const& layer, QPoint layerOrigin, Annotation const& item,
                      bool overlay, QRect area);
