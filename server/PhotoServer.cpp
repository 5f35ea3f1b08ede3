#include "PhotoServer.h"

#include "FramePaths.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

namespace server {

namespace {

QByteArray ReasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

// The type of an image by its first bytes; empty for anything else.
QByteArray ImageTypeOf(const QByteArray& start)
{
    if (start.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (start.startsWith("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (start.startsWith("GIF8"))
        return "image/gif";
    return {};
}

bool HasImageSuffix(const QString& path)
{
    for (const char* suffix : {".jpg", ".jpeg", ".png", ".gif"})
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    return false;
}

PhotoServer::Reply Text(int status, const char* text)
{
    return PhotoServer::Reply{status, "text/plain; charset=utf-8", QByteArray(text) + "\n", {}};
}

} // namespace

PhotoServer::PhotoServer(QString photoFolder, QObject* parent)
    : QObject(parent), FFolder(std::move(photoFolder)),
      FListener([this](QTcpSocket* socket) { Accept(socket); })
{
    FClock.start();
}

PhotoServer::~PhotoServer() = default;

void PhotoServer::Listen(const QHostAddress& address, quint16 port)
{
    FListener.Listen(address, port);
}

void PhotoServer::Accept(QTcpSocket* socket)
{
    socket->setParent(this);
    const QHostAddress address = socket->peerAddress();
    // One address cannot take the whole cap from everyone else.
    if (FConnections.size() >= FLimits.maxConnections ||
        FPerAddress.value(address) >= FLimits.maxPerAddress) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(MaxHeadSize + 4);
    Connection c;
    c.socket = socket;
    c.address = address;
    c.timer = new QTimer(socket);
    c.timer->setSingleShot(true);
    // Started once for the head: bytes that trickle in do not restart it.
    connect(c.timer, &QTimer::timeout, this, [this, socket] { Drop(socket); });
    c.timer->start(FLimits.timeoutMs);
    FConnections.insert(socket, std::move(c));
    ++FPerAddress[address];
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 written) {
        const auto it = FConnections.find(socket);
        if (it != FConnections.end() && TooSlow(*it, written))
            Drop(socket);
        else
            Pump(socket);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        Forget(socket);
        socket->deleteLater();
    });
}

PhotoServer::Reply PhotoServer::Answer(const QByteArray& method, const QByteArray& target) const
{
    if (method != "GET" && method != "HEAD")
        return Text(405, "Only GET is served");
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    const QByteArray query = q < 0 ? QByteArray() : target.mid(q + 1);
    if (path != "/")
        return Text(404, "Not found");
    std::optional<QByteArray> frame;
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq >= 0 && pair.left(eq) == "foto") {
            frame = QByteArray::fromPercentEncoding(pair.mid(eq + 1));
            break;
        }
    }
    if (!frame)
        return Text(400, "The foto parameter is missing");
    const QString name = QString::fromUtf8(*frame);
    // Text that is not UTF-8 names no file of ours.
    if (name.toUtf8() != *frame)
        return Text(404, "Not found");
    const auto file = ResolveFrame(FFolder, name);
    if (!file)
        return Text(404, "Not found");
    QFile f(*file);
    if (!f.open(QIODevice::ReadOnly))
        return Text(404, "Not found");
    // An image by its name or by its bytes: whatever else a careless setting
    // put in the folder is not ours to hand out. A file named as an image
    // goes out as it is, even empty or broken: the client decides.
    const QByteArray type = ImageTypeOf(f.peek(16));
    if (type.isEmpty() && !HasImageSuffix(*file))
        return Text(404, "Not found");
    return Reply{
        200, type.isEmpty() ? QByteArray("application/octet-stream") : type, {}, *file, f.size()};
}

void PhotoServer::Read(QTcpSocket* socket)
{
    const auto it = FConnections.find(socket);
    if (it == FConnections.end())
        return;
    Connection& c = *it;
    if (c.answered) {
        // Unread input would turn the close into a reset that can destroy the answer.
        c.drained += socket->readAll().size();
        if (c.drained > MaxDrained)
            Drop(socket);
        return;
    }
    c.head.append(socket->read(MaxHeadSize + 4 - c.head.size()));
    const qsizetype end = c.head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (c.head.size() >= MaxHeadSize) {
            c.lingering = true;
            Send(c, Text(431, "Request head too large"), true);
        }
        return;
    }
    const QByteArray head = c.head.left(end);
    c.head.clear();
    const QByteArray requestLine =
        head.left(head.indexOf("\r\n") < 0 ? head.size() : head.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/')) {
        Send(c, Text(400, "Bad request"), true);
        return;
    }
    Send(c, Answer(parts[0], parts[1]), parts[0] != "HEAD");
}

void PhotoServer::Send(Connection& c, const Reply& reply, bool withBody)
{
    c.answered = true;
    c.windowStartMs = FClock.elapsed();
    const qint64 length = reply.file.isEmpty() ? reply.body.size() : reply.size;
    c.socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + ReasonOf(reply.status) +
                    "\r\nContent-Type: " + reply.contentType + "\r\nContent-Length: " +
                    QByteArray::number(length) + "\r\nConnection: close\r\n\r\n");
    if (withBody && reply.file.isEmpty())
        c.socket->write(reply.body);
    if (withBody && !reply.file.isEmpty()) {
        c.file = std::make_shared<QFile>(reply.file);
        if (!c.file->open(QIODevice::ReadOnly)) {
            Drop(c.socket);
            return;
        }
    }
    c.socket->readAll();
    Pump(c.socket);
}

void PhotoServer::Pump(QTcpSocket* socket)
{
    const auto it = FConnections.find(socket);
    if (it == FConnections.end() || !it->answered)
        return;
    Connection& c = *it;
    // The client is reading: it gets the whole time-out again for the next piece.
    c.timer->start(FLimits.timeoutMs);
    while (c.file && socket->bytesToWrite() < MaxBuffered) {
        const QByteArray piece = c.file->read(64 * 1024);
        if (piece.isEmpty()) {
            c.file.reset();
            break;
        }
        socket->write(piece);
    }
    if (c.file || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (!c.lingering) {
        socket->disconnectFromHost();
    } else if (socket->bytesToWrite() == 0 && !c.halfClosed) {
        // The rest of the head is still coming: end our side only, and read
        // until the client closes (or the time-out or the drain limit cuts it).
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        c.halfClosed = true;
    }
}

bool PhotoServer::TooSlow(Connection& c, qint64 written)
{
    if (!c.answered || FLimits.minBytesPerSecond <= 0)
        return false;
    c.windowBytes += written;
    const qint64 now = FClock.elapsed();
    const qint64 span = now - c.windowStartMs;
    if (span < FLimits.timeoutMs)
        return false;
    // A slow reader holds its connection for as long as it likes: a few of
    // them would take the cap from everyone else.
    if (c.windowBytes * 1000 < FLimits.minBytesPerSecond * span)
        return true;
    c.windowStartMs = now;
    c.windowBytes = 0;
    return false;
}

void PhotoServer::Forget(QTcpSocket* socket)
{
    const auto it = FConnections.find(socket);
    if (it == FConnections.end())
        return;
    const auto count = FPerAddress.find(it->address);
    if (count != FPerAddress.end() && --*count <= 0)
        FPerAddress.erase(count);
    FConnections.erase(it);
}

void PhotoServer::Drop(QTcpSocket* socket)
{
    Forget(socket);
    // A reset, not a close: the kernel would otherwise go on feeding what it
    // holds of the answer to the client that was cut for being too slow.
    const linger reset{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket->abort();
    socket->deleteLater();
}

} // namespace server
