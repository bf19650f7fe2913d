#include "capture/desktop_snapshot.h"

#include "app/kavelo_i18n.h"
#include "platform/screen_grabber.h"
#include "platform/pixel_rounding.h"

#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <cmath>

namespace {

QPixmap systemGrab(QScreen* screen)
{
    return QPixmap::fromImage(grabScreenImage(screen));
}

}

QSize snapshotCanvasSize(QRect const& geometry, qreal scale)
{
    const double width = std::round(geometry.width() * scale);
    const double height = std::round(geometry.height() * scale);
    // Compared as doubles first: an absurd union must not overflow the integer product.
    if (width <= 0 || height <= 0 || width * height > double(kMaxSnapshotPixels))
        return {};
    return QSize(int(width), int(height));
}

QRect snapshotTargetRect(QRect const& screenGeometry, QRect const& desktop, qreal scale)
{
    return QRect(roundAway((screenGeometry.x() - desktop.x()) * scale), roundAway((screenGeometry.y() - desktop.y()) * scale),
                 roundAway(screenGeometry.width() * scale), roundAway(screenGeometry.height() * scale));
}

void prepareDesktopCapture(QList<QScreen*> const& screens)
{
    prepareScreenGrabs(screens);
    for (QScreen* screen : screens)
        captureDesktop({screen});
}

DesktopSnapshot captureDesktop(QList<QScreen*> const& screens, std::function<QPixmap(QScreen*)> const& grabber)
{
    DesktopSnapshot snapshot;
    if (screens.isEmpty()) {
        snapshot.error = KaveloI18n::tr("Capture", "没有可用的显示器。");
        return snapshot;
    }
    qreal scale = 1.0;
    for (QScreen* screen : screens) {
        snapshot.geometry = snapshot.geometry.isNull() ? screen->geometry() : snapshot.geometry.united(screen->geometry());
        scale = std::max(scale, screen->devicePixelRatio());
    }
    snapshot.screen = screens.first();
    const QSize size = snapshotCanvasSize(snapshot.geometry, scale);
    if (!size.isValid()) {
        snapshot.error = KaveloI18n::tr("Capture", "桌面图像尺寸过大或显示器范围无效。");
        return snapshot;
    }
    // Pooled memory: a fresh 8-33 MB buffer costs more to fault in than the whole capture.
    QImage canvas = allocateScreenImage(size);
    // Qt can make an image it cannot paint on (a row too wide for its raster engine): drawing
    // would silently do nothing and a blank snapshot would pass as a success.
    if (canvas.isNull() || !canvas.paintEngine()) {
        snapshot.error = KaveloI18n::tr("Capture", "无法分配桌面截图所需内存。");
        return snapshot;
    }
    QList<QRect> targets;
    QRegion uncovered(canvas.rect());
    for (QScreen* screen : screens) {
        targets.append(snapshotTargetRect(screen->geometry(), snapshot.geometry, scale));
        uncovered -= targets.last();
    }
    QPainter painter(&canvas);
    for (QRect const& area : uncovered)
        painter.fillRect(area, Qt::black);
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QScreen* screen = screens[i];
        // The system grab goes straight into the canvas when no stretching is needed.
        if (!grabber && grabScreenInto(screen, canvas, targets[i]))
            continue;
        QPixmap grab = grabber ? grabber(screen) : systemGrab(screen);
        if (grab.isNull()) {
            painter.end();
            snapshot.error = KaveloI18n::tr("Capture", "无法读取显示器 %1 的图像，请确认该显示器仍已连接。").arg(screen->name());
            return snapshot;
        }
        grab.setDevicePixelRatio(1.0);
        painter.drawPixmap(QRectF(targets[i]), grab, QRectF());
    }
    painter.end();
    snapshot.pixmap = QPixmap::fromImage(std::move(canvas));
    return snapshot;
}
