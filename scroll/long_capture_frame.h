#pragma once

#include <QRect>
#include <QRegion>

class QPainter;

// The frame drawn around the scrolling capture's region: a 2 px line just outside it, and the
// resize handles while the region is adjusted. What it paints and the pixels it gives as its
// outline come from the same path and pen, so a window cut to the outline shows the whole frame.
class LongCaptureFrame {
public:
    explicit LongCaptureFrame(QRect const& region);

    void paint(QPainter& painter, bool withHandles) const;
    // The pixels the line covers (never a pixel of the region); the handles are left out: they
    // are drawn only while the window covers the whole screen.
    QRegion outline() const;

private:
    QRect region;
};
