#include "AppServer.h"

#include "Passwords.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <stdexcept>

namespace server {

namespace code = remote::ErrorCode;
namespace wire = remote::wire;

namespace {

// A peer that sends without reading its answers waits until they drain; its
// requests stay in the socket, where TCP holds them back.
constexpr qint64 kMaxPendingAnswers = 16 * 1024 * 1024;
// Frames of one logged-in connection waiting behind the one in flight, and their bytes.
constexpr std::size_t kMaxQueuedFrames = 8;
constexpr qint64 kMaxQueuedBytes = 64 * 1024 * 1024;

quint32 Announced(const QByteArray& buffer)
{
    return buffer.size() < 4 ? 0 : qFromBigEndian<quint32>(buffer.constData());
}

} // namespace

AppServer::AppServer(TServerMethods2& methods, SessionStore& sessions, QObject* parent)
    : QObject(parent), FSessions(sessions), FHandler(methods, sessions, FThrottle),
      FListener([this](QTcpSocket* socket) { Accept(socket); })
{
    SetLimits(FLimits);
    FStrangerWorkers.setMaxThreadCount(ConcurrentPasswordChecks);
}

AppServer::~AppServer()
{
    FWorkers.waitForDone();
    FStrangerWorkers.waitForDone();
}

void AppServer::Listen(const QHostAddress& address, quint16 port)
{
    FListener.Listen(address, port);
}

void AppServer::SetLimits(const Limits& limits)
{
    FLimits = limits;
    FWorkers.setMaxThreadCount(limits.workers > 0 ? limits.workers
                                                  : std::max(2, QThread::idealThreadCount()));
}

void AppServer::Accept(QTcpSocket* socket)
{
    if (FPeers.size() >= FLimits.maxConnections && !MakeRoom()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const quint64 id = FNextId++;
    socket->setParent(this);
    socket->setReadBufferSize(1 << 20);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Peer peer;
    peer.socket = socket;
    peer.timer = new QTimer(socket);
    peer.timer->setSingleShot(true);
    peer.session = std::make_shared<PeerSession>();
    peer.session->address = socket->peerAddress().toString();
    peer.order = id;
    peer.loginDeadline = QDeadlineTimer(FLimits.loginTimeoutMs);
    connect(peer.timer, &QTimer::timeout, this, [this, id] { TimedOut(id); });
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id, socket] {
        if (socket->bytesToWrite() <= kMaxPendingAnswers)
            Read(id);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { Forget(id); });
    ArmTimer(FPeers.insert(id, std::move(peer)).value());
}

// At the cap, the connection that has waited longest without logging in
// (and without a call in flight) makes room: idle strangers cannot lock
// operators out.
bool AppServer::MakeRoom()
{
    auto victim = FPeers.end();
    for (auto it = FPeers.begin(); it != FPeers.end(); ++it)
        if (!it->authenticated && !it->busy &&
            (victim == FPeers.end() || it->order < victim->order))
            victim = it;
    if (victim == FPeers.end())
        return false;
    QTcpSocket* socket = victim->socket;
    FPeers.erase(victim);
    socket->abort();
    socket->deleteLater();
    return true;
}

void AppServer::Refuse(Peer& peer, const QString& message)
{
    // Never allocate what the peer announces: answer and hang up.
    peer.closing = true;
    peer.buffer.clear();
    peer.queue.clear();
    peer.queuedBytes = 0;
    peer.socket->write(
        wire::EncodeFrame(wire::Error(QJsonValue(QJsonValue::Null), code::FrameTooLarge, message)));
    peer.socket->disconnectFromHost();
}

void AppServer::Read(quint64 id)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    Peer& peer = *it;
    QTcpSocket* socket = peer.socket;
    if (peer.closing) {
        socket->readAll();
        return;
    }
    for (;;) {
        if (socket->bytesToWrite() > kMaxPendingAnswers)
            return;
        // A stranger has one frame in flight at a time; others may queue a few.
        if (peer.authenticated
                ? peer.queue.size() >= kMaxQueuedFrames || peer.queuedBytes >= kMaxQueuedBytes
                : peer.busy)
            return;
        const qint64 limit = peer.authenticated ? qint64(wire::MaxFrameSize) : MaxPreLoginFrame;
        if (peer.authenticated) {
            peer.buffer.append(socket->readAll());
        } else {
            const qint64 room = 4 + limit - peer.buffer.size();
            if (room > 0)
                peer.buffer.append(socket->read(room));
        }
        if (peer.buffer.size() >= 4 && Announced(peer.buffer) > limit) {
            Refuse(peer, QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes")
                             .arg(Announced(peer.buffer))
                             .arg(limit));
            return;
        }
        QByteArray payload;
        if (wire::TakeFrame(peer.buffer, payload) != wire::FrameStatus::Complete) {
            if (peer.buffer.size() >= 4)
                peer.buffer.reserve(4 + qsizetype(Announced(peer.buffer)));
            return;
        }
        if (peer.authenticated)
            peer.timer->start(FLimits.idleTimeoutMs);
        peer.queuedBytes += payload.size();
        peer.queue.push_back(std::move(payload));
        Dispatch(id);
    }
}

void AppServer::Dispatch(quint64 id)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    Peer& peer = *it;
    if (peer.busy || peer.queue.empty())
        return;
    peer.busy = true;
    const QByteArray payload = std::move(peer.queue.front());
    peer.queue.pop_front();
    peer.queuedBytes -= payload.size();
    const std::shared_ptr<PeerSession> session = peer.session;
    const bool wasAuthenticated = peer.authenticated;
    QThreadPool& pool = wasAuthenticated ? FWorkers : FStrangerWorkers;
    pool.start([this, id, session, payload] {
        HandlerAnswer answer;
        try {
            answer = FHandler.Handle(*session, payload);
        } catch (const std::exception& e) {
            // Out of memory, say: this call fails, the server goes on.
            qWarning("%s", e.what());
            answer = {wire::Error(QJsonValue(QJsonValue::Null), code::InternalError,
                                  QStringLiteral("Erro interno do servidor."))};
        }
        const QByteArray frame = wire::EncodeFrame(answer.message);
        const bool authenticated = session->userId.has_value();
        const bool failedLogin = answer.refusedLogin;
        const auto deliver = [this, id, frame, authenticated, failedLogin] {
            Deliver(id, frame, authenticated, failedLogin);
        };
        if (answer.delay.count() > 0)
            // Waits on the socket thread's timer, holding no worker.
            QMetaObject::invokeMethod(
                this,
                [this, deliver, delay = answer.delay] { QTimer::singleShot(delay, this, deliver); },
                Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
    });
}

void AppServer::Deliver(quint64 id, const QByteArray& frame, bool authenticated, bool failedLogin)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    Peer& peer = *it;
    peer.socket->write(frame);
    peer.busy = false;
    if (peer.authenticated && !authenticated)
        peer.loginDeadline = QDeadlineTimer(FLimits.loginTimeoutMs);
    // A refused login gives the operator time to type again.
    if (failedLogin)
        peer.loginDeadline = QDeadlineTimer(FLimits.loginTimeoutMs);
    peer.authenticated = authenticated;
    ArmTimer(peer);
    Dispatch(id);
    Read(id);
}

void AppServer::ArmTimer(Peer& peer)
{
    if (peer.authenticated)
        peer.timer->start(FLimits.idleTimeoutMs);
    else
        peer.timer->start(std::max<qint64>(0, peer.loginDeadline.remainingTime()));
}

void AppServer::TimedOut(quint64 id)
{
    const auto it = FPeers.find(id);
    // A call in flight is answered first; its delivery arms the timer again.
    if (it == FPeers.end() || it->busy)
        return;
    QTcpSocket* socket = it->socket;
    FPeers.erase(it);
    socket->abort();
    socket->deleteLater();
}

void AppServer::Forget(quint64 id)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    QTcpSocket* socket = it->socket;
    FPeers.erase(it);
    socket->deleteLater();
}

} // namespace server
