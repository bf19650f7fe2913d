#pragma once

#include <QRegion>
#include <QtGlobal>

// Gives a top-level window back its default input shape: the whole window, whatever its size
// later. Qt's own reset pins the shape to the window's size at that moment, so a window grown
// afterwards would let clicks through its new area. False without an X server or SHAPE.
bool kvMacResetInputShape(quintptr windowId);

// Makes a top-level window take the pointer only over `region` (native pixels, window
// coordinates; within its bounding shape), leaving what it shows as it is. An empty region lets
// every click through. False without an X server or SHAPE.
bool kvMacSetInputShape(quintptr windowId, QRegion const& region);

// Makes a top-level window wholly invisible and input-transparent while it stays mapped (and
// keeps the keyboard focus): an empty bounding and input shape. Qt takes an empty mask for no
// mask at all. False without an X server or SHAPE.
bool kvMacEmptyWindowShape(quintptr windowId);

// Makes a top-level window cover only `region` (native pixels, window coordinates): its bounding
// shape, which is also as far as it takes the pointer. Without a compositing manager this is how a
// window with translucent parts shows only what it draws. An empty region hides the window while
// it stays mapped. False without an X server or SHAPE.
bool kvMacSetBoundingShape(quintptr windowId, QRegion const& region);

// Gives a top-level window back its default bounding shape: the whole window, whatever its size
// later. False without an X server or SHAPE.
bool kvMacResetBoundingShape(quintptr windowId);

// How a window manager's frame around a top-level window follows the window's bounding shape in
// `area` (native pixels, window coordinates). A frame follows a change of the window's shape only a
// moment later, and shows its own background where the window has just left it meanwhile.
enum class FrameShape {
    // No frame, or one that is not shaped (or no X server or SHAPE): nothing to follow.
    Unshaped,
    // The frame still covers part of `area` where the window's shape no longer reaches.
    Lagging,
    // The frame covers nothing of `area` beyond the window's shape.
    Following,
};
FrameShape kvMacFrameShape(quintptr windowId, QRect area);
