// Decoding photos: the formats handed to the renderer, what a failed load
// leaves, the photo memory that later photos of the same size reuse, and
// headers that claim more pixels than any photo has.

#include "Bitmap.h"
#include "core/Base64.h"
#include "core/Streams.h"
#include "support/TestApplication.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/resource.h>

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

TEST_F(PhotoMemory, RowsAShortFileLacksShowNoEarlierPhoto)
{
    // A BMP decodes "whole" from fewer pixel bytes than its header claims:
    // the rows it lacks must not show the photo whose memory it reuses.
    const QImage green = Filled({64, 32}, 0xFF20C020);
    QByteArray cutShort = Encoded(green, "BMP");
    cutShort.chop(cutShort.size() / 2);
    QByteArray sizeShort = Encoded(green, "BMP");
    sizeShort[34] = char(0x13); // the header's pixel data size
    sizeShort[35] = sizeShort[36] = sizeShort[37] = char(0);
    for (const QByteArray& bytes : {cutShort, sizeShort}) {
        QImage photo;
        Load(photo, red);
        Load(photo, blue);
        Load(photo, red); // the first photo's memory is the spare now
        try {
            Load(photo, bytes);
        } catch (const app::EBitmapError&) {
            continue; // refusing it is as sound
        }
        ASSERT_EQ(photo.size(), green.size());
        int earlier = 0;
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x) {
                const QRgb pixel = photo.pixel(x, y);
                earlier += qRed(pixel) > 0x80 || qBlue(pixel) > 0x80;
            }
        EXPECT_EQ(earlier, 0);
    }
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

// Hand-made headers: a few bytes that claim a size, and no pixels behind them.

quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray Be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray Le(quint32 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int k = 0; k < size; ++k)
        bytes[k] = char((value >> (8 * k)) & 0xFF);
    return bytes;
}

QByteArray PngChunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type) + data;
    return Be32(quint32(data.size())) + body + Be32(Crc32(body));
}

// An 8-bit RGB PNG header of the size, a scrap of compressed data and the end.
QByteArray PngHeader(quint32 width, quint32 height)
{
    const QByteArray ihdr = Be32(width) + Be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
           PngChunk("IDAT", QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) +
           PngChunk("IEND", QByteArray());
}

// A 24-bit BMP file header and info header of the size, without pixels.
QByteArray BmpHeader(quint32 width, quint32 height)
{
    const quint32 stride = (width * 3 + 3) & ~3u;
    return QByteArray("BM") + Le(54 + stride * height, 4) + Le(0, 4) + Le(54, 4) + Le(40, 4) +
           Le(width, 4) + Le(height, 4) + Le(1, 2) + Le(24, 2) + Le(0, 4) + Le(stride * height, 4) +
           Le(2835, 4) + Le(2835, 4) + Le(0, 4) + Le(0, 4);
}

class ImageHeaders : public ::testing::Test
{
protected:
    void SetUp() override { support::TestApplication(); }

    // Loads the bytes into a target that shows a photo: the load must fail
    // and leave the photo, and photo memory must hold what it held.
    qint64 FailedLoadTakes(const QByteArray& bytes)
    {
        QImage photo = Filled({16, 8}, 0xFF336699);
        const QImage shown = photo;
        const app::PhotoMemoryUse before = app::PhotoMemory();
        EXPECT_THROW(Load(photo, bytes), app::EBitmapError);
        const app::PhotoMemoryUse after = app::PhotoMemory();
        EXPECT_EQ(photo.constBits(), shown.constBits());
        EXPECT_EQ(after.held, before.held) << "a failed decode kept a block";
        return after.taken - before.taken;
    }
};

TEST_F(ImageHeaders, SizesAboveTheLargestPhotoAreRefusedBeforeAnyMemoryIsTaken)
{
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"PNG 20000 x 20000", PngHeader(20000, 20000)},
        {"PNG one row above 8192 x 4096", PngHeader(8192, 4097)},
        {"PNG one column above 8192 x 4096", PngHeader(8193, 4096)},
        {"PNG 4096 x 8193 (the bound is pixels, either way round)", PngHeader(4096, 8193)},
        {"PNG 2^31-1 x 1", PngHeader(0x7FFFFFFF, 1)},
        {"BMP 138 415 909 x 1", BmpHeader(138415909, 1)},
        {"BMP 40000 x 40000", BmpHeader(40000, 40000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FailedLoadTakes(c.bytes), 0);
    }
    EXPECT_LE(PngHeader(20000, 20000).size(), 70);
}

TEST_F(ImageHeaders, Base64OfAHugeHeaderIsRefusedBeforeAnyMemoryIsTaken)
{
    // As a cut image arrives from the server.
    const QString text = core::EncodeBase64(PngHeader(16000, 16000));
    EXPECT_LE(text.size(), 96);
    EXPECT_EQ(FailedLoadTakes(core::DecodeBase64(text)), 0);
}

TEST_F(ImageHeaders, AHeaderWithinTheBoundWhosePixelsFailKeepsNoBlock)
{
    // The largest photo's header is taken at its word: its block is handed
    // out, and freed when no pixels follow.
    const qint64 photoBytes = qint64(8192) * 4096 * 4;
    EXPECT_EQ(FailedLoadTakes(PngHeader(8192, 4096)), photoBytes);
    EXPECT_EQ(FailedLoadTakes(BmpHeader(4096, 8192)), photoBytes);
    EXPECT_EQ(FailedLoadTakes(PngHeader(640, 320)), qint64(640) * 320 * 4);
}

TEST_F(ImageHeaders, PhotoMemoryHoldsTheShownPhotoAndOneSpare)
{
    const QByteArray red = Encoded(Filled({96, 48}, 0xFFC02020), "JPEG");
    const qint64 block = qint64(96) * 48 * 4;
    {
        QImage photo;
        for (int i = 0; i < 4; ++i) {
            Load(photo, red);
            // From the second photo on, one block shows it and the one before
            // waits as the spare (which took any older spare's place).
            if (i > 0) {
                EXPECT_EQ(app::PhotoMemory().held, 2 * block);
            }
        }
    }
    // The last photo's block is now the spare.
    EXPECT_EQ(app::PhotoMemory().held, block);
}

// JPEG photos take a road of their own, straight into photo memory; Qt's
// decoder is its plain twin.

// Gradients, edges and grain: every kind of block a photo's JPEG holds.
QImage StreetLike(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(random.bounded(24));
            line[x] = qRgb((x * 255 / size.width() + grain) & 0xFF, ((y / 8) % 2) * 120 + grain,
                           ((x / 16 + y / 16) % 2) * 200 + grain / 2);
        }
    }
    return image.convertToFormat(format);
}

QByteArray Jpeg(const QImage& image, int quality, bool progressive = false, bool optimized = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.setOptimizedWrite(optimized);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// As Qt's decoder alone gives it, in the format the load hands on.
QImage QtDecoded(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(0);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The largest difference of a colour channel; -1 when size or format differ.
int LargestDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return -1;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (const int shift : {24, 16, 8, 0})
                largest = std::max(
                    largest, std::abs(int((p[x] >> shift) & 0xFF) - int((q[x] >> shift) & 0xFF)));
    }
    return largest;
}

class JpegPhotos : public ::testing::Test
{
protected:
    void SetUp() override { support::TestApplication(); }
};

TEST_F(JpegPhotos, DecodeToQtsPixelsIntoPhotoMemory)
{
    const QImage street = StreetLike({333, 177}); // not a whole number of blocks either way
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"baseline, quality 90 (chroma halved both ways)", Jpeg(street, 90)},
        {"quality 100", Jpeg(street, 100)},
        {"quality 20", Jpeg(street, 20)},
        {"progressive", Jpeg(street, 85, true)},
        {"optimised tables", Jpeg(street, 85, false, true)},
        {"grey", Jpeg(street.convertToFormat(QImage::Format_Grayscale8), 90)},
        {"one pixel", Jpeg(StreetLike({1, 1}), 90)},
        {"a panorama's shape", Jpeg(StreetLike({1024, 512}), 90)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage twin = QtDecoded(c.bytes);
        ASSERT_FALSE(twin.isNull());
        QImage photo;
        Load(photo, c.bytes);
        EXPECT_EQ(photo.format(), QImage::Format_RGB32);
        // The same decoder library and settings: to the bit, within the
        // rounding any two conforming decoders may differ by.
        const int largest = LargestDifference(photo, twin);
        EXPECT_GE(largest, 0) << "size or format differ";
        EXPECT_LE(largest, 1);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                ASSERT_EQ(qAlpha(photo.pixel(x, y)), 255) << x << "," << y;
    }
}

TEST_F(JpegPhotos, DamageDecodesAsQtDecodesItOrFailsKeepingNothing)
{
    const QByteArray whole = Jpeg(StreetLike({256, 128}), 90);
    // A scan cut short decodes, its missing rows as Qt fills them.
    const QByteArray cut = whole.left(whole.size() * 2 / 3);
    QImage photo;
    Load(photo, cut);
    EXPECT_EQ(photo.size(), QSize(256, 128));
    const int largest = LargestDifference(photo, QtDecoded(cut));
    EXPECT_GE(largest, 0);
    EXPECT_LE(largest, 1);
    // Damage read past, then an error: the error holds (bytes before the
    // second scan's marker, then a component that scan cannot name).
    QByteArray late = Jpeg(StreetLike({256, 128}), 90, true);
    const qsizetype scan =
        late.indexOf(QByteArray("\xFF\xDA", 2), late.indexOf(QByteArray("\xFF\xDA", 2)) + 2);
    ASSERT_GT(scan, 0);
    late[scan + 5] = char(0x7F);
    late.insert(scan, QByteArray("\x00\x00", 2));
    ASSERT_TRUE(QtDecoded(late).isNull()) << "the case no longer fails Qt's decoder";
    // Bytes that begin as a JPEG and hold none: refused, the photo shown kept.
    const QImage shown = photo;
    const app::PhotoMemoryUse before = app::PhotoMemory();
    for (const QByteArray& bad : {QByteArray("\xFF\xD8\xFF", 3), QByteArray("\xFF\xD8\xFF\xE0junk"),
                                  whole.left(40), late}) {
        EXPECT_THROW(Load(photo, bad), app::EBitmapError);
        EXPECT_EQ(photo.constBits(), shown.constBits());
    }
    EXPECT_EQ(app::PhotoMemory().held, before.held);
}

TEST_F(JpegPhotos, AHeaderAboveTheLargestPhotoIsRefusedBeforeAnyMemoryIsTaken)
{
    QByteArray huge = Jpeg(StreetLike({16, 8}), 90);
    const qsizetype frame = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    // The frame header's height and width: 20000 x 20000.
    for (const qsizetype at : {frame + 5, frame + 7}) {
        huge[at] = char(20000 >> 8);
        huge[at + 1] = char(20000 & 0xFF);
    }
    QImage photo = Filled({16, 8}, 0xFF336699);
    const QImage shown = photo;
    const app::PhotoMemoryUse before = app::PhotoMemory();
    EXPECT_THROW(Load(photo, huge), app::EBitmapError);
    EXPECT_EQ(app::PhotoMemory().taken, before.taken);
    EXPECT_EQ(app::PhotoMemory().held, before.held);
    EXPECT_EQ(photo.constBits(), shown.constBits());
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TEST_F(JpegPhotos, AFirstPhotoFaultsNoMorePagesThanItsPixelsNeed)
{
    // A size no other test decodes, so its memory is fresh: one write of
    // the photo's pixels, no second buffer, no spare touched beside it.
    const QSize size(4096, 2048);
    const QByteArray jpeg = Jpeg(StreetLike(size), 90);
    const long pixelPages = long(size.width()) * size.height() * 4 / 4096;
    QImage photo;
    const long before = MinorFaults();
    Load(photo, jpeg);
    const long faults = MinorFaults() - before;
    ASSERT_EQ(photo.size(), size);
    // The decoder's own working rows fault a few dozen pages more.
    EXPECT_LE(faults, pixelPages + 256) << pixelPages << " pages of pixels";
}

} // namespace
