/*
 * Runs one blocking libcurl transfer per Perform call on its own easy handle, driven through its
 * own multi handle, so that the loop can hand head, body and progress to the caller between turns
 * of libcurl. ApplyOptions wires the options and both callbacks to a Collected record on Perform's
 * stack. WriteCallback and HeaderCallback only fill that record. Perform's loop drains it after
 * each curl_multi_perform, reports the final head once, passes body pieces on, and checks stop
 * requests and the idle time-out. Afterwards the libcurl code becomes a CurlOutcome, and the error
 * buffer or libcurl's text becomes the message.
 */
#include "http/CurlRequest.h"

#include <QElapsedTimer>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace http {

namespace {

// std::call_once runs curl_global_init a single time per process, even when several requests are
// constructed on different threads; its return code is not checked.
void EnsureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// With these deleters the unique_ptrs in Perform free the handles on every early return and when a
// caller's callback throws out of the loop.
struct EasyDeleter
{
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter
{
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

/// The easy handle attached to the multi handle for the scope, detached before
/// either is freed.
class Attached
{
public:
    Attached(CURLM* _multi, CURL* _easy) : FMulti(_multi), FEasy(_easy)
    {
        curl_multi_add_handle(FMulti, FEasy);
    }
    // Perform declares this after the easy and multi handles, so it is destroyed first and the
    // easy handle is removed before curl_easy_cleanup and curl_multi_cleanup run.
    ~Attached() { curl_multi_remove_handle(FMulti, FEasy); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    CURLM* FMulti;
    CURL* FEasy;
};

// What libcurl's callbacks collect; the request loop hands it on.
struct Collected
{
    // A copy of the option, so that the header callback can tell a redirection libcurl will follow
    // from a final answer.
    bool FollowRedirects = false;
    // Body bytes written since the loop last drained them.
    QByteArray Pending;
    QByteArray StatusLine;
    QList<QByteArray> Lines;
    // Set by the blank line that ends a final head; reset by each new status line.
    bool HeadDone = false;
    // Any body or header byte this turn; the loop uses it to restart the idle timer.
    bool GotBytes = false;
};

// Takes the second space-separated field: "HTTP/1.1 404 Not Found" gives 404 and "HTTP/2 200"
// gives 200. A line without a space gives 0.
int StatusOf(const QByteArray& _statusLine)
{
    const QList<QByteArray> parts = _statusLine.split(' ');
    return parts.size() > 1 ? parts[1].toInt() : 0;
}

// Case-insensitive prefix match on "Name:", so "location: /x" matches "Location", but "Location :
// /x" does not.
bool HasHeader(const QList<QByteArray>& _lines, const char* _name)
{
    const QByteArray prefix = QByteArray(_name) + ':';
    for (const QByteArray& l : _lines)
        if (l.size() >= prefix.size() &&
            qstrnicmp(l.constData(), prefix.constData(), size_t(prefix.size())) == 0)
            return true;
    return false;
}

// Returning the full byte count tells libcurl that everything was taken; any other count would
// make libcurl abort the transfer.
size_t WriteCallback(char* _data, size_t _size, size_t _count, void* _user)
{
    auto* c = static_cast<Collected*>(_user);
    c->Pending.append(_data, static_cast<qsizetype>(_size * _count));
    c->GotBytes = true;
    return _size * _count;
}

size_t HeaderCallback(char* _data, size_t _size, size_t _count, void* _user)
{
    auto* c = static_cast<Collected*>(_user);
    c->GotBytes = true;
    // trimmed() strips the CRLF, so the line that ends a head arrives here empty.
    const QByteArray line = QByteArray(_data, static_cast<qsizetype>(_size * _count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (after an interim or a followed one) starts over.
        c->StatusLine = line;
        c->Lines.clear();
        c->HeadDone = false;
    } else if (!line.isEmpty()) {
        c->Lines.append(line);
    } else if (!c->StatusLine.isEmpty()) {
        const int status = StatusOf(c->StatusLine);
        const bool interim = status >= 100 && status < 200;
        const bool followed =
            c->FollowRedirects && status >= 300 && status < 400 && HasHeader(c->Lines, "Location");
        c->HeadDone = !interim && !followed;
    }
    return _size * _count;
}

// The long overload also serves CURLOPT_PROXYPORT, because CurlProxy::Port is a long.
void SetOpt(CURL* _h, CURLoption _option, long _value)
{
    curl_easy_setopt(_h, _option, _value);
}
void SetOpt(CURL* _h, CURLoption _option, const QByteArray& _value)
{
    curl_easy_setopt(_h, _option, _value.constData());
}

// CurlRequest's idle time-out also sets CURLE_OPERATION_TIMEDOUT, so it yields TimedOut like
// libcurl's own time-outs.
CurlOutcome OutcomeOf(CURLcode _code)
{
    switch (_code) {
    case CURLE_OK:
        return CurlOutcome::Done;
    case CURLE_PARTIAL_FILE:
        return CurlOutcome::Partial;
    case CURLE_BAD_CONTENT_ENCODING:
        return CurlOutcome::BadEncoding;
    case CURLE_FILESIZE_EXCEEDED:
        return CurlOutcome::TooLarge;
    case CURLE_OPERATION_TIMEDOUT:
        return CurlOutcome::TimedOut;
    default:
        return CurlOutcome::Failed;
    }
}

void ApplyOptions(CURL* h, const CurlOptions& o, curl_slist* _headers, char* _errorBuffer,
                  Collected* _collected)
{
    SetOpt(h, CURLOPT_URL, o.Url);
    // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when requests run
    // on several threads.
    SetOpt(h, CURLOPT_HTTPGET, 1L);
    SetOpt(h, CURLOPT_PROTOCOLS_STR, o.Protocols);
    SetOpt(h, CURLOPT_NOSIGNAL, 1L);
    SetOpt(h, CURLOPT_FOLLOWLOCATION, o.FollowRedirects ? 1L : 0L);
    if (o.FollowRedirects) {
        SetOpt(h, CURLOPT_REDIR_PROTOCOLS_STR, o.Protocols);
        // An eleventh redirection makes libcurl fail, which maps to Failed.
        SetOpt(h, CURLOPT_MAXREDIRS, 10L);
    }
    if (!o.UserAgent.isEmpty())
        SetOpt(h, CURLOPT_USERAGENT, o.UserAgent);
    if (!o.Referer.isEmpty())
        SetOpt(h, CURLOPT_REFERER, o.Referer);
    if (_headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, _headers);
    if (o.DecodeContent)
        SetOpt(h, CURLOPT_ACCEPT_ENCODING, QByteArray(""));
    if (o.BasicAuthentication) {
        SetOpt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        SetOpt(h, CURLOPT_USERNAME, o.User);
        SetOpt(h, CURLOPT_PASSWORD, o.Password);
    }
    if (o.RefuseUserInUrl)
        SetOpt(h, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    if (o.ConnectTimeout > 0)
        SetOpt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.ConnectTimeout));
    if (o.Timeout > 0)
        SetOpt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.Timeout));
    if (o.MaxBytes > 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.MaxBytes));
    // Only the caller decides about a proxy: an empty one disables the environment's.
    SetOpt(h, CURLOPT_PROXY, o.Proxy.Server.isEmpty() ? QByteArray("") : o.Proxy.Server);
    if (!o.Proxy.Server.isEmpty()) {
        if (o.Proxy.Port > 0)
            SetOpt(h, CURLOPT_PROXYPORT, o.Proxy.Port);
        if (!o.Proxy.User.isEmpty()) {
            SetOpt(h, CURLOPT_PROXYUSERNAME, o.Proxy.User);
            SetOpt(h, CURLOPT_PROXYPASSWORD, o.Proxy.Password);
        }
        SetOpt(h, CURLOPT_NOPROXY, o.Proxy.NoProxy);
    }
    // errorBuffer and collected must outlive the easy handle; Perform declares both before the
    // handle, so they are destroyed after it.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, _errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, _collected);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, _collected);
}

// The head as libcurl and the header callback know it now.
CurlHead HeadOf(CURL* _h, const Collected& _collected)
{
    CurlHead head;
    long code = 0;
    curl_easy_getinfo(_h, CURLINFO_RESPONSE_CODE, &code);
    head.Status = static_cast<int>(code);
    head.StatusLine = _collected.StatusLine;
    head.Lines = _collected.Lines;
    curl_off_t length = -1;
    curl_easy_getinfo(_h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl reports -1 when no length is known; any negative value becomes -1.
    head.ContentLength = length >= 0 ? qint64(length) : -1;
    char* type = nullptr;
    curl_easy_getinfo(_h, CURLINFO_CONTENT_TYPE, &type);
    // The pointer belongs to libcurl, so it is copied before the handle can change or go away.
    head.ContentType = type ? QByteArray(type) : QByteArray();
    return head;
}

} // namespace

CurlRequest::CurlRequest(CurlOptions _options) : FOptions(std::move(_options))
{
    EnsureCurlInitialised();
}

CurlResult CurlRequest::Perform()
{
    // The default Outcome is Failed, which the early returns below rely on.
    CurlResult result;
    // Everything of this transfer lives in this call, so that a request started
    // from one of its callbacks runs beside it untouched.
    Collected collected;
    collected.FollowRedirects = FOptions.FollowRedirects;
    // Zero-filled so that an empty string later means libcurl wrote no message, and
    // curl_easy_strerror is used instead.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const CurlOptions& o = FOptions;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.Error = QStringLiteral("Cannot create an HTTP request");
        return result;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const QByteArray& line : o.Headers) {
        curl_slist* list = curl_slist_append(headers.get(), line.constData());
        // When the append fails, the list built so far is still owned by headers and freed on
        // return.
        if (list == nullptr) {
            result.Error = QStringLiteral("Cannot create an HTTP request");
            return result;
        }
        if (!headers)
            headers.reset(list); // later lines go to the end of the same list
    }

    CURL* h = easy.get();
    ApplyOptions(h, o, headers.get(), errorBuffer, &collected);

    const Attached attached(multi.get(), h);
    CURLcode code = CURLE_OK;
    bool stopped = false;
    // Makes OnHead fire at most once, even when HeadDone stays true over later turns.
    bool headReported = false;
    QElapsedTimer idle;
    idle.start();
    int running = 1;
    while (true) {
        // The callbacks run inside this call and only fill collected; the caller's callbacks run
        // after it returns.
        curl_multi_perform(multi.get(), &running);
        if (collected.GotBytes) {
            collected.GotBytes = false;
            idle.restart();
        }
        if (collected.HeadDone && !headReported) {
            headReported = true;
            if (OnHead)
                OnHead(HeadOf(h, collected));
        }
        if (!collected.Pending.isEmpty()) {
            // The piece is moved out and the buffer reset before OnBody runs, so bytes written on
            // the next turn start a fresh buffer.
            const QByteArray piece = std::move(collected.Pending);
            collected.Pending = QByteArray();
            if (OnBody && !OnBody(piece)) {
                stopped = true;
                break;
            }
        }
        if (OnProgress) {
            curl_off_t received = 0;
            curl_off_t expected = -1;
            curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
            curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            // libcurl's -1 for an unknown length is passed as 0, matching the header's contract.
            if (!OnProgress(qint64(received), expected > 0 ? qint64(expected) : 0)) {
                stopped = true;
                break;
            }
        }
        // Checked only after draining, so the last body bytes and the head still reach the caller.
        if (running == 0)
            break;
        // With IdleTimeout 5000 and no byte for 5100 ms the transfer ends as TimedOut; the 100 ms
        // poll limits how late this check can run.
        if (o.IdleTimeout > 0 && idle.elapsed() > o.IdleTimeout) {
            code = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // Waits up to 100 ms for socket activity, which bounds how often OnProgress runs while the
        // transfer is idle.
        curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    // The final result is read only when libcurl finished by itself; a stop or idle time-out keeps
    // code as it is.
    if (running == 0 && !stopped) {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
            if (msg->msg == CURLMSG_DONE)
                code = msg->data.result;
    }
    // The head is taken on every path, so a stopped or failed transfer still reports whatever
    // status arrived (0 if none).
    result.Head = HeadOf(h, collected);
    if (stopped) {
        result.Outcome = CurlOutcome::Stopped;
        result.Error = QStringLiteral("The transfer was stopped");
        return result;
    }
    result.Outcome = OutcomeOf(code);
    if (code != CURLE_OK) {
        result.Error = QString::fromUtf8(errorBuffer);
        if (result.Error.isEmpty())
            result.Error = QString::fromUtf8(curl_easy_strerror(code));
    }
    return result;
}

} // namespace http
