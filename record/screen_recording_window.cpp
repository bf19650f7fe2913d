#include "record/screen_recording_window.h"

#include "annotate/annotation_canvas.h"
#include "annotate/color_picker.h"
#include "app/app_settings.h"
#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"
#include "app/window_outline.h"
#include "platform/compositor_watch.h"
#include "platform/input_shape.h"
#include "platform/screen_grabber.h"
#include "record/ffmpeg_support.h"
#include "record/recording_annotation_bar.h"
#include "record/recording_control_panel.h"
#include "record/recording_region_frame.h"
#include "record/recording_run.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

#include <algorithm>
#include <utility>

namespace {

constexpr char kWindowContext[] = "Recording";

QString windowText(char const* source)
{
    return KaveloI18n::tr(kWindowContext, source);
}

// The longest our old look is looked for in the grabs; a picture that happens to look like it
// must not hold the video still for long.
constexpr qint64 kOwnLookWatchMs = 2000;
// How long the screen under a hidden canvas, card or menu takes to be drawn again before grabs are trusted.
constexpr int kSettleMs = 150;

QPen outlinePen(QColor colour, double width, Qt::PenJoinStyle join)
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, join);
}

// Premultiplied pixels are all zero where nothing is drawn.
bool hasVisiblePixels(QImage const& premultiplied)
{
    for (int y = 0; y < premultiplied.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(premultiplied.constScanLine(y));
        if (std::any_of(line, line + premultiplied.width(), [](quint32 pixel) { return pixel != 0; }))
            return true;
    }
    return false;
}

// Root grabs leave the pad byte of a pixel as the server likes; a translucent window would show
// such a picture blended with what lies below it (with a compositor, each colour about doubled).
QImage opaqueCopy(QImage const& picture)
{
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    QImage copy(source.size(), QImage::Format_RGB32);
    copy.setDevicePixelRatio(source.devicePixelRatio());
    copyOpaquePixels(source, source.rect(), copy, QPoint(0, 0));
    return copy;
}

bool running(RecordingWindowGeometry::Phase phase, bool recorded)
{
    using Phase = RecordingWindowGeometry::Phase;
    return phase == Phase::Starting || phase == Phase::Recording || phase == Phase::Paused || recorded;
}

}

ScreenRecordingWindow::ScreenRecordingWindow(QScreen* screenArg, QRect regionArg, QString outputPathArg,
                                             FinishCallback finishCallback)
    : QWidget(nullptr)
    , screen(screenArg)
    , region(regionArg)
    , outputPath(std::move(outputPathArg))
    , onFinished(std::move(finishCallback))
    , regionCatcher([this](PointerCatcher::Action action, QPoint position) { onCaughtPointer(action, position); })
{
    RecordingRun::Hooks hooks;
    hooks.holdsPicture = [this](QImage const& image, QRect const& area) { return holdsPicture(image, area); };
    hooks.picture = [this](QImage const& picture) { onPicture(picture); };
    hooks.audio = [this] {
        RecordingRun::AudioChoice audio;
        audio.systemAudio = panel->systemAudioTicked();
        audio.microphone = panel->microphoneTicked();
        audio.microphoneId = panel->microphoneDeviceId();
        audio.systemGain = audio.systemAudio ? panel->systemVolume() / 100.0 : 0.0;
        audio.microphoneGain = audio.microphone ? panel->microphoneVolume() / 100.0 : 0.0;
        return audio;
    };
    hooks.changed = [this] { onRunChanged(); };
    hooks.finished = [this](bool ok, QString const& path, QString const& message) { onRunFinished(ok, path, message); };
    hooks.audioSourceLost = [this] {
        KvToast::show(windowText("麦克风已停止工作，录制继续，之后没有声音。"), true,
                      panel ? QRect(panel->mapToGlobal(QPoint()), panel->size()) : QRect());
    };
    run = new RecordingRun(this, std::move(hooks));

    setAttribute(Qt::WA_DeleteOnClose);
    // Translucency needs a compositing manager; without one X11 shows translucent pixels black,
    // and the X server still keeps a translucent window in a buffer of its own, as large as the
    // screen here, which it fills and composites when the window maps. An opaque window cut to
    // its outline looks the same and costs the server only what it shows.
    setAttribute(kvMacCompositorRunning() ? Qt::WA_TranslucentBackground : Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("screenRecordingSession"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(KaveloI18n::tr("Recording", "Kavelo · 屏幕录制"));
    setMouseTracking(true);

    const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 1280, 720);
    setGeometry(geometry);
    localRegion = region.translated(-geometry.topLeft()).intersected(QRect(QPoint(0, 0), geometry.size()));
    region = localRegion.translated(geometry.topLeft());

    // The canvas takes the region's size when annotate mode first opens: a blank of that size is
    // screen-sized memory (32 MB at 4K) that most recordings never draw on.
    QPixmap blank(1, 1);
    blank.fill(Qt::transparent);
    canvas = new AnnotationCanvas(blank, true);
    canvas->setParent(this);
    canvas->move(localRegion.topLeft());
    canvas->hide();
    canvas->onImageChanged = [this](QPixmap const& pixmap) { onOverlayChanged(pixmap); };
    canvas->onBrushCursor = [this](QPointF position, bool visible) { onBrushCursor(position, visible); };
    canvas->onStateChanged = [this] { onCanvasStateChanged(); };

    {
        const auto settings = openKaveloSettings();
        canvas->color = settings->value(QStringLiteral("annotationColor"), QColor(QStringLiteral("#ef4444"))).value<QColor>();
        canvas->brushSize = std::clamp(settings->value(QStringLiteral("brushSize"), 24).toInt(), 4, 160);
        canvas->textSize = std::clamp(settings->value(QStringLiteral("textSize"), 24).toInt(), 8, 160);
        canvas->textBold = settings->value(QStringLiteral("textBold"), false).toBool();
        canvas->tool = AnnotationTool::Pen;
        const QString family = settings->value(QStringLiteral("textFont")).toString();
        if (!family.isEmpty())
            canvas->textFont.setFamily(family);
    }

    buildControlPanel();
    buildAnnotationBar();
    outlineShape = new WindowOutlineShape(this, [this] { return paintedOutline(); }, [this] { return pointerRegion; });
    // While cut to its outline the window leaves its buffer beyond it unpainted; a compositor
    // starting may show all of it.
    outlineShape->onShapedChanged = [this](bool shaped) {
        if (!shaped && isVisible())
            repaint();
        updateRegionCatcher();
    };
    layoutOverlays();

    // The phase keys act whatever widget of the window has the focus; only a text being typed on
    // the canvas keeps them (its line edit claims them first).
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape})
        addShortcut(QKeySequence(key), [this, key] { handlePhaseKey(key); });
    addTrayActions();
    addShortcut(QKeySequence::Undo, [this] { canvas->undo(); });
    addShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")), [this] { canvas->redo(); });
    addShortcut(QKeySequence(QStringLiteral("Ctrl+Y")), [this] { canvas->redo(); });

    // A compositing manager starting or stopping: the region shows its picture read from beneath, or the screen.
    connect(CompositorWatcher::instance(), &CompositorWatcher::compositorChanged, this, [this] { followCanvas(); });
    run->setArea(screen, region);

    clockTimer.setInterval(250);
    connect(&clockTimer, &QTimer::timeout, this, [this] { updateElapsedLabel(); });
    settleTimer.setSingleShot(true);
    settleTimer.setInterval(kSettleMs);

    refreshUi();
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

ScreenRecordingWindow::~ScreenRecordingWindow() = default;

void ScreenRecordingWindow::buildControlPanel()
{
    QList<RecordingFormatChoice> choices;
    for (RecordingFormat const& row : availableRecordingFormats())
        choices.append({row.id, row.label});
    panel = new RecordingControlPanel(this, choices, systemHasDefaultAudioOutput());
    panel->onStart = [this] { startRecording(); };
    panel->onCancel = [this] { stopRecording(!isRecording()); };
    panel->onPause = [this] { togglePause(); };
    panel->onStop = [this] { stopRecording(false); };
    panel->onDiscard = [this] { stopRecording(true); };
}

void ScreenRecordingWindow::buildAnnotationBar()
{
    annotationBar = new RecordingAnnotationBar(this, canvas);
    annotationBar->setAnnotationMode = [this](bool on) { setAnnotationMode(on); };
    annotationBar->annotationMode = [this] { return annotationMode; };
    annotationBar->layoutOverlays = [this] { layoutOverlays(); };
    annotationBar->updateInputMask = [this] { updateInputMask(); };
}

void ScreenRecordingWindow::addShortcut(QKeySequence const& sequence, std::function<void()> action)
{
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [action = std::move(action)] { action(); });
}

void ScreenRecordingWindow::addTrayActions()
{
    // A card may hide to stay out of the video, and keys reach the window only while it has the
    // keyboard: the application puts these at the head of its tray menu.
    auto* pause = new QAction(windowText("暂停 / 继续录制"), this);
    auto* stop = new QAction(windowText("停止录制"), this);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    connect(pause, &QAction::triggered, this, [this] { togglePause(); });
    connect(stop, &QAction::triggered, this, [this] { stopRecording(!isRecording()); });
    addActions({pause, stop, separator});
}

ScreenRecordingWindow::Phase ScreenRecordingWindow::phase() const
{
    return run->phase();
}

bool ScreenRecordingWindow::isRecording() const
{
    return run->hasRecorded();
}

bool ScreenRecordingWindow::usesScreenGrabs() const
{
    return run->usesScreenGrabs();
}

qint64 ScreenRecordingWindow::recordedMicros() const
{
    return run->recordedMicros();
}

// ---- Canvas hooks ----

void ScreenRecordingWindow::onOverlayChanged(QPixmap const& pixmap)
{
    QImage overlay = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    overlay.setDevicePixelRatio(1);
    // An empty canvas (nothing drawn yet, or all undone) costs no blend: frames go out as grabbed.
    run->setOverlay(hasVisiblePixels(overlay) ? overlay : QImage());
    // The canvas repaints what changed on it; it may have to stay on screen (or leave) in operate mode.
    followCanvas();
}

void ScreenRecordingWindow::onPicture(QImage const& picture)
{
    // While the canvas shows the region live, every picture is read from beneath it.
    if (cover == RegionCover::Live)
        canvas->setBackgroundImage(picture);
}

void ScreenRecordingWindow::onBrushCursor(QPointF position, bool visible)
{
    // Only the ring's old and new places are repainted: the window is as large as the screen.
    const QRect before = brushRingArea();
    brushCursorPos = position;
    brushCursorVisible = visible;
    const QRect after = brushRingArea();
    if (before != after)
        update(QRegion(before) + after);
}

QRect ScreenRecordingWindow::brushRingArea() const
{
    if (!annotationMode || !brushCursorVisible)
        return {};
    return RecordingWindowGeometry::brushRingRect(QPointF(localRegion.topLeft()) + brushCursorPos, canvas->brushSize);
}

void ScreenRecordingWindow::onCanvasStateChanged()
{
    if (canvas->tool != AnnotationTool::Select) {
        canvas->selectedIndex = -1;
        canvas->update();
    }
}

// ---- Region drag ----

void ScreenRecordingWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        beginDrag(event->position().toPoint());
}

void ScreenRecordingWindow::beginDrag(QPoint p)
{
    if (phase() != Phase::Adjusting)
        return;
    const int handle = RecordingWindowGeometry::hitTestHandle(localRegion, p);
    if (handle >= 0) {
        drag = Drag::Resize;
        dragHandle = handle;
    } else if (localRegion.contains(p)) {
        drag = Drag::Move;
        setCursor(Qt::SizeAllCursor);
    } else {
        return;
    }
    dragStart = p;
    dragStartRegion = localRegion;
    grabMouse();
    // The region moves: its picture shows again where it comes to rest.
    followCanvas();
}

void ScreenRecordingWindow::applyDrag(QPoint position)
{
    const QPoint delta = position - dragStart;
    if (drag == Drag::Move)
        localRegion = RecordingWindowGeometry::movedRegion(dragStartRegion, delta, size());
    else
        localRegion = RecordingWindowGeometry::resizedRegion(dragStartRegion, dragHandle, delta, size());
    onRegionChanged();
}

void ScreenRecordingWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (drag != Drag::None) {
        applyDrag(p);
        return;
    }
    if (phase() != Phase::Adjusting)
        return;
    const int handle = RecordingWindowGeometry::hitTestHandle(localRegion, p);
    if (handle >= 0)
        setCursor(RecordingWindowGeometry::handleCursor(handle));
    else if (localRegion.contains(p))
        setCursor(Qt::SizeAllCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void ScreenRecordingWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        endDrag(event->position().toPoint());
}

void ScreenRecordingWindow::onCaughtPointer(PointerCatcher::Action action, QPoint nativePosition)
{
    const QPoint p = (QPointF(nativePosition) / devicePixelRatioF()).toPoint();
    switch (action) {
    case PointerCatcher::Action::Press:
        beginDrag(p);
        break;
    case PointerCatcher::Action::Move:
        if (drag != Drag::None)
            applyDrag(p);
        break;
    case PointerCatcher::Action::Release:
        endDrag(p);
        break;
    }
}

void ScreenRecordingWindow::endDrag(QPoint p)
{
    if (drag == Drag::None)
        return;
    applyDrag(p);
    drag = Drag::None;
    dragHandle = -1;
    releaseMouse();
    unsetCursor();
    onRegionChanged();
}

void ScreenRecordingWindow::onRegionChanged()
{
    region = localRegion.translated(geometry().topLeft());
    if (drag != Drag::None) {
        layoutOverlays();
        panel->setHint(windowText("%1 × %2 · 拖动边框调整 · Enter 开始").arg(region.width()).arg(region.height()));
    } else {
        run->setArea(screen, region);
        refreshUi();
    }
    update();
}

// ---- Keys and close ----

bool ScreenRecordingWindow::handlePhaseKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (phase() == Phase::Adjusting)
            startRecording();
        return true;
    case Qt::Key_Space:
        togglePause();
        return true;
    case Qt::Key_Escape:
        // An open colour picker closes first; the run goes on.
        if (closeOpenColorPanel(annotationBar->colorPicker)) {
            updateInputMask();
            return true;
        }
        stopRecording(!isRecording());
        return true;
    default:
        return false;
    }
}

void ScreenRecordingWindow::keyPressEvent(QKeyEvent* event)
{
    if (!handlePhaseKey(event->key()))
        QWidget::keyPressEvent(event);
}

void ScreenRecordingWindow::closeEvent(QCloseEvent* event)
{
    if (phase() == Phase::Finished) {
        event->accept();
        return;
    }
    stopRecording(!isRecording());
    event->ignore();
}

// ---- Painting ----

void ScreenRecordingWindow::paintEvent(QPaintEvent* event)
{
    if (!localRegion.isValid())
        return;
    QPainter painter(this);
    if (!testAttribute(Qt::WA_TranslucentBackground)) {
        // Nothing clears an opaque window's buffer: what its shape shows starts black, as the
        // translucent window shows without a compositor, and the rest is never touched.
        for (QRect const& rect : event->region().intersected(paintedOutline()))
            painter.fillRect(rect, Qt::black);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (annotationMode && brushCursorVisible && event->rect().intersects(brushRingArea())) {
        const QPointF centre = QPointF(localRegion.topLeft()) + brushCursorPos;
        const double r = canvas->brushSize / 2.0;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(outlinePen(QColor(0, 0, 0, 170), 2, Qt::BevelJoin));
        painter.drawEllipse(centre, r, r);
        painter.setPen(outlinePen(Qt::white, 1, Qt::BevelJoin));
        painter.drawEllipse(centre, r, r);
    }
    RecordingRegionFrame(localRegion, running(phase(), isRecording()), phase() == Phase::Adjusting).paint(painter);
}

QRegion ScreenRecordingWindow::paintedOutline() const
{
    QRegion painted = RecordingRegionFrame(localRegion, running(phase(), isRecording()), phase() == Phase::Adjusting).outline();
    if (cover != RegionCover::None)
        painted += localRegion;
    for (RecordingUi::Card const* card : {static_cast<RecordingUi::Card const*>(panel), static_cast<RecordingUi::Card const*>(annotationBar)}) {
        if (card && !card->isHidden())
            painted += card->bodyOutline().translated(card->pos());
    }
    const QWidget* picker = annotationBar ? annotationBar->colorPicker : nullptr;
    if (picker && !picker->isHidden())
        painted += roundedRectRegion(QRectF(picker->geometry()), 10);
    return painted;
}

// ---- Mask, layout, state display ----

void ScreenRecordingWindow::updateInputMask()
{
    // A drag keeps the pointer by its grab wherever it goes, so the area stays as it is: grown to
    // the whole window it would grow the shown shape with a compositor, and the window manager's
    // frame, following that shape late, would show its black over the screen once the drag ends.
    pointerRegion = RecordingWindowGeometry::baseMask(localRegion, phase(), annotationMode);
    for (QWidget* widget : {static_cast<QWidget*>(panel), static_cast<QWidget*>(annotationBar),
                            static_cast<QWidget*>(annotationBar ? annotationBar->colorPicker : nullptr)}) {
        if (widget && !widget->isHidden())
            pointerRegion += widget->geometry();
    }
    // Qt's mask would set the shown shape to the same region: the outline keeper sets both shapes
    // instead, the shown one to what the window paints as well.
    outlineShape->refresh();
    updateRegionCatcher();
}

void ScreenRecordingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateRegionCatcher();
}

// Hidden (while another capture runs), the window leaves no catcher over the region.
void ScreenRecordingWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateRegionCatcher();
}

void ScreenRecordingWindow::updateRegionCatcher()
{
    // The outline keeper has just worked out what the window paints: not again on every move of a drag.
    QRegion const& painted = outlineShape->cutOutline();
    QRegion inside;
    if (isVisible() && !painted.isEmpty() && phase() == Phase::Adjusting && !annotationMode)
        inside = QRegion(localRegion) - painted;
    regionCatcher.cover(internalWinId(), nativeRegion(inside, devicePixelRatioF()));
}

void ScreenRecordingWindow::layoutOverlays()
{
    // X11 cannot leave our windows out of a root grab: a card that would lie over the region while
    // its picture is grabbed from the screen is hidden instead, and shows again when paused or
    // while the region is read from beneath the window.
    const bool capturing = RecordingWindowGeometry::capturesRegion(phase(), cover != RegionCover::None);
    bool hidden = false;
    auto place = [&](QWidget* card, QRect rect, bool wanted) {
        const bool shown = wanted && !(capturing && rect.intersects(localRegion));
        if (!shown && card->isVisible()) {
            hidden = true;
            const QRect was = card->geometry();
            // Cleared while the shape still holds it: outside the shape Qt paints nothing, and a
            // compositor may go on showing the card's last pixels there.
            card->hide();
            repaint(was);
        }
        card->setGeometry(rect);
        card->setVisible(shown);
        if (shown)
            card->raise();
        return shown ? rect : QRect();
    };
    QRect barRect;
    if (annotationBar) {
        annotationBar->adjustSize();
        barRect = place(annotationBar, RecordingWindowGeometry::placeAnnotationBar(localRegion, annotationBar->size(), size()),
                        barWanted());
        if (barRect.isNull() && annotationBar->colorPicker)
            annotationBar->colorPicker->hide();
    }
    if (panel) {
        panel->adjustSize();
        place(panel, RecordingWindowGeometry::placePanel(localRegion, panel->size(), rect(), barRect), true);
    }
    if (annotationBar && annotationBar->colorPicker && annotationBar->colorPicker->isVisible())
        annotationBar->colorPicker->raise();
    if (hidden && capturing)
        settleTimer.start();
    updateInputMask();
}

void ScreenRecordingWindow::onRunChanged()
{
    const bool covered = cover != RegionCover::None;
    if (RecordingWindowGeometry::capturesRegion(phase(), covered) && !RecordingWindowGeometry::capturesRegion(shownPhase, covered))
        noteOwnLookOverRegion(shownPhase);
    shownPhase = phase();
    if (phase() == Phase::Recording || phase() == Phase::Paused)
        clockTimer.start();
    else
        clockTimer.stop();
    updateElapsedLabel();
    refreshUi();
    // Only the frame's look follows the phase; the cards repaint themselves. A whole update would
    // clear and send the whole screen-sized window to the X server just as the capture starts.
    update(RecordingRegionFrame::eitherLookArea(localRegion));
}

void ScreenRecordingWindow::refreshUi()
{
    if (!panel)
        return;
    RecordingPanelState state;
    state.phase = phase();
    state.recorded = isRecording();
    state.regionSize = region.size();
    state.extension = format.extension;
    state.compatCapture = usesScreenGrabs();
    panel->showState(state);

    if (!barWanted() && annotationMode)
        setAnnotationMode(false);
    followCanvas();
    annotationBar->setEnabled(barWanted());
    layoutOverlays();
}

void ScreenRecordingWindow::setAnnotationMode(bool on)
{
    if (on) {
        if (!barWanted()) {
            annotationBar->showMode(false);
            return;
        }
        if (annotationMode)
            return;
        annotationMode = true;
        followCanvas();
        canvas->setFocus(Qt::OtherFocusReason);
        annotationBar->showMode(true);
    } else {
        if (!annotationMode)
            return;
        canvas->commitTextInput();
        annotationMode = false;
        followCanvas();
        // The canvas may stay on screen for its strokes; the keys go back to the window.
        setFocus(Qt::OtherFocusReason);
        annotationBar->showMode(false);
        if (annotationBar->colorPicker)
            annotationBar->colorPicker->hide();
    }
    canvas->updateCursor();
    annotationBar->syncAnnotationBar();
    layoutOverlays();
    update(RecordingRegionFrame::eitherLookArea(localRegion));
}

bool ScreenRecordingWindow::barWanted() const
{
    return isRecording() && phase() != Phase::Stopping && phase() != Phase::Finished;
}

void ScreenRecordingWindow::followCanvas()
{
    const Phase now = phase();
    // While paused nothing is read for strokes alone: they would hold a still picture over the
    // application being operated, which stays live without them until the resume.
    const bool strokes = barWanted() && run->hasOverlay() && now != Phase::Paused;
    // A drag hides the cover until the region rests again.
    const bool shadowed = compositorPaintsScreen() && drag == Drag::None && now != Phase::Stopping && now != Phase::Finished;
    const bool wanted = (annotationMode && barWanted()) || strokes || shadowed;
    // Where the picture cannot be read from beneath the canvas (or timed screen grabs took over
    // after a failure), it holds still under the canvas: only annotating may cost that, and the
    // strokes are then seen on screen only while annotating.
    RegionCover next = RegionCover::None;
    if (wanted && !usesScreenGrabs() && (cover == RegionCover::Live || run->readBeneath(winId())))
        next = RegionCover::Live;
    else if (annotationMode && barWanted())
        next = RegionCover::Held;
    if (cover == RegionCover::Live && next != RegionCover::Live)
        run->readBeneath(0);
    if (next != RegionCover::None) {
        // The canvas takes the region's size when first shown over it (before Start it follows the region).
        if (canvas->size() != localRegion.size()) {
            QPixmap blank(localRegion.size());
            blank.fill(Qt::transparent);
            canvas->resetImage(blank);
        }
        canvas->move(localRegion.topLeft());
        // Before Start the frame and its handles lie on the region's edge: the canvas leaves them
        // to the window, which paints them and takes the pointer there.
        const RecordingRegionFrame frame(localRegion, running(now, isRecording()), now == Phase::Adjusting);
        canvas->setMask(QRegion(canvas->rect()).subtracted(frame.outline().translated(-localRegion.topLeft())));
    }
    // Only annotating, the canvas takes the pointer; otherwise it goes to the window (a region
    // drag) or, through the window's shape, to the application below.
    canvas->setAttribute(Qt::WA_TransparentForMouseEvents, !annotationMode);
    if (next == cover)
        return;
    const RegionCover was = std::exchange(cover, next);
    if (cover != RegionCover::None) {
        // Until the next picture read from beneath, or for good when held: the last one taken.
        if ((was == RegionCover::None || cover == RegionCover::Held) && !run->lastPicture().isNull())
            canvas->setBackgroundImage(opaqueCopy(run->lastPicture()));
        canvas->show();
        canvas->raise();
    } else {
        if (RecordingWindowGeometry::capturesRegion(now, false))
            noteOwnLookOverRegion(now);
        canvas->setBackgroundImage(QImage());
        canvas->hide();
        // The screen under the canvas needs a moment to be drawn again before root grabs see it.
        settleTimer.start();
    }
    layoutOverlays();
    // The window's shape has just grown over the region: painted at once, it never shows there
    // unpainted (black with a compositor).
    if (cover != RegionCover::None)
        canvas->repaint();
    update(RecordingRegionFrame::eitherLookArea(localRegion));
}

// ---- What the grabs may show ----

bool ScreenRecordingWindow::holdsPicture(QImage const& image, QRect const& logicalArea)
{
    // Read from beneath the canvas the picture goes on; root grabs would see the canvas itself, so
    // without that the picture holds still until the canvas (or a card or menu just hidden) is
    // gone from the screen again. Menus of ours are windows of their own, seen either way.
    if (cover != RegionCover::None)
        return cover == RegionCover::Held || menuOnScreen();
    return menuOnScreen() || settleTimer.isActive() || frameLagsOverRegion() || showsOwnLook(image, logicalArea);
}

bool ScreenRecordingWindow::frameLagsOverRegion()
{
    if (frameWatch == FrameWatch::Off)
        return false;
    if (frameWatch == FrameWatch::Followed || captureBegan.elapsed() >= kOwnLookWatchMs) {
        frameWatch = FrameWatch::Off;
        return false;
    }
    const qreal factor = devicePixelRatioF();
    const QRect native(QPoint(qRound(localRegion.x() * factor), qRound(localRegion.y() * factor)),
                       QSize(qRound(localRegion.width() * factor), qRound(localRegion.height() * factor)));
    switch (kvMacFrameShape(internalWinId(), native)) {
    case FrameShape::Unshaped:
        frameWatch = FrameWatch::Off;
        return false;
    case FrameShape::Lagging:
        return true;
    case FrameShape::Following:
        // This grab was taken before the frame was seen to follow, perhaps before it did.
        frameWatch = FrameWatch::Followed;
        return true;
    }
    return false;
}

bool ScreenRecordingWindow::menuOnScreen()
{
    for (QAction* action : actions()) {
        for (QObject* holder : action->associatedObjects()) {
            auto* menu = qobject_cast<QWidget*>(holder);
            if (menu && menu != this && menu->isVisible()) {
                menuShown = true;
                return true;
            }
        }
    }
    // The screen under a menu just closed needs a moment to be drawn again.
    if (std::exchange(menuShown, false))
        settleTimer.start();
    return false;
}

void ScreenRecordingWindow::noteOwnLookOverRegion(Phase shown)
{
    // Drawn as the screen shows it now: the frame of the phase shown, the cards in their present
    // state (they change theirs only after this). The annotation canvas is left out: it shows the
    // picture being recorded.
    QImage look(localRegion.size(), QImage::Format_ARGB32_Premultiplied);
    look.fill(Qt::transparent);
    {
        QPainter painter(&look);
        painter.translate(-localRegion.topLeft());
        painter.setRenderHint(QPainter::Antialiasing);
        RecordingRegionFrame(localRegion, running(shown, isRecording()), shown == Phase::Adjusting).paint(painter);
        for (QWidget* card : {static_cast<QWidget*>(panel), static_cast<QWidget*>(annotationBar),
                              static_cast<QWidget*>(annotationBar ? annotationBar->colorPicker : nullptr)}) {
            if (card && card->isVisible() && card->geometry().intersects(localRegion))
                painter.drawPixmap(card->pos(), card->grab());
        }
    }
    ownLook = RecordingWindowGeometry::LookSamples(look, region, region);
    captureBegan.start();
    frameWatch = FrameWatch::Watching;
}

bool ScreenRecordingWindow::showsOwnLook(QImage const& image, QRect const& logicalArea)
{
    if (ownLook.isEmpty())
        return false;
    if (captureBegan.elapsed() < kOwnLookWatchMs && ownLook.shownIn(image, logicalArea))
        return true;
    if (captureBegan.elapsed() >= kOwnLookWatchMs)
        ownLook = {};
    return false;
}

// ---- Start, pause, stop ----

RecordingFormat ScreenRecordingWindow::selectedFormat() const
{
    const QString id = panel->selectedFormatId();
    for (RecordingFormat const& row : availableRecordingFormats()) {
        if (row.id == id)
            return row;
    }
    return RecordingFormat();
}

void ScreenRecordingWindow::startRecording()
{
    if (phase() != Phase::Adjusting)
        return;
    if (!screen) {
        failRecording(windowText("显示器已断开，无法开始录制。"));
        return;
    }
    if (region.width() < RecordingWindowGeometry::kMinWidth || region.height() < RecordingWindowGeometry::kMinHeight) {
        failRecording(windowText("所选区域太小，请重新选择。"));
        return;
    }
    format = selectedFormat();
    if (format.extension.isEmpty()) {
        failRecording(windowText("当前系统没有可用的视频格式，请检查 FFmpeg 编码器是否已安装。"));
        return;
    }
    run->start(screen, region, outputPath, {format, panel->selectedFrameRate(), panel->selectedVideoBitRate()});
}

void ScreenRecordingWindow::togglePause()
{
    run->togglePause();
}

void ScreenRecordingWindow::stopRecording(bool discard)
{
    if (phase() == Phase::Stopping || phase() == Phase::Finished)
        return;
    canvas->commitTextInput();
    if (annotationMode)
        setAnnotationMode(false);
    run->stop(discard);
}

void ScreenRecordingWindow::failRecording(QString const& message)
{
    run->fail(message);
}

void ScreenRecordingWindow::onRunFinished(bool ok, QString const& path, QString const& message)
{
    if (onFinished) {
        // The callback may end the application's session; keep it alive until it returns.
        const FinishCallback callback = std::move(onFinished);
        onFinished = nullptr;
        callback(ok, path, message, region);
    }
    close();
}

void ScreenRecordingWindow::updateElapsedLabel()
{
    panel->setElapsedText(RecordingWindowGeometry::elapsedText(recordedMicros()));
}
