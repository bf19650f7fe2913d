#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <Qt>
#include <array>

// Geometry rules of the capture editor's region ("frame") and of the panels around it. Regions are
// in editor coordinates (global logical coordinates minus the editor's top-left) with inclusive
// corners, as QRect keeps them.
namespace EditorFrame {

inline constexpr int kMinWidth = 40;
inline constexpr int kMinHeight = 30;
inline constexpr int kPanelMargin = 8;

// Device pixels of the snapshot per logical pixel of the editor, per axis.
struct Scale {
    double rx = 1.0;
    double ry = 1.0;
};
Scale imageScale(QSize image, QSize editor);

// The snapshot part under a region, rounded to whole image pixels, before clipping to the image.
QRect unclippedCrop(QRect region, Scale scale);
// The same, clipped to an image of the given size.
QRect crop(QRect region, Scale scale, QSize image);
// How far the crop's top-left moved in image pixels when the region went from `before` to `after`.
QPoint cropOffset(QRect before, QRect after, Scale scale);
// Canvas display scale (widget pixels per image pixel).
double displayScale(Scale scale);

// The eight handle points in SelectionHandle order (corners clockwise from top-left, edges between).
std::array<QPoint, 8> handlePoints(QRect region);
// The handle nearest to `point` and closer than `reach` pixels; the lower index wins ties; -1 for none.
int handleAt(QRect region, QPoint point, double reach = 13.0);
Qt::CursorShape handleCursor(int handle);

// The region while a handle is dragged by `delta` from `start`: edges the handle owns follow the
// pointer, the region keeps its minimum size and stays inside an editor of size `editor`.
QRect resized(QRect start, int handle, QPoint delta, QSize editor, QSize minimum = QSize(kMinWidth, kMinHeight));
// The region moved by `delta`, kept whole inside the editor.
QRect moved(QRect start, QPoint delta, QSize editor);

// Where the panels may go: the editor shrunk by the margin, within the screen under the region's
// centre (`screen` in editor coordinates; an empty rectangle when no screen is there).
QRect panelBounds(QSize editor, QRect screen);
// Top-left of a widget of `size` as near to `wanted` as the bounds allow.
QPoint clampInto(QRect bounds, QPoint wanted, QSize size);

// The tool bar: right-aligned with the region, below it, else above it, else inside its bottom.
QPoint toolbarPosition(QRect region, QSize bar, QRect bounds);
// An option panel: just below the bar when it fits, else just above it.
QPoint optionPanelPosition(QRect bar, QSize panel, QRect bounds);
// The hint is as wide as the bar, but never wider than the bounds.
int hintWidth(QRect bar, QRect bounds);
// The hint under the bar (or under an option panel below the bar), else above the bar (or above an
// option panel above the bar). `panel` is null when no option panel is visible.
QPoint hintPosition(QRect bar, QRect panel, int hintHeight, QRect bounds);
// The information label just above the region's top-left corner.
QPoint infoLabelPosition(QRect region, QSize label, QRect bounds);
// The colour panel below its anchor button (or above it when it would leave the editor).
QPoint colorPanelPosition(QRect anchor, QSize panel, QSize editor);

}
