#include "record/screen_recording_window.h"

#include "annotate/annotation_canvas.h"
#include "annotate/color_picker.h"
#include "app/app_settings.h"
#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"
#include "app/window_outline.h"
#include "platform/screen_grabber.h"
#include "record/audio_mix.h"
#include "record/ffmpeg_support.h"
#include "record/frame_recorder.h"
#include "record/recording_annotation_bar.h"
#include "record/recording_control_panel.h"
#include "record/recording_region_frame.h"
#include "record/recording_output.h"
#include "record/screen_stream.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

#include <algorithm>

namespace {

constexpr char kContext[] = "Recording";

QString recordingText(char const* source)
{
    return KaveloI18n::tr(kContext, source);
}

// The longest a hidden card is looked for in the grabs; a picture that happens to look like it
// must not hold the video still for long.
constexpr qint64 kHiddenCardWatchMs = 2000;
// A recorder that never reports its stop must not keep the window waiting for ever.
constexpr int kStopGiveUpMs = 20000;
// How long the screen under a hidden canvas or card takes to be drawn again before grabs are trusted.
constexpr int kSettleMs = 150;

QPen solidPen(QColor colour, double width, Qt::PenJoinStyle join)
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

// The frame, the handles, the canvas and the cards as they are painted; the cards' shadows aside.
QRegion paintedOutline(ScreenRecordingWindow const& window)
{
    const bool running = window.starting || window.recording;
    QRegion painted = RecordingRegionFrame(window.localRegion, running, window.phase() == RecordingWindowGeometry::Phase::Adjusting).outline();
    if (window.annotationMode)
        painted += window.localRegion;
    for (RecordingUi::Card const* card : {static_cast<RecordingUi::Card const*>(window.panel),
                                          static_cast<RecordingUi::Card const*>(window.annotationBar)}) {
        if (card && !card->isHidden())
            painted += card->bodyOutline().translated(card->pos());
    }
    const QWidget* picker = window.annotationBar ? window.annotationBar->colorPicker : nullptr;
    if (picker && !picker->isHidden())
        painted += roundedRectRegion(QRectF(picker->geometry()), 10);
    return painted;
}

}

ScreenRecordingWindow::ScreenRecordingWindow(QScreen* screenArg, QRect regionArg, QString outputPathArg,
                                             FinishCallback finishCallback)
    : QWidget(nullptr)
    , screen(screenArg)
    , region(regionArg)
    , outputPath(std::move(outputPathArg))
    , onFinished(std::move(finishCallback))
{
    screenStream = createScreenStream(this);
    recorder = createFrameRecorder(this);

    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("screenRecordingSession"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(KaveloI18n::tr("Recording", "Kavelo · 屏幕录制"));
    setMouseTracking(true);

    const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 1280, 720);
    setGeometry(geometry);
    localRegion = region.translated(-geometry.topLeft()).intersected(QRect(QPoint(0, 0), geometry.size()));
    region = localRegion.translated(geometry.topLeft());

    QPixmap blank(localRegion.size().expandedTo(QSize(1, 1)));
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
    outlineShape = new WindowOutlineShape(this, [this] { return paintedOutline(*this); });
    layoutOverlays();
    updateInputMask();

    // The phase keys act whatever widget of the window has the focus; only a text being typed on
    // the canvas keeps them (its line edit claims them first).
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape})
        addShortcut(QKeySequence(key), [this, key] { handlePhaseKey(key); });
    addTrayActions();
    addShortcut(QKeySequence::Undo, [this] { canvas->undo(); });
    addShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")), [this] { canvas->redo(); });
    addShortcut(QKeySequence(QStringLiteral("Ctrl+Y")), [this] { canvas->redo(); });

    connect(screenStream, &ScreenStream::frameAvailable, this,
            [this](QImage const& image, QRect const& area) { onVideoFrame(image, area); });
    connect(screenStream, &ScreenStream::errorOccurred, this,
            [this](ScreenStream::Error, QString const& text) { onScreenCaptureError(text); });
    connect(recorder, &FrameRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, QString const& text) { onRecorderError(text); });
    connect(recorder, &FrameRecorder::recorderStateChanged, this,
            [this](QMediaRecorder::RecorderState state) { onRecorderStateChanged(state); });
    connect(recorder, &FrameRecorder::readyToSendVideoFrame, this, [this] { sendPendingVideoFrame(); });
    connect(recorder, &FrameRecorder::readyToSendAudioBuffer, this, [this] { sendPendingAudioBuffer(); });
    connect(recorder, &FrameRecorder::actualLocationChanged, this, [this](QString const& path) {
        if (!path.isEmpty())
            outputPath = path;
    });

    clockTimer.setInterval(250);
    connect(&clockTimer, &QTimer::timeout, this, [this] { updateElapsedLabel(); });
    frameTimer.setTimerType(Qt::PreciseTimer);
    frameTimer.setInterval(frameIntervalMs());
    connect(&frameTimer, &QTimer::timeout, this, [this] { pushVideoFrame(); });
    compatGrabTimer.setTimerType(Qt::PreciseTimer);
    compatGrabTimer.setInterval(frameIntervalMs());
    connect(&compatGrabTimer, &QTimer::timeout, this, [this] { grabScreenFallback(); });
    microphone.onSourceLost = [this] {
        KvToast::show(recordingText("麦克风已停止工作，录制继续，之后没有声音。"), true,
                      panel ? QRect(panel->mapToGlobal(QPoint()), panel->size()) : QRect());
    };
    audioPumpTimer.setTimerType(Qt::PreciseTimer);
    audioPumpTimer.setInterval(10);
    connect(&audioPumpTimer, &QTimer::timeout, this, [this] { pumpAudio(); });
    compatFallbackTimer.setSingleShot(true);
    compatFallbackTimer.setInterval(2500);
    connect(&compatFallbackTimer, &QTimer::timeout, this, [this] { onCompatFallbackTimeout(); });
    firstFrameTimer.setSingleShot(true);
    connect(&firstFrameTimer, &QTimer::timeout, this, [this] { checkFirstFrameWatchdog(); });
    settleTimer.setSingleShot(true);
    settleTimer.setInterval(kSettleMs);

    refreshUi();
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

ScreenRecordingWindow::~ScreenRecordingWindow()
{
    audioPumpTimer.stop();
    pendingAudioBuffer.clear();
    microphone.stop();
}

void ScreenRecordingWindow::buildControlPanel()
{
    QList<RecordingFormatChoice> choices;
    for (RecordingFormat const& row : availableRecordingFormats())
        choices.append({row.id, row.label});
    panel = new RecordingControlPanel(this, choices, systemHasDefaultAudioOutput());
    panel->onStart = [this] { startRecording(); };
    panel->onCancel = [this] { stopRecording(!recording); };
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
    auto* pause = new QAction(recordingText("暂停 / 继续录制"), this);
    auto* stop = new QAction(recordingText("停止录制"), this);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    connect(pause, &QAction::triggered, this, [this] { togglePause(); });
    connect(stop, &QAction::triggered, this, [this] { stopRecording(!recording); });
    addActions({pause, stop, separator});
}

bool ScreenRecordingWindow::isRecording() const
{
    return recording;
}

RecordingWindowGeometry::Flags ScreenRecordingWindow::flags() const
{
    return {starting, recording, paused, stopping, finished};
}

RecordingWindowGeometry::Phase ScreenRecordingWindow::phase() const
{
    return RecordingWindowGeometry::phaseOf(flags());
}

int ScreenRecordingWindow::frameIntervalMs() const
{
    return RecordingWindowGeometry::frameIntervalMs(frameRate);
}

// ---- Canvas hooks ----

void ScreenRecordingWindow::onOverlayChanged(QPixmap const& pixmap)
{
    overlayImage = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    overlayImage.setDevicePixelRatio(1);
    // An empty canvas (nothing drawn yet, or all undone) costs no blend: frames go out as grabbed.
    if (!hasVisiblePixels(overlayImage))
        overlayImage = QImage();
    scaledOverlayCache = QImage();
    frameDirty = true;
    // The canvas repaints what changed on it; nothing of the window itself changes.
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
    if (event->button() != Qt::LeftButton || phase() != RecordingWindowGeometry::Phase::Adjusting)
        return;
    const QPoint p = event->position().toPoint();
    const int handle = RecordingWindowGeometry::hitTestHandle(localRegion, p);
    if (handle >= 0) {
        resizingRegion = true;
        dragHandle = handle;
    } else if (localRegion.contains(p)) {
        movingRegion = true;
        setCursor(Qt::SizeAllCursor);
    } else {
        return;
    }
    dragStart = p;
    dragStartRegion = localRegion;
    grabMouse();
    updateInputMask();
}

void ScreenRecordingWindow::applyDrag(QPoint position)
{
    const QPoint delta = position - dragStart;
    if (movingRegion)
        localRegion = RecordingWindowGeometry::movedRegion(dragStartRegion, delta, size());
    else
        localRegion = RecordingWindowGeometry::resizedRegion(dragStartRegion, dragHandle, delta, size());
    onRegionChanged();
}

void ScreenRecordingWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (movingRegion || resizingRegion) {
        applyDrag(p);
        return;
    }
    if (phase() != RecordingWindowGeometry::Phase::Adjusting)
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
    if (event->button() != Qt::LeftButton || !(movingRegion || resizingRegion))
        return;
    applyDrag(event->position().toPoint());
    movingRegion = false;
    resizingRegion = false;
    dragHandle = -1;
    releaseMouse();
    unsetCursor();
    onRegionChanged();
}

void ScreenRecordingWindow::onRegionChanged()
{
    region = localRegion.translated(geometry().topLeft());
    if (movingRegion || resizingRegion) {
        layoutOverlays();
        panel->setHint(recordingText("%1 × %2 · 拖动边框调整 · Enter 开始").arg(region.width()).arg(region.height()));
    } else {
        if (!recording) {
            QPixmap blank(localRegion.size());
            blank.fill(Qt::transparent);
            canvas->resetImage(blank);
            canvas->move(localRegion.topLeft());
        }
        layoutOverlays();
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
        if (!starting && !recording && !stopping)
            startRecording();
        return true;
    case Qt::Key_Space:
        togglePause();
        return true;
    case Qt::Key_Escape:
        // An open colour picker closes first; the run goes on.
        if (annotationBar->colorPicker && annotationBar->colorPicker->isVisible()) {
            annotationBar->colorPicker->hide();
            updateInputMask();
            return true;
        }
        stopRecording(!recording);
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
    if (finished) {
        event->accept();
        return;
    }
    stopRecording(!recording);
    event->ignore();
}

// ---- Painting ----

void ScreenRecordingWindow::paintEvent(QPaintEvent* event)
{
    if (!localRegion.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (annotationMode && brushCursorVisible && event->rect().intersects(brushRingArea())) {
        const QPointF centre = QPointF(localRegion.topLeft()) + brushCursorPos;
        const double r = canvas->brushSize / 2.0;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(solidPen(QColor(0, 0, 0, 170), 2, Qt::BevelJoin));
        painter.drawEllipse(centre, r, r);
        painter.setPen(solidPen(Qt::white, 1, Qt::BevelJoin));
        painter.drawEllipse(centre, r, r);
    }
    RecordingRegionFrame(localRegion, starting || recording, phase() == RecordingWindowGeometry::Phase::Adjusting).paint(painter);
}

// ---- Mask, layout, state display ----

void ScreenRecordingWindow::updateInputMask()
{
    const bool dragging = movingRegion || resizingRegion;
    if (dragging) {
        clearMask();
        outlineShape->refresh();
        return;
    }
    QRegion shape = RecordingWindowGeometry::baseMask(localRegion, phase(), annotationMode, false);
    for (QWidget* widget : {static_cast<QWidget*>(panel), static_cast<QWidget*>(annotationBar),
                            static_cast<QWidget*>(annotationBar ? annotationBar->colorPicker : nullptr)}) {
        if (widget && !widget->isHidden())
            shape += widget->geometry();
    }
    // Qt repaints a masked window only inside its mask, so what leaves the mask would keep its
    // last look in the window's buffer. A compositor may show that buffer whole: xcompmgr does
    // once the shape holds nothing of the window (a whole-screen region while recording), and
    // the adjusting frame would be in every grab. It is painted in its new look first.
    const QRegion leaving = (mask().isEmpty() ? QRegion(rect()) : mask()).subtracted(shape).intersected(rect());
    if (!leaving.isEmpty() && isVisible())
        repaint(leaving);
    setMask(shape);
    outlineShape->refresh();
}

void ScreenRecordingWindow::layoutOverlays()
{
    // X11 cannot leave our windows out of a root grab: a card that would lie over the region while
    // its picture is being captured is hidden instead, and shows again when paused or annotating.
    const bool capturing = RecordingWindowGeometry::capturesRegion(phase(), annotationMode);
    bool hidden = false;
    auto place = [&](QWidget* card, QRect rect, bool wanted) {
        const bool shown = wanted && !(capturing && rect.intersects(localRegion));
        if (!shown && card->isVisible()) {
            hidden = true;
            const QRect was = card->geometry();
            // Grabs are checked for the card's look until it is gone from the screen: a busy
            // compositor may show it for a while yet.
            if (capturing)
                hiddenCards.append({QRect(mapToGlobal(was.topLeft()), was.size()), card->grab().toImage()});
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
                        annotationBarWanted);
        if (barRect.isNull() && annotationBar->colorPicker)
            annotationBar->colorPicker->hide();
    }
    if (panel) {
        panel->adjustSize();
        place(panel, RecordingWindowGeometry::placePanel(localRegion, panel->size(), rect(), barRect), true);
    }
    if (annotationBar && annotationBar->colorPicker && annotationBar->colorPicker->isVisible())
        annotationBar->colorPicker->raise();
    if (hidden && capturing) {
        settleTimer.start();
        hiddenCardsClock.start();
    }
    updateInputMask();
}

void ScreenRecordingWindow::refreshUi()
{
    if (!panel)
        return;
    RecordingPanelState state;
    state.flags = flags();
    state.regionSize = region.size();
    state.extension = format.extension;
    state.compatCapture = compatCapture;
    panel->showState(state);

    annotationBarWanted = recording && !stopping;
    if (!annotationBarWanted && annotationMode)
        setAnnotationMode(false);
    annotationBar->setEnabled(annotationBarWanted);
    layoutOverlays();
}

void ScreenRecordingWindow::setAnnotationMode(bool on)
{
    if (on) {
        if (!recording || stopping) {
            annotationBar->showMode(false);
            return;
        }
        if (annotationMode)
            return;
        annotationMode = true;
        canvas->backgroundImage = lastFrame;
        canvas->update();
        canvas->show();
        canvas->raise();
        canvas->setFocus(Qt::OtherFocusReason);
        annotationBar->showMode(true);
    } else {
        if (!annotationMode)
            return;
        canvas->commitTextInput();
        annotationMode = false;
        if (!canvas->backgroundImage.isNull()) {
            canvas->backgroundImage = QImage();
            canvas->update();
        }
        canvas->hide();
        annotationBar->showMode(false);
        if (annotationBar->colorPicker)
            annotationBar->colorPicker->hide();
        settleTimer.start();
    }
    canvas->updateCursor();
    annotationBar->syncAnnotationBar();
    // Leaving annotate mode captures the region again: cards over it hide.
    layoutOverlays();
    update();
}

// ---- Settings the run reads ----

RecordingFormat ScreenRecordingWindow::selectedFormat() const
{
    if (!panel)
        return currentRecordingFormat();
    const QString id = panel->selectedFormatId();
    for (RecordingFormat const& row : availableRecordingFormats()) {
        if (row.id == id)
            return row;
    }
    return RecordingFormat();
}

int ScreenRecordingWindow::selectedFrameRate() const
{
    return panel ? panel->selectedFrameRate() : 24;
}

int ScreenRecordingWindow::selectedVideoBitRate() const
{
    return panel ? panel->selectedVideoBitRate() : 8000000;
}

qint64 ScreenRecordingWindow::recordedMicros() const
{
    return accumulatedMicros + (segmentClock.isValid() ? segmentClock.nsecsElapsed() / 1000 : 0);
}

void ScreenRecordingWindow::updateElapsedLabel()
{
    if (panel)
        panel->setElapsedText(RecordingWindowGeometry::elapsedText(recordedMicros()));
}

// ---- Start ----

void ScreenRecordingWindow::startRecording()
{
    if (starting || recording || stopping || finished)
        return;
    if (!screen) {
        failRecording(recordingText("显示器已断开，无法开始录制。"));
        return;
    }
    if (region.width() < RecordingWindowGeometry::kMinWidth || region.height() < RecordingWindowGeometry::kMinHeight) {
        failRecording(recordingText("所选区域太小，请重新选择。"));
        return;
    }
    format = selectedFormat();
    if (format.extension.isEmpty()) {
        failRecording(recordingText("当前系统没有可用的视频格式，请检查 FFmpeg 编码器是否已安装。"));
        return;
    }
    outputPath = freeRecordingPathLike(outputPath, format.extension);
    if (!isRecordingFormatAvailable(format)) {
        failRecording(recordingText("当前系统没有可用的 %1 编码器。").arg(format.label));
        return;
    }
    frameRate = selectedFrameRate();
    frameTimer.setInterval(frameIntervalMs());
    compatGrabTimer.setInterval(frameIntervalMs());

    const int bitRate = selectedVideoBitRate();
    recorder->setMediaFormat(format);
    recorder->setOutputLocation(outputPath);
    recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    recorder->setQuality(bitRate <= 4000000 ? QMediaRecorder::LowQuality
                         : bitRate <= 8000000 ? QMediaRecorder::NormalQuality
                                              : QMediaRecorder::HighQuality);
    recorder->setVideoBitRate(bitRate);
    recorder->setAudioBitRate(format.audioCodec == QMediaFormat::AudioCodec::Opus ? 160000 : 192000);
    recorder->setVideoFrameRate(frameRate);

    screenStream->setScreen(screen);
    screenStream->setRegion(region);
    screenStream->setFrameRate(frameRate);

    frameReceived = false;
    compatCapture = false;
    frameDirty = true;
    compatGrabTimer.stop();
    starting = true;

    firstFrameTimer.start(7000);
    compatFallbackTimer.start();
    refreshUi();
    update();
    screenStream->setActive(true);
}

// ---- Capture frames and crop ----

void ScreenRecordingWindow::onVideoFrame(QImage const& image, QRect const& logicalArea)
{
    if (!(starting || recording) || stopping || paused || finished)
        return;
    // Our stream is paced at the frame rate itself: a quarter of slack keeps timer jitter from
    // dropping every other frame while a faster source is still thinned.
    const qint64 spacing = std::max(1, 1000 / std::max(1, frameRate)) * 3 / 4;
    if (frameThrottle.isValid() && frameThrottle.elapsed() < spacing)
        return;
    frameThrottle.restart();
    if (image.isNull())
        return;
    frameReceived = true;
    acceptCapturedImage(image, logicalArea);
}

void ScreenRecordingWindow::acceptCapturedImage(QImage const& image, QRect const& logicalArea)
{
    if (!screen) {
        failRecording(recordingText("录制期间显示器已断开。"));
        return;
    }
    // Root grabs see our own overlay canvas while it is shown: the picture under the annotations
    // holds still until the canvas (or a card just hidden) is gone from the screen again.
    if (annotationMode || menuOnScreen() || settleTimer.isActive() || showsHiddenCard(image, logicalArea))
        return;
    const QRect crop = RecordingWindowGeometry::captureRectInImage(region, logicalArea, image.size());
    if (crop.width() < 2 || crop.height() < 2) {
        failRecording(recordingText("所选区域超出当前显示器画面。"));
        return;
    }
    // Grabs come as RGB32, which the recorder takes as it is and onto which the overlay blends on
    // the raster engine's fast path; a whole-image crop shares the grab instead of copying it.
    const QImage cropped = crop == image.rect() ? image : image.copy(crop);
    lastFrame = cropped.format() == QImage::Format_RGB32 ? cropped : cropped.convertToFormat(QImage::Format_RGB32);
    frameDirty = true;
    const QSize even(crop.width() & ~1, crop.height() & ~1);
    if (even.width() < 2 || even.height() < 2) {
        failRecording(recordingText("所选录制区域太小，请重新选择。"));
        return;
    }
    if (!encoderStarted)
        startEncoderPipeline(even);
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

bool ScreenRecordingWindow::showsHiddenCard(QImage const& image, QRect const& logicalArea)
{
    if (hiddenCards.isEmpty())
        return false;
    if (hiddenCardsClock.elapsed() < kHiddenCardWatchMs) {
        for (HiddenCard const& card : std::as_const(hiddenCards)) {
            if (RecordingWindowGeometry::imageShowsCard(image, logicalArea, card.look, card.area))
                return true;
        }
    }
    hiddenCards.clear();
    return false;
}

void ScreenRecordingWindow::startEncoderPipeline(QSize evenSize)
{
    encodeSize = evenSize;
    encoderStarted = true;
    if (!recorder->isAvailable()) {
        failRecording(recordingText("当前系统没有可用的 %1 编码器。").arg(format.label));
        return;
    }
    audioEnabled = panel->systemAudioTicked() || panel->microphoneTicked();
    recorder->setAudioEnabled(audioEnabled);
    if (audioEnabled) {
        QString error;
        if (!microphone.start(panel->systemAudioTicked(), panel->microphoneTicked(), panel->microphoneDeviceId(), &error)) {
            failRecording(recordingText("音频采集启动失败：%1").arg(error));
            return;
        }
    }
    recorder->setVideoResolution(encodeSize);
    nextFrameSlot = 0;
    segmentClock.start();
    starting = false;
    recording = true;
    frameDirty = true;
    firstFrameTimer.stop();
    compatFallbackTimer.stop();
    recorder->record();
    if (stopping || finished)
        return;
    if (!recorder->actualLocation().isEmpty())
        outputPath = recorder->actualLocation();
    frameTimer.start();
    if (audioEnabled)
        audioPumpTimer.start();
    clockTimer.start();
    refreshUi();
    update();
}

// ---- Frame pump and composition ----

void ScreenRecordingWindow::pushVideoFrame()
{
    if (!encoderStarted || !recording || stopping || paused || finished || lastFrame.isNull() || !pendingVideoFrame.isNull())
        return;
    // Frames go out on the frame grid of the recorded time: a tick that comes early finds nothing
    // due, a late one is made up at the recorder's next ready signal, so timer jitter neither
    // doubles nor drops frames.
    const qint64 dueSlot = recordedMicros() * frameRate / 1000000;
    if (dueSlot < nextFrameSlot)
        return;
    if (dueSlot - nextFrameSlot > frameRate / 2)
        nextFrameSlot = dueSlot;
    if (frameDirty || composedFrame.size() != encodeSize)
        composeFrame();
    if (composedFrame.isNull() || composedFrame.size() != encodeSize)
        return;
    pendingVideoFrame = composedFrame;
    pendingVideoMicros = nextFrameSlot * 1000000 / frameRate;
    sendPendingVideoFrame();
}

void ScreenRecordingWindow::composeFrame()
{
    if (lastFrame.isNull() || encodeSize.isEmpty())
        return;
    QImage base = lastFrame.size() == encodeSize
        ? lastFrame
        : lastFrame.scaled(encodeSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage const& overlay = scaledOverlay();
    if (!overlay.isNull()) {
        QPainter painter(&base);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, overlay);
    }
    composedFrame = base;
    frameDirty = false;
}

QImage const& ScreenRecordingWindow::scaledOverlay()
{
    static const QImage none;
    if (overlayImage.isNull() || encodeSize.isEmpty())
        return none;
    if (scaledOverlayCache.size() != encodeSize)
        scaledOverlayCache = overlayImage.scaled(encodeSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaledOverlayCache;
}

void ScreenRecordingWindow::sendPendingVideoFrame()
{
    if (!encoderStarted || pendingVideoFrame.isNull() || stopping || paused)
        return;
    if (recorder->sendVideoFrame(pendingVideoFrame, pendingVideoMicros)) {
        pendingVideoFrame = QImage();
        ++framesSent;
        ++nextFrameSlot;
        if (recordedMicros() * frameRate / 1000000 >= nextFrameSlot)
            pushVideoFrame();
    }
}

// ---- Audio ----

bool ScreenRecordingWindow::pumpAudio(bool flush)
{
    if (!audioEnabled || !recording || stopping || paused || finished || (!flush && !pendingAudioBuffer.isEmpty()))
        return false;
    if (pendingAudioBuffer.isEmpty()) {
        const double systemGain = panel->systemAudioTicked() ? panel->systemVolume() / 100.0 : 0.0;
        const double microphoneGain = panel->microphoneTicked() ? panel->microphoneVolume() / 100.0 : 0.0;
        pendingAudioBuffer = nextAudioChunk(microphone, recordedMicros(), audioFramesSent, systemGain, microphoneGain,
                                            flush ? 0 : kAudioPumpDelayMicros);
        if (pendingAudioBuffer.isEmpty())
            return false;
        pendingAudioMicros = audioFramesSent * 1000000 / MicrophoneCapture::kSampleRate;
    }
    sendPendingAudioBuffer();
    return pendingAudioBuffer.isEmpty();
}

void ScreenRecordingWindow::flushAudio()
{
    if (!audioEnabled || !recording || stopping || paused || finished)
        return;
    while (pumpAudio(true)) {
    }
    pendingAudioBuffer.clear();
    // What the recorder did not take becomes silence (it fills gaps in the time line), so audio
    // after a resume keeps its place.
    audioFramesSent = std::max(audioFramesSent, recordedMicros() * MicrophoneCapture::kSampleRate / 1000000);
}

void ScreenRecordingWindow::sendPendingAudioBuffer()
{
    if (!audioEnabled || pendingAudioBuffer.isEmpty() || stopping || paused)
        return;
    if (recorder->sendAudioBuffer(pendingAudioBuffer, pendingAudioMicros)) {
        audioFramesSent += pendingAudioBuffer.size() / MicrophoneCapture::kBytesPerFrame;
        pendingAudioBuffer.clear();
    }
}

bool ScreenRecordingWindow::restartAudioCapture()
{
    if (!audioEnabled)
        return true;
    QString error;
    if (!microphone.start(panel->systemAudioTicked(), panel->microphoneTicked(), panel->microphoneDeviceId(), &error)) {
        failRecording(recordingText("恢复音频采集失败：%1").arg(error));
        return false;
    }
    audioPumpTimer.start();
    return true;
}

// ---- Compatibility mode ----

void ScreenRecordingWindow::onCompatFallbackTimeout()
{
    if (!frameReceived && !compatCapture)
        enterCompatCaptureMode();
}

void ScreenRecordingWindow::onScreenCaptureError(QString const& errorString)
{
    if (compatCapture || stopping || finished)
        return;
    enterCompatCaptureMode();
    if (!compatCapture)
        failRecording(recordingText("屏幕采集失败：%1").arg(errorString));
}

void ScreenRecordingWindow::enterCompatCaptureMode()
{
    if (compatCapture || stopping || finished || !(starting || recording))
        return;
    compatCapture = true;
    compatFallbackTimer.stop();
    if (screenStream->isActive())
        screenStream->setActive(false);
    if (!paused) {
        compatGrabTimer.start();
        grabScreenFallback();
    }
    refreshUi();
}

void ScreenRecordingWindow::grabScreenFallback()
{
    if (!screen || !(starting || recording) || stopping || paused || finished)
        return;
    const QImage image = grabScreenImage(screen);
    if (image.isNull()) {
        failRecording(recordingText("无法读取屏幕画面，请检查显示器或显卡驱动后重试。"));
        return;
    }
    frameReceived = true;
    acceptCapturedImage(image, screen->geometry());
}

// ---- Pause ----

void ScreenRecordingWindow::togglePause()
{
    if (!recording || stopping)
        return;
    if (!paused) {
        flushAudio();
        if (segmentClock.isValid())
            accumulatedMicros += segmentClock.nsecsElapsed() / 1000;
        segmentClock.invalidate();
        paused = true;
        pendingVideoFrame = QImage();
        frameTimer.stop();
        compatGrabTimer.stop();
        screenStream->setActive(false);
        audioPumpTimer.stop();
        pendingAudioBuffer.clear();
        microphone.stop();
        recorder->pause();
    } else {
        paused = false;
        segmentClock.start();
        if (!restartAudioCapture())
            return;
        recorder->record();
        if (compatCapture)
            compatGrabTimer.start();
        else
            screenStream->setActive(true);
        frameTimer.start();
    }
    updateElapsedLabel();
    refreshUi();
    update();
}

// ---- Stop, failure, finish ----

void ScreenRecordingWindow::stopRecording(bool discard)
{
    if (stopping || finished)
        return;
    canvas->commitTextInput();
    if (annotationMode)
        setAnnotationMode(false);
    if (!discard)
        flushAudio();
    stopping = true;
    discarding = discard;
    firstFrameTimer.stop();
    compatFallbackTimer.stop();
    frameTimer.stop();
    compatGrabTimer.stop();
    audioPumpTimer.stop();
    pendingAudioBuffer.clear();
    microphone.stop();
    clockTimer.stop();
    screenStream->setActive(false);
    pendingVideoFrame = QImage();
    refreshUi();
    update();
    if (recorder->recorderState() != QMediaRecorder::StoppedState) {
        if (discard)
            recorder->discard();
        else
            recorder->stop();
    }
    QTimer::singleShot(400, this, [this] {
        if (recorder->recorderState() == QMediaRecorder::StoppedState)
            finishRecording();
    });
    QTimer::singleShot(kStopGiveUpMs, this, [this] {
        if (errorMessage.isEmpty() && !discarding)
            errorMessage = recordingText("录像没有生成有效的视频文件。");
        finishRecording();
    });
}

void ScreenRecordingWindow::onRecorderStateChanged(QMediaRecorder::RecorderState state)
{
    if (state == QMediaRecorder::StoppedState && stopping)
        QTimer::singleShot(250, this, [this] { finishRecording(); });
}

void ScreenRecordingWindow::failRecording(QString const& message)
{
    if (stopping || finished)
        return;
    errorMessage = message;
    stopRecording(false);
}

void ScreenRecordingWindow::onRecorderError(QString const& errorString)
{
    if (finished)
        return;
    const QString text = recordingText("视频编码失败：%1").arg(errorString);
    if (stopping)
        errorMessage = text;
    else
        failRecording(text);
}

void ScreenRecordingWindow::checkFirstFrameWatchdog()
{
    if (starting && !finished)
        failRecording(recordingText("没有收到屏幕画面，请检查显示器或显卡驱动后重试。"));
}

void ScreenRecordingWindow::finishRecording()
{
    if (!stopping || finished)
        return;
    const QFileInfo file(outputPath);
    const bool ok = recording && framesSent >= 2 && !discarding && errorMessage.isEmpty() && file.exists() && file.size() > 0;
    if (recording && framesSent <= 1 && errorMessage.isEmpty() && !discarding)
        errorMessage = recordingText("录制帧数不足，无法生成可播放的视频，请稍后再停止。");
    // A run that failed after frames were written keeps what a player can show, and says why.
    const bool keptAfterFailure = !ok && recording && framesSent >= 2 && !discarding && !errorMessage.isEmpty()
        && file.exists() && kv::ffmpeg::holdsPlayableVideo(outputPath);
    QString message;
    if (ok) {
        message = recordingText("录制完成");
    } else if (keptAfterFailure) {
        message = recordingText("录像已保存，但…%1").arg(errorMessage);
    } else {
        if (errorMessage.isEmpty() && !discarding)
            errorMessage = recordingText("录像没有生成有效的视频文件。");
        recorder->removeOutput();
        message = discarding ? recordingText("录制已取消") : errorMessage;
    }
    finished = true;
    if (onFinished) {
        // The callback may end the application's session; keep it alive until it returns.
        const FinishCallback callback = std::move(onFinished);
        onFinished = nullptr;
        callback(ok, outputPath, message, region);
    }
    close();
}
