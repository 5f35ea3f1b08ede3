#pragma once

// The photo server: answers HTTP GET "/?foto=<frame>" with the bytes of the
// frame's photo from one folder. Each connection carries one request and is
// closed after the answer. Connections are capped, in all and per address,
// a request head must come whole within a time-out (however its bytes
// trickle in) and a size limit, and a photo goes out from disk in pieces, as
// fast as the client reads it; a client that stops reading for the time-out,
// or reads slower than a floor rate, is dropped.

#include "TcpListen.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <memory>

class QFile;
class QTcpSocket;
class QTimer;

namespace server {

class PhotoServer : public QObject
{
    Q_OBJECT

public:
    PhotoServer(QString photoFolder, QObject* parent = nullptr);
    ~PhotoServer() override;

    // Raises std::runtime_error when the address cannot be bound.
    void Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const { return FListener.Port(); }

    struct Limits
    {
        int maxConnections = 256;
        int maxPerAddress = 32;
        int timeoutMs = 10000; // for the request head, and for each piece of an answer
        // Below this an answer is dropped: measured over each time-out (0: no floor).
        qint64 minBytesPerSecond = 16 * 1024;
    };
    void SetLimits(const Limits& limits) { FLimits = limits; }

    // Longest request head (request line and headers) accepted.
    static constexpr int MaxHeadSize = 16 * 1024;
    // Bytes of an answer waiting in one connection's buffer at most.
    static constexpr qint64 MaxBuffered = 256 * 1024;
    // Input read and dropped after an answer, at most, before the connection is cut.
    static constexpr qint64 MaxDrained = 1024 * 1024;

    struct Reply
    {
        int status;
        QByteArray contentType;
        QByteArray body;  // for the texts of errors
        QString file;     // for a photo: its path
        qint64 size = -1; // for a photo: its length
    };
    // The answer to one request line's method and target (exposed for tests).
    Reply Answer(const QByteArray& method, const QByteArray& target) const;

private:
    struct Connection
    {
        QTcpSocket* socket = nullptr;
        QHostAddress address;
        QTimer* timer = nullptr;
        QByteArray head;
        bool answered = false;
        bool lingering = false; // the client may still be sending what was refused
        bool halfClosed = false;
        qint64 drained = 0;
        qint64 windowStartMs = 0; // the floor rate is checked over windows of the time-out
        qint64 windowBytes = 0;
        std::shared_ptr<QFile> file;
    };

    void Accept(QTcpSocket* socket);
    void Read(QTcpSocket* socket);
    void Send(Connection& c, const Reply& reply, bool withBody);
    void Pump(QTcpSocket* socket);
    void Drop(QTcpSocket* socket);
    void Forget(QTcpSocket* socket);
    bool TooSlow(Connection& c, qint64 written);

    QString FFolder;
    TcpListener FListener;
    QHash<QTcpSocket*, Connection> FConnections;
    QHash<QHostAddress, int> FPerAddress;
    QElapsedTimer FClock;
    Limits FLimits;
};

} // namespace server
