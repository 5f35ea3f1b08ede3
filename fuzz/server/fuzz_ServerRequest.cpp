// The long texts a request's scanner sets aside, put back into the parse of
// what is left, must read as the whole parse reads: the same validity and the
// same id, method and params. The first byte picks how long a text must be,
// so that short inputs reach the take-out too. The request parser then runs
// on the same bytes, alone, with texts attached after a NUL and with "~~"
// grown into long texts; what it sets aside must read as the whole parse.

#include "LongTexts.h"
#include "RpcRequest.h"
#include "remote/Wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
}

// Printable ASCII, or what a simple escape of the JSON grammar stands for.
bool Promised(char c)
{
    return (c >= 0x20 && c < 0x7F) || (c != 0 && std::strchr("\b\f\n\r\t", c) != nullptr);
}

void CheckSetAside(const char* json, qsizetype size, qsizetype least)
{
    const std::optional<server::LongTexts> taken = server::SetLongTextsAside(json, size, least);
    if (!taken)
        return;
    if (taken->texts.isEmpty())
        Fail("set aside nothing yet returned");

    QJsonParseError wholeErr{};
    const QJsonDocument whole = QJsonDocument::fromJson(QByteArray(json, size), &wholeErr);
    QJsonParseError partErr{};
    const QJsonDocument part = QJsonDocument::fromJson(taken->json, &partErr);
    if ((wholeErr.error == QJsonParseError::NoError) != (partErr.error == QJsonParseError::NoError))
        Fail("validity differs");
    if (wholeErr.error != QJsonParseError::NoError)
        return;
    if (whole.isObject() != part.isObject() || whole.isArray() != part.isArray())
        Fail("kind of document differs");
    if (!whole.isObject())
        Fail("texts set aside from a part that is not an object");

    const QJsonObject w = whole.object();
    QJsonObject p = part.object();
    const QJsonValue wParams = w.value(QStringLiteral("params"));
    QJsonValue pParams = p.value(QStringLiteral("params"));
    if (!wParams.isArray() || !pParams.isArray())
        Fail("texts set aside where params is no array");
    QJsonArray params = pParams.toArray();
    for (auto it = taken->texts.cbegin(); it != taken->texts.cend(); ++it) {
        if (it.key() < 0 || it.key() >= params.size())
            Fail("ordinal outside params");
        if (params.at(it.key()) != QJsonValue(QString()))
            Fail("the place of a text is not an empty string");
        for (const char c : *it)
            if (!Promised(c))
                Fail("a text holds a byte outside printable ASCII and its escapes");
        params[it.key()] = QString::fromUtf8(*it);
    }
    p.insert(QStringLiteral("params"), params);
    if (p != w)
        Fail("the object with its texts put back differs from the whole");
}

void CheckRequest(const QByteArray& payload)
{
    try {
        const auto parsed = server::ParseRequest(payload);
        const auto* request = std::get_if<server::RpcRequest>(&parsed);
        if (!request || request->inlined.isEmpty())
            return;
        const qsizetype nul = payload.indexOf('\0');
        const QJsonObject whole =
            QJsonDocument::fromJson(payload.left(nul < 0 ? payload.size() : nul)).object();
        QJsonArray params = request->params;
        for (auto it = request->inlined.cbegin(); it != request->inlined.cend(); ++it) {
            if (params.at(it.key()) != QJsonValue(QString()))
                Fail("an inlined text has no empty place in params");
            params[it.key()] = QString::fromUtf8(*it);
        }
        if (params != whole.value(QStringLiteral("params")).toArray() ||
            request->id != whole.value(QStringLiteral("id")) ||
            request->method != whole.value(QStringLiteral("method")).toString())
            Fail("the request reads otherwise than the whole parse");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ParseRequest threw: %s\n", e.what());
        std::abort();
    } catch (...) {
        Fail("ParseRequest threw");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype least = 1 + data[0] % 64;
    const char* json = reinterpret_cast<const char*>(data + 1);
    const auto jsonSize = qsizetype(size - 1);
    CheckSetAside(json, jsonSize, least);

    const QByteArray payload(json, jsonSize);
    CheckRequest(payload);
    // The same bytes as a JSON part with texts attached after it; the
    // first byte also says how many follow.
    const QByteArray tail = QByteArray("abcdefgh").left(data[0] >> 5);
    CheckRequest(payload + '\0' + tail);
    // A marker grows into a text as long as the server sets aside, so that
    // the request parser's own take-out runs too.
    const QByteArray marker("~~");
    if (const qsizetype n = payload.count(marker); n > 0 && n <= 4)
        CheckRequest(
            QByteArray(payload).replace(marker, QByteArray(remote::wire::MinAttachedText, 'L')));
    return 0;
}
