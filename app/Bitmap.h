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

/// The most pixels a decoded bitmap may have: an 8192 x 4096 photo, the
/// largest the panorama is given (128 MiB at 4 bytes a pixel); cut images are
/// 1920 x 1080. A header that claims more is refused before any memory is
/// taken for its pixels.
inline constexpr qint64 kMaxBitmapPixels = qint64(8192) * 4096;

/// Photo memory: bytes of the blocks handed out since the start, and of the
/// blocks that exist now (those of decoded photos and the spare).
struct PhotoMemoryUse
{
    qint64 taken = 0;
    qint64 held = 0;
};
PhotoMemoryUse PhotoMemory();

/// Decodes the stream from its position (format detected from the content)
/// into Format_RGB32 when opaque, Format_ARGB32_Premultiplied when not: the
/// formats the panorama renderer samples without a copy. A bitmap decoded
/// straight into such a format (a colour or grey JPEG always is, in one pass)
/// goes into photo memory kept from earlier photos of its size and format,
/// never into memory an image still shows. Raises
/// EBitmapError "Loading bitmap failed." and leaves the target and its pixels
/// as they were when the bytes do not decode or their header claims more than
/// kMaxBitmapPixels (or no size); a failed decode keeps no memory.
void LoadBitmapFromStream(QImage& target, core::TStream& stream);
/// Writes the bitmap as PNG (fast compression; no alpha channel when opaque)
/// at the stream's position; raises EBitmapError "Saving bitmap failed." when
/// it cannot.
void SaveBitmapToPngStream(const QImage& bitmap, core::TStream& stream);
/// Fills every pixel with the colour (ARGB); an empty bitmap stays empty. The
/// bitmap's pixels are replaced, never written in place.
void ClearBitmap(QImage& bitmap, QRgb color);

} // namespace app
