#pragma once

// Decoding the Base64 text of an upload straight from its bytes, fast: the
// same rules as the class library's decoder (characters of code 32 or below
// skipped anywhere, padding optional at the end and only there), without a
// detour through UTF-16.

#include <QByteArray>
#include <optional>

namespace server {

std::optional<QByteArray> DecodeBase64Text(const QByteArray& text);

} // namespace server
