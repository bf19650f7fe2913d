/*
 * Shows an image as a frameless window that can be dragged, zoomed, faded, locked and made
 * click-through. Zooming goes through applyScale(), which turns the factor and the screen's pixel
 * ratio into a window size; paintEvent() then draws a cached copy scaled to that size. The pins
 * share a list of live windows and one recovery hotkey, held while at least one pin is
 * click-through, since such a pin cannot be clicked to bring it back. Opacity and always-on-top
 * are stored in the settings as start values for later pins.
 */
#include "annotate/pin_window.h"

#include "annotate/png_file.h"
#include "app/app_settings.h"
#include "app/kavelo_i18n.h"
#include "app/message_box.h"
#include "platform/hotkey_registry.h"
#include "platform/input_shape.h"
#include "platform/memory_return.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>
#include <QWidgetAction>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

constexpr unsigned kRecoveryHotkeyId = 0x6a00;
constexpr double kWheelStep = 1.1;
// The reciprocal, so a step down undoes a step up.
constexpr double kWheelStepDown = 1.0 / kWheelStep;

const QString kOpacityKey = QStringLiteral("pin/opacityPercent");
const QString kAlwaysOnTopKey = QStringLiteral("pin/alwaysOnTop");

const char kPinMenuStyle[] = "QMenu{background:#182231;color:#edf3ff;border:1px solid #475569;padding:6px;}"
                          "QMenu::item{padding:8px 28px 8px 12px;} QMenu::item:selected{background:#2563eb;}"
                          "QMenu::separator{height:1px;background:#3d4f68;margin:5px;} QLabel{color:#edf3ff;}";

// The pins that exist now, not owned by the list: the constructor adds a pin and the destructor
// removes it.
QList<PinWindow*>& livePins()
{
    static QList<PinWindow*> list;
    return list;
}

bool& recoveryFlag()
{
    static bool registered = false;
    return registered;
}

// A stored 0, or a value toInt() cannot read, becomes 25, so a pin does not come up invisible.
int clampOpacity(int percent)
{
    return std::clamp(percent, 25, 100);
}

QString percentText(int value)
{
    return QStringLiteral("%1%").arg(value);
}

}

namespace PinGeometry {

// Fits the image into 700 x 500 logical pixels, or the screen where that is smaller, without
// enlarging it. A 2800 x 1000 image at ratio 2 is 1400 x 500 logical, so it starts at 0.5. The
// lower bound of 1.0 avoids dividing by zero for an empty pixmap.
double firstScale(QSize pixmapSize, QRect available, double devicePixelRatio)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const double sx = std::min(available.width(), 700) / std::max(pixmapSize.width() / ratio, 1.0);
    const double sy = std::min(available.height(), 500) / std::max(pixmapSize.height() / ratio, 1.0);
    return std::min({1.0, sx, sy});
}

// The device-side limit is applied last, so for a very large image it wins over kMinScale.
double clampScale(QSize pixmapSize, double factor)
{
    double scale = std::max(std::min(kMaxScale, factor), kMinScale);
    const int longest = std::max(pixmapSize.width(), pixmapSize.height());
    if (longest > 0)
        scale = std::min(scale, double(kMaxDeviceSide) / longest);
    return scale;
}

// Scale 1 means one image pixel per device pixel: 300 pixels at ratio 1.5 and scale 0.5 give 300 /
// 1.5 * 0.5 = 100. A side stays between 1 and the device limit converted to logical pixels.
QSize windowSize(QSize pixmapSize, double devicePixelRatio, double scale)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int maxSide = std::max(1, int(std::floor(kMaxDeviceSide / ratio)));
    const auto side = [&](int pixels) {
        return std::clamp(int(std::lround(pixels / ratio * scale)), 1, maxSide);
    };
    return QSize(side(pixmapSize.width()), side(pixmapSize.height()));
}

// right() and bottom() are inclusive, hence the size minus 1: columns 0 to 1919 and a width of 400
// give 959 - 199 = 760, with 760 columns free on both sides.
QPoint centredPosition(QRect available, QSize size)
{
    return QPoint((available.left() + available.right()) / 2 - (size.width() - 1) / 2,
                  (available.top() + available.bottom()) / 2 - (size.height() - 1) / 2);
}

}

PinWindow::PinWindow(QPixmap image, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , pixmap(std::move(image))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("pinWindow"));
    setWindowTitle(KaveloI18n::tr("PinWindow", "Kavelo · 贴图"));
    pixmap.setDevicePixelRatio(1.0);

    const auto settings = openKaveloSettings();
    opacityPercent = clampOpacity(settings->value(kOpacityKey, 100).toInt());
    alwaysOnTop = settings->value(kAlwaysOnTopKey, true).toBool();
    setWindowFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
    // Set directly, because setOpacityPercent() would write the value just read back to the
    // settings.
    setWindowOpacity(opacityPercent / 100.0);
    setMinimumSize(1, 1);

    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // Called to create the native window, without which windowHandle() is null. The screen is
        // set before applyScale(), which asks that window for its ratio, and centring comes last
        // because it needs the final size.
        winId();
        windowHandle()->setScreen(screen);
        const QRect available = screen->availableGeometry();
        applyScale(false, PinGeometry::firstScale(pixmap.size(), available, screen->devicePixelRatio()));
        move(PinGeometry::centredPosition(available, size()));
    }
    if (QWindow* window = windowHandle()) {
        // Qt 6.4 reports no device-pixel-ratio change: follow the screen the window is on instead.
        connect(window, &QWindow::screenChanged, this, [this](QScreen* now) { followScreen(now); });
        followScreen(window->screen());
    }

    livePins().append(this);
    updateInteractionHint();
    show();
}

PinWindow::~PinWindow()
{
    // Removal comes first: the hotkey check walks the list, and a click-through pin still in it
    // would keep the hotkey.
    livePins().removeAll(this);
    releaseRecoveryHotkeyIfUnused();
    returnFreedMemorySoon();
}

QList<PinWindow*> const& PinWindow::pins()
{
    return livePins();
}

bool PinWindow::recoveryRegistered()
{
    return recoveryFlag();
}

// Also the hotkey's callback. It unlocks pins as well, and walks a copy so that changes to the
// list cannot disturb the loop. Restoring the last click-through pin releases the hotkey, even
// from within its own callback.
void PinWindow::restoreAll()
{
    for (PinWindow* pin : QList<PinWindow*>(livePins())) {
        pin->setClickThrough(false);
        pin->setLocked(false);
    }
}

void PinWindow::followScreen(QScreen* screen)
{
    // Without this, a screen the pin has left would go on triggering resizes.
    disconnect(screenDpiConnection);
    if (screen) {
        screenDpiConnection = connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] {
            QTimer::singleShot(0, this, [this] { applyScale(true, scale); });
        });
    }
    // The scale stays but the window size may change: 600 image pixels at scale 1 take 600 logical
    // pixels at ratio 1 and 300 at ratio 2.
    QTimer::singleShot(0, this, [this] { applyScale(true, scale); });
}

double PinWindow::devicePixelRatioOfScreen() const
{
    const QWindow* window = windowHandle();
    const QScreen* screen = window ? window->screen() : this->screen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

void PinWindow::applyScale(bool keepTopLeft, double factor)
{
    // A null image or a non-finite factor changes nothing. Otherwise the clamped factor is stored,
    // so the next wheel step starts from what is shown.
    if (pixmap.isNull() || !std::isfinite(factor))
        return;
    scale = PinGeometry::clampScale(pixmap.size(), factor);
    const QPoint topLeft = pos();
    resize(PinGeometry::windowSize(pixmap.size(), devicePixelRatioOfScreen(), scale));
    if (keepTopLeft)
        move(topLeft);
    update();
}

// To be called after each change of locked or clickThrough; the click-through text takes
// precedence because it names the way back.
void PinWindow::updateInteractionHint()
{
    setCursor(locked ? Qt::ArrowCursor : Qt::SizeAllCursor);
    if (clickThrough)
        setToolTip(KaveloI18n::tr("PinWindow", "Ctrl+Shift+P 恢复全部贴图；也可从托盘或工具条选择“恢复贴图操作”"));
    else if (locked)
        setToolTip(KaveloI18n::tr("PinWindow", "位置已锁定 · 滚轮缩放 · 右键解锁 · Esc 关闭"));
    else
        setToolTip(KaveloI18n::tr("PinWindow", "拖动移动 · 滚轮缩放 · 右键菜单 · Esc 关闭"));
}

// Affects this pin at once and later pins through the settings; other open pins keep their
// opacity.
void PinWindow::setOpacityPercent(int percent)
{
    opacityPercent = clampOpacity(percent);
    setWindowOpacity(opacityPercent / 100.0);
    const auto settings = openKaveloSettings();
    settings->setValue(kOpacityKey, opacityPercent);
    settings->sync();
}

// setWindowFlags() hides the window, so a visible pin has to be shown again, and the geometry is
// saved beforehand to put it back in place.
void PinWindow::setWindowFlagKeepingGeometry(Qt::WindowFlags flags, bool on)
{
    const QRect geometry = this->geometry();
    const bool visible = isVisible();
    setWindowFlags(on ? windowFlags() | flags : windowFlags() & ~flags);
    setGeometry(geometry);
    if (visible) {
        show();
        if (alwaysOnTop)
            raise();
    }
}

void PinWindow::setAlwaysOnTop(bool onTop)
{
    if (onTop == alwaysOnTop)
        return;
    // Set before the flag change, whose raise() depends on it.
    alwaysOnTop = onTop;
    setWindowFlagKeepingGeometry(Qt::WindowStaysOnTopHint, onTop);
    const auto settings = openKaveloSettings();
    settings->setValue(kAlwaysOnTopKey, alwaysOnTop);
    settings->sync();
}

// Returns false when the recovery hotkey cannot be registered. That is tried before anything else
// changes, so a refused pin stays as it was. A pin already in the wanted state returns true.
bool PinWindow::setClickThrough(bool enabled)
{
    if (clickThrough == enabled)
        return true;
    if (enabled && !recoveryFlag()) {
        int status = KvMacHotkey::StatusOk;
        if (!KvMacHotkey::registerHotkey(kRecoveryHotkeyId, Qt::Key_P, unsigned(Qt::ControlModifier | Qt::ShiftModifier),
                                         &PinWindow::restoreAll, &status))
            return false;
        recoveryFlag() = true;
    }
    clickThrough = enabled;
    dragging = false;
    setAttribute(Qt::WA_TransparentForMouseEvents, enabled);
    // X11: an empty input shape lets clicks through; a window manager such as openbox still
    // takes clicks on the windows it manages, so the pin is unmanaged meanwhile.
    setWindowFlagKeepingGeometry(Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint, enabled);
    // The check keeps winId() from creating a native window just to reset its shape.
    if (!enabled && testAttribute(Qt::WA_WState_Created))
        kvMacResetInputShape(winId());
    // Reads clickThrough of the live pins, so it must follow the assignment above.
    releaseRecoveryHotkeyIfUnused();
    updateInteractionHint();
    return true;
}

void PinWindow::toggleClickThrough()
{
    if (!setClickThrough(!clickThrough)) {
        showInformation(this, QStringLiteral("Kavelo"),
                        KaveloI18n::tr("PinWindow", "Ctrl+Shift+P 已被占用，暂时无法启用穿透。可继续正常操作贴图。"));
    }
}

void PinWindow::releaseRecoveryHotkeyIfUnused()
{
    const QList<PinWindow*>& list = livePins();
    const bool used = std::any_of(list.cbegin(), list.cend(), [](PinWindow* pin) { return pin->clickThrough; });
    if (!used && recoveryFlag()) {
        KvMacHotkey::unregisterHotkey(kRecoveryHotkeyId);
        recoveryFlag() = false;
    }
}

void PinWindow::saveAs()
{
    AppSettings settings;
    const QString name = QStringLiteral("Kavelo-pin-%1.png")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = askPngSavePath(this, KaveloI18n::tr("PinWindow", "保存贴图"), QDir(settings.saveDirectory()).filePath(name));
    if (path.isEmpty())
        return;
    // Writes the image at its own size, whatever the zoom or opacity. An empty return means
    // success, and just then is the folder remembered.
    const QString error = writePngFile(pixmap.toImage(), path);
    if (!error.isEmpty()) {
        showWarningMessage(this, QStringLiteral("Kavelo"), KaveloI18n::tr("PinWindow", "保存贴图失败：%1").arg(error));
        return;
    }
    setSaveDirectory(settings.store, QFileInfo(path).absolutePath());
    settings.store.sync();
}

// Ends a running drag too. A locked pin can still be zoomed, and the lock is not stored in the
// settings.
void PinWindow::setLocked(bool lock)
{
    locked = lock;
    dragging = false;
    updateInteractionHint();
}

void PinWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !locked && !clickThrough) {
        dragging = true;
        // The pointer's distance from the window's corner: a press at (500, 300) on a pin at (480,
        // 260) gives (20, 40), and moving to (530, 310) then puts the pin at (510, 270).
        dragOffset = event->globalPosition().toPoint() - pos();
    }
}

void PinWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging = false;
}

void PinWindow::mouseMoveEvent(QMouseEvent* event)
{
    // The button state is checked as well, in case the release never reached this window.
    if (dragging && !locked && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - dragOffset);
}

void PinWindow::wheelEvent(QWheelEvent* event)
{
    // The direction alone counts: each event is one step, from 1 to 1.1 to 1.21, and a purely
    // horizontal wheel does nothing.
    const int delta = event->angleDelta().y();
    if (delta > 0)
        applyScale(true, scale * kWheelStep);
    else if (delta < 0)
        applyScale(true, scale * kWheelStepDown);
}

void PinWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else if (event->matches(QKeySequence::Copy))
        QGuiApplication::clipboard()->setPixmap(pixmap);
    else if (event->matches(QKeySequence::Save))
        saveAs();
    else
        QWidget::keyPressEvent(event);
}

void PinWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (pixmap.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize deviceSize = (QSizeF(size()) * ratio).toSize();
    // Scaled from the original image each time, so repeated zooming adds no blur. The check looks
    // at size and ratio alone; code that replaces pixmap must clear the cache itself.
    if (scaledCache.size() != deviceSize || scaledCache.devicePixelRatio() != ratio) {
        scaledCache = pixmap.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Lets the 450 device pixels of a 300-wide pin at ratio 1.5 be drawn 300 wide.
        scaledCache.setDevicePixelRatio(ratio);
    }
    painter.drawPixmap(0, 0, scaledCache);
}

void PinWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    menu->exec(event->globalPos());
    delete menu;
}

// Runs the handler from the event loop, once the menu action has been dealt with. Actions that
// open a dialog, change window flags or close the pin use it; the call is dropped if the pin is
// gone.
void PinWindow::later(std::function<void()> handler)
{
    QTimer::singleShot(0, this, std::move(handler));
}

QAction* PinWindow::addMenuAction(QMenu* menu, QString const& text, QString const& objectName,
                                  std::function<void()> handler)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(objectName);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    return action;
}

// The caller owns the menu. Titles and check marks are fixed here, so a new menu is needed to show
// a later state.
QMenu* PinWindow::createContextMenu()
{
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("pinContextMenu"));
    menu->setStyleSheet(QString::fromLatin1(kPinMenuStyle));

    addMenuAction(menu, KaveloI18n::tr("PinWindow", "复制图片  Ctrl+C"), QStringLiteral("copyPin"),
                  [this] { QGuiApplication::clipboard()->setPixmap(pixmap); });
    addMenuAction(menu, KaveloI18n::tr("PinWindow", "另存为…  Ctrl+S"), QStringLiteral("savePin"),
                  [this] { later([this] { saveAs(); }); });
    menu->addSeparator();
    addMenuAction(menu, KaveloI18n::tr("PinWindow", "原始尺寸（100%）"), QStringLiteral("originalPin"),
                  [this] { applyScale(true, 1.0); });

    QMenu* zoom = menu->addMenu(KaveloI18n::tr("PinWindow", "缩放 · %1%").arg(std::lround(scale * 100)));
    // Presets are clamped like any other factor, so a very large image may end up below the chosen
    // percentage.
    for (int value : {25, 50, 75, 100, 150, 200})
        addMenuAction(zoom, percentText(value), QString(), [this, value] { applyScale(true, value / 100.0); });

    QMenu* opacity = menu->addMenu(KaveloI18n::tr("PinWindow", "不透明度 · %1%").arg(opacityPercent));
    opacity->setObjectName(QStringLiteral("pinOpacityMenu"));
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 9, 12, 9);
    auto* slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName(QStringLiteral("pinOpacitySlider"));
    slider->setRange(25, 100);
    // Set before the connection below, so filling the slider does not write the settings.
    slider->setValue(opacityPercent);
    slider->setFixedWidth(150);
    auto* label = new QLabel(percentText(opacityPercent), row);
    label->setFixedWidth(40);
    rowLayout->addWidget(slider);
    rowLayout->addWidget(label);
    connect(slider, &QSlider::valueChanged, this, [this, label](int value) {
        setOpacityPercent(value);
        label->setText(percentText(value));
    });
    auto* sliderAction = new QWidgetAction(opacity);
    // The action takes ownership of the row, which therefore goes away with the menu.
    sliderAction->setDefaultWidget(row);
    opacity->addAction(sliderAction);
    for (int value : {25, 50, 75, 100})
        addMenuAction(opacity, percentText(value), QString(), [this, value] { setOpacityPercent(value); });
    menu->addSeparator();

    const auto addToggle = [&](QString const& text, QString const& objectName, bool checked,
                               std::function<void()> handler) {
        // The handler is tied to triggered, which setChecked() does not emit, so setting the mark
        // does not run it.
        QAction* action = addMenuAction(menu, text, objectName, std::move(handler));
        action->setCheckable(true);
        action->setChecked(checked);
    };
    addToggle(KaveloI18n::tr("PinWindow", "锁定位置"), QStringLiteral("lockPin"), locked, [this] { setLocked(!locked); });
    addToggle(KaveloI18n::tr("PinWindow", "始终置顶"), QStringLiteral("topPin"), alwaysOnTop,
              [this] { later([this] { setAlwaysOnTop(!alwaysOnTop); }); });
    addToggle(KaveloI18n::tr("PinWindow", "鼠标穿透（Ctrl+Shift+P 恢复）"), QStringLiteral("throughPin"), clickThrough,
              [this] { later([this] { toggleClickThrough(); }); });
    menu->addSeparator();
    addMenuAction(menu, KaveloI18n::tr("PinWindow", "关闭贴图  Esc"), QStringLiteral("closePin"),
                  [this] { later([this] { close(); }); });
    return menu;
}
