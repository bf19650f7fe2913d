#include "annotate/capture_editor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

CaptureEditor::CaptureEditor(QScreen* screen, QPixmap frozen, QRect chosen,
                             std::function<void(QPixmap const&)>,
                             std::function<void(QPixmap const&)> onFinished,
                             QString, QColor, int, QString, int, bool,
                             QRect desktopGeometry)
    : snapshot(std::move(frozen))
    , selection(chosen)
    , finished(std::move(onFinished))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    const QRect geometry = desktopGeometry.isValid() ? desktopGeometry : (screen ? screen->geometry() : QRect());
    if (geometry.width() > 0)
        scale = snapshot.width() / double(geometry.width());
    setGeometry(geometry);
    show();
    raise();
    activateWindow();
}

QPixmap CaptureEditor::cropped() const
{
    return snapshot.copy(QRectF(selection.topLeft() * scale, selection.size() * scale).toRect());
}

void CaptureEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), snapshot);
    painter.fillRect(rect(), QColor(0, 0, 0, 100));
    painter.drawPixmap(selection, cropped());
}

void CaptureEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->matches(QKeySequence::Copy)) {
        const QPixmap image = cropped();
        if (finished)
            finished(image);
        QGuiApplication::clipboard()->setPixmap(image);
        close();
    }
}
