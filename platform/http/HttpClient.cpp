#include "http/HttpClient.h"

#include "http/CurlRequest.h"

#include <cstring>

namespace http {

EHttpSocketError::EHttpSocketError(QString message) : core::Exception(std::move(message)) {}

EHttpProtocolError::EHttpProtocolError(QString message, int errorCode, QByteArray errorBody)
    : core::Exception(std::move(message)), FErrorCode(errorCode), FErrorBody(std::move(errorBody))
{
}

namespace {

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent-encodes what may not stand literally in a request line. `extra`
// holds characters that are data in this part of the address.
QByteArray EncodePart(const QByteArray& part, const char* extra)
{
    static const char* const kHex = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        bool encode = c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr ||
                      std::strchr(extra, c) != nullptr;
        if (c == '%')
            encode = !(i + 2 < part.size() && IsHex(part[i + 1]) && IsHex(part[i + 2]));
        if (encode) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

QString ForceEncodeUrl(const QString& url)
{
    const QByteArray bytes = url.toUtf8();
    const qsizetype query = bytes.indexOf('?');
    QByteArray head = query < 0 ? bytes : bytes.left(query);
    // A fragment is never sent.
    const qsizetype hash = head.indexOf('#');
    if (hash >= 0)
        head.truncate(hash);
    // The scheme and authority stay as they are; only the path is encoded.
    qsizetype pathStart = 0;
    const qsizetype scheme = head.indexOf("://");
    if (scheme >= 0) {
        pathStart = head.indexOf('/', scheme + 3);
        if (pathStart < 0)
            pathStart = head.size();
    }
    QByteArray out = head.left(pathStart) + EncodePart(head.mid(pathStart), "#[]");
    if (query >= 0)
        out += '?' + EncodePart(bytes.mid(query + 1), "#[]");
    return QString::fromLatin1(out);
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

void HttpClient::Get(const QString& url, core::TStream& stream)
{
    // Everything of this request lives here, not in the client, so that a GET
    // started from a work event runs beside this one untouched.
    CurlOptions options;
    options.Url = (FForceEncodeParams ? ForceEncodeUrl(url) : url).toUtf8();
    options.Headers = {"Accept: " + FRequest.Accept.toUtf8()};
    options.UserAgent = FRequest.UserAgent.toUtf8();
    options.BasicAuthentication = FRequest.BasicAuthentication;
    options.RefuseUserInUrl = !FRequest.BasicAuthentication;
    if (FRequest.BasicAuthentication) {
        options.User = FRequest.Username.toUtf8();
        options.Password = FRequest.Password.toUtf8();
    }
    options.ConnectTimeout = FConnectTimeout;
    options.IdleTimeout = FReadTimeout;
    CurlRequest request(std::move(options));

    // The handlers as they were when the request started.
    auto onBegin = OnWorkBegin;
    auto onWork = OnWork;
    auto onEnd = OnWorkEnd;
    bool success = false;
    bool begun = false;
    qint64 done = 0;
    QByteArray errorBody;
    request.OnHead = [&](const CurlHead& head) {
        success = head.Status >= 200 && head.Status < 300;
        if (!success)
            return;
        begun = true;
        if (onBegin)
            onBegin(*this, WorkMode::Read, head.ContentLength > 0 ? head.ContentLength : 0);
    };
    request.OnBody = [&](const QByteArray& piece) {
        if (!begun) {
            errorBody += piece;
            return true;
        }
        stream.WriteBytes(piece);
        done += piece.size();
        if (onWork)
            onWork(*this, WorkMode::Read, done);
        return true;
    };

    CurlResult result;
    try {
        result = request.Perform();
    } catch (...) {
        if (begun && onEnd) {
            try {
                onEnd(*this, WorkMode::Read);
            } catch (...) {
                // The first failure is the one the caller needs to see.
            }
        }
        throw;
    }
    FResponseCode = result.Head.Status;
    if (begun && onEnd)
        onEnd(*this, WorkMode::Read);

    if (result.Outcome != CurlOutcome::Done)
        throw EHttpSocketError(QStringLiteral("HTTP request failed: %1").arg(result.Error));
    if (!success) {
        QString line = QString::fromLatin1(result.Head.StatusLine);
        if (line.isEmpty())
            line = QStringLiteral("HTTP status %1").arg(FResponseCode);
        throw EHttpProtocolError(line, FResponseCode, errorBody);
    }
}

} // namespace http
