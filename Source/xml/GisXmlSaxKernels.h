#pragma once

// The fast steps of the scanner: pure functions on the units [_b, _e) that
// read nothing outside them, each beside its plain twin (the same contract,
// one unit a step), to which the tests hold it.

#include "GisXmlSax.h"
#include "core/CodePage.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define GIS_XML_WIDE_DECODE 1
#endif

namespace gis::detail {

/// The units that end a name or a token inside a tag.
inline constexpr char16_t kTagStops[] = u"\t\n\r :=\"'/>&[];?";

struct T_tagStopTable
{
    bool at[128] = {};
    constexpr T_tagStopTable()
    {
        for (const char16_t* s = kTagStops; *s; ++s)
            at[*s] = true;
    }
};
inline constexpr T_tagStopTable kTagStopTable;

constexpr bool IsTagStop(char16_t _c)
{
    return _c < 128 && kTagStopTable.at[_c];
}

// ---- quoted value ------------------------------------------------------------

/// The first unit of [_b, _e) that is _quote, "&", LF or CR; _e when none.
inline const char16_t* FindValueStopPlain(const char16_t* _b, const char16_t* _e, char16_t _quote)
{
    while (_b < _e && *_b != _quote && *_b != u'&' && *_b != u'\n' && *_b != u'\r')
        ++_b;
    return _b;
}

inline const char16_t* FindValueStop(const char16_t* _b, const char16_t* _e, char16_t _quote)
{
#if defined(__SSE2__)
    // Eight at a time while eight are left.
    while (_e - _b >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_b));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(short(_quote))),
                                      _mm_cmpeq_epi16(v, _mm_set1_epi16(u'&'))),
                         _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')),
                                      _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r'))));
        if (const unsigned bits = unsigned(_mm_movemask_epi8(hit)))
            return _b + __builtin_ctz(bits) / 2;
        _b += 8;
    }
#endif
    return FindValueStopPlain(_b, _e, _quote);
}

// ---- comment -----------------------------------------------------------------

/// The first "-", LF or CR of [_b, _e); _e when none.
inline const char16_t* FindCommentStopPlain(const char16_t* _b, const char16_t* _e)
{
    while (_b < _e && *_b != u'-' && *_b != u'\n' && *_b != u'\r')
        ++_b;
    return _b;
}

inline const char16_t* FindCommentStop(const char16_t* _b, const char16_t* _e)
{
#if defined(__SSE2__)
    while (_e - _b >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_b));
        const unsigned bits = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'-')),
                         _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')),
                                      _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r'))))));
        if (bits)
            return _b + __builtin_ctz(bits) / 2;
        _b += 8;
    }
#endif
    return FindCommentStopPlain(_b, _e);
}

// ---- indentation -------------------------------------------------------------

/// The first unit of [_b, _e) that is neither a space nor a tab; _e when none.
inline const char16_t* SkipIndentPlain(const char16_t* _b, const char16_t* _e)
{
    while (_b < _e && (*_b == u' ' || *_b == u'\t'))
        ++_b;
    return _b;
}

inline const char16_t* SkipIndent(const char16_t* _b, const char16_t* _e)
{
#if defined(__SSE2__)
    while (_e - _b >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_b));
        const unsigned blanks = unsigned(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi16(v, _mm_set1_epi16(u' ')), _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\t')))));
        if (blanks != 0xFFFFu)
            return _b + __builtin_ctz(~blanks) / 2;
        _b += 8;
    }
#endif
    return SkipIndentPlain(_b, _e);
}

// ---- name --------------------------------------------------------------------

/// What a name scan found.
struct T_nameScan
{
    const char16_t* end = nullptr;   ///< the first unit after the name; _e when it runs on
    const char16_t* colon = nullptr; ///< its one ":", or null
    bool ascii = false;              ///< an ASCII XML name, which needs no check of its own
};

/// The name from _b: units that are no tag stop, with at most one ":" (a
/// second one ends it). _colon and _ascii: what the units before _b gave.
inline T_nameScan ScanNamePlainFrom(const char16_t* _b, const char16_t* _e, const char16_t* _colon,
                                    bool _ascii)
{
    for (; _b < _e; ++_b) {
        const char16_t c = *_b;
        if (c == u':') {
            if (_colon)
                break;
            _colon = _b;
        } else if (IsTagStop(c)) {
            break;
        } else {
            _ascii = _ascii && c < 0x80 && XmlNameAscii[c];
        }
    }
    return T_nameScan{_b, _colon, _ascii};
}

/// Whether _b starts an ASCII name.
inline bool StartsAsciiName(const char16_t* _b, const char16_t* _e)
{
    return _b < _e && *_b < 0x80 && (XmlNameAscii[*_b] & 1);
}

inline T_nameScan ScanNamePlain(const char16_t* _b, const char16_t* _e)
{
    return ScanNamePlainFrom(_b, _e, nullptr, StartsAsciiName(_b, _e));
}

[[gnu::always_inline]] inline T_nameScan ScanName(const char16_t* _b, const char16_t* _e)
{
    const bool ascii = StartsAsciiName(_b, _e);
    const char16_t* colon = nullptr;
#if defined(__SSE2__)
    // Letters, digits, ".", "-", "_" and ":" sixteen at a time, as bytes:
    // they are all of most names, and each is a valid name character. Signed
    // saturation turns every unit past ASCII into 0x7F or 0x80, which none
    // of them is.
    while (_e - _b >= 16) {
        const __m128i v =
            _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(_b)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(_b + 8)));
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i alpha = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                            _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
        const __m128i digitDotDash =
            _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
                             _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('-' - 1)),
                                           _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
        const __m128i colons = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
        const __m128i simple =
            _mm_or_si128(_mm_or_si128(alpha, digitDotDash),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), colons));
        const unsigned bits = unsigned(_mm_movemask_epi8(simple)) ^ 0xFFFFu;
        const unsigned taken = bits ? unsigned(__builtin_ctz(bits)) : 16u;
        // The first colon is the prefix's end, a second one the name's.
        unsigned cbits = unsigned(_mm_movemask_epi8(colons)) & ((1u << taken) - 1u);
        if (cbits) {
            const char16_t* const first = _b + __builtin_ctz(cbits);
            if (colon)
                return T_nameScan{first, colon, ascii};
            colon = first;
            cbits &= cbits - 1u;
            if (cbits)
                return T_nameScan{_b + __builtin_ctz(cbits), colon, ascii};
        }
        _b += taken;
        if (bits) {
            // Most names end here, at a unit the tag machines stop at.
            if (IsTagStop(*_b))
                return T_nameScan{_b, colon, ascii};
            break;
        }
    }
#endif
    return ScanNamePlainFrom(_b, _e, colon, ascii);
}

// ---- text ----------------------------------------------------------------------

/// A run of text: where it stops, and the position after it.
struct T_textRun
{
    const char16_t* stop = nullptr; ///< the first "<" or "&"; _e when none
    int lines = 0;                  ///< line ends in the run
    int col = 1;                    ///< the column after it
    bool cr = false;                ///< it ends with a CR
    bool blank = true;              ///< every unit is a blank (code 32 or below)
};

/// The text from _b to its first "<" or "&", its line ends counted: a CR is
/// one, an LF is one unless a CR is just before it. _run holds the column and
/// the CR flag before _b (and what the units before gave).
inline T_textRun ScanTextPlainFrom(const char16_t* _b, const char16_t* _e, T_textRun _run)
{
    for (; _b < _e; ++_b) {
        const char16_t c = *_b;
        if (c == u'<' || c == u'&')
            break;
        if (c == u'\n') {
            if (!_run.cr)
                ++_run.lines;
            _run.col = 1;
            _run.cr = false;
        } else if (c == u'\r') {
            ++_run.lines;
            _run.col = 1;
            _run.cr = true;
        } else {
            ++_run.col;
            _run.cr = false;
            _run.blank = _run.blank && c <= 32;
        }
    }
    _run.stop = _b;
    return _run;
}

inline T_textRun ScanTextPlain(const char16_t* _b, const char16_t* _e, int _col, bool _cr)
{
    T_textRun run;
    run.col = _col;
    run.cr = _cr;
    return ScanTextPlainFrom(_b, _e, run);
}

inline T_textRun ScanText(const char16_t* _b, const char16_t* _e, int _col, bool _cr)
{
    T_textRun run;
    run.col = _col;
    run.cr = _cr;
#if defined(__SSE2__)
    // Sixteen units a step, line ends counted from bit masks: most texts are
    // a line end and an indentation, or a short value.
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&');
    const __m128i lf = _mm_set1_epi8('\n'), cr8 = _mm_set1_epi8('\r');
    const __m128i space = _mm_set1_epi16(32), zero = _mm_setzero_si128();
    while (_e - _b >= 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_b));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_b + 8));
        // Signed saturation leaves an ASCII unit as its byte and turns every
        // other unit into 0x7F or 0x80, which no test below looks for.
        const __m128i u = _mm_packs_epi16(v0, v1);
        const unsigned stops = unsigned(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(u, lt), _mm_cmpeq_epi8(u, amp))));
        const unsigned n = stops ? unsigned(__builtin_ctz(stops)) : 16u;
        const unsigned taken = (1u << n) - 1;
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(u, cr8))) & taken;
        const unsigned lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(u, lf))) & taken;
        const unsigned blanks = unsigned(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_subs_epu16(v0, space), zero),
                                              _mm_cmpeq_epi16(_mm_subs_epu16(v1, space), zero))));
        run.blank = run.blank && (~blanks & taken) == 0;
        if (crs | lfs) {
            // A CR is a line; an LF is one unless a CR is just before it.
            for (unsigned ends = crs | (lfs & ~((crs << 1) | unsigned(run.cr))); ends;
                 ends &= ends - 1)
                ++run.lines;
            const unsigned last = 31u - unsigned(__builtin_clz(crs | lfs));
            run.col = int(n - last);
            run.cr = last + 1 == n && (crs >> last & 1u);
        } else if (n) {
            run.col += int(n);
            run.cr = false;
        }
        _b += n;
        if (stops) {
            run.stop = _b;
            return run;
        }
    }
#endif
    return ScanTextPlainFrom(_b, _e, run);
}

// ---- ASCII decode --------------------------------------------------------------

/// Whether a byte is ASCII that XML allows (no control but TAB, LF and CR).
constexpr bool IsXmlAscii(uchar _b)
{
    return (_b >= 0x20 && _b < 0x80) || _b == '\t' || _b == '\n' || _b == '\r';
}

/// The longest run from _p of ASCII that XML allows, widened into _o (which
/// has room for it; nothing is written past it): its length.
inline qsizetype WidenAsciiRunPlain(const uchar* _p, const uchar* _e, char16_t* _o)
{
    const uchar* const p0 = _p;
    for (; _p < _e && IsXmlAscii(*_p); ++_p)
        *_o++ = *_p;
    return _p - p0;
}

inline qsizetype WidenAsciiRun(const uchar* _p, const uchar* _e, char16_t* _o)
{
    const uchar* const p0 = _p;
    for (;;) {
#if defined(__SSE2__)
        // Sixteen bytes a step; TAB, LF and CR do not stop it (text has a
        // line end every few dozen bytes).
        while (_e - _p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_p));
            // Signed: bytes from 0x80 on are negative, so they count as low too.
            const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
            const __m128i allowed =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            if (_mm_movemask_epi8(_mm_andnot_si128(allowed, low)))
                break;
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(_o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(_o + 8), _mm_unpackhi_epi8(v, zero));
            _o += 16;
            _p += 16;
        }
#endif
        // Eight printable bytes a step.
        while (_e - _p >= 8) {
            quint64 w;
            std::memcpy(&w, _p, 8);
            constexpr quint64 kHigh = 0x8080808080808080ULL;
            if ((w & kHigh) || ((w - 0x2020202020202020ULL) & ~w & kHigh))
                break;
            for (int k = 0; k < 8; ++k)
                _o[k] = _p[k];
            _o += 8;
            _p += 8;
        }
        // One more of the run (a line end, or the last few), then wider steps again.
        if (_p == _e || !IsXmlAscii(*_p))
            return _p - p0;
        *_o++ = *_p++;
    }
}

#if defined(GIS_XML_WIDE_DECODE)
/// Whether this processor runs WidenAsciiBlocks32 (it needs AVX2).
inline bool CanWidenBlocks32()
{
    // The detection is made ready first: a parse may run from a static
    // constructor, before the runtime's own start-up has done it.
    static const bool can = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return can;
}

/// The run of ASCII that XML allows from _p, in whole blocks of 32 bytes,
/// widened into _o (which has room for _e - _p units): its length, the
/// plain run's length rounded down to a multiple of 32.
[[gnu::target("avx2")]] inline qsizetype WidenAsciiBlocks32(const uchar* _p, const uchar* _e,
                                                            char16_t* _o)
{
    const uchar* const p0 = _p;
    while (_e - _p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(_p));
        // Signed: bytes from 0x80 on are negative, so they count as low too.
        const __m256i low = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v);
        if (_mm256_movemask_epi8(low)) {
            // TAB, LF and CR are the low bytes XML allows.
            const __m256i allowed =
                _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')),
                                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
            if (_mm256_movemask_epi8(_mm256_andnot_si256(allowed, low)))
                break;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(_o),
                            _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(_o + 16),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        _p += 32;
        _o += 32;
    }
    return _p - p0;
}
#endif

// ---- UTF-8 decode ----------------------------------------------------------------

/// Where a decode of UTF-8 stopped.
enum class T_utf8Stop
{
    End,       ///< every byte was decoded
    Forbidden, ///< at a character XML does not allow (its code in T_utf8Run::code)
    Bad,       ///< at a byte that does not go on as UTF-8
    Cut,       ///< at a character the end cuts (valid so far)
};

struct T_utf8Run
{
    const uchar* stop = nullptr; ///< the first byte not decoded
    char16_t* out = nullptr;     ///< after the last unit written
    T_utf8Stop why = T_utf8Stop::End;
    char32_t code = 0; ///< the forbidden character
};

/// Whether XML allows the character (the ASCII controls but TAB, LF and CR,
/// U+FFFE and U+FFFF are what UTF-8 can carry and XML does not).
constexpr bool IsXmlChar(char32_t _c)
{
    return _c < 0x80 ? IsXmlAscii(uchar(_c)) : _c != 0xFFFE && _c != 0xFFFF;
}

/// Decodes [_p, _e) into UTF-16 at _o (room for _e - _p units, of which it
/// writes no more than it decodes) up to where it stops. Overlong forms,
/// surrogates and code points past U+10FFFF are not UTF-8.
inline T_utf8Run DecodeUtf8Plain(const uchar* _p, const uchar* _e, char16_t* _o)
{
    T_utf8Run r;
    while (_p < _e) {
        const uchar b = *_p;
        int len = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            r.why = T_utf8Stop::Bad;
            break;
        }
        int k = 1;
        for (; k < len && _p + k < _e && (_p[k] & 0xC0) == 0x80; ++k)
            cp = (cp << 6) | (_p[k] & 0x3F);
        // The second byte bounds what the first began: no overlong form, no
        // surrogate, nothing past U+10FFFF.
        const bool secondOk =
            k < 2 || !((b == 0xE0 && _p[1] < 0xA0) || (b == 0xED && _p[1] > 0x9F) ||
                       (b == 0xF0 && _p[1] < 0x90) || (b == 0xF4 && _p[1] > 0x8F));
        if (!secondOk || (k < len && _p + k < _e)) {
            r.why = T_utf8Stop::Bad;
            break;
        }
        if (k < len) {
            r.why = T_utf8Stop::Cut;
            break;
        }
        if (!IsXmlChar(cp)) {
            r.why = T_utf8Stop::Forbidden;
            r.code = cp;
            break;
        }
        if (cp >= 0x10000) {
            *_o++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *_o++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *_o++ = char16_t(cp);
        }
        _p += len;
    }
    r.stop = _p;
    r.out = _o;
    return r;
}

/// DecodeUtf8Plain's contract; runs of ASCII go in vector steps, in blocks of
/// 32 bytes too when _blocks32 (on a processor CanWidenBlocks32 accepts).
[[gnu::always_inline]] inline T_utf8Run DecodeUtf8(const uchar* _p, const uchar* _e, char16_t* _o,
                                                   [[maybe_unused]] bool _blocks32)
{
    T_utf8Run r;
    while (_p < _e) {
#if defined(GIS_XML_WIDE_DECODE)
        if (_blocks32) {
            const qsizetype n = WidenAsciiBlocks32(_p, _e, _o);
            _p += n;
            _o += n;
        }
#endif
        {
            const qsizetype n = WidenAsciiRun(_p, _e, _o);
            _p += n;
            _o += n;
        }
        if (_p >= _e)
            break;
        const uchar b = *_p;
        if (b < 0x80) {
            // The one kind of ASCII the run stops at.
            r.why = T_utf8Stop::Forbidden;
            r.code = b;
            break;
        }
        const core::Utf8Lead lead = core::Utf8LeadOf(b);
        const int len = lead.len;
        char32_t cp = lead.bits;
        if (len == 0) {
            r.why = T_utf8Stop::Bad;
            break;
        }
        const qsizetype avail = std::min<qsizetype>(len, _e - _p);
        bool ok = true;
        for (qsizetype k = 1; k < avail; ++k) {
            const uchar c = _p[k];
            if (c < (k == 1 ? lead.lo : 0x80) || c > (k == 1 ? lead.hi : 0xBF)) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            r.why = T_utf8Stop::Bad;
            break;
        }
        if (avail < len) {
            r.why = T_utf8Stop::Cut;
            break;
        }
        if (cp == 0xFFFE || cp == 0xFFFF) {
            r.why = T_utf8Stop::Forbidden;
            r.code = cp;
            break;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *_o++ = char16_t(0xD800 + (cp >> 10));
            *_o++ = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            *_o++ = char16_t(cp);
        }
        _p += len;
    }
    r.stop = _p;
    r.out = _o;
    return r;
}

} // namespace gis::detail
