#pragma once

// A small HTTP/1.1 server for tests on 127.0.0.1 with a free port. Each
// connection runs on a thread of its own, as the client under test blocks the
// test's thread and one download may have to wait while another is served.
// Every request is recorded and answered once, then the connection closes.
//
//   support::HttpServer server;                       // or HttpServer(handler)
//   server.SetReply("/?foto=a", {200, png, 4096});    // holds after 4096 bytes
//   client.Get(server.Url("/?foto=a"));               // ... server.Release();
//   server.Requests().front().Headers.value("user-agent");

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace support {

struct HttpRequest
{
    QByteArray Method;
    QByteArray Target;                    // as sent: a path, or a full address through a proxy
    QMap<QByteArray, QByteArray> Headers; // names in lower case
    QByteArray Head;                      // request line and headers as received
};

struct HttpReply
{
    // For AnnouncedLength: no Content-Length, the body ends with the connection.
    static constexpr qint64 kNoLength = -2;

    int Status = 200;
    QByteArray Body{};
    // Body bytes sent before the server waits for Release() or its own end (-1: no hold).
    qint64 HoldAfter = -1;
    QByteArray Reason{}; // empty: the usual phrase of Status
    QList<QPair<QByteArray, QByteArray>> Headers{};
    // The Content-Length sent (-1: the body's size); more than the body cuts it short.
    qint64 AnnouncedLength = -1;
    // Sends nothing at all until Release() or the server's end.
    bool Silent = false;
};

class HttpServer
{
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Without a handler, requests get the reply set for their target, else the default one.
    explicit HttpServer(Handler handler = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const { return FPort; }
    QString Url(const QString& path) const;

    void SetDefaultReply(const HttpReply& reply);
    void SetReply(const QByteArray& target, const HttpReply& reply);
    // Lets held and silent replies go on, now and from then on.
    void Release();

    // In the order they arrived.
    QList<HttpRequest> Requests() const;
    QList<QByteArray> Targets() const;

private:
    void AcceptLoop();
    void Serve(int socket);
    HttpReply ReplyFor(const HttpRequest& request) const;
    void WaitForRelease();

    Handler FHandler;
    int FListen = -1;
    int FPort = 0;
    mutable std::mutex FMutex;
    std::condition_variable FReleased;
    bool FRelease = false;
    bool FStopping = false;
    HttpReply FDefault;
    std::map<QByteArray, HttpReply> FReplies;
    QList<HttpRequest> FRequests;
    std::thread FAcceptThread;
    std::vector<std::thread> FConnections;
};

// A gzip member (gzip) or a zlib stream of data.
QByteArray Compress(const QByteArray& data, bool gzip);
// A zip archive with one stored entry.
QByteArray StoredZip(const QByteArray& name, const QByteArray& data);

} // namespace support
