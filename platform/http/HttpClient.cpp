#include "http/HttpClient.h"

#include <QElapsedTimer>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>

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

void EnsureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

// What libcurl's callbacks collect for one request; the request loop hands
// it on to the caller's stream and events outside libcurl's callbacks.
struct Transfer
{
    QByteArray pending;
    QByteArray statusLine;
    bool headersDone = false;
};

size_t WriteCallback(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    t->pending.append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response (after an interim 1xx one) starts over.
        t->statusLine = line;
        t->headersDone = false;
    } else if (line.isEmpty() && !t->statusLine.isEmpty()) {
        const QList<QByteArray> parts = t->statusLine.split(' ');
        const bool interim = parts.size() > 1 && parts[1].startsWith('1');
        t->headersDone = !interim;
    }
    return size * count;
}

void SetOpt(CURL* h, CURLoption option, long value)
{
    curl_easy_setopt(h, option, value);
}
void SetOpt(CURL* h, CURLoption option, const char* value)
{
    curl_easy_setopt(h, option, value);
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

HttpClient::HttpClient()
{
    EnsureCurlInitialised();
}

HttpClient::~HttpClient() = default;

void HttpClient::Get(const QString& url, core::TStream& stream)
{
    // Everything of this request lives here, not in the client, so that a GET
    // started from a work event runs beside this one untouched.
    Transfer transfer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray address = (FForceEncodeParams ? ForceEncodeUrl(url) : url).toUtf8();
    const QByteArray accept = "Accept: " + FRequest.Accept.toUtf8();
    const QByteArray agent = FRequest.UserAgent.toUtf8();
    const QByteArray user = FRequest.Username.toUtf8();
    const QByteArray password = FRequest.Password.toUtf8();

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw EHttpSocketError(QStringLiteral("Cannot create an HTTP request"));
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, accept.constData()));
    CURL* h = easy.get();
    SetOpt(h, CURLOPT_URL, address.constData());
    SetOpt(h, CURLOPT_HTTPGET, 1L);
    SetOpt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // An empty proxy disables proxies, also those of the environment.
    SetOpt(h, CURLOPT_PROXY, "");
    SetOpt(h, CURLOPT_FOLLOWLOCATION, 0L);
    SetOpt(h, CURLOPT_NOSIGNAL, 1L);
    SetOpt(h, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (FConnectTimeout > 0)
        SetOpt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FConnectTimeout));
    if (FRequest.BasicAuthentication) {
        SetOpt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        SetOpt(h, CURLOPT_USERNAME, user.constData());
        SetOpt(h, CURLOPT_PASSWORD, password.constData());
    } else {
        SetOpt(h, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    }
    curl_multi_add_handle(multi.get(), h);

    const int readTimeout = FReadTimeout;
    auto onBegin = OnWorkBegin;
    auto onWork = OnWork;
    auto onEnd = OnWorkEnd;
    bool decided = false;
    bool begun = false;
    bool success = false;
    qint64 done = 0;
    QByteArray errorBody;
    CURLcode result = CURLE_OK;
    QElapsedTimer idle;
    idle.start();

    auto statusCode = [&] {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<int>(code);
    };

    try {
        int running = 1;
        while (true) {
            curl_multi_perform(multi.get(), &running);
            if (transfer.headersDone && !decided) {
                decided = true;
                const int code = statusCode();
                success = code >= 200 && code < 300;
                if (success) {
                    begun = true;
                    curl_off_t length = -1;
                    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                    if (onBegin)
                        onBegin(*this, WorkMode::Read, length > 0 ? length : 0);
                }
            }
            if (!transfer.pending.isEmpty()) {
                idle.restart();
                const QByteArray piece = std::move(transfer.pending);
                transfer.pending.clear();
                if (begun) {
                    stream.WriteBytes(piece);
                    done += piece.size();
                    if (onWork)
                        onWork(*this, WorkMode::Read, done);
                } else {
                    errorBody += piece;
                }
            }
            if (running == 0)
                break;
            if (readTimeout > 0 && idle.elapsed() > readTimeout) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        }
        if (result == CURLE_OK) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
                if (msg->msg == CURLMSG_DONE)
                    result = msg->data.result;
            }
        }
        FResponseCode = statusCode();
        curl_multi_remove_handle(multi.get(), h);
        if (begun && onEnd)
            onEnd(*this, WorkMode::Read);
    } catch (...) {
        curl_multi_remove_handle(multi.get(), h);
        if (begun && onEnd) {
            try {
                onEnd(*this, WorkMode::Read);
            } catch (...) {
                // The first failure is the one the caller needs to see.
            }
        }
        throw;
    }

    if (result != CURLE_OK) {
        QString reason = QString::fromUtf8(errorBuffer);
        if (reason.isEmpty())
            reason = QString::fromUtf8(curl_easy_strerror(result));
        throw EHttpSocketError(QStringLiteral("HTTP request failed: %1").arg(reason));
    }
    if (!success) {
        QString line = QString::fromLatin1(transfer.statusLine);
        if (line.isEmpty())
            line = QStringLiteral("HTTP status %1").arg(FResponseCode);
        throw EHttpProtocolError(line, FResponseCode, errorBody);
    }
}

} // namespace http
