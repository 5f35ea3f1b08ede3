/*
 * Escapes text for XML, checks characters and names against the ranges XML 1.0 allows, and
 * converts UTF-16 to UTF-8 into buffers the caller provides. SSE2 paths skip runs of plain units
 * in bulk. The checked escapers return null at the first forbidden character and leave the refusal
 * to the caller. The Refuse helpers throw EGIS_Exception with messages built by the What and Where
 * helpers. Callers size the output themselves: three bytes per unit for plain UTF-8 and six for
 * escaped text, since the longest entity is six bytes.
 */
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

// run marks the start of the pending plain stretch, so each run is appended once, and each of the
// five reserved characters flushes it and adds its entity. Example: a<b appends "a", then "&lt;",
// then the tail "b" after the loop.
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
    // After the flip, 0x0000 is the signed minimum, so a signed less-than against 0x20^0x8000
    // tests c < 0x20, and the greater-than tests c >= 0xD800, which covers surrogates and
    // everything above them.
    const __m128i low = _mm_cmplt_epi16(x, _mm_set1_epi16(short(0x20 ^ 0x8000)));
    const __m128i high = _mm_cmpgt_epi16(x, _mm_set1_epi16(short(0xD7FF ^ 0x8000)));
    // movemask gives one bit per byte, so each 16-bit lane yields two equal bits; zero means all
    // eight units lie in 0x20..0xD7FF.
    return _mm_movemask_epi8(_mm_or_si128(low, high));
}

inline __m128i Load8(const char16_t* _p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(_p));
}
#endif

} // namespace

// Returns empty when every unit is allowed, otherwise "U+" and the hex of the first offending
// unit. Allowed are tab, LF, CR, 0x20..0xD7FF, 0xE000..0xFFFD, and a high surrogate directly
// followed by a low one. A lone surrogate, 0xFFFE, 0xFFFF or any other control is reported.
QString InvalidXmlChars(const QString& _text)
{
    const char16_t* d = reinterpret_cast<const char16_t*>(_text.constData());
    const qsizetype n = _text.size();
    for (qsizetype i = 0; i < n; ++i) {
#if defined(__SSE2__)
        // Eight ordinary units at a time: most text has nothing to look at.
        while (i + 8 <= n && !UnusualUnits(Load8(d + i)))
            i += 8;
        // The vector loop may consume the whole text, and reading d[i] here would then run past
        // it.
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
        // The pair is consumed together. Example: D83D DE00 passes, while D83D at the end or
        // before a non-low unit is reported.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && d[i + 1] >= 0xDC00 && d[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        return QStringLiteral("U+") + core::IntToHex(c, 4);
    }
    return QString();
}

namespace {

// Works on whole code points; a surrogate unit is never a name start, so pairs must be combined
// first.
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

// Adds '-', '.', digits, U+00B7 and the combining ranges to the start set.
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
        // A start character gets 3, both bits, since every start character may also follow; 2
        // marks follow-only and 0 neither.
        for (int c = 0; c < 128; ++c)
            at[c] = IsNameStart(char32_t(c)) ? 3 : IsNameChar(char32_t(c)) ? 2 : 0;
    }
};
// Built at compile time, so the table is filled before any code reads it.
constexpr NameTable kNames;

const uchar* const XmlNameAscii = kNames.at;

// Empty names fail. ASCII units use the predicates directly. A high surrogate must have a low one
// after it and is judged as the combined code point, and a lone low surrogate fails. Example: D800
// DC00 combines to 0x10000, which is allowed anywhere in a name.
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
        // at keeps where the character began, so a pair at the front is judged as a start
        // character even though i has moved on.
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

void RefuseXml(const QString& _what)
{
    // Always throws; Literal doubles each '%' in the message.
    throw EGIS_Exception(Literal(QStringLiteral("Cannot write XML: ") + _what + QLatin1Char('.')),
                         QString(), 0);
}

void CheckXmlName(const QString& _name, QLatin1StringView _what)
{
    if (!IsValidXmlName(_name))
        RefuseXml(QLatin1Char('"') + _name + QStringLiteral("\" is not a valid ") + _what +
                  QStringLiteral(" name"));
}

QString XmlAttrWhat(const QString& _attr, const QString& _element)
{
    return QStringLiteral("the attribute \"") + _attr + QStringLiteral("\" of <") + _element +
           QLatin1Char('>');
}

QString XmlWhere(const QString& _element)
{
    // An empty element name means no element is open.
    return _element.isEmpty() ? QStringLiteral("at the top level")
                              : QStringLiteral("in <") + _element + QLatin1Char('>');
}

QString XmlTextWhat(const QString& _where)
{
    return QStringLiteral("the text ") + _where;
}

void RefuseXmlTwice(const QString& _element, const QString& _attr)
{
    RefuseXml(QStringLiteral("<") + _element + QStringLiteral("> has the attribute \"") + _attr +
              QStringLiteral("\" twice"));
}

void RefuseXmlSecondRoot(const QString& _element)
{
    RefuseXml(QStringLiteral("a second root element <") + _element + QLatin1Char('>'));
}

void RefuseXmlDocType(const QString& _where)
{
    RefuseXml(QStringLiteral("a document type declaration ") + _where);
}

void CheckXmlTopText(QStringView _text)
{
    qsizetype b, e;
    TrimBounds(_text, b, e);
    // Anything left after trimming is not whitespace, and only whitespace may stand outside the
    // root.
    if (b != e)
        RefuseXml(QStringLiteral("text outside the root element"));
}

void CheckXmlDeclValue(const QString& _value)
{
    CheckXmlChars(_value, [] { return QStringLiteral("the XML declaration"); });
    // The value stands between double quotes in a declaration that ends at '?>', so a quote or a
    // question mark is refused.
    if (_value.contains(u'"') || _value.contains(u'?'))
        RefuseXml(QStringLiteral("the XML declaration value \"") + _value +
                  QStringLiteral("\" is not valid"));
}

QString SplitCDataEnd(const QString& _text)
{
    static const QString marker = QStringLiteral("]]>");
    // Text without the marker is returned as it is.
    if (!_text.contains(marker))
        return _text;
    QString out = _text;
    // Each "]]>" becomes "]]]]><![CDATA[>": the section ends after "]]" and a new one opens before
    // ">", so the reader still gets "]]>".
    out.replace(marker, QStringLiteral("]]]]><![CDATA[>"));
    return out;
}

namespace {

// The code point at _p[_i] (a surrogate pair moves _i on) as UTF-8 at _o.
inline char* Utf8Of(const char16_t* _p, qsizetype& _i, qsizetype _n, char* _o)
{
    // Moves _i onto the low surrogate only when a pair is encoded; the caller's own ++i then steps
    // past the whole character.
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
        // Example: D83D DE00 gives 0x1F600, written as F0 9F 98 80.
        c = 0x10000 + ((c - 0xD800) << 10) + (_p[_i + 1] - 0xDC00);
        ++_i;
        *_o++ = char(0xF0 | (c >> 18));
        *_o++ = char(0x80 | ((c >> 12) & 0x3F));
        *_o++ = char(0x80 | ((c >> 6) & 0x3F));
        *_o++ = char(0x80 | (c & 0x3F));
        return _o;
    }
    // A lone surrogate becomes U+FFFD (EF BF BD), so the output is always well-formed UTF-8.
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    *_o++ = char(0xE0 | (c >> 12));
    *_o++ = char(0x80 | ((c >> 6) & 0x3F));
    *_o++ = char(0x80 | (c & 0x3F));
    return _o;
}

} // namespace

// Returns the new end. The room needed is three bytes per unit: the SSE2 step stores eight bytes
// for eight units, other BMP units take up to three, and a pair takes four for two units.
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
            // The test passes when no unit has bits above 0x7F; packus then narrows each unit to
            // one byte without saturating, since all are below 0x80.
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
            // Four units are read as one 64-bit word and a bit above 0x7F in any of them stops the
            // run; the shifts take unit 0 from the low sixteen bits.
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
        // This also steps past the second unit of a pair, since Utf8Of has moved i onto it.
        ++i;
    }
    return _out;
}

namespace {

// Where an entity stands for a character: its text and length.
struct Entity
{
    const char* text;
    int size;
};

// Callers pass only the five reserved characters, so the default branch stands for '>'.
inline Entity EntityOf(char16_t _c)
{
    switch (_c) {
    case u'"':
        return {"&quot;", 6};
    case u'&':
        return {"&amp;", 5};
    case u'\'':
        return {"&apos;", 6};
    case u'<':
        return {"&lt;", 4};
    default: // u'>'
        return {"&gt;", 4};
    }
}

constexpr bool IsReserved(char16_t _c)
{
    return _c == u'"' || _c == u'&' || _c == u'\'' || _c == u'<' || _c == u'>';
}

// The kinds of latin-1 characters as the checked escape meets them.
enum : uchar
{
    kAsIs,
    kReserved,
    kTwoBytes,
    kForbidden
};
// Bytes from 0x80 up are latin-1 characters that need two UTF-8 bytes. Below that, the five
// reserved characters get entities, printable ASCII (0x7F included), tab, LF and CR pass, and the
// other controls are forbidden. Example: 0xE9 is kTwoBytes, '&' is kReserved and 0x01 is
// kForbidden.
constexpr auto kLatin1Kinds = [] {
    std::array<uchar, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = c >= 0x80                                            ? kTwoBytes
                       : IsReserved(char16_t(c))                            ? kReserved
                       : (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? kAsIs
                                                                            : kForbidden;
    return t;
}();

#if defined(__SSE2__)
// Bytes that stand as they are among sixteen: printable ASCII but the five.
inline int AsIsBytes(__m128i _v)
{
    // Bytes 0x80 and above are negative in the signed compare and fail, which matches the table
    // sending them to the two-byte case.
    const __m128i printable = _mm_cmpgt_epi8(_v, _mm_set1_epi8(0x1F)); // 0x20..0x7F, signed
    const __m128i reserved =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_v, _mm_set1_epi8('"')),
                                  _mm_cmpeq_epi8(_v, _mm_set1_epi8('&'))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_v, _mm_set1_epi8('\'')),
                                               _mm_cmpeq_epi8(_v, _mm_set1_epi8('<'))),
                                  _mm_cmpeq_epi8(_v, _mm_set1_epi8('>'))));
    return _mm_movemask_epi8(_mm_andnot_si128(reserved, printable));
}

// The same for eight UTF-16 units, two bits for each.
inline int AsIsUnits(__m128i _v)
{
    // As signed 16-bit values, units from 0x8000 up are negative and fail the lower bound; the
    // upper bound keeps the test to ASCII.
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi16(_v, _mm_set1_epi16(0x1F)),
                                            _mm_cmplt_epi16(_v, _mm_set1_epi16(0x80)));
    const __m128i reserved =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_v, _mm_set1_epi16('"')),
                                  _mm_cmpeq_epi16(_v, _mm_set1_epi16('&'))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_v, _mm_set1_epi16('\'')),
                                               _mm_cmpeq_epi16(_v, _mm_set1_epi16('<'))),
                                  _mm_cmpeq_epi16(_v, _mm_set1_epi16('>'))));
    return _mm_movemask_epi8(_mm_andnot_si128(reserved, printable));
}
#endif

} // namespace

namespace {

// Fewer than sixteen bytes, in at most two pieces that may overlap: no
// library call, and nothing read or written past the _n.
inline void CopyFewBytes(void* _d, const void* _s, qsizetype _n)
{
    auto* d = static_cast<uchar*>(_d);
    const auto* s = static_cast<const uchar*>(_s);
    // Two overlapping 8-byte copies cover any length from 8 to 15. For 11 bytes they cover bytes
    // 0..7 and 3..10. Both reads finish before either write.
    if (_n >= 8) {
        quint64 a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + _n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + _n - 8, &b, 8);
    } else if (_n >= 4) {
        quint32 a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + _n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + _n - 4, &b, 4);
    } else if (_n > 0) {
        // For one to three bytes, the first, middle and last byte cover all of them: with 3 they
        // are 0, 1 and 2, with 2 the middle is the last, and with 1 all three are byte 0.
        const uchar first = s[0], middle = s[_n / 2], last = s[_n - 1];
        d[0] = first;
        d[_n / 2] = middle;
        d[_n - 1] = last;
    }
}

} // namespace

// Returns the new end, or null at the first forbidden control. Output before that byte has already
// been written, so the caller must rewind. Each input byte takes at most six output bytes.
char* PutCheckedEscapedLatin1(char* _out, const uchar* _s, qsizetype _n)
{
    qsizetype i = 0;
    while (i < _n) {
#if defined(__SSE2__)
        // Sixteen bytes a step; fewer than sixteen left are copied to a
        // buffer of sixteen first, so that short texts and the tails of long
        // ones take one step too without reading past the text.
        const qsizetype left = _n - i;
        alignas(16) uchar tail[16] = {};
        const uchar* const from = left >= 16 ? _s + i : tail;
        if (left < 16)
            CopyFewBytes(tail, _s + i, left);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        // Bytes past the end count as standing as they are.
        const int asIs = AsIsBytes(v) | (left < 16 ? (0xFFFF << left) & 0xFFFF : 0);
        // The run before the first that needs a look is kept; sixteen bytes
        // left make at least sixteen, so a whole store stays in the room.
        const qsizetype k = asIs == 0xFFFF ? std::min<qsizetype>(left, 16)
                                           : qsizetype(__builtin_ctz(unsigned(~asIs)));
        // The whole 16-byte store also writes bytes past k, and later output overwrites them.
        if (left >= 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(_out), v);
        else
            CopyFewBytes(_out, tail, k);
        _out += k;
        i += k;
        if (asIs == 0xFFFF)
            continue;
#endif
        const uchar c = _s[i++];
        switch (kLatin1Kinds[c]) {
        case kAsIs:
            *_out++ = char(c);
            break;
        case kTwoBytes:
            // Example: 0xE9 gives C3 A9.
            _out[0] = char(0xC0 | (c >> 6));
            _out[1] = char(0x80 | (c & 0x3F));
            _out += 2;
            break;
        case kReserved: {
            const Entity e = EntityOf(c);
            std::memcpy(_out, e.text, size_t(e.size));
            _out += e.size;
            break;
        }
        default:
            return nullptr;
        }
    }
    return _out;
}

// The UTF-16 counterpart of the latin-1 form. Returns null on a control other than tab, LF or CR,
// on a lone or reversed surrogate, and on 0xFFFE or 0xFFFF; otherwise it returns the new end.
char* PutCheckedEscapedUtf8(char* _out, QStringView _s)
{
    const qsizetype n = _s.size();
    const char16_t* p = _s.utf16();
    qsizetype i = 0;
    while (i < n) {
#if defined(__SSE2__)
        while (i + 8 <= n) {
            const __m128i v = Load8(p + i);
            // The narrowed bytes are stored before the check and only the first k count; the rest
            // are overwritten later, and units that packus saturated are never among the counted
            // ones.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(_out), _mm_packus_epi16(v, v));
            const int asIs = AsIsUnits(v);
            if (asIs == 0xFFFF) {
                _out += 8;
                i += 8;
                continue;
            }
            // Each unit has two mask bits, so the first zero bit divided by two is the index of
            // the first unit that needs a look.
            const int k = __builtin_ctz(unsigned(~asIs)) / 2;
            _out += k;
            i += k;
            break;
        }
        if (i == n)
            break;
#endif
        const char32_t c = p[i];
        if (c < 0x80) {
            if (IsReserved(char16_t(c))) {
                const Entity e = EntityOf(char16_t(c));
                std::memcpy(_out, e.text, size_t(e.size));
                _out += e.size;
            } else if (c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') {
                *_out++ = char(c);
            } else {
                return nullptr;
            }
            ++i;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A pair, whole; anything else there XML does not allow.
            if (c > 0xDBFF || i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF)
                return nullptr;
        } else if (c >= 0xFFFE) {
            return nullptr;
        }
        _out = Utf8Of(p, i, n, _out);
        ++i;
    }
    return _out;
}

void AppendUtf8(QByteArray& _out, QStringView _s)
{
    const qsizetype start = _out.size();
    // Grows by the worst case of three bytes per unit, writes in place, then shrinks to the bytes
    // actually produced.
    _out.resize(start + _s.size() * 3);
    char* const o0 = _out.data() + start;
    _out.resize(start + (PutUtf8(o0, _s) - o0));
}

QString Literal(QString _text)
{
    return _text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

} // namespace gis::detail
