#pragma once

// Bitmap helpers of the client: decoding from a stream with the format taken
// from the content, PNG encoding, and clearing to one colour.

#include "core/Exceptions.h"
#include "core/Streams.h"

#include <QImage>

namespace app {

/// A bitmap that cannot be decoded or encoded.
class EBitmapError : public core::Exception
{
public:
    explicit EBitmapError(QString message);
};

/// Decodes the stream from its position (format detected from the content)
/// into Format_RGB32 when opaque, Format_ARGB32_Premultiplied when not: the
/// formats the panorama renderer samples without a copy. A bitmap decoded
/// straight into such a format goes into photo memory kept from earlier photos
/// of its size and format, never into memory an image still shows. Raises
/// EBitmapError "Loading bitmap failed." and leaves the target and its pixels
/// as they were when the bytes do not decode.
void LoadBitmapFromStream(QImage& target, core::TStream& stream);
/// Writes the bitmap as PNG (fast compression; no alpha channel when opaque)
/// at the stream's position; raises EBitmapError "Saving bitmap failed." when
/// it cannot.
void SaveBitmapToPngStream(const QImage& bitmap, core::TStream& stream);
/// Fills every pixel with the colour (ARGB); an empty bitmap stays empty. The
/// bitmap's pixels are replaced, never written in place.
void ClearBitmap(QImage& bitmap, QRgb color);

} // namespace app
