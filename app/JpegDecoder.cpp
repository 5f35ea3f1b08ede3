#include "JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

namespace app {

namespace {

// QImage::Format_RGB32 is 0xAARRGGBB in native order; the decoder sets X to 0xFF.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32 = JCS_EXT_BGRX;
#else
constexpr J_COLOR_SPACE kRgb32 = JCS_EXT_XRGB;
#endif

bool LooksLikeJpeg(QByteArrayView bytes)
{
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 &&
           uchar(bytes[2]) == 0xFF && bytes.size() <= qsizetype(0x7FFFFFFF);
}

// An error ends the decode by a jump back to where it began; a warning (damage
// the decoder reads past) does not, as with Qt's decoder. Only C state lies
// between the two, so the jump skips no destructor.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

// The one frame the error jump lands in: reads the header into `header`
// when given one, else decodes the photo, of the size the header gave, into
// `pixels`.
bool Run(QByteArrayView bytes, JpegHeader* header, QSize size, uchar* pixels,
         qsizetype bytesPerLine)
{
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info); // what an error before creation destroys
    ErrorManager error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnError;
    error.base.emit_message = OnMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (header != nullptr) {
        header->size = QSize(int(info.image_width), int(info.image_height));
        header->rgb32 = info.jpeg_color_space != JCS_CMYK && info.jpeg_color_space != JCS_YCCK;
        jpeg_destroy_decompress(&info);
        return true;
    }
    // Accurate DCT and smooth upsampling (the library's defaults), as Qt's decoder keeps them.
    info.out_color_space = kRgb32;
    jpeg_start_decompress(&info);
    bool whole = info.output_width == JDIMENSION(size.width()) &&
                 info.output_height == JDIMENSION(size.height()) && info.output_components == 4;
    while (whole && info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + size_t(info.output_scanline) * size_t(bytesPerLine);
        whole = jpeg_read_scanlines(&info, &row, 1) == 1;
    }
    if (whole)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return whole;
}

} // namespace

bool ReadJpegHeader(QByteArrayView bytes, JpegHeader& header)
{
    return LooksLikeJpeg(bytes) && Run(bytes, &header, QSize(), nullptr, 0);
}

bool DecodeJpegRgb32(QByteArrayView bytes, QSize size, uchar* pixels, qsizetype bytesPerLine)
{
    return LooksLikeJpeg(bytes) && !size.isEmpty() && bytesPerLine >= qsizetype(size.width()) * 4 &&
           Run(bytes, nullptr, size, pixels, bytesPerLine);
}

} // namespace app
