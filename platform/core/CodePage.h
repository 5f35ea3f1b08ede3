#pragma once

// Encodings by Windows code page number. UTF-8/16/32 and ISO-8859-1 go through
// Qt's converters, Windows-1252 through a table of our own (all 256 bytes
// round-trip, the five undefined bytes map to U+0081, U+008D, U+008F, U+0090,
// U+009D as on Windows), the rest through glibc iconv.
//
// The "system's ANSI code page" (code page 0, CpAnsi) is a setting whose default
// here is 65001. Safeguard: text decoded under the ANSI code page 65001 that is
// not valid UTF-8 (a file written on Windows without a BOM) is decoded as
// Windows-1252 instead, so no byte is dropped on load and lost on the next save.
//
// Invalid input for an explicit code page decodes to U+FFFD per bad byte;
// characters an encoding cannot represent are written as "?".

#include <QByteArray>
#include <QString>
#include <memory>

namespace core {

inline constexpr int CpAnsi = 0; ///< the system's ANSI code page (setting)
inline constexpr int CpUtf16LE = 1200;
inline constexpr int CpUtf16BE = 1201;
inline constexpr int CpWindows1252 = 1252;
inline constexpr int CpUtf32LE = 12000;
inline constexpr int CpUtf32BE = 12001;
inline constexpr int CpAscii = 20127;
inline constexpr int CpEucJp = 20932;
inline constexpr int CpLatin1 = 28591;
inline constexpr int CpIso2022Jp = 50220;
inline constexpr int CpUtf8 = 65001;
inline constexpr int CpShiftJis = 932;

/// The ANSI code page in effect (default 65001; Settings applies Text/AnsiCodePage).
int AnsiCodePage();
/// Sets the ANSI code page; raises EConvertError for an unsupported or zero one.
void SetAnsiCodePage(int codePage);
/// Code page 0 replaced by AnsiCodePage(); others unchanged.
int ResolveCodePage(int codePage);

/// True for 0 and every code page this layer can convert.
bool IsValidCodePage(int codePage);
/// Name of the converter for a code page ("UTF-8", "CP932", ...), empty when unknown.
QString CodePageName(int codePage);
/// Code page of an encoding name as used in XML declarations and HTTP headers
/// ("utf-8", "Shift_JIS", "ISO-8859-2", "windows-1250", ...), ignoring case; 0 when unknown.
int CodePageFromName(const QString& name);

/// Byte-order mark found at the start of data.
struct BomInfo
{
    int CodePage = 0; ///< 65001, 1200, 1201, 12000, 12001; 0 when there is none
    int Length = 0;   ///< bytes of the mark
};
/// Detects EF BB BF, FF FE 00 00 (UTF-32LE, before UTF-16LE), FF FE, FE FF, 00 00 FE FF.
BomInfo DetectBom(const QByteArray& head);
/// The mark of a Unicode code page, empty for others.
QByteArray BomOf(int codePage);

/// Decodes bytes (no BOM handling: a mark becomes U+FEFF). Code page 0 applies the
/// ANSI rule and its safeguard. Raises EConvertError for an unknown code page.
QString Decode(int codePage, const QByteArray& bytes);
/// Encodes text (no BOM written). Raises EConvertError for an unknown code page.
QByteArray Encode(int codePage, const QString& text);
/// True for every encoding name TextDecoder::ForName accepts: the names
/// CodePageFromName knows and any other name or alias iconv knows.
bool IsKnownEncodingName(const QString& name);

/// What a UTF-8 decoder does with bytes that are not UTF-8.
enum class InvalidUtf8
{
    Replace,       ///< U+FFFD per bad byte
    AsWindows1252, ///< from the first bad sequence on, the rest is read as Windows-1252
};

/// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const QByteArray& bytes);

/// What a UTF-8 byte from 0x80 on begins: the length of its sequence (0 for a
/// byte none begins with), the bits of the code point it holds, and the
/// bounds of the byte after it, which keep out overlong forms, surrogates and
/// code points past U+10FFFF (the bytes after that one are 0x80-0xBF).
struct Utf8Lead
{
    int len = 0;
    uchar lo = 0x80;
    uchar hi = 0xBF;
    char32_t bits = 0;
};

constexpr Utf8Lead Utf8LeadOf(uchar _b)
{
    if (_b >= 0xC2 && _b <= 0xDF)
        return Utf8Lead{2, 0x80, 0xBF, char32_t(_b & 0x1F)};
    if (_b >= 0xE0 && _b <= 0xEF)
        return Utf8Lead{3, uchar(_b == 0xE0 ? 0xA0 : 0x80), uchar(_b == 0xED ? 0x9F : 0xBF),
                        char32_t(_b & 0x0F)};
    if (_b >= 0xF0 && _b <= 0xF4)
        return Utf8Lead{4, uchar(_b == 0xF0 ? 0x90 : 0x80), uchar(_b == 0xF4 ? 0x8F : 0xBF),
                        char32_t(_b & 0x07)};
    return Utf8Lead{};
}

/// Stateful decoder: bytes may arrive in blocks of any size; a multibyte character
/// split between two blocks decodes right. Under the ANSI code page 65001 the
/// safeguard switches to Windows-1252 at the first invalid sequence (text already
/// returned stays as it was). Movable, not copyable.
class TextDecoder
{
public:
    /// Raises EConvertError for an unknown code page.
    explicit TextDecoder(int codePage);
    /// As above; under UTF-8 (65001) _invalid chooses what bytes that are not
    /// UTF-8 become.
    TextDecoder(int codePage, InvalidUtf8 _invalid);
    /// Decoder of an encoding name: by its code page when CodePageFromName knows
    /// it, else by iconv under that name. Raises EConvertError for a name nothing knows.
    static TextDecoder ForName(const QString& name, InvalidUtf8 _invalid = InvalidUtf8::Replace);
    ~TextDecoder();
    TextDecoder(TextDecoder&&) noexcept;
    TextDecoder& operator=(TextDecoder&&) noexcept;

    /// The code page asked for (0 stays 0; -1 for a decoder made by an iconv name).
    int CodePage() const;
    /// Decodes the next block; bytes of an incomplete character are kept for the next.
    QString Decode(const char* data, qsizetype size);
    QString Decode(const QByteArray& bytes) { return Decode(bytes.constData(), bytes.size()); }
    /// Ends the input: an incomplete character left over becomes U+FFFD.
    QString Finish();
    /// True when invalid input was met so far (or, under ANSI 65001, the switch to 1252).
    bool HasError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

/// Stateful encoder (keeps shift states of ISO-2022-JP and surrogate halves split
/// between calls). Movable, not copyable.
class TextEncoder
{
public:
    explicit TextEncoder(int codePage);
    ~TextEncoder();
    TextEncoder(TextEncoder&&) noexcept;
    TextEncoder& operator=(TextEncoder&&) noexcept;

    int CodePage() const;
    QByteArray Encode(const QString& text);
    /// Ends the output (returns the final shift sequence where the encoding has one).
    QByteArray Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace core
