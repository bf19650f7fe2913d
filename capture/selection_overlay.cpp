#include "capture/selection_overlay.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

SelectionOverlay::SelectionOverlay(DesktopSnapshot&& frozen, std::function<void(QRect)> resultCallback, SelectionOptions&& selectionOptions)
    : snapshot(std::move(frozen))
    , callback(std::move(resultCallback))
    , options(std::move(selectionOptions))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setGeometry(snapshot.geometry);
    setCursor(Qt::CrossCursor);
    show();
    raise();
    activateWindow();
}

void SelectionOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), snapshot.pixmap);
    painter.fillRect(rect(), QColor(0, 0, 0, 100));
    if (!selection.isEmpty()) {
        painter.drawPixmap(selection, snapshot.pixmap, QRectF(selection.topLeft() * (snapshot.pixmap.width() / double(width())),
                                                             selection.size() * (snapshot.pixmap.width() / double(width()))).toRect());
        painter.setPen(QColor("#2563eb"));
        painter.drawRect(selection.adjusted(0, 0, -1, -1));
    }
}

void SelectionOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        close();
        return;
    }
    origin = event->position().toPoint();
    dragging = true;
}

void SelectionOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    selection = QRect(origin, event->position().toPoint()).normalized().intersected(rect());
    update();
}

void SelectionOverlay::mouseReleaseEvent(QMouseEvent*)
{
    if (!dragging)
        return;
    dragging = false;
    if (selection.width() < 2 || selection.height() < 2)
        return;
    auto done = std::move(callback);
    callback = nullptr;
    if (done)
        done(selection);
    close();
}

void SelectionOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
}
