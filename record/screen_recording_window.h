#pragma once

#include "record/microphone_capture.h"
#include "record/recording_format.h"
#include "record/recording_window_geometry.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMediaRecorder>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class AnnotationCanvas;
class ColorPicker;
class FrameRecorder;
class QKeySequence;
class RecordingAnnotationBar;
class RecordingControlPanel;
class ScreenStream;
class WindowOutlineShape;

// The window of one recording: covers its screen, frames the region, carries the control panel
// and the annotation bar, and runs the capture-and-encode pipeline. It shows itself, calls the
// finish callback exactly once at the end of the run, then closes and deletes itself.
class ScreenRecordingWindow : public QWidget {
public:
    using FinishCallback = std::function<void(bool ok, QString const& path, QString const& message, QRect const& region)>;

    ScreenRecordingWindow(QScreen* screen, QRect region, QString outputPath, FinishCallback onFinished);
    ~ScreenRecordingWindow() override;

    // True from the first encoded frame on, also while paused and while stopping.
    bool isRecording() const;
    void startRecording();
    // Ends the run; a discard deletes the file. Quit actions pass discard = !isRecording().
    void stopRecording(bool discard);
    void togglePause();
    // Return/Enter, Space and Escape as the phase table says (Escape first closes an open colour
    // picker); false for any other key.
    bool handlePhaseKey(int key);
    void failRecording(QString const& message);

    RecordingWindowGeometry::Flags flags() const;
    RecordingWindowGeometry::Phase phase() const;
    void refreshUi();
    void setAnnotationMode(bool on);
    void layoutOverlays();
    void updateInputMask();
    void onRegionChanged();
    int frameIntervalMs() const;
    qint64 recordedMicros() const;
    RecordingFormat selectedFormat() const;
    int selectedFrameRate() const;
    int selectedVideoBitRate() const;

    // Stream and recorder handlers, reached through their signals.
    void onVideoFrame(QImage const& image, QRect const& logicalArea);
    void onScreenCaptureError(QString const& errorString);
    void onRecorderError(QString const& errorString);
    void onRecorderStateChanged(QMediaRecorder::RecorderState state);
    void grabScreenFallback();
    void pushVideoFrame();
    // One pump tick; a flush writes up to the recorded time at once. True when a buffer went out.
    bool pumpAudio(bool flush = false);
    // At a pause or stop: what the microphone has delivered goes in before it closes.
    void flushAudio();

    QPointer<QScreen> screen;
    QRect region;
    QRect localRegion;
    QString outputPath;
    QString errorMessage;
    RecordingFormat format;
    FinishCallback onFinished;
    int frameRate = 24;

    AnnotationCanvas* canvas = nullptr;
    QImage overlayImage;
    QImage scaledOverlayCache;
    QPointF brushCursorPos;
    RecordingControlPanel* panel = nullptr;
    RecordingAnnotationBar* annotationBar = nullptr;
    // Cuts the window to its frame and cards when no compositor can show it translucent.
    WindowOutlineShape* outlineShape = nullptr;

    ScreenStream* screenStream = nullptr;
    FrameRecorder* recorder = nullptr;
    MicrophoneCapture microphone;
    bool encoderStarted = false;
    bool audioEnabled = false;
    QImage pendingVideoFrame;
    qint64 pendingVideoMicros = 0;
    QByteArray pendingAudioBuffer;
    qint64 pendingAudioMicros = 0;
    QSize encodeSize;
    // The latest crop, RGB32.
    QImage lastFrame;
    QImage composedFrame;
    QElapsedTimer segmentClock;
    QElapsedTimer frameThrottle;
    qint64 accumulatedMicros = 0;
    qint64 framesSent = 0;
    // The next frame's place on the frame grid of the recorded time.
    qint64 nextFrameSlot = 0;
    qint64 audioFramesSent = 0;

    bool starting = false;
    bool recording = false;
    bool paused = false;
    bool stopping = false;
    bool discarding = false;
    bool finished = false;
    bool movingRegion = false;
    bool resizingRegion = false;
    bool annotationMode = false;
    bool brushCursorVisible = false;
    bool frameDirty = true;
    bool frameReceived = false;
    bool compatCapture = false;
    // The annotation bar belongs on screen (recording, not stopping); it may still be hidden
    // to keep it out of the video.
    bool annotationBarWanted = false;

    QPoint dragStart;
    QRect dragStartRegion;
    int dragHandle = -1;

    QTimer clockTimer;
    QTimer firstFrameTimer;
    QTimer frameTimer;
    QTimer compatGrabTimer;
    QTimer compatFallbackTimer;
    QTimer audioPumpTimer;
    // After the overlay canvas or a card over the region hides, the screen under it needs a moment
    // to be drawn again before root grabs stop seeing it.
    QTimer settleTimer;
    // Cards hidden to stay out of the video, as they looked, with their global logical areas.
    struct HiddenCard {
        QRect area;
        QImage look;
    };
    QList<HiddenCard> hiddenCards;
    QElapsedTimer hiddenCardsClock;
    // A menu holding the tray actions was on screen at the last grab.
    bool menuShown = false;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControlPanel();
    void buildAnnotationBar();
    void addShortcut(QKeySequence const& sequence, std::function<void()> action);
    // Pause/resume and stop as the window's actions, for the tray menu.
    void addTrayActions();
    void onOverlayChanged(QPixmap const& pixmap);
    void onBrushCursor(QPointF position, bool visible);
    // Where the brush ring is drawn now, in window coordinates; empty while it is not shown.
    QRect brushRingArea() const;
    void onCanvasStateChanged();
    void applyDrag(QPoint position);
    void acceptCapturedImage(QImage const& image, QRect const& logicalArea);
    // True while a grab still shows a card that was hidden (for at most kHiddenCardWatchMs).
    bool showsHiddenCard(QImage const& image, QRect const& logicalArea);
    // True while a menu holding the tray actions (the tray menu, opened to pause or stop) is on
    // screen, and until the screen under it has settled: grabs then hold the picture, so neither
    // the menu nor the stop made from it is in the video.
    bool menuOnScreen();
    void startEncoderPipeline(QSize evenSize);
    void composeFrame();
    QImage const& scaledOverlay();
    void sendPendingVideoFrame();
    void sendPendingAudioBuffer();
    void onCompatFallbackTimeout();
    void enterCompatCaptureMode();
    bool restartAudioCapture();
    void checkFirstFrameWatchdog();
    void finishRecording();
    void updateElapsedLabel();
};
