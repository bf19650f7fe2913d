/*
 * Measures a text, sizes and places a small card for it, and paints it until a timer starts the
 * fade. show() closes the previous toast, builds a new one and moves it before it becomes visible.
 * The text is laid out in the constructor for the fixed size and again at each paint, so both
 * passes must use the same font, wrap mode and width. Closing deletes the widget, and the shared
 * instance pointer then clears itself.
 */
#include "app/kv_toast.h"

#include "app/window_outline.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kEdgeMargin = 8;
constexpr int kAnchorGap = 10;
constexpr int kTopOffset = 48;
constexpr int kStripeWidth = 6;
constexpr int kHorizontalPadding = 32;
constexpr int kVerticalPadding = 22;

qreal maxTextWidth(bool warning)
{
    // Both limits give the same widest card: 388 + 32 and 6 + 382 + 32 are each 420 px.
    return warning ? 382 : 388;
}

int textLeft(bool warning)
{
    return warning ? 22 : 16;
}

// One layout for measuring and painting, so the painted lines are exactly the measured ones.
qreal layoutText(QTextLayout& layout, qreal width)
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(layout.font()).leading();
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Leading goes between lines only, so a single line's height has none.
        if (line.lineNumber() > 0)
            height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

QPainterPath cardPath(QSize size)
{
    QPainterPath card;
    // The half-pixel inset puts the 1 px border on whole pixels: a 133 px wide card has its path
    // from 0.5 to 132.5 and its stroke from 0 to 133.
    card.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 10, 10);
    return card;
}

QPen borderPen(bool warning)
{
    const QColor colour = warning ? QColor(255, 176, 64, 90) : QColor(255, 255, 255, 34);
    return QPen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QRect availableArea(QRect const& anchor)
{
    // The anchor's centre picks the screen. A centre outside all screens falls back to the primary
    // one, and with no screen at all a fixed area still allows a placement.
    QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

}

QPoint toastPosition(QSize const& size, QRect const& anchor, QRect const& area)
{
    const int width = size.width();
    const int height = size.height();
    int wantedY = area.top() + kTopOffset;
    int centreSum = area.left() + area.right();
    if (anchor.isValid()) {
        // With an area bottom of 799 and a 40 px high toast, an anchor bottom of 741 keeps the
        // toast below (791 does not exceed 791); at 742 it goes over the anchor.
        const bool reachesBottom = anchor.bottom() + height + kAnchorGap > area.bottom() - kEdgeMargin;
        wantedY = reachesBottom ? anchor.top() - height - kAnchorGap : anchor.bottom() + kAnchorGap;
        centreSum = anchor.left() + anchor.right();
    }
    int x = centreSum / 2 - width / 2;
    // The upper limit is applied first and the lower one last, so a toast larger than the area
    // keeps its left and top margins and overflows to the right and bottom.
    x = std::min(x, std::max(area.left() + kEdgeMargin, area.right() - width - kEdgeMargin));
    x = std::max(x, area.left() + kEdgeMargin);
    int y = std::min(wantedY, std::max(area.top() + kEdgeMargin, area.bottom() - height - kEdgeMargin));
    y = std::max(y, area.top() + kEdgeMargin);
    return {x, y};
}

QSize toastSize(QSizeF const& textBox, bool warning)
{
    // A warning text 100.2 px wide rounds up to 101 and gives a width of 6 + 101 + 32 = 139.
    // Rounding down would make the painted line narrower than the measured one and could wrap it
    // again.
    const qreal textWidth = std::min(maxTextWidth(warning), std::ceil(textBox.width()));
    const qreal width = std::ceil((warning ? kStripeWidth : 0) + textWidth + kHorizontalPadding);
    const qreal height = std::ceil(std::ceil(textBox.height()) + kVerticalPadding);
    return {int(width), int(height)};
}

QSizeF toastTextBox(QString const& text, QFont const& font, qreal maxWidth)
{
    QTextLayout layout(text, font);
    const qreal height = layoutText(layout, maxWidth);
    qreal width = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        width = std::max(width, layout.lineAt(i).naturalTextWidth());
    return {width, height};
}

QPointer<KvToast> KvToast::instance_;

KvToast::KvToast(QString const& text, bool warning)
    : text(text)
    , warning(warning)
{
    // On X11 WA_TransparentForMouseEvents does not pass clicks through a top-level window: an
    // empty input shape does, and a reparenting window manager's frame would still catch them.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                   | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Kavelo"));
    // The text is painted, not held by a label: screen readers (and tests) read it from here.
    setAccessibleName(text);
    QFont toastFont = font();
    toastFont.setPointSizeF(12.5);
    // paintEvent() lays the text out with font(), so the widget must carry the same font the size
    // below is measured with.
    setFont(toastFont);

    setFixedSize(toastSize(toastTextBox(text, toastFont, maxTextWidth(warning)), warning));
    new WindowOutlineShape(this, [this] { return paintedRegion(cardPath(size()), borderPen(this->warning)); });

    lifeTimer = new QTimer(this);
    lifeTimer->setSingleShot(true);
    lifeTimer->setInterval(lifetimeMs);
    connect(lifeTimer, &QTimer::timeout, this, &KvToast::fadeOut);
    lifeTimer->start();
}

KvToast::~KvToast() = default;

void KvToast::show(QString const& text, bool warning, QRect const& anchor)
{
    if (text.isEmpty())
        return;
    if (instance_)
        instance_->close();
    auto* toast = new KvToast(text, warning);
    placeNear(toast, anchor);
    toast->QWidget::show();
    toast->raise();
    instance_ = toast;
}

void KvToast::placeNear(QWidget* widget, QRect const& anchor)
{
    widget->move(toastPosition(widget->size(), anchor, availableArea(anchor)));
}

void KvToast::fadeOut()
{
    auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
    animation->setDuration(fadeMs);
    // Starts from the current opacity. The end of the animation closes the widget, and
    // WA_DeleteOnClose then frees it with its children.
    animation->setStartValue(windowOpacity());
    animation->setEndValue(0.0);
    connect(animation, &QPropertyAnimation::finished, this, &QWidget::close);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KvToast::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath card = cardPath(size());
    painter.fillPath(card, QColor(18, 23, 31, 243));
    if (warning) {
        painter.save();
        // The clip keeps the stripe inside the rounded corners. It is dropped again before the
        // border is drawn, whose outer half lies beyond the path.
        painter.setClipPath(card);
        painter.fillRect(QRectF(0.5, 9.5, 3, height() - 1 - 18), QColor(0xff, 0xb0, 0x40));
        painter.restore();
    }
    painter.setPen(borderPen(warning));
    painter.drawPath(card);

    // Both corner points are inclusive: a 139 px wide warning card gives 22 to 122, exactly the
    // 101 px toastSize() counted for the text.
    const QRect textRect(QPoint(textLeft(warning), 0), QPoint(width() - 17, height() - 1));
    QTextLayout layout(text, font());
    const qreal textHeight = layoutText(layout, textRect.width());
    painter.setPen(warning ? QColor(0xff, 0xe2, 0xbe) : QColor(0xe9, 0xf0, 0xf9));
    layout.draw(&painter, QPointF(textRect.left(), textRect.top() + (textRect.height() - textHeight) / 2));
}
