#include "platform/compositor_watch.h"

#include "platform/x11_connection.h"

#include <QCoreApplication>
#include <QPointer>

#include <xcb/xfixes.h>

#include <cstdlib>

namespace {

// The X screen Qt connected to: the number after the dot in DISPLAY, 0 without one.
int connectedScreenNumber()
{
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    return screen;
}

xcb_window_t rootOfScreen(xcb_connection_t* connection, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < number; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data->root : kv::x11::rootWindow();
}

// Asks XFixes for an event at every change of the selection's owner; the event's type, or -1
// without XFixes.
int subscribeToOwnerChanges(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t selection)
{
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return -1;
    // XFixes answers only clients that asked for its version first (Qt has, on this connection).
    kv::x11::ReplyPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    if (!version)
        return -1;
    // The same three kinds Qt asks for on this selection, so a shared subscription stays as Qt wants it.
    xcb_xfixes_select_selection_input(connection, root, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(connection);
    return xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
}

}

QByteArray compositorSelectionName()
{
    return "_NET_WM_CM_S" + QByteArray::number(connectedScreenNumber());
}

bool compositorPaintsScreen()
{
    return kv::x11::connection() && CompositorWatcher::instance()->running();
}

bool kvMacCompositorRunning()
{
    return CompositorWatcher::instance()->running();
}

CompositorWatcher* CompositorWatcher::instance()
{
    static QPointer<CompositorWatcher> watcher;
    if (!watcher)
        watcher = new CompositorWatcher;
    return watcher;
}

CompositorWatcher::CompositorWatcher()
    : QObject(QCoreApplication::instance())
{
    xcb_connection_t* connection = kv::x11::connection();
    if (!connection)
        return;
    const QByteArray name = compositorSelectionName();
    kv::x11::ReplyPtr<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom)
        return;
    selection = atom->atom;
    selectionNotifyEvent = subscribeToOwnerChanges(connection, rootOfScreen(connection, connectedScreenNumber()), selection);
    if (selectionNotifyEvent >= 0)
        QCoreApplication::instance()->installNativeEventFilter(this);
    // Asked after subscribing, so a manager that starts in between is not missed.
    compositing = askOwner();
}

CompositorWatcher::~CompositorWatcher()
{
    if (selectionNotifyEvent >= 0 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CompositorWatcher::askOwner() const
{
    xcb_connection_t* connection = kv::x11::connection();
    kv::x11::ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

bool CompositorWatcher::nativeEventFilter(QByteArray const& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != selectionNotifyEvent)
        return false;
    const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(message);
    if (notify->selection != selection)
        return false;
    const bool now = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != XCB_NONE;
    if (now != compositing) {
        compositing = now;
        Q_EMIT compositorChanged(compositing);
    }
    // Qt watches the same selection for itself.
    return false;
}
