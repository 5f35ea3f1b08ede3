#pragma once

// The envelope of one request frame: JSON-RPC 2.0 with an id, a method name
// and positional parameters. What does not fit is answered with an error.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <variant>

namespace server {

struct RpcRequest
{
    QJsonValue id;
    QString method;
    QJsonArray params;
};

// The request of a frame's payload, or the error answer to send instead.
std::variant<RpcRequest, QJsonObject> ParseRequest(const QByteArray& payload);

} // namespace server
