#pragma once

// PNG bytes for tests that upload, store or serve photos.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace support {

inline QByteArray PngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An image of one colour.
inline QByteArray Png(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return PngOf(image);
}

} // namespace support
