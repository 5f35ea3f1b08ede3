#pragma once

// TGIS_Bitmap: the pack's raster image (PNG, JPEG, GIF, BMP decoded by content),
// used for legend images, drawing-parameter bitmaps and decoded map answers.

#include "gis/GisTypes.h"

#include <QImage>
#include <QString>

namespace core {
class TStream;
}

class TGIS_Bitmap
{
public:
    TGIS_Bitmap() = default;
    explicit TGIS_Bitmap(QImage image) : FImage(std::move(image)) {}
    TGIS_Bitmap(int width, int height);

    /// Decodes an image file; the format comes from the content, not the name.
    /// Raises EGIS_Exception ("0084 Layer \"%s\" has wrong format or was corrupted"
    /// with the path) on a missing or undecodable file.
    void LoadFromFile(const QString& _path);
    /// Decodes the stream from its position to its end; EGIS_Exception on bad data.
    void LoadFromStream(core::TStream& _stream);
    /// Decodes bytes; EGIS_Exception on bad data.
    void LoadFromBytes(const QByteArray& _data);
    /// PNG bytes of the image.
    QByteArray SaveToPngBytes() const;
    void SaveToFile(const QString& _path) const;

    bool IsEmpty() const { return FImage.isNull(); }
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    /// The file it was loaded from (empty otherwise).
    QString Path() const { return FPath; }
    void SetPath(const QString& _path) { FPath = _path; }

    /// Makes every pixel of the given colour (alpha ignored) transparent.
    void MakeTransparent(TGIS_Color _color);

    const QImage& Image() const { return FImage; }
    void SetImage(QImage image) { FImage = std::move(image); }

private:
    QImage FImage;
    QString FPath;
};

/// The kind of an image MIME type, compared at its start and ignoring case:
/// "image/gif", "image/jpeg" or "image/jpg", "image/png; mode=24bit", "image/png".
enum class TGIS_MimeKind
{
    Unknown,
    Gif,
    Jpeg,
    Png24,
    Png,
};
TGIS_MimeKind GisMimeKind(const QString& _mime);
