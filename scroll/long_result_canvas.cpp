/*
 * Shows a picture in an annotation canvas and keeps the host widget and the canvas at one size,
 * the rendered picture times the zoom. Ctrl+wheel over either of them becomes a factor for the
 * zoomRequested callback. Nothing here changes the zoom itself: the owner sets it and then calls
 * applyZoom.
 */
#include "scroll/long_result_canvas.h"

#include "annotate/annotation_canvas.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

LongResultCanvas::LongResultCanvas(QImage const& image)
{
    annotationCanvas = new AnnotationCanvas(QPixmap::fromImage(image), false);
    annotationCanvas->setParent(this);
    annotationCanvas->setObjectName(QStringLiteral("longAnnotationCanvas"));
    annotationCanvas->installEventFilter(this);
    applyZoom();
}

LongResultCanvas::~LongResultCanvas() = default;

void LongResultCanvas::applyZoom()
{
    annotationCanvas->commitTextInput();
    const QSize rendered = annotationCanvas->renderedPixmap.size();
    // At least 1 px a side: 3 px at zoom 0.1 would round to 0.
    const QSize scaled(std::max(1, int(std::lround(rendered.width() * zoom))),
                       std::max(1, int(std::lround(rendered.height() * zoom))));
    setFixedSize(scaled);
    annotationCanvas->setFixedSize(scaled);
    annotationCanvas->displayScale = std::max(zoom, 0.01);
    annotationCanvas->update();
    annotationCanvas->updateCursor();
    update();
}

bool LongResultCanvas::requestZoom(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier) || !zoomRequested)
        return false;
    event->accept();
    // The factors are inverses, so a step in and a step out cancel.
    zoomRequested(event->angleDelta().y() > 0 ? 1.25 : 0.8);
    return true;
}

bool LongResultCanvas::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps the event from the canvas.
    if (watched == annotationCanvas && event->type() == QEvent::Wheel && requestZoom(static_cast<QWheelEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void LongResultCanvas::wheelEvent(QWheelEvent* event)
{
    // Unclaimed, the wheel travels on to the scroll area, which scrolls.
    if (!requestZoom(event))
        event->ignore();
}
