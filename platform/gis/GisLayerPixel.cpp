/*
 * Draws and decodes pixel layers. TGIS_LayerPixel holds one QImage with its pixel size and band
 * count, georeferenced by the layer's extent. SetImage sets the image and the extent together and
 * repaints, and GetBitmap scales the image into a requested extent. DrawEx adjusts the colours by
 * the pixel parameters and hands the image to the renderer at the projected extent.
 * TGIS_LayerImage decodes its image during Open, and GisCreateImageLayer picks the image layer for
 * a MIME kind.
 */
#include "gis/GisLayerPixel.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "gis/GisRenderer.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Brightness, contrast, grey scale and inversion of the pixel parameters.
QImage Adjusted(const QImage& src, const TGIS_ParamsPixel& p)
{
    // With no adjustment set the source is returned as is, without converting or touching pixels.
    if (p.Brightness() == 0 && p.Contrast() == 0 && !p.GrayScale() && !p.Inversion())
        return src;
    QImage img = src.convertToFormat(QImage::Format_ARGB32);
    // Contrast scales each channel about 127.5 and brightness shifts it by up to 255. Example:
    // contrast 50 and brightness 20 give c=1.5 and b=51, so a channel of 100 becomes
    // (100-127.5)*1.5+127.5+51=137.25, rounded to 137, and 200 becomes 287.25, clamped to 255.
    const double c = (100.0 + std::clamp(p.Contrast(), -100, 100)) / 100.0;
    const double b = std::clamp(p.Brightness(), -100, 100) * 2.55;
    auto adjust = [&](int v) {
        double r = (v - 127.5) * c + 127.5 + b;
        return std::clamp(int(std::lround(r)), 0, 255);
    };
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            QRgb px = line[x];
            int r = adjust(qRed(px)), g = adjust(qGreen(px)), bl = adjust(qBlue(px));
            // Grey is taken from the already adjusted channels, inversion comes last, and alpha is
            // kept as it was.
            if (p.GrayScale())
                r = g = bl = qGray(r, g, bl);
            if (p.Inversion()) {
                r = 255 - r;
                g = 255 - g;
                bl = 255 - bl;
            }
            line[x] = qRgba(r, g, bl, qAlpha(px));
        }
    }
    return img;
}

} // namespace

TGIS_LayerPixel::TGIS_LayerPixel() : TGIS_Layer(std::make_unique<TGIS_ParamsSectionPixel>()) {}

TGIS_LayerPixel::~TGIS_LayerPixel() = default;

void TGIS_LayerPixel::SetInterpretation(TGIS_LayerPixelInterpretation _value)
{
    FInterpretation = _value;
    Touch();
}

void TGIS_LayerPixel::SetImage(const QImage& _image, const TGIS_Extent& _extent)
{
    FImage = _image;
    FBitWidth = _image.width();
    FBitHeight = _image.height();
    // An image with alpha counts 4 bands, one without alpha 3, a null image 0.
    FBandsCount = _image.isNull() ? 0 : (_image.hasAlphaChannel() ? 4 : 3);
    if (_extent.IsEmpty())
        SetExtent(GisExtent(0, 0, FBitWidth, FBitHeight));
    else
        SetExtent(_extent);
    Touch();
}

void TGIS_LayerPixel::OpenInternal()
{
    if (!FImage.isNull()) {
        FBitWidth = FImage.width();
        FBitHeight = FImage.height();
        FBandsCount = FImage.hasAlphaChannel() ? 4 : 3;
    }
}

bool TGIS_LayerPixel::GetBitmap(const TGIS_Extent& _extent, TGIS_Bitmap& _bitmap, int _width,
                                int _height)
{
    const TGIS_Extent ext = Extent();
    // Zero or negative sizes and extents would give zero or infinite scales below, so they return
    // false before any painting.
    if (FImage.isNull() || _width <= 0 || _height <= 0 || ext.Width() <= 0 || ext.Height() <= 0 ||
        !_extent.Intersects(ext) || _extent.Width() <= 0 || _extent.Height() <= 0)
        return false;
    QImage out(_width, _height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Where the image's extent lands in the asked extent, in output pixels.
    const double sx = _width / _extent.Width();
    const double sy = _height / _extent.Height();
    QRectF target((ext.XMin - _extent.XMin) * sx, (_extent.YMax - ext.YMax) * sy, ext.Width() * sx,
                  ext.Height() * sy);
    p.drawImage(target, FImage);
    p.end();
    _bitmap.SetImage(std::move(out));
    return true;
}

bool TGIS_LayerPixel::DrawEx(const TGIS_Extent& _extent)
{
    TGIS_Renderer* r = Renderer();
    if (!r || FImage.isNull() || !IsVisible(_extent))
        return false;
    QImage img = Adjusted(FImage, Params().Pixel());
    // The image goes to ProjectedExtent, the viewer's system, the same system IsVisible was tested
    // in; Transparency 100 gives opacity 1.0.
    r->DrawImage(img, ProjectedExtent(), Transparency() / 100.0);
    return true;
}

TGIS_LayerSublayerPixel::TGIS_LayerSublayerPixel()
    : TGIS_Layer(std::make_unique<TGIS_ParamsSectionPixel>())
{
}

void TGIS_LayerImage::OpenInternal()
{
    QByteArray data;
    // A set stream wins over the path and is rewound first; with neither, data stays empty and the
    // decoding below fails into the format exception.
    if (Stream()) {
        Stream()->SetPosition(0);
        data = Stream()->ReadAll();
    } else if (!Path().isEmpty()) {
        try {
            data = core::ReadFileBytes(Path());
        } catch (const core::Exception&) {
            // A file that cannot be read raises the same format error as undecodable data.
            throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, Path(), 0);
        }
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, FFormat);
    QImage image = reader.read();
    if (image.isNull()) {
        // The answer's type may be wrong: let the content decide.
        buffer.seek(0);
        QImageReader any(&buffer);
        any.setDecideFormatFromContent(true);
        image = any.read();
    }
    if (image.isNull())
        throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, Path().isEmpty() ? Name() : Path(), 0);
    // An extent set before opening is kept and georeferences the image; an empty one makes
    // SetImage use the pixel rectangle.
    const TGIS_Extent keep = Extent();
    SetImage(image, keep);
    TGIS_LayerPixel::OpenInternal();
}

std::unique_ptr<TGIS_LayerPixel> GisCreateImageLayer(TGIS_MimeKind _kind)
{
    switch (_kind) {
    case TGIS_MimeKind::Gif:
        return std::make_unique<TGIS_LayerGIF>();
    case TGIS_MimeKind::Jpeg:
        return std::make_unique<TGIS_LayerJPG>();
    case TGIS_MimeKind::Png:
    // Both PNG kinds decode through the same layer.
    case TGIS_MimeKind::Png24:
        return std::make_unique<TGIS_LayerPNG>();
    default:
        return nullptr;
    }
}
