#pragma once

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>

#include <atomic>
#include <thread>

// Owns CLIPBOARD on a connection of its own, lists image types when asked for its targets and
// never answers a request for the data itself: a hung program holding the clipboard.
class SilentClipboardOwner {
public:
    explicit SilentClipboardOwner(QList<QByteArray> const& types);
    ~SilentClipboardOwner();

    bool isValid() const { return serving.joinable(); }
    // Requests for anything but the list of targets.
    int dataRequests() const { return dataAsked; }

private:
    xcb_atom_t atom(QByteArray const& name);
    void serve();
    void answer(xcb_selection_request_event_t const& request);

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    QList<xcb_atom_t> offered;
    std::thread serving;
    std::atomic<bool> stop = false;
    std::atomic<int> dataAsked = 0;
};
