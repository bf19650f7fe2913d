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
