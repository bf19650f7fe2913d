/*
 * Paints the preview picture on a rounded panel and turns a left press into a callback. The widget
 * reads its public fields only while painting or handling a press, so a new frame or playing value
 * shows only at the next repaint.
 */
#include "record/recording_video_stage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

RecordingVideoStage::RecordingVideoStage(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(520, 300);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
}

RecordingVideoStage::~RecordingVideoStage() = default;

QRect fittedFrameRect(QSize frame, QSize area)
{
    if (frame.isEmpty() || area.isEmpty())
        return {};
    // A 1920 x 1080 frame in a 520 x 300 area becomes 520 x 292, placed at (0, 4).
    const QSize scaled = frame.scaled(area, Qt::KeepAspectRatio);
    return {QPoint((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2), scaled};
}

void RecordingVideoStage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && onClicked)
        onClicked();
}

void RecordingVideoStage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    // The clip holds for the rest of the paint, so the picture and the veil get the rounded
    // corners too.
    painter.setClipPath(clip);
    painter.fillRect(rect(), QColor(QStringLiteral("#05080e")));
    if (!frame.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(fittedFrameRect(frame.size(), size()), frame);
    }
    if (playing)
        return;
    painter.fillRect(rect(), QColor(4, 8, 14, 110));
    const QPointF centre = QRectF(rect()).center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawEllipse(centre, 31, 31);
    painter.setBrush(QColor(QStringLiteral("#0b1220")));
    // The corners' mean x is about -0.7, so the triangle looks centred though its box sits 3 px to
    // the right.
    const QPointF triangle[3] = {centre + QPointF(-8, -12), centre + QPointF(14, 0), centre + QPointF(-8, 12)};
    painter.drawPolygon(triangle, 3);
}
