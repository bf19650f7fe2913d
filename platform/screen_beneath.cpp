#include "platform/screen_beneath.h"

#include "platform/compositor_watch.h"
#include "platform/screen_grabber.h"
#include "platform/x11_connection.h"
#include "platform/x11_shared_segment.h"

#include <QList>
#include <QPainter>
#include <QRegion>

#include <xcb/composite.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/shm.h>

namespace {

using kv::x11::ReplyPtr;

// The window depths read here: both keep a pixel in four bytes of QImage's RGB32 order on a
// least-significant-byte-first server. Windows of other depths are left out of the picture.
bool beneathReadableDepth(xcb_setup_t const* setup, uint8_t depth)
{
    if ((depth != 24 && depth != 32) || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel == 32;
    }
    return false;
}

// One window that shows in the area.
struct BeneathWindow {
    xcb_window_t id = 0;
    // Its rectangle on the root, border included, and the part of it the area holds.
    QRect outer;
    QRect part;
    uint8_t depth = 0;
    // What of the part no opaque window above hides.
    QRegion visible;
};

// One rectangle of a window's picture, asked for before any answer is read; it lands in the shared
// segment at `offset`.
struct BeneathLayer {
    // The index of its window.
    size_t window = 0;
    QRect rect;
    uint8_t depth = 0;
    size_t offset = 0;
    xcb_shm_get_image_cookie_t image {};
};

// Beyond this many rectangles a window's visible part is read whole: fewer requests, the same picture.
constexpr int kMostRectsPerWindow = 16;

// What compositing managers (xcompmgr, compton, picom) paint where no window lies when no root
// pixmap is named.
constexpr quint32 kCompositorGrey = 0xff808080u;

// Where the desktop's picture comes from where no window lies.
struct DesktopSource {
    enum class Kind {
        // Nothing readable: black.
        Black,
        // What compositing managers paint without a root pixmap.
        Grey,
        // The stand-in window, taking on the root's own background.
        StandIn,
        // A root pixmap that covers the area: read where the area lies.
        Pixmap,
        // A smaller root pixmap, repeated from the root's origin.
        Tile,
    };
    Kind kind = Kind::Black;
    xcb_pixmap_t pixmap = 0;
    QSize tile;
};

// The root pixmap a compositing manager paints, 0 without one: the first property that names one.
xcb_pixmap_t namedPixmap(xcb_get_property_reply_t* property)
{
    if (!property || property->type != XCB_ATOM_PIXMAP || property->format != 32 || xcb_get_property_value_length(property) != 4)
        return 0;
    return *static_cast<xcb_pixmap_t const*>(xcb_get_property_value(property));
}

}

struct ScreenBeneathReader::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    // One shared segment the reads land in, grown when a read needs more: reading through the
    // socket cost ten times as much as the grab through shared memory (11.9 ms a 1080p frame).
    kv::x11::SharedSegment shared;
    // The window last left out and the child of the root holding it, looked up again only when that
    // child is gone from the root (the window manager framed the window anew, or unframed it).
    xcb_window_t hidden = 0;
    xcb_window_t hiddenTopLevel = 0;
    // The compositing manager's selection, and the root properties that name the pixmap it paints.
    xcb_atom_t compositorSelection = XCB_NONE;
    xcb_atom_t rootPixmapProperties[2] = {XCB_NONE, XCB_NONE};
    // A window of ours off the screen, right of the area by the root's width, whose background is
    // its parent's: X11 lets no client ask for the root's background, but the server paints it into
    // this window (kept in a pixmap of its own) in the same tiling as on the root.
    xcb_window_t desktopStandIn = 0;
    QRect standInGeometry;

    ~Connection()
    {
        dropSegment();
        // Closing the connection ends the redirection.
        if (connection)
            xcb_disconnect(connection);
    }

    void dropSegment()
    {
        if (!shared.data)
            return;
        if (!xcb_connection_has_error(connection)) {
            xcb_shm_detach(connection, shared.id);
            // The server lets go of the memory before it is unmapped here.
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        shmdt(shared.data);
        shared = {};
    }

    bool reserve(size_t wanted)
    {
        if (wanted <= shared.bytes)
            return true;
        dropSegment();
        const std::optional<kv::x11::SharedSegment> attached = kv::x11::attachSharedSegment(connection, wanted);
        if (attached)
            shared = *attached;
        return attached.has_value();
    }

    xcb_atom_t atom(char const* name) const
    {
        const ReplyPtr<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // Places the stand-in at `geometry` (made and mapped the first time) and has the server paint
    // the root's background into it anew (the root's background may have changed meanwhile).
    void paintStandIn(QRect const& geometry)
    {
        if (!desktopStandIn) {
            desktopStandIn = xcb_generate_id(connection);
            const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, desktopStandIn, root, int16_t(geometry.x()), int16_t(geometry.y()),
                              uint16_t(geometry.width()), uint16_t(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(connection, desktopStandIn);
        } else if (geometry != standInGeometry) {
            const uint32_t values[] = {uint32_t(geometry.x()), uint32_t(geometry.y()), uint32_t(geometry.width()), uint32_t(geometry.height())};
            xcb_configure_window(connection, desktopStandIn,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        }
        standInGeometry = geometry;
        xcb_clear_area(connection, 0, desktopStandIn, 0, 0, 0, 0);
    }

    // The child of the root that holds `window` (itself, or the window manager's frame around it).
    xcb_window_t topLevelOf(xcb_window_t window) const
    {
        for (int level = 0; level < 8 && window != 0; ++level) {
            const ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
            if (!tree)
                return 0;
            if (tree->parent == root)
                return window;
            window = tree->parent;
        }
        return 0;
    }
};

ScreenBeneathReader::ScreenBeneathReader()
    : own(std::make_unique<Connection>())
{
    if (!kv::x11::connection()) {
        reason = QStringLiteral("no X server");
        return;
    }
    own->connection = xcb_connect(nullptr, nullptr);
    xcb_connection_t* c = own->connection;
    if (xcb_connection_has_error(c)) {
        reason = QStringLiteral("cannot connect to the X server");
        return;
    }
    own->root = kv::x11::rootWindow();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_composite_id);
    const ReplyPtr<xcb_composite_query_version_reply_t> version(
        extension && extension->present ? xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr) : nullptr);
    // Naming a window's pixmap came with version 0.2.
    if (!version || (version->major_version == 0 && version->minor_version < 2)) {
        reason = QStringLiteral("the X server offers no Composite extension");
        return;
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present) {
        reason = QStringLiteral("the X server offers no shared memory");
        return;
    }
    // Automatic redirection: the server keeps painting the screen itself, so nothing changes there.
    const ReplyPtr<xcb_generic_error_t> refused(
        xcb_request_check(c, xcb_composite_redirect_subwindows_checked(c, own->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (refused) {
        reason = QStringLiteral("the X server refused to keep the windows' contents (error %1)").arg(refused->error_code);
        return;
    }
    own->compositorSelection = own->atom(compositorSelectionName().constData());
    own->rootPixmapProperties[0] = own->atom("_XROOTPMAP_ID");
    own->rootPixmapProperties[1] = own->atom("_XSETROOT_ID");
}

ScreenBeneathReader::~ScreenBeneathReader() = default;

QImage ScreenBeneathReader::read(QRect const& nativeArea, quintptr hidden)
{
    if (!reason.isEmpty() || nativeArea.isEmpty())
        return {};
    xcb_connection_t* c = own->connection;
    // A window gone between the list and the read answers with an error event: nobody waits for those.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        std::free(event);

    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, own->root);
    const xcb_get_geometry_cookie_t rootCookie = xcb_get_geometry(c, own->root);
    const xcb_get_selection_owner_cookie_t ownerCookie = xcb_get_selection_owner(c, own->compositorSelection);
    xcb_get_property_cookie_t pixmapCookies[2];
    for (size_t i = 0; i < 2; ++i)
        pixmapCookies[i] = xcb_get_property(c, 0, own->root, own->rootPixmapProperties[i], XCB_ATOM_PIXMAP, 0, 1);
    const ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    const ReplyPtr<xcb_get_geometry_reply_t> rootGeometry(xcb_get_geometry_reply(c, rootCookie, nullptr));
    const ReplyPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, ownerCookie, nullptr));
    xcb_pixmap_t wallpaper = 0;
    for (xcb_get_property_cookie_t cookie : pixmapCookies) {
        const ReplyPtr<xcb_get_property_reply_t> property(xcb_get_property_reply(c, cookie, nullptr));
        if (!wallpaper)
            wallpaper = namedPixmap(property.get());
    }
    if (!tree || !rootGeometry) {
        if (xcb_connection_has_error(c))
            reason = QStringLiteral("the connection to the X server was lost");
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    if (xcb_window_t(hidden) != own->hidden || std::find(children, children + count, own->hiddenTopLevel) == children + count) {
        own->hidden = xcb_window_t(hidden);
        own->hiddenTopLevel = own->topLevelOf(own->hidden);
    }
    const xcb_window_t left = own->hiddenTopLevel;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    attributes.reserve(size_t(count));
    geometries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    // Where no window lies: with a compositing manager, what it paints there; without one, the root's
    // background as the server paints it.
    const bool compositing = owner && owner->owner != XCB_NONE;
    DesktopSource desktop;
    if (compositing) {
        desktop.kind = DesktopSource::Kind::Grey;
        const ReplyPtr<xcb_get_geometry_reply_t> tile(wallpaper ? xcb_get_geometry_reply(c, xcb_get_geometry(c, wallpaper), nullptr) : nullptr);
        if (tile && tile->depth == rootGeometry->depth && tile->width > 0 && tile->height > 0) {
            desktop.pixmap = wallpaper;
            desktop.tile = QSize(tile->width, tile->height);
            desktop.kind = QRect(QPoint(0, 0), desktop.tile).contains(nativeArea) ? DesktopSource::Kind::Pixmap : DesktopSource::Kind::Tile;
        }
    } else if (nativeArea.right() + rootGeometry->width < 32768) {
        desktop.kind = DesktopSource::Kind::StandIn;
    }
    // Bottom to top, as the tree lists them.
    std::vector<BeneathWindow> windows;
    xcb_setup_t const* setup = xcb_get_setup(c);
    for (int i = 0; i < count; ++i) {
        const ReplyPtr<xcb_get_window_attributes_reply_t> attribute(xcb_get_window_attributes_reply(c, attributes[size_t(i)], nullptr));
        const ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometries[size_t(i)], nullptr));
        if (!attribute || !geometry || children[i] == left || attribute->map_state != XCB_MAP_STATE_VIEWABLE
            || attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || !beneathReadableDepth(setup, geometry->depth))
            continue;
        // A window's pixmap holds its border too, from the border's outer corner.
        const int border = geometry->border_width;
        const QRect outer(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
        const QRect part = outer.intersected(nativeArea);
        if (!part.isEmpty())
            windows.push_back({children[i], outer, part, geometry->depth, {}});
    }
    // Top down: what an opaque window covers needs no reading below it. A window with alpha covers nothing.
    QRegion covered;
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        window->visible = QRegion(window->part).subtracted(covered);
        if (window->depth == 24)
            covered += window->part;
    }
    // The desktop's picture first in the segment (read only where it shows), then the windows'.
    const QSize desktopSize = desktop.kind == DesktopSource::Kind::Tile ? desktop.tile.expandedTo(nativeArea.size()) : nativeArea.size();
    size_t wanted = size_t(desktopSize.width()) * size_t(desktopSize.height()) * 4;
    std::vector<BeneathLayer> layers;
    for (size_t i = 0; i < windows.size(); ++i) {
        QRegion const& visible = windows[i].visible;
        const QList<QRect> rects = visible.rectCount() > kMostRectsPerWindow ? QList<QRect> {visible.boundingRect()}
                                                                             : QList<QRect>(visible.begin(), visible.end());
        for (QRect const& rect : rects) {
            layers.push_back({i, rect, windows[i].depth, wanted, {}});
            wanted += size_t(rect.width()) * size_t(rect.height()) * 4;
        }
    }
    if (!own->reserve(wanted)) {
        reason = QStringLiteral("no shared memory for the picture");
        return {};
    }
    // Before any request goes out: every answer asked for is then read.
    QImage picture = allocateScreenImage(nativeArea.size());
    if (picture.isNull())
        return {};
    // Layers come window by window: one named pixmap serves a window's rectangles.
    for (auto layer = layers.begin(); layer != layers.end();) {
        BeneathWindow const& window = windows[layer->window];
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window.id, pixmap);
        for (const size_t index = layer->window; layer != layers.end() && layer->window == index; ++layer) {
            QRect const& rect = layer->rect;
            layer->image = xcb_shm_get_image(c, pixmap, int16_t(rect.x() - window.outer.x()), int16_t(rect.y() - window.outer.y()),
                                             uint16_t(rect.width()), uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                             own->shared.id, uint32_t(layer->offset));
        }
        xcb_free_pixmap(c, pixmap);
    }

    auto fill = [&picture](QRect const& rect, quint32 pixel) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::fill_n(reinterpret_cast<quint32*>(picture.scanLine(y)) + rect.left(), rect.width(), pixel);
    };
    // Reads `rect` of `drawable` into the start of the segment; null when the read failed.
    auto readDesktop = [&](xcb_drawable_t drawable, QRect const& rect) {
        const ReplyPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, drawable, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u,
                                 XCB_IMAGE_FORMAT_Z_PIXMAP, own->shared.id, 0), nullptr));
        return reply ? QImage(own->shared.data, rect.width(), rect.height(), qsizetype(rect.width()) * 4, QImage::Format_RGB32) : QImage();
    };
    xcb_pixmap_t standIn = 0;
    QImage tile;
    // Paints the desktop into the picture over `within` (area coordinates), read over its bounds at once.
    auto paintDesktop = [&](QRegion const& within) {
        const QRect bounds = within.boundingRect();
        switch (desktop.kind) {
        case DesktopSource::Kind::Black:
        case DesktopSource::Kind::Grey:
            for (QRect const& rect : within)
                fill(rect, desktop.kind == DesktopSource::Kind::Grey ? kCompositorGrey : 0xff000000u);
            return;
        case DesktopSource::Kind::StandIn:
        case DesktopSource::Kind::Pixmap: {
            if (desktop.kind == DesktopSource::Kind::StandIn && !standIn) {
                own->paintStandIn(nativeArea.translated(rootGeometry->width, 0));
                standIn = xcb_generate_id(c);
                xcb_composite_name_window_pixmap(c, own->desktopStandIn, standIn);
            }
            const QPoint origin = desktop.kind == DesktopSource::Kind::Pixmap ? nativeArea.topLeft() : QPoint(0, 0);
            const QImage read = readDesktop(standIn ? standIn : desktop.pixmap, bounds.translated(origin));
            for (QRect const& rect : within) {
                if (read.isNull())
                    fill(rect, 0xff000000u);
                else
                    copyOpaquePixels(read, rect.translated(-bounds.topLeft()), picture, rect.topLeft());
            }
            return;
        }
        case DesktopSource::Kind::Tile: {
            if (tile.isNull()) {
                const QImage read = readDesktop(desktop.pixmap, QRect(QPoint(0, 0), desktop.tile));
                tile = QImage(desktop.tile, QImage::Format_RGB32);
                if (read.isNull())
                    tile.fill(0xff000000u);
                else
                    copyOpaquePixels(read, read.rect(), tile, QPoint(0, 0));
            }
            QPainter painter(&picture);
            painter.setClipRegion(within);
            painter.setBrushOrigin(-nativeArea.topLeft());
            painter.fillRect(bounds, QBrush(tile));
            return;
        }
        }
    };
    // The desktop only where no opaque window lies.
    const QRegion bare = QRegion(nativeArea).subtracted(covered).translated(-nativeArea.topLeft());
    if (!bare.isEmpty())
        paintDesktop(bare);
    for (BeneathLayer const& part : layers) {
        const ReplyPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, part.image, nullptr));
        const QPoint at = part.rect.topLeft() - nativeArea.topLeft();
        // A window gone meanwhile: what lay below it was not read, the desktop stands in for it.
        if (!reply) {
            if (part.depth == 24)
                paintDesktop(QRect(at, part.rect.size()));
            continue;
        }
        const QImage source(own->shared.data + part.offset, part.rect.width(), part.rect.height(), qsizetype(part.rect.width()) * 4,
                            part.depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (part.depth == 32) {
            QPainter painter(&picture);
            painter.drawImage(at, source);
        } else {
            copyOpaquePixels(source, source.rect(), picture, at);
        }
    }
    if (standIn)
        xcb_free_pixmap(c, standIn);
    if (xcb_connection_has_error(c)) {
        reason = QStringLiteral("the connection to the X server was lost");
        return {};
    }
    return picture;
}
