#include "remote/RemoteError.h"

namespace remote {

ERemoteError::ERemoteError(const QString& message, int code) : core::Exception(message), FCode(code)
{
}

EConnectionError::EConnectionError(const QString& message)
    : ERemoteError(message, ErrorCode::Transport)
{
}

EProtocolError::EProtocolError(const QString& message)
    : ERemoteError(message, ErrorCode::InvalidRequest)
{
}

} // namespace remote
