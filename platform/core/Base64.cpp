#include "core/Base64.h"

#include "core/Exceptions.h"
#include "core/Messages.h"

namespace core {

QString EncodeBase64SingleLine(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64());
}

QString EncodeBase64(const QByteArray& data)
{
    const QByteArray flat = data.toBase64();
    constexpr qsizetype kLine = 76;
    QByteArray out;
    out.reserve(flat.size() + (flat.size() / kLine) * 2);
    for (qsizetype i = 0; i < flat.size(); i += kLine) {
        if (i > 0)
            out += "\r\n";
        out += flat.mid(i, kLine);
    }
    return QString::fromLatin1(out);
}

std::optional<QByteArray> TryDecodeBase64(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 4);
    quint32 acc = 0;
    int bits = 0;
    int chars = 0;   // alphabet characters in the current quantum
    int padding = 0; // "=" seen
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c <= 32)
            continue;
        int v = -1;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A';
        else if (c >= u'a' && c <= u'z')
            v = c - u'a' + 26;
        else if (c >= u'0' && c <= u'9')
            v = c - u'0' + 52;
        else if (c == u'+')
            v = 62;
        else if (c == u'/')
            v = 63;
        else if (c == u'=') {
            // Padding completes a quantum of 2 or 3 characters.
            if (chars < 2 || chars + padding >= 4)
                return std::nullopt;
            ++padding;
            continue;
        } else {
            return std::nullopt;
        }
        if (padding > 0)
            return std::nullopt; // data after padding
        acc = (acc << 6) | quint32(v);
        bits += 6;
        chars = (chars + 1) % 4;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    if (chars == 1)
        return std::nullopt; // a lone character carries no whole byte
    if (padding > 0 && chars + padding != 4)
        return std::nullopt;
    return out;
}

QByteArray DecodeBase64(const QString& text)
{
    auto r = TryDecodeBase64(text);
    if (!r)
        throw EConvertError(MsgInvalidBase64);
    return *r;
}

} // namespace core
