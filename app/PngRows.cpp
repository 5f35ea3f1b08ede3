#include "PngRows.h"

#include <cstdint>
#include <cstring>

namespace app {

namespace {

constexpr std::uint64_t kHigh = 0x8080808080808080u;

// Eight byte-wise subtractions modulo 256 in one word: the high bits go
// aside so that no borrow crosses into the next byte.
inline std::uint64_t SubBytes(std::uint64_t _a, std::uint64_t _b)
{
    return ((_a | kHigh) - (_b & ~kHigh)) ^ ((_a ^ ~_b) & kHigh);
}

inline std::uint64_t Load2(const QRgb* _p)
{
    std::uint64_t v;
    std::memcpy(&v, _p, sizeof v);
    return v;
}

// A pixel 0xAARRGGBB as the bytes R, G, B, A in memory (0xAABBGGRR): its
// first three are RGB, written as a word whose fourth byte the next pixel
// overwrites.
inline void Put(unsigned char* _out, quint32 _pixel)
{
    const quint32 word = (__builtin_bswap32(_pixel) >> 8) | (_pixel & 0xFF000000u);
    std::memcpy(_out, &word, sizeof word);
}

template <int Channels>
quint32 Filter(const QRgb* _line, const QRgb* _above, size_t _width, unsigned char* _out)
{
    *_out++ = 2;
    std::uint64_t all = ~std::uint64_t(0);
    size_t x = 0;
    for (; x + 2 <= _width; x += 2, _out += 2 * Channels) {
        const std::uint64_t pixels = Load2(_line + x);
        all &= pixels;
        const std::uint64_t d = _above ? SubBytes(pixels, Load2(_above + x)) : pixels;
        Put(_out, quint32(d));
        Put(_out + Channels, quint32(d >> 32));
    }
    if (x < _width) {
        all &= _line[x] | 0xFFFFFFFF00000000u;
        Put(_out, _above ? quint32(SubBytes(_line[x], _above[x])) : _line[x]);
    }
    return quint32(all) & quint32(all >> 32);
}

} // namespace

quint32 FilterRowUp(const QRgb* _line, const QRgb* _above, size_t _width, int _channels,
                    unsigned char* _out)
{
    return _channels == 3 ? Filter<3>(_line, _above, _width, _out)
                          : Filter<4>(_line, _above, _width, _out);
}

} // namespace app
