#include "PngEncoder.h"

#include "Bitmap.h"
#include "PngRows.h"

#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <sys/mman.h>

namespace app {

namespace {

[[noreturn]] void Failed()
{
    throw EBitmapError(QStringLiteral("Saving bitmap failed."));
}

void PutU32(uchar* _at, quint32 _value)
{
    _at[0] = uchar(_value >> 24);
    _at[1] = uchar(_value >> 16);
    _at[2] = uchar(_value >> 8);
    _at[3] = uchar(_value);
}

// A chunk whose data (_size bytes) already sits 8 bytes past _at: its length,
// type and CRC around it. Returns the byte after the chunk.
uchar* CloseChunk(uchar* _at, const char (&_type)[5], size_t _size)
{
    PutU32(_at, quint32(_size));
    std::memcpy(_at + 4, _type, 4);
    PutU32(_at + 8 + _size, quint32(libdeflate_crc32(0, _at + 4, _size + 4)));
    return _at + 12 + _size;
}

// The image's rows, filtered with Up, one after the other at _out; returns
// the AND of its pixels.
quint32 FilterRows(const QImage& _image, int _channels, uchar* _out)
{
    const size_t w = size_t(_image.width()), row = PngRowBytes(w, _channels);
    quint32 all = ~0u;
    const QRgb* above = nullptr;
    for (int y = 0; y < _image.height(); ++y, _out += row) {
        const auto* line = reinterpret_cast<const QRgb*>(_image.constScanLine(y));
        all &= FilterRowUp(line, above, w, _channels, _out);
        above = line;
    }
    return all;
}

// Memory for the filtered rows, kept for the thread's next save (a cut is
// always the same size) and mapped in one call when it grows: touched a page
// at a time, the first save of a session paid a fault for each.
class RowMemory
{
public:
    RowMemory() = default;
    ~RowMemory() { Release(); }
    RowMemory(const RowMemory&) = delete;
    RowMemory& operator=(const RowMemory&) = delete;

    /// At least _bytes; raises EBitmapError when the memory cannot be had.
    uchar* Get(size_t _bytes)
    {
        if (_bytes > FBytes) {
            Release();
            void* p = ::mmap(nullptr, _bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (p == MAP_FAILED)
                Failed();
            FData = p;
            FBytes = _bytes;
        }
        return static_cast<uchar*>(FData);
    }

private:
    void Release()
    {
        if (FData != nullptr)
            ::munmap(FData, FBytes);
        FData = nullptr;
        FBytes = 0;
    }

    size_t FBytes = 0;
    void* FData = nullptr;
};

struct CompressorFree
{
    void operator()(libdeflate_compressor* _c) const { libdeflate_free_compressor(_c); }
};

} // namespace

QByteArray EncodePng(const QImage& bitmap)
{
    if (bitmap.isNull())
        Failed();
    // 32-bit pixels are read as they are; anything else goes through the
    // conversion Qt's writer makes.
    QImage image = bitmap;
    const QImage::Format f = image.format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                              : QImage::Format_RGB32);
    if (image.isNull())
        Failed();

    // Opaque pixels are their own straight colours. The rows are filtered as
    // RGB while their alpha is looked at, and again as RGBA of straight
    // colours in the rare case that a pixel shows through.
    const size_t w = size_t(image.width()), h = size_t(image.height());
    thread_local RowMemory memory;
    uchar* rows = memory.Get(PngRowBytes(w, 3) * h + kPngRowSlack);
    const bool opaque =
        (FilterRows(image, 3, rows) & 0xFF000000u) == 0xFF000000u || !image.hasAlphaChannel();
    if (!opaque) {
        if (image.format() != QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            Failed();
        rows = memory.Get(PngRowBytes(w, 4) * h + kPngRowSlack);
        FilterRows(image, 4, rows);
    }
    const size_t raw = PngRowBytes(w, opaque ? 3 : 4) * h;

    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(1));
    if (!compressor)
        Failed();
    const bool phys = image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0;
    const size_t head = 8 + 25 + (phys ? 21 : 0);
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw);
    QByteArray png;
    png.resize(qsizetype(head + 12 + bound + 12));
    if (png.size() != qsizetype(head + 12 + bound + 12))
        Failed();
    auto* p = reinterpret_cast<uchar*>(png.data());
    static const uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(p, kSignature, 8);
    uchar* at = p + 8;
    PutU32(at + 8, quint32(w));
    PutU32(at + 12, quint32(h));
    at[16] = 8;                   // bits per channel
    at[17] = opaque ? 2 : 6;      // RGB or RGBA
    at[18] = at[19] = at[20] = 0; // deflate, adaptive filtering, no interlace
    at = CloseChunk(at, "IHDR", 13);
    if (phys) {
        PutU32(at + 8, quint32(qMax(0, image.dotsPerMeterX())));
        PutU32(at + 12, quint32(qMax(0, image.dotsPerMeterY())));
        at[16] = 1; // per metre
        at = CloseChunk(at, "pHYs", 9);
    }
    const size_t packed = libdeflate_zlib_compress(compressor.get(), rows, raw, at + 8, bound);
    if (packed == 0)
        Failed();
    at = CloseChunk(at, "IDAT", packed);
    at = CloseChunk(at, "IEND", 0);
    png.truncate(qsizetype(at - p));
    return png;
}

} // namespace app
