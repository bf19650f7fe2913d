#pragma once

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class QScreen;

// Placement and zoom rules of a pin, in plain values.
namespace PinGeometry {

inline constexpr double kMinScale = 0.02;
inline constexpr double kMaxScale = 8.0;
// X11 windows (and their backing store) cannot be larger than this many device pixels per side.
inline constexpr int kMaxDeviceSide = 32767;

// The first zoom: natural size, shrunk to fit 700 x 500 logical pixels and the available area.
double firstScale(QSize pixmapSize, QRect available, double devicePixelRatio);
// The zoom a request for `factor` gets: 0.02 to 8, and no side past kMaxDeviceSide device pixels.
double clampScale(QSize pixmapSize, double factor);
// The window size in logical pixels for a zoom, each side at least 1 and within kMaxDeviceSide.
QSize windowSize(QSize pixmapSize, double devicePixelRatio, double scale);
// The position that centres a window of this size on the available area.
QPoint centredPosition(QRect available, QSize size);

}

// A frameless window that floats one image over the desktop; deletes itself when closed.
class PinWindow : public QWidget {
public:
    PinWindow(QPixmap pixmap, QWidget* parent = nullptr);
    ~PinWindow() override;

    // Every live pin, in order of creation.
    static QList<PinWindow*> const& pins();
    static bool recoveryRegistered();
    // Click-through off and unlocked, for every pin.
    static void restoreAll();

    void applyScale(bool keepTopLeft, double factor);
    void updateInteractionHint();
    void setOpacityPercent(int percent);
    void setAlwaysOnTop(bool onTop);
    // False (nothing changed) when the recovery shortcut cannot be registered.
    bool setClickThrough(bool enabled);
    void toggleClickThrough();
    void saveAs();
    QMenu* createContextMenu();

    double currentScale() const { return scale; }
    int currentOpacityPercent() const { return opacityPercent; }
    bool isAlwaysOnTop() const { return alwaysOnTop; }
    bool isLocked() const { return locked; }
    bool isClickThrough() const { return clickThrough; }
    QPixmap const& image() const { return pixmap; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    static void releaseRecoveryHotkeyIfUnused();
    void setLocked(bool lock);
    void setWindowFlagKeepingGeometry(Qt::WindowFlags flags, bool on);
    void followScreen(QScreen* screen);
    double devicePixelRatioOfScreen() const;
    QAction* addMenuAction(QMenu* menu, QString const& text, QString const& objectName, std::function<void()> handler);
    void later(std::function<void()> handler);

    QPixmap pixmap;
    QPoint dragOffset;
    bool dragging = false;
    bool locked = false;
    bool clickThrough = false;
    bool alwaysOnTop = true;
    int opacityPercent = 100;
    double scale = 1.0;
    // The image at the window's device size: zooming rescales once, painting only copies.
    QPixmap scaledCache;
    QMetaObject::Connection screenDpiConnection;
};
