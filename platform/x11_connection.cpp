/*
 * Borrows the xcb connection Qt already holds and takes the first screen's root window from its
 * setup data; without an application or an X11 platform both lookups come back empty.
 */
#include "platform/x11_connection.h"

#include <QGuiApplication>

namespace kv::x11 {

xcb_connection_t* connection()
{
    auto* app = qGuiApp;
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_NONE;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : XCB_NONE;
}

}
