#include "platform/screen_grabber.h"

#include "platform/x11_connection.h"
#include "platform/pixel_rounding.h"
#include "platform/x11_shared_segment.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QScreen>
#include <QSysInfo>

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Recycled image memory. Never destroyed: images may be released during static destruction.
class ImageBufferPool {
public:
    static ImageBufferPool& instance()
    {
        static auto* pool = new ImageBufferPool;
        return *pool;
    }

    QImage take(QSize const& size)
    {
        if (size.isEmpty())
            return {};
        const size_t bytes = size_t(size.width()) * size_t(size.height()) * 4;
        auto* buffer = new Buffer {nullptr, bytes};
        {
            std::lock_guard lock(mutex);
            auto match = std::find_if(spare.begin(), spare.end(), [bytes](Buffer const& b) { return b.bytes == bytes; });
            if (match != spare.end()) {
                buffer->data = match->data;
                spare.erase(match);
            }
        }
        if (!buffer->data)
            buffer->data = static_cast<uchar*>(std::malloc(bytes));
        if (!buffer->data) {
            delete buffer;
            return {};
        }
        QImage image(buffer->data, size.width(), size.height(), qsizetype(size.width()) * 4, QImage::Format_RGB32,
                     &ImageBufferPool::release, buffer);
        // Qt refuses some sizes without taking the buffer.
        if (image.isNull())
            release(buffer);
        return image;
    }

private:
    struct Buffer {
        uchar* data;
        size_t bytes;
    };
    // Enough for a snapshot and the overlay's dimmed copy on two screen sizes.
    static constexpr size_t kMaxSpare = 4;
    // Screens up to 5K are kept; a huge multi-screen canvas goes back to the system.
    static constexpr size_t kMaxSpareBytes = size_t(5120) * 2880 * 4;

    static void release(void* info)
    {
        auto* buffer = static_cast<Buffer*>(info);
        {
            std::lock_guard lock(instance().mutex);
            instance().keep(*buffer);
        }
        delete buffer;
    }

    void keep(Buffer const& buffer)
    {
        if (buffer.bytes > kMaxSpareBytes) {
            std::free(buffer.data);
            return;
        }
        spare.push_back(buffer);
        if (spare.size() > kMaxSpare) {
            std::free(spare.front().data);
            spare.erase(spare.begin());
        }
    }

    std::mutex mutex;
    std::vector<Buffer> spare;
};

// Tells the owner of a region grabber, on the thread that lets go, that a lent frame was let go.
// Shared with every lent frame, which may outlive the grabber: its owner clears the call first.
class ReleaseNotice {
public:
    void setCall(std::function<void()> next)
    {
        std::lock_guard lock(mutex);
        call = std::move(next);
    }

    void notify()
    {
        std::lock_guard lock(mutex);
        if (call)
            call();
    }

private:
    std::mutex mutex;
    std::function<void()> call;
};

// One shared segment, attached to the server. The segment is marked for removal as soon as the
// server holds it, so the kernel frees it when both sides are gone, even after a crash.
struct SharedSegment {
    xcb_shm_seg_t id = 0;
    uchar* data = nullptr;
    size_t capacity = 0;
    quint64 lastUse = 0;
};

// Grabs root-window pixels through MIT-SHM. Segments are kept: creating one costs tens of
// milliseconds (the server maps and faults it), reusing one costs nothing.
class SharedMemoryGrabber {
public:
    // Qt's connection, followed when Qt reconnects.
    static SharedMemoryGrabber& instance()
    {
        static SharedMemoryGrabber grabber(&kv::x11::connection);
        // Segments are detached while Qt's connection is still open: this static is destroyed at
        // exit, after the application has closed it.
        static const bool releasedWithQt = [] {
            qAddPostRoutine([] { grabber.release(); });
            return true;
        }();
        Q_UNUSED(releasedWithQt);
        return grabber;
    }

    explicit SharedMemoryGrabber(std::function<xcb_connection_t*()> connectionSource)
        : connectionSource(std::move(connectionSource))
    {
    }

    ~SharedMemoryGrabber() { release(); }

    // Detaches every segment and forgets the connection; the next grab probes again.
    void release()
    {
        std::lock_guard lock(mutex);
        if (connection && !xcb_connection_has_error(connection)) {
            for (SharedSegment const& segment : segments)
                xcb_shm_detach(connection, segment.id);
            for (auto const& lent : lentSegments)
                xcb_shm_detach(connection, lent->segment.id);
            xcb_flush(connection);
        }
        dropSegments();
        connection = nullptr;
        supported = false;
    }

    bool available()
    {
        std::lock_guard lock(mutex);
        return usable();
    }

    QImage grab(QRect const& nativeArea)
    {
        std::lock_guard lock(mutex);
        if (!usable())
            return {};
        // A fractional ratio may round a screen one pixel past the root: the snapshot stretches.
        const QRect area = nativeArea.intersected(rootRect);
        SharedSegment* segment = read(area);
        if (!segment)
            return {};
        QImage image = ImageBufferPool::instance().take(area.size());
        if (!image.isNull())
            copyOut(*segment, image, QPoint(0, 0), area.size());
        return image;
    }

    // Reads the area once: its segment is created and faulted in on both sides, and nothing is copied out.
    void prepare(QRect const& nativeArea)
    {
        std::lock_guard lock(mutex);
        if (usable())
            read(nativeArea.intersected(rootRect));
    }

    // The area read into a segment of its own that the image keeps until its last copy is gone:
    // no copy at all. The pad byte of each pixel is left as the server wrote it (RGB32 readers
    // that ignore it, as the encoder does, see the right picture). Null, without reading and with
    // `everyHeld` set, while every lent segment is still held: a copy would only add a
    // screen-sized buffer to a pipeline that is behind already. `everyHeld` is decided by the
    // same search that found no segment, so a segment let go meanwhile cannot make a wait look
    // like a failure.
    QImage grabShared(QRect const& nativeArea, bool& everyHeld)
    {
        std::lock_guard lock(mutex);
        everyHeld = false;
        if (!usable())
            return {};
        const QRect area = nativeArea.intersected(rootRect);
        if (area.isEmpty())
            return {};
        const size_t bytes = size_t(area.width()) * size_t(area.height()) * 4;
        std::shared_ptr<LentSegment> free;
        for (auto const& lent : lentSegments) {
            if (lent->segment.capacity == bytes && !lent->held)
                free = lent;
        }
        if (!free && lentSegments.size() >= kMaxLentSegments) {
            // Segments of another size that nobody holds make room for this size.
            auto idle = std::find_if(lentSegments.begin(), lentSegments.end(),
                                     [bytes](auto const& lent) { return !lent->held && lent->segment.capacity != bytes; });
            if (idle != lentSegments.end()) {
                xcb_shm_detach(connection, (*idle)->segment.id);
                lentSegments.erase(idle);
            }
        }
        if (!free && lentSegments.size() < kMaxLentSegments) {
            if (std::optional<SharedSegment> created = createSegment(bytes)) {
                free = std::make_shared<LentSegment>(*created, releaseNotice);
                lentSegments.push_back(free);
            }
        }
        if (!free) {
            // Every lent segment was held when looked at. One let go since (frames are let go
            // without this lock) must not turn the wait into a failure: its owner hears of it.
            everyHeld = lentSegments.size() >= kMaxLentSegments;
            return {};
        }
        if (!readInto(free->segment, area))
            return {};
        free->held = true;
        auto* keeper = new std::shared_ptr<LentSegment>(free);
        QImage image(free->segment.data, area.width(), area.height(), qsizetype(area.width()) * 4, QImage::Format_RGB32,
                     [](void* info) {
                         auto* lent = static_cast<std::shared_ptr<LentSegment>*>(info);
                         (*lent)->held = false;
                         const std::shared_ptr<ReleaseNotice> notice = (*lent)->notice;
                         delete lent;
                         notice->notify();
                     },
                     keeper);
        if (image.isNull()) {
            free->held = false;
            delete keeper;
        }
        return image;
    }

    // Called on the releasing thread whenever a lent segment is let go; empty for none.
    void setReleaseCall(std::function<void()> call) { releaseNotice->setCall(std::move(call)); }

    bool grabInto(QRect const& nativeArea, QImage& target, QPoint const& at)
    {
        std::lock_guard lock(mutex);
        if (!usable() || nativeArea.intersected(rootRect) != nativeArea)
            return false;
        SharedSegment* segment = read(nativeArea);
        if (!segment)
            return false;
        copyOut(*segment, target, at, nativeArea.size());
        return true;
    }

private:
    static constexpr size_t kMaxSegments = 3;
    // Lent frames in flight: the recording's last frame and the one the encoder has yet to convert
    // (it lets go before encoding). The next grab waits for one of them, which paces the grabs to
    // what the encoder takes, as a grab-then-encode loop would: frames it could not take are not
    // read at all, each costing the X server a copy of the region (32 MB at 4K).
    static constexpr size_t kMaxLentSegments = 2;

    // A segment lent to images. Its memory stays mapped until the grabber and every image are
    // done with it, whichever thread lets go last.
    struct LentSegment {
        LentSegment(SharedSegment const& segment, std::shared_ptr<ReleaseNotice> notice)
            : segment(segment)
            , notice(std::move(notice))
        {
        }
        ~LentSegment() { shmdt(segment.data); }
        SharedSegment segment;
        std::shared_ptr<ReleaseNotice> notice;
        std::atomic<bool> held {false};
    };

    // Probes the connection once per connection: the extension, a local server, a pixel layout
    // that is 0x??RRGGBB in host order.
    bool usable()
    {
        xcb_connection_t* c = connectionSource();
        if (c != connection) {
            dropSegments();
            connection = c;
            supported = c && probe();
        }
        return supported;
    }

    bool probe()
    {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
        if (!extension || !extension->present)
            return false;
        kv::x11::ReplyPtr<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
        if (!version)
            return false;
        const xcb_setup_t* setup = xcb_get_setup(connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (!screens.rem)
            return false;
        const xcb_screen_t* screen = screens.data;
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || QSysInfo::ByteOrder != QSysInfo::LittleEndian)
            return false;
        if (screen->root_depth != 24 && screen->root_depth != 32)
            return false;
        bool formatOk = false;
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
            if (formats.data->depth == screen->root_depth)
                formatOk = formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
        }
        if (!formatOk || !rootVisualIsRgb(screen))
            return false;
        root = screen->root;
        rootRect = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        // A remote server cannot map our memory: try one small segment before relying on it.
        if (!segmentFor(4))
            return false;
        dropLeastRecentlyUsed();
        return true;
    }

    static bool rootVisualIsRgb(const xcb_screen_t* screen)
    {
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
                const xcb_visualtype_t* visual = visuals.data;
                if (visual->visual_id == screen->root_visual)
                    return visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
            }
        }
        return false;
    }

    SharedSegment* segmentFor(size_t bytes)
    {
        SharedSegment* best = nullptr;
        for (SharedSegment& segment : segments) {
            if (segment.capacity >= bytes && (!best || segment.capacity < best->capacity))
                best = &segment;
        }
        if (!best) {
            if (segments.size() >= kMaxSegments)
                dropLeastRecentlyUsed();
            if (std::optional<SharedSegment> created = createSegment(bytes)) {
                segments.push_back(*created);
                best = &segments.back();
            }
        }
        if (best)
            best->lastUse = ++useCounter;
        return best;
    }

    // A new segment attached to the server, in neither list yet.
    std::optional<SharedSegment> createSegment(size_t bytes)
    {
        const std::optional<kv::x11::SharedSegment> attached = kv::x11::attachSharedSegment(connection, bytes);
        if (!attached)
            return std::nullopt;
        return SharedSegment {attached->id, attached->data, attached->bytes, 0};
    }

    void dropLeastRecentlyUsed()
    {
        auto oldest = std::min_element(segments.begin(), segments.end(),
                                       [](SharedSegment const& a, SharedSegment const& b) { return a.lastUse < b.lastUse; });
        xcb_shm_detach(connection, oldest->id);
        shmdt(oldest->data);
        segments.erase(oldest);
    }

    // The old connection may be closed already: only our own mapping is released.
    void dropSegments()
    {
        for (SharedSegment const& segment : segments)
            shmdt(segment.data);
        segments.clear();
        lentSegments.clear();
    }

    SharedSegment* read(QRect const& area)
    {
        if (area.isEmpty())
            return nullptr;
        SharedSegment* segment = segmentFor(size_t(area.width()) * size_t(area.height()) * 4);
        return segment && readInto(*segment, area) ? segment : nullptr;
    }

    bool readInto(SharedSegment const& segment, QRect const& area)
    {
        const auto cookie = xcb_shm_get_image_unchecked(
            connection, root, int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()),
            ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.id, 0);
        kv::x11::ReplyPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(connection, cookie, nullptr));
        return reply && size_t(reply->size) >= size_t(area.width()) * size_t(area.height()) * 4;
    }

    // The pad byte of a depth-24 pixel is undefined; Qt's RGB32 promises 0xff there.
    static void copyOut(SharedSegment const& segment, QImage& target, QPoint const& at, QSize const& size)
    {
        const QImage source(segment.data, size.width(), size.height(), qsizetype(size.width()) * 4, QImage::Format_RGB32);
        copyOpaquePixels(source, source.rect(), target, at);
    }

    std::mutex mutex;
    std::function<xcb_connection_t*()> connectionSource;
    xcb_connection_t* connection = nullptr;
    bool supported = false;
    xcb_window_t root = XCB_NONE;
    QRect rootRect;
    std::vector<SharedSegment> segments;
    std::vector<std::shared_ptr<LentSegment>> lentSegments;
    std::shared_ptr<ReleaseNotice> releaseNotice = std::make_shared<ReleaseNotice>();
    quint64 useCounter = 0;
};

}

QRect nativeScreenRect(QRect const& logicalGeometry, qreal devicePixelRatio)
{
    return QRect(logicalGeometry.topLeft(),
                 QSize(roundAway(logicalGeometry.width() * devicePixelRatio), roundAway(logicalGeometry.height() * devicePixelRatio)));
}

QRect nativeAreaOnScreen(QRect const& screenGeometry, qreal devicePixelRatio, QRect const& logicalArea)
{
    const QRect native = nativeScreenRect(screenGeometry, devicePixelRatio);
    if (logicalArea.isNull())
        return native;
    const QPoint offset = logicalArea.topLeft() - screenGeometry.topLeft();
    const QRect area(native.topLeft() + QPoint(roundAway(offset.x() * devicePixelRatio), roundAway(offset.y() * devicePixelRatio)),
                     QSize(roundAway(logicalArea.width() * devicePixelRatio), roundAway(logicalArea.height() * devicePixelRatio)));
    return area.intersected(native);
}

QImage grabScreenImage(QScreen* screen, QRect const& logicalArea)
{
    if (!screen)
        return {};
    const qreal ratio = screen->devicePixelRatio();
    const QRect native = nativeAreaOnScreen(screen->geometry(), ratio, logicalArea);
    if (native.isEmpty())
        return {};
    QImage image = SharedMemoryGrabber::instance().grab(native);
    if (image.isNull()) {
        const QRect area = logicalArea.isNull() ? QRect(QPoint(0, 0), screen->geometry().size())
                                                : logicalArea.translated(-screen->geometry().topLeft());
        image = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    }
    image.setDevicePixelRatio(1.0);
    return image;
}

void prepareScreenGrabs(QList<QScreen*> const& screens)
{
    for (QScreen* screen : screens) {
        const QRect native = nativeScreenRect(screen->geometry(), screen->devicePixelRatio());
        // Later grabs only copy.
        SharedMemoryGrabber::instance().prepare(native);
    }
}

bool grabScreenInto(QScreen* screen, QImage& target, QRect const& targetRect)
{
    if (!screen || target.format() != QImage::Format_RGB32 || !target.rect().contains(targetRect))
        return false;
    const QRect native = nativeScreenRect(screen->geometry(), screen->devicePixelRatio());
    return native.size() == targetRect.size() && SharedMemoryGrabber::instance().grabInto(native, target, targetRect.topLeft());
}

void copyOpaquePixels(QImage const& source, QRect const& from, QImage& target, QPoint at)
{
    const QRect into = QRect(at, from.size()).intersected(target.rect());
    const QPoint shift = from.topLeft() - at;
    for (int y = into.top(); y <= into.bottom(); ++y) {
        const auto* row = reinterpret_cast<quint32 const*>(source.constScanLine(y + shift.y())) + (into.left() + shift.x());
        auto* to = reinterpret_cast<quint32*>(target.scanLine(y)) + into.left();
        for (int x = 0; x < into.width(); ++x)
            to[x] = row[x] | 0xff000000u;
    }
}

QImage allocateScreenImage(QSize const& size)
{
    return ImageBufferPool::instance().take(size);
}

bool sharedMemoryGrabAvailable()
{
    return SharedMemoryGrabber::instance().available();
}

std::optional<kv::x11::SharedSegment> kv::x11::attachSharedSegment(xcb_connection_t* connection, size_t bytes)
{
    const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId < 0)
        return std::nullopt;
    void* address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmId, IPC_RMID, nullptr);
        return std::nullopt;
    }
    const xcb_shm_seg_t id = xcb_generate_id(connection);
    kv::x11::ReplyPtr<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, id, uint32_t(shmId), 0)));
    shmctl(shmId, IPC_RMID, nullptr);
    if (error) {
        shmdt(address);
        return std::nullopt;
    }
    return SharedSegment {id, static_cast<uchar*>(address), bytes};
}

struct RegionGrabber::Connection {
    xcb_connection_t* connection = nullptr;
    std::unique_ptr<SharedMemoryGrabber> reader;

    ~Connection()
    {
        // Frames still held elsewhere may be let go later: nobody is told any more.
        if (reader)
            reader->setReleaseCall({});
        reader.reset();
        if (connection)
            xcb_disconnect(connection);
    }
};

RegionGrabber::RegionGrabber()
    : own(std::make_unique<Connection>())
{
    // Only where Qt itself runs on X: the offscreen platform has no screen pixels to read.
    if (!kv::x11::connection()) {
        reason = QStringLiteral("no X server");
        return;
    }
    own->connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(own->connection)) {
        reason = QStringLiteral("cannot connect to the X server");
        return;
    }
    xcb_prefetch_extension_data(own->connection, &xcb_shm_id);
    own->reader = std::make_unique<SharedMemoryGrabber>([c = own->connection] { return c; });
    if (!own->reader->available())
        reason = QStringLiteral("the X server offers no shared-memory grab of a 24-bit true-colour screen");
}

RegionGrabber::~RegionGrabber() = default;

void RegionGrabber::setOnFrameReleased(std::function<void()> callback)
{
    if (own->reader)
        own->reader->setReleaseCall(std::move(callback));
}

QImage RegionGrabber::grab(QRect const& nativeArea)
{
    waiting = false;
    if (!reason.isEmpty())
        return {};
    QImage image = own->reader->grabShared(nativeArea, waiting);
    if (image.isNull() && xcb_connection_has_error(own->connection))
        reason = QStringLiteral("the X connection was lost");
    return image;
}
