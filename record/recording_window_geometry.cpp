/*
 * Works out where the recording window's parts go, which area its shape covers and which pixels of
 * a screen image belong to the region, and tells whether a grab still shows the window's own
 * drawing. The free functions keep no state between calls; LookSamples is filled once by its
 * constructor and then only queried. Handle and drag rules are passed on to EditorFrame with this
 * window's reach and minimum size. QRect's right() and bottom() are the last pixels inside, which
 * explains offsets that differ by one between opposite sides.
 */
#include "record/recording_window_geometry.h"

#include "record/recording_region_frame.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace RecordingWindowGeometry {

namespace {

// While running, the shape takes the pointer this far around the region.
constexpr int kRunningRingOutside = 18;

}

int hitTestHandle(QRect region, QPoint point)
{
    return EditorFrame::handleAt(region, point, kHandleReach);
}

// Here and in resizedRegion, delta is the whole distance since the press and start the region at
// that moment; passing the last result back in would count the movement twice.
QRect movedRegion(QRect start, QPoint delta, QSize window)
{
    return EditorFrame::moved(start, delta, window);
}

QRect resizedRegion(QRect start, int handle, QPoint delta, QSize window)
{
    return EditorFrame::resized(start, handle, delta, window, QSize(kMinWidth, kMinHeight));
}

QRect placePanel(QRect region, QSize panel, QRect window, QRect bar)
{
    const int pw = panel.width();
    const int ph = panel.height();
    if (pw <= 0 || ph <= 0 || !window.isValid())
        return {};
    // Both side gaps are 14 px: for a region with columns 100 to 499 the panel starts at 514 on
    // the right, or ends at 85 on the left.
    const QPoint candidates[] = {
        {region.right() + 15, region.top()},
        {region.left() - 14 - pw, region.top()},
        {region.left(), region.top() - 14 - ph},
        {region.left(), region.bottom() + 15},
        {window.width() - 11 - pw, 10},
    };
    for (QPoint const& topLeft : candidates) {
        const QRect rect(topLeft, panel);
        if (window.contains(rect) && !(bar.isValid() && rect.intersects(bar)))
            return rect;
    }
    // The inner max keeps the upper bound from dropping below 10, which std::clamp requires; a
    // panel too wide for the window then starts at 10 and runs past the right edge. The bar is no
    // longer considered here.
    const int x = std::clamp(candidates[0].x(), 10, std::max(10, window.width() - pw - 10));
    const int y = std::clamp(candidates[0].y(), 10, std::max(10, window.height() - ph - 10));
    return QRect(QPoint(x, y), panel);
}

QRect placeAnnotationBar(QRect region, QSize bar, QSize window)
{
    const int bw = bar.width();
    const int bh = bar.height();
    const int W = window.width();
    const int H = window.height();
    if (bar.isEmpty() || window.isEmpty())
        return QRect(0, 0, 0, 0);
    const int x1 = region.left();
    const int y1 = region.top();
    const int x2 = region.right();
    const int y2 = region.bottom();
    const int x = std::max(8, std::min(std::max(8, W - bw - 8), (x1 + x2) / 2 - bw / 2));
    int y;
    // With a window 1080 high and a bar of 48, the bar goes below while the region's last row is
    // at most 1010. A region filling that height leaves no room on either side, so the bar lands
    // inside at 1079 - 48 - 12 = 1019.
    if (y2 + 13 + bh <= H - 9)
        y = y2 + 13;
    else if (y1 - bh - 12 >= 8)
        y = y1 - bh - 12;
    else
        y = std::max(8, std::min(std::max(8, H - bh - 8), y2 - bh - 12));
    return QRect(x, y, bw, bh);
}

QPoint placeColorPicker(QRect button, QSize picker, QSize window)
{
    const int pw = picker.width();
    const int ph = picker.height();
    int x = button.left() + button.width() / 2 - pw / 2;
    int y = button.bottom() + 8 + ph <= window.height() - 8 ? button.bottom() + 8 : button.top() - ph - 7;
    // Clamping comes after the side is chosen, so where neither side has room the picker may cover
    // its button.
    x = std::clamp(x, 8, std::max(8, window.width() - pw - 8));
    y = std::clamp(y, 8, std::max(8, window.height() - ph - 8));
    return {x, y};
}

QRegion baseMask(QRect region, Phase phase, bool annotating)
{
    if (phase != Phase::Adjusting && !annotating)
        return QRegion(region.adjusted(-kRunningRingOutside, -kRunningRingOutside, kRunningRingOutside, kRunningRingOutside))
            .subtracted(QRegion(region));
    // The region with everything its frame paints around it, and the antialiased rim beyond.
    const RecordingRegionFrame frame(region, phase != Phase::Adjusting, phase == Phase::Adjusting);
    return QRegion(region.united(frame.outline().boundingRect().adjusted(-1, -1, 1, 1)));
}

LookSamples::LookSamples(QImage const& look, QRect area, QRect within)
{
    // A non-empty overlap also means that area is not zero wide or high, so the divisions below
    // are defined.
    const QRect seen = area.intersected(within);
    if (look.isNull() || seen.isEmpty())
        return;
    // Rows of this format can be read as QRgb, and their colours are not multiplied by alpha, so
    // they compare directly with a grab's.
    const QImage colours = look.convertToFormat(QImage::Format_ARGB32);
    const double lx = double(look.width()) / area.width();
    const double ly = double(look.height()) / area.height();
    std::vector<Sample> all;
    for (int y = seen.top(); y <= seen.bottom(); ++y) {
        const auto* line = reinterpret_cast<QRgb const*>(colours.constScanLine(int((y - area.top()) * ly)));
        for (int x = seen.left(); x <= seen.right(); ++x) {
            const QRgb colour = line[int((x - area.left()) * lx)];
            // Only what is drawn opaque counts: a shadow, a soft edge or the frame's dark rim
            // blends with what lies below.
            if (qAlpha(colour) >= 240)
                all.push_back({QPoint(x, y), colour});
        }
    }
    // Evenly spread over all of it: a thin frame counts as much as a wide card.
    constexpr size_t kMostSamples = 4000;
    // Rounded up, so the limit holds: 10000 pixels give a step of 3 and 3334 samples.
    const size_t step = std::max<size_t>(1, (all.size() + kMostSamples - 1) / kMostSamples);
    for (size_t i = 0; i < all.size(); i += step)
        samples.push_back(all[i]);
}

bool LookSamples::shownIn(QImage const& grab, QRect grabArea) const
{
    if (grab.isNull() || grabArea.isEmpty())
        return false;
    const double gx = double(grab.width()) / grabArea.width();
    const double gy = double(grab.height()) / grabArea.height();
    constexpr int kTolerance = 24;
    int seen = 0;
    int matches = 0;
    for (Sample const& sample : samples) {
        // Samples outside the grabbed area count neither for nor against; the check also keeps the
        // pixel lookup inside the image.
        if (!grabArea.contains(sample.position))
            continue;
        const QRgb actual = grab.pixel(int((sample.position.x() - grabArea.left()) * gx), int((sample.position.y() - grabArea.top()) * gy));
        ++seen;
        if (std::abs(qRed(actual) - qRed(sample.colour)) <= kTolerance && std::abs(qGreen(actual) - qGreen(sample.colour)) <= kTolerance
            && std::abs(qBlue(actual) - qBlue(sample.colour)) <= kTolerance)
            ++matches;
    }
    // Fewer than 20 samples prove nothing, so an empty set is never shown. Otherwise 70% must
    // match: 21 of 30 is enough, 20 is not.
    return seen >= 20 && matches * 10 >= seen * 7;
}

bool capturesRegion(Phase phase, bool canvasShown)
{
    return (phase == Phase::Starting || phase == Phase::Recording) && !canvasShown;
}

QRect brushRingRect(QPointF centre, int brushSize)
{
    // A brush of 24 at (100, 100) reaches 14 px, and the extra pixel on each side makes the result
    // 30 x 30 from (85, 85).
    const double reach = brushSize / 2.0 + 2.0;
    return QRectF(centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)).toAlignedRect().adjusted(-1, -1, 1, 1);
}

int frameIntervalMs(int frameRate)
{
    // Rounds to the nearest millisecond, 60 fps giving 17, and stays at 1 or more for very high
    // rates. The rate must not be zero.
    return std::max(1, int(1000.0 / frameRate + 0.5));
}

QRect captureRectInImage(QRect region, QRect screen, QSize image)
{
    if (!screen.isValid() || image.isEmpty())
        return {};
    const double sx = double(image.width()) / screen.width();
    const double sy = double(image.height()) / screen.height();
    // At a scale of 1.5, columns 101 to 200 of a screen starting at 0 become 151 to 301, so partly
    // covered pixels are included.
    const int left = int(std::floor((region.left() - screen.left()) * sx));
    const int top = int(std::floor((region.top() - screen.top()) * sy));
    const int right = int(std::ceil((region.right() - screen.left() + 1) * sx)) - 1;
    const int bottom = int(std::ceil((region.bottom() - screen.top() + 1) * sy)) - 1;
    QRect rect = QRect(QPoint(left, top), QPoint(right, bottom)).intersected(QRect(QPoint(0, 0), image));
    if (rect.isEmpty())
        return {};
    // Clearing the lowest bit drops the last column or row of an odd size, 151 becoming 150. A
    // side of 1 becomes 0, hence the second empty check.
    rect.setWidth(rect.width() & ~1);
    rect.setHeight(rect.height() & ~1);
    return rect.isEmpty() ? QRect() : rect;
}

QString elapsedText(qint64 micros)
{
    // Each division cuts off the remainder: 3725900000 gives 1 hour, 62 - 60 = 2 minutes and 3725
    // - 3720 = 5 seconds, "01:02:05".
    const qint64 hours = micros / 3600000000LL;
    const qint64 minutes = micros / 60000000LL - hours * 60;
    const qint64 seconds = micros / 1000000LL - (micros / 60000000LL) * 60;
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

QString freeOutputPath(QString const& path, QString const& extension)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    // Drops only the last suffix, so "a.b.mp4" keeps "a.b" and the given extension replaces the
    // path's own.
    const QString base = info.completeBaseName();
    QString candidate = folder.filePath(base + QLatin1Char('.') + extension);
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = folder.filePath(QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(extension));
    return candidate;
}

}
