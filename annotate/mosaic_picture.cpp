/*
 * Makes a mosaic by averaging an image into a coarse grid and repeating each average over its
 * block. mosaicPicture() does so with two Qt scaling calls; mosaicPictureArea() repeats the same
 * arithmetic for just the blocks an area touches. There nearestMap() tells which block each output
 * pixel shows, Axis gives a block's source pixels and weights, and block() sums them with
 * rowSum(). mosaicSourceRect() relies on the same maps and axes, so the two must change together.
 */
#include "annotate/mosaic_picture.h"

#include <QList>

#include <algorithm>

namespace {

constexpr int kBlock = 12;

// Blocks share out the remainder: 100 pixels give 8 blocks of 12.5. The minimum of 1 keeps images
// under 12 pixels from getting an empty grid.
QSize blockGrid(QSize size)
{
    return QSize(std::max(1, size.width() / kBlock), std::max(1, size.height() / kBlock));
}

// block() reads pixels as 32-bit QRgb, so other formats are converted. Premultiplied alpha keeps
// transparent pixels from tinting the average.
QImage scalable(QImage const& image)
{
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied)
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// For each of `to` pixels, the block that Qt's unfiltered stretch of `from` blocks picks. Qt's
// stretch is separable, so one row (or column) of numbered pixels shows the whole mapping.
QList<int> nearestMap(int from, int to, bool horizontal)
{
    struct Cached {
        int from = -1;
        int to = -1;
        QList<int> map;
    };
    // One slot per axis remembers the last pair of sizes, so repeated calls for one image skip the
    // probe.
    static Cached cache[2];
    Cached& slot = cache[horizontal ? 0 : 1];
    if (slot.from == from && slot.to == to)
        return slot.map;
    QImage probe(horizontal ? QSize(from, 1) : QSize(1, from), QImage::Format_RGB32);
    // Each probe pixel carries its own index in the 24 colour bits, to be read back after the
    // stretch.
    for (int i = 0; i < from; ++i)
        probe.setPixel(horizontal ? i : 0, horizontal ? 0 : i, 0xff000000u | uint(i));
    const QImage stretched = probe.scaled(horizontal ? QSize(to, 1) : QSize(1, to), Qt::IgnoreAspectRatio,
                                          Qt::FastTransformation);
    QList<int> map(to);
    for (int i = 0; i < to; ++i)
        map[i] = int(stretched.pixel(horizontal ? i : 0, horizontal ? 0 : i) & 0xffffffu);
    slot = Cached{from, to, map};
    return map;
}

// Qt's area-averaging downscale (the integer arithmetic of its smooth scaler) along one axis.
struct Axis {
    // Fixed point: inc is the source pixels per block times 65536, cp the weight of one whole
    // pixel, rounded up, where a block's weights total 1 << 14. For 100 pixels and 8 blocks, inc
    // is 819200 (12.5) and cp is 1311; block 1 starts in pixel 12, whose half share weighs 655.
    qint64 inc;
    int cp;
    int source;

    Axis(int s, int d)
        : inc((qint64(s) << 16) / d)
        , cp(((d << 14) + s - 1) / s)
        , source(s)
    {
    }
    int first(int i) const { return int((i * inc) >> 16); }
    int weight(int i) const { return int(((0x10000 - ((i * inc) & 0xffff)) * cp) >> 16); }
    int span() const { return int(inc >> 16) + 2; }
};

// Unsigned: a block's weighted sums reach 255 << 24, past int. The result bits are the ones the
// smooth scaler's int arithmetic gives, without its overflow.
struct Sum {
    quint32 r = 0, g = 0, b = 0, a = 0;
};

// Weighs one row of a block: the partly covered first pixel, then whole pixels, then whatever is
// left, so the total is exactly 1 << 14. Block 1 of the example gives 655 + 11 * 1311 + 1308 =
// 16384. `lastX` keeps rounding from reading past the row.
Sum rowSum(QRgb const* row, int x, int xap, int cx, int lastX)
{
    Sum s;
    auto add = [&](int px, int w) {
        const QRgb p = row[std::min(px, lastX)];
        s.r += quint32(qRed(p)) * quint32(w);
        s.g += quint32(qGreen(p)) * quint32(w);
        s.b += quint32(qBlue(p)) * quint32(w);
        s.a += quint32(qAlpha(p)) * quint32(w);
    };
    add(x, xap);
    int j;
    for (j = (1 << 14) - xap; j > cx; j -= cx)
        add(++x, cx);
    add(++x, j);
    return s;
}

QRgb block(QImage const& src, Axis const& ax, Axis const& ay, int bx, int by, bool opaque)
{
    const int x = ax.first(bx), xap = ax.weight(bx), cx = ax.cp;
    int y = ay.first(by);
    const int yap = ay.weight(by), cy = ay.cp;
    const int lastX = src.width() - 1, lastY = src.height() - 1;
    auto line = [&](int row) { return reinterpret_cast<QRgb const*>(src.constScanLine(std::min(row, lastY))); };
    Sum s = rowSum(line(y), x, xap, cx, lastX);
    // Row sums drop 4 bits before the vertical weights are applied, so the largest total is 255 <<
    // 24 and fits 32 bits; the final >> 24 gives the average.
    quint32 r = (s.r >> 4) * quint32(yap), g = (s.g >> 4) * quint32(yap), b = (s.b >> 4) * quint32(yap),
            a = (s.a >> 4) * quint32(yap);
    int j;
    for (j = (1 << 14) - yap; j > cy; j -= cy) {
        s = rowSum(line(++y), x, xap, cx, lastX);
        r += (s.r >> 4) * quint32(cy);
        g += (s.g >> 4) * quint32(cy);
        b += (s.b >> 4) * quint32(cy);
        a += (s.a >> 4) * quint32(cy);
    }
    s = rowSum(line(++y), x, xap, cx, lastX);
    r += (s.r >> 4) * quint32(j);
    g += (s.g >> 4) * quint32(j);
    b += (s.b >> 4) * quint32(j);
    a += (s.a >> 4) * quint32(j);
    return opaque ? qRgb(int(r >> 24), int(g >> 24), int(b >> 24)) : qRgba(int(r >> 24), int(g >> 24), int(b >> 24), int(a >> 24));
}

} // namespace

QImage mosaicPicture(QImage const& image)
{
    const QSize grid = blockGrid(image.size());
    return image.scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QRect mosaicSourceRect(QSize imageSize, QRect area)
{
    area &= QRect(QPoint(0, 0), imageSize);
    if (area.isEmpty())
        return {};
    const QSize grid = blockGrid(imageSize);
    if (imageSize.width() < 2 || imageSize.height() < 2)
        return QRect(QPoint(0, 0), imageSize);
    const QList<int> mx = nearestMap(grid.width(), imageSize.width(), true);
    const QList<int> my = nearestMap(grid.height(), imageSize.height(), false);
    const Axis ax(imageSize.width(), grid.width()), ay(imageSize.height(), grid.height());
    // Errs on the wide side: with 100 columns, an area over columns 15 to 20 lies in block 1 and
    // yields 12 to 26, while that block reads 12 to 24.
    const QRect source(QPoint(ax.first(mx[area.left()]), ay.first(my[area.top()])),
                       QPoint(ax.first(mx[area.right()]) + ax.span(), ay.first(my[area.bottom()]) + ay.span()));
    return source & QRect(QPoint(0, 0), imageSize);
}

QImage mosaicPictureArea(QImage const& image, QRect area)
{
    area &= image.rect();
    if (area.isEmpty())
        return {};
    const QImage src = scalable(image);
    // A single row or column is not scaled down along that axis; it is cheap to do whole.
    if (src.width() < 2 || src.height() < 2)
        return mosaicPicture(src).copy(area);
    const QSize grid = blockGrid(src.size());
    const QList<int> mx = nearestMap(grid.width(), src.width(), true);
    const QList<int> my = nearestMap(grid.height(), src.height(), false);
    const Axis ax(src.width(), grid.width()), ay(src.height(), grid.height());
    const bool opaque = src.format() == QImage::Format_RGB32;

    const int bx0 = mx[area.left()], bx1 = mx[area.right()];
    const int by0 = my[area.top()], by1 = my[area.bottom()];
    const int blocksWide = bx1 - bx0 + 1;
    // Each touched block is averaged once and stored relative to (bx0, by0). A 20 x 20 area
    // touches at most 3 x 3 blocks, so 9 averages serve 400 pixels.
    QList<QRgb> blocks(qsizetype(blocksWide) * (by1 - by0 + 1));
    for (int by = by0; by <= by1; ++by) {
        for (int bx = bx0; bx <= bx1; ++bx)
            blocks[(by - by0) * blocksWide + (bx - bx0)] = block(src, ax, ay, bx, by, opaque);
    }

    QImage out(area.size(), src.format());
    for (int y = 0; y < area.height(); ++y) {
        QRgb const* blockRow = blocks.constData() + (my[area.top() + y] - by0) * blocksWide;
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < area.width(); ++x)
            line[x] = blockRow[mx[area.left() + x] - bx0];
    }
    return out;
}
