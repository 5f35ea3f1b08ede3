#include "ResultFrame.h"

#include "remote/Wire.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <cstring>
#include <stdexcept>

namespace server {

namespace {

// Room for the frame's head and the envelope before the result: the text is
// never moved to make room for them.
constexpr qsizetype kHeadroom = 256;
constexpr qsizetype kLineBytes = 57; // 76 characters of Base64
constexpr qsizetype kChunkLines = 16384;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A line break as JSON writes it.
constexpr char kBreak[] = "\\r\\n";

qsizetype Base64Size(qint64 bytes)
{
    const qint64 flat = (bytes + 2) / 3 * 4;
    const qint64 lines = (flat + 75) / 76;
    return qsizetype(flat + (lines > 1 ? (lines - 1) * 4 : 0));
}

char* EncodeLine(const unsigned char* in, qsizetype n, char* out)
{
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const unsigned q = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        out[0] = kAlphabet[q >> 18];
        out[1] = kAlphabet[(q >> 12) & 63];
        out[2] = kAlphabet[(q >> 6) & 63];
        out[3] = kAlphabet[q & 63];
    }
    if (n - i == 1) {
        const unsigned q = unsigned(in[i]) << 16;
        out[0] = kAlphabet[q >> 18];
        out[1] = kAlphabet[(q >> 12) & 63];
        out[2] = out[3] = '=';
        out += 4;
    } else if (n - i == 2) {
        const unsigned q = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        out[0] = kAlphabet[q >> 18];
        out[1] = kAlphabet[(q >> 12) & 63];
        out[2] = kAlphabet[(q >> 6) & 63];
        out[3] = '=';
        out += 4;
    }
    return out;
}

} // namespace

QByteArray Base64JsonText(QIODevice& source)
{
    const qint64 size = source.size() - source.pos();
    const qsizetype textSize = Base64Size(size) + 2;
    // One more byte for the envelope's closing brace.
    QByteArray json;
    json.reserve(kHeadroom + textSize + 1);
    json.resize(kHeadroom + textSize);
    char* out = json.data() + kHeadroom;
    *out++ = '"';
    QByteArray chunk(kLineBytes * kChunkLines, Qt::Uninitialized);
    qint64 left = size;
    bool first = true;
    while (left > 0) {
        const qint64 want = std::min<qint64>(left, chunk.size());
        qint64 got = 0;
        while (got < want) {
            const qint64 n = source.read(chunk.data() + got, want - got);
            if (n <= 0)
                throw std::runtime_error("the source ended before its size");
            got += n;
        }
        const auto* in = reinterpret_cast<const unsigned char*>(chunk.constData());
        for (qsizetype at = 0; at < got; at += kLineBytes) {
            if (!first) {
                std::memcpy(out, kBreak, 4);
                out += 4;
            }
            first = false;
            out = EncodeLine(in + at, std::min<qsizetype>(kLineBytes, got - at), out);
        }
        left -= got;
    }
    *out++ = '"';
    Q_ASSERT(out == json.constData() + json.size());
    return json;
}

QByteArray ResultFrame(const QJsonValue& id, QByteArray json)
{
    // The envelope as the document writes it, its result (the last member) empty.
    QByteArray envelope =
        QJsonDocument(remote::wire::Result(id, QString())).toJson(QJsonDocument::Compact);
    if (!envelope.endsWith("\"\"}"))
        throw std::logic_error("unexpected envelope of a result");
    envelope.chop(3);
    const qsizetype text = json.size() - kHeadroom;
    const qsizetype payload = envelope.size() + text + 1;
    if (4 + envelope.size() > kHeadroom) {
        // A long id: the text is copied once behind it.
        QByteArray frame(4, Qt::Uninitialized);
        frame.reserve(4 + payload);
        frame += envelope;
        frame.append(json.constData() + kHeadroom, text);
        frame += '}';
        qToBigEndian(quint32(payload), frame.data());
        return frame;
    }
    const qsizetype start = kHeadroom - envelope.size() - 4;
    qToBigEndian(quint32(payload), json.data() + start);
    std::memcpy(json.data() + start + 4, envelope.constData(), size_t(envelope.size()));
    json += '}';
    json.remove(0, start);
    return json;
}

} // namespace server
