#include "AppServer.h"

#include "Passwords.h"
#include "TcpListen.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <stdexcept>

namespace server {

namespace code = remote::ErrorCode;
namespace wire = remote::wire;

namespace {
constexpr qint64 kMaxPendingAnswers = 16 * 1024 * 1024;
}

AppServer::AppServer(TServerMethods2& methods, QObject* parent) : QObject(parent), FMethods(methods)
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
        socket->write(wire::EncodeFrame(Handle(peer, payload)));
    }
}

QJsonObject AppServer::Handle(Peer& peer, const QByteArray& payload)
{
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &perr);
    const QJsonValue null(QJsonValue::Null);
    if (perr.error != QJsonParseError::NoError)
        return wire::Error(null, code::ParseError,
                           QStringLiteral("Parse error: %1").arg(perr.errorString()));
    if (!doc.isObject())
        return wire::Error(null, code::InvalidRequest,
                           QStringLiteral("A request must be an object"));
    const QJsonObject req = doc.object();
    const QJsonValue id = req.value(QStringLiteral("id"));
    if (!id.isDouble() && !id.isString())
        return wire::Error(null, code::InvalidRequest, QStringLiteral("A request needs an id"));
    const QJsonValue method = req.value(QStringLiteral("method"));
    const QJsonValue params = req.value(QStringLiteral("params"));
    if (req.value(QStringLiteral("jsonrpc")).toString() != QLatin1String("2.0") ||
        !method.isString() || !(params.isArray() || params.isUndefined()))
        return wire::Error(id, code::InvalidRequest, QStringLiteral("Not a JSON-RPC 2.0 request"));
    const QString name = method.toString();
    const QJsonArray args = params.toArray();

    if (name == QLatin1String(wire::DescribeMethod)) {
        const auto* sig =
            args.size() == 1 ? TServerMethods2::Signature(args.at(0).toString()) : nullptr;
        if (!sig)
            return wire::Error(id, code::MethodNotFound,
                               QStringLiteral("Method %1 not found").arg(args.at(0).toString()));
        QJsonArray inputs;
        for (const auto& p : sig->inputs)
            inputs.append(QJsonObject{{QStringLiteral("name"), p.name},
                                      {QStringLiteral("type"), remote::ParamTypeName(p.type)}});
        return wire::Result(
            id, QJsonObject{{QStringLiteral("method"), sig->method},
                            {QStringLiteral("params"), inputs},
                            {QStringLiteral("result"),
                             sig->result ? QJsonValue(remote::ParamTypeName(*sig->result))
                                         : QJsonValue(QJsonValue::Null)}});
    }

    if (name == QLatin1String(wire::ResumeMethod)) {
        if (args.size() != 1 || !args.at(0).isString())
            return wire::Error(id, code::InvalidParams,
                               QStringLiteral("rpc.resume takes the token"));
        const QByteArray digest = TokenDigest(args.at(0).toString());
        auto s = FSessions.find(digest);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (s != FSessions.end() && s->lastUsed.secsTo(now) > FSessionIdleLimit) {
            FSessions.erase(s);
            s = FSessions.end();
        }
        if (s == FSessions.end())
            return wire::Error(id, code::SessionUnknown,
                               QStringLiteral("Sessão desconhecida ou expirada: faça o login."));
        s->lastUsed = now;
        peer.userId = s->userId;
        peer.sessionDigest = digest;
        return wire::Result(id, QJsonObject{{QStringLiteral("user"), s->userId}});
    }

    CallContext ctx;
    ctx.userId = peer.userId;
    if (!peer.sessionDigest.isEmpty()) {
        const auto s = FSessions.find(peer.sessionDigest);
        if (s != FSessions.end())
            s->lastUsed = QDateTime::currentDateTimeUtc();
    }
    QJsonObject answer;
    try {
        answer = wire::Result(id, FMethods.Invoke(name, args, ctx));
    } catch (const EMethodError& e) {
        answer = wire::Error(id, e.Code(), e.Message());
    } catch (const EDatabaseError& e) {
        qWarning("%s", qPrintable(e.Message()));
        answer = wire::Error(id, code::InternalError, QStringLiteral("Erro interno do servidor."));
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        answer = wire::Error(id, code::InternalError, QStringLiteral("Erro interno do servidor."));
    }
    if (ctx.loggedIn) {
        // A login ends whatever session the connection had, and is the moment
        // to forget sessions nobody can resume any more.
        EndSession(peer);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (auto s = FSessions.begin(); s != FSessions.end();)
            s = s->lastUsed.secsTo(now) > FSessionIdleLimit ? FSessions.erase(s) : std::next(s);
        if (*ctx.loggedIn) {
            const QString token = NewToken();
            peer.userId = **ctx.loggedIn;
            peer.sessionDigest = TokenDigest(token);
            FSessions.insert(peer.sessionDigest,
                             Session{peer.userId.value(), QDateTime::currentDateTimeUtc()});
            answer.insert(QStringLiteral("session"), token);
        } else {
            answer.insert(QStringLiteral("session"), QJsonValue(QJsonValue::Null));
        }
    }
    return answer;
}

void AppServer::EndSession(Peer& peer)
{
    if (!peer.sessionDigest.isEmpty())
        FSessions.remove(peer.sessionDigest);
    peer.sessionDigest.clear();
    peer.userId.reset();
}

} // namespace server
