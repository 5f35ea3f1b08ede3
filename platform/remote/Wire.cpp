#include "remote/Wire.h"

#include <QJsonDocument>
#include <QtEndian>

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
    const quint32 n = qFromBigEndian<quint32>(buffer.constData());
    if (announced)
        *announced = n;
    if (n > MaxFrameSize)
        return FrameStatus::TooLarge;
    if (static_cast<quint64>(buffer.size()) < 4ull + n)
        return FrameStatus::Incomplete;
    payload = buffer.mid(4, static_cast<qsizetype>(n));
    buffer.remove(0, 4 + static_cast<qsizetype>(n));
    return FrameStatus::Complete;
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

QString BytesToBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

bool Base64ToBytes(const QString& text, QByteArray& bytes)
{
    const auto r =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return false;
    // toLatin1 maps characters above U+00FF to '?', which the decoder refuses anyway.
    bytes = r.decoded;
    return true;
}

} // namespace remote::wire
