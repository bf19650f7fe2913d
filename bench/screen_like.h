#pragma once

// Capture-like pixels for the benchmarks that save, load or show captures.

#include <QImage>
#include <QRandomGenerator>

namespace bench {

// Flat runs with some detail, as on a screen; pure noise would not compress like one.
inline QImage screenLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = (x / 24 + y / 18) % 5 == 0 ? random.generate() : qRgb(240 - (y & 31), 244, 248 - (x & 15));
    }
    return image;
}

}
