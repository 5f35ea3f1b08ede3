#include "AppServer.h"

#include "MemoryRelease.h"
#include "Passwords.h"
#include "ThreadPriority.h"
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

// A peer that sends without reading its answers gets no next call run or read
// until they drain; its requests stay in the socket, where TCP holds them back.
constexpr qint64 kMaxPendingAnswers = 4 * 1024 * 1024;
// Frames of one logged-in connection waiting behind the one in flight, and
// their bytes with the one in flight: a large frame is read alone.
constexpr std::size_t kMaxQueuedFrames = 8;
constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;
// What one turn of the socket thread reads of a connection at most: a client
// that streams large frames gets its share of the thread, not all of it.
constexpr qint64 kReadPerTurn = 256 * 1024;
// How long a refused connection stays for its answer to go out before it is
// cut off; meanwhile nothing more of it is read, so its sender waits.
constexpr int kRefusedLingerMs = 1000;
// A frame's block beyond this size is kept only while its connection sends
// the next frame at once: an idle connection holds no large block.
constexpr qsizetype kKeptBlock = 64 * 1024;
// The first block of a frame whose bytes have not all arrived; it doubles as
// they come, never past the announced length.
constexpr qsizetype kFirstBlock = 64 * 1024;
// A frame from this size on is a bulk call (an upload, say), run at a lower
// priority than the others.
constexpr qsizetype kBulkFrame = 1024 * 1024;
constexpr int kBulkWorkers = 2;
// While other calls are under way, a large frame's reading takes a small
// share of the socket thread: each step of it (a turn's read, most of whose
// cost is the socket's own read before the step) is followed by a pause of
// at least a millisecond, or four times the step. Alone, it is read at full speed.
constexpr int kBulkPauseFactor = 4;
constexpr std::chrono::milliseconds kBulkPause{1};

} // namespace

AppServer::AppServer(TServerMethods2& methods, SessionStore& sessions, QObject* parent)
    : QObject(parent), FSessions(sessions), FHandler(methods, sessions, FThrottle),
      FListener([this](QTcpSocket* socket) { Accept(socket); },
                [this](const QHostAddress& address) { return Admit(address.toString()); })
{
    SetLimits(FLimits);
    FStrangerWorkers.setMaxThreadCount(ConcurrentPasswordChecks);
    FBulkWorkers.setMaxThreadCount(kBulkWorkers);
}

AppServer::~AppServer()
{
    FWorkers.waitForDone();
    FStrangerWorkers.waitForDone();
    FBulkWorkers.waitForDone();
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
    const QString address = socket->peerAddress().toString();
    if (FStrangers.value(address) >= FLimits.maxPreLoginPerAddress)
        Evict(OldestIdleStranger(address)); // Admit let it in only so
    if (FPeers.size() >= FLimits.maxConnections && !MakeRoom()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const quint64 id = FNextId++;
    socket->setParent(this);
    socket->setReadBufferSize(kReadPerTurn);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Peer peer;
    peer.socket = socket;
    peer.timer = new QTimer(socket);
    peer.timer->setSingleShot(true);
    peer.session = std::make_shared<PeerSession>();
    peer.session->address = address;
    peer.order = id;
    peer.loginDeadline = QDeadlineTimer(FLimits.loginTimeoutMs);
    connect(peer.timer, &QTimer::timeout, this, [this, id] { TimedOut(id); });
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id, socket] {
        if (socket->bytesToWrite() == 0)
            AnswersSent(id);
        if (socket->bytesToWrite() <= kMaxPendingAnswers) {
            Dispatch(id);
            Read(id);
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { Forget(id); });
    CountStranger(peer, +1);
    ArmTimer(FPeers.insert(id, std::move(peer)).value());
}

// A call in flight or a pending delay does not shield a stranger: held
// logins would lock operators out as idle connections did.
bool AppServer::MakeRoom()
{
    struct Share
    {
        int count = 0;
        quint64 oldest = 0;
        quint64 order = 0;
    };
    QHash<QString, Share> shares;
    for (auto it = FPeers.cbegin(); it != FPeers.cend(); ++it) {
        if (it->authenticated)
            continue;
        Share& share = shares[it->session->address];
        ++share.count;
        if (share.oldest == 0 || it->order < share.order)
            share.oldest = it.key(), share.order = it->order;
    }
    const Share* busiest = nullptr;
    for (const Share& share : std::as_const(shares))
        if (!busiest || share.count > busiest->count ||
            (share.count == busiest->count && share.order < busiest->order))
            busiest = &share;
    if (!busiest)
        return false;
    Evict(busiest->oldest);
    return true;
}

// Refused before any socket object is made: a storm of connections from
// one address costs the server an accept and a close each.
bool AppServer::Admit(const QString& address) const
{
    return FStrangers.value(address) < FLimits.maxPreLoginPerAddress ||
           OldestIdleStranger(address) != 0;
}

// The connection that has waited longest without logging in and without a
// call in flight (0: none): at its address's share it makes room, as idle
// strangers must not lock out an operator behind the same address.
quint64 AppServer::OldestIdleStranger(const QString& address) const
{
    quint64 oldest = 0;
    quint64 order = 0;
    for (auto it = FPeers.cbegin(); it != FPeers.cend(); ++it)
        if (!it->authenticated && !it->busy && it->session->address == address &&
            (oldest == 0 || it->order < order))
            oldest = it.key(), order = it->order;
    return oldest;
}

void AppServer::CountStranger(const Peer& peer, int change)
{
    if (peer.authenticated)
        return;
    const auto it = FStrangers.find(peer.session->address);
    if (it == FStrangers.end())
        FStrangers.insert(peer.session->address, change);
    else if ((*it += change) <= 0)
        FStrangers.erase(it);
}

void AppServer::Evict(quint64 id)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    QTcpSocket* socket = it->socket;
    Forget(id);
    socket->abort();
}

void AppServer::Refuse(Peer& peer, const QJsonObject& answer)
{
    peer.closing = true;
    peer.header.clear();
    peer.frame = QByteArray();
    peer.queue.clear();
    peer.queuedBytes = 0;
    peer.socket->write(wire::EncodeFrame(answer));
    peer.timer->start(kRefusedLingerMs);
}

bool AppServer::MayTakeFrame(const Peer& peer) const
{
    if (peer.socket->bytesToWrite() > kMaxPendingAnswers)
        return false;
    // A stranger has one frame in flight at a time; others may queue a few.
    if (!peer.authenticated)
        return !peer.busy;
    return peer.queue.size() < kMaxQueuedFrames &&
           peer.queuedBytes + peer.inFlightBytes < kMaxQueuedBytes;
}

void AppServer::Read(quint64 id)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    Peer& peer = *it;
    QTcpSocket* socket = peer.socket;
    if (peer.closing)
        return;
    for (;;) {
        if (peer.header.size() < 4) {
            if (!MayTakeFrame(peer))
                return;
            peer.header.append(socket->read(4 - peer.header.size()));
            if (peer.header.size() < 4)
                return;
            const quint32 announced = qFromBigEndian<quint32>(peer.header.constData());
            const qint64 limit = peer.authenticated ? qint64(wire::MaxFrameSize) : MaxPreLoginFrame;
            if (announced > limit) {
                // Never allocate what the peer announces.
                Refuse(peer, wire::Error(QJsonValue(QJsonValue::Null), code::FrameTooLarge,
                                         QStringLiteral("Frame of %1 bytes exceeds the limit of "
                                                        "%2 bytes")
                                             .arg(announced)
                                             .arg(limit)));
                return;
            }
            peer.announced = announced;
            peer.values = ValueCounter();
            // The last frame's block is taken again when no call holds it any
            // more and it is not far too large for this one.
            if (!peer.frame.isDetached() || peer.frame.capacity() / 4 > qsizetype(announced))
                peer.frame = QByteArray();
            peer.frame.resize(0);
        }
        while (peer.frame.size() < qsizetype(peer.announced)) {
            // What has arrived, not what is announced: the block grows with it.
            const qint64 n =
                std::min<qint64>(peer.announced - peer.frame.size(), socket->bytesAvailable());
            if (n <= 0)
                return;
            const bool bulk = peer.announced >= kBulkFrame;
            if (bulk && BulkPaused(id, peer))
                return;
            const auto started = std::chrono::steady_clock::now();
            const qsizetype at = peer.frame.size();
            if (ReadInPlace(peer, n) <= 0)
                return;
            // A frame that holds more values than any call takes is cut off
            // at its start: its rest is never read, nor its connection's.
            if (!peer.values.Feed(peer.frame.constData() + at, peer.frame.size() - at)) {
                Refuse(peer, TooManyValues());
                return;
            }
            if (bulk)
                PaceBulk(peer, std::chrono::steady_clock::now() - started);
        }
        QByteArray frame = peer.frame; // shared: the block stays for the next frame
        peer.header.clear();
        if (peer.authenticated)
            peer.timer->start(FLimits.idleTimeoutMs);
        peer.queuedBytes += frame.size();
        peer.queue.push_back(std::move(frame));
        Dispatch(id);
    }
}

void AppServer::Dispatch(quint64 id)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    Peer& peer = *it;
    if (peer.busy || peer.queue.empty() || peer.socket->bytesToWrite() > kMaxPendingAnswers)
        return;
    peer.busy = true;
    ++FCallsUnderWay;
    QByteArray frame = std::move(peer.queue.front());
    peer.queue.pop_front();
    peer.queuedBytes -= frame.size();
    peer.inFlightBytes = frame.size();
    if (peer.authenticated) {
        Run(id, std::move(frame), QString());
        return;
    }
    FStrangerQueue.Push(peer.session->address, id, std::move(frame));
    RunStrangers();
}

void AppServer::RunStrangers()
{
    // One address never takes every worker: the others' turn comes at once.
    const auto mayRun = [this](const QString& address) {
        return FStrangersRunning.value(address) < ConcurrentPasswordChecks - 1;
    };
    while (FStrangersRunningAll < ConcurrentPasswordChecks) {
        auto next = FStrangerQueue.Take(mayRun);
        if (!next)
            return;
        if (!FPeers.contains(next->entry.peer))
            continue;
        ++FStrangersRunningAll;
        ++FStrangersRunning[next->address];
        Run(next->entry.peer, std::move(next->entry.payload), next->address);
    }
}

qint64 AppServer::ReadInPlace(Peer& peer, qint64 n)
{
    const qsizetype at = peer.frame.size();
    if (peer.frame.capacity() < at + n)
        peer.frame.reserve(std::min<qsizetype>(
            peer.announced, std::max({at + n, 2 * peer.frame.capacity(), kFirstBlock})));
    peer.frame.resize(at + n);
    const qint64 got = peer.socket->read(peer.frame.data() + at, n);
    peer.frame.resize(at + std::max<qint64>(0, got));
    return got;
}

bool AppServer::BulkPaused(quint64 id, Peer& peer)
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= peer.bulkResume)
        return false;
    if (!peer.bulkResumeArmed) {
        peer.bulkResumeArmed = true;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(peer.bulkResume - now);
        QTimer::singleShot(wait, Qt::PreciseTimer, this, [this, id] {
            const auto it = FPeers.find(id);
            if (it == FPeers.end())
                return;
            it->bulkResumeArmed = false;
            Read(id);
        });
    }
    return true;
}

void AppServer::PaceBulk(Peer& peer, std::chrono::steady_clock::duration spent)
{
    // Meanwhile its bytes wait in the socket, and TCP holds the sender back.
    if (FCallsUnderWay > (peer.busy ? 1 : 0))
        peer.bulkResume =
            std::chrono::steady_clock::now() +
            std::max<std::chrono::steady_clock::duration>(kBulkPause, kBulkPauseFactor * spent);
}

void AppServer::Run(quint64 id, QByteArray frame, const QString& stranger)
{
    const std::shared_ptr<PeerSession> session = FPeers.constFind(id)->session;
    const bool bulk = stranger.isEmpty() && frame.size() >= kBulkFrame;
    QThreadPool& pool = !stranger.isEmpty() ? FStrangerWorkers : bulk ? FBulkWorkers : FWorkers;
    pool.start([this, id, session, frame = std::move(frame), stranger, bulk]() mutable {
        if (bulk)
            LowerThisThreadPriority();
        HandlerAnswer answer;
        try {
            // Let go of the frame before the answer goes back: its block is
            // then free for the connection's next frame.
            const QByteArray payload = std::move(frame);
            answer = FHandler.Handle(*session, payload);
        } catch (const std::exception& e) {
            // Out of memory, say: this call fails, the server goes on.
            qWarning("%s", e.what());
            answer = {wire::Error(QJsonValue(QJsonValue::Null), code::InternalError,
                                  QStringLiteral("Erro interno do servidor."))};
        }
        // Named apart from the request's frame: a lambda's own capture may not
        // be declared again in its body.
        const QByteArray reply =
            answer.frame.isEmpty() ? wire::EncodeFrame(answer.message) : std::move(answer.frame);
        // What the call read to build a big answer is gone now. A big request
        // alone is not given back: the next upload reuses its blocks, and
        // faulting them in again would double its time.
        ReleaseFreedMemory(reply.size());
        const bool authenticated = session->userId.has_value();
        const bool failedLogin = answer.refusedLogin;
        const auto deliver = [this, id, reply, authenticated, failedLogin] {
            Deliver(id, reply, authenticated, failedLogin);
        };
        QMetaObject::invokeMethod(
            this,
            [this, deliver, delay = answer.delay, stranger] {
                if (!stranger.isEmpty()) {
                    --FStrangersRunningAll;
                    if (--FStrangersRunning[stranger] <= 0)
                        FStrangersRunning.remove(stranger);
                    RunStrangers();
                }
                // A delay waits on the socket thread's timer, holding no worker.
                if (delay.count() > 0)
                    QTimer::singleShot(delay, this, deliver);
                else
                    deliver();
            },
            Qt::QueuedConnection);
    });
}

void AppServer::Deliver(quint64 id, const QByteArray& frame, bool authenticated, bool failedLogin)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    Peer& peer = *it;
    peer.socket->write(frame);
    if (frame.size() >= kReleaseFreedBytes)
        peer.bigAnswer = true;
    peer.busy = false;
    --FCallsUnderWay;
    peer.inFlightBytes = 0;
    if (peer.closing)
        return; // refused: its timer cuts it off
    if (peer.authenticated && !authenticated)
        peer.loginDeadline = QDeadlineTimer(FLimits.loginTimeoutMs);
    // A refused login gives the operator time to type again.
    if (failedLogin)
        peer.loginDeadline = QDeadlineTimer(FLimits.loginTimeoutMs);
    CountStranger(peer, -1);
    peer.authenticated = authenticated;
    CountStranger(peer, +1);
    ArmTimer(peer);
    Dispatch(id);
    Read(id);
    // Nothing of a next frame has come: a large block is not held idle.
    const auto after = FPeers.find(id);
    if (after != FPeers.end() && after->header.isEmpty() && after->frame.capacity() > kKeptBlock)
        after->frame = QByteArray();
}

void AppServer::AnswersSent(quint64 id)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end() || !it->bigAnswer)
        return;
    it->bigAnswer = false;
    ReleaseFreedMemory(kReleaseFreedBytes);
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
    if (it == FPeers.end() || (it->busy && !it->closing))
        return;
    Evict(id);
}

void AppServer::Forget(quint64 id)
{
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
        return;
    FStrangerQueue.Drop(it->session->address, id);
    QTcpSocket* socket = it->socket;
    if (it->bigAnswer) // unsent: it goes with the socket
        connect(socket, &QObject::destroyed, [] { ReleaseFreedMemory(kReleaseFreedBytes); });
    CountStranger(*it, -1);
    if (it->busy)
        --FCallsUnderWay;
    FPeers.erase(it);
    socket->deleteLater();
}

} // namespace server
