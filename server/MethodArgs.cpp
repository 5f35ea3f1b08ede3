/*
 * Validates every input in the constructor, so the accessors read without checking again. Each
 * ordinal is looked up first among the attached texts, then among the inlined long texts, and only
 * then in the JSON array. An attached entry must belong to a Text input and be UTF-8, or to a
 * Stream input and be strict Base64. The object keeps references to the signature, the array and
 * both maps, so these must outlive it.
 */
#include "MethodArgs.h"

#include "ServerMethods.h"
#include "core/Base64.h"
#include "remote/RemoteError.h"

#include <cstring>
#include <limits>

namespace server {

using remote::ParamType;
namespace code = remote::ErrorCode;

namespace {

// True for well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time (Base64 texts are all ASCII).
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        // An ASCII byte left over after the eight-byte skip stands alone.
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned min = 0;
        unsigned cp = 0;
        // The lead byte gives the number of continuation bytes and the smallest code point that
        // length may carry. For "\xC0\x80", extra is 1, min is 0x80 and cp ends as 0, so the
        // overlong form is refused.
        if ((*p & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = *p & 0x1F;
        } else if ((*p & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = *p & 0x0F;
        } else if ((*p & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = *p & 0x07;
        } else {
            return false;
        }
        // Fewer than `extra` bytes remain after the lead byte, so the sequence is cut off.
        if (end - p <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // F4 90 80 80 decodes to 0x110000 and is refused; ED A0 80 decodes to 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

} // namespace

MethodArgs::MethodArgs(const remote::MethodSignature& signature, const QJsonArray& params,
                       const QMap<int, QByteArray>& attached, const QMap<int, QByteArray>& inlined)
    : FSignature(signature), FParams(params), FAttached(attached), FInlined(inlined)
{
    const auto& inputs = signature.inputs;
    // The count is checked before any one input, and Check then throws on the first bad input in
    // order.
    if (params.size() != inputs.size())
        throw EMethodError(code::InvalidParams, QStringLiteral("%1 takes %2 parameters, not %3")
                                                    .arg(signature.method)
                                                    .arg(inputs.size())
                                                    .arg(params.size()));
    for (int i = 0; i < inputs.size(); ++i)
        Check(i);
}

QString MethodArgs::Text(int i) const
{
    // The attached, then inlined, then JSON order matters: an inlined text leaves an empty string
    // in the array, so reading FParams first would give empty text.
    if (const auto it = FAttached.find(i); it != FAttached.end())
        return QString::fromUtf8(*it);
    if (const auto it = FInlined.find(i); it != FInlined.end())
        return QString::fromUtf8(*it);
    return FParams.at(i).toString();
}

QByteArray MethodArgs::Utf8(int i) const
{
    if (const auto it = FAttached.find(i); it != FAttached.end())
        return *it;
    if (const auto it = FInlined.find(i); it != FInlined.end())
        return *it;
    return FParams.at(i).toString().toUtf8();
}

QByteArray MethodArgs::Bytes(int i) const
{
    // Check() let only valid Base64 in.
    if (const auto it = FAttached.find(i); it != FAttached.end())
        return core::TryDecodeBase64(*it, core::Base64Blanks::Refuse).value_or(QByteArray());
    return core::TryDecodeBase64(Text(i), core::Base64Blanks::Refuse).value_or(QByteArray());
}

void MethodArgs::Bad(int i, const char* what) const
{
    const auto& p = FSignature.inputs[i];
    throw EMethodError(code::InvalidParams,
                       QStringLiteral("Parameter %1 (%2) of %3 must be %4")
                           .arg(i)
                           .arg(p.name, FSignature.method, QLatin1String(what)));
}

void MethodArgs::Check(int i) const
{
    if (const auto it = FAttached.find(i); it != FAttached.end()) {
        // Texts travel attached, and so does the Base64 text of a stream.
        if (FSignature.inputs[i].type == ParamType::Stream) {
            if (!core::TryDecodeBase64(*it, core::Base64Blanks::Refuse))
                Bad(i, "a stream (Base64)");
        } else if (FSignature.inputs[i].type != ParamType::Text || !IsUtf8(*it)) {
            Bad(i, "a text");
        }
        return;
    }
    const QJsonValue v = FParams.at(i);
    const auto integral = [&](qint64 lo, qint64 hi) {
        if (!v.isDouble())
            return false;
        // toInteger yields the default for a non-integral or out-of-range double, so qint64's
        // minimum serves as a "not an integer" mark. For example, 1.5 gives the mark and is
        // refused.
        const qint64 x = v.toInteger(std::numeric_limits<qint64>::min());
        return x != std::numeric_limits<qint64>::min() && x >= lo && x <= hi;
    };
    switch (FSignature.inputs[i].type) {
    case ParamType::Text:
        if (!v.isString())
            Bad(i, "a text");
        break;
    case ParamType::Int32:
        if (!integral(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()))
            Bad(i, "a 32-bit integer");
        break;
    case ParamType::Int64:
        // The lower bound starts one above the minimum because the minimum itself is the mark for
        // "not an integer".
        if (!integral(std::numeric_limits<qint64>::min() + 1, std::numeric_limits<qint64>::max()))
            Bad(i, "a 64-bit integer");
        break;
    case ParamType::Stream:
        if (!v.isString() || !core::TryDecodeBase64(Text(i), core::Base64Blanks::Refuse))
            Bad(i, "a stream (Base64)");
        break;
    case ParamType::Json:
        // Json and DataSets inputs both take an object or null; arrays, strings and numbers are
        // refused.
        if (!v.isObject() && !v.isNull())
            Bad(i, "a JSON object or null");
        break;
    case ParamType::DataSets:
        if (!v.isObject() && !v.isNull())
            Bad(i, "a data-set list or null");
        break;
    }
}

} // namespace server
