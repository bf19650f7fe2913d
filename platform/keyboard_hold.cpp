#include "platform/keyboard_hold.h"

#include "platform/x11_connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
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
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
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
    // Press and release share one layout. Qt then reads the key as one typed into the window.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event == kv::x11::rootWindow()) {
        key->event = xcb_window_t(target->winId());
        key->child = XCB_NONE;
    }
    return false;
}
