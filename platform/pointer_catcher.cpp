/*
 * Lays an input-only X window over a region of the screen and turns the pointer events it receives
 * into handler calls. cover() creates that window the first time it gets a non-empty area, and
 * afterwards only moves, reshapes, raises or unmaps it. The native event filter, installed at that
 * creation, picks out the events addressed to the window. Both share the origin: cover() adds it
 * to place the area on the root, and the filter subtracts it to report positions in the covered
 * window's coordinates.
 */
#include "platform/pointer_catcher.h"

#include "platform/input_shape.h"
#include "platform/x11_connection.h"

#include <QCoreApplication>

namespace {

// The move cursor ("fleur") of the X cursor font.
constexpr uint16_t kFleurGlyph = 52;

// The caller owns the cursor and frees it. In the X cursor font the glyph after a shape is its
// mask, hence the + 1; the colours are a black shape on a white mask.
xcb_cursor_t createMoveCursor(xcb_connection_t* c)
{
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_glyph_cursor(c, cursor, font, font, kFleurGlyph, kFleurGlyph + 1, 0, 0, 0, 0xffff, 0xffff, 0xffff);
    // The cursor outlives the font it was made from, so the font can be closed at once.
    xcb_close_font(c, font);
    return cursor;
}

}

PointerCatcher::PointerCatcher(std::function<void(Action, QPoint)> handler,
                               std::function<void(QPoint, int, Qt::Orientation)> wheelHandler,
                               std::function<void(QPoint, int, bool)> buttonHandler)
    : onPointer(std::move(handler))
    , onWheel(std::move(wheelHandler))
    , onButton(std::move(buttonHandler))
{
}

PointerCatcher::~PointerCatcher()
{
    // Zero means no non-empty area was ever covered, so there is neither a filter nor a server
    // resource to undo.
    if (window == 0)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (xcb_connection_t* c = kv::x11::connection()) {
        xcb_destroy_window(c, window);
        if (cursor != 0)
            xcb_free_cursor(c, cursor);
        xcb_flush(c);
    }
}

void PointerCatcher::cover(quintptr windowId, QRegion const& windowArea)
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c)
        return;
    // A window not on the X server yet takes nothing. Where the window lies is asked when the
    // catcher comes out, not on every change of a drag it follows.
    if (windowId != 0 && !windowArea.isEmpty() && covered.isEmpty()) {
        // Waits for a server round trip. Without a reply the previous origin stays in use.
        const kv::x11::ReplyPtr<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, xcb_window_t(windowId), kv::x11::rootWindow(), 0, 0), nullptr));
        if (place)
            origin = QPoint(place->dst_x, place->dst_y);
    }
    const QRegion area = windowId == 0 ? QRegion() : windowArea.translated(origin);
    // An unchanged area sends no requests, so repeated calls cost little, but they do not raise
    // the window again either.
    if (area == covered)
        return;
    covered = area;
    if (area.isEmpty()) {
        // Only unmapped: the window, its cursor and the event filter stay ready for the next area.
        if (window != 0) {
            xcb_unmap_window(c, window);
            xcb_flush(c);
        }
        return;
    }
    const QRect bounds = area.boundingRect();
    if (window == 0) {
        window = xcb_generate_id(c);
        // Unmanaged, so that no window manager frames it; it hears the buttons (the wheel's too) and
        // the left button's drags.
        uint32_t mask = XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
        uint32_t events = XCB_EVENT_MASK_BUTTON_PRESS;
        if (onPointer)
            events |= XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_1_MOTION;
        if (onButton)
            events |= XCB_EVENT_MASK_BUTTON_RELEASE;
        if (onPointer) {
            cursor = createMoveCursor(c);
            mask |= XCB_CW_CURSOR;
        }
        // X reads the values in the order of the mask bits, lowest first. Without the cursor bit
        // the third value is not read.
        const uint32_t values[] = {1, events, cursor};
        xcb_create_window(c, 0, window, kv::x11::rootWindow(), int16_t(bounds.x()), int16_t(bounds.y()),
                          uint16_t(bounds.width()), uint16_t(bounds.height()), 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, mask, values);
        QCoreApplication::instance()->installNativeEventFilter(this);
    } else {
        // These too follow the order of the mask bits. A negative x or y keeps its bits in the
        // cast, and the server reads them as signed.
        const uint32_t geometry[] = {uint32_t(bounds.x()), uint32_t(bounds.y()), uint32_t(bounds.width()),
                                     uint32_t(bounds.height()), XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                 | XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                             geometry);
    }
    // The shape is relative to the window's own corner: an area whose bounds start at (300, 200)
    // is passed on starting at (0, 0).
    kvMacSetBoundingShape(window, area.translated(-bounds.topLeft()));
    xcb_map_window(c, window);
    xcb_flush(c);
}

// Returns false on every path, so Qt still processes the events seen here.
bool PointerCatcher::nativeEventFilter(QByteArray const& eventType, void* message, qintptr*)
{
    if (window == 0 || eventType != "xcb_generic_event_t" || !message)
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    Action action;
    QPoint root;
    // The top bit only marks events another client sent, so it is masked off before comparing
    // types.
    switch (event->response_type & 0x7f) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
        if (button->event != window)
            return false;
        const bool press = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
        const QPoint position = QPoint(button->root_x, button->root_y) - origin;
        // Buttons 4 and 5 are the wheel's notches up and down, 6 and 7 left and right.
        if (button->detail >= 4 && button->detail <= 7) {
            // Even buttons give -1 and odd ones 1: 4 and 6 become -1, 5 and 7 become 1.
            const int notch = button->detail % 2 == 0 ? -1 : 1;
            const Qt::Orientation orientation = button->detail <= 5 ? Qt::Vertical : Qt::Horizontal;
            // A notch arrives as a press and a release; counting the press alone reports it once.
            if (onWheel && press)
                QMetaObject::invokeMethod(&handOn, [this, notch, orientation, position] { onWheel(position, notch, orientation); },
                                          Qt::QueuedConnection);
            return false;
        }
        if (onPointer && button->detail == XCB_BUTTON_INDEX_1) {
            action = press ? Action::Press : Action::Release;
            root = QPoint(button->root_x, button->root_y);
            break;
        }
        // Handed on at once: a key that ends the capture, read right after, must find it.
        if (onButton)
            onButton(position, int(button->detail), press);
        return false;
    }
    case XCB_MOTION_NOTIFY: {
        auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        if (!onPointer || motion->event != window)
            return false;
        action = Action::Move;
        root = QPoint(motion->root_x, motion->root_y);
        break;
    }
    default:
        return false;
    }
    // The position is worked out now, so a later change of origin cannot shift it. With handOn as
    // context, calls still queued are dropped when the catcher is destroyed.
    QMetaObject::invokeMethod(&handOn, [this, action, position = root - origin] { onPointer(action, position); },
                              Qt::QueuedConnection);
    return false;
}
