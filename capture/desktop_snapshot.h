#pragma once

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QScreen;

// One frozen picture of one or more screens. `geometry` is the union of the screens' logical
// geometries (global logical coordinates); `pixmap` covers it in device pixels at the largest
// device pixel ratio of those screens, with a device pixel ratio of 1.
struct DesktopSnapshot {
    QPixmap pixmap;
    QRect geometry;
    QScreen* screen = nullptr;
    QString error;
};

// Grabs the screens in list order into one snapshot; `grabber` replaces the system grab when set.
DesktopSnapshot captureDesktop(QList<QScreen*> const& screens, std::function<QPixmap(QScreen*)> const& grabber = {});

// Readies the screens' grabs, pooled memory and Qt's painting with one discarded snapshot per
// screen, so that the first capture after start is as fast as the following ones.
void prepareDesktopCapture(QList<QScreen*> const& screens);

// The largest canvas a snapshot may allocate, in device pixels.
inline constexpr qint64 kMaxSnapshotPixels = 150'000'000;

// The device-pixel size of a snapshot of `geometry` at `scale`; an invalid size when it is empty
// or larger than kMaxSnapshotPixels.
QSize snapshotCanvasSize(QRect const& geometry, qreal scale);

// Where a screen's grab goes on the canvas of a snapshot of `desktop` at `scale`.
QRect snapshotTargetRect(QRect const& screenGeometry, QRect const& desktop, qreal scale);
