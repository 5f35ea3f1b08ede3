#pragma once

// The cut image's PNG, made in one pass over the bitmap's rows: each row is
// packed to 8-bit RGB (RGBA when a pixel is not opaque), filtered with Up
// against the row above, and the whole compressed at deflate's fastest level
// into one data chunk. On street views Up alone compresses better than
// choosing a filter per row, and costs one subtraction a byte.

#include <QByteArray>
#include <QImage>

namespace app {

/// The bitmap as PNG, decoding to the pixels that Qt's own PNG writer gives
/// for it: colour type 2 (RGB) when every pixel is opaque, else 6 (RGBA,
/// not premultiplied); the resolution as its pHYs chunk when it has one.
/// The memory of the filtered rows (some 6 MB for a cut) is kept for the
/// calling thread's next encoding. Raises EBitmapError "Saving bitmap
/// failed." for a null bitmap or when memory for the rows or the output runs
/// out.
QByteArray EncodePng(const QImage& bitmap);

} // namespace app
