#pragma once

#include "capture/selection_overlay.h"

#include <QList>
#include <QRect>

// The other programs' windows inside an area (global logical coordinates), front to back.
QList<WindowCandidate> windowTargetsIn(QRect const& area);
