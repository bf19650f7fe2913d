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

// A Windows icon whose one entry is the PNG, listed as `listedSide` pixels square (0 stands for 256,
// as large icons are listed) and `listedBytes` long.
inline QByteArray icoWrapping(QByteArray const& png, int listedSide, quint32 listedBytes)
{
    return littleEndian(0, 2) + littleEndian(1, 2) + littleEndian(1, 2) + littleEndian(quint32(listedSide), 1)
        + littleEndian(quint32(listedSide), 1) + QByteArray(2, '\0') + littleEndian(1, 2) + littleEndian(32, 2)
        + littleEndian(listedBytes, 4) + littleEndian(22, 4) + png;
}
