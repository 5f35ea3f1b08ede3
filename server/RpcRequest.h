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
    // Long texts inline in the JSON part, by ordinal, kept out of `params`
    // (an empty string holds their place): views into `payload` or copies.
    QMap<int, QByteArray> inlined;
    QByteArray payload;
};

// The request of a frame's payload, or the error answer to send instead.
std::variant<RpcRequest, QJsonObject> ParseRequest(const QByteArray& payload);

// Counts the values of a payload's JSON part as its bytes arrive, by the
// commas and brackets outside its strings: a call takes at most a few
// parameters and attaches at most one text to each, so a JSON part with far
// more values (a list of a million attachments) is refused before the rest
// of it is even read, let alone parsed.
class ValueCounter
{
public:
    static constexpr int Most = 4096;

    // Takes the next bytes of the payload; false once the JSON part holds
    // more than Most values.
    bool Feed(const char* p, qsizetype size);
    bool Feed(const QByteArray& bytes) { return Feed(bytes.constData(), bytes.size()); }
    // The JSON part has ended (at a NUL byte): what follows are attached texts.
    bool Ended() const { return FEnded; }

private:
    int FValues = 0;
    bool FInString = false;
    bool FEscaped = false; // the next byte of the string is escaped
    bool FEnded = false;
};

// The answer to a payload whose JSON part holds more values than any call takes.
QJsonObject TooManyValues();

} // namespace server
