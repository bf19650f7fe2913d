#pragma once

#include "platform/pointer_catcher.h"
#include "record/recording_format.h"
#include "record/recording_window_geometry.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class AnnotationCanvas;
class QKeySequence;
class RecordingAnnotationBar;
class RecordingControlPanel;
class RecordingRun;
class WindowOutlineShape;

// The window of one recording: covers its screen, frames the region (dragged into place before
// Start), carries the control panel and the annotation bar, and answers the phase keys. Its run
// captures and encodes. It shows itself, calls the finish callback exactly once at the end of the
// run, then closes and deletes itself.
class ScreenRecordingWindow : public QWidget {
public:
    using FinishCallback = std::function<void(bool ok, QString const& path, QString const& message, QRect const& region)>;
    using Phase = RecordingWindowGeometry::Phase;

    ScreenRecordingWindow(QScreen* screen, QRect region, QString outputPath, FinishCallback onFinished);
    ~ScreenRecordingWindow() override;

    Phase phase() const;
    // True from the first encoded frame on, also while paused and while stopping.
    bool isRecording() const;
    // True after the screen stream gave nothing and timed screen grabs took over.
    bool usesScreenGrabs() const;
    qint64 recordedMicros() const;
    // The region in global logical coordinates, and in window coordinates.
    QRect recordedRegion() const { return region; }
    QRect regionInWindow() const { return localRegion; }
    // The file asked for; the recorder may number it when that name is taken.
    QString requestedOutputPath() const { return outputPath; }
    bool isAnnotating() const { return annotationMode; }
    // Where the window takes the pointer, in window coordinates: the frame and the region while
    // adjusting, the ring while running, the cards; a drag holds the pointer by its grab.
    QRegion pointerArea() const { return pointerRegion; }
    RecordingControlPanel* controlPanel() const { return panel; }
    RecordingAnnotationBar* annotationToolBar() const { return annotationBar; }
    AnnotationCanvas* annotationCanvas() const { return canvas; }

    void startRecording();
    // Ends the run; a discard deletes the file. Quit actions pass discard = !isRecording().
    void stopRecording(bool discard);
    void togglePause();
    void failRecording(QString const& message);
    // Return/Enter, Space and Escape as the phase table says (Escape first closes an open colour
    // picker); false for any other key.
    bool handlePhaseKey(int key);
    void setAnnotationMode(bool on);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildControlPanel();
    void buildAnnotationBar();
    void addShortcut(QKeySequence const& sequence, std::function<void()> action);
    // Pause/resume and stop as the window's actions, for the tray menu.
    void addTrayActions();
    void onRunChanged();
    void onRunFinished(bool ok, QString const& path, QString const& message);
    void refreshUi();
    void layoutOverlays();
    void updateInputMask();
    void onRegionChanged();
    void onOverlayChanged(QPixmap const& pixmap);
    void onPicture(QImage const& picture);
    // The annotation bar belongs on screen (recording, not stopping); it may still be hidden to
    // keep it out of the video.
    bool barWanted() const;
    // Brings the canvas over the region in line with what it should show: the picture read from
    // beneath the window while annotating, while strokes stand on it when not paused, and whenever
    // a compositing manager paints the screen (it may darken what lies below our window with a
    // shadow) until the run stops; the region's last picture, held still, while annotating where
    // nothing can be read from beneath; otherwise nothing.
    void followCanvas();
    void onBrushCursor(QPointF position, bool visible);
    // Where the brush ring is drawn now, in window coordinates; empty while it is not shown.
    QRect brushRingArea() const;
    void onCanvasStateChanged();
    // Starts moving or resizing the region from a press at `p` (window coordinates) while it is
    // adjusted, when the press is on a handle or inside the region.
    void beginDrag(QPoint p);
    void applyDrag(QPoint position);
    void endDrag(QPoint p);
    // A drag the region catcher took, handed on.
    void onCaughtPointer(PointerCatcher::Action action, QPoint nativePosition);
    // Without a compositor the window takes the pointer only where it paints: while the region is
    // adjusted, the catcher takes it over the region's inside, so the region moves by its inside too.
    void updateRegionCatcher();
    // The window's own pixels: frame, handles, canvas and cards (their shadows aside).
    QRegion paintedOutline() const;
    // True for a grab that may show something of ours: the picture holds still instead.
    bool holdsPicture(QImage const& image, QRect const& logicalArea);
    // Before the region's capture begins (Start, resume, back from annotating): samples what of
    // ours the screen shows over the region now, in the phase `shown` (the frame, the cards).
    void noteOwnLookOverRegion(Phase shown);
    // True while a grab still shows that look (for at most kOwnLookWatchMs): a busy compositor
    // repaints the region late after our window left it.
    bool showsOwnLook(QImage const& image, QRect const& logicalArea);
    // True while the window manager's frame around us may still show over the region where our
    // shape has just left it (for at most kOwnLookWatchMs after a capture began): openbox's frame
    // is black there until it follows.
    bool frameLagsOverRegion();
    // True while a menu holding the tray actions (the tray menu, opened to pause or stop) is on
    // screen, and until the screen under it has settled: grabs then hold the picture, so neither
    // the menu nor the stop made from it is in the video.
    bool menuOnScreen();
    RecordingFormat selectedFormat() const;
    void updateElapsedLabel();

    QPointer<QScreen> screen;
    QRect region;
    QRect localRegion;
    QString outputPath;
    FinishCallback onFinished;
    RecordingRun* run = nullptr;
    RecordingFormat format;

    AnnotationCanvas* canvas = nullptr;
    QPointF brushCursorPos;
    bool brushCursorVisible = false;
    RecordingControlPanel* panel = nullptr;
    RecordingAnnotationBar* annotationBar = nullptr;
    // Cuts the window to its frame and cards when no compositor can show it translucent, and lets
    // the pointer through beyond its pointer area.
    WindowOutlineShape* outlineShape = nullptr;
    QRegion pointerRegion;
    PointerCatcher regionCatcher;
    bool annotationMode = false;
    // What the canvas over the region shows: nothing (hidden), the region read live from beneath
    // this window (the run reads it so), or the region's last picture held still.
    enum class RegionCover { None, Live, Held };
    RegionCover cover = RegionCover::None;

    enum class Drag { None, Move, Resize };
    Drag drag = Drag::None;
    QPoint dragStart;
    QRect dragStartRegion;
    int dragHandle = -1;

    QTimer clockTimer;
    // After the overlay canvas, a card or a menu over the region hides, the screen under it needs a
    // moment to be drawn again before root grabs stop seeing it.
    QTimer settleTimer;
    // The phase the window shows (the run's phase until the window follows a change).
    Phase shownPhase = Phase::Adjusting;
    // Our pixels over the region as the screen showed them when its capture began.
    RecordingWindowGeometry::LookSamples ownLook;
    // Since the last capture began: both watches over the region run from then on.
    QElapsedTimer captureBegan;
    // Whether grabs wait for the window manager's frame to follow our shape since the capture began.
    enum class FrameWatch { Off, Watching, Followed };
    FrameWatch frameWatch = FrameWatch::Off;
    // A menu holding the tray actions was on screen at the last grab.
    bool menuShown = false;
};
