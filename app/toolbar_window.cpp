/*
 * Builds a floating capture toolbar and runs its docking, dragging and auto-hiding. The rectangle
 * functions at the top hold no state, and the small widget classes paint themselves. In the
 * window, cardGeometry is the card's rectangle in global coordinates and applyGeometry turns it
 * into a window position, either the full card with its margin or a thin edge tab. User input
 * changes dockEdge, autoHide, collapsed or cardGeometry first, and only then applies the geometry
 * and saves the settings. Button and menu clicks go through member pointers into ToolbarActions,
 * so the controls can be built before setActions supplies the callbacks.
 */
#include "app/toolbar_window.h"

#include "app/app_settings.h"
#include "app/glyph_icons.h"
#include "app/kavelo_i18n.h"
#include "app/window_outline.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ToolbarGeometry {

namespace {

// Differs from QRect::center() by one pixel for even sizes: x 0 with width 10 gives 5 here, where
// QRect::center() gives 4.
QPoint centreOf(QRect const& rect)
{
    return {rect.x() + rect.width() / 2, rect.y() + rect.height() / 2};
}

}

// Unknown or empty text becomes None, so a missing or damaged setting starts the toolbar undocked.
ToolbarDock dockFromText(QString const& text)
{
    if (text == QLatin1String("left"))
        return ToolbarDock::Left;
    if (text == QLatin1String("right"))
        return ToolbarDock::Right;
    if (text == QLatin1String("top"))
        return ToolbarDock::Top;
    return ToolbarDock::None;
}

// The inverse of dockFromText. The word for None has no test of its own there and comes back
// through its final return, so the round trip holds for the four values.
QString dockText(ToolbarDock dock)
{
    switch (dock) {
    case ToolbarDock::Left:
        return QStringLiteral("left");
    case ToolbarDock::Right:
        return QStringLiteral("right");
    case ToolbarDock::Top:
        return QStringLiteral("top");
    case ToolbarDock::None:
        break;
    }
    return QStringLiteral("none");
}

// QRect::right() and bottom() are the last pixel inside, hence the + 1. In an area spanning x 0 to
// 1919, a 520 wide card at 1700 moves to 1919 - 520 + 1 = 1400. A card larger than the area would
// get a negative limit; the inner max then pins it to the area's left or top, so its start stays
// visible.
QRect clampCard(QRect card, QRect area)
{
    const int x = std::max(area.left(), std::min(card.left(), std::max(area.left(), area.right() - card.width() + 1)));
    const int y = std::max(area.top(), std::min(card.top(), std::max(area.top(), area.bottom() - card.height() + 1)));
    card.moveTopLeft({x, y});
    return card;
}

// Clamping comes first so that the axis along the edge is inside the area too; the switch then
// fixes only the axis across it. With None the card is merely clamped.
QRect placeCard(QRect card, QRect area, ToolbarDock dock)
{
    card = clampCard(card, area);
    switch (dock) {
    case ToolbarDock::Left:
        card.moveLeft(area.left());
        break;
    case ToolbarDock::Right:
        card.moveRight(area.right());
        break;
    case ToolbarDock::Top:
        card.moveTop(area.top());
        break;
    case ToolbarDock::None:
        break;
    }
    return card;
}

// Example: x 2147483647 becomes 16777216, so adding a width to it still fits an int.
QPoint boundedPosition(QPoint saved)
{
    return {std::clamp(saved.x(), -kPositionLimit, kPositionLimit), std::clamp(saved.y(), -kPositionLimit, kPositionLimit)};
}

QRect initialCard(QPoint saved, QSize size, QRect area)
{
    // A stored position is outside input: near ±2³¹ the rectangle arithmetic would overflow.
    saved = boundedPosition(saved);
    const int centredX = (area.left() + area.right()) / 2 - size.width() / 2;
    // A null point is what restoreState reads when nothing is stored. For a 520 x 44 card in a
    // 1920 x 1080 area this gives x = 959 - 260 = 699 and y = 1079 - 44 - 96 = 939.
    if (saved.isNull())
        return {QPoint(centredX, area.bottom() - size.height() - 96), size};
    QRect card(saved, size);
    // The area is widened by 8 px, so a card just outside the edge keeps its stored place and is
    // only pulled back by the placeCard call that follows in restoreState. A card further away is
    // centred on both axes.
    if (!card.intersects(area.adjusted(-8, -8, 8, 8)))
        card.moveTopLeft({centredX, (area.top() + area.bottom()) / 2 - size.height() / 2});
    return card;
}

// Distances are signed: a card dragged past an edge has a negative one and so counts as nearest to
// it. The bottom edge is not measured, since there is no dock for it.
ToolbarDock snapEdge(QRect card, QRect area)
{
    if (!area.isValid() || !card.isValid())
        return ToolbarDock::None;
    const int left = card.left() - area.left();
    const int right = area.right() - card.right();
    const int top = card.top() - area.top();
    // A distance of exactly kSnapDistance still docks; one pixel more does not.
    if (std::min({left, right, top}) > kSnapDistance)
        return ToolbarDock::None;
    // On a tie left wins over right and top, and right wins over top. With left 10, right 1390 and
    // top 5 the first test fails, right <= top fails too, and the card docks to the top.
    if (left <= std::min(right, top))
        return ToolbarDock::Left;
    return right <= top ? ToolbarDock::Right : ToolbarDock::Top;
}

// The tab is centred on the card along the edge, so expanding happens around the place where the
// tab was. The literals follow from kTopTab and kSideTab and must change with them: 39 is half of
// 78, and 83 is 78 + 5.
QRect collapsedTab(QRect card, QRect area, ToolbarDock dock)
{
    if (!area.isValid())
        area = kFallbackArea;
    const QPoint centre = centreOf(card);
    if (dock == ToolbarDock::Top) {
        // Keeps 6 px free at both ends of the edge. With area.right() 1919 the largest x is 1836,
        // so the tab covers 1836 to 1913. A card at x 699 with width 520 has its centre at 959 and
        // its tab at 920.
        const int x = std::max(area.left() + 6, std::min(centre.x() - 39, std::max(area.right() - 83, area.left() + 6)));
        return {QPoint(x, area.top()), kTopTab};
    }
    const int y = std::max(area.top() + 6, std::min(centre.y() - 39, std::max(area.bottom() - 83, area.top() + 6)));
    // The side tab is 9 px wide, so starting at right() - 8 makes its last column the last column
    // of the area.
    const int x = dock == ToolbarDock::Right ? area.right() - 8 : area.left();
    return {QPoint(x, y), kSideTab};
}

QPainterPath tabOutline(QSize tab, ToolbarDock dock)
{
    const double w = tab.width();
    const double h = tab.height();
    // Half of the shorter side caps the radius so that two corners cannot overlap: a 9 px thick
    // tab gets 4.5 instead of 5.5.
    const double r = std::min(5.5, std::min(w, h) / 2);
    QPainterPath outline;
    if (dock == ToolbarDock::Left) {
        outline.moveTo(0, 0);
        outline.lineTo(w - r, 0);
        outline.quadTo(w, 0, w, r);
        outline.lineTo(w, h - r);
        outline.quadTo(w, h, w - r, h);
        outline.lineTo(0, h);
    } else if (dock == ToolbarDock::Right) {
        outline.moveTo(w, 0);
        outline.lineTo(r, 0);
        outline.quadTo(0, 0, 0, r);
        outline.lineTo(0, h - r);
        outline.quadTo(0, h, r, h);
        outline.lineTo(w, h);
    } else {
        outline.moveTo(0, 0);
        outline.lineTo(w, 0);
        outline.lineTo(w, h - r);
        outline.quadTo(w, h, w - r, h);
        outline.lineTo(r, h);
        outline.quadTo(0, h, 0, h - r);
    }
    outline.closeSubpath();
    return outline;
}

QRegion paintedOutline(QSize window, bool collapsed, ToolbarDock dock)
{
    // A collapsed window has exactly the tab's size, so the outline takes the whole window, with
    // no margin to remove.
    if (collapsed && dock != ToolbarDock::None)
        return outlineRegion(tabOutline(window, dock));
    // The card is painted rounded by 14 px; its drop shadow stays off the screen.
    const QRect card = QRect(QPoint(0, 0), window).adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
    return roundedRectRegion(QRectF(card), 14);
}

}

namespace {

using ToolbarGeometry::kFallbackArea;
// The single-shot autoHideTimer runs with one of three delays: this one after the pointer leaves,
// the next while autoHideTick finds the toolbar still in use, and the third when auto-hide is
// switched on with the pointer elsewhere.
constexpr int kLeaveDelayMs = 420;
constexpr int kRecheckDelayMs = 300;
constexpr int kAutoHideOnDelayMs = 500;
constexpr int kWindowIconDelayMs = 250;

// The card's colours. The card and its controls paint themselves: a style sheet would be parsed and
// matched for every control while the toolbar is first built and polished.
const QColor kCardTop(0x1f, 0x2d, 0x40);
const QColor kCardBottom(0x13, 0x1c, 0x29);
const QColor kCardBorder(0x35, 0x45, 0x5b);
const QColor kSeparator(0x33, 0x42, 0x5a);
const QColor kChipBackground(0x22, 0x30, 0x3f);
const QColor kChipTextEmpty(0x6f, 0x82, 0x9a);
const QColor kChipTextSize(0xa9, 0xba, 0xcd);
// Must equal the radius 14 in paintedOutline, or the cut window and the painted corners no longer
// match.
constexpr int kCardRadius = 14;
constexpr int kButtonRadius = 9;
constexpr int kChipRadius = 7;
constexpr int kPrimaryPadding = 12;

const char* const kMenuStyle =
    "QMenu {background:#182231;color:#e6eefb;border:1px solid #3d4f68;border-radius:10px;padding:6px;}"
    "QMenu::item {padding:6px 22px 6px 14px;border-radius:6px;}"
    "QMenu::item:selected {background:#2b3a4f;}"
    "QMenu::separator {height:1px;background:#33425a;margin:5px 8px;}";

QString toolbarText(char const* text)
{
    return KaveloI18n::tr("Toolbar", text);
}

// The logo takes no part in the layout (the grip has a fixed size): the grip decodes it at its first
// paint, so the window's first showing never waits for it.
class ToolbarGrip : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Setting the pixmap before the base class paints shows the logo in this same paint. Later
    // paints find a pixmap and skip the decoding.
    void paintEvent(QPaintEvent* event) override
    {
        if (pixmap().isNull())
            setPixmap(makeLogoPixmap(20, 2));
        QLabel::paintEvent(event);
    }
};

// The toolbar's two texts, drawn unhinted: FreeType's hinter first analyses the whole face, which
// for the Chinese fallback font costs the start several milliseconds before the toolbar can show.
QFont labelFont(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The card: a vertical gradient in a rounded rectangle with a 1 px border.
class ToolbarCard : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path, so the half pixel inset makes the border cover whole
        // pixels instead of blurring over two. The path's radius is 0.5 smaller for the same
        // reason: 13.5 plus half the pen gives the outer 14.
        const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient fill(outline.topLeft(), outline.bottomLeft());
        fill.setColorAt(0, kCardTop);
        fill.setColorAt(1, kCardBottom);
        painter.setPen(QPen(kCardBorder, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(outline, kCardRadius - 0.5, kCardRadius - 0.5);
    }
};

// A toolbar button: a rounded background for its state under the icon (and the primary button's
// text beside it). The more button shows no menu arrow.
class ToolbarButton : public QToolButton {
public:
    enum class Kind { Plain, Primary };

    ToolbarButton(Kind kind, QWidget* parent)
        : QToolButton(parent)
        , kind(kind)
    {
        // Makes Qt repaint the button when the pointer enters or leaves, which the underMouse()
        // tests in the background methods rely on.
        setAttribute(Qt::WA_Hover);
        if (kind == Kind::Primary) {
            setFont(labelFont(font(), QFont::DemiBold));
        }
    }

    // Must agree with the positions used in paintEvent. With a 20 px icon, a 30 px text and 4 px
    // spaces the width is 12 + 20 + 4 + 38 + 12 = 86. Buttons without text keep Qt's own hint.
    QSize sizeHint() const override
    {
        if (kind != Kind::Primary || text().isEmpty())
            return QToolButton::sizeHint();
        // As Qt's tool button measures it: the text with a space either side.
        const int textWidth = fontMetrics().horizontalAdvance(text()) + 2 * fontMetrics().horizontalAdvance(QLatin1Char(' '));
        return {kPrimaryPadding + iconSize().width() + kIconTextGap + textWidth + kPrimaryPadding, 30};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF area(rect());
        if (kind == Kind::Primary) {
            painter.setBrush(primaryBackground(area));
        } else {
            painter.setBrush(plainBackground());
        }
        painter.drawRoundedRect(area, kButtonRadius, kButtonRadius);
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        const QSize glyph = iconSize();
        // A primary button without text is drawn like a plain one, with the icon centred, matching
        // the same test in sizeHint.
        if (kind != Kind::Primary || text().isEmpty()) {
            icon().paint(&painter, QRect(QPoint((width() - glyph.width()) / 2, (height() - glyph.height()) / 2), glyph),
                         Qt::AlignCenter, mode);
            return;
        }
        // The icon centred in its width plus the gap, the text after it.
        const QRect iconArea(kPrimaryPadding, (height() - glyph.height()) / 2, glyph.width() + kIconTextGap, glyph.height());
        icon().paint(&painter, iconArea, Qt::AlignCenter, mode);
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(iconArea.right() + 1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int kIconTextGap = 4;

    // The pressed state is tested first and wins over hover, since the pointer is normally over a
    // button while it is pressed.
    QBrush primaryBackground(QRectF const& area) const
    {
        if (isDown())
            return QColor(0x1d, 0x4e, 0xd8);
        const bool hover = underMouse();
        QLinearGradient fill(area.topLeft(), area.bottomLeft());
        fill.setColorAt(0, hover ? QColor(0x66, 0xa7, 0xff) : QColor(0x4b, 0x95, 0xf8));
        fill.setColorAt(1, hover ? QColor(0x3b, 0x82, 0xf6) : QColor(0x25, 0x63, 0xeb));
        return fill;
    }

    // The order of the tests is the priority. A checked button keeps its background even when
    // disabled, and a disabled one shows neither press nor hover.
    QBrush plainBackground() const
    {
        if (isChecked())
            return QColor(0x1e, 0x3a, 0x5f);
        if (!isEnabled())
            return Qt::NoBrush;
        if (isDown())
            return QColor(0x22, 0x30, 0x3f);
        if (underMouse())
            return QColor(0x2d, 0x3e, 0x55);
        return Qt::NoBrush;
    }

    Kind kind;
};

// The size or shortcut chip: small text on a rounded background.
class ToolbarChip : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before QLabel::paintEvent opens its own, because a
            // widget can have only one active painter at a time. The background has to come first
            // so that the text lies on top.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kChipBackground);
            painter.drawRoundedRect(QRectF(rect()), kChipRadius, kChipRadius);
        }
        QLabel::paintEvent(event);
    }
};

void setTextColour(QWidget* widget, QColor const& colour)
{
    // Changes a copy of the palette and sets it back, so the other colour roles stay as they were.
    // QLabel draws its plain text with WindowText.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

}

ToolbarWindow::ToolbarWindow(AppSettings& appSettings)
    : settings(appSettings)
{
    // Has to run before restoreState, which measures the row and sets the check marks on the pin
    // button and the menu action.
    buildUi();
    restoreState();
    // The function reads size, collapsed and dockEdge when it is called, so it describes the
    // current state and not the one at construction.
    auto* outlineShape = new WindowOutlineShape(this, [this] {
        return ToolbarGeometry::paintedOutline(size(), collapsed, dockEdge);
    });
    // Cut to the card (no compositor), the window shows nothing of the shadow: blurring it for
    // every paint of the card would be work for nothing.
    outlineShape->onShapedChanged = [this](bool shaped) { card->graphicsEffect()->setEnabled(!shaped); };
}

ToolbarWindow::~ToolbarWindow() = default;

// The order of the calls is the order on screen, as makeButton and makeSeparator append to row.
// That is why card, rowHost and row are created before the first control.
void ToolbarWindow::buildUi()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Lets the margin around the card and the area outside its rounded corners show what lies
    // behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    // Qt otherwise shows tooltips only in an active window, and the toolbar is mostly used while
    // another application has the focus.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("Kavelo"));
    // The window manager's icon is rendered in seven sizes when the window is created: it follows the
    // first showing instead of holding it up.
    QTimer::singleShot(kWindowIconDelayMs, this, [this] { setWindowIcon(makeAppIcon()); });

    card = new ToolbarCard(this);
    card->setObjectName(QStringLiteral("toolbarCard"));
    card->setCursor(Qt::OpenHandCursor);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    rowHost = new QWidget(card);
    rowHost->setObjectName(QStringLiteral("toolbarRowHost"));
    cardLayout->addWidget(rowHost);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(34);
    shadow->setOffset(0, 7);
    shadow->setColor(QColor(0, 0, 0, 150));
    // The effect draws outside the card's rectangle, into the kWindowMargin that applyGeometry
    // leaves around it.
    card->setGraphicsEffect(shadow);
    row = new QHBoxLayout(rowHost);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(2);

    auto* grip = new ToolbarGrip(card);
    grip->setFixedSize(28, 30);
    grip->setAlignment(Qt::AlignCenter);
    grip->setCursor(Qt::OpenHandCursor);
    grip->setToolTip(toolbarText("按住拖动工具条 · 拖到屏幕边缘会自动收起"));
    grip->setAccessibleName(toolbarText("Kavelo 工具条"));
    // The label takes hover for its tooltip and ignores presses, which then drag the window.
    row->addWidget(grip);

    const QColor white(QStringLiteral("#ffffff"));
    const QColor muted(QStringLiteral("#cfdcec"));
    // Width 0 leaves the width to sizeHint, so the button can grow with a longer translated text;
    // the minimum set below is its lower bound.
    primaryButton = makeButton(0, white, toolbarText("区域截图"), &ToolbarActions::onRegionCapture, 0, true);
    primaryButton->setObjectName(QStringLiteral("capturePrimary"));
    primaryButton->setText(toolbarText("截图"));
    primaryButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    primaryButton->setMinimumWidth(76);
    makeButton(1, muted, toolbarText("全屏截图"), &ToolbarActions::onFullScreenCapture, 34);
    makeButton(2, muted, toolbarText("窗口截图"), &ToolbarActions::onWindowCapture, 34);
    makeButton(3, muted, toolbarText("长截图"), &ToolbarActions::onScrollingCapture, 34);
    makeButton(13, muted, toolbarText("屏幕录制（选择区域，静音）"), &ToolbarActions::onScreenRecording, 34);
    makeSeparator();
    makeButton(11, muted, toolbarText("打开图片并标注  Ctrl+O（也可拖入图片）"), &ToolbarActions::onOpenImage, 34);
    makeButton(4, muted, toolbarText("截图历史"), &ToolbarActions::onOpenHistory, 34);
    makeButton(5, muted, toolbarText("设置"), &ToolbarActions::onOpenSettings, 34);
    makeSeparator();
    copyLatestButton = makeButton(6, muted, toolbarText("复制最近截图"), &ToolbarActions::onCopyLatest, 34);
    saveLatestButton = makeButton(7, muted, toolbarText("保存最近截图为 PNG"), &ToolbarActions::onSaveLatest, 34);
    // setActions only ever disables controls, so these two stay disabled after it even when their
    // actions exist. Enabling them is left to whoever uses the public pointers.
    copyLatestButton->setEnabled(false);
    saveLatestButton->setEnabled(false);

    row->addSpacing(2);
    chip = new ToolbarChip(shortcutText, card);
    chip->setObjectName(QStringLiteral("toolbarChip"));
    chip->setAlignment(Qt::AlignCenter);
    chip->setContentsMargins(8, 2, 8, 2);
    QFont chipFont = labelFont(chip->font(), QFont::Normal);
    chipFont.setPixelSize(11);
    chip->setFont(chipFont);
    chip->setFixedHeight(20);
    // With a fixed policy the chip is as wide as its text needs, so a new text can change the
    // width of the whole row.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTextColour(chip, kChipTextEmpty);
    row->addWidget(chip);
    row->addSpacing(2);

    // No slot is passed, so the button is not in slotControls and setActions leaves it alone; it
    // acts on the window itself.
    pinButton = makeButton(9, muted, QString(), nullptr, 30);
    pinButton->setObjectName(QStringLiteral("pinButton"));
    pinButton->setCheckable(true);
    pinButton->setToolTip(toolbarText("固定显示（关掉后移开鼠标会自动收起）"));
    // Checked means pinned, the opposite of auto-hide. The clicked signal is not sent by
    // setChecked, so syncChecks can update the button without calling setAutoHide again.
    connect(pinButton, &QToolButton::clicked, this, [this](bool checked) { setAutoHide(!checked); });

    moreButton = makeButton(8, muted, toolbarText("更多操作"), nullptr, 30);
    moreButton->setPopupMode(QToolButton::InstantPopup);
    // QToolButton does not take ownership of the menu; it is a member of the window and serves the
    // context menu as well.
    moreButton->setMenu(&menu);

    buildMenu();
    // Single shot, so a running wait is simply replaced by the next start, and autoHideTick must
    // start it again if it wants another look.
    autoHideTimer.setSingleShot(true);
    connect(&autoHideTimer, &QTimer::timeout, this, [this] { autoHideTick(); });
}

// The slot names a member of ToolbarActions, not a function. It is looked up by run at the moment
// of the click, so actions may still be empty here. The pair kept in slotControls lets setActions
// find the control later.
QToolButton* ToolbarWindow::makeButton(int glyph, QColor colour, QString const& tooltip, Slot slot, int width, bool primary)
{
    auto* button = new ToolbarButton(primary ? ToolbarButton::Kind::Primary : ToolbarButton::Kind::Plain, card);
    button->setIcon(makeGlyphIcon(glyph, colour, 20));
    button->setIconSize(QSize(20, 20));
    button->setFixedHeight(30);
    if (width > 0)
        button->setFixedWidth(width);
    button->setCursor(Qt::PointingHandCursor);
    // Clicking a button does not move the keyboard focus to it.
    button->setFocusPolicy(Qt::NoFocus);
    if (!tooltip.isEmpty()) {
        button->setToolTip(tooltip);
        button->setAccessibleName(tooltip);
    }
    if (slot) {
        connect(button, &QToolButton::clicked, this, [this, slot] { run(slot); });
        slotControls.append({button, slot});
    }
    row->addWidget(button);
    return button;
}

void ToolbarWindow::makeSeparator()
{
    auto* separator = new QWidget(card);
    separator->setObjectName(QStringLiteral("toolbarSeparator"));
    // A plain QWidget paints nothing by itself; with this flag Qt fills it with the palette's
    // Window colour set below.
    separator->setAutoFillBackground(true);
    QPalette palette = separator->palette();
    palette.setColor(QPalette::Window, kSeparator);
    separator->setPalette(palette);
    separator->setFixedSize(1, 18);
    row->addWidget(separator);
}

QAction* ToolbarWindow::addMenuAction(QString const& text, Slot slot)
{
    QAction* action = menu.addAction(text);
    connect(action, &QAction::triggered, this, [this, slot] { run(slot); });
    slotControls.append({action, slot});
    return action;
}

void ToolbarWindow::buildMenu()
{
    // Styled when it first opens: a style sheet costs the start its parsing and polishing.
    connect(&menu, &QMenu::aboutToShow, this, [this] {
        if (menu.styleSheet().isEmpty())
            menu.setStyleSheet(QString::fromLatin1(kMenuStyle));
    });
    addMenuAction(toolbarText("打开图片并标注…  Ctrl+O"), &ToolbarActions::onOpenImage);
    addMenuAction(toolbarText("粘贴图片并标注  Ctrl+V"), &ToolbarActions::onPasteImage);
    addMenuAction(toolbarText("屏幕录制…"), &ToolbarActions::onScreenRecording);
    addMenuAction(toolbarText("恢复贴图操作"), &ToolbarActions::onRestorePins);
    menu.addSeparator();
    autoHideAction = menu.addAction(toolbarText("贴边时自动收起"));
    autoHideAction->setCheckable(true);
    // Unlike clicked on the pin button, toggled is also sent by setChecked, which is why
    // syncChecks blocks this action's signals.
    connect(autoHideAction, &QAction::toggled, this, [this](bool on) { setAutoHide(on); });
    menu.addSeparator();
    // The dock entries call the window directly and are not slot controls, so they stay enabled
    // whatever setActions receives.
    connect(menu.addAction(toolbarText("停靠到左侧边缘")), &QAction::triggered, this, [this] { dockTo(ToolbarDock::Left); });
    connect(menu.addAction(toolbarText("停靠到右侧边缘")), &QAction::triggered, this, [this] { dockTo(ToolbarDock::Right); });
    connect(menu.addAction(toolbarText("停靠到顶部边缘")), &QAction::triggered, this, [this] { dockTo(ToolbarDock::Top); });
    connect(menu.addAction(toolbarText("取消停靠")), &QAction::triggered, this, [this] { undock(); });
    menu.addSeparator();
    addMenuAction(toolbarText("设置…"), &ToolbarActions::onOpenSettings);
    updateAction = addMenuAction(toolbarText("检查更新…"), &ToolbarActions::onCheckUpdates);
    addMenuAction(toolbarText("隐藏到托盘"), &ToolbarActions::onHideToTray);
    menu.addSeparator();
    addMenuAction(toolbarText("退出 Kavelo"), &ToolbarActions::onQuit);
}

void ToolbarWindow::setActions(ToolbarActions newActions)
{
    actions = std::move(newActions);
    // A control whose action is not available shows so, rather than doing nothing.
    for (auto const& [control, slot] : slotControls) {
        const bool available = static_cast<bool>(actions.*slot);
        // slotControls holds menu actions and buttons alike as QObject pointers, and the casts
        // tell them apart. An available control fails both conditions and is left unchanged.
        if (auto* action = qobject_cast<QAction*>(control); action && !available)
            action->setEnabled(false);
        else if (auto* widget = qobject_cast<QWidget*>(control); widget && !available)
            widget->setEnabled(false);
    }
}

void ToolbarWindow::run(Slot slot) const
{
    // Calling an empty std::function throws, so a missing action is skipped here.
    if (actions.*slot)
        (actions.*slot)();
}

// The text is stored even while the chip shows a capture size, so setLastCaptureSize can bring it
// back when the size is cleared.
void ToolbarWindow::setShortcutText(QString const& text)
{
    shortcutText = text;
    const QString tip = text.isEmpty() ? toolbarText("区域截图") : toolbarText("区域截图  %1").arg(text);
    primaryButton->setToolTip(tip);
    primaryButton->setAccessibleName(tip);
    if (!hasCaptureSize)
        chip->setText(text);
}

void ToolbarWindow::setLastCaptureSize(QSize size)
{
    // A default QSize is -1 x -1, so passing QSize() clears the size and returns the chip to the
    // shortcut, as restoreState does.
    hasCaptureSize = size.width() >= 1 && size.height() >= 1;
    if (hasCaptureSize) {
        chip->setText(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()));
        setTextColour(chip, kChipTextSize);
        chip->setToolTip(toolbarText("最近一张截图尺寸"));
    } else {
        chip->setText(shortcutText);
        setTextColour(chip, kChipTextEmpty);
        chip->setToolTip(toolbarText("区域截图快捷键"));
    }
    // The new text can change the row's width. relayout has to come first, because applyGeometry
    // sizes the window from contentSize.
    relayout();
    applyGeometry();
}

// The text has three states: no known version, a version with a link, and a version without one.
// The item runs the same action in all of them.
void ToolbarWindow::setAvailableUpdate(QString const& version, bool downloadable)
{
    availableUpdateVersion = version;
    if (!updateAction)
        return;
    if (version.isEmpty())
        updateAction->setText(toolbarText("检查更新…"));
    else if (downloadable)
        updateAction->setText(toolbarText("有新版本 %1，去下载…").arg(version));
    else
        // Choosing the item then checks again rather than opening anything.
        updateAction->setText(KaveloI18n::tr("Update", "有新版本 %1（没有可打开的下载地址）").arg(version));
}

void ToolbarWindow::showAndActivate()
{
    if (isMinimized())
        showNormal();
    else if (isHidden())
        show();
    // Comes after showing because fadeIn does nothing for a window that is not visible.
    setCollapsed(false);
    raise();
    activateWindow();
}

QRect ToolbarWindow::screenArea() const
{
    // An expanded toolbar uses cardGeometry, which during a change may already be ahead of the
    // window's real position. A collapsed one uses the window's centre, so the area is that of the
    // screen the window is on.
    const QPoint reference = collapsed ? mapToGlobal(QPoint(width() / 2, height() / 2))
                                       : QPoint(cardGeometry.x() + cardGeometry.width() / 2,
                                                cardGeometry.y() + cardGeometry.height() / 2);
    QScreen* screen = QGuiApplication::screenAt(reference);
    // screenAt returns null for a point outside all screens; the primary screen then stands in,
    // and kFallbackArea if there is none.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : kFallbackArea;
}

// The collapsed branch leaves cardGeometry untouched, so expanding returns the card to its old
// place. Expanded, the window is 16 px larger on each side: a 520 x 44 card at (699, 939) gives a
// 552 x 76 window at (683, 923). The fixed size must be set anew each time because it is what
// holds the window at its size.
void ToolbarWindow::applyGeometry()
{
    if (collapsed && dockEdge != ToolbarDock::None) {
        const QRect tab = ToolbarGeometry::collapsedTab(cardGeometry, screenArea(), dockEdge);
        setFixedSize(tab.size());
        move(tab.topLeft());
        return;
    }
    const int margin = ToolbarGeometry::kWindowMargin;
    setFixedSize(contentSize + QSize(2 * margin, 2 * margin));
    card->setGeometry(QRect(QPoint(margin, margin), contentSize));
    move(cardGeometry.topLeft() - QPoint(margin, margin));
}

void ToolbarWindow::relayout()
{
    // Brings the layout up to date first, so that the size hint includes a text changed just
    // before.
    row->activate();
    const QSize size = rowHost->sizeHint();
    if (size == contentSize)
        return;
    contentSize = size;
    // The first call comes from restoreState before the card has a place, and then only the size
    // is recorded. Later the card is placed again, so one docked right grows to the left: in an
    // area ending at 1919, going from 520 to 560 wide moves its left side from 1400 to 1360.
    if (cardGeometry.isValid()) {
        cardGeometry.setSize(size);
        cardGeometry = ToolbarGeometry::placeCard(cardGeometry, screenArea(), dockEdge);
    }
}

void ToolbarWindow::restoreState()
{
    QSettings& store = settings.store;
    autoHide = store.value(QStringLiteral("toolbar/autoHide"), true).toBool();
    dockEdge = ToolbarGeometry::dockFromText(store.value(QStringLiteral("toolbar/dock")).toString());
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect area = primary ? primary->availableGeometry() : kFallbackArea;
    // contentSize must be measured before initialCard uses it to place the card.
    relayout();
    const QPoint saved = store.value(QStringLiteral("toolbar/position"), QPoint()).toPoint();
    cardGeometry = ToolbarGeometry::placeCard(ToolbarGeometry::initialCard(saved, contentSize, area), area, dockEdge);
    // Set directly, because setCollapsed refuses to collapse a window that is not yet visible. The
    // collapsed state is not stored but derived from dock and auto-hide.
    collapsed = dockEdge != ToolbarDock::None && autoHide;
    card->setVisible(!collapsed);
    applyGeometry();
    syncChecks();
    setLastCaptureSize(QSize());
}

// Stores the card's corner, not the window's, so the margin is not part of the setting and
// initialCard can use the value unchanged. A collapsed toolbar stores its expanded position. The
// sync writes at once instead of at some later time.
void ToolbarWindow::saveState()
{
    QSettings& store = settings.store;
    store.setValue(QStringLiteral("toolbar/dock"), ToolbarGeometry::dockText(dockEdge));
    store.setValue(QStringLiteral("toolbar/position"), cardGeometry.topLeft());
    store.setValue(QStringLiteral("toolbar/autoHide"), autoHide);
    store.sync();
}

// Brings both controls in line with autoHide. Without the blocker, setChecked would send toggled
// and so enter setAutoHide again from within itself.
void ToolbarWindow::syncChecks()
{
    pinButton->setChecked(!autoHide);
    const QSignalBlocker blocker(autoHideAction);
    autoHideAction->setChecked(autoHide);
}

void ToolbarWindow::dockTo(ToolbarDock edge)
{
    if (edge == ToolbarDock::None) {
        undock();
        return;
    }
    const bool wasCollapsed = collapsed;
    // Expanding first makes screenArea look at the card instead of the old tab, and lets
    // applyGeometry restore the full size before the move to the new edge.
    collapsed = false;
    card->show();
    dockEdge = edge;
    cardGeometry = ToolbarGeometry::placeCard(cardGeometry, screenArea(), dockEdge);
    applyGeometry();
    saveState();
    syncChecks();
    // Collapses last, when the new edge is applied and saved, so the tab appears at the new edge.
    // A hidden window stays expanded here.
    if ((wasCollapsed || autoHide) && isVisible())
        setCollapsed(true);
}

// The card stays where it is, even directly at the edge. The autoHide setting is kept but has no
// effect until the next docking.
void ToolbarWindow::undock()
{
    dockEdge = ToolbarDock::None;
    collapsed = false;
    card->show();
    applyGeometry();
    saveState();
    syncChecks();
}

void ToolbarWindow::setAutoHide(bool on)
{
    autoHide = on;
    // With the pointer over the window no timer is needed, since leaveEvent starts one later. When
    // switching off, a timer still running does no harm: autoHideTick checks autoHide again.
    if (on && dockEdge != ToolbarDock::None && !frameGeometry().contains(QCursor::pos()))
        autoHideTimer.start(kAutoHideOnDelayMs);
    if (!on && collapsed)
        setCollapsed(false);
    syncChecks();
    saveState();
}

// The drop position alone decides the dock, so dragging a docked card away from its edge undocks
// it. Without an edge, placeCard still pulls the card fully into the screen's area.
void ToolbarWindow::snapAfterDrag()
{
    const QRect area = screenArea();
    const ToolbarDock edge = ToolbarGeometry::snapEdge(cardGeometry, area);
    dockEdge = edge;
    cardGeometry = ToolbarGeometry::placeCard(cardGeometry, area, edge);
    applyGeometry();
    if (edge != ToolbarDock::None && autoHide && isVisible() && !collapsed)
        setCollapsed(true);
    saveState();
    syncChecks();
}

void ToolbarWindow::setCollapsed(bool collapse)
{
    if (collapse == collapsed)
        return;
    // There is no tab without an edge, and a hidden window is not collapsed. Expanding is allowed
    // in both cases.
    if (collapse && (dockEdge == ToolbarDock::None || !isVisible()))
        return;
    // A wait started in the old state must not collapse the toolbar right after it was expanded.
    autoHideTimer.stop();
    // Has to be set before applyGeometry, which chooses between tab and card by this flag.
    collapsed = collapse;
    card->setVisible(!collapse);
    applyGeometry();
    update();
    raise();
    if (!collapse)
        fadeIn();
}

// The animation deletes itself when it stops, so repeated expanding does not pile up objects; as a
// child of the window it also goes if the window is destroyed midway.
void ToolbarWindow::fadeIn()
{
    if (!isVisible())
        return;
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(140);
    fade->setStartValue(0.35);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToolbarWindow::autoHideTick()
{
    // The state may have changed while the timer ran, for example by a drag or by undocking, so
    // every condition is tested again.
    if (collapsed || !autoHide || dockEdge == ToolbarDock::None || dragging)
        return;
    // An open popup, such as the toolbar's own menu, keeps the card expanded although the pointer
    // is outside the window. No further leave event may come in that case, so the timer is started
    // again until the toolbar is free.
    if (frameGeometry().contains(QCursor::pos()) || QApplication::activePopupWidget()) {
        autoHideTimer.start(kRecheckDelayMs);
        return;
    }
    setCollapsed(true);
}

void ToolbarWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press on the tab only expands it; a drag needs a new press on the card.
    if (collapsed) {
        setCollapsed(false);
        return;
    }
    dragging = true;
    // Remembers where in the card it was gripped, so it does not jump to the pointer. A press at
    // (750, 950) on a card at (699, 939) gives (51, 11), and moving to (800, 960) puts the card at
    // (749, 949).
    dragOffset = event->globalPosition().toPoint() - cardGeometry.topLeft();
    setCursor(Qt::ClosedHandCursor);
}

void ToolbarWindow::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking is on, so moves also arrive with no button pressed. The card is not clamped
    // while it is dragged; snapAfterDrag does that on release.
    if (!dragging)
        return;
    cardGeometry.moveTopLeft(event->globalPosition().toPoint() - dragOffset);
    applyGeometry();
}

void ToolbarWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button during a drag does not end it.
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    dragging = false;
    unsetCursor();
    snapAfterDrag();
}

// Cancels a wait begun by a short excursion of the pointer, and expands the tab on hover without a
// click.
void ToolbarWindow::enterEvent(QEnterEvent*)
{
    autoHideTimer.stop();
    if (collapsed)
        setCollapsed(false);
}

// Only starts a wait, so that briefly leaving the card does not collapse it; autoHideTick makes
// the decision.
void ToolbarWindow::leaveEvent(QEvent*)
{
    if (!collapsed && autoHide && dockEdge != ToolbarDock::None)
        autoHideTimer.start(kLeaveDelayMs);
}

void ToolbarWindow::paintEvent(QPaintEvent*)
{
    // Expanded, the window itself has nothing to draw, because the card is a child that paints
    // itself.
    if (!collapsed || dockEdge == ToolbarDock::None)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    QLineF chevronA;
    QLineF chevronB;
    if (dockEdge == ToolbarDock::Left) {
        // The arrow points away from the edge, where the card will open. For a 9 x 78 tab x0 is
        // 5.8, and the strokes run from (4.8, 35.4) to the tip (6.8, 39) and back to (4.8, 42.6).
        // The right tab mirrors this, and the top tab points down.
        const double x0 = w - 3.2;
        chevronA = QLineF(x0 - 1, h / 2 - 3.6, x0 + 1, h / 2);
        chevronB = QLineF(x0 + 1, h / 2, x0 - 1, h / 2 + 3.6);
    } else if (dockEdge == ToolbarDock::Right) {
        const double x0 = 3.2;
        chevronA = QLineF(x0 + 1, h / 2 - 3.6, x0 - 1, h / 2);
        chevronB = QLineF(x0 - 1, h / 2, x0 + 1, h / 2 + 3.6);
    } else {
        chevronA = QLineF(w / 2 - 3.6, h - 4, w / 2, h - 2);
        chevronB = QLineF(w / 2, h - 2, w / 2 + 3.6, h - 4);
    }
    // The gradient runs along the tab's long side: across for the top tab, down for the side tabs.
    QLinearGradient gradient(QPointF(0, 0), dockEdge == ToolbarDock::Top ? QPointF(w, 0) : QPointF(0, h));
    gradient.setColorAt(0, QColor(QStringLiteral("#3b5a86")));
    gradient.setColorAt(1, QColor(QStringLiteral("#1b2738")));
    // Uses the same outline as paintedOutline, so the painted tab and the window's cut shape
    // agree.
    painter.fillPath(ToolbarGeometry::tabOutline(size(), dockEdge), gradient);
    painter.setPen(QPen(QColor(215, 231, 250, 225), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(chevronA);
    painter.drawLine(chevronB);
}

void ToolbarWindow::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window from being closed, so a close request only hides it,
    // through the tray action if there is one.
    event->ignore();
    if (actions.onHideToTray)
        actions.onHideToTray();
    else
        hide();
}

void ToolbarWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Refreshes the check marks before the menu opens. popup returns at once, and autoHideTick
    // keeps the card expanded while the menu is open.
    syncChecks();
    menu.popup(event->globalPos());
}

void ToolbarWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new font changes the text widths, so the row is measured again before the window is
    // resized.
    if (event->type() == QEvent::FontChange) {
        relayout();
        applyGeometry();
    }
}
