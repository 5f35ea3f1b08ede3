#pragma once

// Answers one request of a connection: the transport's own methods
// (describe, resume) and the remote class's methods, with the connection's
// session. Knows nothing of sockets.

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
};

class RequestHandler
{
public:
    RequestHandler(TServerMethods2& methods, SessionStore& sessions)
        : FMethods(methods), FSessions(sessions)
    {
    }

    QJsonObject Handle(PeerSession& peer, const QByteArray& payload);

private:
    QJsonObject Describe(const RpcRequest& request) const;
    QJsonObject Resume(PeerSession& peer, const RpcRequest& request);
    QJsonObject Call(PeerSession& peer, const RpcRequest& request);
    // After a Login: the connection's old session ends; a good login opens a new one.
    void ApplyLogin(PeerSession& peer, std::optional<int> user, QJsonObject& answer);

    TServerMethods2& FMethods;
    SessionStore& FSessions;
};

} // namespace server
