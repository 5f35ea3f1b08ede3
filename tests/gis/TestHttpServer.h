#pragma once

// A small HTTP/1.1 server on 127.0.0.1 with a free port, running in a thread of
// its own (the fetch under test blocks the calling thread). Each request is
// answered by the handler; an answer may be cut short or never finished.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace gistest {

struct HttpRequest
{
    QByteArray Method;
    QByteArray Target;                    ///< as sent: a path, or a full address through a proxy
    QMap<QByteArray, QByteArray> Headers; ///< names in lower case
};

struct HttpAnswer
{
    int Status = 200;
    QByteArray Reason = "OK";
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    /// Sends a Content-Length of this many bytes (-1: the body's size).
    qint64 AnnouncedLength = -1;
    /// Sends the headers and this many body bytes, then keeps the connection open
    /// without finishing (-1: send everything).
    qint64 StallAfter = -1;
    /// Sends nothing at all and keeps the connection open.
    bool Silent = false;
};

class TestHttpServer
{
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    quint16 Port() const { return FPort; }
    QString Url(const QString& path) const;
    /// The requests received so far.
    QList<HttpRequest> Requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    quint16 FPort = 0;
};

/// A gzip member (or a zlib stream) of data.
QByteArray Compress(const QByteArray& data, bool gzip);
/// A zip archive with one stored entry.
QByteArray StoredZip(const QByteArray& name, const QByteArray& data);

} // namespace gistest
