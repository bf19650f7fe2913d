#include "app/icon_container_check.h"

#include <QByteArrayView>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr char pngMagic[] = "\x89PNG\r\n\x1a\n";
// An image's first bytes: a PNG's signature and IHDR chunk, or a bitmap's info header.
constexpr qint64 imageHeadBytes = 24;
// Room for a PNG's chunks besides its pixels (text, colour profile).
constexpr qint64 pngChunkRoom = 1024 * 1024;
// Real Apple icons hold a few dozen blocks; walking millions of tiny ones would take as long as
// reading the whole file.
constexpr int maxIcnsBlocks = 1024;

constexpr quint32 fourCc(char const (&name)[5])
{
    return quint32(uchar(name[0])) << 24 | quint32(uchar(name[1])) << 16 | quint32(uchar(name[2])) << 8 | uchar(name[3]);
}

template<typename Number>
std::optional<Number> numberAt(QByteArrayView bytes, qsizetype offset, bool bigEndian)
{
    if (offset < 0 || offset > bytes.size() - qsizetype(sizeof(Number)))
        return std::nullopt;
    Number value;
    std::memcpy(&value, bytes.data() + offset, sizeof(Number));
    return bigEndian ? qFromBigEndian(value) : qFromLittleEndian(value);
}

// Fewer bytes than asked when the data ends first (or has just been cut short).
QByteArray readAt(QIODevice& device, qint64 offset, qint64 length)
{
    if (offset < 0 || !device.seek(offset))
        return {};
    return device.read(length);
}

bool fits(qint64 width, qint64 height, qint64 maxPixels)
{
    return width <= maxPixels && height <= maxPixels && width * height <= maxPixels;
}

// Encoded, an image needs at most its pixels at 8 bytes each (16-bit RGBA) and a filter byte a row,
// plus its other chunks.
qint64 largestEncoding(qint64 width, qint64 height)
{
    return width * height * 8 + height + pngChunkRoom;
}

// A wrapped PNG of `length` bytes whose first bytes are `head`: too large by the size its header
// declares, or longer than an image of that size can be. Anything else is the decoder's to judge.
bool pngTooMuch(QByteArrayView head, qint64 length, qint64 maxPixels)
{
    if (!head.startsWith(QByteArrayView(pngMagic, 8)) || head.size() < imageHeadBytes || head.sliced(12, 4) != "IHDR")
        return false;
    const qint64 width = *numberAt<quint32>(head, 16, true);
    const qint64 height = *numberAt<quint32>(head, 20, true);
    return !fits(width, height, maxPixels) || length > largestEncoding(width, height);
}

// Directory entries of 16 bytes after a 6-byte header; each image is a PNG or a bitmap without its
// file header. The reader reads an entry's PNG whole, as many bytes as the entry gives.
bool icoWrapsTooMuch(QIODevice& device, qint64 maxPixels)
{
    const int count = numberAt<quint16>(readAt(device, 0, 6), 4, false).value_or(0);
    const QByteArray directory = readAt(device, 6, qint64(count) * 16);
    for (qsizetype entry = 0; entry + 16 <= directory.size(); entry += 16) {
        const qint64 listedWidth = uchar(directory[entry]);
        const qint64 listedHeight = uchar(directory[entry + 1]);
        const qint64 length = *numberAt<quint32>(directory, entry + 8, false);
        const QByteArray head = readAt(device, *numberAt<quint32>(directory, entry + 12, false), imageHeadBytes);
        if (head.startsWith(QByteArrayView(pngMagic, 8))) {
            if (pngTooMuch(head, length, maxPixels))
                return true;
            continue;
        }
        // A bitmap takes its size from its own header when the directory lists 0 (256 or more);
        // that header counts the mask's rows too.
        const qint64 width = listedWidth ? listedWidth : std::abs(qint64(numberAt<qint32>(head, 4, false).value_or(0)));
        const qint64 height = listedHeight ? listedHeight : std::abs(qint64(numberAt<qint32>(head, 8, false).value_or(0))) / 2;
        if (!fits(width, height, maxPixels))
            return true;
    }
    return false;
}

struct IcnsBlock {
    quint32 type;
    qint64 data;
    qint64 length;
};

// The block whose 8-byte header (type, length with the header) starts at `at`, when it ends by `end`.
std::optional<IcnsBlock> icnsBlockAt(QIODevice& device, qint64 at, qint64 end)
{
    const QByteArray header = readAt(device, at, 8);
    const auto length = numberAt<quint32>(header, 4, true);
    if (!length || *length < 8 || at + *length > end)
        return std::nullopt;
    return IcnsBlock {*numberAt<quint32>(header, 0, true), at + 8, qint64(*length) - 8};
}

// The reader reads an entry's data whole unless it is one of the small fixed-size bitmaps.
bool icnsEntryTooMuch(QIODevice& device, qint64 data, qint64 length, qint64 maxPixels)
{
    return length > largestEncoding(maxPixels, 1) || pngTooMuch(readAt(device, data, imageHeadBytes), length, maxPixels);
}

// Blocks follow the 8-byte file header; the images are named, as the reader finds them, by a table
// of contents right after it, by the blocks themselves, and by the blocks inside variant blocks.
bool icnsWrapsTooMuch(QIODevice& device, qint64 maxPixels)
{
    const auto file = icnsBlockAt(device, 0, device.size());
    if (!file)
        return false;
    const qint64 end = file->data + file->length;
    int budget = maxIcnsBlocks;
    for (qint64 at = file->data; at < end;) {
        const auto block = icnsBlockAt(device, at, end);
        if (!block)
            break;
        if (--budget < 0)
            return true;
        const qint64 next = block->data + block->length;
        switch (block->type) {
        case fourCc("TOC "): {
            if (at != file->data)
                break;
            // Each entry gives a type and a length; the images follow the table in that order.
            const QByteArray table = readAt(device, block->data, std::min<qint64>(block->length, qint64(budget) * 8));
            qint64 image = next + 8;
            for (qsizetype entry = 0; entry + 8 <= table.size(); entry += 8) {
                const qint64 length = *numberAt<quint32>(table, entry + 4, true);
                if (length < 8)
                    break;
                if (--budget < 0 || icnsEntryTooMuch(device, image, length - 8, maxPixels))
                    return true;
                image += length;
            }
            break;
        }
        case fourCc("icnV"):
        case fourCc("clut"):
        case fourCc("icns"):
            break;
        case fourCc("tile"):
        case fourCc("over"):
        case fourCc("open"):
        case fourCc("drop"):
        case fourCc("odrp"):
            for (qint64 inner = block->data; inner < next;) {
                const auto entry = icnsBlockAt(device, inner, next);
                if (!entry)
                    break;
                if (--budget < 0 || icnsEntryTooMuch(device, entry->data, entry->length, maxPixels))
                    return true;
                inner = entry->data + entry->length;
            }
            break;
        default:
            if (icnsEntryTooMuch(device, block->data, block->length, maxPixels))
                return true;
        }
        at = next;
    }
    return false;
}

}

bool isIconContainer(QByteArray const& format)
{
    return format == "ico" || format == "cur" || format == "icns";
}

bool iconContainerWrapsTooMuch(QIODevice& device, QByteArray const& format, qint64 maxPixels)
{
    if (!isIconContainer(format))
        return false;
    // The reader reads on from where it left the device.
    const qint64 position = device.pos();
    const bool tooMuch = format == "icns" ? icnsWrapsTooMuch(device, maxPixels) : icoWrapsTooMuch(device, maxPixels);
    device.seek(position);
    return tooMuch;
}
