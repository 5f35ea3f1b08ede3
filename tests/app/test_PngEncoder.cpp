// The cut image's PNG against its plain twin, Qt's own PNG writer: the same
// pixels, format and resolution once Qt decodes either, for the bitmaps a
// save paints and the shapes that bend row and pixel loops.

#include "Bitmap.h"
#include "PngEncoder.h"
#include "core/Streams.h"
#include "support/TestApplication.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

QByteArray Plain(const QImage& image)
{
    core::TMemoryStream stream;
    app::SaveBitmapToPngStream(image, stream);
    stream.SetPosition(0);
    return stream.ReadAll();
}

// Every byte differs from its neighbours and from the row above, so a
// shifted channel, row or filter shows.
QImage Noise(QSize size, QImage::Format format, quint32 seed, bool translucent)
{
    QImage image(size, QImage::Format_ARGB32);
    quint32 s = seed;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            s = s * 1664525u + 1013904223u;
            const uint a = translucent ? (s >> 24) : 0xFFu;
            line[x] = (s & 0x00FFFFFFu) | (a << 24);
        }
    }
    return image.convertToFormat(format);
}

// What a save paints: a view with flat areas, gradients and edges, on an
// ARGB32_Premultiplied bitmap that the paint covers whole.
QImage PaintedView(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height() / 2.0);
    sky.setColorAt(0, QColor(70, 130, 210));
    sky.setColorAt(1, QColor(215, 228, 240));
    p.fillRect(QRect(0, 0, size.width(), size.height() / 2), sky);
    p.fillRect(QRect(0, size.height() / 2, size.width(), size.height()), QColor(70, 72, 76));
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        p.setBrush(QColor::fromHsv(i * 29 % 360, 120, 220));
        p.drawRect(QRectF(i * size.width() / 12.0, size.height() * 0.2, size.width() / 13.0,
                          size.height() * 0.4));
    }
    return image;
}

struct Case
{
    const char* name;
    QImage image;
    int colourType; // 2: RGB, 6: RGBA
};

class PngEncoder : public ::testing::Test
{
protected:
    void SetUp() override { support::TestApplication(); }

    static std::vector<Case> Cases()
    {
        QImage dpi = Noise({7, 5}, QImage::Format_RGB32, 5, false);
        dpi.setDotsPerMeterX(11811); // 300 dpi
        dpi.setDotsPerMeterY(5906);
        QImage noDpi = Noise({6, 4}, QImage::Format_RGB32, 6, false);
        noDpi.setDotsPerMeterX(0);
        noDpi.setDotsPerMeterY(0);
        QImage oneTranslucent = Noise({33, 9}, QImage::Format_ARGB32_Premultiplied, 7, false);
        oneTranslucent.setPixel(32, 8, qPremultiply(qRgba(200, 100, 50, 254)));
        return {
            {"the save's view", PaintedView({1920, 1080}), 2},
            {"opaque premultiplied noise",
             Noise({641, 3}, QImage::Format_ARGB32_Premultiplied, 1, false), 2},
            {"RGB32, one pixel", Noise({1, 1}, QImage::Format_RGB32, 2, false), 2},
            {"RGB32, one column", Noise({1, 301}, QImage::Format_RGB32, 3, false), 2},
            {"translucent premultiplied",
             Noise({131, 17}, QImage::Format_ARGB32_Premultiplied, 4, true), 6},
            {"translucent straight", Noise({50, 50}, QImage::Format_ARGB32, 8, true), 6},
            {"the last pixel translucent", oneTranslucent, 6},
            {"24-bit", Noise({99, 13}, QImage::Format_RGB888, 9, false), 2},
            {"translucent bytes in RGBA order", Noise({21, 6}, QImage::Format_RGBA8888, 11, true),
             6},
            {"opaque bytes in RGBA order", Noise({21, 6}, QImage::Format_RGBA8888, 12, false), 2},
            {"grey", Noise({40, 3}, QImage::Format_Grayscale8, 10, false), 2},
            {"with a resolution", dpi, 2},
            {"without a resolution", noDpi, 2},
        };
    }
};

TEST_F(PngEncoder, DecodesToThePixelsOfQtsWriter)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const QByteArray ours = app::EncodePng(c.image);
        ASSERT_GT(ours.size(), 33);
        EXPECT_TRUE(ours.startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(int(uchar(ours.at(25))), c.colourType); // the header's colour type
        const QImage mine = QImage::fromData(ours, "PNG");
        const QImage theirs = QImage::fromData(Plain(c.image), "PNG");
        EXPECT_FALSE(mine.isNull());
        EXPECT_FALSE(theirs.isNull());
        // Qt writes grey as grey; the colours are what a reader sees.
        if (c.image.depth() == 32) {
            EXPECT_EQ(mine.format(), theirs.format());
        }
        EXPECT_EQ(mine.size(), c.image.size());
        EXPECT_EQ(mine.dotsPerMeterX(), theirs.dotsPerMeterX());
        EXPECT_EQ(mine.dotsPerMeterY(), theirs.dotsPerMeterY());
        int differing = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x)
                differing += mine.pixel(x, y) != theirs.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(PngEncoderFailure, ANullBitmapIsNotSaved)
{
    support::TestApplication();
    try {
        app::EncodePng(QImage());
        FAIL() << "a null bitmap was encoded";
    } catch (const app::EBitmapError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Saving bitmap failed."));
    }
}

} // namespace
