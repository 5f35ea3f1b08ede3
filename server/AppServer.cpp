#include "AppServer.h"

#include "TcpListen.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QTcpSocket>
#include <stdexcept>

namespace server {

namespace code = remote::ErrorCode;
namespace wire = remote::wire;

namespace {
constexpr qint64 kMaxPendingAnswers = 16 * 1024 * 1024;
}

AppServer::AppServer(TServerMethods2& methods, QObject* parent)
    : QObject(parent), FHandler(methods, FSessions)
{
    connect(&FServer, &QTcpServer::newConnection, this, &AppServer::Accept);
}

AppServer::~AppServer() = default;

void AppServer::Listen(const QHostAddress& address, quint16 port)
{
    ListenOrThrow(FServer, address, port);
}

void AppServer::Accept()
{
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        socket->setParent(this);
        if (FPeers.size() >= FMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        FPeers.insert(socket, Peer{});
        socket->setReadBufferSize(1 << 20);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (socket->bytesToWrite() <= kMaxPendingAnswers)
                Read(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            FPeers.remove(socket);
            socket->deleteLater();
        });
    }
}

void AppServer::Read(QTcpSocket* socket)
{
    auto it = FPeers.find(socket);
    if (it == FPeers.end())
        return;
    Peer& peer = *it;
    if (peer.closing) {
        socket->readAll();
        return;
    }
    for (;;) {
        // A peer that sends without reading its answers waits until they drain;
        // its requests stay in the socket, where TCP holds them back.
        if (socket->bytesToWrite() > kMaxPendingAnswers)
            return;
        peer.buffer.append(socket->readAll());
        QByteArray payload;
        quint32 announced = 0;
        const auto status = wire::TakeFrame(peer.buffer, payload, &announced);
        if (status == wire::FrameStatus::Incomplete)
            return;
        if (status == wire::FrameStatus::TooLarge) {
            // Never allocate what the peer announces: answer and hang up.
            peer.closing = true;
            peer.buffer.clear();
            socket->write(wire::EncodeFrame(
                wire::Error(QJsonValue(QJsonValue::Null), code::FrameTooLarge,
                            QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes")
                                .arg(announced)
                                .arg(wire::MaxFrameSize))));
            socket->disconnectFromHost();
            return;
        }
        socket->write(wire::EncodeFrame(FHandler.Handle(peer.session, payload)));
    }
}

} // namespace server
