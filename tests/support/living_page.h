#pragma once

// What the scrolling fixture adds to its page to look like a real program's: fixed bars at the
// top and bottom, and an element that changes by itself. Plain C++, shared by the raw-xcb
// fixture and the tests that compare against it.

#include "scroll_page.h"

namespace scrollpage {

// A fixed bar (a sticky header, a toolbar, a status line): light glyphs on a dark ground.
inline std::vector<uint32_t> makeBar(int width, int height, uint32_t seed)
{
    std::vector<uint32_t> bar = makePage(width, height, seed);
    for (uint32_t& pixel : bar)
        pixel = 0xff000000u | (~pixel & 0xffffffu);
    return bar;
}

// The seeds of the fixture's header and footer bars.
constexpr uint32_t kHeaderSeed = 23;
constexpr uint32_t kFooterSeed = 29;

// The square that changes by itself on the fixture's page (a spinner, a live counter): its side
// and the colours it cycles through.
constexpr int kMovingElementSize = 48;
constexpr uint32_t kMovingElementColours[] = {0xffe11d48, 0xff2563eb, 0xff16a34a, 0xfff59e0b, 0xff7c3aed, 0xff0891b2};

}
