#pragma once

#include "capture/selection_types.h"

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

// The selection overlay's rules as plain functions. Points and rectangles are overlay-local and
// logical unless they say global.

// An event position rounded to the nearest integer point, halves away from zero.
QPoint selectionEventPoint(QPointF const& position);

// The rectangle spanned by two points, both corner pixels included, clipped to the overlay.
QRect selectionDragRect(QPoint const& press, QPoint const& current, QSize const& overlay);

// A press becomes a drag once |dx| + |dy| reaches the drag distance.
bool selectionDragStarted(QPoint const& press, QPoint const& current, int dragDistance);

// The rectangle a left release selects: the drag rectangle after a drag (or a release that
// reached the drag distance), else the window hovered at the press.
QRect selectionReleaseRect(bool dragging, QPoint const& press, QPoint const& release, int dragDistance,
                           QRect const& pressHoverRect, QSize const& overlay);

// A selection is accepted when it is at least 2 x 2.
bool selectionAcceptable(QRect const& rect);

// The control of a window under a global point: controls of other roles before those of
// `textRole`, then the smallest area; the earlier one on a tie. -1 when none.
int pickControlIndex(QList<CaptureControl> const& controls, quint64 windowId, QPoint const& globalPoint,
                     QString const& textRole);

struct HoverTarget {
    QRect rect; // overlay-local; null when nothing is highlighted
    QString name;
    QString role;
};

// The frontmost candidate (or its best control) under a local point, clipped to the snapshot.
HoverTarget selectionHoverTarget(QPoint const& local, QRect const& snapshotGeometry, QList<WindowCandidate> const& windows,
                                 QList<CaptureControl> const& controls, QString const& textRole);

// A rectangle's size in snapshot pixels.
QSize selectionPixelSize(QRect const& rect, QSize const& pixmapSize, QSize const& overlaySize);

// Where the info label goes for a highlighted rectangle.
QPoint selectionInfoPosition(QRect const& rect, QSize const& labelSize, QSize const& overlaySize);

// Where the hint label goes.
QPoint selectionHintPosition(QSize const& hintSize, QSize const& overlaySize);

// What must be repainted when the highlight moves from one rectangle to another: the area whose
// brightness changed and both frames.
QRegion selectionRepaintRegion(QRect const& before, QRect const& after);
