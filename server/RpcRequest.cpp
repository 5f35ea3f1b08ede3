#include "RpcRequest.h"

#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QJsonDocument>

namespace server {

namespace code = remote::ErrorCode;
namespace wire = remote::wire;

std::variant<RpcRequest, QJsonObject> ParseRequest(const QByteArray& payload)
{
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &perr);
    const QJsonValue null(QJsonValue::Null);
    if (perr.error != QJsonParseError::NoError)
        return wire::Error(null, code::ParseError,
                           QStringLiteral("Parse error: %1").arg(perr.errorString()));
    if (!doc.isObject())
        return wire::Error(null, code::InvalidRequest,
                           QStringLiteral("A request must be an object"));
    const QJsonObject req = doc.object();
    const QJsonValue id = req.value(QStringLiteral("id"));
    if (!id.isDouble() && !id.isString())
        return wire::Error(null, code::InvalidRequest, QStringLiteral("A request needs an id"));
    const QJsonValue method = req.value(QStringLiteral("method"));
    const QJsonValue params = req.value(QStringLiteral("params"));
    if (req.value(QStringLiteral("jsonrpc")).toString() != QLatin1String("2.0") ||
        !method.isString() || !(params.isArray() || params.isUndefined()))
        return wire::Error(id, code::InvalidRequest, QStringLiteral("Not a JSON-RPC 2.0 request"));
    return RpcRequest{id, method.toString(), params.toArray()};
}

} // namespace server
