#pragma once

// Pages of monospace text as a terminal, a log viewer or a code editor shows them: every character
// a fixed cell of a bitmap font, so that equal text gives byte-equal rows and lines that differ
// only in a number differ only in a few pixels. Plain C++ (pixels 0xffRRGGBB, row-major), shared by
// the tests and the benchmarks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace logpage {

constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;

enum class Text {
    NumberedLines, // "line 0001 of the long file: ..."
    Timestamps, // a time in a fixed column, the same message on many lines
    IdenticalRuns, // runs of equal lines between numbered ones
    Table, // ruled rows of repeated cells, told apart by one column
    Code, // numbered lines of indented code with repeated braces and blank lines
};

// Line `index` of a page of this kind.
inline std::string lineOf(Text kind, int index)
{
    char line[160];
    switch (kind) {
    case Text::NumberedLines:
        std::snprintf(line, sizeof line, "line %04d of the long file: the quick brown fox jumps over the lazy dog", index + 1);
        break;
    case Text::Timestamps:
        // Several lines share a second: only the time tells them apart, and not always.
        std::snprintf(line, sizeof line, "2026-12-18 05:%02d:%02d INFO worker pool: task finished, queue empty",
                      index / 240 % 60, index / 4 % 60);
        break;
    case Text::IdenticalRuns:
        if (index % 16 < 10)
            std::snprintf(line, sizeof line, "WARN retrying connection to 127.0.0.1:9 (connection refused)");
        else
            std::snprintf(line, sizeof line, "step %04d done", index);
        break;
    case Text::Table:
        if (index % 2 == 1)
            return "+------+--------+--------+--------+--------+";
        std::snprintf(line, sizeof line, "| %4d |   ok   |  42.0  |   ok   |  42.0  |", index / 2);
        break;
    case Text::Code: {
        static char const* const kLines[] = {
            "    for (int i = 0; i < count; ++i) {", "        total += values[i];", "    }", "",
            "    if (total > limit) {", "        return limit;", "    }", "    return total;", "}", "",
            "int sum(int const* values, int count, int limit)", "{", "    int total = 0;",
        };
        constexpr int kCount = int(sizeof kLines / sizeof kLines[0]);
        // An editor's line numbers beside a block that repeats, as functions of one file do.
        std::snprintf(line, sizeof line, "%4d  %s", index + 1, kLines[index % kCount]);
        break;
    }
    }
    return line;
}

// A glyph of the bitmap font: a 5 x 9 body on a 6 x 13 cell, drawn from the character's code, with
// a descender for the letters that have one.
inline void drawGlyph(std::vector<uint32_t>& page, int width, int height, int x, int y, unsigned char c, uint32_t ink)
{
    if (c == ' ')
        return;
    uint32_t bits = (uint32_t(c) * 2654435761u) ^ 0x5bd1e995u;
    const bool descender = c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y' || c == ',';
    for (int row = 2; row < (descender ? 13 : 11); ++row) {
        if (row % 5 == 0)
            bits = bits * 1664525u + 1013904223u;
        for (int column = 0; column < 5; ++column) {
            if (((bits >> ((row * 5 + column) % 29)) & 1u) == 0)
                continue;
            const int px = x + column;
            const int py = y + row;
            if (px < width && py < height)
                page[std::size_t(py) * std::size_t(width) + std::size_t(px)] = ink;
        }
    }
}

// `height` rows of the page from its first line, `leftMargin` pixels of paper before the text.
inline std::vector<uint32_t> makeLogPage(Text kind, int width, int height, int leftMargin = 2)
{
    constexpr uint32_t paper = 0xffffffff;
    constexpr uint32_t ink = 0xff000000;
    std::vector<uint32_t> page(std::size_t(width) * std::size_t(height), paper);
    for (int index = 0; index * kCellHeight < height; ++index) {
        const std::string text = lineOf(kind, index);
        for (std::size_t i = 0; i < text.size(); ++i)
            drawGlyph(page, width, height, leftMargin + int(i) * kCellWidth, index * kCellHeight,
                      static_cast<unsigned char>(text[i]), ink);
    }
    return page;
}

}
