#pragma once

// The fast steps of the document model on the units it holds: latin-1 and
// UTF-16 records, and names compared. Each reads and writes nothing outside
// the ranges it is given and has a plain twin (the same contract, one unit a
// step), to which the tests hold it.

#include <QtGlobal>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace gis::detail {

// ---- names -------------------------------------------------------------------

inline bool SameNameUnitsPlain(const char16_t* _a, const char16_t* _b, qsizetype _n)
{
    for (qsizetype i = 0; i < _n; ++i)
        if (_a[i] != _b[i])
            return false;
    return true;
}

/// Equal units of two texts of _n units each; names are short, so they are
/// compared in a few steps of fixed size that may overlap.
[[gnu::always_inline]] inline bool SameNameUnits(const char16_t* _a, const char16_t* _b,
                                                 qsizetype _n)
{
#ifdef __SSE2__
    if (_n >= 8) {
        auto same8 = [](const char16_t* _x, const char16_t* _y) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_x));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_y));
            return _mm_movemask_epi8(_mm_cmpeq_epi16(x, y)) == 0xFFFF;
        };
        // Most names are of eight to sixteen units: two steps, the second
        // overlapping the first, and one test.
        auto diff8 = [](const char16_t* _x, const char16_t* _y) {
            return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(_x)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(_y)));
        };
        if (_n <= 16)
            return _mm_movemask_epi8(
                       _mm_cmpeq_epi8(_mm_or_si128(diff8(_a, _b), diff8(_a + _n - 8, _b + _n - 8)),
                                      _mm_setzero_si128())) == 0xFFFF;
        for (qsizetype i = 0; i + 8 < _n; i += 8)
            if (!same8(_a + i, _b + i))
                return false;
        return same8(_a + _n - 8, _b + _n - 8);
    }
#endif
    if (_n >= 4) {
        quint64 x, y, v, w;
        std::memcpy(&x, _a, 8);
        std::memcpy(&y, _b, 8);
        std::memcpy(&v, _a + _n - 4, 8);
        std::memcpy(&w, _b + _n - 4, 8);
        return ((x ^ y) | (v ^ w)) == 0;
    }
    for (qsizetype i = 0; i < _n; ++i)
        if (_a[i] != _b[i])
            return false;
    return true;
}

// ---- latin-1 and UTF-16 --------------------------------------------------------

/// Whether one of the _n units at _src is past latin-1.
inline bool NeedsWidePlain(const char16_t* _src, qsizetype _n)
{
    for (qsizetype i = 0; i < _n; ++i)
        if (_src[i] > 0xFF)
            return true;
    return false;
}

inline bool NeedsWide(const char16_t* _src, qsizetype _n)
{
    qsizetype i = 0;
    // A unit above 0xFF sets a bit that no latin-1 unit has.
#ifdef __SSE2__
    __m128i any8 = _mm_setzero_si128();
    for (; i + 8 <= _n; i += 8)
        any8 = _mm_or_si128(any8, _mm_loadu_si128(reinterpret_cast<const __m128i*>(_src + i)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi16(any8, 8), _mm_setzero_si128())) != 0xFFFF)
        return true;
#endif
    char16_t any = 0;
    for (; i < _n; ++i)
        any |= _src[i];
    return any > 0xFF;
}

inline void Narrow(uchar* _dst, const char16_t* _src, qsizetype _n)
{
    qsizetype i = 0;
#ifdef __SSE2__
    // Every unit fits a byte, so packing with saturation changes none.
    for (; i + 16 <= _n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_src + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(_dst + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < _n; ++i)
        _dst[i] = uchar(_src[i]);
}

inline void Widen(char16_t* _dst, const uchar* _src, qsizetype _n)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= _n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(_dst + i), _mm_unpacklo_epi8(x, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(_dst + i + 8), _mm_unpackhi_epi8(x, zero));
    }
#endif
    for (; i < _n; ++i)
        _dst[i] = _src[i];
}

/// The _n units at _src, each of which fits latin-1, as bytes at _dst.
inline void NarrowPlain(uchar* _dst, const char16_t* _src, qsizetype _n)
{
    for (qsizetype i = 0; i < _n; ++i)
        _dst[i] = uchar(_src[i]);
}

/// The _n latin-1 bytes at _src as units at _dst.
inline void WidenPlain(char16_t* _dst, const uchar* _src, qsizetype _n)
{
    for (qsizetype i = 0; i < _n; ++i)
        _dst[i] = _src[i];
}

/// NarrowPlain of units that may not fit: false when one does not (what _dst
/// then holds is of no use).
inline bool NarrowFitsPlain(uchar* _dst, const char16_t* _src, qsizetype _n)
{
    if (NeedsWidePlain(_src, _n))
        return false;
    NarrowPlain(_dst, _src, _n);
    return true;
}

// The units narrowed into _dst in one pass; false when one of them does not
// fit latin-1 (what _dst then holds is of no use). Short texts, the most,
// take a few steps of fixed size that may overlap rather than a loop.
[[gnu::always_inline]] inline bool NarrowFits(uchar* _dst, const char16_t* _src, qsizetype _n)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    auto fits = [&](__m128i _any) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi16(_any, 8), zero)) == 0xFFFF;
    };
    auto load = [](const char16_t* _p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(_p));
    };
    if (_n >= 8) {
        __m128i any = zero;
        qsizetype i = 0;
        for (; i + 16 <= _n; i += 16) {
            const __m128i a = load(_src + i);
            const __m128i b = load(_src + i + 8);
            any = _mm_or_si128(any, _mm_or_si128(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(_dst + i), _mm_packus_epi16(a, b));
        }
        if (i + 8 <= _n) {
            const __m128i a = load(_src + i);
            any = _mm_or_si128(any, a);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(_dst + i), _mm_packus_epi16(a, a));
            i += 8;
        }
        if (i < _n) {
            // The last eight units, some of them narrowed already.
            const __m128i a = load(_src + _n - 8);
            any = _mm_or_si128(any, a);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(_dst + _n - 8), _mm_packus_epi16(a, a));
        }
        return fits(any);
    }
    if (_n >= 4) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(_src));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(_src + _n - 4));
        const int x = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
        const int y = _mm_cvtsi128_si32(_mm_packus_epi16(b, b));
        std::memcpy(_dst, &x, 4);
        std::memcpy(_dst + _n - 4, &y, 4);
        return fits(_mm_or_si128(a, b));
    }
#endif
    if (_n > 0) {
        // One to three units: the first, the middle and the last cover them.
        const char16_t a = _src[0], b = _src[_n / 2], c = _src[_n - 1];
        _dst[0] = uchar(a);
        _dst[_n / 2] = uchar(b);
        _dst[_n - 1] = uchar(c);
        return (a | b | c) <= 0xFF;
    }
    return true;
}

} // namespace gis::detail
