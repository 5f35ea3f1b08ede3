#include "RpcRequest.h"

#include "LongTexts.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QJsonDocument>
#include <cstring>

namespace server {

namespace code = remote::ErrorCode;
namespace wire = remote::wire;

namespace {

// Whether the JSON text holds at most ValueCounter::Most values.
bool FewValues(const char* p, qsizetype size)
{
    return ValueCounter().Feed(p, size);
}

// The texts attached after the JSON part, as its "attached" member lists
// them; false when the list and the bytes disagree.
bool TakeAttached(const QJsonObject& req, const char* data, qsizetype size, RpcRequest& request)
{
    const QJsonValue list = req.value(QStringLiteral("attached"));
    if (list.isUndefined())
        return size == 0;
    if (!list.isArray() || list.toArray().size() > request.params.size())
        return false;
    qsizetype at = 0;
    for (const QJsonValue& item : list.toArray()) {
        const QJsonObject o = item.toObject();
        const qint64 param = o.value(QStringLiteral("param")).toInteger(-1);
        const qint64 length = o.value(QStringLiteral("bytes")).toInteger(-1);
        if (param < 0 || param >= request.params.size() || length < 0 || length > size - at ||
            !request.params.at(param).isNull() || request.attached.contains(int(param)))
            return false;
        request.attached.insert(int(param), QByteArray::fromRawData(data + at, qsizetype(length)));
        at += qsizetype(length);
    }
    return at == size;
}

} // namespace

bool ValueCounter::Feed(const char* p, qsizetype size)
{
    const char* const end = p + size;
    while (p < end && !FEnded) {
        if (FInString) {
            if (FEscaped) {
                FEscaped = false;
                FEnded = *p++ == 0;
                continue;
            }
            // A string is skipped whole: to its closing quote, or the NUL that ends the text.
            const auto* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
            const char* stop = quote ? quote : end;
            if (std::memchr(p, 0, size_t(stop - p))) {
                FEnded = true;
                return true;
            }
            const char* escapes = stop;
            while (escapes > p && escapes[-1] == '\\')
                --escapes;
            const bool odd = (stop - escapes) % 2 == 1;
            if (!quote) {
                FEscaped = odd;
                return true;
            }
            p = quote + 1;
            FInString = odd; // an escaped quote does not end the string
            continue;
        }
        switch (*p++) {
        case '"':
            FInString = true;
            break;
        case '\0':
            FEnded = true;
            break;
        case ',':
        case '[':
        case '{':
            if (++FValues > Most)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

QJsonObject TooManyValues()
{
    return wire::Error(QJsonValue(QJsonValue::Null), code::InvalidRequest,
                       QStringLiteral("A request holds more values than any call takes"));
}

namespace {

// The request of a payload whose JSON part (`json`, or the long texts taken
// out of it) ends at `nul` (-1: no attached texts follow), or the answer to send.
std::variant<RpcRequest, QJsonObject> ParseJsonPart(const QByteArray& payload,
                                                    const QByteArray& json, qsizetype nul)
{
    const QJsonValue null(QJsonValue::Null);
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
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
    RpcRequest request{id, method.toString(), params.toArray(), {}, {}, payload};
    const qsizetype attachedAt = nul < 0 ? payload.size() : nul + 1;
    if (!TakeAttached(req, request.payload.constData() + attachedAt, payload.size() - attachedAt,
                      request))
        return wire::Error(id, code::InvalidRequest,
                           QStringLiteral("The attached texts do not match their list"));
    return request;
}

// Calls that read their parameters straight from the JSON values.
bool ReadsParamsWhole(const QString& method)
{
    return method == QLatin1String(wire::DescribeMethod) ||
           method == QLatin1String(wire::ResumeMethod);
}

} // namespace

std::variant<RpcRequest, QJsonObject> ParseRequest(const QByteArray& payload)
{
    // A JSON text never holds a NUL byte: the first one ends it.
    const qsizetype nul = payload.indexOf('\0');
    const qsizetype jsonSize = nul < 0 ? payload.size() : nul;
    if (!FewValues(payload.constData(), jsonSize))
        return TooManyValues();
    if (auto taken = SetLongTextsAside(payload.constData(), jsonSize, wire::MinAttachedText)) {
        auto parsed = ParseJsonPart(payload, taken->json, nul);
        auto* request = std::get_if<RpcRequest>(&parsed);
        if (request && !ReadsParamsWhole(request->method)) {
            request->inlined = std::move(taken->texts);
            return parsed;
        }
        // A parse error is worded on the whole text, as is any other answer
        // then: the texts were only set aside to save the copies.
    }
    return ParseJsonPart(payload, payload.left(jsonSize), nul);
}

} // namespace server
