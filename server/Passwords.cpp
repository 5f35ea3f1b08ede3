/*
 * Wraps libsodium: passwords are hashed and verified as crypto_pwhash strings, tokens are random
 * hex, and only generic-hash digests of tokens are kept. Every entry point first runs sodium_init
 * once through a function-local static.
 */
#include "Passwords.h"

#include <semaphore>
#include <sodium.h>
#include <stdexcept>

namespace server {

namespace {

void EnsureSodium()
{
    // The static initialises once, even across threads; a failed initialisation is remembered, and
    // every later call throws.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium cannot be initialised");
}

} // namespace

QString HashPassword(const QString& password)
{
    EnsureSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str(out, pw.constData(), static_cast<unsigned long long>(pw.size()), ops,
                          mem) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return QString::fromLatin1(out);
}

bool VerifyPassword(const QString& storedHash, const QString& password)
{
    EnsureSodium();
    const QByteArray h = storedHash.toLatin1();
    // The stored string and its terminating NUL must fit in crypto_pwhash_STRBYTES; an empty or
    // longer one is reported as no match.
    if (h.isEmpty() || h.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray pw = password.toUtf8();
    // At most ConcurrentPasswordChecks verifications run at once across all threads; the Release
    // guard hands the slot back on every return.
    static std::counting_semaphore<ConcurrentPasswordChecks> checkSlots(ConcurrentPasswordChecks);
    checkSlots.acquire();
    struct Release
    {
        ~Release() { checkSlots.release(); }
    } release;
    return crypto_pwhash_str_verify(h.constData(), pw.constData(),
                                    static_cast<unsigned long long>(pw.size())) == 0;
}

void VerifyDummy(const QString& password)
{
    // The dummy is hashed on the first call only, so that first unknown user also pays for one
    // hash.
    static const QString dummy = HashPassword(QStringLiteral("not a password of anyone"));
    (void)VerifyPassword(dummy, password);
}

QString RandomHex(int bytes)
{
    EnsureSodium();
    QByteArray raw(bytes, '\0');
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    // Each byte becomes two hex digits: 16 bytes give 32 characters.
    return QString::fromLatin1(raw.toHex());
}

QString NewToken()
{
    return RandomHex(32);
}

QByteArray TokenDigest(const QString& token)
{
    EnsureSodium();
    const QByteArray t = token.toLatin1();
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(t.constData()),
                       static_cast<unsigned long long>(t.size()), nullptr, 0);
    // crypto_generichash_BYTES is 32, so the digest is 64 hex digits.
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex();
}

} // namespace server
