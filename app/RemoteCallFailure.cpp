/*
 * Turns a transport failure into the operator's message, choosing among three texts by whether the
 * request went out and whether a change was described. ERemoteCallFailed carries that text
 * together with the cause's reason, sent and timeout flags. ChangesData matches a full method name
 * against the fixed set of writing methods.
 */
#include "RemoteCallFailure.h"

#include "remote/Wire.h"

namespace app {

QString RemoteCallFailureText(const remote::EConnectionError& cause, const QString& change)
{
    // This is checked first because, when nothing was sent, the change description is irrelevant:
    // the server cannot have acted.
    if (!cause.RequestSent())
        return QStringLiteral("Não foi possível falar com o servidor de aplicação (%1). "
                              "Nada foi enviado; tente de novo.")
            .arg(cause.Reason());
    if (change.isEmpty())
        return QStringLiteral("O servidor de aplicação não respondeu (%1). Tente de novo.")
            .arg(cause.Reason());
    return QStringLiteral("O servidor de aplicação não confirmou %1 (%2). A alteração pode ter "
                          "sido feita: as imagens do lote serão carregadas de novo assim que o "
                          "servidor responder. Confira-as antes de repetir.")
        .arg(change, cause.Reason());
}

ERemoteCallFailed::ERemoteCallFailed(const remote::EConnectionError& cause, const QString& change)
    : remote::EConnectionError(RemoteCallFailureText(cause, change), cause.Reason(),
                               cause.RequestSent(), cause.TimedOut()),
      FChangeMayHaveBeenMade(cause.RequestSent() && !change.isEmpty())
{
}

bool ChangesData(const QString& method)
{
    static const char* const writes[] = {"SubirImagemCortada", "SubirImagemCortada2",
                                         "SubirImagemCortada3", "ExcluirImagemCortada",
                                         "AlterarStatusLote"};
    for (const char* name : writes)
        if (method == QLatin1String(remote::wire::ClassPrefix) + QLatin1String(name))
            return true;
    return false;
}

} // namespace app
