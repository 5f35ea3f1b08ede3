/*
 * Turns JSON-RPC messages into length-prefixed frames and takes whole frames back out of a receive
 * buffer. EncodeFrame writes a 4-byte big-endian length and then the payload. TakeFrame reads that
 * length and removes a frame only once all its bytes are buffered. EncodeRequestFrame places long
 * texts as raw UTF-8 after the JSON part and writes the frame head itself.
 */
#include "remote/Wire.h"

#include <QJsonDocument>
#include <QStringEncoder>
#include <QtEndian>
#include <cstring>
#include <vector>

namespace remote::wire {

QByteArray EncodeFrame(const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(4 + payload.size());
    const quint32 n = static_cast<quint32>(payload.size());
    char head[4];
    qToBigEndian(n, head);
    frame.append(head, 4);
    frame.append(payload);
    return frame;
}

QByteArray EncodeFrame(const QJsonObject& message)
{
    return EncodeFrame(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

FrameStatus TakeFrame(QByteArray& buffer, QByteArray& payload, quint32* announced)
{
    if (buffer.size() < 4)
        return FrameStatus::Incomplete;
    // The length is reported before the limit check, so a caller can name the refused size; on
    // TooLarge the buffer is left untouched.
    const quint32 n = qFromBigEndian<quint32>(buffer.constData());
    if (announced)
        *announced = n;
    if (n > MaxFrameSize)
        return FrameStatus::TooLarge;
    // The 64-bit sum cannot wrap. With n = 10 a frame needs 14 buffered bytes, and 13 bytes still
    // returns Incomplete.
    if (static_cast<quint64>(buffer.size()) < 4ull + n)
        return FrameStatus::Incomplete;
    payload = buffer.mid(4, static_cast<qsizetype>(n));
    buffer.remove(0, 4 + static_cast<qsizetype>(n));
    return FrameStatus::Complete;
}

QByteArray EncodeRequestFrame(qint64 id, const QString& method, const QJsonArray& params,
                              const QMap<int, QString>& texts)
{
    QJsonArray inline_;
    std::vector<std::pair<qsizetype, QString>> toAttach;
    qsizetype bound = 0; // UTF-8 takes at most 3 bytes per UTF-16 unit
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QJsonValue v = params.at(i);
        const auto given = texts.find(int(i));
        // A text from `texts` takes the place of the JSON value at its ordinal. A value that is
        // not a string gives an empty text, so it stays inline unless `texts` names it.
        QString text = given != texts.end() ? *given : v.isString() ? v.toString() : QString();
        // Texts from `texts` are attached whatever their length; strings inside `params` are
        // attached only from MinAttachedText UTF-16 units on.
        if (given == texts.end() && text.size() < MinAttachedText) {
            inline_.append(v);
            continue;
        }
        bound += 3 * text.size();
        toAttach.emplace_back(i, std::move(text));
        inline_.append(QJsonValue(QJsonValue::Null));
    }
    if (toAttach.empty())
        return EncodeFrame(Request(id, method, params));

    // The texts are encoded behind room for the head and the JSON part, which
    // then go just before them: the frame never moves the texts' bytes.
    constexpr qsizetype room = 64 * 1024;
    QByteArray frame(room + bound, Qt::Uninitialized);
    QStringEncoder utf8(QStringEncoder::Utf8);
    char* end = frame.data() + room;
    QJsonArray attached;
    for (const auto& [ordinal, text] : toAttach) {
        char* next = utf8.appendToBuffer(end, text);
        attached.append(QJsonObject{{QStringLiteral("param"), ordinal},
                                    {QStringLiteral("bytes"), qint64(next - end)}});
        end = next;
    }
    frame.truncate(end - frame.constData());
    QJsonObject request = Request(id, method, inline_);
    request.insert(QStringLiteral("attached"), attached);
    const QByteArray json = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\0';
    // The head and JSON do not fit in front of the texts: the JSON is framed alone, the texts are
    // copied after it, and the length is rewritten to cover both.
    if (4 + json.size() > room) {
        QByteArray joined = EncodeFrame(json);
        joined.append(frame.constData() + room, frame.size() - room);
        qToBigEndian(static_cast<quint32>(joined.size() - 4), joined.data());
        return joined;
    }
    // With 100 bytes of JSON, start is 65432: the head takes 65432..65435, the JSON 65436..65535,
    // and the texts follow from 65536.
    const qsizetype start = room - json.size() - 4;
    qToBigEndian(static_cast<quint32>(frame.size() - start - 4), frame.data() + start);
    std::memcpy(frame.data() + start + 4, json.constData(), size_t(json.size()));
    frame.remove(0, start);
    return frame;
}

QJsonObject Request(qint64 id, const QString& method, const QJsonArray& params)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("params"), params}};
}

QJsonObject Result(const QJsonValue& id, const QJsonValue& result)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("result"), result}};
}

QJsonObject Error(const QJsonValue& id, int code, const QString& message)
{
    return QJsonObject{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

} // namespace remote::wire
