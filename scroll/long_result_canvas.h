#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

class AnnotationCanvas;

// The scroll area's widget: holds the annotation canvas at the current zoom and turns Ctrl+wheel
// into zoom requests. The canvas stays a non-native child: native X11 windows stop at 32767 px,
// and a fitted stitch can be far taller.
class LongResultCanvas : public QWidget {
public:
    explicit LongResultCanvas(QImage const& image);
    ~LongResultCanvas() override;

    // Sizes the host and the canvas for `zoom`; commits an open text input first.
    void applyZoom();

    // A factor to multiply the zoom by; without it the wheel always scrolls.
    std::function<void(double)> zoomRequested;
    AnnotationCanvas* annotationCanvas = nullptr;
    double zoom = 1.0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool requestZoom(QWheelEvent* event);
};
