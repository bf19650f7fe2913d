#include "capture/desktop_snapshot.h"

#include "app/kavelo_i18n.h"

#include <QPainter>
#include <QScreen>

#include <cmath>

namespace {

int roundAway(double value)
{
    return int(std::lround(value));
}

}

DesktopSnapshot captureDesktop(QList<QScreen*> const& screens, std::function<QPixmap(QScreen*)> const& grabber)
{
    DesktopSnapshot snapshot;
    if (screens.isEmpty()) {
        snapshot.error = KaveloI18n::tr("Capture", "没有可用的显示器。");
        return snapshot;
    }
    double scale = 1.0;
    for (QScreen* screen : screens) {
        snapshot.geometry = snapshot.geometry.isNull() ? screen->geometry() : snapshot.geometry.united(screen->geometry());
        scale = std::max(scale, screen->devicePixelRatio());
    }
    snapshot.screen = screens.first();
    const int width = roundAway(snapshot.geometry.width() * scale);
    const int height = roundAway(snapshot.geometry.height() * scale);
    if (width <= 0 || height <= 0 || qint64(width) * qint64(height) > 150'000'000) {
        snapshot.error = KaveloI18n::tr("Capture", "桌面图像尺寸过大或显示器范围无效。");
        return snapshot;
    }
    QPixmap canvas(width, height);
    if (canvas.isNull()) {
        snapshot.error = KaveloI18n::tr("Capture", "无法分配桌面截图所需内存。");
        return snapshot;
    }
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    for (QScreen* screen : screens) {
        QPixmap grab = grabber ? grabber(screen) : screen->grabWindow(0);
        if (grab.isNull()) {
            painter.end();
            snapshot.error = KaveloI18n::tr("Capture", "无法读取显示器 %1 的图像，请确认该显示器仍已连接。").arg(screen->name());
            return snapshot;
        }
        grab.setDevicePixelRatio(1.0);
        const QRect g = snapshot.geometry;
        const QRect sg = screen->geometry();
        const QRectF target(roundAway((sg.x() - g.x()) * scale), roundAway((sg.y() - g.y()) * scale),
                            roundAway(sg.width() * scale), roundAway(sg.height() * scale));
        painter.drawPixmap(target, grab, QRectF());
    }
    painter.end();
    snapshot.pixmap = canvas;
    return snapshot;
}
