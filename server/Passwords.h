#pragma once

// Password hashes and session tokens (libsodium).

#include <QByteArray>
#include <QString>

namespace server {

// A self-describing salted hash (it carries its own salt and cost), at
// libsodium's interactive cost.
QString HashPassword(const QString& password);
// Password checks that run at once (each takes tens of MiB for a moment); more wait.
constexpr int ConcurrentPasswordChecks = 3;

// Constant-time check against a stored hash; false for a malformed hash.
bool VerifyPassword(const QString& storedHash, const QString& password);
// Runs a verification against a fixed hash, so an unknown user costs as much as a wrong password.
void VerifyDummy(const QString& password);

// 32 random bytes as 64 hex digits.
QString NewToken();
// Hex digest of a token; the server keeps only digests.
QByteArray TokenDigest(const QString& token);
// Random hex text of `bytes` random bytes (file names).
QString RandomHex(int bytes);

} // namespace server
