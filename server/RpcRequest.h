#pragma once

// The envelope of one request frame: JSON-RPC 2.0 with an id, a method name
// and positional parameters. What does not fit is answered with an error.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <optional>
#include <variant>

namespace server {

struct RpcRequest
{
    QJsonValue id;
    QString method;
    QJsonArray params;
    // UTF-8 texts carried after the JSON, by ordinal: views into `payload`,
    // valid while this request lives.
    QMap<int, QByteArray> attached;
    QByteArray payload;
};

// The request of a frame's payload, or the error answer to send instead.
std::variant<RpcRequest, QJsonObject> ParseRequest(const QByteArray& payload);

// The error answer when the start of a payload already holds more JSON values
// than any call takes (the rest need not even be joined to it), else nullopt.
std::optional<QJsonObject> RefuseByItsStart(const QByteArray& start);

} // namespace server
