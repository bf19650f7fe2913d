#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWindow;

// Keys for a window that is still being built and shown, and that the window manager has yet to
// give the keyboard: under load that took from a few hundred milliseconds to over a second, and
// keys pressed meanwhile went to whatever had the focus. The hold grabs the keyboard on the root
// window and hands its keys to the window as the window's own, until the window has the focus (or,
// with a window manager that never gives it, for a few seconds). Keys for another of our windows
// (the one the user was leaving, which may be gone), read by Qt before the hold began or after,
// go on to the window too. Does nothing without an X server.
class KeyboardHold : public QAbstractNativeEventFilter {
public:
    KeyboardHold();
    ~KeyboardHold() override;
    KeyboardHold(KeyboardHold const&) = delete;
    KeyboardHold& operator=(KeyboardHold const&) = delete;

    // Takes the keyboard now. Keys are handed on as Qt reads them, which is once the caller has
    // built the window and returned to the event loop. Holding again while held changes nothing.
    void hold();
    // The window that takes the held keys (created, not necessarily shown); the hold ends once it
    // has the focus.
    void handTo(QWindow* window);
    void release();

    bool nativeEventFilter(QByteArray const& eventType, void* message, qintptr* result) override;

private:
    // Sends the keys Qt delivers to our other windows during the hold on to the target.
    class KeyForwarder : public QObject {
    public:
        explicit KeyForwarder(KeyboardHold& hold)
            : hold(hold)
        {
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        KeyboardHold& hold;
    };

    QPointer<QWindow> target;
    bool grabbed = false;
    // Connections and the time limit live on this context, so none outlives the hold.
    QObject context;
    KeyForwarder forwarder {*this};
    QTimer limit;
};
