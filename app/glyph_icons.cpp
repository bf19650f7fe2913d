/*
 * Draws the app's icons at run time and loads its embedded logo. Each glyph function paints on a
 * 24-unit grid; paintGlyph picks one by its index in kGlyphs and lends it a round-capped pen
 * without a brush. makeGlyphPixmap sets up the scale and calls it. Both icon makers hand a render
 * function to RenderedIconEngine, which calls it when a size and mode are first asked for and
 * keeps the pixmap. The logo comes from one of two decoded images, with glyph 12 as the fallback.
 */
#include "app/glyph_icons.h"

#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <array>
#include <cmath>
#include <functional>

namespace {

constexpr int kGlyphCount = 28;
constexpr int kDisabledAlpha = 90;

// The width is in grid units and scales with the glyph: 1.7 in a 20-pixel icon comes out at 1.7 ×
// 20 / 24, about 1.4 pixels.
QPen stroke(QColor const& colour, double width = 1.7, Qt::PenJoinStyle join = Qt::RoundJoin)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, join);
}

// Stays in force until the next setPen or setBrush, so glyphs that call this draw their outlines
// first.
void fillOnly(QPainter& p, QColor const& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
}

void polyline(QPainter& p, std::initializer_list<QPointF> points)
{
    p.drawPolyline(QPolygonF(QList<QPointF>(points)));
}

void polygon(QPainter& p, std::initializer_list<QPointF> points)
{
    p.drawPolygon(QPolygonF(QList<QPointF>(points)));
}

// Angles are in degrees from three o'clock, counter-clockwise when positive. arcMoveTo starts the
// path on the arc itself; without it a line from the origin would lead there.
void arc(QPainter& p, QRectF const& box, double start, double sweep)
{
    QPainterPath path;
    path.arcMoveTo(box, start);
    path.arcTo(box, start, sweep);
    p.drawPath(path);
}

void regionGlyph(QPainter& p, QColor const&)
{
    p.drawLine(QPointF(6.6, 2.8), QPointF(6.6, 17.4));
    p.drawLine(QPointF(2.8, 6.6), QPointF(17.4, 6.6));
    p.drawLine(QPointF(6.6, 17.4), QPointF(21.2, 17.4));
    p.drawLine(QPointF(17.4, 6.6), QPointF(17.4, 21.2));
}

void monitorGlyph(QPainter& p, QColor const&)
{
    p.drawRoundedRect(QRectF(3, 4, 18, 12.5), 2.6, 2.6);
    p.drawLine(QPointF(12, 16.5), QPointF(12, 19.8));
    p.drawLine(QPointF(8.2, 20), QPointF(15.8, 20));
}

void windowGlyph(QPainter& p, QColor const& c)
{
    p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2.6, 2.6);
    p.drawLine(QPointF(3, 9), QPointF(21, 9));
    fillOnly(p, c);
    p.drawEllipse(QPointF(6.2, 6.8), 0.9, 0.9);
    p.drawEllipse(QPointF(9, 6.8), 0.9, 0.9);
}

void scrollGlyph(QPainter& p, QColor const&)
{
    p.drawRoundedRect(QRectF(6, 2.5, 12, 19), 2.8, 2.8);
    p.drawLine(QPointF(12, 6.5), QPointF(12, 14));
    p.drawLine(QPointF(9, 11), QPointF(12, 14));
    p.drawLine(QPointF(12, 14), QPointF(15, 11));
    p.drawLine(QPointF(9, 17.5), QPointF(15, 17.5));
}

void clockGlyph(QPainter& p, QColor const&)
{
    p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
    p.drawLine(QPointF(12, 12), QPointF(12, 7.5));
    p.drawLine(QPointF(12, 12), QPointF(15.5, 14));
}

void gearGlyph(QPainter& p, QColor const& c)
{
    p.setPen(stroke(c, 2.3, Qt::BevelJoin));
    p.drawEllipse(QRectF(6.1, 6.1, 11.8, 11.8));
    p.setPen(stroke(c, 2.7, Qt::BevelJoin));
    // Eight teeth, one every 45°. save and restore undo each turn, so the angles do not add up. A
    // tooth runs from 5.6 to 9 units off the centre and starts inside the ring, whose stroke
    // covers about 4.75 to 7.05, so no gap shows.
    for (int angle = 0; angle < 360; angle += 45) {
        p.save();
        p.translate(12, 12);
        p.rotate(angle);
        p.drawLine(QPointF(0, -5.6), QPointF(0, -9));
        p.restore();
    }
    fillOnly(p, c);
    p.drawEllipse(QRectF(10.3, 10.3, 3.4, 3.4));
}

void copyGlyph(QPainter& p, QColor const&)
{
    p.drawRoundedRect(QRectF(3.5, 3.5, 12, 12), 2.4, 2.4);
    p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 2.4, 2.4);
}

void saveGlyph(QPainter& p, QColor const&)
{
    p.drawLine(QPointF(12, 3.5), QPointF(12, 14));
    p.drawLine(QPointF(8, 10), QPointF(12, 14));
    p.drawLine(QPointF(12, 14), QPointF(16, 10));
    polyline(p, {{4, 14.5}, {4, 20}, {20, 20}, {20, 14.5}});
}

void moreGlyph(QPainter& p, QColor const& c)
{
    fillOnly(p, c);
    for (double y : {5.5, 12.0, 18.5})
        p.drawEllipse(QPointF(12, y), 1.8, 1.8);
}

void pinGlyph(QPainter& p, QColor const& c)
{
    fillOnly(p, c);
    polygon(p, {{9, 3}, {15, 3}, {14, 10}, {17.5, 13.5}, {12.8, 13.5}, {12, 21}, {11.2, 13.5}, {6.5, 13.5}, {10, 10}});
}

void crossGlyph(QPainter& p, QColor const&)
{
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
}

void pictureGlyph(QPainter& p, QColor const&)
{
    p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2.5, 2.5);
    p.drawEllipse(QRectF(6.5, 7.5, 3.6, 3.6));
    polyline(p, {{3.5, 18}, {9.5, 12}, {13, 15.5}, {15.5, 13}, {20.5, 18}});
}

// Ignores the colour it is given and sets its own pens and brush. Stands in for the embedded logo
// when that cannot be decoded.
void logoGlyph(QPainter& p, QColor const&)
{
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, 24));
    gradient.setColorAt(0, QColor(QStringLiteral("#4f9cf9")));
    gradient.setColorAt(1, QColor(QStringLiteral("#1d4ed8")));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(1.4, 1.4, 21.2, 21.2), 6.4, 6.4);
    p.setPen(stroke(QColor(QStringLiteral("#ffffff")), 1.9));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6.8, 6.8, 10.4, 10.4), 2.6, 2.6);
}

void recordGlyph(QPainter& p, QColor const&)
{
    p.setPen(stroke(QColor(QStringLiteral("#f87171")), 2.1));
    p.drawEllipse(QRectF(4, 4, 16, 16));
    fillOnly(p, QColor(QStringLiteral("#ef4444")));
    p.drawEllipse(QRectF(7.8, 7.8, 8.4, 8.4));
}

void playGlyph(QPainter& p, QColor const& c)
{
    fillOnly(p, c);
    polygon(p, {{8, 5}, {19, 12}, {8, 19}});
}

void pauseGlyph(QPainter& p, QColor const& c)
{
    fillOnly(p, c);
    p.drawRoundedRect(QRectF(6.5, 5, 4, 14), 1.4, 1.4);
    p.drawRoundedRect(QRectF(13.5, 5, 4, 14), 1.4, 1.4);
}

void stopGlyph(QPainter& p, QColor const& c)
{
    fillOnly(p, c);
    p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 2.4, 2.4);
}

void undoGlyph(QPainter& p, QColor const&)
{
    // From 110°, just left of the top, 250° clockwise to -140° at the lower left; the open 110°
    // lie on the left.
    arc(p, QRectF(5.6, 6.4, 12.8, 12.8), 110, -250);
    p.drawLine(QPointF(3.6, 6), QPointF(8.2, 9.4));
    p.drawLine(QPointF(8.2, 9.4), QPointF(12.4, 5.4));
}

void redoGlyph(QPainter& p, QColor const& c)
{
    // Mirrors the grid so that x becomes 24 - x: the undo line that starts at 3.6 now starts at
    // 20.4. The transform is left in place, and the restore in paintGlyph removes it.
    p.translate(24, 0);
    p.scale(-1, 1);
    undoGlyph(p, c);
}

void trashGlyph(QPainter& p, QColor const&)
{
    p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
    polyline(p, {{9, 6.5}, {9.6, 3.8}, {14.4, 3.8}, {15, 6.5}});
    p.drawRoundedRect(QRectF(6, 6.5, 12, 14), 2.6, 2.6);
    p.drawLine(QPointF(10, 10.5), QPointF(10, 16.8));
    p.drawLine(QPointF(14, 10.5), QPointF(14, 16.8));
}

void pointerGlyph(QPainter& p, QColor const& c)
{
    p.setPen(stroke(c, 1.2));
    p.setBrush(c);
    polygon(p, {{7, 3}, {18.2, 13.4}, {12.6, 14}, {15.4, 20.2}, {12.4, 21.4}, {9.8, 15}, {6.4, 18.6}});
}

void pencilGlyph(QPainter& p, QColor const&)
{
    polygon(p, {{15.5, 4}, {20, 8.5}, {9, 19.5}, {3.8, 20.2}, {4.5, 15}});
    p.drawLine(QPointF(13, 6.5), QPointF(17.5, 11));
    p.drawLine(QPointF(4.5, 15), QPointF(9, 19.5));
}

void highlighterGlyph(QPainter& p, QColor const& c)
{
    QColor fill = c;
    fill.setAlpha(70);
    p.setBrush(fill);
    polygon(p, {{13.5, 3.5}, {19.5, 9.5}, {12.5, 16.5}, {8.5, 16.5}, {6.5, 14.5}, {6.5, 10.5}});
    p.setPen(stroke(c, 3.6, Qt::BevelJoin));
    p.drawLine(QPointF(4, 20.5), QPointF(20, 20.5));
}

void arrowGlyph(QPainter& p, QColor const&)
{
    p.drawLine(QPointF(5, 19), QPointF(18.5, 5.5));
    polyline(p, {{10.5, 5.5}, {18.5, 5.5}, {18.5, 13.5}});
}

void textGlyph(QPainter& p, QColor const& c)
{
    p.setPen(stroke(c, 2, Qt::BevelJoin));
    polyline(p, {{5, 7.8}, {5, 4.8}, {19, 4.8}, {19, 7.8}});
    p.drawLine(QPointF(12, 4.8), QPointF(12, 19.5));
}

void eraserGlyph(QPainter& p, QColor const&)
{
    polygon(p, {{13.5, 4}, {20, 10.5}, {11, 19.5}, {8, 19.5}, {4.5, 16}, {4.5, 13}});
    p.drawLine(QPointF(9, 8.5), QPointF(15.5, 15));
}

void checkGlyph(QPainter& p, QColor const& c)
{
    p.setPen(stroke(c, 2.4));
    polyline(p, {{5, 12.5}, {10, 17.5}, {19.5, 7}});
}

void personGlyph(QPainter& p, QColor const&)
{
    p.drawEllipse(QRectF(8.5, 3.5, 7, 7));
    // The upper half of an ellipse centred at y = 20 makes the shoulders; the lower half, which
    // would leave the grid at 26.5, is not drawn.
    arc(p, QRectF(4.5, 13.5, 15, 13), 0, 180);
}

using GlyphPainter = void (*)(QPainter&, QColor const&);

// The position here is the id that callers pass, so reordering changes which icon they get;
// makeLogoPixmap counts on logoGlyph being 12. The array has kGlyphCount slots: an entry too many
// fails to compile, while one too few leaves a null pointer that paintGlyph would call.
constexpr std::array<GlyphPainter, kGlyphCount> kGlyphs {
    regionGlyph, monitorGlyph, windowGlyph, scrollGlyph, clockGlyph, gearGlyph, copyGlyph,
    saveGlyph, moreGlyph, pinGlyph, crossGlyph, pictureGlyph, logoGlyph, recordGlyph,
    playGlyph, pauseGlyph, stopGlyph, undoGlyph, redoGlyph, trashGlyph, pointerGlyph,
    pencilGlyph, highlighterGlyph, arrowGlyph, textGlyph, eraserGlyph, checkGlyph, personGlyph,
};

}

void paintGlyph(QPainter* painter, int id, QColor colour)
{
    if (!painter || id < 0 || id >= kGlyphCount)
        return;
    painter->save();
    painter->setPen(stroke(colour));
    painter->setBrush(Qt::NoBrush);
    kGlyphs[static_cast<size_t>(id)](*painter, colour);
    painter->restore();
}

QPixmap makeGlyphPixmap(int id, QColor colour, int size, double ratio)
{
    const int logical = size > 0 ? size : 20;
    const int pixels = static_cast<int>(std::lround(logical * ratio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter already applies the pixmap's ratio, so only the logical size counts here: for 20
    // at ratio 1.5 the scale is 20 / 24, and grid unit 24 falls on logical 20, device pixel 30.
    painter.scale(logical / 24.0, logical / 24.0);
    paintGlyph(&painter, id, colour);
    return pixmap;
}

namespace {

// Renders an icon's pixmaps when they are first asked for: an icon offers many sizes and modes, and
// most of them are never shown. Drawing them all at start cost a noticeable part of the start-up.
class RenderedIconEngine : public QIconEngine {
public:
    using Renderer = std::function<QPixmap(int pixels, QIcon::Mode mode)>;

    RenderedIconEngine(Renderer renderer, QList<QSize> sizes)
        : render(std::move(renderer))
        , sizes(std::move(sizes))
    {
    }

    // Asks the renderer for the shorter side, at least 1 pixel: a request of 40 × 24 renders at
    // 24. The state is ignored, so on and off look the same.
    QPixmap pixmap(QSize const& size, QIcon::Mode mode, QIcon::State) override
    {
        const int pixels = std::max(1, std::min(size.width(), size.height()));
        // Mode in the upper half, size in the lower, so the two cannot collide: Disabled, which is
        // 1, at 40 pixels gives 4294967336.
        const quint64 key = (quint64(mode) << 32) | quint32(pixels);
        auto cached = rendered.constFind(key);
        if (cached == rendered.cend())
            cached = rendered.insert(key, render(pixels, mode));
        return *cached;
    }

    void paint(QPainter* painter, QRect const& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Renders at device resolution: a 20 × 20 rectangle at ratio 2 asks for 40 pixels, and the
        // ratio set next makes them cover 20 again. The local pixmap detaches on that call, so the
        // cached one keeps its own ratio.
        QPixmap shown = pixmap(QSizeF(rect.size() * ratio).toSize(), mode, state);
        shown.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), shown);
    }

    QSize actualSize(QSize const& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return sizes; }
    QIconEngine* clone() const override { return new RenderedIconEngine(*this); }
    QString key() const override { return QStringLiteral("KaveloRendered"); }

private:
    Renderer render;
    QList<QSize> sizes;
    QHash<quint64, QPixmap> rendered;
};

QImage readLogo(QString const& path)
{
    // A reader that may guess the format asks every image plugin first, loading them all with their
    // libraries at start: ours is a PNG.
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// The embedded logo for a rendering of `pixels`, decoded once: small renderings (the toolbar's grip,
// the tray) come from a small copy, so the start decodes and scales 16 KiB rather than 256.
constexpr int kSmallLogoPixels = 64;

// Each static is decoded at the first call that needs it and kept until the program ends, a failed
// one too. 64 pixels still use the small copy, 65 the large; if the small one fails, the large
// takes its place. The result can be null, which the caller must check.
QImage const& logoImage(int pixels)
{
    if (pixels <= kSmallLogoPixels) {
        static const QImage small = readLogo(QStringLiteral(":/icons/kavelo-64.png"));
        if (!small.isNull())
            return small;
    }
    static const QImage large = readLogo(QStringLiteral(":/icons/kavelo.png"));
    return large;
}

}

QIcon makeGlyphIcon(int id, QColor colour, int size)
{
    const int logical = size > 0 ? size : 20;
    QList<QSize> sizes;
    // A size of 20 offers 20, 30, 40 and 60. These are what availableSizes reports; other sizes
    // still render on request.
    for (double ratio : {1.0, 1.5, 2.0, 3.0}) {
        const int pixels = static_cast<int>(std::lround(logical * ratio));
        sizes.append(QSize(pixels, pixels));
    }
    // Captures by value, since the engine calls it after this function has returned. The size
    // arrives in device pixels already, hence the ratio of 1.
    auto render = [id, colour](int pixels, QIcon::Mode mode) {
        QColor shown = colour;
        if (mode == QIcon::Disabled)
            shown.setAlpha(kDisabledAlpha);
        return makeGlyphPixmap(id, shown, pixels, 1.0);
    };
    return QIcon(new RenderedIconEngine(render, sizes));
}

QPixmap makeLogoPixmap(int size, double ratio)
{
    const int logical = size > 0 ? size : 20;
    const int pixels = static_cast<int>(std::lround(logical * ratio));
    QImage const& logo = logoImage(pixels);
    if (logo.isNull())
        return makeGlyphPixmap(12, Qt::white, logical, ratio);
    QPixmap pixmap = QPixmap::fromImage(logo.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon makeAppIcon()
{
    QList<QSize> sizes;
    for (int pixels : {16, 24, 32, 48, 64, 96, 128})
        sizes.append(QSize(pixels, pixels));
    // This renderer ignores the mode: a disabled rendering equals the normal one, though the
    // engine caches each under its own key.
    return QIcon(new RenderedIconEngine([](int pixels, QIcon::Mode) { return makeLogoPixmap(pixels, 1.0); }, sizes));
}
