/*
 * Draws small line icons with QPainter and hands them out as QIcons, keyed by an integer kind. A
 * request first looks in a static hash; on a miss, a fresh transparent pixmap is painted by a
 * switch that picks the strokes for the kind, and the result is stored for later calls. All shapes
 * are given in a 24 x 24 grid and share one ink pen unless a case sets its own.
 */
#include "annotate/annotation_icons.h"

#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <initializer_list>

namespace {

const QColor kInk(QStringLiteral("#dbe5f4"));

// An aggregate, so a case can list strokes as bare {x1, y1, x2, y2} braces in grid units.
struct Segment {
    double x1, y1, x2, y2;
};

void lines(QPainter& p, std::initializer_list<Segment> segments)
{
    for (const Segment& s : segments)
        p.drawLine(QPointF(s.x1, s.y1), QPointF(s.x2, s.y2));
}

// drawPolygon joins the last point to the first, so callers don't repeat the starting point.
void outline(QPainter& p, std::initializer_list<QPointF> points)
{
    p.drawPolygon(points.begin(), int(points.size()));
}

// Sizes are pixels of the 24-unit design grid: a point size would grow by a third at X11's 96 dpi.
void centredText(QPainter& p, QRectF box, QString const& text, int pixelSize)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
}

// Replaces the painter's pen and leaves it replaced, so anything drawn afterwards in the same icon
// uses this colour and width.
void strokeLine(QPainter& p, QColor color, double width, Segment s)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    lines(p, {s});
}

void mosaic(QPainter& p)
{
    const QColor edge(QStringLiteral("#7890b0"));
    // Cells are 4 units wide on a pitch of 5, leaving gaps of 1 and spanning 5 to 19. Ink falls
    // where row + column is even, so the corners and the centre are ink.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            p.fillRect(QRectF(5 + 5 * column, 5 + 5 * row, 4, 4), (row + column) % 2 == 0 ? kInk : edge);
}

// Draws one kind on the 24 x 24 grid; unknown kinds draw nothing.
void drawKind(QPainter& p, int kind)
{
    switch (kind) {
    case IconRectangle:
        p.drawRoundedRect(QRectF(5, 5, 14, 14), 2, 2);
        break;
    case IconArrow:
        lines(p, {{5, 19, 19, 5}, {11, 5, 19, 5}, {19, 5, 19, 13}});
        break;
    case IconPen:
        lines(p, {{6, 17, 17, 6}, {8, 19, 19, 8}, {17, 6, 19, 8}, {6, 17, 5, 20}, {5, 20, 8, 19}});
        break;
    case IconText:
        lines(p, {{5, 6, 19, 6}, {12, 6, 12, 20}, {9, 20, 15, 20}});
        break;
    case IconColor:
        // The brush isn't reset: each icon has its own painter, so the fill can't reach another
        // kind.
        p.setBrush(QColor(QStringLiteral("#fb7185")));
        p.drawEllipse(QRectF(5, 5, 14, 14));
        break;
    case IconUndo:
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this
        // one starts at -45 and sweeps 250 to end at 205. A negative sweep, as in the redo case,
        // runs clockwise.
        p.drawArc(QRectF(6, 7, 13, 12), -45 * 16, 250 * 16);
        lines(p, {{5, 6, 5, 12}, {5, 12, 11, 12}});
        break;
    case IconFinish:
        p.drawRoundedRect(QRectF(8, 8, 11, 12), 2, 2);
        lines(p, {{5, 15, 5, 5}, {5, 5, 15, 5}});
        break;
    case IconSave:
        lines(p, {{12, 4, 12, 15}, {8, 11, 12, 15}, {12, 15, 16, 11}, {5, 16, 5, 20}, {5, 20, 19, 20}, {19, 20, 19, 16}});
        break;
    case IconPin:
        lines(p, {{8, 5, 16, 5}, {10, 5, 10, 11}, {14, 5, 14, 11}, {10, 11, 6, 15}, {6, 15, 18, 15}, {18, 15, 14, 11},
                  {12, 15, 12, 21}});
        break;
    case IconCancel:
        lines(p, {{7, 7, 17, 17}, {17, 7, 7, 17}});
        break;
    case IconMosaic:
        mosaic(p);
        break;
    case IconEraser:
        outline(p, {{5, 14}, {13, 5}, {20, 12}, {12, 20}, {10, 20}});
        lines(p, {{8, 11, 15, 18}});
        break;
    case IconSelect:
        outline(p, {{5, 3}, {19, 13}, {12, 14}, {9, 21}});
        break;
    case IconRedo:
        p.drawArc(QRectF(5, 7, 13, 12), -25 * 16, -250 * 16);
        lines(p, {{19, 6, 19, 12}, {19, 12, 13, 12}});
        break;
    case IconEllipse:
        p.drawEllipse(QRectF(5, 5, 14, 14));
        break;
    case IconLine:
        lines(p, {{5, 19, 19, 5}});
        // The end dots are centred on the line's ends: 3.6 + 1.4 = 5 and 17.6 + 1.4 = 19.
        p.drawEllipse(QRectF(3.6, 17.6, 2.8, 2.8));
        p.drawEllipse(QRectF(17.6, 3.6, 2.8, 2.8));
        break;
    case IconNumberMarker:
        p.drawEllipse(QRectF(4, 4, 16, 16));
        centredText(p, QRectF(4, 4, 16, 16), QStringLiteral("1"), 10);
        break;
    case IconHighlighter:
        strokeLine(p, QColor(QStringLiteral("#fbbf24")), 5, {5, 18, 17, 6});
        strokeLine(p, kInk, 1.3, {14, 5, 20, 11});
        break;
    case IconTextRecognition:
        p.drawRoundedRect(QRectF(6, 3, 12, 18), 2, 2);
        centredText(p, QRectF(7, 5, 10, 10), QStringLiteral("A"), 7);
        lines(p, {{8, 17, 16, 17}});
        break;
    default:
        break;
    }
}

QIcon drawAnnotationIcon(int kind)
{
    QPixmap pixmap(48, 48);
    pixmap.setDevicePixelRatio(1);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Maps the 24-unit grid onto the 48 pixels, so the 1.7 pen comes out 3.4 pixels wide.
        painter.scale(2, 2);
        painter.setPen(QPen(kInk, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        drawKind(painter, kind);
    }
    // The painter's scope has closed by now, so painting has ended before the icon takes the
    // pixmap.
    return QIcon(pixmap);
}

}

QIcon makeAnnotationIcon(int kind)
{
    // One icon per kind for the whole run: Qt caches an icon's scaled pixmaps under the pixmap's
    // identity, so an icon drawn afresh for every editor left new cache entries behind each time.
    static QHash<int, QIcon> drawn;
    // An insert always follows on this path, so the cleanup is registered once, not on each call.
    if (drawn.isEmpty())
        // Pixmaps go before the application does.
        qAddPostRoutine([] { drawn.clear(); });
    auto found = drawn.constFind(kind);
    // A kind that draws nothing is cached too, as a fully transparent icon.
    if (found == drawn.cend())
        found = drawn.insert(kind, drawAnnotationIcon(kind));
    return *found;
}
