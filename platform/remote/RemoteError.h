#pragma once

// Failures of remote method calls.

#include "core/Exceptions.h"

namespace remote {

// Error codes of the wire protocol (JSON-RPC 2.0 codes plus the application's own).
namespace ErrorCode {
constexpr int ParseError = -32700;
constexpr int InvalidRequest = -32600;
constexpr int MethodNotFound = -32601;
constexpr int InvalidParams = -32602;
constexpr int InternalError = -32603;
constexpr int ServerError = -32000;   // the method refused the call; the message is for the user
constexpr int NotLoggedIn = -32001;   // every method but Login needs a session
constexpr int Forbidden = -32002;     // a UserID that is not the session's user
constexpr int FrameTooLarge = -32003; // the peer closes the connection after this reply
constexpr int SessionUnknown = -32004;
constexpr int Transport = -32090; // raised locally: no server, dropped connection, time-out
} // namespace ErrorCode

// An error the server answered, or a failure of the transport. The message is
// the server's text as it came, so the application can show it unchanged.
class ERemoteError : public core::Exception
{
public:
    explicit ERemoteError(const QString& message, int code = ErrorCode::ServerError);
    int Code() const { return FCode; }

private:
    int FCode;
};

// The server could not be reached, or the connection dropped or fell silent
// during a call. Whether the call's own request went out tells the caller
// whether the server may have run it.
class EConnectionError : public ERemoteError
{
public:
    /// `reason` says what happened without naming the call ("conexão recusada").
    explicit EConnectionError(const QString& message, const QString& reason = QString(),
                              bool requestSent = false, bool timedOut = false);

    QString Reason() const { return FReason; }
    /// The request left for the server: it may have been run, with its answer lost.
    bool RequestSent() const { return FRequestSent; }
    /// No answer came within the connection's time-out.
    bool TimedOut() const { return FTimedOut; }
    /// The same failure, seen by a call whose own request never left (a
    /// reconnect or a preparation that failed before it).
    EConnectionError BeforeSending() const;

private:
    QString FReason;
    bool FRequestSent;
    bool FTimedOut;
};

// The peer sent something that is not the protocol.
class EProtocolError : public ERemoteError
{
public:
    explicit EProtocolError(const QString& message);
};

} // namespace remote
