#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QScreen;

// Screen pixels for the snapshot, the scrolling capture and the recording. Every result is in
// device pixels with a device pixel ratio of 1. Call from the GUI thread (Qt's X connection).

// A screen's rectangle in native device pixels. Qt keeps a screen's native top-left as its
// logical top-left and scales only the size.
QRect nativeScreenRect(QRect const& logicalGeometry, qreal devicePixelRatio);

// The device pixels of a logical area (global coordinates) of a screen, clipped to that screen.
QRect nativeAreaOnScreen(QRect const& screenGeometry, qreal devicePixelRatio, QRect const& logicalArea);

// A screen, or the part of it under logicalArea (global logical coordinates; null = the whole
// screen). Uses the X server's shared memory with one kept segment per size, else
// QScreen::grabWindow. A null image when the screen cannot be read.
QImage grabScreenImage(QScreen* screen, QRect const& logicalArea = QRect());

// Copies a whole screen straight into `target` at `targetRect` (device pixels of `target`),
// through shared memory. False, with `target` unchanged, when that path is unavailable or the
// screen's device size differs from the rectangle's (it would need stretching).
bool grabScreenInto(QScreen* screen, QImage& target, QRect const& targetRect);

// An RGB32 image whose memory comes from a small pool of recycled buffers and returns there when
// the last copy of the image is gone. Memory a process touches for the first time is slow to
// fault in (tens of milliseconds for one 1080p frame on a virtual machine); reused memory is not.
QImage allocateScreenImage(QSize const& size);

// Copies `from` (inside an RGB32 `source`) to `at` in an RGB32 `target` (clipped to it), setting each
// pixel's pad byte: the X server leaves it as it likes, and a picture shown in a translucent
// window, or read by what expects Qt's RGB32, needs it opaque.
void copyOpaquePixels(QImage const& source, QRect const& from, QImage& target, QPoint at);

// Creates and warms the shared segments for whole-screen captures of these screens, so that the
// first capture after start grabs as fast as the following ones. The pooled images are not made
// here: an idle program holds no screen-sized memory of its own.
void prepareScreenGrabs(QList<QScreen*> const& screens);

// True when grabs go through the X server's shared memory.
bool sharedMemoryGrabAvailable();

// Reads parts of the root window through shared memory on an X connection of its own, so that
// a recording's reads neither wait for nor disturb Qt's connection. One thread at a time.
class RegionGrabber {
public:
    RegionGrabber();
    ~RegionGrabber();
    RegionGrabber(RegionGrabber const&) = delete;
    RegionGrabber& operator=(RegionGrabber const&) = delete;

    // Empty while grabs can work; otherwise why not (no X server, no shared memory, a pixel
    // layout other than 24-bit true colour, a lost connection).
    QString unavailableReason() const { return reason; }
    // The device pixels of `nativeArea` (root coordinates, clipped to the root), RGB32 whose pad
    // byte is undefined, in a shared segment that the image holds until its last copy is gone.
    // Null when the read failed, or without reading while two earlier frames are still held
    // (waitsForFrame()): a recording waits for one of them rather than read frames its encoder
    // cannot take into more screen-sized memory.
    QImage grab(QRect const& nativeArea);
    // True when the last grab read nothing because every frame it lent was still held.
    bool waitsForFrame() const { return waiting; }
    // Called on the thread that lets go of a lent frame, each time one is let go (not after this
    // grabber is gone): the moment a waiting grab can read again.
    void setOnFrameReleased(std::function<void()> callback);

private:
    struct Connection;
    std::unique_ptr<Connection> own;
    QString reason;
    bool waiting = false;
};
