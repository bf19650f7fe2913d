#pragma once

#include <QObject>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>

// The pixels a painted outline covers: those whose centre lies inside the path under its fill
// rule, which is how aliased painting fills a path (an antialiased edge pixel counts when about
// half of it is covered). Curves are flattened first.
QRegion outlineRegion(QPainterPath const& path);
// The pixels of a path filled and then stroked with the pen, as QPainter draws a shape.
QRegion paintedRegion(QPainterPath const& path, QPen const& pen);
// The pixels of a rectangle with rounded corners, filled without a pen: a style sheet's
// "border-radius" card over its whole widget.
QRegion roundedRectRegion(QRectF const& rect, qreal radius);
// Scales a region in logical pixels to native pixels.
QRegion nativeRegion(QRegion const& region, qreal factor);

// Keeps a translucent top-level window to what it paints when no compositing manager runs:
// without one X11 shows its translucent pixels black, so the window's X shape becomes its
// outline (which also lets the pointer through everywhere else). With a compositor the window is
// whole again, with its own mask if it set one; a window made opaque stays cut to its outline.
// Given a pointer area, the window takes the pointer only there (its X input shape), and with a
// compositor it shows only its outline and that area: a compositor blends every pixel of a window's
// shape over each change beneath it. A window manager's frame follows a shrinking shape a moment
// late and shows its own background where the window has just left it (see
// kvMacFrameShape).
// Follows the window's show (before it maps), resize and native window, and every start and stop
// of a compositor; owners call refresh() after anything else that changes where the window paints
// or takes the pointer, and after setting their own mask.
class WindowOutlineShape : public QObject {
public:
    // `outline` gives the painted pixels in window coordinates, `pointerArea` (optional) where the
    // window takes the pointer; the helper becomes the window's child.
    WindowOutlineShape(QWidget* window, std::function<QRegion()> outline, std::function<QRegion()> pointerArea = {});
    ~WindowOutlineShape() override;

    void refresh();
    // The outline the window is cut to now, empty while it is whole: cut, it takes the pointer only
    // where it paints.
    QRegion const& cutOutline() const { return cutTo; }
    // Called whenever the window is cut to its outline (true) or whole again (false): nothing it
    // paints outside the outline can be seen while it is cut.
    std::function<void(bool shaped)> onShapedChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setShaped(bool on);

    QPointer<QWidget> window;
    std::function<QRegion()> outline;
    std::function<QRegion()> pointerArea;
    bool shaped = false;
    QRegion cutTo;
};
