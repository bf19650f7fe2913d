/*
 * Injects wheel turns and button events through XTEST so that they land in whatever lies below our
 * own window. Both forwarding functions pass a lambda to injectBelow, which empties the window's
 * input region, runs the lambda and then resets the region, all queued in that order on one
 * connection. The lambdas move the pointer before sending button events, because those carry no
 * position and take effect where the pointer is.
 */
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

namespace {

// Runs `inject` (fake input on the connection) with `ownWindow` letting the pointer through, so
// that what it injects reaches the windows below; false without an X server, XTEST or SHAPE.
template <typename Inject>
bool injectBelow(quintptr ownWindow, Inject inject)
{
    xcb_connection_t* connection = kv::x11::connection();
    if (!connection || ownWindow == 0)
        return false;
    if (!extensionsPresent(connection)) {
        // The flag exists once per instantiation of the template, so wheel and button forwarding
        // can each warn once.
        static bool told = false;
        if (!std::exchange(told, true))
            qWarning("Scrolling capture: the X server lacks XTEST or SHAPE; wheel turns and clicks are not passed on.");
        return false;
    }
    const auto window = xcb_window_t(ownWindow);
    // Zero rectangles make the input region empty, so the pointer falls through while the window
    // stays visible.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         0, nullptr);
    inject(connection);
    // A mask of XCB_NONE removes the empty region and returns the window to its default input
    // shape.
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
    xcb_flush(connection);
    return true;
}

// Moving the pointer, even to where it is, makes the server pick the window under it again.
void movePointer(xcb_connection_t* connection, QPoint native)
{
    // A detail of 0 makes the coordinates absolute on the root window, not relative.
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, kv::x11::rootWindow(), int16_t(native.x()),
                        int16_t(native.y()), 0);
}

}

bool kvMacForwardWheel(quintptr ownWindow, QPoint nativePointer, int notches, Qt::Orientation orientation)
{
    if (notches == 0)
        return false;
    // X11 reports one wheel notch as a press and release of button 4 to 7: -3 vertical becomes
    // three pairs of button 4.
    const uint8_t button = orientation == Qt::Vertical ? (notches < 0 ? 4 : 5) : (notches < 0 ? 6 : 7);
    return injectBelow(ownWindow, [&](xcb_connection_t* connection) {
        movePointer(connection, nativePointer);
        for (int i = 0; i < std::abs(notches); ++i) {
            xcb_test_fake_input(connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
    });
}

bool kvForwardButtons(quintptr ownWindow, QList<PointerButton> const& buttons)
{
    if (buttons.isEmpty())
        return false;
    return injectBelow(ownWindow, [&](xcb_connection_t* connection) {
        // Read before the first move overwrites the position; if the query fails, the pointer
        // stays at the last button's place.
        const kv::x11::ReplyPtr<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, kv::x11::rootWindow()), nullptr));
        for (PointerButton const& button : buttons) {
            movePointer(connection, button.position);
            xcb_test_fake_input(connection, button.press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                                uint8_t(button.button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        if (pointer)
            movePointer(connection, QPoint(pointer->root_x, pointer->root_y));
    });
}
