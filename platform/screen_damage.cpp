/*
 * Creates a DAMAGE object on the root window and passes its rectangles to the handler through Qt's
 * native event filter. The filter is installed only once the server steps have succeeded, and a
 * zero damage id marks a watch with nothing to undo.
 */
#include "platform/screen_damage.h"

#include "platform/x11_connection.h"

#include <QCoreApplication>

#include <xcb/damage.h>

ScreenDamageWatch::ScreenDamageWatch(std::function<void(QRect const&)> handler)
    : onDamage(std::move(handler))
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c)
        return;
    xcb_query_extension_reply_t const* extension = xcb_get_extension_data(c, &xcb_damage_id);
    if (!extension || !extension->present)
        return;
    // The extension answers nothing before its version is agreed.
    kv::x11::ReplyPtr<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
    if (!version)
        return;
    damage = xcb_generate_id(c);
    // Raw rectangles keep coming without the damage being subtracted; the checked request waits
    // for the server, so a refusal resets the id here.
    const xcb_void_cookie_t cookie = xcb_damage_create_checked(c, damage, kv::x11::rootWindow(),
                                                               XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    if (kv::x11::ReplyPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie)); error) {
        damage = 0;
        return;
    }
    notifyEvent = extension->first_event + XCB_DAMAGE_NOTIFY;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ScreenDamageWatch::~ScreenDamageWatch()
{
    if (damage == 0)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (xcb_connection_t* c = kv::x11::connection()) {
        xcb_damage_destroy(c, damage);
        // xcb buffers requests, so this sends the destroy now.
        xcb_flush(c);
    }
}

bool ScreenDamageWatch::nativeEventFilter(QByteArray const& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The mask strips the sent-event bit: with notifyEvent 91, a response type of 219 matches too.
    if ((event->response_type & 0x7f) != notifyEvent)
        return false;
    auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
    // Events of other damage objects on this connection are left to other filters.
    if (notify->damage != damage)
        return false;
    if (onDamage)
        onDamage(QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height));
    return true;
}
