#include "scroll/long_stitch_state.h"

#include "app/kavelo_i18n.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/mman.h>

namespace {

QString stitchText(char const* source)
{
    return KaveloI18n::tr("LongCapture", source);
}

QImage normalizedFrame(QImage const& frame)
{
    if (frame.isNull() || frame.format() == QImage::Format_RGB32)
        return frame;
    return frame.convertToFormat(QImage::Format_RGB32);
}

// A read-only view of the first `rows` rows, sharing the image's memory.
QImage rowsView(QImage const& image, int rows)
{
    return QImage(image.constBits(), image.width(), rows, image.bytesPerLine(), image.format());
}

// Writes the transposition of `source` (RGB32) into `target`, reusing its memory when it can.
void transposeInto(QImage const& source, QImage& target)
{
    const int width = source.width();
    const int height = source.height();
    if (target.width() != height || target.height() != width || target.format() != QImage::Format_RGB32
        || !target.isDetached())
        target = QImage(height, width, QImage::Format_RGB32);
    if (target.isNull())
        return;
    // Tiles keep both the rows read and the rows written in cache.
    constexpr int tile = 64;
    const qsizetype sourceStride = source.bytesPerLine() / 4;
    const qsizetype targetStride = target.bytesPerLine() / 4;
    const auto* from = reinterpret_cast<QRgb const*>(source.constBits());
    auto* to = reinterpret_cast<QRgb*>(target.bits());
    for (int y0 = 0; y0 < height; y0 += tile) {
        const int y1 = std::min(height, y0 + tile);
        for (int x0 = 0; x0 < width; x0 += tile) {
            const int x1 = std::min(width, x0 + tile);
            for (int x = x0; x < x1; ++x) {
                QRgb* out = to + x * targetStride;
                for (int y = y0; y < y1; ++y)
                    out[y] = from[y * sourceStride + x];
            }
        }
    }
}

void releaseCanvasBlock(void* info)
{
    auto* block = static_cast<CanvasBlock*>(info);
    if (block->owned)
        munmap(block->data, block->bytes);
    delete block;
}

// A canvas over pages mapped for it alone, so that growing it moves the mapping instead of copying
// hundreds of MiB within a sampling tick (see LongStitchState::ensureCanvasRows).
QImage canvasOver(uchar* data, int width, int height, CanvasBlock*& block)
{
    block = new CanvasBlock {data, size_t(width) * 4 * size_t(height), true};
    QImage image(data, width, height, qsizetype(width) * 4, QImage::Format_RGB32, releaseCanvasBlock, block);
    if (image.isNull()) {
        releaseCanvasBlock(block);
        block = nullptr;
    }
    return image;
}

// Identifies an image's data for good: the serial number is never reused.
qint64 serialOf(QImage const& image)
{
    return image.cacheKey() >> 32;
}

// Fresh pages are zero, which reads as black in RGB32.
QImage newCanvas(int width, int height, CanvasBlock*& block)
{
    block = nullptr;
    if (width <= 0 || height <= 0)
        return {};
    void* data = mmap(nullptr, size_t(width) * 4 * size_t(height), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? QImage() : canvasOver(static_cast<uchar*>(data), width, height, block);
}

}

bool fitsSizeLimit(qint64 bytesPerLine, qint64 length, qint64 rows, qint64 maxBytes)
{
    return bytesPerLine * length + bytesPerLine * rows <= maxBytes;
}

QImage transposeImage(QImage const& image)
{
    if (image.isNull())
        return {};
    QImage transposed;
    transposeInto(normalizedFrame(image), transposed);
    return transposed;
}

void copyImageRows(QImage& destination, int destinationRow, QImage const& source, int sourceRow, int count)
{
    if (count <= 0)
        return;
    const qsizetype bytes = std::min(destination.bytesPerLine(), source.bytesPerLine());
    for (int i = 0; i < count; ++i)
        std::memcpy(destination.scanLine(destinationRow + i), source.constScanLine(sourceRow + i), size_t(bytes));
}

bool imageRowsEqual(QImage const& a, int aRow, QImage const& b, int bRow, int count)
{
    if (aRow < 0 || bRow < 0 || count <= 0 || a.height() - aRow < count || b.height() - bRow < count)
        return false;
    const qsizetype bytes = std::min(a.bytesPerLine(), b.bytesPerLine());
    for (int i = 0; i < count; ++i) {
        if (std::memcmp(a.constScanLine(aRow + i), b.constScanLine(bRow + i), size_t(bytes)) != 0)
            return false;
    }
    return true;
}

QByteArray frameSignature(QImage const& image)
{
    if (image.isNull())
        return {};
    const QImage small = image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    QByteArray signature;
    signature.reserve(256);
    for (int y = 0; y < 16; ++y)
        signature.append(reinterpret_cast<char const*>(small.constScanLine(y)), 16);
    return signature;
}

void LongStitchState::clear()
{
    workspace.referenceLength = -1;
    canvas = QImage();
    workspace.canvasBlock = nullptr;
    length = 0;
    segments.clear();
}

void LongStitchState::begin(QImage const& frame, Qt::Orientation newOrientation)
{
    clear();
    orientation = newOrientation;
    QImage first = normalizedFrame(frame);
    if (first.isNull())
        return;
    if (orientation == Qt::Horizontal)
        first = transposeImage(first);
    const int height = first.height();
    frameLength = height;
    canvas = newCanvas(first.width(), std::max(64, 2 * height), workspace.canvasBlock);
    workspace.canvasSerial = serialOf(canvas);
    if (canvas.isNull())
        return;
    copyImageRows(canvas, 0, first, 0, height);
    length = height;
}

StitchResult LongStitchState::appendFrame(QImage const& input)
{
    StitchResult result;
    QImage frame = normalizedFrame(input);
    if (canvas.isNull() || length <= 0 || frame.isNull()) {
        result.message = stitchText("没有可用的首帧，请重新开始。");
        return result;
    }
    if (orientation == Qt::Horizontal) {
        transposeInto(frame, workspace.transposedFrame);
        frame = workspace.transposedFrame;
    }
    const int height = frame.height();
    // Every frame of a stitch has the first frame's size; a taller one would read above the canvas.
    if (frame.width() != canvas.width() || height != frameLength || height < 8 || length < height) {
        result.message = stitchText("采样画面尺寸发生变化，请重新开始长截图。");
        return result;
    }
    if (imageRowsEqual(canvas, length - height, frame, 0, height)) {
        result.status = StitchStatus::Unchanged;
        result.message = stitchText("画面没有变化");
        return result;
    }
    // The reference is the stitched picture alone: the spare rows below it are no content, and
    // their black would put an edge along its last row.
    StitchWorkspace& w = workspace;
    if (w.referenceLength != length || w.referenceCanvas != canvas.cacheKey())
        w.matcher.setReference(rowsView(canvas, length), height);
    w.referenceLength = length;
    w.referenceCanvas = canvas.cacheKey();
    const FrameMatch match = w.matcher.match(frame, searchRange(height));
    switch (match.reason) {
    case MatchReason::Matched: break;
    case MatchReason::Jitter:
        result.status = StitchStatus::Unchanged;
        result.message = stitchText("画面没有变化");
        return result;
    case MatchReason::Uniform:
    case MatchReason::NoOverlap:
    case MatchReason::PastLargestShift:
        result.status = StitchStatus::NoOverlap;
        result.score = std::max(match.score, 0.0);
        result.message = match.reason == MatchReason::Uniform ? stitchText("选区内容过于单调，无法识别滚动位置")
                                                              : stitchText("未识别到重叠区域");
        return result;
    }
    return append(frame, match);
}

StitchResult LongStitchState::append(QImage const& frame, FrameMatch const& match)
{
    StitchResult result;
    const int height = frame.height();
    const int shift = match.shift;
    if (!fitsSizeLimit(canvas.bytesPerLine(), length, shift, maxBytes) || !ensureCanvasRows(length + shift)) {
        result.status = StitchStatus::SizeLimit;
        result.message = stitchText("长截图已达到大小上限，请先完成并保存。");
        return result;
    }
    copyImageRows(canvas, length, frame, height - shift, shift);
    length += shift;
    segments.append(shift);
    workspace.matcher.advanceReference(rowsView(canvas, length), shift);
    workspace.referenceLength = length;
    workspace.referenceCanvas = canvas.cacheKey();
    result.status = StitchStatus::Appended;
    result.appended = shift;
    result.overlap = height - shift;
    result.score = match.score;
    return result;
}

QImage LongStitchState::resultImage() const
{
    if (canvas.isNull() || length <= 0)
        return {};
    if (orientation == Qt::Vertical)
        return canvas.copy(0, 0, canvas.width(), length);
    return transposeImage(rowsView(canvas, length));
}

StitchPreview LongStitchState::previewThumbnail(QSize const& target) const
{
    StitchPreview preview;
    if (canvas.isNull() || length <= 0 || target.width() <= 0 || target.height() <= 0)
        return preview;
    const bool vertical = orientation == Qt::Vertical;
    // The picture in screen orientation is only ever looked at through sizes: the canvas is
    // reduced and scaled in stitch orientation and only the small thumbnail is transposed.
    const QImage stitched = rowsView(canvas, length);
    auto screenSize = [vertical](QSize size) { return vertical ? size : size.transposed(); };
    const QSize picture = screenSize(stitched.size());

    QSize reduced(std::max(1, picture.width() / 2), std::max(1, picture.height() / 2));
    while (reduced.width() > 2 * target.width() && reduced.height() > 2 * target.height())
        reduced = QSize(std::max(1, reduced.width() / 2), std::max(1, reduced.height() / 2));
    const QImage small = reduced.width() < picture.width()
        ? stitched.scaled(screenSize(reduced), Qt::IgnoreAspectRatio, Qt::FastTransformation)
        : stitched;
    const QSize thumbnailSize = screenSize(small.size()).scaled(target, Qt::KeepAspectRatio);
    const QImage scaled = small.scaled(screenSize(thumbnailSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    preview.thumbnail = vertical ? scaled.copy() : transposeImage(scaled);
    if (preview.thumbnail.isNull())
        return preview;

    const qreal along = vertical ? picture.height() : picture.width();
    const qreal thumbnailAlong = vertical ? preview.thumbnail.height() : preview.thumbnail.width();
    const qreal ratio = thumbnailAlong / std::max<qreal>(1, along);
    const qreal start = std::max<qreal>(0, along - frameLength) * ratio;
    const qreal extent = std::min<qreal>(frameLength, along) * ratio;
    preview.highlight = vertical ? QRectF(0, start, preview.thumbnail.width(), extent)
                                 : QRectF(start, 0, extent, preview.thumbnail.height());
    return preview;
}

bool LongStitchState::ensureCanvasRows(int rows)
{
    if (canvas.isNull())
        return false;
    if (canvas.height() >= rows)
        return true;
    // Doubling amortises the copies; the cap keeps a grown canvas within the size limit.
    const qint64 maxRows = std::max<qint64>(rows, maxBytes / std::max<qsizetype>(1, canvas.bytesPerLine()));
    const qint64 wanted = std::max<qint64>({rows, 2 * qint64(canvas.height()), 256});
    const int height = int(std::min<qint64>({wanted, maxRows, std::numeric_limits<int>::max()}));
    const int width = canvas.width();
    const int oldHeight = canvas.height();
    const size_t bytesPerLine = size_t(width) * 4;
    CanvasBlock* block = workspace.canvasBlock;
    if (block && serialOf(canvas) == workspace.canvasSerial && canvas.isDetached()) {
        // The kernel moves the pages to the larger mapping; the new rows are fresh (black) pages.
        uchar* data = block->data;
        const size_t bytes = block->bytes;
        block->owned = false;
        canvas = QImage();
        workspace.canvasBlock = nullptr;
        int grownHeight = height;
        void* grown = mremap(data, bytes, bytesPerLine * size_t(height), MREMAP_MAYMOVE);
        if (grown == MAP_FAILED && height > rows) {
            grownHeight = rows;
            grown = mremap(data, bytes, bytesPerLine * size_t(rows), MREMAP_MAYMOVE);
        }
        const bool failed = grown == MAP_FAILED;
        canvas = canvasOver(failed ? data : static_cast<uchar*>(grown), width, failed ? oldHeight : grownHeight,
                            workspace.canvasBlock);
        workspace.canvasSerial = serialOf(canvas);
        return !failed;
    }
    // The canvas is shared with a copy of the state: grow by copying.
    CanvasBlock* grownBlock = nullptr;
    QImage grown = newCanvas(width, height, grownBlock);
    if (grown.isNull() && height > rows)
        grown = newCanvas(width, rows, grownBlock);
    if (grown.isNull())
        return false;
    const int kept = std::min(length, grown.height());
    copyImageRows(grown, 0, canvas, 0, kept);
    canvas = std::move(grown);
    workspace.canvasBlock = grownBlock;
    workspace.canvasSerial = serialOf(canvas);
    return true;
}
