#include "record/video_frame_image.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

// One matrix and range as tables: each luma and chroma value's share of red, green and blue, in
// fixed point with 16 fractional bits, so a pixel costs three sums and three table clamps.
struct YuvToRgb {
    int luma[256];
    int crToRed[256];
    int chromaToGreen[256][2]; // cb's share, cr's share
    int cbToBlue[256];
    // From 8-bit samples the sums stay within about -300..+560: the clamp table covers -512..1023.
    uchar clamped[1536];

    YuvToRgb(QVideoFrameFormat::ColorSpace space, bool fullRange)
    {
        double kr = 0.299;
        double kb = 0.114;
        if (space == QVideoFrameFormat::ColorSpace_BT709) {
            kr = 0.2126;
            kb = 0.0722;
        } else if (space == QVideoFrameFormat::ColorSpace_BT2020) {
            kr = 0.2627;
            kb = 0.0593;
        }
        const double kg = 1.0 - kr - kb;
        const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0;
        const double chromaScale = fullRange ? 1.0 : 255.0 / 224.0;
        const int lumaOffset = fullRange ? 0 : 16;
        auto fixed = [](double value) { return static_cast<int>(std::lround(value * 65536.0)); };
        for (int v = 0; v < 256; ++v) {
            luma[v] = fixed((v - lumaOffset) * lumaScale) + 32768;
            const double c = (v - 128) * chromaScale;
            crToRed[v] = fixed(2.0 * (1.0 - kr) * c);
            chromaToGreen[v][0] = fixed(-2.0 * kb * (1.0 - kb) / kg * c);
            chromaToGreen[v][1] = fixed(-2.0 * kr * (1.0 - kr) / kg * c);
            cbToBlue[v] = fixed(2.0 * (1.0 - kb) * c);
        }
        for (int i = 0; i < 1536; ++i)
            clamped[i] = uchar(std::clamp(i - 512, 0, 255));
    }

    QRgb pixel(int lumaShare, int red, int green, int blue) const
    {
        auto channel = [this](int value) { return clamped[(value >> 16) + 512]; };
        return qRgb(channel(lumaShare + red), channel(lumaShare + green), channel(lumaShare + blue));
    }
};

// Where the three components of a 4:2:0 planar or semi-planar frame lie.
struct YuvLayout {
    uchar const* y = nullptr;
    uchar const* cb = nullptr;
    uchar const* cr = nullptr;
    int yStride = 0;
    int chromaStride = 0;
    int chromaStep = 1; // bytes between two chroma samples of a row: 2 when interleaved
};

bool yuvLayout(QVideoFrame const& frame, YuvLayout& layout)
{
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12: {
        const bool swapped = frame.pixelFormat() == QVideoFrameFormat::Format_YV12;
        layout.cb = frame.bits(swapped ? 2 : 1);
        layout.cr = frame.bits(swapped ? 1 : 2);
        layout.chromaStep = 1;
        break;
    }
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21: {
        uchar const* pairs = frame.bits(1);
        const bool swapped = frame.pixelFormat() == QVideoFrameFormat::Format_NV21;
        layout.cb = pairs + (swapped ? 1 : 0);
        layout.cr = pairs + (swapped ? 0 : 1);
        layout.chromaStep = 2;
        break;
    }
    default:
        return false;
    }
    layout.y = frame.bits(0);
    layout.yStride = frame.bytesPerLine(0);
    layout.chromaStride = frame.bytesPerLine(1);
    return layout.y && layout.cb && layout.cr;
}

QImage convertYuv(YuvLayout const& layout, QSize size, YuvToRgb const& toRgb)
{
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int row = 0; row < size.height(); ++row) {
        uchar const* luma = layout.y + qsizetype(row) * layout.yStride;
        const qsizetype chromaRow = qsizetype(row >> 1) * layout.chromaStride;
        uchar const* cb = layout.cb + chromaRow;
        uchar const* cr = layout.cr + chromaRow;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        // Two pixels of a row share one chroma sample.
        for (int x = 0; x < size.width(); x += 2) {
            const int chroma = (x >> 1) * layout.chromaStep;
            const int red = toRgb.crToRed[cr[chroma]];
            const int green = toRgb.chromaToGreen[cb[chroma]][0] + toRgb.chromaToGreen[cr[chroma]][1];
            const int blue = toRgb.cbToBlue[cb[chroma]];
            out[x] = toRgb.pixel(toRgb.luma[luma[x]], red, green, blue);
            if (x + 1 < size.width())
                out[x + 1] = toRgb.pixel(toRgb.luma[luma[x + 1]], red, green, blue);
        }
    }
    return image;
}

// The tables for one matrix and range, built on first use: they depend on nothing else, and a
// frame asks for them many times a second.
YuvToRgb const& yuvToRgb(QVideoFrameFormat::ColorSpace space, bool fullRange)
{
    static const auto tables = [] {
        using Space = QVideoFrameFormat::ColorSpace;
        std::array<std::unique_ptr<YuvToRgb const>, 6> built;
        const Space spaces[] = {QVideoFrameFormat::ColorSpace_BT601, QVideoFrameFormat::ColorSpace_BT709,
                                QVideoFrameFormat::ColorSpace_BT2020};
        for (int i = 0; i < 6; ++i)
            built[size_t(i)] = std::make_unique<YuvToRgb const>(spaces[i / 2], i % 2 == 1);
        return built;
    }();
    const int matrix = space == QVideoFrameFormat::ColorSpace_BT709 ? 1 : space == QVideoFrameFormat::ColorSpace_BT2020 ? 2 : 0;
    return *tables[size_t(matrix * 2 + (fullRange ? 1 : 0))];
}

// An untagged frame is read with the usual matrix for its height: BT.601 below 720 lines, BT.709 from there.
QVideoFrameFormat::ColorSpace effectiveColorSpace(QVideoFrameFormat::ColorSpace tagged, int height)
{
    switch (tagged) {
    case QVideoFrameFormat::ColorSpace_BT601:
    case QVideoFrameFormat::ColorSpace_BT709:
    case QVideoFrameFormat::ColorSpace_BT2020:
        return tagged;
    default:
        return height >= 720 ? QVideoFrameFormat::ColorSpace_BT709 : QVideoFrameFormat::ColorSpace_BT601;
    }
}

QImage copyPackedRgb(QVideoFrame const& frame)
{
    const QImage::Format format = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
    if (format == QImage::Format_Invalid)
        return {};
    const QImage view(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), format);
    // The view points into the mapped frame: the result must own its pixels.
    return format == QImage::Format_RGB32 ? view.copy() : view.convertToFormat(QImage::Format_RGB32);
}

}

QImage imageFromVideoFrame(QVideoFrame const& frame)
{
    if (!frame.isValid())
        return {};
    // A layout not handled here, or a frame that cannot be mapped (none of the recorder's formats
    // decodes to such), still shows, through Qt.
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly))
        return frame.toImage();
    QImage image;
    YuvLayout layout;
    if (yuvLayout(mapped, layout)) {
        const QVideoFrameFormat format = mapped.surfaceFormat();
        image = convertYuv(layout, mapped.size(),
                           yuvToRgb(effectiveColorSpace(format.colorSpace(), mapped.height()),
                                    format.colorRange() == QVideoFrameFormat::ColorRange_Full));
    } else {
        image = copyPackedRgb(mapped);
    }
    mapped.unmap();
    return image.isNull() ? frame.toImage() : image;
}
