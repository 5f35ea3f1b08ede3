#include "ResultFrame.h"

#include "core/Base64.h"
#include "remote/Wire.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace server {

namespace {

// Room for the frame's head and the envelope before the result: the text is
// never moved to make room for them.
constexpr qsizetype kHeadroom = 256;
// Lines read at a time: a whole number of them, so that the text goes on
// across the chunks as if it were made in one piece.
constexpr qsizetype kChunkLines = 16384;
// A line break as JSON writes it.
constexpr std::string_view kBreak = "\\r\\n";

} // namespace

QByteArray Base64JsonText(QIODevice& source)
{
    const qint64 size = source.size() - source.pos();
    const qsizetype textSize = core::Base64TextSize(size, qsizetype(kBreak.size())) + 2;
    // One more byte for the envelope's closing brace.
    QByteArray json;
    json.reserve(kHeadroom + textSize + 1);
    json.resize(kHeadroom + textSize);
    char* out = json.data() + kHeadroom;
    *out++ = '"';
    QByteArray chunk(core::kBase64LineBytes * kChunkLines, Qt::Uninitialized);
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
        if (!first) {
            std::memcpy(out, kBreak.data(), kBreak.size());
            out += kBreak.size();
        }
        first = false;
        out = core::EncodeBase64Lines(reinterpret_cast<const uchar*>(chunk.constData()), got, out,
                                      kBreak);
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
