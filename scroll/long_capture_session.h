#pragma once

#include "capture/desktop_snapshot.h"
#include "platform/pointer_catcher.h"
#include "platform/scroll_forwarding.h"
#include "scroll/frame_settle.h"
#include "scroll/long_capture_panel.h"
#include "scroll/long_stitch_state.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QScreen;
class ScreenDamageWatch;
class WindowOutlineShape;
class X11KeyGrabber;

// The pixels of a region of a screen (global logical rectangle): only the part on that screen, a
// null image when that part is smaller than 2 x 2 or the screen is gone.
QImage grabScreenRegion(QScreen* screen, QRect const& globalRect);

// Another program's window under a global point, 0 for none. The window list is asked at most
// every 250 ms: a wheel turn brings many events.
quint64 foreignWindowAt(QPoint const& globalPoint);

// Lines to scroll for a wheel delta (1/8 degree): a turn away from the user (positive) scrolls
// back by at least one line, one line per 40.
int scrollLinesForDelta(int delta);
// Wheel notches for those lines, about three lines a notch and at least one; the sign stays.
int wheelNotchesForLines(int lines);

// What the window paints over the screen: everything (the frozen snapshot) while the region is
// adjusted; while sampling only the region's frame and the panel (`panel` invalid when it is
// hidden). Without a compositor the window covers just this, and the screen around stays live.
QRegion longCapturePaintedOutline(QRect const& selection, QSize const& window, bool sampling, QRect const& panel);

// Scrolls the window under the global point below our own window `own` by `lines` (the sign as
// scrollLinesForDelta gives), through the X server.
void forwardWheelBelow(QWidget* own, QPoint const& global, int lines, Qt::Orientation orientation);
// Presses and releases the buttons (at global points) for the windows below our own window `own`,
// through the X server; the pointer stays where it is.
void forwardButtonsBelow(QWidget* own, QList<PointerButton> const& buttons);

// The system calls of the scrolling capture; tests replace them. Those left empty are the real ones.
struct LongCapturePlatform {
    std::function<QImage(QScreen*, QRect const&)> grabRegion;
    std::function<quint64(QPoint const&)> windowAt;
    // Scrolls the window under the global point by `lines` (the sign as scrollLinesForDelta gives).
    std::function<void(QWidget* own, QPoint const& global, int lines, Qt::Orientation)> forwardWheel;
    // Presses and releases mouse buttons (at global points) for the windows under them.
    std::function<void(QWidget* own, QList<PointerButton> const& buttons)> forwardButtons;
    // Whether forwardWheel can reach another window; asked once per session.
    std::function<bool()> forwardingAvailable;
    // Global rectangles our window leaves uncovered and clickable (the tray icon: the way back to
    // the capture from anywhere).
    std::function<QList<QRect>()> keepUncovered;
};

// Where a scrolling capture is: the region adjusted, the first frame awaited, or frames sampled.
enum class LongCapturePhase { Adjusting, Starting, Running };

// The scrolling-capture window: covers the captured screen with its frozen snapshot, lets the user
// adjust the region, then samples it every 60 ms while the user scrolls the content under it and
// stitches the frames. Deletes itself when closed; exactly one of onFinished and onCancel is called.
class LongCaptureSession : public QWidget {
public:
    LongCaptureSession(DesktopSnapshot&& snapshot, QScreen* screen, QRect selection,
                       std::function<void(QImage const&)> onFinished, std::function<void()> onCancel,
                       LongCapturePlatform platform = {});
    ~LongCaptureSession() override;

    // What the panel's buttons and the keys do.
    void startCapture();
    void stopCapture();
    void toggleCapture();
    void toggleDirection();
    void undoLastSegment();
    void finishCapture();
    void cancelCapture();

    // One read of the first frame and one sampling tick, as the timers run them.
    void readFirstFrame();
    void captureTick();

    LongCapturePhase phase() const { return state; }
    QRect selection() const { return region; }
    Qt::Orientation direction() const { return orientation; }
    LongStitchState const& stitch() const { return stitched; }
    QString statusText() const { return status; }
    // 1 good news, 0 neutral, -1 a problem.
    int statusLevel() const { return level; }
    LongCapturePanel* panel() const { return controls; }
    // The resize handle under a point (window coordinates), -1 for none.
    int handleAt(QPoint const& point) const;

    // Two grabs closer than this are not compared (40 ms); the tests tick by hand, faster than any timer.
    void setSettleGap(int ms) { settle.setGap(ms); }
    // The largest stitch in bytes.
    void setSizeLimit(qint64 bytes) { stitched.maxBytes = bytes; }
    // Replaces the system calls; those left empty keep what they were.
    void setPlatform(LongCapturePlatform calls);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Drag { None, Move, Resize };
    // A wheel turn (lines not 0) or a mouse button (lines 0) for the window under a global point.
    struct HeldInput {
        QPoint global;
        int lines = 0;
        Qt::Orientation orientation = Qt::Vertical;
        int button = 0;
        bool press = false;
    };

    bool sampling() const { return state != LongCapturePhase::Adjusting; }
    QImage grabSelection() const;
    // Whether this grab shows the region at rest.
    bool settled(QImage const& frame);
    // Whether this grab shows far less than the region showed before Start: a window that has
    // not repainted what our window uncovered, or only part of it.
    bool lacksInk(QImage const& frame) const;
    // Until the first frame is in, takes the pointer over everything the window spans but the
    // panel and what it leaves uncovered: a turn through the hole of the region, or over the live
    // screen around it where no compositor lets our window dim it, would move the page first.
    void holdInput(bool hold);
    // A wheel turn for the window under a global point: held before the first frame, passed on
    // while sampling.
    void passOnWheel(QPoint const& global, int lines, Qt::Orientation orientation);
    // Passes on, in order, the input held before the first frame: the buttons always (a click
    // meant for another window is never lost), the wheel turns only once the first frame is in
    // (a stopped capture leaves the page where it was).
    void passOnHeldInput(bool turnsToo);
    // The first frame: the stitch begins with it, and sampling with the held input.
    void beginRunning(QImage const& frame);
    void noteUnsettled();
    void setStatus(QString const& text, int level);
    void stopAutomatically(QString const& reason);
    void endSampling();
    void freezeCurrentFrame();
    void updateWindowMask();
    void selectionEdited();
    void placePanel();
    void refreshPanel();
    void refreshPreview();
    bool panelBesideRegion() const;
    QRegion uncoveredRegion() const;
    void movePanelTo(QWidget* parent, QPoint const& position);
    void noteDamage(QRect const& global);
    void grabCaptureKeys();
    bool handleKey(int key);
    // inkShare of the snapshot under the region.
    double regionInkShare() const;

    DesktopSnapshot snapshot;
    QPointer<QScreen> screen;
    QRect region;
    LongCapturePlatform platform;
    std::function<void(QImage const&)> onFinished;
    std::function<void()> onCancel;
    LongCapturePanel* controls = nullptr;
    WindowOutlineShape* outlineShape = nullptr;

    LongCapturePhase state = LongCapturePhase::Adjusting;
    Qt::Orientation orientation = Qt::Vertical;
    LongStitchState stitched;
    QString status;
    int level = 1;

    QTimer sampleTimer;
    // Reads the first frame after the start delay, then again every sampling interval until the
    // region has settled.
    QTimer firstFrameTimer;
    QElapsedTimer clock;
    FrameSettle settle;
    // The server's reports of drawing, while sampling (none without DAMAGE).
    std::unique_ptr<ScreenDamageWatch> damage;
    // The share of the region's rows that showed something before Start.
    double startInk = 0;
    // Wheel turns and clicks before the first frame: passed on once it is in.
    QList<HeldInput> heldInput;
    // Where the server reported drawing in the region since the last frame was offered to the
    // stitch (frame coordinates): a page that scrolled draws across it even when its rows all
    // look alike.
    QRegion redrawn;
    // The last frame offered showed no change although the page had redrawn itself across the
    // region: it scrolled by content that looks the same. Said until a frame shows something else.
    bool scrolledUnseen = false;
    // The invisible window that takes the pointer before the first frame is in.
    PointerCatcher firstFrameInput;

    // Unmatched frames in a row; a frame that repeats counts once.
    int missCount = 0;
    QByteArray missSignature;
    bool previewDirty = true;
    QElapsedTimer previewClock;
    // Wheel turns over the dimmed area can be passed on (the server has what it takes).
    bool wheelForwarding = true;
    // The window covers the whole screen (adjusting) rather than everything but the region.
    bool maskIsWholeWindow = false;
    // Whether the panel was last placed for sampling (its form and place depend on it).
    bool panelPlacedSampling = false;
    // The keys the capture uses, grabbed from the first Start: a click into the page takes the
    // focus from our window, which bypasses the window manager and never gets it back.
    std::unique_ptr<X11KeyGrabber> captureKeys;

    Drag drag = Drag::None;
    int activeHandle = -1;
    QPoint pressPoint;
    QRect pressSelection;
};
