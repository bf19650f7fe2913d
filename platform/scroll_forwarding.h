#pragma once

#include <QList>
#include <QPoint>
#include <QtGlobal>

// A press or release of mouse button `button` (1 left, 2 middle, 3 right, 8 and 9 back and
// forward) at `position`.
struct PointerButton {
    QPoint position;
    int button = 1;
    bool press = true;
};

// Passing wheel turns on to the window under our own full-screen window. X11 has no
// accessibility gate for this (always true): any client may inject input through XTEST, when the
// server offers it; kvScrollForwardingAvailable says whether it does.
bool kvMacAccessibilityTrusted();

// Whether wheel turns can be passed on at all: the X server offers XTEST (fake input) and SHAPE
// (our window let through for it). False without an X server.
bool kvScrollForwardingAvailable();

// Turns the wheel `notches` times at the pointer (negative: up or left; positive: down or right)
// for the window below `ownWindow`: our window is made input-transparent for the injected clicks
// and restored at once, all on Qt's own connection so the server applies it in order, so nothing
// comes back to us. False, doing nothing, without an X server, XTEST or SHAPE (said once).
bool kvMacForwardWheel(quintptr ownWindow, QPoint nativePointer, int notches, Qt::Orientation orientation);

// Presses and releases mouse buttons, in order, each at its own position (native pixels of the
// root window), for the windows below `ownWindow` as kvMacForwardWheel does, then puts the pointer
// back where it was. False, doing nothing, without an X server, XTEST or SHAPE.
bool kvForwardButtons(quintptr ownWindow, QList<PointerButton> const& buttons);
