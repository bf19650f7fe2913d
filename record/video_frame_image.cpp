#include "record/video_frame_image.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>

namespace {

// Fixed-point (16 fractional bits) conversion factors of one matrix and range.
struct YuvToRgb {
    int yOffset = 16;
    int yScale = 0;
    int crToRed = 0;
    int cbToGreen = 0;
    int crToGreen = 0;
    int cbToBlue = 0;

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
        auto fixed = [](double value) { return static_cast<int>(std::lround(value * 65536.0)); };
        yOffset = fullRange ? 0 : 16;
        yScale = fixed(lumaScale);
        crToRed = fixed(2.0 * (1.0 - kr) * chromaScale);
        cbToGreen = fixed(2.0 * kb * (1.0 - kb) / kg * chromaScale);
        crToGreen = fixed(2.0 * kr * (1.0 - kr) / kg * chromaScale);
        cbToBlue = fixed(2.0 * (1.0 - kb) * chromaScale);
    }

    QRgb operator()(int y, int cb, int cr) const
    {
        const int luma = (y - yOffset) * yScale + 32768;
        cb -= 128;
        cr -= 128;
        auto channel = [](int value) { return std::clamp(value >> 16, 0, 255); };
        return qRgb(channel(luma + crToRed * cr), channel(luma - cbToGreen * cb - crToGreen * cr),
                    channel(luma + cbToBlue * cb));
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
        for (int x = 0; x < size.width(); ++x) {
            const int chroma = (x >> 1) * layout.chromaStep;
            out[x] = toRgb(luma[x], cb[chroma], cr[chroma]);
        }
    }
    return image;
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
        const YuvToRgb toRgb(effectiveColorSpace(format.colorSpace(), mapped.height()),
                             format.colorRange() == QVideoFrameFormat::ColorRange_Full);
        image = convertYuv(layout, mapped.size(), toRgb);
    } else {
        image = copyPackedRgb(mapped);
    }
    mapped.unmap();
    return image.isNull() ? frame.toImage() : image;
}
