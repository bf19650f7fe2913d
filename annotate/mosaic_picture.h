#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

// The mosaic picture of an image: scaled down to blocks of about 12 pixels with smooth filtering,
// then back up to full size without filtering. Computing it for the whole of a large image costs
// tens of milliseconds, so callers ask only for the area a brush covers.

// The whole picture, computed the plain way with Qt's scaling.
QImage mosaicPicture(QImage const& image);
// The pixels of the whole picture inside `area` (clipped to the image), equal bit for bit.
QImage mosaicPictureArea(QImage const& image, QRect area);
// The image pixels that the picture inside `area` depends on.
QRect mosaicSourceRect(QSize imageSize, QRect area);
