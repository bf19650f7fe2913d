/*
 * Turns chords into passive key grabs on the root window and picks their presses out of Qt's
 * native event stream. install() has to come first, since it hooks the filter and loads the key
 * symbols that grab() needs to find keycodes. A granted chord is stored with the keycodes it was
 * grabbed under, and that list serves the matching in the filter, the ungrabbing and the re-grab.
 * A keyboard mapping change makes the filter schedule one pass that releases, reloads and grabs
 * everything again.
 */
#include "platform/x11_key_grabber.h"

#include "platform/x11_connection.h"

#include <QCoreApplication>
#include <QTimer>

#include <xcb/xcb_keysyms.h>

#include <cstring>

namespace {

constexpr unsigned kNumLockKeysym = 0xff7f;
constexpr unsigned kChordModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// The X error code for a key combination that another client has already grabbed.
constexpr uint8_t kBadAccess = 10;
constexpr uint8_t kXkbNewKeyboardNotify = 0;
constexpr uint8_t kXkbMapNotify = 1;

}

// The filter base class takes itself out of the application, so only the symbol table is freed
// here.
X11KeyGrabber::~X11KeyGrabber()
{
    if (symbols)
        xcb_key_symbols_free(symbols);
}

bool X11KeyGrabber::install(std::function<void(KvMacHotkey::Chord)> pressHandler)
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c)
        return false;
    onPress = std::move(pressHandler);
    // A second call on the same application only replaces the handler and leaves the grabs alone.
    // For a new application the old list is dropped without ungrabbing, because it belonged to the
    // earlier connection.
    if (installedOn == QCoreApplication::instance())
        return true;
    installedOn = QCoreApplication::instance();
    installedOn->installNativeEventFilter(this);
    grabs.clear();
    heldKeycode = -1;

    static constexpr char kXkb[] = "XKEYBOARD";
    kv::x11::ReplyPtr<xcb_query_extension_reply_t> xkb(
        xcb_query_extension_reply(c, xcb_query_extension(c, std::strlen(kXkb), kXkb), nullptr));
    // No event type equals -1, so without XKB only the core mapping event triggers a re-grab.
    xkbFirstEvent = xkb && xkb->present ? xkb->first_event : -1;
    refreshKeyboard();
    return true;
}

void X11KeyGrabber::refreshKeyboard()
{
    xcb_connection_t* c = kv::x11::connection();
    if (symbols)
        xcb_key_symbols_free(symbols);
    // The table has to be loaded before the NumLock lookup below, which searches it through
    // keycodesFor().
    symbols = xcb_key_symbols_alloc(c);

    // NumLock is usually Mod2, but the modifier map says where it really is.
    numLockMask = XCB_MOD_MASK_2;
    const QList<unsigned char> numLockKeys = keycodesFor(kNumLockKeysym);
    kv::x11::ReplyPtr<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map || numLockKeys.isEmpty())
        return;
    const int perModifier = map->keycodes_per_modifier;
    const int available = xcb_get_modifier_mapping_keycodes_length(map.get());
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    // The map is eight rows of perModifier keycodes, one row per modifier bit. With 4 per row, a
    // NumLock keycode at index 17 is in row 4, which gives the mask 1 << 4 = 16, Mod2.
    for (int modifier = 0; modifier < 8 && (modifier + 1) * perModifier <= available; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            // Zero fills the unused places of a row and is no key.
            if (codes[modifier * perModifier + i] != 0 && numLockKeys.contains(codes[modifier * perModifier + i])) {
                numLockMask = 1u << modifier;
                return;
            }
        }
    }
}

QList<unsigned char> X11KeyGrabber::keycodesFor(unsigned keysym) const
{
    QList<unsigned char> result;
    if (!symbols)
        return result;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    // The array is allocated for the caller and ends with XCB_NO_SYMBOL; it is null when no key
    // carries the keysym. A keycode listed twice is kept once, so it is not grabbed twice.
    for (xcb_keycode_t* code = codes; code && *code != XCB_NO_SYMBOL; ++code) {
        if (!result.contains(*code))
            result.append(*code);
    }
    std::free(codes);
    return result;
}

QList<unsigned> X11KeyGrabber::lockVariants() const
{
    // The server compares a grab's modifiers exactly, so each combination of the two locks needs
    // its own grab.
    return {0u, XCB_MOD_MASK_LOCK, numLockMask, XCB_MOD_MASK_LOCK | numLockMask};
}

int X11KeyGrabber::grabKeys(Grab const& grab) const
{
    xcb_connection_t* c = kv::x11::connection();
    const xcb_window_t root = kv::x11::rootWindow();
    struct Request {
        unsigned char keycode;
        unsigned modifiers;
        xcb_void_cookie_t cookie;
    };
    // All requests go out before the first check waits for the server. A chord on one keycode
    // makes four requests.
    QList<Request> requests;
    for (unsigned char keycode : grab.keycodes) {
        for (unsigned variant : lockVariants()) {
            const unsigned modifiers = grab.chord.modifiers | variant;
            requests.append({keycode, modifiers,
                             xcb_grab_key_checked(c, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    }
    int status = KvMacHotkey::StatusOk;
    QList<Request> granted;
    // The first error decides the status, but the loop runs on to learn which requests were
    // granted and must be undone.
    for (Request const& request : requests) {
        kv::x11::ReplyPtr<xcb_generic_error_t> error(xcb_request_check(c, request.cookie));
        if (!error)
            granted.append(request);
        else if (status == KvMacHotkey::StatusOk)
            status = error->error_code == kBadAccess ? int(KvMacHotkey::StatusTaken) : int(error->error_code);
    }
    if (status != KvMacHotkey::StatusOk) {
        // Leave nothing half-grabbed.
        for (Request const& request : granted)
            xcb_ungrab_key(c, request.keycode, root, request.modifiers);
        // xcb only buffers requests, so without the flush the keys could stay grabbed until
        // something else is sent.
        xcb_flush(c);
    }
    return status;
}

void X11KeyGrabber::ungrabKeys(Grab const& grab) const
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c)
        return;
    const xcb_window_t root = kv::x11::rootWindow();
    for (unsigned char keycode : grab.keycodes) {
        for (unsigned variant : lockVariants())
            xcb_ungrab_key(c, keycode, root, grab.chord.modifiers | variant);
    }
    xcb_flush(c);
}

int X11KeyGrabber::grab(KvMacHotkey::Chord chord)
{
    Grab entry {chord, keycodesFor(chord.keysym)};
    if (entry.keycodes.isEmpty())
        return KvMacHotkey::StatusUnmappable;
    // The chord is listed only when every keycode and lock variant was granted, so a refused one
    // never matches in the filter.
    const int status = grabKeys(entry);
    if (status == KvMacHotkey::StatusOk)
        grabs.append(entry);
    return status;
}

void X11KeyGrabber::ungrab(KvMacHotkey::Chord chord)
{
    for (qsizetype i = 0; i < grabs.size(); ++i) {
        if (grabs[i].chord == chord) {
            ungrabKeys(grabs[i]);
            grabs.removeAt(i);
            return;
        }
    }
}

void X11KeyGrabber::regrabAll()
{
    if (!kv::x11::connection())
        return;
    // Releasing comes before refreshKeyboard(): it needs the old keycodes and the old NumLock
    // mask, or the former grabs would remain on the server.
    for (Grab const& grab : grabs)
        ungrabKeys(grab);
    refreshKeyboard();
    for (Grab& grab : grabs) {
        grab.keycodes = keycodesFor(grab.chord.keysym);
        grabKeys(grab);
    }
}

bool X11KeyGrabber::nativeEventFilter(QByteArray const& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client; the type is in the lower seven.
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Lock bits are dropped before comparing: Control with NumLock on Mod2 arrives as 0x14 and
        // becomes 0x04, the chord's own mask.
        const unsigned modifiers = key->state & kChordModifiers;
        for (Grab const& grab : grabs) {
            if (grab.chord.modifiers != modifiers || !grab.keycodes.contains(key->detail))
                continue;
            if (heldKeycode != key->detail && onPress) {
                heldKeycode = key->detail;
                onPress(grab.chord);
            }
            // True keeps the press from Qt, also for a repeat that did not call the handler.
            return true;
        }
        return false;
    }
    if (type == XCB_KEY_RELEASE) {
        if (reinterpret_cast<xcb_key_release_event_t*>(event)->detail == heldKeycode)
            heldKeycode = -1;
        return false;
    }
    const bool coreMapping = type == XCB_MAPPING_NOTIFY
        && reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER;
    // XKB sends all its events under one type number; the second byte tells them apart.
    const uint8_t xkbType = reinterpret_cast<uint8_t const*>(event)[1];
    const bool xkbMapping = xkbFirstEvent >= 0 && type == xkbFirstEvent
        && (xkbType == kXkbNewKeyboardNotify || xkbType == kXkbMapNotify);
    if ((coreMapping || xkbMapping) && !regrabPending) {
        // Mapping changes come in bursts: re-grab once, after Qt has seen them too. With nothing
        // grabbed the keymap is still read again, or the next chord would take the key's old place.
        regrabPending = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] {
            regrabPending = false;
            regrabAll();
        });
    }
    return false;
}
