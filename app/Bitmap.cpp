#include "Bitmap.h"

#include <QBuffer>

namespace app {

EBitmapError::EBitmapError(QString message) : core::Exception(std::move(message)) {}

void LoadBitmapFromStream(QImage& target, core::TStream& stream)
{
    const QByteArray bytes = stream.ReadAll();
    QImage decoded;
    if (!decoded.loadFromData(bytes))
        throw EBitmapError(QStringLiteral("Loading bitmap failed."));
    target = decoded.convertToFormat(QImage::Format_ARGB32);
}

void SaveBitmapToPngStream(const QImage& bitmap, core::TStream& stream)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (bitmap.isNull() || !bitmap.save(&buffer, "PNG"))
        throw EBitmapError(QStringLiteral("Saving bitmap failed."));
    stream.WriteBytes(bytes);
}

void ClearBitmap(QImage& bitmap, QRgb color)
{
    if (bitmap.isNull())
        return;
    if (bitmap.format() != QImage::Format_ARGB32)
        bitmap = bitmap.convertToFormat(QImage::Format_ARGB32);
    bitmap.fill(color);
}

} // namespace app
