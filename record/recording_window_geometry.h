#pragma once

#include "annotate/editor_frame.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

#include <Qt>
#include <array>
#include <vector>

// Rules that place, size and decide for the recording window, as plain functions of values. Regions
// are in window coordinates with inclusive corners, as QRect keeps them.
namespace RecordingWindowGeometry {

inline constexpr int kMinWidth = 80;
inline constexpr int kMinHeight = 48;
inline constexpr int kHandleReach = 23;

// Where one recording is: the region is adjusted until Start, captured from the first frame on,
// and the run ends through Stopping (the recorder finishing its file) in Finished.
enum class Phase { Adjusting, Starting, Recording, Paused, Stopping, Finished };

// The handles are the capture editor's, with a wider reach for a frame drawn outside the region.
using EditorFrame::handlePoints;
using EditorFrame::handleCursor;
// Nearest handle strictly closer than 23 px, the lower index on ties; -1 for none.
int hitTestHandle(QRect region, QPoint point);
// A move drag by `delta`: the size stays, the region stays inside a window of `window`.
QRect movedRegion(QRect start, QPoint delta, QSize window);
// A resize drag of `handle` by `delta`: at least 80 x 48, never outside the window.
QRect resizedRegion(QRect start, int handle, QPoint delta, QSize window);

// The panel beside the region: right, left, above, below, the window's top-right corner; the first
// that fits inside `window` and misses `bar` (when valid), else the first clamped 10 px inside.
QRect placePanel(QRect region, QSize panel, QRect window, QRect bar);
// The annotation bar below the region, else above it, else inside along its bottom edge.
QRect placeAnnotationBar(QRect region, QSize bar, QSize window);
// The colour picker below its button when it fits, else above it; clamped 8 px inside the window.
QPoint placeColorPicker(QRect button, QSize picker, QSize window);

// What our own window showed opaque somewhere, sampled: whether a grab still shows it there (most
// of the samples found again in their colours).
class LookSamples {
public:
    LookSamples() = default;
    // `look` as drawn over the logical `area` (its pixels spread over the area); only what lies
    // inside `within` counts.
    LookSamples(QImage const& look, QRect area, QRect within);

    bool isEmpty() const { return samples.empty(); }
    // Whether a grab of the logical area `grabArea` still shows the look.
    bool shownIn(QImage const& grab, QRect grabArea) const;

private:
    struct Sample {
        QPoint position;
        QRgb colour;
    };
    std::vector<Sample> samples;
};

// Whether the screen as it shows over the region goes into the video now: from Start until pause
// or stop, except while the annotation canvas covers the region (the picture is then read from
// beneath it, or holds still).
bool capturesRegion(Phase phase, bool canvasShown);

// The window's shape without the panels. On X11 the shape is both what is drawn and what takes
// the mouse, and root grabs see what is drawn: while running the region itself stays out of it.
QRegion baseMask(QRect region, Phase phase, bool annotating);

// The pixels the brush ring of a `brushSize` brush centred at `centre` can touch: its circle of
// radius brushSize / 2, its 2 px pen and the antialiasing around it.
QRect brushRingRect(QPointF centre, int brushSize);

int frameIntervalMs(int frameRate);
// The region mapped into a captured image of the screen `screen` (logical), rounded outwards, clipped
// to the image and trimmed to even width and height; null when nothing is left.
QRect captureRectInImage(QRect region, QRect screen, QSize image);
// "hh:mm:ss" of recorded microseconds.
QString elapsedText(qint64 micros);
// The free name for base.extension in its folder: base.ext, base-2.ext, base-3.ext, ...
QString freeOutputPath(QString const& path, QString const& extension);

}
