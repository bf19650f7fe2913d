#pragma once

// Internal to platform/: shared memory the X server reads screen pixels into.
#include <xcb/shm.h>

#include <QtGlobal>

#include <cstddef>
#include <optional>

namespace kv::x11 {

struct SharedSegment {
    xcb_shm_seg_t id = 0;
    uchar* data = nullptr;
    size_t bytes = 0;
};

// A new System V segment of `bytes`, mapped here and attached to the server of `connection`. It is
// marked for removal as soon as the server holds it, so the kernel frees it when both sides are
// gone, even after a crash. None when it cannot be made or the server cannot map it (a remote one).
std::optional<SharedSegment> attachSharedSegment(xcb_connection_t* connection, size_t bytes);

}
