#include "platform/foreign_clipboard.h"

#include "platform/x11_connection.h"

#include <QDeadlineTimer>
#include <QList>

#include <algorithm>
#include <optional>
#include <poll.h>

namespace {

using kv::x11::ReplyPtr;

// How much of a property one request reads: 1 MiB, in the 32-bit units X counts in.
constexpr uint32_t propertyChunkUnits = 256 * 1024;
// How often a wait looks at its cancel request.
constexpr int pollSliceMs = 50;

struct Property {
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 0;
    QByteArray bytes;
};

}

struct ForeignClipboard::Connection {
    using State = ForeignClipboard::State;

    int silenceMs = 0;
    std::function<bool()> cancelled;
    State current = State::Ready;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t incremental = XCB_NONE;
    // Where owners put what we ask for, on our own window.
    xcb_atom_t property = XCB_NONE;

    ~Connection()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    xcb_atom_t atom(QByteArray const& name) const
    {
        ReplyPtr<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_NONE);
    }

    QStringList atomNames(QList<xcb_atom_t> const& atoms) const
    {
        QList<xcb_get_atom_name_cookie_t> cookies;
        for (xcb_atom_t atom : atoms)
            cookies.append(xcb_get_atom_name(connection, atom));
        QStringList names;
        for (xcb_get_atom_name_cookie_t cookie : cookies) {
            ReplyPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, cookie, nullptr));
            if (reply)
                names.append(QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get())));
        }
        return names;
    }

    // The property as it stands, deleted once read (which tells an incremental sender to go on);
    // nothing when it holds more than maxBytes or the display went away.
    std::optional<Property> takeProperty(qint64 maxBytes) const
    {
        Property result;
        uint32_t offset = 0;
        for (;;) {
            ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, propertyChunkUnits),
                nullptr));
            if (!reply)
                return std::nullopt;
            const int length = xcb_get_property_value_length(reply.get());
            result.type = reply->type;
            result.format = reply->format;
            if (result.bytes.size() + length > maxBytes) {
                xcb_delete_property(connection, window, property);
                return std::nullopt;
            }
            result.bytes.append(static_cast<char const*>(xcb_get_property_value(reply.get())), length);
            offset += uint32_t(length / 4);
            if (reply->bytes_after == 0)
                break;
        }
        xcb_delete_property(connection, window, property);
        xcb_flush(connection);
        return result;
    }

    // Waits for the event that `wanted` accepts; others are dropped. False once the owner stays
    // silent, the request is cancelled or the display goes away.
    bool waitForEvent(std::function<bool(xcb_generic_event_t const&)> const& wanted)
    {
        xcb_flush(connection);
        const QDeadlineTimer silence(silenceMs);
        pollfd readable {xcb_get_file_descriptor(connection), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const bool found = wanted(*event);
                std::free(event);
                if (found)
                    return true;
            }
            if (xcb_connection_has_error(connection))
                current = State::NoDisplay;
            else if (cancelled && cancelled())
                current = State::Cancelled;
            else if (silence.hasExpired())
                current = State::NoAnswer;
            if (current != State::Ready)
                return false;
            ::poll(&readable, 1, int(std::clamp<qint64>(silence.remainingTime(), 1, pollSliceMs)));
        }
    }

    // Asks the owner for the clipboard as `target` and takes its answer, also when it comes in
    // pieces; nothing when it refuses, stays silent or sends more than maxBytes.
    std::optional<Property> convert(xcb_atom_t target, qint64 maxBytes)
    {
        if (current != State::Ready)
            return std::nullopt;
        xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
        bool delivered = false;
        const bool answered = waitForEvent([this, &delivered](xcb_generic_event_t const& event) {
            if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            auto const* notify = reinterpret_cast<xcb_selection_notify_event_t const*>(&event);
            if (notify->requestor != window || notify->selection != clipboard)
                return false;
            delivered = notify->property != XCB_NONE;
            return true;
        });
        if (!answered || !delivered)
            return std::nullopt;
        std::optional<Property> first = takeProperty(maxBytes);
        if (!first || first->type != incremental)
            return first;
        // Sent in pieces: each one follows our deletion of the last; an empty piece ends it.
        Property whole;
        for (;;) {
            const bool arrived = waitForEvent([this](xcb_generic_event_t const& event) {
                if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                auto const* change = reinterpret_cast<xcb_property_notify_event_t const*>(&event);
                return change->window == window && change->atom == property && change->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!arrived)
                return std::nullopt;
            const std::optional<Property> piece = takeProperty(maxBytes - whole.bytes.size());
            if (!piece)
                return std::nullopt;
            if (piece->bytes.isEmpty())
                return whole;
            whole.type = piece->type;
            whole.format = piece->format;
            whole.bytes.append(piece->bytes);
        }
    }
};

ForeignClipboard::ForeignClipboard(int silenceMs, std::function<bool()> cancelled)
    : x(std::make_unique<Connection>())
{
    x->silenceMs = silenceMs;
    x->cancelled = std::move(cancelled);
    x->connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x->connection)) {
        x->current = State::NoDisplay;
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x->connection)).data;
    x->window = xcb_generate_id(x->connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x->connection, XCB_COPY_FROM_PARENT, x->window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    x->clipboard = x->atom("CLIPBOARD");
    x->targets = x->atom("TARGETS");
    x->incremental = x->atom("INCR");
    x->property = x->atom("KAVELO_CLIPBOARD");
}

ForeignClipboard::~ForeignClipboard() = default;

bool ForeignClipboard::isAvailable()
{
    return kv::x11::connection() != nullptr;
}

ForeignClipboard::State ForeignClipboard::state() const
{
    return x->current;
}

QStringList ForeignClipboard::types()
{
    if (x->current != State::Ready)
        return {};
    ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x->connection, xcb_get_selection_owner(x->connection, x->clipboard), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return {};
    // A long list of types is still a few kilobytes.
    const std::optional<Property> list = x->convert(x->targets, 64 * 1024);
    // A list of atoms (some programs name its type after the request); anything else is no answer.
    if (!list || (list->type != XCB_ATOM_ATOM && list->type != x->targets) || list->format != 32)
        return {};
    QList<xcb_atom_t> atoms(list->bytes.size() / qsizetype(sizeof(xcb_atom_t)));
    std::copy_n(list->bytes.constData(), atoms.size() * qsizetype(sizeof(xcb_atom_t)), reinterpret_cast<char*>(atoms.data()));
    return x->atomNames(atoms);
}

QByteArray ForeignClipboard::data(QString const& type, qint64 maxBytes)
{
    if (x->current != State::Ready)
        return {};
    const std::optional<Property> answer = x->convert(x->atom(type.toLatin1()), maxBytes);
    return answer ? answer->bytes : QByteArray();
}
