/*
 * The constructor claims the clipboard on its own X connection and then starts a thread that
 * handles all events there. The thread answers requests for the target list and only counts the
 * others. The list is complete before the thread starts and never changes afterwards, so it needs
 * no lock.
 */
#include "support/silent_clipboard_owner.h"

#include <cstdlib>
#include <poll.h>

SilentClipboardOwner::SilentClipboardOwner(QList<QByteArray> const& types)
{
    connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure, which the destructor still has to release.
    // With no thread started, isValid() is false.
    if (xcb_connection_has_error(connection))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard = atom("CLIPBOARD");
    targets = atom("TARGETS");
    offered.append(targets);
    for (QByteArray const& type : types)
        offered.append(atom(type));
    xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    xcb_flush(connection);
    serving = std::thread([this] { serve(); });
}

SilentClipboardOwner::~SilentClipboardOwner()
{
    // The thread looks at this at least every 50 ms or so, which bounds the join; only then may
    // the connection go.
    stop = true;
    if (serving.joinable())
        serving.join();
    if (connection)
        xcb_disconnect(connection);
}

xcb_atom_t SilentClipboardOwner::atom(QByteArray const& name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    free(reply);
    return value;
}

void SilentClipboardOwner::serve()
{
    pollfd descriptor {xcb_get_file_descriptor(connection), POLLIN, 0};
    while (!stop) {
        ::poll(&descriptor, 1, 50);
        // Takes all queued events, as xcb may have read several from the socket and poll() would
        // not report those again.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit only marks events sent by another client.
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            free(event);
        }
    }
}

void SilentClipboardOwner::answer(xcb_selection_request_event_t const& request)
{
    if (request.target != targets) {
        ++dataAsked;
        return;
    }
    // The property comes before the notification, on which the requestor reads it.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32,
                        uint32_t(offered.size()), offered.constData());
    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = request.property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&notify));
    xcb_flush(connection);
}
