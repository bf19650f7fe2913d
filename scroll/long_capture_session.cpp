#include "scroll/long_capture_session.h"

#include "annotate/editor_frame.h"
#include "app/kavelo_i18n.h"
#include "app/window_outline.h"
#include "platform/input_shape.h"
#include "platform/memory_return.h"
#include "platform/screen_damage.h"
#include "platform/screen_grabber.h"
#include "platform/scroll_forwarding.h"
#include "platform/window_list.h"
#include "platform/x11_key_grabber.h"
#include "scroll/long_capture_frame.h"
#include "scroll/long_capture_panel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <array>
#include <cmath>
#include <optional>
#include <utility>

namespace {

constexpr int kSampleIntervalMs = 60;
constexpr int kFirstFrameDelayMs = 90;
constexpr int kSettleGapMs = 40;
// With damage reports, how long the region must have had no drawing outside its moving area:
// longer than two ticks, and than the pauses a slow or loaded program makes between two bands.
constexpr int kQuietMs = 150;
constexpr int kPreviewRefreshMs = 200;
const QSize kPreviewTarget(148, 206);
constexpr int kMissLimit = 3;
// After this long without two equal grabs the status says the window keeps changing.
constexpr int kUnsettledNoticeMs = 1000;
// A picture that held still this long is the first frame however little it shows or whatever the
// server reports: longer than a slow program takes to repaint what our window uncovered.
constexpr int kFirstFramePatienceMs = 2000;
constexpr qint64 kMaxStitchBytes = 943'718'400;
const QSize kMinimumSelection(60, 40);

QString longText(char const* source)
{
    return KaveloI18n::tr("LongCapture", source);
}

QPoint roundedPoint(QPointF const& point)
{
    return QPoint(int(std::round(point.x())), int(std::round(point.y())));
}

// The device-pixel position of a global logical point on a screen: Qt keeps a screen's native
// top-left as its logical top-left and scales only the distance from it.
QPoint nativePoint(QScreen const* screen, QPoint const& global)
{
    if (!screen)
        return global;
    const QPoint origin = screen->geometry().topLeft();
    return origin + roundedPoint(QPointF(global - origin) * screen->devicePixelRatio());
}

// Space, Return, keypad Enter and Escape: the keys that stop, start, finish and cancel.
constexpr std::array<unsigned, 4> kCaptureKeysyms {0x20, 0xff0d, 0xff8d, 0xff1b};

int qtKeyOfKeysym(unsigned keysym)
{
    switch (keysym) {
    case 0x20:
        return Qt::Key_Space;
    case 0xff0d:
        return Qt::Key_Return;
    case 0xff8d:
        return Qt::Key_Enter;
    case 0xff1b:
        return Qt::Key_Escape;
    default:
        return 0;
    }
}

}

void forwardWheelBelow(QWidget* own, QPoint const& global, int lines, Qt::Orientation orientation)
{
    kvMacForwardWheel(own->winId(), nativePoint(own->screen(), global), wheelNotchesForLines(lines), orientation);
}

void forwardButtonsBelow(QWidget* own, QList<PointerButton> const& buttons)
{
    QList<PointerButton> native = buttons;
    for (PointerButton& button : native)
        button.position = nativePoint(own->screen(), button.position);
    kvForwardButtons(own->winId(), native);
}

QImage grabScreenRegion(QScreen* screen, QRect const& globalRect)
{
    if (!screen || !globalRect.isValid())
        return {};
    const QRect onScreen = globalRect & screen->geometry();
    if (onScreen.width() < 2 || onScreen.height() < 2)
        return {};
    return grabScreenImage(screen, onScreen);
}

quint64 foreignWindowAt(QPoint const& globalPoint)
{
    static QElapsedTimer age;
    static QList<MacWindowInfo> windows;
    if (!age.isValid() || age.elapsed() > 250) {
        windows = kvMacListWindows();
        age.start();
    }
    for (MacWindowInfo const& window : std::as_const(windows)) {
        if (window.bounds.contains(globalPoint))
            return window.windowId;
    }
    return 0;
}

int scrollLinesForDelta(int delta)
{
    if (delta == 0)
        return 0;
    return delta > 0 ? -std::max(1, delta / 40) : std::max(1, -delta / 40);
}

int wheelNotchesForLines(int lines)
{
    if (lines == 0)
        return 0;
    const int notches = std::max(1, (std::abs(lines) + 1) / 3);
    return lines < 0 ? -notches : notches;
}

QRegion longCapturePaintedOutline(QRect const& selection, QSize const& window, bool sampling, QRect const& panel)
{
    if (!sampling)
        return QRegion(QRect(QPoint(0, 0), window));
    QRegion painted = LongCaptureFrame(selection).outline();
    if (panel.isValid())
        painted += roundedRectRegion(QRectF(panel), 10);
    return painted & QRect(QPoint(0, 0), window);
}

LongCaptureSession::LongCaptureSession(DesktopSnapshot&& frozen, QScreen* captured, QRect selected,
                                       std::function<void(QImage const&)> finished, std::function<void()> cancelled,
                                       LongCapturePlatform systemCalls)
    : snapshot(std::move(frozen))
    , screen(captured)
    , region(selected)
    , onFinished(std::move(finished))
    , onCancel(std::move(cancelled))
    , settle(kSettleGapMs, kQuietMs)
    , firstFrameInput({}, [this](QPoint native, int notch, Qt::Orientation orientation) {
        const QPoint global = geometry().topLeft() + roundedPoint(QPointF(native) / devicePixelRatioF());
        passOnWheel(global, scrollLinesForDelta(-notch * 120), orientation);
    }, [this](QPoint native, int button, bool press) {
        if (state == LongCapturePhase::Starting)
            heldInput.append({geometry().topLeft() + roundedPoint(QPointF(native) / devicePixelRatioF()), 0, Qt::Vertical, button, press});
    })
{
    setPlatform(std::move(systemCalls));
    // Said once, before the user relies on it: otherwise a turn over the dimmed area just vanishes.
    wheelForwarding = platform.forwardingAvailable();
    if (!wheelForwarding)
        setStatus(longText("X 服务器缺少 XTEST 或 SHAPE 扩展：暗色区域上的滚轮传不到下面的窗口，请在选区内滚动。"), -1);
    clock.start();
    firstFrameTimer.setSingleShot(true);
    connect(&firstFrameTimer, &QTimer::timeout, this, [this] { readFirstFrame(); });
    sampleTimer.setInterval(kSampleIntervalMs);
    // Named for the tick benchmark, which times each of its ticks as the event loop runs them.
    sampleTimer.setObjectName(QStringLiteral("longCaptureSampleTimer"));
    connect(&sampleTimer, &QTimer::timeout, this, [this] { captureTick(); });
    stitched.maxBytes = kMaxStitchBytes;
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setObjectName(QStringLiteral("longCaptureSession"));
    setWindowTitle(longText("Kavelo · 长截图"));
    // Bypassing the window manager keeps the window exactly on the snapshot and lets our own input
    // shape, not a manager's frame, decide where the pointer's events go.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    setGeometry(snapshot.geometry);
    outlineShape = new WindowOutlineShape(this, [this] {
        return longCapturePaintedOutline(region, size(), sampling(), panelBesideRegion() ? controls->geometry() : QRect())
            - uncoveredRegion();
    });
    controls = new LongCapturePanel(this, {[this] { toggleCapture(); }, [this] { toggleDirection(); },
                                           [this] { undoLastSegment(); }, [this] { finishCapture(); },
                                           [this] { cancelCapture(); }});
    previewClock.start();
    refreshPanel();
    placePanel();
    update();
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

LongCaptureSession::~LongCaptureSession()
{
    // On another screen the panel is a window of its own, not our child.
    if (controls && controls->parentWidget() != this)
        delete controls;
    returnFreedMemorySoon();
}

void LongCaptureSession::setPlatform(LongCapturePlatform calls)
{
    auto keep = [](auto& mine, auto& given) {
        if (given)
            mine = std::move(given);
    };
    keep(platform.grabRegion, calls.grabRegion);
    keep(platform.windowAt, calls.windowAt);
    keep(platform.forwardWheel, calls.forwardWheel);
    keep(platform.forwardButtons, calls.forwardButtons);
    keep(platform.forwardingAvailable, calls.forwardingAvailable);
    keep(platform.keepUncovered, calls.keepUncovered);
    if (!platform.grabRegion)
        platform.grabRegion = grabScreenRegion;
    if (!platform.windowAt)
        platform.windowAt = foreignWindowAt;
    if (!platform.forwardWheel)
        platform.forwardWheel = forwardWheelBelow;
    if (!platform.forwardButtons)
        platform.forwardButtons = forwardButtonsBelow;
    if (!platform.forwardingAvailable)
        platform.forwardingAvailable = kvScrollForwardingAvailable;
    if (!platform.keepUncovered)
        platform.keepUncovered = [] { return QList<QRect>(); };
}

QImage LongCaptureSession::grabSelection() const
{
    return platform.grabRegion(screen.data(), region.translated(snapshot.geometry.topLeft()));
}

double LongCaptureSession::regionInkShare() const
{
    if (snapshot.pixmap.isNull() || width() < 2)
        return 0;
    const double scale = double(snapshot.pixmap.width()) / double(width());
    const QRect scaled(int(std::round(region.x() * scale)), int(std::round(region.y() * scale)),
                       int(std::round(region.width() * scale)), int(std::round(region.height() * scale)));
    return inkShare(snapshot.pixmap.copy(scaled).toImage());
}

bool LongCaptureSession::lacksInk(QImage const& frame) const
{
    // Half is far from what a page that merely moved a little shows, and far above a band or two.
    return inkShare(frame) * 2 < startInk;
}

void LongCaptureSession::holdInput(bool hold)
{
    QRegion native;
    // Without a way to pass the turns on, holding them would lose them.
    if (hold && wheelForwarding) {
        QRegion held = QRegion(rect()) - uncoveredRegion();
        if (panelBesideRegion())
            held -= controls->geometry();
        const qreal ratio = devicePixelRatioF();
        for (QRect const& area : held) {
            native += QRect(roundedPoint(QPointF(area.topLeft()) * ratio),
                            QSize(int(std::round(area.width() * ratio)), int(std::round(area.height() * ratio))));
        }
    }
    firstFrameInput.cover(winId(), native);
}

void LongCaptureSession::passOnWheel(QPoint const& global, int lines, Qt::Orientation orientation)
{
    if (lines == 0 || platform.windowAt(global) == 0)
        return;
    if (state == LongCapturePhase::Starting)
        heldInput.append({global, lines, orientation});
    else if (state == LongCapturePhase::Running)
        platform.forwardWheel(this, global, lines, orientation);
}

void LongCaptureSession::passOnHeldInput(bool turnsToo)
{
    QList<PointerButton> buttons;
    // Buttons pressed and not yet released: the release still held by the user would reach a
    // window that never saw the press, so the press passed on is released with it.
    QList<PointerButton> pressed;
    auto passOnButtons = [&] {
        if (!buttons.isEmpty())
            platform.forwardButtons(this, std::exchange(buttons, {}));
    };
    for (HeldInput const& input : std::exchange(heldInput, {})) {
        if (input.lines == 0) {
            const PointerButton button {input.global, input.button, input.press};
            buttons.append(button);
            pressed.removeIf([&](PointerButton const& down) { return down.button == button.button; });
            if (button.press)
                pressed.append(button);
        } else if (turnsToo) {
            passOnButtons();
            platform.forwardWheel(this, input.global, input.lines, input.orientation);
        }
    }
    for (PointerButton release : pressed) {
        release.press = false;
        buttons.append(release);
    }
    passOnButtons();
}

void LongCaptureSession::noteDamage(QRect const& global)
{
    // The server speaks native pixels of the whole X screen; the region is logical, on our window.
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QRect native(nativePoint(screen.data(), region.topLeft() + snapshot.geometry.topLeft()),
                       QSize(int(std::round(region.width() * ratio)), int(std::round(region.height() * ratio))));
    const QRect inRegion = global & native;
    if (inRegion.isEmpty())
        return;
    settle.noteDamage(inRegion.translated(-native.topLeft()), clock.elapsed());
    redrawn += inRegion.translated(-native.topLeft());
}

bool LongCaptureSession::settled(QImage const& frame)
{
    return settle.offer(frame, clock.elapsed()) == FrameSettle::Verdict::Settled;
}

void LongCaptureSession::noteUnsettled()
{
    // Scrolling makes a frame or two differ; only a window that keeps changing (a video, an
    // animation, a scroll that never pauses) is worth a word.
    if (settle.changingForMs(clock.elapsed()) >= kUnsettledNoticeMs) {
        setStatus(longText("画面一直在变化，等它静止后再拼接…"), -1);
        refreshPanel();
    }
}

void LongCaptureSession::setStatus(QString const& text, int statusLevel)
{
    status = text;
    level = statusLevel;
}

int LongCaptureSession::handleAt(QPoint const& point) const
{
    return EditorFrame::handleAt(region, point);
}

void LongCaptureSession::grabCaptureKeys()
{
    if (captureKeys)
        return;
    // Only the keys the capture uses: every other key still reaches the page and the desktop's
    // shortcuts still work.
    auto grabber = std::make_unique<X11KeyGrabber>();
    if (!grabber->install([this](KvMacHotkey::Chord chord) { handleKey(qtKeyOfKeysym(chord.keysym)); }))
        return;
    for (unsigned keysym : kCaptureKeysyms)
        grabber->grab({keysym, 0});
    captureKeys = std::move(grabber);
}

void LongCaptureSession::startCapture()
{
    if (sampling())
        return;
    state = LongCapturePhase::Starting;
    settle.reset();
    heldInput.clear();
    startInk = regionInkShare();
    damage = std::make_unique<ScreenDamageWatch>([this](QRect const& area) { noteDamage(area); });
    grabCaptureKeys();
    setStatus(longText("正在读取首帧…"), 0);
    updateWindowMask();
    update();
    refreshPanel();
    firstFrameTimer.start(kFirstFrameDelayMs);
}

void LongCaptureSession::readFirstFrame()
{
    if (state != LongCapturePhase::Starting)
        return;
    const QImage frame = grabSelection();
    if (frame.isNull()) {
        endSampling();
        setStatus(longText("无法读取选区画面，请重新开始。"), -1);
        updateWindowMask();
        update();
        refreshPanel();
        return;
    }
    // The window under the region is still repainting what our window uncovered, or has not
    // begun to, or has painted only a part of it: that is not the page yet. A picture that holds
    // still long enough is the page, though: it may show less than at Start (a page that finished
    // loading, a tooltip that went), or its program may keep drawing the same pixels.
    const bool settledPage = settled(frame) && !lacksInk(frame);
    if (!settledPage && settle.stillForMs(clock.elapsed()) < kFirstFramePatienceMs) {
        noteUnsettled();
        firstFrameTimer.start(kSampleIntervalMs);
        return;
    }
    beginRunning(frame);
}

void LongCaptureSession::beginRunning(QImage const& frame)
{
    stitched.begin(frame, orientation);
    missCount = 0;
    missSignature.clear();
    redrawn = QRegion();
    scrolledUnseen = false;
    state = LongCapturePhase::Running;
    previewDirty = true;
    setStatus(longText("等待滚动…"), 0);
    updateWindowMask();
    update();
    refreshPanel();
    sampleTimer.start();
    // Turns given before the first frame scroll the page only now: the frame shows where it began.
    passOnHeldInput(true);
}

void LongCaptureSession::captureTick()
{
    if (state != LongCapturePhase::Running)
        return;
    const QImage frame = grabSelection();
    if (frame.isNull()) {
        setStatus(longText("读取选区画面失败"), -1);
        refreshPanel();
        return;
    }
    // A page that scrolls smoothly never stands still while the wheel turns: a frame grabbed while
    // it moves is stitched where it lines up row for row, and is no miss where it does not.
    const FrameSettle::Verdict verdict = settle.offer(frame, clock.elapsed());
    const FrameMotion motion = verdict == FrameSettle::Verdict::Settled ? FrameMotion::AtRest : FrameMotion::Moving;
    StitchResult result = verdict == FrameSettle::Verdict::TooSoon ? StitchResult() : stitched.appendFrame(frame, motion);
    if (motion == FrameMotion::AtRest && result.status == StitchStatus::NoOverlap && stitched.hasUnconfirmedRows()) {
        // The page at rest does not line up with rows stitched while it moved: those were not the
        // page. They go, and the frame is placed against what two frames confirmed.
        stitched.keepConfirmedRows();
        result = stitched.appendFrame(frame, motion);
    }
    if (motion == FrameMotion::Moving && result.status != StitchStatus::Appended && result.status != StitchStatus::SizeLimit) {
        noteUnsettled();
        return;
    }
    const bool pageRedrawn = !areLocalChanges(QList<QRect>(redrawn.begin(), redrawn.end()), frame.size());
    redrawn = QRegion();
    scrolledUnseen = result.status == StitchStatus::Unchanged && (pageRedrawn || scrolledUnseen);
    switch (result.status) {
    case StitchStatus::Appended:
        setStatus(longText("已拼接 %1 px").arg(result.appended), 1);
        previewDirty = true;
        missCount = 0;
        missSignature.clear();
        break;
    case StitchStatus::Unchanged:
        // Rows that all look alike scroll by without a change to see: that is no reason to wait.
        if (scrolledUnseen)
            setStatus(longText("选区内容重复，无法分辨滚动了多少，请调整选区或滚到内容不同处"), -1);
        else
            setStatus(longText("等待滚动…"), 0);
        missCount = 0;
        missSignature.clear();
        break;
    case StitchStatus::NoOverlap: {
        // A frame that repeats without matching is one miss, however often it comes.
        const QByteArray signature = frameSignature(frame);
        if (signature != missSignature) {
            missSignature = signature;
            ++missCount;
        }
        if (missCount >= kMissLimit) {
            stopAutomatically(longText("滚动过快，中间内容已跳过：请放慢滚动后重新开始。"));
            return;
        }
        setStatus(longText("未识别到重叠，请放慢滚动"), -1);
        break;
    }
    case StitchStatus::SizeLimit:
        stopAutomatically(result.message);
        return;
    default:
        setStatus(result.message, -1);
        break;
    }
    refreshPanel();
}

void LongCaptureSession::stopAutomatically(QString const& reason)
{
    stopCapture();
    setStatus(reason, -1);
    refreshPanel();
}

void LongCaptureSession::endSampling()
{
    sampleTimer.stop();
    firstFrameTimer.stop();
    damage.reset();
    holdInput(false);
    passOnHeldInput(false);
    state = LongCapturePhase::Adjusting;
}

void LongCaptureSession::stopCapture()
{
    if (!sampling())
        return;
    if (state == LongCapturePhase::Running)
        freezeCurrentFrame();
    keepConfirmedRows();
    endSampling();
    const bool empty = stitched.canvas.isNull() || stitched.length <= 0;
    setStatus(empty ? longText("已停止") : longText("已停止，可继续调整选区"), 0);
    updateWindowMask();
    update();
    refreshPanel();
}

void LongCaptureSession::keepConfirmedRows()
{
    // The view now shows the rows stitched last once more, or shows where they went wrong; a
    // second grab equal to it shows the page at rest.
    QImage previous;
    for (int grab = 0; grab < 2 && state == LongCapturePhase::Running && stitched.hasUnconfirmedRows(); ++grab) {
        const QImage frame = grabSelection();
        if (frame.isNull())
            break;
        stitched.appendFrame(frame, frame == previous ? FrameMotion::AtRest : FrameMotion::Moving);
        previous = frame;
    }
    stitched.keepConfirmedRows();
}

void LongCaptureSession::toggleCapture()
{
    if (sampling())
        stopCapture();
    else
        startCapture();
}

void LongCaptureSession::freezeCurrentFrame()
{
    const QImage frame = grabSelection();
    if (frame.isNull() || snapshot.pixmap.isNull())
        return;
    const double scale = double(snapshot.pixmap.width()) / double(width() < 2 ? 1 : width());
    auto scaled = [scale](int value) { return int(std::round(value * scale)); };
    const QRect target(scaled(region.x()), scaled(region.y()), scaled(region.width()), scaled(region.height()));
    QPainter painter(&snapshot.pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}

void LongCaptureSession::toggleDirection()
{
    if (sampling())
        return;
    orientation = orientation == Qt::Vertical ? Qt::Horizontal : Qt::Vertical;
    stitched.clear();
    previewDirty = true;
    setStatus(orientation == Qt::Vertical ? longText("已切换为纵向，请点开始") : longText("已切换为横向，请点开始"), 0);
    refreshPanel();
}

void LongCaptureSession::undoLastSegment()
{
    if (sampling() || stitched.segments.isEmpty())
        return;
    const int segment = stitched.segments.takeLast();
    stitched.length = std::max(1, stitched.length - segment);
    previewDirty = true;
    setStatus(longText("已撤销上一段"), 0);
    refreshPanel();
}

void LongCaptureSession::finishCapture()
{
    // Still waiting for the first frame to hold still: the region as it is now is all there is to
    // finish with, and the user asked to finish.
    if (state == LongCapturePhase::Starting) {
        if (const QImage frame = grabSelection(); !frame.isNull())
            beginRunning(frame);
    }
    keepConfirmedRows();
    const QImage image = state == LongCapturePhase::Starting ? QImage() : stitched.resultImage();
    // Nothing to finish leaves everything as it was.
    if (image.isNull()) {
        setStatus(longText("还没有采集到内容"), -1);
        refreshPanel();
        return;
    }
    sampleTimer.stop();
    firstFrameTimer.stop();
    auto finished = std::exchange(onFinished, {});
    onCancel = {};
    endSampling();
    close();
    if (finished)
        finished(image);
}

void LongCaptureSession::cancelCapture()
{
    auto cancelled = std::exchange(onCancel, {});
    onFinished = {};
    endSampling();
    close();
    if (cancelled)
        cancelled();
}

void LongCaptureSession::closeEvent(QCloseEvent* event)
{
    if (captureKeys) {
        for (unsigned keysym : kCaptureKeysyms)
            captureKeys->ungrab({keysym, 0});
        captureKeys.reset();
    }
    // Closed by other means than finish or cancel: that is a cancel, once.
    auto cancelled = std::exchange(onCancel, {});
    onFinished = {};
    endSampling();
    event->accept();
    if (cancelled)
        cancelled();
}

bool LongCaptureSession::panelBesideRegion() const
{
    return controls && controls->parentWidget() == this && !controls->isHidden()
           && longCapturePanelShownWhileSampling(controls->geometry(), region);
}

QRegion LongCaptureSession::uncoveredRegion() const
{
    QRegion uncovered;
    for (QRect const& area : platform.keepUncovered())
        uncovered += area.translated(-geometry().topLeft());
    return uncovered;
}

void LongCaptureSession::updateWindowMask()
{
    // Before the region opens, on the same connection: no turn can reach the page in between.
    holdInput(state == LongCapturePhase::Starting);
    const QRegion uncovered = uncoveredRegion();
    if (sampling()) {
        QRegion mask = QRegion(rect()) - QRegion(region);
        if (panelBesideRegion())
            mask += controls->geometry();
        mask -= uncovered;
        if (mask.isEmpty()) {
            // The region covers the whole window. Qt would take an empty mask for none and show
            // the whole window over the region; a pixel first makes Qt's next mask apply again.
            setMask(QRegion(0, 0, 1, 1));
            kvMacEmptyWindowShape(winId());
        } else {
            setMask(mask);
        }
        maskIsWholeWindow = false;
    } else if (!maskIsWholeWindow) {
        setMask(QRegion(rect()) - uncovered);
        maskIsWholeWindow = true;
    }
    outlineShape->refresh();
}

void LongCaptureSession::movePanelTo(QWidget* parent, QPoint const& position)
{
    if (controls->parentWidget() != parent) {
        // Its own window on another screen; the keys stay with the session's key grab.
        controls->setParent(parent, parent ? Qt::Widget
                                           : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                 | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    }
    controls->move(position);
}

void LongCaptureSession::placePanel()
{
    if (!controls)
        return;
    controls->setCompact(false);
    QPoint position = longCapturePanelPosition(region, controls->size(), size());
    bool shown = !sampling() || longCapturePanelShownWhileSampling(QRect(position, controls->size()), region);
    // A panel inside the region would be in every frame. While sampling it goes whole to another
    // screen, else only its buttons go beside the region; when neither has room, the keys and the
    // tray icon are the way back.
    std::optional<QPoint> elsewhere;
    if (!shown) {
        QList<QRect> otherScreens;
        for (QScreen* other : QGuiApplication::screens()) {
            if (other != screen.data())
                otherScreens.append(other->availableGeometry());
        }
        elsewhere = longCapturePanelOnOtherScreen(geometry(), otherScreens, controls->size());
    }
    if (!shown && !elsewhere) {
        controls->setCompact(true);
        if (const std::optional<QPoint> handle = longCaptureHandlePosition(region, controls->size(), size())) {
            position = *handle;
            shown = true;
        } else {
            controls->setCompact(false);
        }
    }
    panelPlacedSampling = sampling();
    movePanelTo(elsewhere ? nullptr : this, elsewhere.value_or(position));
    controls->setVisible(shown || elsewhere);
    controls->raise();
    updateWindowMask();
}

void LongCaptureSession::refreshPanel()
{
    if (!controls)
        return;
    const bool empty = stitched.canvas.isNull() || stitched.length < 1;
    LongCapturePanelState shown;
    shown.sampling = sampling();
    shown.direction = orientation;
    shown.region = region.size();
    shown.segments = empty ? 0 : int(stitched.segments.size()) + 1;
    shown.length = stitched.length;
    shown.canUndo = !empty && !stitched.segments.isEmpty();
    shown.canFinish = stitched.length > 0;
    shown.status = status;
    shown.statusLevel = level;
    const QSize before = controls->size();
    controls->showState(shown);
    // A start or stop may change the panel's form and place, and so may a new size.
    if (controls->size() != before || panelPlacedSampling != sampling())
        placePanel();
    if (previewDirty || previewClock.elapsed() > kPreviewRefreshMs)
        refreshPreview();
}

void LongCaptureSession::refreshPreview()
{
    previewDirty = false;
    previewClock.restart();
    if (stitched.canvas.isNull() || stitched.length <= 0) {
        controls->showPreview(QImage(), QRectF());
        return;
    }
    const StitchPreview thumbnail = stitched.previewThumbnail(kPreviewTarget);
    controls->showPreview(thumbnail.thumbnail, thumbnail.highlight);
}

void LongCaptureSession::selectionEdited()
{
    placePanel();
    refreshPanel();
    update();
}

void LongCaptureSession::mousePressEvent(QMouseEvent* event)
{
    if (sampling() || event->button() != Qt::LeftButton)
        return;
    const QPoint point = roundedPoint(event->position());
    const int handle = handleAt(point);
    if (handle >= 0) {
        drag = Drag::Resize;
        activeHandle = handle;
    } else if (region.contains(point)) {
        drag = Drag::Move;
        setCursor(Qt::SizeAllCursor);
    } else {
        return;
    }
    pressPoint = point;
    pressSelection = region;
    grabMouse();
}

void LongCaptureSession::mouseMoveEvent(QMouseEvent* event)
{
    if (sampling())
        return;
    const QPoint point = roundedPoint(event->position());
    const QPoint travel = point - pressPoint;
    switch (drag) {
    case Drag::Move:
        region = EditorFrame::moved(pressSelection, travel, size());
        selectionEdited();
        break;
    case Drag::Resize:
        region = EditorFrame::resized(pressSelection, activeHandle, travel, size(), kMinimumSelection);
        selectionEdited();
        break;
    case Drag::None: {
        const int handle = handleAt(point);
        if (handle >= 0)
            setCursor(EditorFrame::handleCursor(handle));
        else if (region.contains(point))
            setCursor(Qt::SizeAllCursor);
        else
            setCursor(Qt::ArrowCursor);
        break;
    }
    }
}

void LongCaptureSession::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || drag == Drag::None)
        return;
    drag = Drag::None;
    activeHandle = -1;
    releaseMouse();
    unsetCursor();
    previewDirty = true;
    refreshPanel();
}

void LongCaptureSession::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!sampling() || !wheelForwarding)
        return;
    const QPoint global = roundedPoint(event->globalPosition());
    const QPoint angle = event->angleDelta();
    const bool vertical = angle.y() != 0;
    passOnWheel(global, scrollLinesForDelta(vertical ? angle.y() : angle.x()), vertical ? Qt::Vertical : Qt::Horizontal);
}

bool LongCaptureSession::handleKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finishCapture();
        return true;
    case Qt::Key_Space:
        toggleCapture();
        return true;
    case Qt::Key_Escape:
        cancelCapture();
        return true;
    default:
        return false;
    }
}

void LongCaptureSession::keyPressEvent(QKeyEvent* event)
{
    if (!handleKey(event->key()))
        QWidget::keyPressEvent(event);
}

void LongCaptureSession::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const LongCaptureFrame frame(region);
    if (sampling()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), QColor(6, 11, 20, 120));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        frame.paint(painter, false);
        return;
    }
    painter.drawPixmap(rect(), snapshot.pixmap);
    painter.fillRect(rect(), QColor(7, 12, 22, 150));
    painter.save();
    painter.setClipRect(region);
    painter.drawPixmap(rect(), snapshot.pixmap);
    painter.restore();
    frame.paint(painter, true);
}
