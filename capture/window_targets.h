#pragma once

#include "capture/selection_types.h"
#include "platform/window_list.h"

#include <QList>
#include <QRect>

// The other programs' windows inside an area (global logical coordinates), front to back, for the
// smart selection.
QList<WindowCandidate> windowTargetsIn(QRect const& area);

// The same rule on a given list and screen layout: each window's native bounds mapped to logical
// coordinates, clipped to the area, kept when at least 2 x 2 remains.
QList<WindowCandidate> windowTargetsIn(QRect const& area, QList<MacWindowInfo> const& windows,
                                       QList<ScreenMapping> const& mappings);

// The part of a native rectangle that lies on the screens, in logical coordinates, as one bounding
// rectangle; null when it meets no screen.
QRect mapNativeRectToLogical(QRect const& native, QList<ScreenMapping> const& mappings);
