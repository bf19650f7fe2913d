#pragma once

#include <QPainterPath>
#include <QRect>
#include <QRegion>

class QPainter;

// The frame the recording window draws around its region: a ring of three pens (black under
// white under blue, red from Start on) and, while the region is adjusted, eight round handles. The same
// object paints it and gives the pixels it covers, so the window's X shape holds exactly what is
// painted. Regions are in window coordinates with inclusive corners, as QRect keeps them.
class RecordingRegionFrame {
public:
    // `running`: from Start on the ring is red and lies outside the region.
    RecordingRegionFrame(QRect region, bool running, bool handles);

    void paint(QPainter& painter) const;
    // The pixels the frame's widest pen and its handles cover.
    QRegion outline() const;

    // Every pixel that either look of the frame (adjusting or running) may touch, antialiasing
    // included: what to repaint when the look changes, rather than a window as large as the screen.
    static QRegion eitherLookArea(QRect region);

    // The ring's stroke rectangle. While running it lies wholly outside the region, so it is never
    // part of what is recorded; while adjusting it sits on the region's edge pixels.
    static QRectF ringRect(QRect region, bool running);

private:
    // One disc per handle, as wide as its widest pen.
    QPainterPath handleDiscs() const;

    QRect region;
    bool running;
    bool handles;
};
