/*
 * Builds repeatable input for the benchmarks: a base picture, a list of annotations to lay over
 * it, and mouse events sent straight to a widget. The picture and the scene each start their own
 * generator from a fixed seed, so equal arguments give equal data and timings can be compared
 * between runs. The item builders draw from the caller's generator instead, so their result also
 * depends on the calls made before them.
 */
#pragma once

// Annotated pictures and pointer events shared by the annotation benchmarks.

#include "annotate/annotation.h"

#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPixmap>
#include <QRandomGenerator>
#include <QWidget>

#include <cmath>

namespace {

// A screenshot-like picture: flat panels with some noise.
inline QPixmap picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(1);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Gives 0, 60 or 120 by panel: at x = 650, y = 250 the sum is 2 + 1, and 3 % 3 makes
            // it 0.
            const int panel = ((x / 300) + (y / 200)) % 3 * 60;
            line[x] = qRgb(40 + panel, 80 + panel / 2, 120 + (random.generate() & 15));
        }
    }
    return QPixmap::fromImage(image);
}

inline Annotation pen(QRandomGenerator& random, QSize area, int points, AnnotationTool kind = AnnotationTool::Pen)
{
    Annotation item;
    item.kind = kind;
    item.color = QColor("#ef4444");
    item.width = 4;
    item.size = 32;
    // Starts at least 200 pixels from every edge; the area must be larger than 400 in both
    // directions for bounded() to have a range.
    QPointF p(random.bounded(area.width() - 400) + 200, random.bounded(area.height() - 400) + 200);
    item.p1 = p;
    item.path = QPainterPath(p);
    double angle = random.bounded(6.28);
    for (int i = 1; i < points; ++i) {
        // A turn of at most 0.3 radians per 3 pixel step gives a smooth, wandering line, which may
        // leave the area.
        angle += random.bounded(0.6) - 0.3;
        p += QPointF(std::cos(angle), std::sin(angle)) * 3.0;
        item.path.lineTo(p);
    }
    item.p2 = p;
    return item;
}

inline Annotation shape(QRandomGenerator& random, QSize area, int i)
{
    static constexpr AnnotationTool kinds[] = {AnnotationTool::Rectangle, AnnotationTool::Arrow, AnnotationTool::Ellipse,
                                               AnnotationTool::Line,      AnnotationTool::Text,  AnnotationTool::NumberMarker};
    Annotation item;
    item.kind = kinds[i % 6];
    item.color = QColor("#2563eb");
    item.p1 = QPointF(random.bounded(area.width() - 300), random.bounded(area.height() - 300));
    // Adds 20 to 269 pixels to a p1 that lies at least 301 before the far edges, so the box stays
    // inside.
    item.p2 = item.p1 + QPointF(random.bounded(250) + 20, random.bounded(250) + 20);
    if (item.kind == AnnotationTool::NumberMarker)
        item.p2 = item.p1;
    item.text = QStringLiteral("Note %1").arg(i);
    item.font.setPixelSize(24);
    item.number = i;
    item.size = 32;
    return item;
}

// n items: `pens` pens of `points` points, `mosaics` mosaic strokes, shapes for the rest (z-order mixed).
inline AnnotationList scene(QSize area, int n, int pens, int points, int mosaics)
{
    QRandomGenerator random(42);
    AnnotationList items;
    for (int i = 0; i < n; ++i) {
        if (i % (n / pens) == 0 && pens-- > 0)
            items << pen(random, area, points);
        else if (i % (n / mosaics) == n / mosaics / 2 && mosaics-- > 0)
            items << pen(random, area, 60, AnnotationTool::Mosaic);
        else
            items << shape(random, area, i);
    }
    return items;
}

inline void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    // A move changes no button, so it names none; `buttons` carries what is held.
    QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The second field counts resident pages, taken as 4 KiB each.
    return status.readAll().split(' ').value(1).toLong() * 4;
}


} // namespace
