// Decoding photos: the formats handed to the renderer, what a failed load
// leaves, and the photo memory that the next photo of the same size reuses.

#include "Bitmap.h"
#include "core/Streams.h"
#include "support/TestApplication.h"

#include <QBuffer>
#include <QImage>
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

TEST_F(PhotoMemory, NextPhotoOfTheSameSizeGoesIntoTheMemoryOfTheLast)
{
    QImage photo;
    Load(photo, red);
    const QImage shown = photo; // as the control holds it
    const uchar* const memory = photo.constBits();
    Load(photo, blue);
    EXPECT_EQ(photo.constBits(), memory);
    EXPECT_EQ(photo.format(), QImage::Format_RGB32);
    ExpectColour(photo, 0xFF2020C0);
    // Caches keyed by the image see a new photo.
    EXPECT_NE(photo.cacheKey(), shown.cacheKey());
    // And so on, photo after photo.
    Load(photo, red);
    EXPECT_EQ(photo.constBits(), memory);
    ExpectColour(photo, 0xFFC02020);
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
