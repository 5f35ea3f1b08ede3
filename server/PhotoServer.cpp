#include "PhotoServer.h"

#include "FramePaths.h"
#include "TcpListen.h"

#include <QFile>
#include <QTcpSocket>
#include <QUrl>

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
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Internal Server Error";
    }
}

QByteArray ContentTypeOf(const QByteArray& body)
{
    if (body.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (body.startsWith("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (body.startsWith("GIF8"))
        return "image/gif";
    return "application/octet-stream";
}

PhotoServer::Reply Text(int status, const char* text)
{
    return PhotoServer::Reply{status, "text/plain; charset=utf-8", QByteArray(text) + "\n"};
}

} // namespace

PhotoServer::PhotoServer(QString photoFolder, QObject* parent)
    : QObject(parent), FFolder(std::move(photoFolder))
{
    connect(&FServer, &QTcpServer::newConnection, this, &PhotoServer::Accept);
}

void PhotoServer::Listen(const QHostAddress& address, quint16 port)
{
    ListenOrThrow(FServer, address, port);
}

void PhotoServer::Accept()
{
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        socket->setParent(this);
        FBuffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            FBuffers.remove(socket);
            socket->deleteLater();
        });
    }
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
    QByteArray body = f.readAll();
    return Reply{200, ContentTypeOf(body), std::move(body)};
}

void PhotoServer::Read(QTcpSocket* socket)
{
    auto it = FBuffers.find(socket);
    if (it == FBuffers.end())
        return;
    QByteArray& buffer = *it;
    buffer.append(socket->read(MaxHeadSize + 4 - buffer.size()));
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() >= MaxHeadSize) {
            Send(socket, Text(431, "Request head too large"), true);
        }
        return;
    }
    const QByteArray head = buffer.left(end);
    FBuffers.erase(it);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray requestLine =
        head.left(head.indexOf("\r\n") < 0 ? head.size() : head.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/')) {
        Send(socket, Text(400, "Bad request"), true);
        return;
    }
    Send(socket, Answer(parts[0], parts[1]), parts[0] != "HEAD");
}

void PhotoServer::Send(QTcpSocket* socket, const Reply& reply, bool withBody)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                      ReasonOf(reply.status) + "\r\nContent-Type: " + reply.contentType +
                      "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                      "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (withBody)
        socket->write(reply.body);
    FBuffers.remove(socket);
    // Unread input would turn the close into a reset that can destroy the answer.
    socket->readAll();
    socket->disconnectFromHost();
}

} // namespace server
