#pragma once

// The listening socket of both servers. A port that cannot be had is a
// start-up error the entry reports, not a silent server that never answers.
// When the process runs out of descriptors, the listener keeps one spare: it
// gives it up to accept and close the waiting connections (so their clients
// are told at once instead of hanging in the queue, and the accept loop does
// not spin), takes it back, and accepts normally as soon as descriptors free up.

#include <QHostAddress>
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpSocket;

namespace server {

class TcpListener : public QObject
{
public:
    // Called with each accepted connection, a socket parented to nobody;
    // a connection from an address `admit` refuses is closed at once.
    explicit TcpListener(std::function<void(QTcpSocket*)> accepted,
                         std::function<bool(const QHostAddress&)> admit = nullptr,
                         QObject* parent = nullptr);
    ~TcpListener() override;

    // Raises std::runtime_error naming the address and the reason when listening fails.
    void Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const { return FPort; }

private:
    void Ready();
    void Shed();

    std::function<void(QTcpSocket*)> FAccepted;
    std::function<bool(const QHostAddress&)> FAdmit;
    int FFd = -1;
    int FSpare = -1;
    quint16 FPort = 0;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

} // namespace server
