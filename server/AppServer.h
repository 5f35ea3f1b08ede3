#pragma once

// The application server's listener: accepts TCP connections and moves
// length-framed JSON-RPC requests between them and a pool of worker threads.
// Calls of different connections run side by side; the calls of one
// connection run one after another and are answered in order. A connection
// that has not logged in may have one small frame in flight and must log in
// within a time-out; a logged-in connection that stays silent is closed.
// Strangers cannot lock operators out: one address keeps only a share of
// connections before login (its oldest idle one makes room for a new one,
// else the new one is closed at once), so it has only a few queued password
// checks; addresses
// take turns at the password checks, a closed connection's queued check is
// dropped, and at the cap the busiest address gives up its oldest connection
// that has not logged in, also one whose check or failed-login delay is pending.
// One client's backlog costs the others little: a turn of the socket thread
// reads a bounded share of each connection, a connection's next call waits
// while its unsent answers pass a few MiB, and a frame no call could use is
// answered and cut off at its start, the rest of it never read. A large
// frame is read in place (into its connection's last block when free), in
// paced steps while others have calls under way, and its call runs on
// threads of lower priority.

#include "LoginThrottle.h"
#include "RequestHandler.h"
#include "RpcRequest.h"
#include "ServerMethods.h"
#include "SessionStore.h"
#include "StrangerQueue.h"
#include "TcpListen.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

class QTcpSocket;
class QTimer;

namespace server {

class AppServer : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int maxConnections = 64;
        int maxPreLoginPerAddress = 32;
        int loginTimeoutMs = 10000;
        int idleTimeoutMs = 900000;
        int workers = 0; // 0: one per core
    };

    AppServer(TServerMethods2& methods, SessionStore& sessions, QObject* parent = nullptr);
    ~AppServer() override;

    // Raises std::runtime_error when the address cannot be bound.
    void Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const { return FListener.Port(); }

    void SetLimits(const Limits& limits);
    void SetLoginDelay(std::chrono::milliseconds base) { FThrottle.SetBaseDelay(base); }

    // The largest frame of a connection that has not logged in.
    static constexpr qint64 MaxPreLoginFrame = 64 * 1024;

private:
    struct Peer
    {
        QTcpSocket* socket = nullptr;
        QTimer* timer = nullptr;
        std::shared_ptr<PeerSession> session;
        QByteArray header;     // of the frame being read: its length
        quint32 announced = 0; // length of the frame being read
        // The frame being read, in place. Its block stays for the next frame
        // once the call has let go of it: a client that sends large frames
        // back to back costs the server no fresh memory (nor page faults) for
        // each of them.
        QByteArray frame;
        ValueCounter values;          // of the frame being read
        std::deque<QByteArray> queue; // frames waiting for the one in flight
        qint64 queuedBytes = 0;
        qint64 inFlightBytes = 0;
        bool busy = false;          // a frame is with a worker or its answer is delayed
        bool authenticated = false; // as of the last answer
        bool closing = false;
        bool bigAnswer = false; // one is being sent: its memory goes back once out
        // A large frame is read in paced steps while other calls are under way.
        std::chrono::steady_clock::time_point bulkResume;
        bool bulkResumeArmed = false;
        quint64 order = 0; // acceptance order: the oldest idle stranger goes first
        QDeadlineTimer loginDeadline;
    };

    void Accept(QTcpSocket* socket);
    // Closes the oldest connection before login of the address with most of them.
    bool MakeRoom();
    // Whether a new connection of the address is taken: it has not its share
    // of connections before login yet, or one of them is idle and makes room.
    bool Admit(const QString& address) const;
    quint64 OldestIdleStranger(const QString& address) const;
    void CountStranger(const Peer& peer, int change);
    void Evict(quint64 id);
    // `stranger`: the address of a connection before login, else empty.
    void Run(quint64 id, QByteArray frame, const QString& stranger);
    // Takes up to `n` bytes of the frame being read into its block.
    qint64 ReadInPlace(Peer& peer, qint64 n);
    // Whether a large frame's next step must wait (then its reading resumes
    // by itself), and the wait after a step that took `spent`.
    bool BulkPaused(quint64 id, Peer& peer);
    void PaceBulk(Peer& peer, std::chrono::steady_clock::duration spent);
    void RunStrangers();
    void Read(quint64 id);
    // Whether the next frame may be read: answers drain, few calls wait.
    bool MayTakeFrame(const Peer& peer) const;
    // Answers and hangs up, reading no more of the connection.
    void Refuse(Peer& peer, const QJsonObject& answer);
    void Dispatch(quint64 id);
    void Deliver(quint64 id, const QByteArray& frame, bool authenticated, bool failedLogin);
    void AnswersSent(quint64 id);
    void ArmTimer(Peer& peer);
    void TimedOut(quint64 id);
    void Forget(quint64 id);

    SessionStore& FSessions;
    LoginThrottle FThrottle;
    RequestHandler FHandler;
    TcpListener FListener;
    QHash<quint64, Peer> FPeers;
    QHash<QString, int> FStrangers; // connections before login, by address
    quint64 FNextId = 1;
    Limits FLimits;
    // Strangers' frames (logins hash with much memory) never take the
    // workers of logged-in connections, and only a few hash at once.
    QThreadPool FWorkers;
    QThreadPool FStrangerWorkers;
    // Calls of large frames run on threads of their own at a lower priority:
    // a client that sends them back to back gets what the others leave, and
    // since its next frame is read only once its call is answered, its
    // reading slows down with it.
    QThreadPool FBulkWorkers;
    StrangerQueue FStrangerQueue;
    int FStrangersRunningAll = 0;
    int FCallsUnderWay = 0;                // connections with a call in flight
    QHash<QString, int> FStrangersRunning; // password checks under way, by address
};

} // namespace server
