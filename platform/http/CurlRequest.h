#pragma once

// The one libcurl layer of the project: a single blocking transfer with its
// handles owned here (RAII), the options both clients need (schemes,
// redirects, credentials, proxy, time-outs, content decoding), and the
// answer's head, body and progress handed to the caller.
//
// The caller's callbacks run in the request's own loop, between turns of
// libcurl, never inside libcurl's callbacks. They may run pending UI events,
// start another request, or throw; none of that is allowed inside a libcurl
// callback (the handle may not be used again from there, and an exception
// must not unwind through libcurl's C frames). libcurl's callbacks only
// collect bytes and header lines.

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace http {

/// The proxy of a request. An empty server means none: the environment's
/// proxy variables are ignored as well.
struct CurlProxy
{
    QByteArray Server; ///< host or address, a "scheme://" prefix allowed
    long Port = 0;     ///< 0: the scheme's default
    QByteArray User;   ///< no proxy credentials when empty
    QByteArray Password;
    /// Comma-separated hosts that never use the proxy.
    QByteArray NoProxy;
};

struct CurlOptions
{
    QByteArray Url;
    /// The schemes the address (and redirections) may use.
    QByteArray Protocols = "http,https";
    /// Follow redirections (at most 10) within Protocols.
    bool FollowRedirects = false;
    /// No User-Agent header when empty.
    QByteArray UserAgent;
    /// No Referer header when empty.
    QByteArray Referer;
    /// Extra header lines ("Name: value").
    QList<QByteArray> Headers;
    /// Ask for and decode every content encoding libcurl knows.
    bool DecodeContent = false;
    /// Send User and Password as HTTP basic credentials.
    bool BasicAuthentication = false;
    QByteArray User;
    QByteArray Password;
    /// Refuse an address that carries a user name instead of sending it.
    bool RefuseUserInUrl = false;
    /// Milliseconds; 0: libcurl's default for the connection, no limit otherwise.
    int ConnectTimeout = 0;
    /// The whole transfer.
    int Timeout = 0;
    /// Without any byte arriving.
    int IdleTimeout = 0;
    /// Refuse an answer announcing more bytes than this (TooLarge); 0: no limit.
    qint64 MaxBytes = 0;
    CurlProxy Proxy;
};

/// The head of an answer.
struct CurlHead
{
    /// The status code (an FTP reply code for FTP); 0 before any answer.
    int Status = 0;
    /// "HTTP/1.1 404 Not Found"; empty for non-HTTP transfers.
    QByteArray StatusLine;
    /// The header lines of the last answer, without the status line.
    QList<QByteArray> Lines;
    /// The announced body length; -1 when unknown.
    qint64 ContentLength = -1;
    QByteArray ContentType;
};

enum class CurlOutcome
{
    Done,
    /// The body ended before its announced length.
    Partial,
    /// A content encoding could not be decoded.
    BadEncoding,
    /// The announced size exceeds a limit.
    TooLarge,
    /// The whole, connection or idle time-out passed.
    TimedOut,
    /// A callback asked to stop.
    Stopped,
    /// Any other failure: refused connection, unknown host, TLS, redirection ...
    Failed,
};

struct CurlResult
{
    CurlOutcome Outcome = CurlOutcome::Failed;
    /// libcurl's reason when the outcome is not Done.
    QString Error;
    /// The head of the last answer received (Status 0 when none).
    CurlHead Head;
};

class CurlRequest
{
public:
    explicit CurlRequest(CurlOptions _options);

    /// The final answer's headers are in (not an interim or followed one); comes
    /// before its first body piece. HTTP only.
    std::function<void(const CurlHead& _head)> OnHead;
    /// A piece of the body; false stops the transfer.
    std::function<bool(const QByteArray& _piece)> OnBody;
    /// After every turn of the loop (at least every 100 ms while waiting): bytes
    /// received so far and announced (0 when unknown); false stops the transfer.
    std::function<bool(qint64 _received, qint64 _expected)> OnProgress;

    /// Runs the transfer to its end. Failures of the transfer are in the result;
    /// what a callback throws passes on (the handles are released).
    CurlResult Perform();

private:
    CurlOptions FOptions;
};

} // namespace http
