#pragma once

// The operator's words for a remote call that failed in the transport. The
// transport's own texts name the remote method; the operator needs to know
// instead whether anything reached the server and, for a call that changes
// data, that the change may have been made although it was not confirmed.

#include "remote/RemoteError.h"

#include <QString>

namespace app {

class ERemoteCallFailed : public remote::EConnectionError
{
public:
    /// `change` names what the call changes ("a exclusão da imagem 12"); empty
    /// for a call that only reads.
    ERemoteCallFailed(const remote::EConnectionError& cause, const QString& change);

    /// The call changes data and its request went out: the server may have
    /// made the change although it never said so.
    bool ChangeMayHaveBeenMade() const { return FChangeMayHaveBeenMade; }

private:
    bool FChangeMayHaveBeenMade;
};

/// The text ERemoteCallFailed carries.
QString RemoteCallFailureText(const remote::EConnectionError& cause, const QString& change);

/// Whether a remote method (full name, "TServerMethods2.ExcluirImagemCortada")
/// changes the server's data.
bool ChangesData(const QString& method);

} // namespace app
