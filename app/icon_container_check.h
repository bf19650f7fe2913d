#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// Icon containers report the size their directory lists, not that of the images they wrap: a PNG
// inside an ICO or ICNS is decoded at its own size, and the reader reads as many bytes as the
// directory gives for it.
bool isIconContainer(QByteArray const& format);

// Whether an image the container's directory points at declares more than `maxPixels` pixels, or
// takes more bytes than such an image can need. Reads only the directory and the first bytes of
// each image it names, in small bounded reads: the file may be huge, sparse, or shrink while it is
// read. An image cut off by the end of the data is left to the decoder, which reports it.
bool iconContainerWrapsTooMuch(QIODevice& device, QByteArray const& format, qint64 maxPixels);
