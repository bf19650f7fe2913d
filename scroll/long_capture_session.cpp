#include "scroll/long_capture_session.h"

#include "annotate/editor_frame.h"
#include "app/kavelo_i18n.h"
#include "app/window_outline.h"
#include "platform/input_shape.h"
#include "platform/screen_grabber.h"
#include "platform/scroll_forwarding.h"
#include "platform/window_list.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QScreen>
#include <QWheelEvent>

#include <array>

#include <cmath>
#include <utility>

namespace {

constexpr int kSampleIntervalMs = 60;
constexpr int kMissLimit = 3;
// After this long without two equal grabs the status says the window keeps changing.
constexpr int kUnsettledNoticeMs = 1000;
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

void forwardWheelToX11(QWidget* own, QPoint const& global, int lines, Qt::Orientation orientation)
{
    kvMacForwardWheel(own->winId(), nativePoint(own->screen(), global), wheelNotchesForLines(lines), orientation);
}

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

bool sameFrame(QImage const& a, QImage const& b)
{
    return !a.isNull() && a.size() == b.size() && a.format() == b.format() && imageRowsEqual(a, 0, b, 0, a.height());
}

// Where the panel tries to go, in order: right of, left of, below and above the selection.
std::array<QPoint, 4> panelCandidates(QRect const& selection, QSize const& panel)
{
    return {{
        {selection.right() + 12, selection.top()},
        {selection.left() - panel.width() - 12, selection.top()},
        {selection.left(), selection.bottom() + 12},
        {selection.left(), selection.top() - panel.height() - 12},
    }};
}

std::optional<QPoint> longCaptureHandlePosition(QRect const& selection, QSize const& handle, QSize const& window)
{
    const QRect allowed = QRect(QPoint(0, 0), window).adjusted(10, 10, -10, -10);
    const int w = handle.width();
    const int h = handle.height();
    for (QPoint const& candidate : panelCandidates(selection, handle)) {
        const QPoint slid(std::clamp(candidate.x(), allowed.left(), std::max(allowed.left(), allowed.right() + 1 - w)),
                          std::clamp(candidate.y(), allowed.top(), std::max(allowed.top(), allowed.bottom() + 1 - h)));
        const QRect placed(slid, handle);
        if (allowed.contains(placed) && !placed.intersects(selection))
            return slid;
    }
    return std::nullopt;
}

std::optional<QPoint> longCapturePanelOnOtherScreen(QRect const& capturedScreen, QList<QRect> const& otherScreens,
                                                    QSize const& panel)
{
    const QPoint centre = capturedScreen.center();
    auto distance = [&centre](QRect const& area) { return (area.center() - centre).manhattanLength(); };
    std::optional<QRect> nearest;
    for (QRect const& area : otherScreens) {
        const QRect allowed = area.adjusted(10, 10, -10, -10);
        if (allowed.width() >= panel.width() && allowed.height() >= panel.height() && !area.intersects(capturedScreen)
            && (!nearest || distance(area) < distance(*nearest)))
            nearest = allowed;
    }
    if (!nearest)
        return std::nullopt;
    const QPoint wanted = centre - QPoint(panel.width() / 2, panel.height() / 2);
    return QPoint(std::clamp(wanted.x(), nearest->left(), nearest->right() + 1 - panel.width()),
                  std::clamp(wanted.y(), nearest->top(), nearest->bottom() + 1 - panel.height()));
}

QPoint longCapturePanelPosition(QRect const& selection, QSize const& panel, QSize const& window)
{
    const QRect allowed = QRect(QPoint(0, 0), window).adjusted(10, 10, -10, -10);
    const int w = panel.width();
    const int h = panel.height();
    QPoint position(selection.right() - w - 10, selection.top() + 10);
    for (QPoint const& candidate : panelCandidates(selection, panel)) {
        if (allowed.contains(QRect(candidate, panel))) {
            position = candidate;
            break;
        }
    }
    const int x = std::max(10, std::min(position.x(), window.width() - 10 - w));
    const int y = std::max(10, std::min(position.y(), window.height() - 10 - h));
    return {x, y};
}

QRegion longCapturePaintedOutline(QRect const& selection, QSize const& window, bool sampling, QRect const& panel)
{
    if (!sampling)
        return QRegion(QRect(QPoint(0, 0), window));
    // The 2 px frame drawn around the region; the part over the region stays out of the shape.
    QPainterPath frame;
    frame.addRect(QRectF(QPointF(selection.left() - 1, selection.top() - 1), QPointF(selection.right() + 1, selection.bottom() + 1)));
    QRegion painted = outlineRegion(QPainterPathStroker(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin))
                                        .createStroke(frame))
                          .subtracted(QRegion(selection));
    if (panel.isValid())
        painted += roundedRectRegion(QRectF(panel), 10);
    return painted & QRect(QPoint(0, 0), window);
}

LongCaptureSession::LongCaptureSession(DesktopSnapshot&& frozen, QScreen* captured, QRect region,
                                       std::function<void(QImage const&)> finished, std::function<void()> cancelled,
                                       LongCapturePlatform systemCalls)
    : snapshot(std::move(frozen))
    , screen(captured)
    , selection(region)
    , onFinished(std::move(finished))
    , onCancel(std::move(cancelled))
    , platform(std::move(systemCalls))
{
    if (!platform.forwardWheel)
        platform.forwardWheel = forwardWheelToX11;
    if (!platform.forwardingAvailable)
        platform.forwardingAvailable = kvScrollForwardingAvailable;
    if (!platform.keepUncovered)
        platform.keepUncovered = [] { return QList<QRect>(); };
    // Said once, before the user relies on it: otherwise a turn over the dimmed area just vanishes.
    wheelForwarding = platform.forwardingAvailable();
    if (!wheelForwarding)
        setStatus(longText("X 服务器缺少 XTEST 或 SHAPE 扩展：暗色区域上的滚轮传不到下面的窗口，请在选区内滚动。"), -1);
    firstFrameTimer.setSingleShot(true);
    QObject::connect(&firstFrameTimer, &QTimer::timeout, this, [this] { readFirstFrame(); });
    stitch.maxBytes = kMaxStitchBytes;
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
        return longCapturePaintedOutline(selection, size(), sampling(),
                                         panelBesideRegion() ? panel->geometry() : QRect())
            - uncoveredRegion();
    });
    buildPanel();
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
    if (panel && panel->parentWidget() != this)
        delete panel;
}

QImage LongCaptureSession::grabSelection() const
{
    return platform.grabRegion(screen.data(), selection.translated(snapshot.geometry.topLeft()));
}

bool LongCaptureSession::settled(QImage const& frame)
{
    if (!lastGrab.isNull() && lastGrabClock.elapsed() < settleGapMs)
        return false;
    const bool same = sameFrame(frame, lastGrab);
    lastGrab = frame;
    lastGrabClock.start();
    if (same)
        unsettledClock.invalidate();
    else if (!unsettledClock.isValid())
        unsettledClock.start();
    return same;
}

void LongCaptureSession::noteUnsettled()
{
    // Scrolling makes a frame or two differ; only a window that keeps changing (a video, an
    // animation, a scroll that never pauses) is worth a word.
    if (unsettledClock.isValid() && unsettledClock.elapsed() >= kUnsettledNoticeMs) {
        setStatus(longText("画面一直在变化，等它静止后再拼接…"), -1);
        refreshPanel();
    }
}

void LongCaptureSession::setStatus(QString const& text, int level)
{
    statusText = text;
    statusLevel = level;
}

int LongCaptureSession::handleAt(QPoint const& point) const
{
    return EditorFrame::handleAt(selection, point);
}

void LongCaptureSession::startCapture()
{
    if (sampling())
        return;
    starting = true;
    lastGrab = QImage();
    unsettledClock.invalidate();
    // Our window bypasses the window manager: after a click into the page below, the manager gives
    // that page the focus and never hands it back. The keys must still stop, start again, finish
    // and cancel, so the window keeps the keyboard until it closes.
    grabKeyboard();
    setStatus(longText("正在读取首帧…"), 0);
    updateWindowMask();
    update();
    refreshPanel();
    firstFrameTimer.start(firstFrameDelayMs);
}

void LongCaptureSession::readFirstFrame()
{
    if (!starting)
        return;
    const QImage frame = grabSelection();
    if (!frame.isNull() && !settled(frame)) {
        // The window under the region is still repainting what our window uncovered.
        noteUnsettled();
        firstFrameTimer.start(kSampleIntervalMs);
        return;
    }
    starting = false;
    if (frame.isNull()) {
        setStatus(longText("无法读取选区画面，请重新开始。"), -1);
        updateWindowMask();
        update();
        refreshPanel();
        return;
    }
    stitch.begin(frame, direction);
    missCount = 0;
    missSignature.clear();
    running = true;
    previewDirty = true;
    setStatus(longText("等待滚动…"), 0);
    updateWindowMask();
    update();
    refreshPanel();
    sampleTimer.start();
}

void LongCaptureSession::captureTick()
{
    if (!running)
        return;
    const QImage frame = grabSelection();
    if (frame.isNull()) {
        setStatus(longText("读取选区画面失败"), -1);
        refreshPanel();
        return;
    }
    if (!settled(frame)) {
        noteUnsettled();
        return;
    }
    const StitchResult result = stitch.appendFrame(frame);
    switch (result.status) {
    case StitchStatus::Appended:
        setStatus(longText("已拼接 %1 px").arg(result.appended), 1);
        previewDirty = true;
        missCount = 0;
        missSignature.clear();
        break;
    case StitchStatus::Unchanged:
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
        if (missCount > 0)
            setStatus(longText("未识别到重叠，请放慢滚动"), -1);
        else
            setStatus(longText("等待滚动…"), 0);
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

void LongCaptureSession::stopCapture()
{
    if (!sampling())
        return;
    sampleTimer.stop();
    firstFrameTimer.stop();
    if (running)
        freezeCurrentFrame();
    running = false;
    starting = false;
    const bool empty = stitch.canvas.isNull() || stitch.length <= 0;
    setStatus(empty ? longText("已停止") : longText("已停止，可继续调整选区"), 0);
    updateWindowMask();
    update();
    refreshPanel();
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
    const QRect target(scaled(selection.x()), scaled(selection.y()), scaled(selection.width()), scaled(selection.height()));
    QPainter painter(&snapshot.pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}

void LongCaptureSession::toggleDirection()
{
    if (sampling())
        return;
    direction = direction == Qt::Vertical ? Qt::Horizontal : Qt::Vertical;
    stitch.clear();
    previewDirty = true;
    setStatus(direction == Qt::Vertical ? longText("已切换为纵向，请点开始") : longText("已切换为横向，请点开始"), 0);
    refreshPanel();
}

void LongCaptureSession::undoLastSegment()
{
    if (sampling() || stitch.segments.isEmpty())
        return;
    const int segment = stitch.segments.takeLast();
    stitch.length = std::max(1, stitch.length - segment);
    previewDirty = true;
    setStatus(longText("已撤销上一段"), 0);
    refreshPanel();
}

void LongCaptureSession::finishCapture()
{
    sampleTimer.stop();
    firstFrameTimer.stop();
    const QImage image = stitch.resultImage();
    if (image.isNull()) {
        setStatus(longText("还没有采集到内容"), -1);
        refreshPanel();
        return;
    }
    auto finished = std::exchange(onFinished, {});
    onCancel = {};
    running = false;
    starting = false;
    close();
    if (finished)
        finished(image);
}

void LongCaptureSession::cancelCapture()
{
    sampleTimer.stop();
    firstFrameTimer.stop();
    auto cancelled = std::exchange(onCancel, {});
    onFinished = {};
    running = false;
    starting = false;
    close();
    if (cancelled)
        cancelled();
}

void LongCaptureSession::closeEvent(QCloseEvent* event)
{
    releaseKeyboard();
    // Closed by other means than finish or cancel: that is a cancel, once.
    auto cancelled = std::exchange(onCancel, {});
    onFinished = {};
    sampleTimer.stop();
    firstFrameTimer.stop();
    running = false;
    starting = false;
    event->accept();
    if (cancelled)
        cancelled();
}

bool LongCaptureSession::panelBesideRegion() const
{
    return panel && panel->parentWidget() == this && !panel->isHidden()
           && longCapturePanelShownWhileSampling(panel->geometry(), selection);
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
    const QRegion uncovered = uncoveredRegion();
    if (sampling()) {
        QRegion mask = QRegion(rect()) - QRegion(selection);
        if (panelBesideRegion())
            mask += panel->geometry();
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

void LongCaptureSession::selectionEdited()
{
    placePanel();
    updateInfoLine();
    update();
}

void LongCaptureSession::mousePressEvent(QMouseEvent* event)
{
    if (sampling() || event->button() != Qt::LeftButton)
        return;
    const QPoint point = roundedPoint(event->position());
    const int handle = handleAt(point);
    if (handle >= 0) {
        resizing = true;
        activeHandle = handle;
    } else if (selection.contains(point)) {
        moving = true;
        setCursor(Qt::SizeAllCursor);
    } else {
        return;
    }
    pressPoint = point;
    pressSelection = selection;
    grabMouse();
}

void LongCaptureSession::mouseMoveEvent(QMouseEvent* event)
{
    if (sampling())
        return;
    const QPoint point = roundedPoint(event->position());
    const QPoint travel = point - pressPoint;
    if (moving) {
        selection = EditorFrame::moved(pressSelection, travel, size());
        selectionEdited();
    } else if (resizing) {
        selection = EditorFrame::resized(pressSelection, activeHandle, travel, size(), kMinimumSelection);
        selectionEdited();
    } else {
        const int handle = handleAt(point);
        if (handle >= 0)
            setCursor(EditorFrame::handleCursor(handle));
        else if (selection.contains(point))
            setCursor(Qt::SizeAllCursor);
        else
            setCursor(Qt::ArrowCursor);
    }
}

void LongCaptureSession::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !(moving || resizing))
        return;
    moving = false;
    resizing = false;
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
    if (platform.windowAt(global) == 0)
        return;
    const QPoint angle = event->angleDelta();
    const bool vertical = angle.y() != 0;
    const int lines = scrollLinesForDelta(vertical ? angle.y() : angle.x());
    if (lines != 0)
        platform.forwardWheel(this, global, lines, vertical ? Qt::Vertical : Qt::Horizontal);
}

void LongCaptureSession::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finishCapture();
        return;
    case Qt::Key_Space:
        toggleCapture();
        return;
    case Qt::Key_Escape:
        cancelCapture();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void LongCaptureSession::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPen framePen(QColor(QStringLiteral("#37b7ff")), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QRect frame(QPoint(selection.left() - 1, selection.top() - 1), selection.bottomRight());
    if (sampling()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), QColor(6, 11, 20, 120));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(framePen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame);
        return;
    }
    painter.drawPixmap(rect(), snapshot.pixmap);
    painter.fillRect(rect(), QColor(7, 12, 22, 150));
    painter.save();
    painter.setClipRect(selection);
    painter.drawPixmap(rect(), snapshot.pixmap);
    painter.restore();
    painter.setPen(framePen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QStringLiteral("#2563eb")), 1.2));
    painter.setBrush(QColor(QStringLiteral("#ffffff")));
    for (QPoint const& point : EditorFrame::handlePoints(selection))
        painter.drawRoundedRect(QRectF(point.x() - 4.5, point.y() - 4.5, 9, 9), 2, 2);
}
