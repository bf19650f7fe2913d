#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>

// Reads the screen as it would look without one window of ours, so that window may lie over what
// is being recorded. The X server is asked to keep every top-level window's contents in a pixmap of
// its own (automatic redirection; the screen looks as before, with or without a compositing
// manager); the picture is then put together from those pixmaps in stacking order. Where no window
// lies, the desktop shows as it is painted now: without a compositing manager the root window's
// own background (read from a window of ours off the screen that takes on the root's background),
// with one what such managers paint there (the pixmap named by "_XROOTPMAP_ID" or "_XSETROOT_ID",
// else grey #808080). Redirection starts with the reader and ends with it. Own X connection; one
// thread at a time.
class ScreenBeneathReader {
public:
    ScreenBeneathReader();
    ~ScreenBeneathReader();
    ScreenBeneathReader(ScreenBeneathReader const&) = delete;
    ScreenBeneathReader& operator=(ScreenBeneathReader const&) = delete;

    // Empty while reads can work; otherwise why not (no X server, no Composite extension, a lost
    // connection).
    QString unavailableReason() const { return reason; }

    // The device pixels of `nativeArea` (root coordinates) with `hidden` (a window id; the top-level
    // holding it is left out, window manager frame and all) taken away. A window gone during the
    // read leaves the desktop where it was. RGB32 with opaque pixels. Null when the read failed.
    QImage read(QRect const& nativeArea, quintptr hidden);

private:
    struct Connection;
    std::unique_ptr<Connection> own;
    QString reason;
};
