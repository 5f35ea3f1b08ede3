#pragma once

// Base64 as the application server exchanges it: lines of 76 characters
// separated by CR LF, no break after the last line.

#include <QByteArray>
#include <QString>
#include <optional>

namespace core {

/// Standard alphabet with "=" padding, CR LF after every 76 characters except at the end.
QString EncodeBase64(const QByteArray& data);
/// Same, on one line.
QString EncodeBase64SingleLine(const QByteArray& data);
/// Decodes text with or without line breaks: characters of code 32 or below are
/// skipped anywhere. Padding is optional at the end; anything else outside the
/// alphabet, data after padding, or a lone trailing character is invalid: nullopt.
std::optional<QByteArray> TryDecodeBase64(const QString& text);
/// As TryDecodeBase64; invalid text raises EConvertError "Invalid Base64 text".
QByteArray DecodeBase64(const QString& text);

} // namespace core
