#include "Bitmap.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <algorithm>

namespace app {

EBitmapError::EBitmapError(QString message) : core::Exception(std::move(message)) {}

namespace {

// The formats the panorama renderer samples directly: the decoded photo is
// then the one copy that the data module, the control and the scene share.
bool IsRenderFormat(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

void LoadBitmapFromStream(QImage& target, core::TStream& stream)
{
    QImage decoded;
    bool ok = false;
    if (auto* memory = dynamic_cast<core::TMemoryStream*>(&stream)) {
        // Decoded where the bytes lie: a photo's body is not copied first.
        const QByteArray& data = memory->Data();
        const qint64 from = std::clamp<qint64>(memory->Position(), 0, data.size());
        ok = decoded.loadFromData(
            QByteArray::fromRawData(data.constData() + from, qsizetype(data.size() - from)));
        memory->SetPosition(data.size());
    } else {
        ok = decoded.loadFromData(stream.ReadAll());
    }
    if (!ok)
        throw EBitmapError(QStringLiteral("Loading bitmap failed."));
    if (!IsRenderFormat(decoded.format())) {
        // In place where the depth allows (ARGB32 is premultiplied without a second buffer).
        decoded.convertTo(decoded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32);
        if (decoded.isNull()) // no memory for the converted pixels
            throw EBitmapError(QStringLiteral("Loading bitmap failed."));
    }
    target = std::move(decoded);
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
    // A new image of the same size rather than a fill in place: a photo that the
    // panorama control still shares is not copied only to be painted over.
    const QImage::Format format = qAlpha(color) == 255 && IsRenderFormat(bitmap.format())
                                      ? bitmap.format()
                                      : QImage::Format_ARGB32_Premultiplied;
    QImage cleared(bitmap.size(), format);
    if (cleared.isNull())
        throw EBitmapError(QStringLiteral("Clearing bitmap failed."));
    cleared.fill(QColor::fromRgba(color));
    bitmap = std::move(cleared);
}

} // namespace app
