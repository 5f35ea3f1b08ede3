#include "GisXmlSax.h"

// Text helpers shared by the parser and the writers: escaping, the checks of
// what XML 1.0 allows, UTF-8 output.

#include "core/Text.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gis::detail {

void AppendEscaped(QString& _out, const QString& _s)
{
    const QChar* p = _s.constData();
    const qsizetype n = _s.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        const char* rep = nullptr;
        switch (c) {
        case u'"':
            rep = "&quot;";
            break;
        case u'&':
            rep = "&amp;";
            break;
        case u'\'':
            rep = "&apos;";
            break;
        case u'<':
            rep = "&lt;";
            break;
        case u'>':
            rep = "&gt;";
            break;
        default:
            continue;
        }
        _out.append(QStringView(p + run, i - run));
        _out.append(QLatin1String(rep));
        run = i + 1;
    }
    _out.append(QStringView(p + run, n - run));
}

namespace {

#if defined(__SSE2__)
// Units below 0x20 or from 0xD800 on among eight: a bit pair for each.
inline int UnusualUnits(__m128i _v)
{
    // Unsigned order through the signed compares: the top bit flipped.
    const __m128i x = _mm_xor_si128(_v, _mm_set1_epi16(short(0x8000)));
    const __m128i low = _mm_cmplt_epi16(x, _mm_set1_epi16(short(0x20 ^ 0x8000)));
    const __m128i high = _mm_cmpgt_epi16(x, _mm_set1_epi16(short(0xD7FF ^ 0x8000)));
    return _mm_movemask_epi8(_mm_or_si128(low, high));
}

inline __m128i Load8(const char16_t* _p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(_p));
}
#endif

} // namespace

QString InvalidXmlChars(const QString& _text)
{
    const char16_t* d = reinterpret_cast<const char16_t*>(_text.constData());
    const qsizetype n = _text.size();
    for (qsizetype i = 0; i < n; ++i) {
#if defined(__SSE2__)
        // Eight ordinary units at a time: most text has nothing to look at.
        while (i + 8 <= n && !UnusualUnits(Load8(d + i)))
            i += 8;
        if (i == n)
            break;
#endif
        const char16_t c = d[i];
        if (c >= 0x20 && c < 0xD800)
            continue;
        if (c == u'\t' || c == u'\n' || c == u'\r')
            continue;
        if (c >= 0xE000 && c <= 0xFFFD)
            continue;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && d[i + 1] >= 0xDC00 && d[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        return QStringLiteral("U+") + core::IntToHex(c, 4);
    }
    return QString();
}

namespace {

constexpr bool IsNameStart(char32_t c)
{
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

constexpr bool IsNameChar(char32_t c)
{
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

// ASCII name characters: 1 may start a name, 2 may follow.
struct NameTable
{
    uchar at[128] = {};
    constexpr NameTable()
    {
        for (int c = 0; c < 128; ++c)
            at[c] = IsNameStart(char32_t(c)) ? 3 : IsNameChar(char32_t(c)) ? 2 : 0;
    }
};
constexpr NameTable kNames;

const uchar* const XmlNameAscii = kNames.at;

bool IsValidXmlNameSlow(const QString& _name)
{
    const char16_t* d = reinterpret_cast<const char16_t*>(_name.constData());
    const qsizetype n = _name.size();
    if (n == 0)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = d[i];
        if (c < 0x80) {
            const bool ok = i == 0 ? IsNameStart(c) : IsNameChar(c);
            if (!ok)
                return false;
            continue;
        }
        const qsizetype at = i;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || d[i + 1] < 0xDC00 || d[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (d[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (!(at == 0 ? IsNameStart(c) : IsNameChar(c)))
            return false;
    }
    return true;
}

QString SplitCDataEnd(const QString& _text)
{
    static const QString marker = QStringLiteral("]]>");
    if (!_text.contains(marker))
        return _text;
    QString out = _text;
    out.replace(marker, QStringLiteral("]]]]><![CDATA[>"));
    return out;
}

namespace {

// The code point at _p[_i] (a surrogate pair moves _i on) as UTF-8 at _o.
inline char* Utf8Of(const char16_t* _p, qsizetype& _i, qsizetype _n, char* _o)
{
    char32_t c = _p[_i];
    if (c < 0x80) {
        *_o++ = char(c);
        return _o;
    }
    if (c < 0x800) {
        *_o++ = char(0xC0 | (c >> 6));
        *_o++ = char(0x80 | (c & 0x3F));
        return _o;
    }
    if (c >= 0xD800 && c <= 0xDBFF && _i + 1 < _n && _p[_i + 1] >= 0xDC00 && _p[_i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (_p[_i + 1] - 0xDC00);
        ++_i;
        *_o++ = char(0xF0 | (c >> 18));
        *_o++ = char(0x80 | ((c >> 12) & 0x3F));
        *_o++ = char(0x80 | ((c >> 6) & 0x3F));
        *_o++ = char(0x80 | (c & 0x3F));
        return _o;
    }
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    *_o++ = char(0xE0 | (c >> 12));
    *_o++ = char(0x80 | ((c >> 6) & 0x3F));
    *_o++ = char(0x80 | (c & 0x3F));
    return _o;
}

} // namespace

char* PutUtf8(char* _out, QStringView _s)
{
    const qsizetype n = _s.size();
    const char16_t* p = _s.utf16();
    qsizetype i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Eight ASCII units at a time become eight bytes.
        while (i + 8 <= n) {
            const __m128i v = Load8(p + i);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))),
                                                  _mm_setzero_si128())) != 0xFFFF)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(_out), _mm_packus_epi16(v, v));
            _out += 8;
            i += 8;
        }
#endif
        // Four ASCII units at a time: most text is ASCII.
        while (i + 4 <= n) {
            quint64 w;
            std::memcpy(&w, p + i, sizeof w);
            if (w & 0xFF80FF80FF80FF80ull)
                break;
            _out[0] = char(w);
            _out[1] = char(w >> 16);
            _out[2] = char(w >> 32);
            _out[3] = char(w >> 48);
            _out += 4;
            i += 4;
        }
        if (i == n)
            break;
        if (p[i] < 0x80)
            *_out++ = char(p[i]);
        else
            _out = Utf8Of(p, i, n, _out);
        ++i;
    }
    return _out;
}

char* PutEscapedUtf8(char* _out, QStringView _s)
{
    const qsizetype n = _s.size();
    const char16_t* p = _s.utf16();
    auto put = [&](const char* _entity, size_t _len) {
        std::memcpy(_out, _entity, _len);
        _out += _len;
    };
    // ASCII that stands as it is: everything but the five.
    static constexpr auto kPlain = [] {
        std::array<bool, 128> t{};
        for (int c = 0; c < 128; ++c)
            t[size_t(c)] = c != '"' && c != '&' && c != '\'' && c != '<' && c != '>';
        return t;
    }();
    for (qsizetype i = 0; i < n; ++i) {
#if defined(__SSE2__)
        // Eight units at a time while they are ASCII and none is reserved.
        while (i + 8 <= n) {
            const __m128i v = Load8(p + i);
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                          _mm_cmpeq_epi16(v, _mm_set1_epi16('&'))),
                             _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\'')),
                                                       _mm_cmpeq_epi16(v, _mm_set1_epi16('<'))),
                                          _mm_cmpeq_epi16(v, _mm_set1_epi16('>'))));
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))),
                                                  _mm_setzero_si128());
            if (_mm_movemask_epi8(_mm_andnot_si128(special, ascii)) != 0xFFFF)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(_out), _mm_packus_epi16(v, v));
            _out += 8;
            i += 8;
        }
        if (i == n)
            break;
#endif
        if (p[i] < 0x80 && kPlain[p[i]]) {
            *_out++ = char(p[i]);
            continue;
        }
        switch (p[i]) {
        case u'"':
            put("&quot;", 6);
            break;
        case u'&':
            put("&amp;", 5);
            break;
        case u'\'':
            put("&apos;", 6);
            break;
        case u'<':
            put("&lt;", 4);
            break;
        case u'>':
            put("&gt;", 4);
            break;
        default:
            if (p[i] < 0x80)
                *_out++ = char(p[i]);
            else
                _out = Utf8Of(p, i, n, _out);
        }
    }
    return _out;
}

void AppendUtf8(QByteArray& _out, QStringView _s)
{
    const qsizetype start = _out.size();
    _out.resize(start + _s.size() * 3);
    char* const o0 = _out.data() + start;
    _out.resize(start + (PutUtf8(o0, _s) - o0));
}

QString Literal(QString _text)
{
    return _text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

} // namespace gis::detail
