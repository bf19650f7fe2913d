#pragma once

#include "capture/desktop_snapshot.h"
#include "scroll/long_stitch_state.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class LongCapturePreview;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScreen;
class WindowOutlineShape;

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

// Where the panel goes around the selection: right of it, left, below, above, else inside its
// top-right corner; always inside the window with a 10 px margin.
QPoint longCapturePanelPosition(QRect const& selection, QSize const& panel, QSize const& window);

// Where the panel's small form (stop, finish, cancel) goes while sampling when the whole panel has
// no room outside the region: beside, below or above the region, slid along it as far as needed,
// never over it; nothing when no side has room.
std::optional<QPoint> longCaptureHandlePosition(QRect const& selection, QSize const& handle, QSize const& window);

// Where the whole panel goes (global position) when the captured screen has no room for it
// outside the region: on the nearest other screen, as close to the captured screen as its
// available area allows. Nothing without another screen big enough.
std::optional<QPoint> longCapturePanelOnOtherScreen(QRect const& capturedScreen, QList<QRect> const& otherScreens,
                                                    QSize const& panel);

// Two grabs of the region with the same bytes: the window under it is not part-way through a
// repaint.
bool sameFrame(QImage const& a, QImage const& b);

// While sampling the panel shows only outside the region: inside it would be in every frame.
bool longCapturePanelShownWhileSampling(QRect const& panel, QRect const& selection);

// What the window paints over the screen: everything (the frozen snapshot) while the region is
// adjusted; while sampling only the region's frame and the panel (`panel` invalid when it is
// hidden). Without a compositor the window covers just this, and the screen around stays live.
QRegion longCapturePaintedOutline(QRect const& selection, QSize const& window, bool sampling, QRect const& panel);

// The system calls of the scrolling capture; tests replace them.
struct LongCapturePlatform {
    std::function<QImage(QScreen*, QRect const&)> grabRegion = grabScreenRegion;
    std::function<quint64(QPoint const&)> windowAt = foreignWindowAt;
    // Scrolls the window under the global point by `lines` (the sign as scrollLinesForDelta gives).
    std::function<void(QWidget* own, QPoint const& global, int lines, Qt::Orientation)> forwardWheel;
    // Whether forwardWheel can reach another window; asked once per session.
    std::function<bool()> forwardingAvailable;
    // Global rectangles our window leaves uncovered and clickable (the tray icon: the way back to
    // the capture from anywhere).
    std::function<QList<QRect>()> keepUncovered;
};

// The scrolling-capture window: covers the captured screen with its frozen snapshot, lets the user
// adjust the region, then samples it every 60 ms while the user scrolls the content under it and
// stitches the frames. Deletes itself when closed; exactly one of onFinished and onCancel is called.
class LongCaptureSession : public QWidget {
public:
    LongCaptureSession(DesktopSnapshot&& snapshot, QScreen* screen, QRect selection,
                       std::function<void(QImage const&)> onFinished, std::function<void()> onCancel,
                       LongCapturePlatform platform = {});
    ~LongCaptureSession() override;

    void startCapture();
    void stopCapture();
    void toggleCapture();
    void toggleDirection();
    void undoLastSegment();
    void finishCapture();
    void cancelCapture();
    void readFirstFrame();
    void captureTick();
    void freezeCurrentFrame();
    void updateWindowMask();
    int handleAt(QPoint const& point) const;

    // Panel.
    void buildPanel();
    void placePanel();
    void refreshPanel();
    void updateInfoLine();
    void refreshPreview();

    DesktopSnapshot snapshot;
    QPointer<QScreen> screen;
    QRect selection;
    QWidget* panel = nullptr;
    WindowOutlineShape* outlineShape = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* infoLabel = nullptr;
    QLabel* statusLabel = nullptr;
    LongCapturePreview* preview = nullptr;
    QPushButton* startStopButton = nullptr;
    QPushButton* directionButton = nullptr;
    QPushButton* undoButton = nullptr;
    QPushButton* finishButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* hintLabel = nullptr;
    QTimer sampleTimer;
    LongStitchState stitch;
    Qt::Orientation direction = Qt::Vertical;
    std::function<void(QImage const&)> onFinished;
    std::function<void()> onCancel;
    QString statusText;
    int statusLevel = 1;
    int firstFrameDelayMs = 90;
    bool running = false;
    bool starting = false;
    bool moving = false;
    bool resizing = false;
    int activeHandle = -1;
    QPoint pressPoint;
    QRect pressSelection;
    bool previewDirty = true;
    bool maskIsWholeWindow = false;
    int missCount = 0;
    QByteArray missSignature;
    QElapsedTimer previewClock;
    LongCapturePlatform platform;
    // Wheel turns over the dimmed area can be passed on (the server has what it takes).
    bool wheelForwarding = true;
    // The panel shows only its buttons (stop, finish, cancel): its whole form had no room outside
    // the region while sampling.
    bool panelCompact = false;
    // Whether the panel was last placed for sampling (its form and place depend on it).
    bool panelPlacedSampling = false;
    // The panel's button rows: in the small form stop joins finish and cancel on one row.
    QHBoxLayout* startRow = nullptr;
    QHBoxLayout* finishRow = nullptr;
    // A frame counts only once the next grab equals it byte for byte: a window part-way through
    // its repaint (new rows on top, old rows below) must never be stitched in.
    QImage lastGrab;
    QElapsedTimer lastGrabClock;
    // Two grabs closer than this prove nothing (a late tick is followed by an early one, and a
    // program may pause that long between two bands): the later one is not compared.
    int settleGapMs = 40;
    // Running since the grabs began to differ; invalid while they settle.
    QElapsedTimer unsettledClock;
    // Reads the first frame after the start delay, then again every sampling interval until the
    // region has settled.
    QTimer firstFrameTimer;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool sampling() const { return running || starting; }
    QImage grabSelection() const;
    bool settled(QImage const& frame);
    void noteUnsettled();
    void setStatus(QString const& text, int level);
    void stopAutomatically(QString const& reason);
    void selectionEdited();
    void setPanelCompact(bool compact);
    // The panel shows in our window, outside the region: while sampling it belongs to the mask and shape.
    bool panelBesideRegion() const;
    QRegion uncoveredRegion() const;
    void movePanelTo(QWidget* parent, QPoint const& position);
};
