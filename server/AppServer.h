#pragma once

// The application server's listener: accepts TCP connections, reads
// length-framed JSON-RPC requests and answers them one at a time per
// connection. Each connection is bound to the session of the user who logged
// in on it (or who resumed that session with its token after a reconnect).

#include "RequestHandler.h"
#include "ServerMethods.h"
#include "SessionStore.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

namespace server {

class AppServer : public QObject
{
    Q_OBJECT

public:
    AppServer(TServerMethods2& methods, QObject* parent = nullptr);
    ~AppServer() override;

    // Raises std::runtime_error when the address cannot be bound.
    void Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const { return FServer.serverPort(); }

    void SetMaxConnections(int n) { FMaxConnections = n; }
    // A session unused for this long cannot be resumed.
    void SetSessionIdleLimit(qint64 seconds) { FSessions.SetIdleLimit(seconds); }

private:
    struct Peer
    {
        QByteArray buffer;
        PeerSession session;
        bool closing = false;
    };

    void Accept();
    void Read(QTcpSocket* socket);

    SessionStore FSessions;
    RequestHandler FHandler;
    QTcpServer FServer;
    QHash<QTcpSocket*, Peer> FPeers;
    int FMaxConnections = 64;
};

} // namespace server
