#pragma once

// Binary file fields, for building image files byte by byte in tests and benchmarks.

#include <QByteArray>
#include <QtEndian>

// A 32-bit big-endian number.
inline QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The `size` low bytes of a number, little-endian.
inline QByteArray littleEndian(quint32 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}
