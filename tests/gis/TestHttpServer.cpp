/*
 * Runs a loopback HTTP/1.1 server on a QThread of its own that records what it receives, and adds
 * two helpers that build gzip, zlib and zip payloads. The constructor starts the thread, whose
 * started signal creates and opens the QTcpServer there, and then blocks until that thread has
 * published the port. Each connection keeps its own byte buffer. Every complete request head is
 * parsed, added to the shared list under the mutex and passed to the handler, whose answer is
 * written back or held back as its fields say.
 */
#include "TestHttpServer.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <condition_variable>
#include <cstring>
#include <zlib.h>

namespace gistest {

// State shared between the test's thread and the server thread; Lock guards Started, Port and
// Received, and Ready wakes the constructor once Started is set.
struct TestHttpServer::Impl
{
    Handler OnRequest;
    QThread Thread;
    QTcpServer* Server = nullptr;
    mutable std::mutex Lock;
    std::condition_variable Ready;
    bool Started = false;
    quint16 Port = 0;
    QList<HttpRequest> Received;
};

namespace {

// Parses one request from the bytes read so far; false while incomplete.
bool ParseRequest(QByteArray& buffer, HttpRequest& out)
{
    // Nothing is consumed until the blank line that ends the head has arrived; a head split across
    // reads stays in the buffer for the next readyRead.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // Drops the head and its four-byte terminator so the caller's loop can parse a second
    // pipelined request from what is left.
    buffer.remove(0, end + 4);
    // The request line splits on spaces; a missing method or target comes back from value() as an
    // empty array.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    out.Method = first.value(0);
    out.Target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray l = lines[i].trimmed();
        const int colon = l.indexOf(':');
        // Lines without a colon, or with one in the first position, are skipped.
        if (colon > 0)
            out.Headers.insert(l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed());
    }
    return true;
}

} // namespace

TestHttpServer::TestHttpServer(Handler handler) : FImpl(std::make_unique<Impl>())
{
    FImpl->OnRequest = std::move(handler);
    Impl* impl = FImpl.get();
    // Runs in the server thread, so the QTcpServer and its sockets belong to that thread and their
    // signals are handled there, not in the test's thread, which may be blocked in the fetch under
    // test.
    QObject::connect(&impl->Thread, &QThread::started, [impl] {
        impl->Server = new QTcpServer();
        // Port 0 lets the system pick a free port, which is read back below.
        impl->Server->listen(QHostAddress::LocalHost, 0);
        QObject::connect(impl->Server, &QTcpServer::newConnection, [impl] {
            while (QTcpSocket* s = impl->Server->nextPendingConnection()) {
                // Shared with the readyRead lambda so the bytes of an unfinished request survive
                // between calls.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, [impl, s, buffer] {
                    buffer->append(s->readAll());
                    HttpRequest req;
                    while (ParseRequest(*buffer, req)) {
                        {
                            std::lock_guard<std::mutex> g(impl->Lock);
                            impl->Received.append(req);
                        }
                        // The request is recorded before the handler runs, so Requests() shows it
                        // even when the answer is held back.
                        HttpAnswer a = impl->OnRequest(req);
                        if (a.Silent)
                            return;
                        QByteArray head =
                            "HTTP/1.1 " + QByteArray::number(a.Status) + ' ' + a.Reason + "\r\n";
                        for (const auto& h : a.Headers)
                            head += h.first + ": " + h.second + "\r\n";
                        // A Content-Length larger than the body lets a test announce bytes that
                        // never come.
                        const qint64 len =
                            a.AnnouncedLength >= 0 ? a.AnnouncedLength : a.Body.size();
                        head += "Content-Length: " + QByteArray::number(len) + "\r\n\r\n";
                        s->write(head);
                        // Writes only the first StallAfter body bytes and leaves the socket open,
                        // so the client keeps waiting for the rest.
                        if (a.StallAfter >= 0) {
                            s->write(a.Body.left(a.StallAfter));
                            s->flush();
                            return;
                        }
                        s->write(a.Body);
                        s->flush();
                        // When fewer bytes were sent than announced, closing the connection ends
                        // the body early instead of leaving it pending.
                        if (a.AnnouncedLength > a.Body.size())
                            s->disconnectFromHost();
                    }
                });
                // Sockets delete themselves in the server thread once either side closes them.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Published under the lock before the notify, so the constructor's wait sees both Started
        // and Port.
        std::lock_guard<std::mutex> g(impl->Lock);
        impl->Port = impl->Server->serverPort();
        impl->Started = true;
        impl->Ready.notify_all();
    });
    // finished is emitted from the server thread, so the server is deleted in the thread that made
    // it.
    QObject::connect(&impl->Thread, &QThread::finished, [impl] {
        delete impl->Server;
        impl->Server = nullptr;
    });
    impl->Thread.start();
    std::unique_lock<std::mutex> g(impl->Lock);
    // Blocks until the port is known, so Url() and Port() work as soon as the constructor returns.
    impl->Ready.wait(g, [impl] { return impl->Started; });
    FPort = impl->Port;
}

TestHttpServer::~TestHttpServer()
{
    // quit() ends the thread's event loop, and wait() returns once the thread has run finished and
    // ended, before FImpl and its mutex are destroyed.
    FImpl->Thread.quit();
    FImpl->Thread.wait();
}

QString TestHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(path);
}

QList<HttpRequest> TestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> g(FImpl->Lock);
    return FImpl->Received;
}

QByteArray Compress(const QByteArray& data, bool gzip)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // A window-bits value of 31 (15 plus 16) makes zlib write a gzip header and trailer; 15 writes
    // a zlib stream.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest output for this input, so one deflate call with Z_FINISH
    // fits; the result is then cut to total_out.
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

QByteArray StoredZip(const QByteArray& name, const QByteArray& data)
{
    // ZIP fields are little-endian: u16 writes the low byte first, and u32 writes its four bytes
    // from the lowest.
    auto u16 = [](QByteArray& b, quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    auto u32 = [](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
    QByteArray z;
    // Local file header: version needed 10, no flags, method 0 (stored), zero time and date, then
    // the CRC, equal compressed and plain sizes, the name length and no extra field.
    u32(z, 0x04034b50);
    u16(z, 10);
    u16(z, 0);
    u16(z, 0); // stored
    u16(z, 0);
    u16(z, 0);
    u32(z, crc);
    u32(z, quint32(data.size()));
    u32(z, quint32(data.size()));
    u16(z, quint16(name.size()));
    u16(z, 0);
    z += name;
    z += data;
    // Offset of the central directory; for a 5-byte name and 3 bytes of data it is 30 + 5 + 3 =
    // 38.
    const quint32 central = quint32(z.size());
    // Central directory record for the same entry; its local header offset, the last u32, is 0
    // because the entry starts the archive.
    u32(z, 0x02014b50);
    u16(z, 20);
    u16(z, 10);
    u16(z, 0);
    u16(z, 0);
    u16(z, 0);
    u16(z, 0);
    u32(z, crc);
    u32(z, quint32(data.size()));
    u32(z, quint32(data.size()));
    u16(z, quint16(name.size()));
    u16(z, 0);
    u16(z, 0);
    u16(z, 0);
    u16(z, 0);
    u32(z, 0);
    u32(z, 0);
    z += name;
    // The record is 46 bytes plus the name, so 51 in the example above.
    const quint32 centralSize = quint32(z.size()) - central;
    // End of central directory: one entry on this disk and in total, the directory's size and
    // offset, and no comment.
    u32(z, 0x06054b50);
    u16(z, 0);
    u16(z, 0);
    u16(z, 1);
    u16(z, 1);
    u32(z, centralSize);
    u32(z, central);
    u16(z, 0);
    return z;
}

} // namespace gistest
