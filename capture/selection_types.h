#pragma once

#include <QList>
#include <QMutex>
#include <QRect>
#include <QString>

// A window the overlay and the window picker offer; bounds in global logical coordinates.
struct WindowCandidate {
    quint64 windowId = 0;
    QString label;
    QRect bounds;
};

// A control inside a listed window; rect in global logical coordinates.
struct CaptureControl {
    quint64 windowId = 0;
    QRect rect;
    QString role;
    QString name;
};

struct SelectionOptions {
    bool smartSelection = false;
    QList<WindowCandidate> windows; // front to back
    QList<CaptureControl> controls;
};

// Shared between the overlay and its control scan worker; every field is read and written
// under `mutex`.
struct CaptureControlScanState {
    QMutex mutex;
    QList<CaptureControl> controls;
    bool finished = false;
    bool abandoned = false;
};

// One screen in native device pixels (what X11 reports) and in Qt's logical coordinates.
struct ScreenMapping {
    QRect nativeGeometry;
    QRect logicalGeometry;
};

// One mapping per screen of QGuiApplication::screens(), in that order.
QList<ScreenMapping> screenMappings();
