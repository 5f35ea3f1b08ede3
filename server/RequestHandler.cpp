/*
 * Turns one request payload into an answer. Handle parses it, sends the transport's describe and
 * resume methods to Describe and Resume, and sends everything else to Call. Call checks the
 * connection's session, invokes the named method and, after a Login, replaces the session and
 * feeds the login throttle. PeerSession carries the user and the session digest between the calls
 * of one connection. Database and other exceptions become a generic internal error, so only that
 * call fails.
 */
#include "RequestHandler.h"

#include "ClientText.h"
#include "MethodArgs.h"
#include "Passwords.h"
#include "ResultFrame.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

namespace server {

namespace code = remote::ErrorCode;
namespace wire = remote::wire;

namespace {

QJsonObject InternalError(const QJsonValue& id)
{
    // The client gets only this fixed text; the details go to the log.
    return wire::Error(id, code::InternalError, QStringLiteral("Erro interno do servidor."));
}

} // namespace

HandlerAnswer RequestHandler::Handle(PeerSession& peer, const QByteArray& payload)
{
    auto parsed = ParseRequest(payload);
    // A payload that does not parse is answered with the parser's own error object.
    if (auto* error = std::get_if<QJsonObject>(&parsed))
        return {*error};
    const RpcRequest& request = std::get<RpcRequest>(parsed);
    // The session store works in the database too: a locked or full database
    // fails this call only.
    try {
        if (request.method == QLatin1String(wire::DescribeMethod))
            return {Describe(request)};
        if (request.method == QLatin1String(wire::ResumeMethod))
            return {Resume(peer, request)};
        return Call(peer, request);
    } catch (const EDatabaseError& e) {
        qWarning("%s", qPrintable(e.Message()));
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
    // Reached only after an exception, answered with the request's id.
    return {InternalError(request.id)};
}

QJsonObject RequestHandler::Describe(const RpcRequest& request) const
{
    const QJsonArray& args = request.params;
    const auto* sig =
        args.size() == 1 ? TServerMethods2::Signature(args.at(0).toString()) : nullptr;
    if (!sig)
        return wire::Error(
            request.id, code::MethodNotFound,
            QStringLiteral("Method %1 not found").arg(Quoted(args.at(0).toString())));
    QJsonArray inputs;
    for (const auto& p : sig->inputs)
        inputs.append(QJsonObject{{QStringLiteral("name"), p.name},
                                  {QStringLiteral("type"), remote::ParamTypeName(p.type)}});
    return wire::Result(request.id,
                        QJsonObject{{QStringLiteral("method"), sig->method},
                                    {QStringLiteral("params"), inputs},
                                    {QStringLiteral("result"),
                                     sig->result ? QJsonValue(remote::ParamTypeName(*sig->result))
                                                 : QJsonValue(QJsonValue::Null)}});
}

QJsonObject RequestHandler::Resume(PeerSession& peer, const RpcRequest& request)
{
    const QJsonArray& args = request.params;
    if (args.size() != 1 || !args.at(0).isString())
        return wire::Error(request.id, code::InvalidParams,
                           QStringLiteral("rpc.resume takes the token"));
    // Only the token's digest is looked up and kept on the peer, never the token itself.
    const QByteArray digest = TokenDigest(args.at(0).toString());
    const auto user = FSessions.Use(digest);
    if (!user)
        return wire::Error(request.id, code::SessionUnknown,
                           QStringLiteral("Sessão desconhecida ou expirada: faça o login."));
    // A resumed session binds this connection to its user for the following calls.
    peer.userId = *user;
    peer.digest = digest;
    return wire::Result(request.id, QJsonObject{{QStringLiteral("user"), *user}});
}

HandlerAnswer RequestHandler::Call(PeerSession& peer, const RpcRequest& request)
{
    // The session may have ended (a new login elsewhere) or expired since the
    // connection was bound to it: then the connection has no user any more.
    if (!peer.digest.isEmpty() && !FSessions.Use(peer.digest)) {
        peer.userId.reset();
        peer.digest.clear();
        return {wire::Error(request.id, code::SessionUnknown,
                            QStringLiteral("A sessão terminou ou expirou: faça o login de novo."))};
    }
    CallContext ctx;
    ctx.userId = peer.userId;
    // The payload size is handed to the method through the context.
    ctx.requestBytes = request.payload.size();
    QJsonObject answer;
    try {
        answer = wire::Result(request.id, FMethods.Invoke(request.method, request.params, ctx,
                                                          request.attached, request.inlined));
        // When the method has written its result as ready JSON text, as ImagemCortada does, the
        // answer built above is dropped. The text is framed with the request's id instead.
        if (ctx.resultJson) {
            HandlerAnswer framed;
            framed.frame = ResultFrame(request.id, std::move(*ctx.resultJson));
            return framed;
        }
    } catch (const EMethodError& e) {
        answer = wire::Error(request.id, e.Code(), e.Message());
    } catch (const EDatabaseError& e) {
        qWarning("%s", qPrintable(e.Message()));
        answer = InternalError(request.id);
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        answer = InternalError(request.id);
    }
    // Calls that set no login outcome return here; Login always sets one.
    if (!ctx.loggedIn)
        return {answer};
    ApplyLogin(peer, *ctx.loggedIn, answer);
    // The name as the call carries it, inline or attached.
    const QString user = MethodArgs(*TServerMethods2::Signature(request.method), request.params,
                                    request.attached, request.inlined)
                             .Text(0);
    // A good login resets the name's failures. A failed one carries the throttle's delay and
    // refusedLogin, so the connection's login time-out starts again.
    if (*ctx.loggedIn) {
        FThrottle.Succeeded(user);
        return {answer};
    }
    return {answer, FThrottle.Failed(user, peer.address), true};
}

void RequestHandler::ApplyLogin(PeerSession& peer, std::optional<int> user, QJsonObject& answer)
{
    // Any earlier session of this connection ends first, even when the login fails, so a failed
    // attempt also logs the connection out.
    if (!peer.digest.isEmpty())
        FSessions.End(peer.digest);
    peer.userId.reset();
    peer.digest.clear();
    if (!user) {
        // A null session member tells the client that no session is open.
        answer.insert(QStringLiteral("session"), QJsonValue(QJsonValue::Null));
        return;
    }
    const auto issued = FSessions.Open(*user);
    peer.userId = *user;
    peer.digest = issued.digest;
    // The client receives the token; the peer keeps only its digest.
    answer.insert(QStringLiteral("session"), issued.token);
}

} // namespace server
