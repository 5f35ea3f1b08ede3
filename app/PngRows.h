#pragma once

// The rows of the cut image's PNG as deflate takes them: each row of 32-bit
// pixels packed to R, G, B (and A) bytes and filtered with Up. Subtracting
// byte by byte commutes with picking and reordering bytes, so a row is
// filtered on whole pixels and packed as it is stored, in one pass over the
// bitmap with no row buffers.

#include <QRgb>
#include <cstddef>

namespace app {

/// Bytes a filtered row may write past its end: its storage keeps them.
inline constexpr size_t kPngRowSlack = 1;

/// Bytes of one filtered row: the filter byte and _width pixels of _channels.
constexpr size_t PngRowBytes(size_t _width, int _channels)
{
    return 1 + _width * size_t(_channels);
}

/// Writes row _line (_width pixels) filtered with Up against _above (the row
/// before it; nullptr for the first row, which is filtered against zeros):
/// the filter byte 2, then for each pixel R, G, B (and A when _channels is
/// 4) less the same byte of the pixel above, modulo 256. The pixels are
/// straight (not premultiplied) or opaque; with 3 channels alpha is left out.
/// Returns the AND of the row's pixels: its alpha is 255 when all are opaque.
/// Contract: _width >= 1; _line and _above hold _width pixels; _out has room
/// for PngRowBytes(_width, _channels) + kPngRowSlack bytes, of which the
/// last kPngRowSlack may be overwritten (a following row writes its filter
/// byte over them).
quint32 FilterRowUp(const QRgb* _line, const QRgb* _above, size_t _width, int _channels,
                    unsigned char* _out);

} // namespace app
