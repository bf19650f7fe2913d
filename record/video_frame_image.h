#pragma once

#include <QImage>

class QVideoFrame;

// Turns a decoded video frame into an RGB32 image on the CPU. QVideoFrame::toImage() renders
// through the GPU on X11 with GL, which tints the colours and, called from the sink's signal,
// stops GStreamer ("Internal data stream error"); mapping the planes and converting them here
// does neither, and honours the frame's own colour matrix and range.
QImage imageFromVideoFrame(QVideoFrame const& frame);
