#include "MethodArgs.h"

#include "ServerMethods.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <limits>

namespace server {

using remote::ParamType;
namespace code = remote::ErrorCode;

MethodArgs::MethodArgs(const remote::MethodSignature& signature, const QJsonArray& params)
    : FSignature(signature), FParams(params)
{
    const auto& inputs = signature.inputs;
    if (params.size() != inputs.size())
        throw EMethodError(code::InvalidParams, QStringLiteral("%1 takes %2 parameters, not %3")
                                                    .arg(signature.method)
                                                    .arg(inputs.size())
                                                    .arg(params.size()));
    for (int i = 0; i < inputs.size(); ++i)
        Check(i);
}

QByteArray MethodArgs::Bytes(int i) const
{
    QByteArray b;
    remote::wire::Base64ToBytes(FParams.at(i).toString(), b);
    return b;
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
    const QJsonValue v = FParams.at(i);
    const auto integral = [&](qint64 lo, qint64 hi) {
        if (!v.isDouble())
            return false;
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
        if (!integral(std::numeric_limits<qint64>::min() + 1, std::numeric_limits<qint64>::max()))
            Bad(i, "a 64-bit integer");
        break;
    case ParamType::Stream: {
        QByteArray b;
        if (!v.isString() || !remote::wire::Base64ToBytes(v.toString(), b))
            Bad(i, "a stream (Base64)");
        break;
    }
    case ParamType::Json:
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
