/*
 * Paints the thumbnail centred on a dark box with a translucent green highlight, or a placeholder
 * text while the image is null; both fields are read at paint time, so new values show only after
 * a repaint.
 */
#include "scroll/long_capture_preview.h"

#include "app/kavelo_i18n.h"

#include <QPainter>
#include <QPen>

LongCapturePreview::LongCapturePreview(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(150, 208);
}

LongCapturePreview::~LongCapturePreview() = default;

void LongCapturePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QStringLiteral("#0f1726")));
    if (thumbnail.isNull()) {
        painter.setPen(QColor(QStringLiteral("#64748b")));
        painter.drawText(rect(), Qt::AlignCenter, KaveloI18n::tr("LongCapture", "暂无预览"));
        return;
    }
    // A 148 by 206 thumbnail in the 150 by 208 box gets offset (1, 1), a one-pixel margin.
    const QPoint offset((width() - thumbnail.width()) / 2, (height() - thumbnail.height()) / 2);
    painter.drawImage(offset, thumbnail);
    painter.setPen(QPen(QColor(QStringLiteral("#22c55e")), 1.4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor(34, 197, 94, 48));
    // The highlight is relative to the thumbnail's top-left, so it takes the same shift as the
    // image.
    painter.drawRect(highlight.translated(offset));
}
