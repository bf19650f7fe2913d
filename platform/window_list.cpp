/*
 * Answers questions about the windows on an X11 display: which ones a user can pick, what one
 * window says about itself, which is active, and how to bring one to the front. The public
 * functions at the end send their requests first and collect the replies afterwards, through
 * paired ask and read helpers, so that many windows do not cost many waits. The root window is
 * read first, because a live window manager decides where the list, the active window, the frame
 * sizes and the desktops come from; without one the code walks the window tree itself. Interned
 * atoms are cached per connection and shared by the helpers.
 */
#include "platform/window_list.h"

#include "platform/x11_connection.h"

#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <unistd.h>

namespace {

using kv::x11::ReplyPtr;

// These values index both kAtomNames and Atoms::ids, so a new entry needs its name at the same
// place in the table. AtomCount must stay last, as it sizes both arrays.
enum Atom {
    NetSupportingWmCheck,
    NetClientListStacking,
    NetActiveWindow,
    NetCurrentDesktop,
    NetWmDesktop,
    NetWmPid,
    NetWmName,
    Utf8String,
    CompoundText,
    NetWmWindowOpacity,
    NetWmState,
    NetWmStateHidden,
    NetFrameExtents,
    WmState,
    NetWmWindowType,
    // The standard window types, in this order; the first two are the ones a user picks.
    TypeNormal,
    TypeDialog,
    TypeDesktop,
    TypeDock,
    TypeToolbar,
    TypeMenu,
    TypeUtility,
    TypeSplash,
    TypeDropdownMenu,
    TypePopupMenu,
    TypeTooltip,
    TypeNotification,
    TypeCombo,
    TypeDnd,
    AtomCount
};

// Must hold exactly AtomCount names in enum order. A forgotten name would leave a null pointer at
// the end of the array, which atoms() would pass to strlen.
constexpr std::array<char const*, AtomCount> kAtomNames = {
    "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW", "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "COMPOUND_TEXT", "_NET_WM_WINDOW_OPACITY",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS", "WM_STATE", "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"};

// Limits on what other programs may make us read.
constexpr uint32_t kMaxTextLongs = 256;      // 1 KiB of title or class
constexpr uint32_t kMaxListLongs = 16384;    // window ids in the stacking list
constexpr uint32_t kMaxTypeLongs = 16;       // window type atoms
constexpr uint32_t kMaxStateLongs = 32;      // _NET_WM_STATE atoms
constexpr uint32_t kMaxFrameExtent = 1024;   // pixels per frame side
constexpr uint32_t kAllDesktops = 0xffffffff;
constexpr int kMinimumSide = 20;
constexpr int kMaxTreeDepth = 16;

struct Atoms {
    std::array<xcb_atom_t, AtomCount> ids{};
    xcb_atom_t operator[](Atom atom) const { return ids[atom]; }
};

// Waits for one reply and takes ownership of it. A failed request yields a null pointer, so
// callers test the reply rather than an error; the error object belongs to the caller in xcb and
// is freed here.
template <typename Cookie, typename ReplyFunction>
auto takeReply(xcb_connection_t* c, Cookie cookie, ReplyFunction function)
{
    xcb_generic_error_t* error = nullptr;
    using Reply = std::remove_pointer_t<decltype(function(c, cookie, &error))>;
    ReplyPtr<Reply> reply(function(c, cookie, &error));
    std::free(error);
    return reply;
}

using PropertyReply = ReplyPtr<xcb_get_property_reply_t>;

PropertyReply takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    return takeReply(c, cookie, xcb_get_property_reply);
}

// Accepts a property of any type, so the readers must check the type themselves. maxLongs counts
// units of 4 bytes; with 0 the reply carries no data but still tells the type, which is enough to
// learn whether the property exists.
xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom, uint32_t maxLongs)
{
    return xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, maxLongs);
}

Atoms const& atoms(xcb_connection_t* c)
{
    // The cache holds for one connection; a different connection pointer interns the names again.
    static xcb_connection_t* internedFor = nullptr;
    static Atoms cache;
    if (internedFor == c)
        return cache;
    // Sends the whole batch before the first reply is awaited, so the names together cost about
    // one round trip.
    std::array<xcb_intern_atom_cookie_t, AtomCount> cookies;
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < AtomCount; ++i) {
        auto reply = takeReply(c, cookies[i], xcb_intern_atom_reply);
        // A name that could not be interned is kept as None and is not asked for again on this
        // connection.
        cache.ids[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    internedFor = c;
    return cache;
}

// 32-bit items of a property of the expected type, at most maxCount; empty when type or format differ.
QList<uint32_t> items32(xcb_get_property_reply_t const* reply, xcb_atom_t type, int maxCount)
{
    // A property that is not set replies with type None and format 0, so it ends here as an empty
    // list, the same as one of the wrong type.
    if (!reply || type == XCB_ATOM_NONE || reply->type != type || reply->format != 32)
        return {};
    // The length is in bytes: four frame extents arrive as 16 bytes and give 4 items.
    const int count = std::min(xcb_get_property_value_length(reply) / 4, maxCount);
    auto const* data = static_cast<uint32_t const*>(xcb_get_property_value(reply));
    return QList<uint32_t>(data, data + std::max(count, 0));
}

// The first item of a property, or nothing when it is absent, empty or of another type. Callers
// rely on that difference, for example between an opacity of 0 and no opacity at all.
std::optional<uint32_t> item32(xcb_get_property_reply_t const* reply, xcb_atom_t type)
{
    const QList<uint32_t> values = items32(reply, type, 1);
    return values.isEmpty() ? std::nullopt : std::optional<uint32_t>(values.first());
}

QString nullIfEmpty(QString text)
{
    return text.isEmpty() ? QString() : text;
}

// The bytes of an 8-bit text property up to its first zero; other programs need not terminate them.
QByteArrayView bytes8(xcb_get_property_reply_t const* reply)
{
    if (!reply || reply->format != 8)
        return {};
    // The view points into the reply's own buffer, so the reply must outlive it.
    auto const* data = static_cast<char const*>(xcb_get_property_value(reply));
    const int length = std::max(xcb_get_property_value_length(reply), 0);
    return QByteArrayView(data, std::find(data, data + length, '\0') - data);
}

QString propertyText(xcb_get_property_reply_t const* reply, Atoms const& a)
{
    const QByteArrayView text = bytes8(reply);
    if (text.isEmpty())
        return {};
    // The reply cannot be null here, because bytes8 returns an empty view for a null one.
    if (reply->type == a[Utf8String])
        return nullIfEmpty(QString::fromUtf8(text).trimmed());
    // Compound text without escape sequences is plain Latin-1; anything else we do not decode.
    const bool latin1 = reply->type == XCB_ATOM_STRING || (reply->type == a[CompoundText] && !text.contains('\x1b'));
    return latin1 ? nullIfEmpty(QString::fromLatin1(text).trimmed()) : QString();
}

// WM_CLASS is "instance\0class\0": the class names the program, the instance is the fallback.
QString classOwner(xcb_get_property_reply_t const* reply)
{
    if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8)
        return {};
    auto const* data = static_cast<char const*>(xcb_get_property_value(reply));
    const int length = std::max(xcb_get_property_value_length(reply), 0);
    char const* end = data + length;
    // For "xterm\0XTerm\0" split is at offset 5 and classEnd at 11, so the class takes 11 - 5 - 1
    // = 5 characters, "XTerm". Without a zero the whole value counts as the instance.
    char const* split = std::find(data, end, '\0');
    const QString instance = QString::fromLatin1(QByteArrayView(data, split - data)).trimmed();
    if (split == end)
        return nullIfEmpty(instance);
    char const* classEnd = std::find(split + 1, end, '\0');
    const QString windowClass = QString::fromLatin1(QByteArrayView(split + 1, classEnd - split - 1)).trimmed();
    return nullIfEmpty(windowClass.isEmpty() ? instance : windowClass);
}

QString processName(int pid)
{
    if (pid <= 0)
        return {};
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends the name with a line feed, which trimming removes.
    return nullIfEmpty(QString::fromUtf8(file.read(64)).trimmed());
}

// What the root window says about the window manager and its lists.
struct RootState {
    xcb_window_t manager = XCB_NONE; // the live manager's check window, none without a manager
    std::optional<uint32_t> currentDesktop;
    xcb_window_t active = XCB_NONE;
    QList<xcb_window_t> stacking; // bottom to top
};

// Cookies of the requests askRoot has sent; readRoot must collect them once. The stacking cookie
// is set only when withLists is true, so it must not be read otherwise.
struct RootRequests {
    xcb_get_property_cookie_t check, desktop, active, stacking;
    bool withLists = false;
};

RootRequests askRoot(xcb_connection_t* c, xcb_window_t root, Atoms const& a, bool withLists)
{
    RootRequests r;
    r.check = askProperty(c, root, a[NetSupportingWmCheck], 1);
    r.desktop = askProperty(c, root, a[NetCurrentDesktop], 1);
    r.active = askProperty(c, root, a[NetActiveWindow], 1);
    r.withLists = withLists;
    if (withLists)
        r.stacking = askProperty(c, root, a[NetClientListStacking], kMaxListLongs);
    return r;
}

// A manager that exits leaves its root properties behind: it only counts while its check window
// exists and points to itself.
RootState readRoot(xcb_connection_t* c, RootRequests const& r, Atoms const& a)
{
    RootState state;
    // Takes the replies to all requests before the first return, since xcb would keep the
    // uncollected ones in memory.
    const std::optional<uint32_t> check = item32(takeProperty(c, r.check).get(), XCB_ATOM_WINDOW);
    const PropertyReply desktop = takeProperty(c, r.desktop);
    const PropertyReply active = takeProperty(c, r.active);
    PropertyReply stacking = r.withLists ? takeProperty(c, r.stacking) : PropertyReply();
    if (!check || *check == XCB_NONE)
        return state;
    // This request depends on the first answer, so it costs a second round trip.
    const PropertyReply self = takeProperty(c, askProperty(c, *check, a[NetSupportingWmCheck], 1));
    // A vanished check window gives an empty optional, which differs from check. The state then
    // goes back with no manager, and the leftover desktop, active window and stacking list are
    // ignored.
    if (item32(self.get(), XCB_ATOM_WINDOW) != check)
        return state;
    state.manager = *check;
    state.currentDesktop = item32(desktop.get(), XCB_ATOM_CARDINAL);
    state.active = item32(active.get(), XCB_ATOM_WINDOW).value_or(XCB_NONE);
    for (uint32_t id : items32(stacking.get(), XCB_ATOM_WINDOW, int(kMaxListLongs)))
        state.stacking.append(id);
    return state;
}

RootState rootState(xcb_connection_t* c, xcb_window_t root, Atoms const& a, bool withLists)
{
    return readRoot(c, askRoot(c, root, a, withLists), a);
}

// Direct children in the server's stacking order, bottom to top; empty when the window is gone.
// Callers that want the topmost first reverse the list.
QList<xcb_window_t> children(xcb_connection_t* c, xcb_window_t window)
{
    auto tree = takeReply(c, xcb_query_tree(c, window), xcb_query_tree_reply);
    if (!tree)
        return {};
    xcb_window_t const* data = xcb_query_tree_children(tree.get());
    return QList<xcb_window_t>(data, data + xcb_query_tree_children_length(tree.get()));
}

// Without a manager's list: the root's children, top first, each replaced by the client inside it
// (its first child that carries WM_STATE) when a manager without EWMH framed it; bare windows stand
// for themselves.
QList<xcb_window_t> clientsFromTree(xcb_connection_t* c, xcb_window_t root, Atoms const& a)
{
    QList<xcb_window_t> clients = children(c, root);
    std::reverse(clients.begin(), clients.end());
    const qsizetype count = clients.size();

    QList<xcb_get_property_cookie_t> stateCookies(count);
    QList<xcb_query_tree_cookie_t> treeCookies(count);
    for (qsizetype i = 0; i < count; ++i) {
        stateCookies[i] = askProperty(c, clients[i], a[WmState], 0);
        treeCookies[i] = xcb_query_tree(c, clients[i]);
    }
    QList<QList<xcb_window_t>> inner(count);
    for (qsizetype i = 0; i < count; ++i) {
        const PropertyReply state = takeProperty(c, stateCookies[i]);
        auto tree = takeReply(c, treeCookies[i], xcb_query_tree_reply);
        // Both replies are already taken at this point, so skipping leaves none behind. A window
        // that carries WM_STATE is a client itself and needs no look inside.
        if ((state && state->type != XCB_ATOM_NONE) || !tree)
            continue;
        xcb_window_t const* data = xcb_query_tree_children(tree.get());
        inner[i] = QList<xcb_window_t>(data, data + xcb_query_tree_children_length(tree.get()));
        // Topmost first, so that the first match below is the uppermost client in the frame.
        std::reverse(inner[i].begin(), inner[i].end());
    }

    QList<QList<xcb_get_property_cookie_t>> innerCookies(count);
    for (qsizetype i = 0; i < count; ++i) {
        for (xcb_window_t window : inner[i])
            innerCookies[i].append(askProperty(c, window, a[WmState], 0));
    }
    for (qsizetype i = 0; i < count; ++i) {
        bool found = false;
        for (qsizetype j = 0; j < innerCookies[i].size(); ++j) {
            const PropertyReply state = takeProperty(c, innerCookies[i][j]);
            // The loop goes on after a match, because the remaining replies still have to be
            // collected.
            if (!found && state && state->type != XCB_ATOM_NONE) {
                clients[i] = inner[i][j];
                found = true;
            }
        }
    }
    return clients;
}

// Everything one window says about itself, asked for in one go so that many windows cost one round trip.
struct WindowRequests {
    xcb_window_t window = XCB_NONE;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t pid, netName, wmName, wmClass, type, opacity, state, desktop, extents;
};

WindowRequests askWindow(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, Atoms const& a)
{
    WindowRequests r;
    r.window = window;
    r.attributes = xcb_get_window_attributes(c, window);
    r.geometry = xcb_get_geometry(c, window);
    // Translates the window's own corner to root coordinates. The position in the geometry reply
    // is relative to the parent, which may be a frame, so readWindow uses only its width and
    // height.
    r.origin = xcb_translate_coordinates(c, window, root, 0, 0);
    r.pid = askProperty(c, window, a[NetWmPid], 1);
    r.netName = askProperty(c, window, a[NetWmName], kMaxTextLongs);
    r.wmName = askProperty(c, window, XCB_ATOM_WM_NAME, kMaxTextLongs);
    r.wmClass = askProperty(c, window, XCB_ATOM_WM_CLASS, kMaxTextLongs);
    r.type = askProperty(c, window, a[NetWmWindowType], kMaxTypeLongs);
    r.opacity = askProperty(c, window, a[NetWmWindowOpacity], 1);
    r.state = askProperty(c, window, a[NetWmState], kMaxStateLongs);
    r.desktop = askProperty(c, window, a[NetWmDesktop], 1);
    r.extents = askProperty(c, window, a[NetFrameExtents], 4);
    return r;
}

// The decoded answers of one window. The callers, not readWindow, fill in what is still open: the
// process name as a fallback owner, and onScreen.
struct WindowFacts {
    MacWindowInfo info; // ownerName from WM_CLASS only; onScreen not yet decided
    bool viewable = false;
    bool overrideRedirect = false;
    bool hidden = false;
    bool normalType = true;
    bool transparent = false;
    std::optional<uint32_t> desktop;
};

// The first standard type in the window's list decides; a window without one is a normal window.
bool isNormalType(QList<uint32_t> const& types, Atoms const& a)
{
    for (uint32_t type : types) {
        // Relies on the type entries being contiguous in the enum from TypeNormal to TypeDnd. An
        // unknown atom is passed over, so a list of an unknown type followed by DIALOG counts as a
        // dialog and gives true.
        for (int known = TypeNormal; known <= TypeDnd; ++known) {
            if (type == a[Atom(known)])
                return known == TypeNormal || known == TypeDialog;
        }
    }
    return true;
}

// Grows the client area by the frame around it. Example: a client at (105, 130) of 800 x 600 with
// extents 5, 5, 30, 5 becomes (100, 100) of 810 x 635. One missing or oversized side discards all
// four; the limit also keeps the casts to int in range.
QRect frameBounds(QRect const& client, QList<uint32_t> const& extents)
{
    if (extents.size() != 4 || std::any_of(extents.begin(), extents.end(), [](uint32_t e) { return e > kMaxFrameExtent; }))
        return client;
    // _NET_FRAME_EXTENTS is left, right, top, bottom.
    return client.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
}

// Reads every reply (xcb keeps unread ones), then decides; nothing when the window is gone.
std::optional<WindowFacts> readWindow(xcb_connection_t* c, WindowRequests const& r, Atoms const& a, RootState const& root)
{
    auto attributes = takeReply(c, r.attributes, xcb_get_window_attributes_reply);
    auto geometry = takeReply(c, r.geometry, xcb_get_geometry_reply);
    auto origin = takeReply(c, r.origin, xcb_translate_coordinates_reply);
    const PropertyReply pid = takeProperty(c, r.pid);
    const PropertyReply netName = takeProperty(c, r.netName);
    const PropertyReply wmName = takeProperty(c, r.wmName);
    const PropertyReply wmClass = takeProperty(c, r.wmClass);
    const PropertyReply type = takeProperty(c, r.type);
    const PropertyReply opacity = takeProperty(c, r.opacity);
    const PropertyReply state = takeProperty(c, r.state);
    const PropertyReply desktop = takeProperty(c, r.desktop);
    const PropertyReply extents = takeProperty(c, r.extents);
    // A window can vanish between listing and asking, which shows as a missing reply and is an
    // ordinary outcome. The missing optional properties are not a reason to give up.
    if (r.window == XCB_NONE || !attributes || !geometry || !origin || !origin->same_screen)
        return std::nullopt;

    WindowFacts facts;
    facts.info.windowId = r.window;
    const uint32_t ownerPid = item32(pid.get(), XCB_ATOM_CARDINAL).value_or(0);
    // A pid of 0 stands for unknown: the property is absent, or its value does not fit an int.
    facts.info.ownerPid = ownerPid <= uint32_t(std::numeric_limits<int>::max()) ? int(ownerPid) : 0;
    // The UTF-8 title wins; the older WM_NAME is used when it is missing, blank or in an encoding
    // propertyText does not decode.
    facts.info.title = propertyText(netName.get(), a);
    if (facts.info.title.isEmpty())
        facts.info.title = propertyText(wmName.get(), a);
    facts.info.ownerName = classOwner(wmClass.get());
    const QRect client(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    // Frame extents are the manager's to set: without one a window could claim any size for itself.
    facts.info.bounds = root.manager != XCB_NONE ? frameBounds(client, items32(extents.get(), XCB_ATOM_CARDINAL, 4)) : client;
    facts.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    facts.overrideRedirect = attributes->override_redirect;
    facts.hidden = items32(state.get(), XCB_ATOM_ATOM, int(kMaxStateLongs)).contains(a[NetWmStateHidden]);
    facts.normalType = isNormalType(items32(type.get(), XCB_ATOM_ATOM, int(kMaxTypeLongs)), a);
    // Only an explicit opacity of 0 counts. An absent property is an empty optional, which does
    // not equal 0, so ordinary windows stay visible.
    facts.transparent = item32(opacity.get(), XCB_ATOM_CARDINAL) == 0u;
    facts.desktop = item32(desktop.get(), XCB_ATOM_CARDINAL);
    return facts;
}

// Desktops only mean something while a manager runs; a window on all desktops is always on the current one.
bool isOnScreen(WindowFacts const& facts, RootState const& root)
{
    if (!facts.viewable || facts.hidden)
        return false;
    // Lack of knowledge counts as visible: a window that names no desktop, or a manager that names
    // no current one, does not hide the window.
    if (root.manager == XCB_NONE || !facts.desktop || !root.currentDesktop || *facts.desktop == kAllDesktops)
        return true;
    return *facts.desktop == *root.currentDesktop;
}

QSet<quint64> ownWindowIds()
{
    QSet<quint64> ids;
    for (QWindow* window : QGuiApplication::allWindows()) {
        // winId() creates the native window if there is none yet, so windows without a handle are
        // skipped to keep this lookup free of side effects.
        if (window->handle())
            ids.insert(window->winId());
    }
    return ids;
}

// Own windows are tested twice, because one whose pid property is absent has ownerPid 0 and is
// recognised only by its id. A side of exactly 20 pixels is still accepted. Visibility is a
// separate question, answered by isOnScreen.
bool isPickable(WindowFacts const& facts, QSet<quint64> const& own)
{
    return facts.info.ownerPid != int(getpid()) && !own.contains(facts.info.windowId) && !facts.overrideRedirect
        && facts.normalType && !facts.transparent && facts.info.bounds.width() >= kMinimumSide
        && facts.info.bounds.height() >= kMinimumSide;
}

// Reads one window together with the root state it must be judged against. On an invalid id *root
// is left untouched; when the window is gone it has been filled, but the result is empty.
std::optional<WindowFacts> lookUp(xcb_connection_t* c, quint64 windowId, RootState* root)
{
    // X window ids have 32 bits. A larger number would be cut by the cast below and could name a
    // different window.
    if (windowId == 0 || windowId > std::numeric_limits<xcb_window_t>::max())
        return std::nullopt;
    Atoms const& a = atoms(c);
    const xcb_window_t rootWindow = kv::x11::rootWindow();
    // Both sets of requests go out before either is read, so they share a round trip.
    const RootRequests rootRequests = askRoot(c, rootWindow, a, false);
    const WindowRequests requests = askWindow(c, rootWindow, xcb_window_t(windowId), a);
    *root = readRoot(c, rootRequests, a);
    // Needs *root filled in first, because readWindow applies the frame extents only when a
    // manager runs.
    return readWindow(c, requests, a, *root);
}

// The child of the root that holds a window: what stacking and bare focus work on.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    // Climbs one parent per step, each a round trip. The root has no parent, so starting from it
    // ends with None; the depth limit bounds the number of waits.
    for (int depth = 0; depth < kMaxTreeDepth && window != XCB_NONE; ++depth) {
        auto tree = takeReply(c, xcb_query_tree(c, window), xcb_query_tree_reply);
        if (!tree)
            return XCB_NONE;
        if (tree->parent == root)
            return window;
        window = tree->parent;
    }
    return XCB_NONE;
}

// A top-level as the window list names it: itself when it carries WM_STATE, else the client a
// manager without EWMH framed inside it (its first child with WM_STATE), else itself.
xcb_window_t clientOfTopLevel(xcb_connection_t* c, xcb_window_t topLevel, Atoms const& a)
{
    const PropertyReply own = takeProperty(c, askProperty(c, topLevel, a[WmState], 0));
    if (own && own->type != XCB_ATOM_NONE)
        return topLevel;
    QList<xcb_window_t> inner = children(c, topLevel);
    std::reverse(inner.begin(), inner.end());
    QList<xcb_get_property_cookie_t> cookies;
    for (xcb_window_t window : inner)
        cookies.append(askProperty(c, window, a[WmState], 0));
    xcb_window_t client = topLevel;
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        const PropertyReply state = takeProperty(c, cookies[i]);
        // client still being topLevel means that nothing was found yet; later matches are ignored,
        // but their replies are read.
        if (client == topLevel && state && state->type != XCB_ATOM_NONE)
            client = inner[i];
    }
    return client;
}

// Waits for the server's verdict on a request without a reply. The cookie must come from a
// _checked call, as otherwise the error goes to the event queue instead.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

}

// Returns the pickable windows on the current desktop, topmost first; kvMacActivatePid depends on
// that order.
QList<MacWindowInfo> kvMacListWindows()
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c)
        return {};
    Atoms const& a = atoms(c);
    const xcb_window_t root = kv::x11::rootWindow();
    const RootState state = rootState(c, root, a, true);
    QList<xcb_window_t> clients;
    if (state.manager != XCB_NONE) {
        // The manager's list runs from bottom to top, hence the reversal; clientsFromTree already
        // returns the topmost first.
        clients = state.stacking;
        std::reverse(clients.begin(), clients.end());
    } else {
        clients = clientsFromTree(c, root, a);
    }

    // Asks about all windows before reading the first answer. Each request must then be passed to
    // readWindow, even for windows that are filtered out, so that no reply is left over.
    QList<WindowRequests> requests;
    requests.reserve(clients.size());
    for (xcb_window_t window : clients)
        requests.append(askWindow(c, root, window, a));
    const QSet<quint64> own = ownWindowIds();
    QList<MacWindowInfo> windows;
    for (WindowRequests const& request : requests) {
        std::optional<WindowFacts> facts = readWindow(c, request, a, state);
        if (!facts || !isPickable(*facts, own) || !isOnScreen(*facts, state))
            continue;
        MacWindowInfo info = std::move(facts->info);
        // Reads /proc only for windows that passed the filters and have no usable WM_CLASS.
        if (info.ownerName.isEmpty())
            info.ownerName = processName(info.ownerPid);
        // With neither title nor owner there is nothing to tell the window by, so it is left out.
        if (info.title.isEmpty() && info.ownerName.isEmpty())
            continue;
        info.onScreen = true;
        windows.append(std::move(info));
    }
    return windows;
}

// Unlike the list, this applies no pick filter: hidden, tiny or own windows are reported too, with
// onScreen telling whether they can be seen. On failure *out stays unchanged.
bool kvMacWindowInfo(quint64 windowId, MacWindowInfo* out)
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c || !out)
        return false;
    RootState root;
    std::optional<WindowFacts> facts = lookUp(c, windowId, &root);
    if (!facts)
        return false;
    *out = std::move(facts->info);
    if (out->ownerName.isEmpty())
        out->ownerName = processName(out->ownerPid);
    // facts->info has been moved from by now; isOnScreen reads only the other fields.
    out->onScreen = isOnScreen(*facts, root);
    return true;
}

quint64 kvMacActiveWindow()
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c)
        return 0;
    const xcb_window_t root = kv::x11::rootWindow();
    const RootState state = rootState(c, root, atoms(c), false);
    // The manager's word is final: if it names no active window the result is 0, and the input
    // focus is not consulted.
    if (state.manager != XCB_NONE)
        return state.active;
    // Without a manager the focus may sit on a nested window, so it is traced up to its top-level
    // and then to the client inside. None, pointer-root and the root itself name no particular
    // window.
    auto focus = takeReply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root)
        return 0;
    const xcb_window_t topLevel = topLevelOf(c, root, focus->focus);
    return topLevel == XCB_NONE ? 0 : clientOfTopLevel(c, topLevel, atoms(c));
}

int kvMacFrontmostPid()
{
    xcb_connection_t* c = kv::x11::connection();
    const quint64 active = kvMacActiveWindow();
    if (!c || active == 0)
        return 0;
    const PropertyReply pid = takeProperty(c, askProperty(c, xcb_window_t(active), atoms(c)[NetWmPid], 1));
    const uint32_t value = item32(pid.get(), XCB_ATOM_CARDINAL).value_or(0);
    return value <= uint32_t(std::numeric_limits<int>::max()) ? int(value) : 0;
}

// Picks the topmost listed window of the process, so one with only hidden windows or windows on
// another desktop gives false. True without any request when that window is already active.
bool kvMacActivatePid(unsigned int pid)
{
    // Windows of unknown owner carry pid 0, so searching for 0 would match one of them.
    if (pid == 0)
        return false;
    const QList<MacWindowInfo> windows = kvMacListWindows();
    const auto front = std::find_if(windows.begin(), windows.end(),
                                    [pid](MacWindowInfo const& w) { return w.ownerPid == int(pid); });
    if (front == windows.end())
        return false;
    return front->windowId == kvMacActiveWindow() || kvMacRaiseWindow(front->windowId);
}

bool kvMacRaiseWindow(unsigned long long windowId)
{
    xcb_connection_t* c = kv::x11::connection();
    if (!c)
        return false;
    RootState state;
    const std::optional<WindowFacts> facts = lookUp(c, windowId, &state);
    // Activating a window that is hidden or on another desktop would move the user's desktop.
    if (!facts || !isOnScreen(*facts, state))
        return false;
    const xcb_window_t root = kv::x11::rootWindow();
    const xcb_window_t window = xcb_window_t(windowId);
    if (state.manager != XCB_NONE) {
        // Source 2 (a pager) asks on the user's behalf, which managers honour over focus-stealing rules.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atoms(c)[NetActiveWindow];
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // The window that is active now, as the message format expects from the requester.
        message.data.data32[2] = state.active;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<char const*>(&message));
        // No reply is awaited, so without the flush the event could stay in xcb's output buffer.
        // True means that the request was sent, not that the manager has followed it.
        xcb_flush(c);
        return true;
    }
    // Without a manager the work is split: stacking applies among siblings, so the root's child is
    // raised, while the focus goes to the client window itself.
    const xcb_window_t topLevel = topLevelOf(c, root, window);
    if (topLevel == XCB_NONE)
        return false;
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    const bool raised = succeeded(c, xcb_configure_window_checked(c, topLevel, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    // Tried even when raising failed; success needs both. The server refuses focus for a window
    // that is not viewable, which the isOnScreen test above mostly rules out.
    const bool focused = succeeded(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
    return raised && focused;
}
