/*
 * Constructors of the remote error types, each of which fixes its error code: transport failures
 * take Transport and protocol failures take InvalidRequest. An empty reason falls back to the
 * message, and BeforeSending copies a failure with RequestSent cleared.
 */
#include "remote/RemoteError.h"

namespace remote {

ERemoteError::ERemoteError(const QString& message, int code) : core::Exception(message), FCode(code)
{
}

EConnectionError::EConnectionError(const QString& message, const QString& reason, bool requestSent,
                                   bool timedOut)
    : ERemoteError(message, ErrorCode::Transport), FReason(reason.isEmpty() ? message : reason),
      FRequestSent(requestSent), FTimedOut(timedOut)
{
}

EConnectionError EConnectionError::BeforeSending() const
{
    return EConnectionError(Message(), FReason, false, FTimedOut);
}

EProtocolError::EProtocolError(const QString& message)
    : ERemoteError(message, ErrorCode::InvalidRequest)
{
}

} // namespace remote
