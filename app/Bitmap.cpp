#include "Bitmap.h"

#include <QBuffer>
#include <QImageWriter>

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

namespace {

// The writer's compression scale (0 to 100) maps to zlib levels 0 to 9; this
// is level 1: the cut images are photos, which higher levels shrink by a few
// percent at several times the time.
constexpr int kPngCompression = 12;

bool IsOpaque(const QImage& bitmap)
{
    if (!bitmap.hasAlphaChannel())
        return true;
    const QImage argb = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

} // namespace

void SaveBitmapToPngStream(const QImage& bitmap, core::TStream& stream)
{
    if (bitmap.isNull())
        throw EBitmapError(QStringLiteral("Saving bitmap failed."));
    // An opaque bitmap is written without its alpha channel, which holds nothing then.
    const QImage image = IsOpaque(bitmap) ? bitmap.convertToFormat(QImage::Format_RGB32) : bitmap;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setCompression(kPngCompression);
    if (!writer.write(image))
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
