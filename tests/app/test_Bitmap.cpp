// Decoding photos: the formats handed to the renderer, what a failed load
// leaves, and the photo memory that later photos of the same size reuse.

#include "Bitmap.h"
#include "core/Streams.h"
#include "support/TestApplication.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

QImage Filled(QSize size, QRgb color, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(QColor::fromRgba(color));
    return image;
}

void Load(QImage& target, const QByteArray& bytes)
{
    core::TMemoryStream stream(bytes);
    stream.SetPosition(0);
    app::LoadBitmapFromStream(target, stream);
}

// Within what JPEG keeps of a flat colour.
void ExpectColour(const QImage& image, QRgb want)
{
    const QRgb got = image.pixel(image.width() / 2, image.height() / 2);
    EXPECT_NEAR(qRed(got), qRed(want), 3);
    EXPECT_NEAR(qGreen(got), qGreen(want), 3);
    EXPECT_NEAR(qBlue(got), qBlue(want), 3);
}

class PhotoMemory : public ::testing::Test
{
protected:
    void SetUp() override { support::TestApplication(); }
    const QByteArray red = Encoded(Filled({64, 32}, 0xFFC02020), "JPEG");
    const QByteArray blue = Encoded(Filled({64, 32}, 0xFF2020C0), "JPEG");
};

TEST_F(PhotoMemory, PhotosOfOneSizeTakeTurnsInMemoryThatIsNotShown)
{
    QImage photo;
    Load(photo, red);
    const uchar* const first = photo.constBits();
    const uchar* second = nullptr;
    {
        const QImage shown = photo; // as the control holds it
        Load(photo, blue);
        second = photo.constBits();
        EXPECT_NE(second, first);
        EXPECT_EQ(photo.format(), QImage::Format_RGB32);
        ExpectColour(photo, 0xFF2020C0);
        ExpectColour(shown, 0xFFC02020);
        // Caches keyed by the image see a new photo.
        EXPECT_NE(photo.cacheKey(), shown.cacheKey());
    }
    // Once nothing shows the first photo, its memory takes the next one, and so on.
    Load(photo, red);
    EXPECT_EQ(photo.constBits(), first);
    ExpectColour(photo, 0xFFC02020);
    Load(photo, blue);
    EXPECT_EQ(photo.constBits(), second);
    ExpectColour(photo, 0xFF2020C0);
}

TEST_F(PhotoMemory, APhotoThatFailsHalfWayLeavesThePhotoShownWhole)
{
    // Noise, so that the PNG spans many data chunks and the decoder writes
    // rows before it reaches the damaged one.
    const auto noise = [](quint32 seed) {
        QImage image(256, 256, QImage::Format_RGB32);
        QRandomGenerator random(seed);
        for (int y = 0; y < image.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), image.width());
        return image;
    };
    QImage photo;
    Load(photo, Encoded(noise(7), "PNG"));
    const QImage shown = photo;
    const QImage pixels = shown.copy();
    QByteArray damaged = Encoded(noise(11), "PNG");
    for (qsizetype i = damaged.size() * 3 / 4; i < damaged.size() * 3 / 4 + 16; ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);
    EXPECT_THROW(Load(photo, damaged), app::EBitmapError);
    EXPECT_EQ(photo.constBits(), shown.constBits());
    EXPECT_TRUE(shown == pixels);
}

TEST_F(PhotoMemory, OtherSizesAndFailuresLeaveThePhotoShown)
{
    QImage photo;
    Load(photo, red);
    const QImage shown = photo;
    // Another size needs other memory: the copy shown keeps its pixels.
    Load(photo, Encoded(Filled({32, 16}, 0xFF2020C0), "JPEG"));
    EXPECT_EQ(photo.size(), QSize(32, 16));
    EXPECT_NE(photo.constBits(), shown.constBits());
    ExpectColour(shown, 0xFFC02020);
    // Bytes that are no image raise and touch nothing.
    QImage before = photo;
    EXPECT_THROW(Load(photo, QByteArray("not an image")), app::EBitmapError);
    EXPECT_EQ(photo.constBits(), before.constBits());
    ExpectColour(photo, 0xFF2020C0);
}

TEST_F(PhotoMemory, ImagesNotDecodedHereAreNeverWrittenInto)
{
    // The target's memory belongs to someone else: the photo gets its own.
    QImage photo = Filled({64, 32}, 0xFF000000);
    const QImage other = photo;
    Load(photo, red);
    EXPECT_NE(photo.constBits(), other.constBits());
    EXPECT_EQ(other.pixel(5, 5), 0xFF000000);
}

TEST_F(PhotoMemory, TranslucentPhotosArePremultiplied)
{
    QImage photo;
    Load(photo, Encoded(Filled({8, 4}, 0x80FF0000, QImage::Format_ARGB32), "PNG"));
    EXPECT_EQ(photo.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(qAlpha(photo.pixel(1, 1)), 0x80);
}

} // namespace
