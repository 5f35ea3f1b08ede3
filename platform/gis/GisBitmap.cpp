/*
 * Wraps a QImage that is decoded from bytes, streams or files by looking at the content, written
 * out only as PNG, and recoloured for transparency; it also sorts image MIME types into kinds.
 * Each load decodes into a local image first and replaces FImage only when decoding succeeded, so
 * a failed load keeps the previous image.
 */
#include "gis/GisBitmap.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/Text.h"

#include <QBuffer>
#include <QImageReader>

namespace {

QImage Decode(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is taken from the bytes, so a PNG with a .jpg name still decodes; an unreadable
    // buffer gives a null image.
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    return image;
}

} // namespace

TGIS_Bitmap::TGIS_Bitmap(int width, int height)
    : FImage(width, height, QImage::Format_ARGB32_Premultiplied)
{
    // A bitmap made with a size starts fully transparent instead of with undefined pixels.
    FImage.fill(Qt::transparent);
}

void TGIS_Bitmap::LoadFromBytes(const QByteArray& _data)
{
    QImage image = Decode(_data);
    if (image.isNull())
        throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, QStringLiteral("image"), 0);
    FImage = std::move(image);
}

void TGIS_Bitmap::LoadFromStream(core::TStream& _stream)
{
    LoadFromBytes(_stream.ReadAll());
}

void TGIS_Bitmap::LoadFromFile(const QString& _path)
{
    QByteArray data;
    try {
        // A file that cannot be read is reported with the same format error and path as a file
        // that cannot be decoded.
        data = core::ReadFileBytes(_path);
    } catch (const core::Exception&) {
        throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, _path, 0);
    }
    QImage image = Decode(data);
    if (image.isNull())
        throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, _path, 0);
    FImage = std::move(image);
    // FPath is set only after a successful decode.
    FPath = _path;
}

QByteArray TGIS_Bitmap::SaveToPngBytes() const
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The output is always PNG, whatever extension SaveToFile is given.
    FImage.save(&buffer, "PNG");
    return out;
}

void TGIS_Bitmap::SaveToFile(const QString& _path) const
{
    core::AtomicWriteFile(_path, SaveToPngBytes());
}

void TGIS_Bitmap::MakeTransparent(TGIS_Color _color)
{
    if (FImage.isNull())
        return;
    // Non-premultiplied ARGB32 keeps each pixel's low 24 bits as its plain RGB, so alpha plays no
    // part in the match. For example, colour 0xFF00FF00 matches pixel 0x8000FF00, which becomes 0,
    // transparent black.
    QImage img = FImage.convertToFormat(QImage::Format_ARGB32);
    const quint32 rgb = _color.ARGB & 0x00FFFFFFu;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0x00FFFFFFu) == rgb)
                line[x] = 0;
    }
    FImage = std::move(img);
}

TGIS_MimeKind GisMimeKind(const QString& _mime)
{
    const QString m = core::Trim(_mime).toLower();
    if (m.startsWith(QLatin1String("image/gif")))
        return TGIS_MimeKind::Gif;
    if (m.startsWith(QLatin1String("image/jpeg")) || m.startsWith(QLatin1String("image/jpg")))
        return TGIS_MimeKind::Jpeg;
    // This is checked before plain "image/png", because that prefix would match it as well.
    if (m.startsWith(QLatin1String("image/png; mode=24bit")))
        return TGIS_MimeKind::Png24;
    if (m.startsWith(QLatin1String("image/png")))
        return TGIS_MimeKind::Png;
    return TGIS_MimeKind::Unknown;
}
