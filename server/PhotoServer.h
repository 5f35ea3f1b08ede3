#pragma once

// The photo server: answers HTTP GET "/?foto=<frame>" with the bytes of the
// frame's photo from one folder. Each connection carries one request and is
// closed after the answer.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

namespace server {

class PhotoServer : public QObject
{
    Q_OBJECT

public:
    PhotoServer(QString photoFolder, QObject* parent = nullptr);

    // Raises std::runtime_error when the address cannot be bound.
    void Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const { return FServer.serverPort(); }

    // Longest request head (request line and headers) accepted.
    static constexpr int MaxHeadSize = 16 * 1024;

    struct Reply
    {
        int status;
        QByteArray contentType;
        QByteArray body;
    };
    // The answer to one request line's method and target (exposed for tests).
    Reply Answer(const QByteArray& method, const QByteArray& target) const;

private:
    void Accept();
    void Read(QTcpSocket* socket);
    void Send(QTcpSocket* socket, const Reply& reply, bool withBody);

    QString FFolder;
    QTcpServer FServer;
    QHash<QTcpSocket*, QByteArray> FBuffers;
};

} // namespace server
