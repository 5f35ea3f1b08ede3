#pragma once

// JPEG photos decoded in one pass straight into the memory and the pixel
// format that the panorama samples (QImage::Format_RGB32).

#include <QByteArrayView>
#include <QSize>
#include <QtGlobal>

namespace app {

/// What a JPEG's header tells before any pixel is decoded.
struct JpegHeader
{
    QSize size;
    bool rgb32 = false; // DecodeJpegRgb32 can write it (all but CMYK and YCCK)
};

/// True when the bytes begin as a JPEG whose header reads; fills `header`.
bool ReadJpegHeader(QByteArrayView bytes, JpegHeader& header);

/// Decodes the JPEG `bytes`, whose header gave `size` and rgb32, into
/// `pixels`: size.height() rows of `bytesPerLine` bytes (at least 4 x width),
/// each pixel as QImage::Format_RGB32 holds it (alpha 0xFF); nothing outside
/// those rows is written. Damage the decoder reads past with a warning (bytes
/// between markers, a scan cut short) decodes, as Qt's decoder does. False
/// when the bytes do not decode; the rows may then hold part of a photo.
bool DecodeJpegRgb32(QByteArrayView bytes, QSize size, uchar* pixels, qsizetype bytesPerLine);

} // namespace app
