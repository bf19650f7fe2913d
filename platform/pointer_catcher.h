#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPoint>
#include <QRegion>

#include <functional>

// An invisible window that takes the pointer over part of the screen for a window that cannot:
// without a compositing manager a window takes the pointer only where it shows itself, and what it
// showed there would hide what lies below. The catcher lies above the other windows, shows the move
// cursor, and hands on a left-button drag that starts on it, press to release (positions in the
// window's native pixels): the press's grab keeps the drag with the catcher wherever it goes.
// A catcher given `onWheel` also hands on each wheel notch turned over it (-1 up or left, +1 down
// or right); one without `onPointer` hears no drags and shows the desktop's own cursor. One given
// `onButton` hands on every press and release of the other buttons (of the left one too when it
// hears no drags), with the button's number, as soon as it comes. Does nothing without an X server.
class PointerCatcher : public QAbstractNativeEventFilter {
public:
    enum class Action { Press, Move, Release };
    explicit PointerCatcher(std::function<void(Action, QPoint position)> onPointer,
                            std::function<void(QPoint position, int notch, Qt::Orientation)> onWheel = {},
                            std::function<void(QPoint position, int button, bool press)> onButton = {});
    ~PointerCatcher() override;
    PointerCatcher(PointerCatcher const&) = delete;
    PointerCatcher& operator=(PointerCatcher const&) = delete;

    // Takes the pointer over `area` of the top-level window (native pixels, window coordinates)
    // from now on; an empty area takes it nowhere.
    void cover(quintptr windowId, QRegion const& area);

    bool nativeEventFilter(QByteArray const& eventType, void* message, qintptr* result) override;

private:
    std::function<void(Action, QPoint)> onPointer;
    std::function<void(QPoint, int, Qt::Orientation)> onWheel;
    std::function<void(QPoint, int, bool)> onButton;
    // Qt reads the catcher's events too, for their time: Qt stamps the grabs it asks for with the
    // time of the last event it read. Each is handed on once Qt has read it, queued on this context.
    QObject handOn;
    quint32 window = 0;
    quint32 cursor = 0;
    // The window's origin on the root window, and the area covered there.
    QPoint origin;
    QRegion covered;
};
