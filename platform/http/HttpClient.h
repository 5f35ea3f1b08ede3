#pragma once

// The HTTP client of the photo downloads: a blocking GET into a stream that
// reports its progress through work events. Each request has its own
// connection state, so a handler of a work event may start another GET on the
// same client (the UI lets pending events run there) without disturbing the
// one that is still under way.

#include "core/Exceptions.h"
#include "core/Streams.h"

#include <QString>
#include <functional>

namespace http {

/// Direction of the bytes a work event counts.
enum class WorkMode
{
    Read,
    Write,
};

/// A failure of the exchange itself: no connection, a time-out, a cut body.
class EHttpSocketError : public core::Exception
{
public:
    explicit EHttpSocketError(QString message);
};

/// The server answered with a status that is not a success (2xx). The message
/// is the status line, e.g. "HTTP/1.1 404 Not Found".
class EHttpProtocolError : public core::Exception
{
public:
    EHttpProtocolError(QString message, int errorCode, QByteArray errorBody);
    int ErrorCode() const { return FErrorCode; }
    /// The body the server sent with the failing status.
    const QByteArray& ErrorBody() const { return FErrorBody; }

private:
    int FErrorCode;
    QByteArray FErrorBody;
};

/// What every request of a client sends.
struct RequestSettings
{
    QString Accept =
        QStringLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    QString UserAgent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");
    /// Off: no Authorization header is ever sent, and addresses that carry a
    /// user name are refused rather than sent with credentials.
    bool BasicAuthentication = false;
    QString Username;
    QString Password;
};

/// Encodes the path and query of an address so that the request line is
/// valid whatever the address holds: spaces, control characters, non-ASCII
/// (as UTF-8) and the characters that are never literal in a request line are
/// percent-encoded; "%" followed by two hex digits is taken as already encoded.
/// In the query, "#" is data (a frame name may hold it), not a fragment.
QString ForceEncodeUrl(const QString& url);

class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    RequestSettings& Request() { return FRequest; }
    const RequestSettings& Request() const { return FRequest; }

    /// Encode the query of every address before sending it (on by default).
    bool ForceEncodeParams() const { return FForceEncodeParams; }
    void SetForceEncodeParams(bool value) { FForceEncodeParams = value; }

    /// Milliseconds to wait for the connection; 0 is the library's default.
    int ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int milliseconds) { FConnectTimeout = milliseconds; }
    /// Milliseconds without any byte arriving before the request fails; 0 waits forever.
    int ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int milliseconds) { FReadTimeout = milliseconds; }

    /// Fetches the address and writes the body at the stream's position. A
    /// failure raises EHttpSocketError; a status outside 2xx raises
    /// EHttpProtocolError and writes nothing into the stream. Redirections are
    /// not followed (they raise too). Proxies are never used, whatever the
    /// environment says.
    void Get(const QString& url, core::TStream& stream);

    /// Status of the last request that got an answer (also a failing one).
    int ResponseCode() const { return FResponseCode; }

    /// Work events of the body transfer: begin with the announced size (0 when
    /// unknown), then the count of bytes done after each piece, then end, also
    /// when the transfer fails after it began. Handlers may run pending UI
    /// events, and so start other requests.
    std::function<void(HttpClient& sender, WorkMode mode, qint64 workCountMax)> OnWorkBegin;
    std::function<void(HttpClient& sender, WorkMode mode, qint64 workCount)> OnWork;
    std::function<void(HttpClient& sender, WorkMode mode)> OnWorkEnd;

private:
    RequestSettings FRequest;
    bool FForceEncodeParams = true;
    int FConnectTimeout = 0;
    int FReadTimeout = 0;
    int FResponseCode = 0;
};

} // namespace http
