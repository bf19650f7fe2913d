#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;

// The shared vector glyphs (ids 0 to 27), drawn on a 24-unit grid in one colour.
// Draws glyph `id` with the painter already scaled to the grid; other ids draw nothing.
void paintGlyph(QPainter* painter, int id, QColor colour);

// A transparent square of `size` logical pixels (20 when size <= 0) at `ratio`.
QPixmap makeGlyphPixmap(int id, QColor colour, int size, double ratio);

// Normal, Active and Disabled renderings at ratios 1, 1.5, 2 and 3.
QIcon makeGlyphIcon(int id, QColor colour, int size);

// The embedded logo at `size` (20 when <= 0), or glyph 12 in white when the logo cannot load.
QPixmap makeLogoPixmap(int size, double ratio);

// The tray and window icon: the logo at 16, 24, 32, 48 and 64 px, each at ratios 1 and 2.
QIcon makeAppIcon();
