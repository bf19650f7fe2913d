/*
 * Paints a frozen snapshot dimmed, with the current rectangle shown bright, and hands the chosen
 * rectangle to a callback. Hovering and dragging both turn mouse points into a rectangle for
 * setHoverTarget, which stores it, updates the info label and schedules the repaint. A press saves
 * the hovered rectangle; the release passes it with the drag points to selectionReleaseRect and
 * accepts or drops the result. The keyboard grab follows show and hide events, while a timer
 * collects the control scan's result from state shared with a worker thread under a mutex.
 */
#include "capture/selection_overlay.h"

#include "app/kavelo_i18n.h"
#include "capture/selection_geometry.h"
#include "platform/screen_grabber.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QPaintEvent>
#include <QWindow>

#include <algorithm>
#include <utility>

SelectionOverlay::SelectionOverlay(DesktopSnapshot&& frozen, std::function<void(QRect)> callback, SelectionOptions&& selectionOptions)
    : snapshot(std::move(frozen))
    , onSelected(std::move(callback))
    , options(std::move(selectionOptions))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Every pixel is painted from the cached backgrounds.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("selectionOverlay"));
    setWindowTitle(KaveloI18n::tr("Selection", "Kavelo · 选择截图区域"));
    // Bypassing the window manager keeps the window exactly on the snapshot: a manager may
    // otherwise move it off panels or add a frame.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    setGeometry(snapshot.geometry);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);

    if (options.smartSelection) {
        infoLabel = new QLabel(this);
        infoLabel->setObjectName(QStringLiteral("selectionPreviewInfo"));
        infoLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Window titles come from other programs: never interpret them as rich text.
        infoLabel->setTextFormat(Qt::PlainText);
        infoLabel->setStyleSheet(QStringLiteral(
            "QLabel{color:#f1f5f9;background:#182231;border:1px solid #475569;border-radius:7px;padding:7px 10px;font-size:12px;}"));
        infoLabel->hide();

        hintLabel = new QLabel(KaveloI18n::tr("Selection", "正在识别窗口控件 · 可悬停选择 · 拖动自由框选 · Esc / 右键取消"), this);
        hintLabel->setObjectName(QStringLiteral("selectionPreviewHint"));
        hintLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        hintLabel->setStyleSheet(QStringLiteral(
            "QLabel{color:#e2e8f0;background:#182231;border:1px solid #475569;border-radius:9px;padding:9px 16px;font-size:12px;}"));
        placeHint();
    }

    keyboardGrabRetry.setInterval(30);
    // Connected before show(), because showEvent makes the first grab attempt and may start this
    // timer.
    connect(&keyboardGrabRetry, &QTimer::timeout, this, [this] { holdKeyboard(); });

    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);

    if (options.smartSelection) {
        startControlScan();
        scanTimer.setInterval(80);
        connect(&scanTimer, &QTimer::timeout, this, [this] { pollControlScan(); });
        scanTimer.start();
        updateHover(cursorPoint());
    }
}

SelectionOverlay::~SelectionOverlay()
{
    releaseHeldKeyboard();
    // Still set only when no scan result was collected. The lock must end with this block: the
    // jthread member joins the worker afterwards, and the worker needs the same mutex to finish.
    if (scanState) {
        QMutexLocker lock(&scanState->mutex);
        scanState->abandoned = true;
    }
    scanTimer.stop();
}

void SelectionOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    holdKeyboard();
}

void SelectionOverlay::hideEvent(QHideEvent* event)
{
    releaseHeldKeyboard();
    QWidget::hideEvent(event);
}

void SelectionOverlay::holdKeyboard()
{
    if (keyboardHeld || !isVisible())
        return;
    // Qt's own grab routes every key to this widget; the window's grab reports whether the server agreed.
    grabKeyboard();
    keyboardHeld = windowHandle() && windowHandle()->setKeyboardGrabEnabled(true);
    // A platform without grabs (offscreen) or a grab held elsewhere for seconds: keep Qt's routing
    // only. A busy machine may take a second or more to make the overlay viewable.
    constexpr qint64 retryMs = 10000;
    // The first attempt starts the clock and nothing restarts it, so the limit covers all retries
    // together, not each one.
    if (!keyboardGrabClock.isValid())
        keyboardGrabClock.start();
    if (keyboardHeld || !windowHandle() || QGuiApplication::platformName() != QLatin1String("xcb")
        || keyboardGrabClock.hasExpired(retryMs))
        keyboardGrabRetry.stop();
    else if (!keyboardGrabRetry.isActive())
        keyboardGrabRetry.start();
}

// Runs from both hideEvent and the destructor; clearing keyboardHeld keeps the second call from
// releasing the window's grab again and lets a later show attempt a new one.
void SelectionOverlay::releaseHeldKeyboard()
{
    keyboardGrabRetry.stop();
    releaseKeyboard();
    if (keyboardHeld && windowHandle())
        windowHandle()->setKeyboardGrabEnabled(false);
    keyboardHeld = false;
}

QPoint SelectionOverlay::cursorPoint() const
{
    return QCursor::pos() - snapshot.geometry.topLeft();
}

void SelectionOverlay::startControlScan()
{
    // The worker holds its own shared_ptr copy, so the state and its mutex stay alive while it
    // runs, whatever happens to this member.
    scanState = std::make_shared<CaptureControlScanState>();
    // X11 offers no accessibility tree of other programs' controls: the worker publishes an
    // empty result so the overlay switches its hint.
    scanWorker = std::jthread([state = scanState] {
        QMutexLocker lock(&state->mutex);
        state->controls.clear();
        state->finished = true;
    });
}

void SelectionOverlay::pollControlScan()
{
    if (!scanState)
        return;
    {
        // The inner scope unlocks before scanState.reset(): once the worker has dropped its copy,
        // that reset destroys the mutex, which must not be locked then.
        QMutexLocker lock(&scanState->mutex);
        if (!scanState->finished)
            return;
        options.controls = std::move(scanState->controls);
    }
    scanState.reset();
    scanTimer.stop();
    hintLabel->setText(options.controls.isEmpty()
                           ? KaveloI18n::tr("Selection", "悬停识别窗口 · 单击选中 · 拖动自由框选 · Esc / 右键取消")
                           : KaveloI18n::tr("Selection", "悬停选择按钮、输入框等控件 · 单击选中 · 拖动自由框选 · Esc / 右键取消"));
    placeHint();
    // During a press the highlight belongs to the drag or the pending click, so the new controls
    // wait for the next hover update.
    if (!pressed)
        updateHover(cursorPoint());
}

void SelectionOverlay::placeHint()
{
    hintLabel->adjustSize();
    hintLabel->move(selectionHintPosition(hintLabel->size(), size()));
}

void SelectionOverlay::updateHover(QPoint const& local)
{
    const HoverTarget target = selectionHoverTarget(local, snapshot.geometry, options.windows, options.controls,
                                                    KaveloI18n::tr("SmartSelection", "文本"));
    setHoverTarget(target.rect, target.name, target.role);
}

void SelectionOverlay::setHoverTarget(QRect const& rect, QString const& name, QString const& role)
{
    // Needs the old rectangle as well as the new one, so it is computed before hoverRect is
    // overwritten; otherwise the old highlight would stay on screen.
    const QRegion dirty = selectionRepaintRegion(hoverRect, rect);
    hoverRect = rect;
    hoverName = name;
    hoverRole = role;
    if (infoLabel) {
        infoLabel->setVisible(hoverRect.isValid());
        if (hoverRect.isValid())
            placeInfo();
    }
    if (!dirty.isEmpty())
        update(dirty);
}

QString SelectionOverlay::infoText() const
{
    QString title;
    if (dragging) {
        title = KaveloI18n::tr("Selection", "自由框选");
    } else {
        if (!hoverRole.isEmpty())
            title = hoverRole + KaveloI18n::tr("Selection", " · ")
                + (hoverName.isEmpty() ? KaveloI18n::tr("Selection", "未命名控件") : hoverName);
        else
            title = hoverName.isEmpty() ? KaveloI18n::tr("Selection", "窗口") : hoverName;
        // The title is cut to the label's text width: a 1920-wide overlay gives min(1920, 440) -
        // 40 = 400, a 300-wide one 260. This reads infoLabel, which exists only with smart
        // selection; setHoverTarget tests for it before calling placeInfo.
        title = infoLabel->fontMetrics().elidedText(title, Qt::ElideRight, std::min(width(), 440) - 40);
    }
    const QSize pixels = selectionPixelSize(hoverRect, snapshot.pixmap.size(), size());
    // The position is shown in global coordinates: a left edge of 100 in a snapshot that starts at
    // -1920 reads -1820.
    return title
        + KaveloI18n::tr("Selection", "\nW %1 × H %2 px  |  X %3 · Y %4")
              .arg(pixels.width())
              .arg(pixels.height())
              .arg(hoverRect.left() + snapshot.geometry.left())
              .arg(hoverRect.top() + snapshot.geometry.top());
}

void SelectionOverlay::placeInfo()
{
    infoLabel->setText(infoText());
    infoLabel->adjustSize();
    infoLabel->move(selectionInfoPosition(hoverRect, infoLabel->size(), size()));
}

void SelectionOverlay::updateDrag()
{
    setHoverTarget(dragRect(), {}, {});
}

QRect SelectionOverlay::dragRect() const
{
    return selectionDragRect(pressPoint, currentPoint, size());
}

void SelectionOverlay::accept(QRect const& rect)
{
    // Hiding first releases the keyboard through hideEvent and takes the overlay off the screen
    // before the callback runs. The exchange empties onSelected before the call, so a second
    // accept, even from inside the callback, reports nothing.
    hide();
    if (auto callback = std::exchange(onSelected, nullptr))
        callback(rect);
    close();
}

void SelectionOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        close();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = selectionEventPoint(event->position());
    pressed = true;
    pressPoint = currentPoint = p;
    // Without smart selection there is no hovered target to click, so the drag begins with the
    // press itself.
    if (!options.smartSelection) {
        dragging = true;
        updateDrag();
        return;
    }
    dragging = false;
    // The hover is refreshed at the press point and then saved, since a drag overwrites hoverRect
    // while a click must still know its target.
    updateHover(p);
    pressHoverRect = hoverRect;
}

void SelectionOverlay::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = selectionEventPoint(event->position());
    if (pressed) {
        currentPoint = p;
        // Once set, dragging holds until the release, so moving back near the press point does not
        // turn the drag into a click.
        if (!dragging && selectionDragStarted(pressPoint, p, QApplication::startDragDistance()))
            dragging = true;
        if (dragging)
            updateDrag();
    } else if (options.smartSelection) {
        updateHover(p);
    }
}

void SelectionOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed)
        return;
    const QPoint p = selectionEventPoint(event->position());
    pressed = false;
    currentPoint = p;
    const QRect chosen = selectionReleaseRect(dragging, pressPoint, p, QApplication::startDragDistance(), pressHoverRect, size());
    if (selectionAcceptable(chosen)) {
        accept(chosen);
        return;
    }
    // The rectangle was refused: the overlay stays open and drops the drag highlight, ready for
    // another press.
    dragging = false;
    if (options.smartSelection)
        updateHover(p);
    else
        setHoverTarget(QRect(), {}, {});
}

void SelectionOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SelectionOverlay::leaveEvent(QEvent* event)
{
    if (!pressed && options.smartSelection)
        setHoverTarget(QRect(), {}, {});
    QWidget::leaveEvent(event);
}

void SelectionOverlay::prepareBackgrounds()
{
    const qreal ratio = devicePixelRatioF();
    const QSize deviceSize(qRound(width() * ratio), qRound(height() * ratio));
    // The device size is the logical size times the ratio: 1920 x 1080 at 1.5 gives 2880 x 1620.
    // The images are built on the first paint and again when the size or ratio changes.
    if (brightBackground.size() == deviceSize && brightBackground.devicePixelRatio() == ratio)
        return;
    // A view of the snapshot's own pixels when it already has the window's device size: setting
    // a ratio on the pixmap itself would copy it.
    snapshotImage = snapshot.pixmap.toImage();
    if (snapshotImage.size() != deviceSize)
        snapshotImage = snapshotImage.scaled(deviceSize);
    // Wraps snapshotImage's buffer without owning it, so snapshotImage must not be modified or
    // replaced while this image is in use; a rebuild replaces both together.
    brightBackground = QImage(snapshotImage.constBits(), snapshotImage.width(), snapshotImage.height(),
                              snapshotImage.bytesPerLine(), snapshotImage.format());
    brightBackground.setDevicePixelRatio(ratio);

    dimmedBackground = allocateScreenImage(deviceSize);
    if (dimmedBackground.isNull())
        dimmedBackground = QImage(deviceSize, QImage::Format_RGB32);
    QPainter dim(&dimmedBackground);
    // Source mode overwrites the new image's undefined contents instead of blending with them.
    dim.setCompositionMode(QPainter::CompositionMode_Source);
    dim.drawImage(QPoint(0, 0), snapshotImage);
    dim.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Black at alpha 110 keeps 145/255 of each channel, about 57 percent: a value of 200 becomes
    // about 114.
    dim.fillRect(dimmedBackground.rect(), QColor(0, 0, 0, 110));
    dim.end();
    dimmedBackground.setDevicePixelRatio(ratio);
}

void SelectionOverlay::paintEvent(QPaintEvent*)
{
    prepareBackgrounds();
    // Painting is clipped to the update region: a mouse move repaints only what changed.
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), dimmedBackground);
    if (hoverRect.isValid()) {
        const qreal ratio = brightBackground.devicePixelRatio();
        // The source rectangle is in image pixels, the target point in logical ones: at ratio 1.5
        // a highlight at (100, 50) of 200 x 100 reads from (150, 75), 300 x 150.
        painter.drawImage(QPointF(hoverRect.topLeft()), brightBackground,
                          QRectF(QPointF(hoverRect.topLeft()) * ratio, QSizeF(hoverRect.size()) * ratio));
        painter.setPen(QPen(QColor(QStringLiteral("#37b7ff")), 2));
        painter.setBrush(Qt::NoBrush);
        // The 2-wide pen is centred on this outline: for left 100 and width 50 it runs from 99.5
        // to 150.5, half a pixel beyond the highlight, which the repaint region has to cover.
        painter.drawRect(QRectF(hoverRect.x() + 0.5, hoverRect.y() + 0.5, hoverRect.width() - 1, hoverRect.height() - 1));
    }
    if (!options.smartSelection) {
        painter.setPen(Qt::white);
        painter.drawText(QPointF(20, 30), KaveloI18n::tr("Selection", "拖动选择区域 · 松开完成 · Esc / 右键取消"));
    }
}
