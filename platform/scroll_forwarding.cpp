#include "platform/scroll_forwarding.h"

#include "platform/x11_connection.h"

#include <QDebug>

#include <xcb/shape.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <utility>

namespace {

bool extensionsPresent(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* test = xcb_get_extension_data(connection, &xcb_test_id);
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    return test && test->present && shape && shape->present;
}

}

bool kvMacAccessibilityTrusted()
{
    return true;
}

bool kvScrollForwardingAvailable()
{
    xcb_connection_t* connection = kv::x11::connection();
    return connection && extensionsPresent(connection);
}

bool kvMacForwardWheel(quintptr ownWindow, QPoint nativePointer, int notches, Qt::Orientation orientation)
{
    xcb_connection_t* connection = kv::x11::connection();
    if (!connection || ownWindow == 0 || notches == 0)
        return false;
    if (!extensionsPresent(connection)) {
        static bool told = false;
        if (!std::exchange(told, true))
            qWarning("Scrolling capture: the X server lacks XTEST or SHAPE; wheel turns are not passed on.");
        return false;
    }
    const auto window = xcb_window_t(ownWindow);
    const uint8_t button = orientation == Qt::Vertical ? (notches < 0 ? 4 : 5) : (notches < 0 ? 6 : 7);
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         0, nullptr);
    // Moving the pointer to where it is makes the server pick the window under it again.
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, kv::x11::rootWindow(),
                        int16_t(nativePointer.x()), int16_t(nativePointer.y()), 0);
    for (int i = 0; i < std::abs(notches); ++i) {
        xcb_test_fake_input(connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
    xcb_flush(connection);
    return true;
}
