#pragma once

#include "annotate/annotation.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Which groups of the large-image window's options bar apply.
struct LongOptionGroups {
    bool text = false;
    bool shape = false;
    bool brush = false;

    bool any() const { return text || shape || brush; }
    bool operator==(LongOptionGroups const&) const = default;
};

// The groups for a tool and the kind of the selected item (none without a selection). The brush
// follows the tool only: a selected mosaic item has no brush to change.
LongOptionGroups longOptionGroups(AnnotationTool tool, std::optional<AnnotationTool> selectedKind);

// Whether the tool bar and the action bar fit side by side in the window's inner width.
bool longToolBarsFitOneRow(int innerWidth, int toolsWidth, int actionsWidth);

// Where the colour popup goes in window coordinates: under the tool bar at the colour button,
// kept 4 px inside the window.
QPoint colorPopupPosition(QRect colorButton, int toolBarBottom, QSize window, QSize popup);
