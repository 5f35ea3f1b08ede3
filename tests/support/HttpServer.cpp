/*
 * Runs a loopback HTTP/1.1 server for tests. An accept thread starts one thread per connection;
 * each thread reads one request head, records it, answers with a reply from the handler, the
 * per-target table or the default, then closes the connection. A reply can stay silent, or stop
 * after part of its body, until Release or destruction, so tests can observe unfinished transfers.
 * One mutex guards the shared state. Compress and StoredZip build gzip or zlib bodies and a
 * one-entry stored zip archive to serve.
 */
#include "support/HttpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace support {

namespace {

// Only a failing test ever reaches it: a held reply then goes on instead of
// blocking the whole run.
constexpr auto kHoldLimit = std::chrono::seconds(20);

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of SIGPIPE. Returns false on any error or zero-byte write.
bool SendAll(int socket, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::send(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

QByteArray ReasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

HttpRequest ParseHead(const QByteArray& head)
{
    HttpRequest request;
    request.Head = head;
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray first = lines.value(0).trimmed();
    const qsizetype sp1 = first.indexOf(' ');
    const qsizetype sp2 = first.lastIndexOf(' ');
    request.Method = first.left(sp1);
    // The target lies between the first and last spaces, so "GET /a HTTP/1.1" gives "/a". A line
    // with fewer than two spaces leaves the target empty.
    if (sp1 >= 0 && sp2 > sp1)
        request.Target = first.mid(sp1 + 1, sp2 - sp1 - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Header names are trimmed and lowercased. Lines with no colon, or with a colon first, are
        // skipped.
        if (colon > 0)
            request.Headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
    }
    return request;
}

QByteArray HeadOf(const HttpReply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.Status) + ' ' +
                      (reply.Reason.isEmpty() ? ReasonOf(reply.Status) : reply.Reason) + "\r\n";
    for (const auto& h : reply.Headers)
        head += h.first + ": " + h.second + "\r\n";
    // kNoLength leaves out Content-Length. Any other negative value announces the real body size,
    // and a non-negative value is sent as is, even when it differs from the body size.
    if (reply.AnnouncedLength != HttpReply::kNoLength) {
        const qint64 length =
            reply.AnnouncedLength >= 0 ? reply.AnnouncedLength : reply.Body.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    // Every reply closes the connection, so Serve handles exactly one request per connection.
    return head + "Connection: close\r\n\r\n";
}

} // namespace

HttpServer::HttpServer(Handler handler) : FHandler(std::move(handler))
{
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FListen < 0)
        throw std::runtime_error("cannot create the test server's socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back into FPort.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(FListen, 16) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(FListen);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    FPort = ntohs(address.sin_port);
    // Started last, once FPort is set and the socket is listening, because AcceptLoop uses both at
    // once.
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer()
{
    {
        std::lock_guard lock(FMutex);
        // Setting FStopping under the lock wakes held replies and makes AcceptLoop close any
        // connection accepted during shutdown.
        FStopping = true;
    }
    FReleased.notify_all();
    // Wakes the blocked accept.
    ::shutdown(FListen, SHUT_RDWR);
    // Connection threads are joined only after the accept thread ends, so FConnections no longer
    // grows while it is walked.
    FAcceptThread.join();
    ::close(FListen);
    for (std::thread& t : FConnections)
        t.join();
}

QString HttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(path);
}

void HttpServer::SetDefaultReply(const HttpReply& reply)
{
    std::lock_guard lock(FMutex);
    FDefault = reply;
}

void HttpServer::SetReply(const QByteArray& target, const HttpReply& reply)
{
    std::lock_guard lock(FMutex);
    FReplies[target] = reply;
}

void HttpServer::Release()
{
    {
        std::lock_guard lock(FMutex);
        // Release cannot be undone: every held reply, current or later, goes on at once.
        FRelease = true;
    }
    FReleased.notify_all();
}

QList<HttpRequest> HttpServer::Requests() const
{
    std::lock_guard lock(FMutex);
    return FRequests;
}

QList<QByteArray> HttpServer::Targets() const
{
    QList<QByteArray> targets;
    for (const HttpRequest& r : Requests())
        targets.append(r.Target);
    return targets;
}

HttpReply HttpServer::ReplyFor(const HttpRequest& request) const
{
    // When a handler is set it answers every request and the table and default are ignored. It
    // runs outside the lock, so several connection threads may call it at once.
    if (FHandler)
        return FHandler(request);
    std::lock_guard lock(FMutex);
    const auto it = FReplies.find(request.Target);
    return it == FReplies.end() ? FDefault : it->second;
}

void HttpServer::WaitForRelease()
{
    std::unique_lock lock(FMutex);
    // Returns on Release, on destruction, or after kHoldLimit, whichever comes first.
    FReleased.wait_for(lock, kHoldLimit, [this] { return FRelease || FStopping; });
}

void HttpServer::AcceptLoop()
{
    while (true) {
        const int socket = ::accept(FListen, nullptr, nullptr);
        // Fails once the destructor shuts the listening socket down, which ends the loop.
        if (socket < 0)
            return;
        std::lock_guard lock(FMutex);
        if (FStopping) {
            ::close(socket);
            return;
        }
        FConnections.emplace_back([this, socket] { Serve(socket); });
    }
}

void HttpServer::Serve(int socket)
{
    QByteArray head;
    char buffer[4096];
    // Reads until the blank line that ends the head, stopping early at 64 KiB or when the peer
    // closes.
    while (!head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        head.append(buffer, n);
    }
    const qsizetype end = head.indexOf("\r\n\r\n");
    // A head with no end marker is dropped without being recorded or answered.
    if (end < 0) {
        ::close(socket);
        return;
    }
    head.truncate(end);
    const HttpRequest request = ParseHead(head);
    {
        std::lock_guard lock(FMutex);
        FRequests.append(request);
    }
    const HttpReply reply = ReplyFor(request);
    // Sends nothing at all, so the client sees an open, quiet connection until release.
    if (reply.Silent) {
        WaitForRelease();
    } else {
        const QByteArray answer = HeadOf(reply);
        // A negative HoldAfter sends the whole body at once. Otherwise at most HoldAfter bytes go
        // out first and the rest after release: a 1000-byte body with HoldAfter 300 sends 300,
        // then 700.
        const qint64 first = reply.HoldAfter < 0 ? reply.Body.size()
                                                 : qMin<qint64>(reply.HoldAfter, reply.Body.size());
        if (SendAll(socket, answer.constData(), answer.size()) &&
            SendAll(socket, reply.Body.constData(), first) && reply.HoldAfter >= 0) {
            WaitForRelease();
            SendAll(socket, reply.Body.constData() + first, reply.Body.size() - first);
        }
    }
    ::shutdown(socket, SHUT_WR);
    // Let the client read to the end before the socket goes.
    while (::recv(socket, buffer, sizeof(buffer), 0) > 0) {
    }
    ::close(socket);
}

QByteArray Compress(const QByteArray& data, bool gzip)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Window bits 31 add a gzip wrapper, 15 a zlib one.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack lets a single deflate call with Z_FINISH complete the stream.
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
    // Zip fields are little-endian, so the low byte goes first.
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
    // What the local and the central header share: version needed, flags,
    // method (stored), time, date, CRC, both sizes, name length, extra length.
    auto common = [&](QByteArray& b) {
        // Version needed 10, then flags, method 0 (stored), time and date, all zero.
        for (int i = 0; i < 5; ++i)
            u16(b, i == 0 ? 10 : 0);
        u32(b, crc);
        u32(b, quint32(data.size()));
        u32(b, quint32(data.size()));
        u16(b, quint16(name.size()));
        u16(b, 0);
    };
    QByteArray z;
    u32(z, 0x04034b50);
    common(z);
    z += name;
    z += data;
    // Offset where the central directory begins, recorded again in the end record.
    const quint32 central = quint32(z.size());
    u32(z, 0x02014b50);
    u16(z, 20); // made by
    common(z);
    for (int i = 0; i < 3; ++i) // comment length, disk, internal attributes
        u16(z, 0);
    u32(z, 0); // external attributes
    u32(z, 0); // offset of the local header
    z += name;
    const quint32 centralSize = quint32(z.size()) - central;
    // End of central directory: disk numbers 0, one entry on this disk and one in total, the
    // directory size and offset, and no comment.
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

} // namespace support
