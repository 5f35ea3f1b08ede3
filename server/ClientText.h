#pragma once

// Client text quoted in an error message, cut to a readable length: a
// refusal must not echo megabytes back, nor grow the log by them.

#include <QString>

namespace server {

constexpr qsizetype MaxQuotedText = 80;

// The text itself when short; else its first characters and "…".
QString Quoted(const QString& text);

} // namespace server
