#pragma once

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>

class QScreen;

// One frozen picture of one or more screens, in device pixels.
struct DesktopSnapshot {
    QPixmap pixmap;
    QRect geometry;
    QScreen* screen = nullptr;
    QString error;
};

DesktopSnapshot captureDesktop(QList<QScreen*> const& screens, std::function<QPixmap(QScreen*)> const& grabber = {});
