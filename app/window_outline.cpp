/*
 * Works out which pixels a path covers and keeps a window's native shape in step with what it
 * paints. outlineRegion() scans the path row by row: edgesOf() supplies the edges, their crossings
 * become spans, and neighbouring rows with equal spans join into one band.
 * WindowOutlineShape::refresh() takes regions from its callbacks, scales them with nativeRegion()
 * and passes them to the platform calls. It runs on construction, on show, resize or a new window
 * id, and when the compositor changes.
 */
#include "app/window_outline.h"

#include "platform/compositor_watch.h"
#include "platform/input_shape.h"

#include <QEvent>
#include <QPainterPathStroker>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// How near the outline a pixel centre counts as on it: Qt's rasteriser works in 1/64 pixel.
constexpr qreal kOnOutline = 1.0 / 64;

// One side of the path, turned so that top < bottom. The x at height y is xAtTop + (y - top) *
// slope; direction keeps the original sense, 1 for down and -1 for up.
struct Edge {
    qreal top;
    qreal bottom;
    qreal xAtTop;
    qreal slope;
    int direction;
};

struct Crossing {
    qreal x;
    int direction;
};

using Spans = std::vector<std::pair<int, int>>;

std::vector<Edge> edgesOf(QPainterPath const& path)
{
    std::vector<Edge> edges;
    for (QPolygonF const& polygon : path.toSubpathPolygons()) {
        const qsizetype count = polygon.size();
        for (qsizetype i = 0; i < count; ++i) {
            // Filling closes every subpath, so the last point joins the first.
            const QPointF a = polygon[i];
            const QPointF b = polygon[(i + 1) % count];
            // A horizontal side bounds no row from left or right, and its slope would divide by
            // zero.
            if (a.y() == b.y())
                continue;
            const bool down = b.y() > a.y();
            const QPointF top = down ? a : b;
            const QPointF bottom = down ? b : a;
            edges.push_back({top.y(), bottom.y(), top.x(), (bottom.x() - top.x()) / (bottom.y() - top.y()), down ? 1 : -1});
        }
    }
    // Sorted by top so that outlineRegion() can take edges up in one forward pass.
    std::sort(edges.begin(), edges.end(), [](Edge const& l, Edge const& r) { return l.top < r.top; });
    return edges;
}

void appendBand(std::vector<QRect>& rects, Spans const& spans, int top, int height)
{
    for (auto const& [left, right] : spans)
        rects.emplace_back(left, top, right - left, height);
}

}

QRegion nativeRegion(QRegion const& region, qreal factor)
{
    if (factor == 1.0)
        return region;
    QRegion scaled;
    for (QRect const& rect : region) {
        const QPoint topLeft(int(std::lround(rect.left() * factor)), int(std::lround(rect.top() * factor)));
        // QRect's right and bottom are inclusive, so 1 is added before scaling and taken off
        // after. Rounding edges instead of sizes keeps neighbours joined: at 1.5, pixel 1 becomes
        // 2 to 3 and pixel 2 starts at 3.
        const QPoint end(int(std::lround((rect.right() + 1) * factor)), int(std::lround((rect.bottom() + 1) * factor)));
        scaled += QRect(topLeft, end - QPoint(1, 1));
    }
    return scaled;
}

QRegion outlineRegion(QPainterPath const& path)
{
    const std::vector<Edge> edges = edgesOf(path);
    if (edges.empty())
        return {};
    const bool winding = path.fillRule() == Qt::WindingFill;
    qreal lowest = edges.front().bottom;
    for (Edge const& edge : edges)
        lowest = std::max(lowest, edge.bottom);

    std::vector<QRect> rects;
    std::vector<Edge const*> active;
    std::vector<Crossing> crossings;
    Spans bandSpans;
    int bandTop = 0;
    size_t next = 0;
    const int firstRow = int(std::floor(edges.front().top));
    // The centre of this row lies below every edge, so it has no spans and closes the band above
    // it.
    const int lastRow = int(std::ceil(lowest));
    for (int row = firstRow; row <= lastRow; ++row) {
        // Each row is decided at its pixel centres.
        const qreal y = row + 0.5;
        // An edge counts for top <= y < bottom, so a corner where one edge ends and the next
        // begins is crossed once, not twice.
        while (next < edges.size() && edges[next].top <= y)
            active.push_back(&edges[next++]);
        active.erase(std::remove_if(active.begin(), active.end(), [y](Edge const* e) { return e->bottom <= y; }), active.end());

        crossings.clear();
        for (Edge const* edge : active)
            crossings.push_back({edge->xAtTop + (y - edge->top) * edge->slope, edge->direction});
        std::sort(crossings.begin(), crossings.end(), [](Crossing const& l, Crossing const& r) { return l.x < r.x; });

        Spans spans;
        int count = 0;
        qreal start = 0;
        for (Crossing const& crossing : crossings) {
            // With winding fill the inside lasts until the directions cancel to 0; with odd-even
            // fill each crossing changes count by 1 and so flips its parity.
            const bool wasInside = winding ? count != 0 : (count & 1) != 0;
            count += crossing.direction;
            const bool inside = winding ? count != 0 : (count & 1) != 0;
            if (!wasInside && inside) {
                start = crossing.x;
            } else if (wasInside && !inside) {
                // Pixels whose centre lies strictly inside [start, x): painting may leave out a
                // pixel whose centre is exactly on the outline, and a shape must not claim it.
                const int left = int(std::floor(start - 0.5 + kOnOutline)) + 1;
                // right is exclusive. For crossings at 2.5 and 4.5, left is floor(2.0156) + 1 = 3
                // and right is ceil(3.9844) = 4, so only pixel 3 remains: the centres of 2 and 4
                // lie on the outline.
                const int right = int(std::ceil(crossing.x - 0.5 - kOnOutline));
                // A sliver that falls between two pixel centres covers no pixel.
                if (right <= left)
                    continue;
                // Spans that overlap or touch are merged, because setRects() below needs separate
                // rectangles within a band.
                if (!spans.empty() && left <= spans.back().second)
                    spans.back().second = std::max(spans.back().second, right);
                else
                    spans.emplace_back(left, right);
            }
        }
        // The band is written out only when the spans change; an empty one adds no rectangle.
        if (spans != bandSpans) {
            appendBand(rects, bandSpans, bandTop, row - bandTop);
            bandSpans = std::move(spans);
            bandTop = row;
        }
    }
    appendBand(rects, bandSpans, bandTop, lastRow + 1 - bandTop);
    QRegion region;
    // The rectangles are already in y-x bands, so the region takes them as they are.
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

QRegion paintedRegion(QPainterPath const& path, QPen const& pen)
{
    QRegion region = outlineRegion(path);
    // The stroke reaches beyond the fill, so its own outline is scanned and united with it.
    if (pen.style() != Qt::NoPen)
        region += outlineRegion(QPainterPathStroker(pen).createStroke(path));
    return region;
}

QRegion roundedRectRegion(QRectF const& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return outlineRegion(path);
}

WindowOutlineShape::WindowOutlineShape(QWidget* shapedWindow, std::function<QRegion()> paintedOutline,
                                       std::function<QRegion()> takesPointer)
    : QObject(shapedWindow)
    , window(shapedWindow)
    , outline(std::move(paintedOutline))
    , pointerArea(std::move(takesPointer))
{
    shapedWindow->installEventFilter(this);
    connect(CompositorWatcher::instance(), &CompositorWatcher::compositorChanged, this, [this] { refresh(); });
    // Does nothing if the native window does not exist yet; the event filter calls it again once
    // there is one.
    refresh();
}

WindowOutlineShape::~WindowOutlineShape() = default;

void WindowOutlineShape::refresh()
{
    if (!window || !window->testAttribute(Qt::WA_WState_Created))
        return;
    // Unlike winId(), internalWinId() does not create a native window as a side effect.
    const quintptr id = window->internalWinId();
    if (id == 0)
        return;
    const qreal factor = window->windowHandle() ? window->windowHandle()->devicePixelRatio() : 1.0;
    if (!kvMacCompositorRunning() || !window->testAttribute(Qt::WA_TranslucentBackground)) {
        // With no compositor, or for an opaque window, nothing can blend the corners, so the
        // window itself is cut to its outline.
        const QRegion painted = outline();
        const bool cut = kvMacSetBoundingShape(id, nativeRegion(painted, factor));
        // Kept in logical pixels, and empty if the cut failed. It is set before setShaped(), so
        // onShapedChanged finds it up to date.
        cutTo = cut ? painted : QRegion();
        setShaped(cut);
    } else if (pointerArea) {
        cutTo = {};
        // A compositor blends every pixel of the window's shape over each change beneath it, which
        // for a screen-sized window costs the X server a second screen's worth of work: the shape
        // keeps to what the window paints or where it takes the pointer.
        kvMacSetBoundingShape(id, nativeRegion(outline() + pointerArea(), factor));
        setShaped(false);
    } else if (shaped) {
        // Only an earlier successful cut has to be undone; a window that was never cut keeps its
        // shape untouched.
        cutTo = {};
        setShaped(false);
        kvMacResetBoundingShape(id);
        // The window's own mask (where it takes the pointer) comes back with the compositor.
        if (!window->mask().isEmpty() && window->windowHandle())
            window->windowHandle()->setMask(window->mask());
    }
    // Renewed on every refresh, whichever branch ran above, since the area and the scale may both
    // have changed.
    if (pointerArea)
        kvMacSetInputShape(id, nativeRegion(pointerArea(), factor));
}

void WindowOutlineShape::setShaped(bool on)
{
    // exchange() stores the new state and returns the old one, so the callback runs only on a real
    // change and already sees the new state.
    if (std::exchange(shaped, on) != on && onShapedChanged)
        onShapedChanged(on);
}

bool WindowOutlineShape::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window) {
        switch (event->type()) {
        // These events can change the outline's size or replace the native window, which would
        // lack the shape set on the old one.
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::WinIdChange:
            refresh();
            break;
        default:
            break;
        }
    }
    // The event is only observed; returning true would keep it from the window.
    return false;
}
