#include "scroll/long_stitch_state.h"

#include "app/kavelo_i18n.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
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

// A canvas over pages mapped for it alone (`bytes` of them, maybe more than its rows need), so that
// growing it never copies hundreds of MiB within a sampling tick (see LongStitchState::ensureCanvasRows).
QImage canvasOver(uchar* data, int width, int height, size_t bytes, CanvasBlock*& block)
{
    block = new CanvasBlock {data, bytes, true};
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

// Fresh pages are zero, which reads as black in RGB32. The mapping reserves address space for
// `reserveBytes` where it can: the kernel gives pages only to rows written, and the canvas grows
// into the reserve without a copy or a move.
QImage newCanvas(int width, int height, qint64 reserveBytes, CanvasBlock*& block)
{
    block = nullptr;
    if (width <= 0 || height <= 0)
        return {};
    const size_t needed = size_t(width) * 4 * size_t(height);
    const size_t reserved = std::max(needed, size_t(std::max<qint64>(0, reserveBytes)));
    size_t bytes = reserved;
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED && reserved > needed) {
        bytes = needed;
        data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    if (data == MAP_FAILED)
        return {};
    // Rows are written a few hundred at a time as the stitch grows: whole huge pages fault in
    // once per 2 MiB rather than a fault per 4 KiB page within a sampling tick.
    madvise(data, bytes, MADV_HUGEPAGE);
    return canvasOver(static_cast<uchar*>(data), width, height, bytes, block);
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
    lastBottomBand = 0;
    lastGrab = QImage();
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
    canvas = newCanvas(first.width(), std::max(64, 2 * height), maxBytes, workspace.canvasBlock);
    workspace.canvasSerial = serialOf(canvas);
    if (canvas.isNull())
        return;
    copyImageRows(canvas, 0, first, 0, height);
    lastGrab = first;
    length = height;
    lastWrittenRow = length;
    unconfirmedRow = length;
}

StitchResult LongStitchState::appendFrame(QImage const& input, FrameMotion motion)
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
    // A program part-way through a repaint still shows, below what it painted, what the screen
    // showed before.
    int unmovedSinceLastGrab = 0;
    if (motion == FrameMotion::Moving && lastGrab.size() == frame.size()) {
        while (unmovedSinceLastGrab < height
               && imageRowsEqual(frame, height - 1 - unmovedSinceLastGrab, lastGrab, height - 1 - unmovedSinceLastGrab, 1))
            ++unmovedSinceLastGrab;
    }
    // A transposed frame keeps its buffer, and the buffer it replaces takes the next one.
    if (orientation == Qt::Horizontal)
        std::swap(lastGrab, workspace.transposedFrame);
    else
        lastGrab = frame;
    if (imageRowsEqual(canvas, length - height, frame, 0, height)) {
        // The page at rest shows the rows as they were. A grab while it moves may come in the same
        // pause of a repaint as the one before and prove nothing.
        if (motion == FrameMotion::AtRest)
            unconfirmedRow = length;
        result.status = StitchStatus::Unchanged;
        result.message = stitchText("画面没有变化");
        return result;
    }
    // The program finished painting a view whose unfinished grab was appended: the later view wins.
    if (motion == FrameMotion::AtRest && repairLastAppend(frame)) {
        unconfirmedRow = length;
        result.status = StitchStatus::Unchanged;
        result.message = stitchText("画面没有变化");
        return result;
    }
    // The reference is the stitched picture alone: the spare rows below it are no content, and
    // their black would put an edge along its last row.
    const QImage stitched = rowsView(canvas, length);
    StitchWorkspace& w = workspace;
    if (w.referenceLength != length || w.referenceCanvas != canvas.cacheKey())
        w.matcher.setReference(stitched, height);
    w.referenceLength = length;
    w.referenceCanvas = canvas.cacheKey();
    const Placement placement = placeFrame(w.matcher, stitched, frame, motion,
                                           {length, unconfirmedRow, lastWrittenRow, lastBottomBand},
                                           unmovedSinceLastGrab);
    lastBottomBand = placement.bottomBand;
    return resultOf(frame, placement, motion);
}

StitchResult LongStitchState::resultOf(QImage const& frame, Placement const& placement, FrameMotion motion)
{
    StitchResult result;
    FrameMatch const& match = placement.match;
    switch (match.reason) {
    case MatchReason::Matched:
        return append(frame, match.shift, placement.keptTop, match.score, motion, placement.unconfirmedAgree,
                      placement.untrustedBottom);
    case MatchReason::Jitter:
        // The page at rest shows the stitched rows where they are.
        if (motion == FrameMotion::AtRest && match.shift == 0)
            unconfirmedRow = length;
        result.status = StitchStatus::Unchanged;
        result.message = stitchText("画面没有变化");
        break;
    case MatchReason::FixedBar:
        result.status = StitchStatus::FixedBar;
        result.message = stitchText("选区内有固定不动的栏，无法识别滚动位置，请调整选区避开它");
        break;
    case MatchReason::Repeated:
        result.status = StitchStatus::Repeated;
        result.message = stitchText("选区内容重复，无法分辨滚动了多少，请调整选区或滚到内容不同处");
        break;
    case MatchReason::Uniform:
    case MatchReason::NoOverlap:
    case MatchReason::PastLargestShift:
    case MatchReason::NotExact:
        result.status = StitchStatus::NoOverlap;
        result.score = std::max(match.score, 0.0);
        result.message = match.reason == MatchReason::Uniform ? stitchText("选区内容过于单调，无法识别滚动位置")
                                                              : stitchText("未识别到重叠区域");
        break;
    }
    return result;
}

StitchResult LongStitchState::append(QImage const& frame, int shift, int keptTop, double score, FrameMotion motion,
                                     bool unconfirmedAgree, int untrustedBottom)
{
    StitchResult result;
    const int height = frame.height();
    // Rows at the bottom that a moving frame cannot vouch for are neither written nor appended.
    const int trusted = height - untrustedBottom;
    const int added = shift - untrustedBottom;
    if (added <= 0) {
        result.status = StitchStatus::Unchanged;
        result.message = stitchText("画面没有变化");
        return result;
    }
    if (!fitsSizeLimit(canvas.bytesPerLine(), length, added, maxBytes) || !ensureCanvasRows(length + added)) {
        result.status = StitchStatus::SizeLimit;
        result.message = stitchText("长截图已达到大小上限，请先完成并保存。");
        return result;
    }
    // The frame's rows below its top band land where the match puts them. In the overlap the later
    // view wins (an earlier frame may have been grabbed half painted), a run of differing rows at a
    // time; a run cut by the frame's top edge is left as it was, so that an area that changes by
    // itself (a spinner) keeps one whole state. The new rows follow, and a fixed bottom band moves
    // down to the end, so it is kept once.
    const int base = length - height + shift;
    const int overlapEnd = std::min(height - shift, trusted);
    const size_t rowBytes = size_t(std::min(canvas.bytesPerLine(), frame.bytesPerLine()));
    auto differs = [&](int y) { return std::memcmp(canvas.constScanLine(base + y), frame.constScanLine(y), rowBytes) != 0; };
    int firstChanged = height - shift;
    for (int y = keptTop; y < overlapEnd;) {
        if (!differs(y)) {
            ++y;
            continue;
        }
        const int start = y;
        while (y < overlapEnd && differs(y))
            ++y;
        if (start == keptTop)
            continue;
        copyImageRows(canvas, base + start, frame, start, y - start);
        firstChanged = std::min(firstChanged, start);
    }
    copyImageRows(canvas, length, frame, height - shift, added);
    lastWrittenRow = base + firstChanged;
    // A frame at rest shows the page as it is; a moving one confirms the rows it showed as they
    // were, and its own wait for the next frame.
    if (motion == FrameMotion::AtRest)
        unconfirmedRow = length + added;
    else if (unconfirmedAgree)
        unconfirmedRow = length;
    length += added;
    segments.append(added);
    workspace.matcher.advanceReference(rowsView(canvas, length), added, firstChanged + untrustedBottom);
    workspace.referenceLength = length;
    workspace.referenceCanvas = canvas.cacheKey();
    result.status = StitchStatus::Appended;
    result.appended = added;
    result.overlap = height - added;
    result.score = score;
    return result;
}

bool LongStitchState::repairLastAppend(QImage const& frame)
{
    const int height = frame.height();
    const int previous = length - height;
    int firstDiffering = 0;
    bool stayedPut = false;
    while (firstDiffering < height && imageRowsEqual(canvas, previous + firstDiffering, frame, firstDiffering, 1)) {
        stayedPut = stayedPut || !rowIsPlain(frame, firstDiffering);
        ++firstDiffering;
    }
    // Rows that show something at their place, as many as a match needs, and rows written by the
    // last append below them: the view stood still and only its unfinished part differs.
    if (firstDiffering >= height || !stayedPut || firstDiffering < minimumOverlapRows(height)
        || previous + firstDiffering < lastWrittenRow)
        return false;
    StitchWorkspace& w = workspace;
    const bool referenceInStep = w.referenceLength == length && w.referenceCanvas == canvas.cacheKey();
    copyImageRows(canvas, previous + firstDiffering, frame, firstDiffering, height - firstDiffering);
    if (referenceInStep) {
        w.matcher.advanceReference(rowsView(canvas, length), 0, firstDiffering);
        w.referenceCanvas = canvas.cacheKey();
    } else {
        w.referenceLength = -1;
    }
    return true;
}

void LongStitchState::keepConfirmedRows()
{
    while (length > unconfirmedRow && !segments.isEmpty()) {
        const int dropped = std::min(segments.last(), length - unconfirmedRow);
        segments.last() -= dropped;
        length -= dropped;
        if (segments.last() == 0)
            segments.removeLast();
    }
    unconfirmedRow = length;
    lastWrittenRow = std::min(lastWrittenRow, length);
    workspace.referenceLength = -1;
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
        // The canvas alone uses its block: a taller image over the same pages replaces it. Within
        // the reserve that is all; past it the kernel moves the pages to a larger mapping.
        uchar* data = block->data;
        const size_t bytes = block->bytes;
        block->owned = false;
        canvas = QImage();
        workspace.canvasBlock = nullptr;
        int grownHeight = height;
        void* grown = data;
        size_t grownBytes = bytes;
        if (bytesPerLine * size_t(height) > bytes) {
            grownBytes = bytesPerLine * size_t(height);
            grown = mremap(data, bytes, grownBytes, MREMAP_MAYMOVE);
            if (grown == MAP_FAILED && height > rows) {
                grownHeight = rows;
                grownBytes = bytesPerLine * size_t(rows);
                grown = mremap(data, bytes, grownBytes, MREMAP_MAYMOVE);
            }
        }
        const bool failed = grown == MAP_FAILED;
        canvas = failed ? canvasOver(data, width, oldHeight, bytes, workspace.canvasBlock)
                        : canvasOver(static_cast<uchar*>(grown), width, grownHeight, grownBytes, workspace.canvasBlock);
        workspace.canvasSerial = serialOf(canvas);
        return !failed;
    }
    // The canvas is shared with a copy of the state: grow by copying.
    CanvasBlock* grownBlock = nullptr;
    QImage grown = newCanvas(width, height, maxBytes, grownBlock);
    if (grown.isNull() && height > rows)
        grown = newCanvas(width, rows, maxBytes, grownBlock);
    if (grown.isNull())
        return false;
    const int kept = std::min(length, grown.height());
    copyImageRows(grown, 0, canvas, 0, kept);
    canvas = std::move(grown);
    workspace.canvasBlock = grownBlock;
    workspace.canvasSerial = serialOf(canvas);
    return true;
}
