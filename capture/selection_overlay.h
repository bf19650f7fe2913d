#pragma once

#include "capture/desktop_snapshot.h"
#include "capture/selection_types.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <thread>

class QLabel;

// The full-screen window on which the user chooses a region of a frozen snapshot. It reports
// one rectangle (overlay-local logical coordinates, at least 2 x 2) at most once, then closes
// and deletes itself; Escape or the right button close it without a result.
class SelectionOverlay : public QWidget {
public:
    SelectionOverlay(DesktopSnapshot&& snapshot, std::function<void(QRect)> onSelected, SelectionOptions&& options);
    ~SelectionOverlay() override;

    // The highlighted rectangle (local); null when nothing is highlighted.
    QRect highlightedRect() const { return hoverRect; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void startControlScan();
    void pollControlScan();
    void updateHover(QPoint const& local);
    void setHoverTarget(QRect const& rect, QString const& name, QString const& role);
    void updateDrag();
    QRect dragRect() const;
    void placeHint();
    void placeInfo();
    QString infoText() const;
    QPoint cursorPoint() const;
    void accept(QRect const& rect);
    void prepareBackgrounds();
    void holdKeyboard();
    void releaseHeldKeyboard();

    DesktopSnapshot snapshot;
    std::function<void(QRect)> onSelected;
    SelectionOptions options;
    QLabel* infoLabel = nullptr;
    QLabel* hintLabel = nullptr;
    QPoint pressPoint;
    QPoint currentPoint;
    QRect hoverRect;
    QRect pressHoverRect;
    QString hoverName;
    QString hoverRole;
    std::shared_ptr<CaptureControlScanState> scanState;
    // Joined when the overlay goes: no scan outlives it.
    std::jthread scanWorker;
    QTimer scanTimer;
    // While the overlay is up the keyboard is ours, as in other X11 screenshot tools: a window that
    // takes focus meanwhile must not swallow Escape or receive keys meant for the overlay. The grab
    // fails until the window is viewable, or while another client holds one, so it is retried.
    QTimer keyboardGrabRetry;
    bool keyboardHeld = false;
    QElapsedTimer keyboardGrabClock;
    bool pressed = false;
    bool dragging = false;

    // The snapshot at the window's device pixels, plain and dimmed, so a repaint only blits.
    QImage snapshotImage;
    QImage brightBackground;
    QImage dimmedBackground;
};
