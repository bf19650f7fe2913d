/*
 * Paints the recording widgets by hand with QPainter and builds two-colour icons from glyph
 * pixmaps. The card's painting and its reported outline share one pen and the same body geometry,
 * so a change to the margins or the corner radius has to be made in both. The dot is driven by a
 * timer that advances a phase and requests a repaint, and painting only reads that state.
 */
#include "record/recording_ui.h"

#include "app/glyph_icons.h"
#include "app/window_outline.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace RecordingUi {

namespace {

QPen bodyPen()
{
    return QPen(QColor(255, 255, 255, 30), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// The 8.5 offset centres the 1-pixel border on pixel 8, and leaves the margin that the shadow is
// painted in.
QPainterPath bodyPath(QSizeF body)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(8.5, 8.5), body), 12, 12);
    return path;
}

}

Card::Card(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

QRegion Card::bodyOutline() const
{
    // 17 is the 8.5 margin on both sides: a card 200 wide has a body 183 wide. Below 4 either way
    // the region is empty, matching the size at which painting stops after clearing.
    const QSizeF body(width() - 17, height() - 17);
    if (body.width() < 4 || body.height() < 4)
        return {};
    return paintedRegion(bodyPath(body), bodyPen());
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // With no system background, the old pixels are wiped here; otherwise the translucent shadow
    // would blend over them.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal bodyWidth = width() - 17;
    const qreal bodyHeight = height() - 17;
    if (bodyWidth < 4 || bodyHeight < 4)
        return;

    painter.setPen(Qt::NoPen);
    // Eight nested translucent rectangles add up, so the shadow darkens towards the body. Each is
    // inset one pixel more than the last, and all sit 2 pixels lower than the body's margin.
    for (int k = 0; k < 8; ++k) {
        painter.setBrush(QColor(2, 6, 14, k < 3 ? 6 : 10));
        painter.drawRoundedRect(QRectF(0.5 + k, 2.5 + k, bodyWidth + 16 - 2 * k, bodyHeight + 16 - 2 * k),
                                20 - k, 20 - k);
    }

    const QRectF body(8.5, 8.5, bodyWidth, bodyHeight);
    QLinearGradient gradient(QPointF(8.5, 8.5), QPointF(8.5, 8.5 + bodyHeight));
    gradient.setColorAt(0, QColor(27, 39, 56, 250));
    gradient.setColorAt(1, QColor(13, 20, 31, 252));
    painter.setBrush(gradient);
    painter.setPen(bodyPen());
    painter.drawRoundedRect(body, 12, 12);

    painter.setPen(QPen(QColor(255, 255, 255, 16), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The highlight spans only the straight part of the top edge, stopping 12 pixels, the corner
    // radius, short of each side.
    painter.drawLine(QPointF(20.5, 9.0), QPointF(bodyWidth - 3.5, 9.0));
}

PulseDot::PulseDot(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    pulseTimer.setInterval(50);
    connect(&pulseTimer, &QTimer::timeout, this, [this] {
        // At 0.06 per 50 ms tick a pulse takes about 0.83 s. Subtracting 1 keeps the remainder, so
        // the sine runs on without a jump.
        phase += 0.06;
        if (phase > 1)
            phase -= 1;
        update();
    });
}

PulseDot::~PulseDot() = default;

void PulseDot::setActive(bool on)
{
    if (on == active)
        return;
    active = on;
    if (active)
        pulseTimer.start();
    else
        pulseTimer.stop();
    update();
}

void PulseDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    if (active) {
        const double k = 0.5 + 0.5 * std::sin(6.28318530718 * phase);
        // The radius runs from 6.2 to 7.0, which just fits the 14-pixel widget.
        const double haloRadius = 6.2 + 0.8 * k;
        painter.setBrush(QColor(239, 68, 68, static_cast<int>(26 + 70 * k)));
        painter.drawEllipse(centre, haloRadius, haloRadius);
        painter.setBrush(QColor(QStringLiteral("#ef4444")));
    } else {
        painter.setBrush(QColor(112, 132, 158));
    }
    painter.drawEllipse(centre, 3.6, 3.6);
}

}

QIcon makeRecordingIcon(int glyphId, int pixelSize, QColor offColour, QColor onColour)
{
    QColor disabled(QStringLiteral("#c8d6e8"));
    disabled.setAlpha(80);
    QIcon icon;
    for (double ratio : {1.0, 1.5, 2.0, 3.0}) {
        const QPixmap off = makeGlyphPixmap(glyphId, offColour, pixelSize, ratio);
        const QPixmap on = makeGlyphPixmap(glyphId, onColour, pixelSize, ratio);
        icon.addPixmap(off, QIcon::Normal, QIcon::Off);
        icon.addPixmap(off, QIcon::Active, QIcon::Off);
        icon.addPixmap(on, QIcon::Normal, QIcon::On);
        icon.addPixmap(on, QIcon::Active, QIcon::On);
        icon.addPixmap(makeGlyphPixmap(glyphId, disabled, pixelSize, ratio), QIcon::Disabled, QIcon::Off);
    }
    return icon;
}
