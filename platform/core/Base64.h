#pragma once

// The one Base64 of the client and the server: the standard alphabet with "="
// padding. Texts that the application server exchanges come in lines of 76
// characters separated by CR LF, with no break after the last line; streams
// and blobs travel on one line.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <string_view>

namespace core {

/// Bytes per line of 76 characters.
inline constexpr qsizetype kBase64LineBytes = 57;
inline constexpr qsizetype kBase64LineChars = 76;

/// Characters of the Base64 text of _bytes bytes, in lines of 76 separated by
/// breaks of _breakSize characters (0: one line).
qsizetype Base64TextSize(qsizetype _bytes, qsizetype _breakSize);

/// Writes the Base64 text of [_first, _first + _size) in lines of 76
/// characters with _break between them (none after the last; an empty _break
/// gives one line) and returns the end of what it wrote.
/// Contract: _out has room for Base64TextSize(_size, _break.size()) bytes and
/// does not overlap the input; it writes exactly that many, in one pass, and
/// reads nothing outside the input. A text made in pieces gives the same
/// bytes when every piece but the last is a whole number of lines
/// (kBase64LineBytes) and the caller writes _break between the pieces.
char* EncodeBase64Lines(const uchar* _first, qsizetype _size, char* _out, std::string_view _break);

/// Lines of 76 characters and CR LF, as ASCII bytes: the text that travels.
QByteArray EncodeBase64Text(QByteArrayView _data);
/// The same text as a QString.
QString EncodeBase64(const QByteArray& data);
/// Same, on one line.
QString EncodeBase64SingleLine(const QByteArray& data);

/// Whether characters of code 32 or below (line breaks, blanks) are skipped
/// anywhere in a text (texts of uploads and answers) or refused (streams and
/// blobs, which travel on one line).
enum class Base64Blanks
{
    Skip,
    Refuse,
};

/// Decodes a text. Padding is optional at the end; anything else outside the
/// alphabet, data after padding, or a lone trailing character is invalid: nullopt.
std::optional<QByteArray> TryDecodeBase64(QByteArrayView text,
                                          Base64Blanks blanks = Base64Blanks::Skip);
std::optional<QByteArray> TryDecodeBase64(const QString& text,
                                          Base64Blanks blanks = Base64Blanks::Skip);
inline std::optional<QByteArray> TryDecodeBase64(const QByteArray& text,
                                                 Base64Blanks blanks = Base64Blanks::Skip)
{
    return TryDecodeBase64(QByteArrayView(text), blanks);
}
/// As TryDecodeBase64; invalid text raises EConvertError "Invalid Base64 text".
QByteArray DecodeBase64(const QString& text);

/// The value (0 to 63) of a character of the alphabet; -1 for any other
/// ("=" and blanks too). UTF-7's runs use the same alphabet without padding.
int Base64DigitValue(uchar _c);

} // namespace core
