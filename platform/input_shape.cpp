/*
 * Sets, clears and compares the SHAPE regions of X windows over Qt's own connection. Each entry
 * point first goes through shapeConnection and gives up with false or Unshaped when that is null.
 * The functions that change a shape queue their requests and flush without checking for errors, so
 * true means sent, not accepted by the server. kvMacFrameShape changes nothing: it reads the
 * window's parent and compares the two bounding shapes.
 */
#include "platform/input_shape.h"

#include "platform/x11_connection.h"

#include <xcb/shape.h>

#include <vector>

namespace {

// Qt's connection when it can shape this window, else null.
xcb_connection_t* shapeConnection(quintptr windowId)
{
    xcb_connection_t* connection = kv::x11::connection();
    if (!connection || windowId == 0)
        return nullptr;
    // xcb caches this answer per connection and owns it, so it must not be freed.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    return shape && shape->present ? connection : nullptr;
}

bool setShape(quintptr windowId, xcb_shape_kind_t kind, QRegion const& region)
{
    xcb_connection_t* connection = shapeConnection(windowId);
    if (!connection)
        return false;
    std::vector<xcb_rectangle_t> rectangles;
    rectangles.reserve(size_t(region.rectCount()));
    // Protocol rectangles have 16-bit fields, so the region's coordinates must fit in them.
    for (QRect const& rect : region)
        rectangles.push_back({int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height())});
    // SET replaces the previous shape. With no rectangles the shape becomes empty, which differs
    // from having none.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, xcb_window_t(windowId), 0, 0,
                         uint32_t(rectangles.size()), rectangles.data());
    // Without a flush the request could wait in xcb's buffer until something else sends it.
    xcb_flush(connection);
    return true;
}

// A window's bounding shape in its own coordinates (the whole window when it is not shaped), from
// the answer to xcb_shape_get_rectangles.
QRegion boundingShape(xcb_connection_t* connection, xcb_shape_get_rectangles_cookie_t cookie)
{
    // A failed request, as for a destroyed window, gives a null reply and so an empty region.
    kv::x11::ReplyPtr<xcb_shape_get_rectangles_reply_t> shape(xcb_shape_get_rectangles_reply(connection, cookie, nullptr));
    if (!shape)
        return {};
    QRegion region;
    // These point into the reply and are valid only while it lives.
    const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(shape.get());
    for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(shape.get()); i < n; ++i)
        region += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    return region;
}

}

bool kvMacResetInputShape(quintptr windowId)
{
    xcb_connection_t* connection = shapeConnection(windowId);
    if (!connection)
        return false;
    // A mask of None removes the shape instead of setting an empty one.
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, xcb_window_t(windowId), 0, 0, XCB_NONE);
    xcb_flush(connection);
    return true;
}

bool kvMacSetInputShape(quintptr windowId, QRegion const& region)
{
    return setShape(windowId, XCB_SHAPE_SK_INPUT, region);
}

bool kvMacEmptyWindowShape(quintptr windowId)
{
    xcb_connection_t* connection = shapeConnection(windowId);
    if (!connection)
        return false;
    for (xcb_shape_kind_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
        xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, xcb_window_t(windowId), 0,
                             0, 0, nullptr);
    xcb_flush(connection);
    return true;
}

bool kvMacSetBoundingShape(quintptr windowId, QRegion const& region)
{
    return setShape(windowId, XCB_SHAPE_SK_BOUNDING, region);
}

bool kvMacResetBoundingShape(quintptr windowId)
{
    xcb_connection_t* connection = shapeConnection(windowId);
    if (!connection)
        return false;
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, xcb_window_t(windowId), 0, 0, XCB_NONE);
    xcb_flush(connection);
    return true;
}

FrameShape kvMacFrameShape(quintptr windowId, QRect area)
{
    xcb_connection_t* connection = shapeConnection(windowId);
    if (!connection)
        return FrameShape::Unshaped;
    const auto window = xcb_window_t(windowId);
    kv::x11::ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    // A parent that is the root means no window manager has put the window in a frame.
    if (!tree || tree->parent == tree->root)
        return FrameShape::Unshaped;
    const xcb_window_t frame = tree->parent;
    // Asked for all at once: this runs on every grab while a capture begins.
    const auto extentsCookie = xcb_shape_query_extents(connection, frame);
    // The position is relative to the parent, so it gives the window's offset inside the frame.
    const auto geometryCookie = xcb_get_geometry(connection, window);
    const auto frameShapeCookie = xcb_shape_get_rectangles(connection, frame, XCB_SHAPE_SK_BOUNDING);
    const auto windowShapeCookie = xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_BOUNDING);
    kv::x11::ReplyPtr<xcb_shape_query_extents_reply_t> frameExtents(xcb_shape_query_extents_reply(connection, extentsCookie, nullptr));
    kv::x11::ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    const QRegion frameShape = boundingShape(connection, frameShapeCookie);
    const QRegion windowShape = boundingShape(connection, windowShapeCookie);
    // Checked only after all four replies are collected, so none stays queued in xcb.
    if (!frameExtents || !frameExtents->bounding_shaped || !geometry)
        return FrameShape::Unshaped;
    // The frame's shape is moved into window coordinates first. With the window at (5, 25), a
    // frame rectangle at (5, 25) sized 200x100 moves to (0, 0). If the window's shape is now 150
    // wide and the area covers all 200, a 50x100 strip remains: Lagging.
    return (frameShape.translated(-geometry->x, -geometry->y).intersected(area) - windowShape).isEmpty()
        ? FrameShape::Following
        : FrameShape::Lagging;
}
