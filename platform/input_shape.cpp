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
    for (QRect const& rect : region)
        rectangles.push_back({int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height())});
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, xcb_window_t(windowId), 0, 0,
                         uint32_t(rectangles.size()), rectangles.data());
    xcb_flush(connection);
    return true;
}

// The window's bounding shape in its own coordinates (the whole window when it is not shaped).
QRegion boundingShape(xcb_connection_t* connection, xcb_window_t window)
{
    kv::x11::ReplyPtr<xcb_shape_get_rectangles_reply_t> shape(xcb_shape_get_rectangles_reply(
        connection, xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_BOUNDING), nullptr));
    if (!shape)
        return {};
    QRegion region;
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
    if (!tree || tree->parent == tree->root)
        return FrameShape::Unshaped;
    const xcb_window_t frame = tree->parent;
    kv::x11::ReplyPtr<xcb_shape_query_extents_reply_t> frameExtents(
        xcb_shape_query_extents_reply(connection, xcb_shape_query_extents(connection, frame), nullptr));
    kv::x11::ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!frameExtents || !frameExtents->bounding_shaped || !geometry)
        return FrameShape::Unshaped;
    const QRegion frameShape = boundingShape(connection, frame).translated(-geometry->x, -geometry->y);
    return (frameShape.intersected(area) - boundingShape(connection, window)).isEmpty() ? FrameShape::Following
                                                                                      : FrameShape::Lagging;
}
