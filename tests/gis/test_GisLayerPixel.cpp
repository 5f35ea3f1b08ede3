/*
 * Exercises raster layers: image layers chosen by MIME kind decode PNG, JPEG and GIF bodies from
 * memory streams, non-image data raises EGIS_Exception, and a pixel layer is painted into a viewer
 * with and without transparency. Each test calls gistest::App() before it touches images, streams
 * or the viewer.
 */
#include "GisTestApp.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "gis/GisBitmap.h"
#include "gis/GisLayerPixel.h"
#include "gis/GisViewer.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

// Draws an 8x4 image with a red left 4x4 half and a blue right half, then encodes it in the named
// Qt format. A decoded copy should therefore read red at its top-left pixel.
QByteArray Encoded(const char* format)
{
    QImage img(8, 4, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 255));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            img.setPixelColor(x, y, QColor(255, 0, 0));
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return out;
}

// A 2 x 1 GIF: a red and a green pixel (Qt reads GIF but does not write it).
const unsigned char kGif[] = {'G', 'I',  'F', '8', '9', 'a',  2,    0,    1,    0, 0x80, 0,
                              0,   0xFF, 0,   0,   0,   0xFF, 0,    0x2C, 0,    0, 0,    0,
                              2,   0,    1,   0,   0,   0x02, 0x02, 0x44, 0x0A, 0, 0x3B};

} // namespace

TEST(GisLayerImage, DecodesGifJpegAndPngFromAStream)
{
    gistest::App();
    struct Case
    {
        TGIS_MimeKind Kind;
        QByteArray Data;
        int Width;
    };
    // The expected widths are the source sizes: 8 for both images from Encoded, 2 for the GIF
    // table.
    const Case cases[] = {
        {TGIS_MimeKind::Png, Encoded("PNG"), 8},
        {TGIS_MimeKind::Jpeg, Encoded("JPEG"), 8},
        {TGIS_MimeKind::Gif, QByteArray(reinterpret_cast<const char*>(kGif), int(sizeof kGif)), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Kind));
        std::unique_ptr<TGIS_LayerPixel> layer = GisCreateImageLayer(c.Kind);
        ASSERT_TRUE(layer);
        core::TMemoryStream body(c.Data);
        body.SetPosition(body.Size()); // opening reads from the start whatever the position
        layer->SetStream(&body);
        layer->Open();
        EXPECT_EQ(layer->BitWidth(), c.Width);
        EXPECT_GE(layer->BandsCount(), 3);
        // The extent set here must come back unchanged as the projected extent. The layer has no
        // coordinate system to convert it.
        layer->SetExtent(GisExtent(100, 200, 108, 204));
        EXPECT_EQ(layer->ProjectedExtent(), GisExtent(100, 200, 108, 204));
        TGIS_Bitmap bmp;
        // Asks for 16x8 output pixels over the whole extent, which is larger than any source. The
        // width check then shows the bitmap follows the requested size, not the source size.
        ASSERT_TRUE(layer->GetBitmap(GisExtent(100, 200, 108, 204), bmp, 16, 8));
        EXPECT_EQ(bmp.Width(), 16);
        // Only the red channel is checked, and only against a threshold, so the lossy colours of
        // JPEG still pass at the red top-left pixel.
        EXPECT_EQ(qRed(bmp.Image().pixel(0, 0)) > 200, true);
    }
    // Kind matching ignores letter case. The parameter after the semicolon selects Png24, and the
    // "jpg" spelling maps to Jpeg.
    EXPECT_EQ(GisMimeKind(QStringLiteral("IMAGE/PNG; mode=24bit")), TGIS_MimeKind::Png24);
    EXPECT_EQ(GisMimeKind(QStringLiteral("image/jpg")), TGIS_MimeKind::Jpeg);
    EXPECT_EQ(GisMimeKind(QStringLiteral("text/xml")), TGIS_MimeKind::Unknown);
    // An unknown kind yields no layer at all, not a layer that fails later.
    EXPECT_FALSE(GisCreateImageLayer(TGIS_MimeKind::Unknown));
}

TEST(GisLayerImage, BadDataRaises)
{
    gistest::App();
    TGIS_LayerPNG layer;
    // An XML error text in place of an image must make Open throw rather than give an empty layer.
    core::TMemoryStream body(QByteArray("<ServiceExceptionReport/>"));
    layer.SetStream(&body);
    EXPECT_THROW(layer.Open(), EGIS_Exception);
    TGIS_Bitmap bmp;
    // Both bitmap loaders report bad bytes and a missing file the same way, by throwing
    // EGIS_Exception.
    EXPECT_THROW(bmp.LoadFromBytes("not an image"), EGIS_Exception);
    EXPECT_THROW(bmp.LoadFromFile(QStringLiteral("/nonexistent/legend.png")), EGIS_Exception);
}

TEST(GisLayerPixel, PaintsOverItsExtent)
{
    gistest::App();
    TGIS_Viewer v;
    v.SetCanvasSize(QSize(100, 100));
    auto layer = std::make_unique<TGIS_LayerPixel>();
    layer->SetName(QStringLiteral("photo"));
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::blue);
    layer->SetImage(img, GisExtent(0, 0, 50, 50));
    v.Add(std::move(layer));
    // The view of 0..100 map units on a 100-pixel canvas gives one unit per pixel. The image's
    // 0..50 extent then covers canvas columns 0..49 and, with map Y growing upward, rows 50..99.
    v.SetVisibleExtent(GisExtent(0, 0, 100, 100));
    QImage out = v.PaintToImage();
    EXPECT_EQ(out.pixelColor(10, 90), QColor(Qt::blue)); // lower-left quarter
    // This pixel lies outside the image, in the upper-right quarter, where only the white
    // background shows.
    EXPECT_EQ(out.pixelColor(90, 10), QColor(Qt::white));
    // Half transparent over the white background.
    static_cast<TGIS_LayerPixel*>(v.Items()[0])->SetTransparency(50);
    out = v.PaintToImage();
    // At transparency 50, blue (0,0,255) over white (255,255,255) gives red of about 255 * 0.5 =
    // 127.5. The tolerance of 2 absorbs rounding.
    EXPECT_NEAR(out.pixelColor(10, 90).red(), 128, 2);
}
