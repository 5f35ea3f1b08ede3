#pragma once

// Answers one request of a connection: the transport's own methods
// (describe, resume) and the remote class's methods, with the connection's
// session. Knows nothing of sockets.

#include "LoginThrottle.h"
#include "RpcRequest.h"
#include "ServerMethods.h"
#include "SessionStore.h"

#include <QByteArray>
#include <QJsonObject>
#include <optional>

namespace server {

// What a connection knows of its caller.
struct PeerSession
{
    std::optional<int> userId;
    QByteArray digest; // of the session's token; empty when none
    QString address;   // of the peer, for the failed-login slow-down
};

// The answer to one request, and how long it is to wait before it goes out
// (failed logins).
struct HandlerAnswer
{
    QJsonObject message;
    std::chrono::milliseconds delay{0};
    bool refusedLogin = false; // the login time-out starts again
    QByteArray frame{};        // when not empty, the answer already framed (`message` unused)
};

class RequestHandler
{
public:
    RequestHandler(TServerMethods2& methods, SessionStore& sessions, LoginThrottle& throttle)
        : FMethods(methods), FSessions(sessions), FThrottle(throttle)
    {
    }

    // Safe to call from several threads at once for different peers.
    HandlerAnswer Handle(PeerSession& peer, const QByteArray& payload);

private:
    QJsonObject Describe(const RpcRequest& request) const;
    QJsonObject Resume(PeerSession& peer, const RpcRequest& request);
    HandlerAnswer Call(PeerSession& peer, const RpcRequest& request);
    // After a Login: the connection's old session ends; a good login opens a new one.
    void ApplyLogin(PeerSession& peer, std::optional<int> user, QJsonObject& answer);

    TServerMethods2& FMethods;
    SessionStore& FSessions;
    LoginThrottle& FThrottle;
};

} // namespace server
