#include "platform/screen_beneath.h"

#include "platform/screen_grabber.h"
#include "platform/x11_connection.h"

#include <QPainter>

#include <xcb/composite.h>

#include <cstring>
#include <vector>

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

// One window's part of the picture, asked for before any answer is read.
struct BeneathLayer {
    QRect part;
    uint8_t depth = 0;
    xcb_get_image_cookie_t image {};
};

void copyPixelRows(QImage const& source, QImage& target, QPoint at)
{
    const QRect into = QRect(at, source.size()).intersected(target.rect());
    for (int y = into.top(); y <= into.bottom(); ++y) {
        std::memcpy(target.scanLine(y) + qsizetype(into.left()) * 4,
                    source.constScanLine(y - at.y()) + qsizetype(into.left() - at.x()) * 4, size_t(into.width()) * 4);
    }
}

}

struct ScreenBeneathReader::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;

    ~Connection()
    {
        // Closing the connection ends the redirection.
        if (connection)
            xcb_disconnect(connection);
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
    // Automatic redirection: the server keeps painting the screen itself, so nothing changes there.
    const ReplyPtr<xcb_generic_error_t> refused(
        xcb_request_check(c, xcb_composite_redirect_subwindows_checked(c, own->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (refused)
        reason = QStringLiteral("the X server refused to keep the windows' contents (error %1)").arg(refused->error_code);
}

ScreenBeneathReader::~ScreenBeneathReader() = default;

QImage ScreenBeneathReader::read(QRect const& nativeArea, quintptr hidden, QImage const& backdrop)
{
    if (!reason.isEmpty() || nativeArea.isEmpty())
        return {};
    xcb_connection_t* c = own->connection;
    // A window gone between the list and the read answers with an error event: nobody waits for those.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        std::free(event);

    const xcb_window_t left = own->topLevelOf(xcb_window_t(hidden));
    const ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, own->root), nullptr));
    if (!tree) {
        if (xcb_connection_has_error(c))
            reason = QStringLiteral("the connection to the X server was lost");
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    attributes.reserve(size_t(count));
    geometries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    // Bottom to top, as the tree lists them.
    std::vector<BeneathLayer> layers;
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
        if (part.isEmpty())
            continue;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, children[i], pixmap);
        BeneathLayer layer;
        layer.part = part;
        layer.depth = geometry->depth;
        layer.image = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, int16_t(part.x() - outer.x()), int16_t(part.y() - outer.y()),
                                    uint16_t(part.width()), uint16_t(part.height()), ~0u);
        xcb_free_pixmap(c, pixmap);
        layers.push_back(layer);
    }

    QImage picture = allocateScreenImage(nativeArea.size());
    if (picture.isNull())
        return {};
    if (backdrop.size() == picture.size() && backdrop.depth() == 32) {
        copyPixelRows(backdrop, picture, QPoint());
    } else {
        picture.fill(Qt::black);
        if (!backdrop.isNull()) {
            QPainter painter(&picture);
            painter.drawImage(0, 0, backdrop);
        }
    }
    for (BeneathLayer const& layer : layers) {
        const ReplyPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, layer.image, nullptr));
        const qsizetype bytes = qsizetype(layer.part.width()) * layer.part.height() * 4;
        if (!reply || xcb_get_image_data_length(reply.get()) < bytes)
            continue;
        const QImage source(xcb_get_image_data(reply.get()), layer.part.width(), layer.part.height(), qsizetype(layer.part.width()) * 4,
                            layer.depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        const QPoint at = layer.part.topLeft() - nativeArea.topLeft();
        if (layer.depth == 32) {
            QPainter painter(&picture);
            painter.drawImage(at, source);
        } else {
            copyPixelRows(source, picture, at);
        }
    }
    if (xcb_connection_has_error(c)) {
        reason = QStringLiteral("the connection to the X server was lost");
        return {};
    }
    // The server leaves the pad byte of 24-bit pixels as it likes; whoever shows the picture in a
    // translucent window needs it opaque.
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] |= 0xff000000u;
    }
    return picture;
}
