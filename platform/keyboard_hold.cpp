#include "platform/keyboard_hold.h"

#include "platform/x11_connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

namespace {

// A window manager that has not focused a new window by then never will on its own.
constexpr int kHoldLimitMs = 10000;

}

KeyboardHold::KeyboardHold()
{
    limit.setSingleShot(true);
    limit.setInterval(kHoldLimitMs);
    QObject::connect(&limit, &QTimer::timeout, &context, [this] { release(); });
}

KeyboardHold::~KeyboardHold()
{
    release();
}

void KeyboardHold::hold()
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c || grabbed)
        return;
    // Keys that go to one of our windows anyway keep going there (owner events); the others come
    // reported on the root window, which the filter hands to the window.
    const kv::x11::ReplyPtr<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 1, kv::x11::rootWindow(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    if (!reply || reply->status != XCB_GRAB_STATUS_SUCCESS)
        return;
    grabbed = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
    QCoreApplication::instance()->installEventFilter(&forwarder);
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &context, [this](QWindow* focused) {
        if (focused && focused == target)
            release();
    });
    limit.start();
}

void KeyboardHold::handTo(QWindow* window)
{
    if (!grabbed || !window)
        return;
    if (QGuiApplication::focusWindow() == window) {
        release();
        return;
    }
    target = window;
    QObject::connect(window, &QObject::destroyed, &context, [this] { release(); });
}

void KeyboardHold::release()
{
    if (!grabbed)
        return;
    grabbed = false;
    target = nullptr;
    limit.stop();
    QObject::disconnect(qGuiApp, nullptr, &context, nullptr);
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        QCoreApplication::instance()->removeEventFilter(&forwarder);
    }
    if (xcb_connection_t* c = kv::x11::connection()) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

bool KeyboardHold::nativeEventFilter(QByteArray const& eventType, void* message, qintptr*)
{
    if (!grabbed || !target || eventType != "xcb_generic_event_t" || !message)
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release share one layout. Qt then reads the key as one typed into the window. A key
    // for another of our windows may be for one already gone (the overlay the user was leaving).
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != xcb_window_t(target->winId())) {
        key->event = xcb_window_t(target->winId());
        key->child = XCB_NONE;
    }
    return false;
}

bool KeyboardHold::KeyForwarder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    QWindow* target = hold.target;
    // Keys go to windows first, then to their widgets: only the window's copy is handed on.
    if (!target || !watched->isWindowType() || watched == target)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    QKeyEvent handed(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                     key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(target, &handed);
    return true;
}
