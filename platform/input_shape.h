#pragma once

#include <QtGlobal>

// Gives a top-level window back its default input shape: the whole window, whatever its size
// later. Qt's own reset pins the shape to the window's size at that moment, so a window grown
// afterwards would let clicks through its new area. False without an X server or SHAPE.
bool kvMacResetInputShape(quintptr windowId);

// Makes a top-level window wholly invisible and input-transparent while it stays mapped (and
// keeps the keyboard focus): an empty bounding and input shape. Qt takes an empty mask for no
// mask at all. False without an X server or SHAPE.
bool kvMacEmptyWindowShape(quintptr windowId);
