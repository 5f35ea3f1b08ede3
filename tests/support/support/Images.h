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

// Noise that PNG cannot shrink: about 3 bytes a pixel.
inline QByteArray NoisyPng(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    quint32 x = 2463534242u;
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < side; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            image.setPixel(i, y, x | 0xFF000000u);
        }
    return PngOf(image);
}

} // namespace support
