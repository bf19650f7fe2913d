#pragma once

// Internal to platform/: Qt's own X connection. Nothing outside platform/ includes xcb.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kv::x11 {

// Null without an X server (the offscreen platform).
xcb_connection_t* connection();
xcb_window_t rootWindow();

// Owns an xcb reply; xcb replies are malloc'ed.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

}
