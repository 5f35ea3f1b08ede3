#pragma once

// PNG bytes for tests that upload, store or serve photos, and a photo whose
// JPEG comes close to a real street photo's.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cmath>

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

// An equirectangular photo with smooth shapes and some grain, so that JPEG
// sizes come close to those of real street photos.
inline QImage StreetLikePhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 99;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 28);
            const int r = static_cast<int>(128 + 100 * std::sin(x * 0.01)) + grain;
            const int g = static_cast<int>(128 + 100 * std::cos(y * 0.013)) + grain;
            const int b = ((x / 64 + y / 64) % 2) * 80 + 60 + grain;
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    return image;
}

} // namespace support
