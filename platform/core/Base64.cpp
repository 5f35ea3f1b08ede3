/*
 * Encodes bytes as Base64 text and decodes it back. Encoding takes whole three-byte groups through
 * a compile-time table of character pairs and pads the last one or two bytes. It can optionally
 * break lines after each full line of bytes, and Base64TextSize gives the exact size that
 * EncodeBase64Lines fills. Decoding uses one template for both byte and UTF-16 text. A fast loop
 * takes runs of four alphabet characters, and a character-by-character path handles blanks,
 * padding and a final partial quantum, returning no value on malformed input.
 */
#include "core/Base64.h"

#include "core/Exceptions.h"
#include "core/Messages.h"

#include <array>
#include <cstring>

namespace core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// Two characters for each 12 bits: a group of three bytes is two look-ups.
constexpr std::array<char, 2 * 4096> MakePairs()
{
    // Entry i holds the two characters of the 12-bit value i, one for its high six bits and one
    // for its low six bits.
    std::array<char, 2 * 4096> t{};
    for (int i = 0; i < 4096; ++i) {
        t[2 * i] = kAlphabet[i >> 6];
        t[2 * i + 1] = kAlphabet[i & 63];
    }
    return t;
}
constexpr auto kPairs = MakePairs();

/// Whole groups of three bytes: _n is a multiple of 3.
inline char* EncodeGroups(const uchar* _in, qsizetype _n, char* _out)
{
    for (const uchar* end = _in + _n; _in != end; _in += 3, _out += 4) {
        const unsigned q = (unsigned(_in[0]) << 16) | (unsigned(_in[1]) << 8) | _in[2];
        // q holds 24 bits, and its top and bottom 12 bits each pick a pair. For example, bytes
        // 0x00 0x10 0x83 give q = 0x001083, which selects pairs 1 and 131, "AB" and "CD".
        std::memcpy(_out, &kPairs[2 * (q >> 12)], 2);
        std::memcpy(_out + 2, &kPairs[2 * (q & 0xFFF)], 2);
    }
    return _out;
}

/// The last one or two bytes, padded.
inline char* EncodeTail(const uchar* _in, qsizetype _n, char* _out)
{
    if (_n == 0)
        return _out;
    // One leftover byte gives two characters and "==", and two bytes give three characters and
    // "=".
    const unsigned q = (unsigned(_in[0]) << 16) | (_n == 2 ? unsigned(_in[1]) << 8 : 0u);
    _out[0] = kAlphabet[q >> 18];
    _out[1] = kAlphabet[(q >> 12) & 63];
    _out[2] = _n == 2 ? kAlphabet[(q >> 6) & 63] : '=';
    _out[3] = '=';
    return _out + 4;
}

constexpr signed char kBlank = -2;
constexpr signed char kBad = -1;

constexpr std::array<signed char, 256> MakeValues()
{
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = kBad;
    // Control codes and space, 0 through 32, count as blanks.
    for (int c = 0; c <= 32; ++c)
        t[c] = kBlank;
    for (int i = 0; i < 64; ++i)
        t[static_cast<uchar>(kAlphabet[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto kValues = MakeValues();

/// The value of a code unit: its alphabet value, kBlank, or kBad ("=" too).
template <class Unit>
inline signed char ValueOf(Unit _c)
{
    if constexpr (sizeof(Unit) == 1)
        return kValues[static_cast<uchar>(_c)];
    else
        return _c <= 0xFF ? kValues[static_cast<uchar>(_c)] : kBad;
}

template <class Unit>
std::optional<QByteArray> Decode(const Unit* _p, const Unit* _end, Base64Blanks _blanks)
{
    // Output is at most three bytes per four input units, plus up to two bytes from a trailing
    // partial quantum, which the extra three cover. For example, 6 characters reserve 6 bytes. An
    // empty input ends up as an empty array after truncation.
    QByteArray bytes((_end - _p) / 4 * 3 + 3, Qt::Uninitialized);
    auto* b = reinterpret_cast<uchar*>(bytes.data());
    unsigned quantum = 0;
    int chars = 0; // alphabet characters in the current quantum
    int padding = 0;
    while (_p < _end) {
        // Whole quanta of four alphabet characters at once, the common case.
        if (chars == 0 && padding == 0) {
            while (_end - _p >= 4) {
                const signed char v0 = ValueOf(_p[0]), v1 = ValueOf(_p[1]), v2 = ValueOf(_p[2]),
                                  v3 = ValueOf(_p[3]);
                // kBad and kBlank are both negative, so one OR of the four values catches any
                // blank, padding or bad character and hands it to the slow path.
                if ((v0 | v1 | v2 | v3) < 0)
                    break;
                const unsigned q = (unsigned(v0) << 18) | (unsigned(v1) << 12) |
                                   (unsigned(v2) << 6) | unsigned(v3);
                b[0] = uchar(q >> 16);
                b[1] = uchar(q >> 8);
                b[2] = uchar(q);
                b += 3;
                _p += 4;
            }
            if (_p == _end)
                break;
        }
        const Unit c = *_p++;
        const signed char v = ValueOf(c);
        if (v == kBlank) {
            if (_blanks == Base64Blanks::Refuse)
                return std::nullopt;
            continue;
        }
        if (c == Unit('=')) {
            // Padding completes a quantum of 2 or 3 characters.
            if (chars < 2 || chars + padding >= 4)
                return std::nullopt;
            ++padding;
            continue;
        }
        if (v < 0 || padding > 0)
            return std::nullopt; // outside the alphabet, or data after padding
        quantum = (quantum << 6) | unsigned(v);
        if (++chars == 4) {
            b[0] = uchar(quantum >> 16);
            b[1] = uchar(quantum >> 8);
            b[2] = uchar(quantum);
            b += 3;
            chars = 0;
            quantum = 0;
        }
    }
    // A final quantum may hold 0, 2 or 3 characters. Padding, if present, must bring it to exactly
    // four, while unpadded 2 or 3 are also accepted.
    if (chars == 1 || (padding > 0 && chars + padding != 4))
        return std::nullopt; // a lone character carries no whole byte
    if (chars >= 2) {
        // The leftover bits are left-aligned to 24 bits. Two characters (12 bits) shift by 12 and
        // give one byte, and three characters (18 bits) shift by 6 and give two bytes.
        quantum <<= 6 * (4 - chars);
        *b++ = uchar(quantum >> 16);
        if (chars == 3)
            *b++ = uchar(quantum >> 8);
    }
    bytes.truncate(b - reinterpret_cast<uchar*>(bytes.data()));
    return bytes;
}

} // namespace

qsizetype Base64TextSize(qsizetype _bytes, qsizetype _breakSize)
{
    // Each started group of three bytes takes four characters, so 4 bytes give 8. Breaks go only
    // between lines, so a single line needs none.
    const qsizetype flat = (_bytes + 2) / 3 * 4;
    const qsizetype lines = (flat + kBase64LineChars - 1) / kBase64LineChars;
    return flat + (lines > 1 ? (lines - 1) * _breakSize : 0);
}

char* EncodeBase64Lines(const uchar* _first, qsizetype _size, char* _out, std::string_view _break)
{
    if (_break.empty()) {
        const qsizetype whole = _size / 3 * 3;
        return EncodeTail(_first + whole, _size - whole, EncodeGroups(_first, whole, _out));
    }
    const uchar* end = _first + _size;
    // Every line but the last is 57 bytes, whole groups; a break goes before
    // every line but the first.
    while (end - _first > kBase64LineBytes) {
        _out = EncodeGroups(_first, kBase64LineBytes, _out);
        std::memcpy(_out, _break.data(), _break.size());
        _out += _break.size();
        _first += kBase64LineBytes;
    }
    const qsizetype left = end - _first;
    const qsizetype whole = left / 3 * 3;
    return EncodeTail(_first + whole, left - whole, EncodeGroups(_first, whole, _out));
}

QByteArray EncodeBase64Text(QByteArrayView _data)
{
    // The break size passed here must equal the length of "\r\n" for the buffer to match what is
    // written.
    QByteArray text(Base64TextSize(_data.size(), 2), Qt::Uninitialized);
    EncodeBase64Lines(reinterpret_cast<const uchar*>(_data.data()), _data.size(), text.data(),
                      "\r\n");
    return text;
}

QString EncodeBase64(const QByteArray& data)
{
    return QString::fromLatin1(EncodeBase64Text(data));
}

QString EncodeBase64SingleLine(const QByteArray& data)
{
    QByteArray text(Base64TextSize(data.size(), 0), Qt::Uninitialized);
    EncodeBase64Lines(reinterpret_cast<const uchar*>(data.constData()), data.size(), text.data(),
                      {});
    return QString::fromLatin1(text);
}

int Base64DigitValue(uchar _c)
{
    const signed char v = kValues[_c];
    // Blanks and bad characters, "=" among them, all give -1.
    return v >= 0 ? v : -1;
}

std::optional<QByteArray> TryDecodeBase64(QByteArrayView text, Base64Blanks blanks)
{
    const auto* p = reinterpret_cast<const uchar*>(text.data());
    return Decode(p, p + text.size(), blanks);
}

std::optional<QByteArray> TryDecodeBase64(const QString& text, Base64Blanks blanks)
{
    // QString data is decoded as 16-bit UTF-16 units.
    const auto* p = reinterpret_cast<const char16_t*>(text.constData());
    return Decode(p, p + text.size(), blanks);
}

QByteArray DecodeBase64(const QString& text)
{
    auto r = TryDecodeBase64(text);
    if (!r)
        throw EConvertError(MsgInvalidBase64);
    return *r;
}

} // namespace core
