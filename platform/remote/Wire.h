#pragma once

// The wire format shared by the client transport and the server: frames of a
// 4-byte big-endian length followed by that many bytes of UTF-8 JSON, each a
// JSON-RPC 2.0 request or response.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

class QIODevice;

namespace remote::wire {

// Frames above this size are refused without being read.
constexpr quint32 MaxFrameSize = 64u * 1024u * 1024u;

// Name of the prefix every method of the application's remote class carries.
inline constexpr const char* ClassPrefix = "TServerMethods2.";
// Transport-level methods that are not methods of the remote class.
inline constexpr const char* DescribeMethod = "rpc.describe";
inline constexpr const char* ResumeMethod = "rpc.resume";

QByteArray EncodeFrame(const QByteArray& payload);
QByteArray EncodeFrame(const QJsonObject& message);

enum class FrameStatus
{
    Incomplete, // more bytes are needed
    Complete,   // `payload` holds one frame; it was removed from the buffer
    TooLarge    // the announced length exceeds MaxFrameSize; nothing was removed
};

// Takes one frame from the front of `buffer` when it is all there.
FrameStatus TakeFrame(QByteArray& buffer, QByteArray& payload, quint32* announced = nullptr);

// Texts of at least this many bytes (the Base64 text of a stream too) travel
// after the JSON part of a request instead of inside it (no escaping to write,
// nothing to unescape).
constexpr qsizetype MinAttachedText = 64 * 1024;

// A request frame. Long text parameters are attached: the payload is the JSON
// text, one NUL byte, then the attached texts' UTF-8 bytes one after another;
// the JSON holds null at their places and a member "attached" that lists
// them: [{"param": <ordinal>, "bytes": <length>}, ...] in payload order.
// `texts` are text parameters the caller keeps out of `params` (null there) so
// they are never copied into JSON values; long texts inside `params` are attached too.
QByteArray EncodeRequestFrame(qint64 id, const QString& method, const QJsonArray& params,
                              const QMap<int, QString>& texts = {});

// Builders of JSON-RPC messages.
QJsonObject Request(qint64 id, const QString& method, const QJsonArray& params);
QJsonObject Result(const QJsonValue& id, const QJsonValue& result);
QJsonObject Error(const QJsonValue& id, int code, const QString& message);

} // namespace remote::wire
