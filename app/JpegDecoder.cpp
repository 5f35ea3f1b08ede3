#include "JpegDecoder.h"

#include <memory>
#include <turbojpeg.h>

namespace app {

namespace {

struct HandleFree
{
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleFree>;

// QImage::Format_RGB32 is 0xAARRGGBB in native order; the decoder sets X to 0xFF.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kRgb32 = TJPF_BGRX;
#else
constexpr int kRgb32 = TJPF_XRGB;
#endif

bool LooksLikeJpeg(QByteArrayView bytes)
{
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 &&
           uchar(bytes[2]) == 0xFF;
}

const unsigned char* Data(QByteArrayView bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

} // namespace

bool ReadJpegHeader(QByteArrayView bytes, JpegHeader& header)
{
    if (!LooksLikeJpeg(bytes) || bytes.size() > qsizetype(~0ul >> 1))
        return false;
    const Handle handle(tjInitDecompress());
    if (!handle)
        return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), Data(bytes), static_cast<unsigned long>(bytes.size()),
                            &width, &height, &subsampling, &colorspace) != 0)
        return false;
    header.size = QSize(width, height);
    header.rgb32 = colorspace != TJCS_CMYK && colorspace != TJCS_YCCK;
    return true;
}

bool DecodeJpegRgb32(QByteArrayView bytes, QSize size, uchar* pixels, qsizetype bytesPerLine)
{
    if (!LooksLikeJpeg(bytes) || size.isEmpty() || bytesPerLine < qsizetype(size.width()) * 4 ||
        bytesPerLine > qsizetype(0x7FFFFFFF))
        return false;
    const Handle handle(tjInitDecompress());
    if (!handle)
        return false;
    // Accurate DCT and smooth upsampling, the defaults Qt's decoder keeps.
    const int failed =
        tjDecompress2(handle.get(), Data(bytes), static_cast<unsigned long>(bytes.size()), pixels,
                      size.width(), int(bytesPerLine), size.height(), kRgb32, 0);
    return failed == 0 || tjGetErrorCode(handle.get()) == TJERR_WARNING;
}

} // namespace app
