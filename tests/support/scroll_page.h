#pragma once

// A deterministic tall page for the scrolling-capture tests, benchmarks and the scrolling fixture
// program: paragraphs of "text" (small dark glyph boxes of varied widths), coloured blocks and flat
// gaps on a light background. Plain C++ so that the raw-xcb fixture can draw the same pixels the
// tests compare against. Pixels are 0xffRRGGBB, row-major.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scrollpage {

class Random {
public:
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1u) { }
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int between(int low, int high) { return low + int(next() % uint32_t(high - low + 1)); }

private:
    uint32_t state;
};

inline void fillBox(std::vector<uint32_t>& page, int width, int height, int x, int y, int w, int h, uint32_t colour)
{
    for (int row = y; row < y + h && row < height; ++row) {
        for (int column = x; column < x + w && column < width; ++column)
            page[std::size_t(row) * std::size_t(width) + std::size_t(column)] = colour;
    }
}

inline std::vector<uint32_t> makePage(int width, int height, uint32_t seed = 1)
{
    constexpr uint32_t background = 0xfff7f8fa;
    std::vector<uint32_t> page(std::size_t(width) * std::size_t(height), background);
    Random random(seed);
    int y = random.between(4, 12);
    while (y < height) {
        const int kind = random.between(0, 9);
        if (kind < 6) {
            // A paragraph: lines of glyph boxes with word gaps, ragged right edge.
            const int lines = random.between(2, 6);
            const uint32_t ink = 0xff000000u | (uint32_t(random.between(10, 60)) * 0x010101u);
            for (int line = 0; line < lines && y < height; ++line) {
                int x = random.between(8, 24);
                const int end = width - random.between(8, width / 4 + 8);
                while (x < end) {
                    // A glyph: strokes on a 2-pixel grid, so it has horizontal and vertical edges.
                    const int glyph = 2 * random.between(2, 4);
                    for (int cellY = 0; cellY < 12; cellY += 2) {
                        const uint32_t bits = random.next();
                        for (int cellX = 0; cellX < glyph; cellX += 2) {
                            if (bits >> (cellX / 2 % 16) & 1u)
                                fillBox(page, width, height, x + cellX, y + cellY, 2, 2, ink);
                        }
                    }
                    x += glyph + (random.between(0, 5) == 0 ? random.between(6, 12) : 2);
                }
                y += 18;
            }
            y += random.between(6, 16);
        } else if (kind < 8) {
            // A coloured block with a darker frame, like a picture or a button.
            const int w = random.between(width / 6, width / 2);
            const int h = random.between(20, 70);
            const int x = random.between(8, width - w - 8 > 8 ? width - w - 8 : 8);
            const uint32_t colour = 0xff000000u | (random.next() & 0x00c0c0c0u) | 0x00202020u;
            fillBox(page, width, height, x, y, w, h, colour & 0xff7f7f7fu);
            fillBox(page, width, height, x + 2, y + 2, w - 4, h - 4, colour);
            y += h + random.between(8, 20);
        } else {
            // A flat gap, as between sections of a page.
            y += random.between(20, 60);
        }
    }
    return page;
}

// Lines of text as a terminal or an editor shows them: 24-row lines of dark "words" on white, each
// word a run of letters one pixel apart, letters of x-height, with ascenders or descenders. Most
// rows of a line repeat the row above, so only a few rows per line tell shifts apart.
inline std::vector<uint32_t> makeTextLines(int width, int height, uint32_t seed = 1)
{
    constexpr uint32_t paper = 0xffffffff;
    constexpr int lineRows = 24;
    constexpr int baseline = 18;
    std::vector<uint32_t> page(std::size_t(width) * std::size_t(height), paper);
    Random random(seed);
    for (int top = 0; top < height; top += lineRows) {
        int x = random.between(2, 12);
        const int end = width - random.between(2, width / 3 + 2);
        while (x < end) {
            const uint32_t ink = 0xff000000u | (uint32_t(random.between(0, 60)) * 0x010101u);
            const int letters = random.between(1, 9);
            for (int letter = 0; letter < letters && x < end; ++letter) {
                const int letterWidth = random.between(3, 7);
                const int kind = random.between(0, 5);
                const int rise = kind == 0 ? 14 : 9; // an ascender or x-height
                const int drop = kind == 1 ? 4 : 0; // a descender
                fillBox(page, width, height, x, top + baseline - rise, letterWidth, rise + drop, ink);
                x += letterWidth + 1;
            }
            x += random.between(4, 9);
        }
    }
    return page;
}

}
