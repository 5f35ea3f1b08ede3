// The methods that change a parcel or delete a cut image.

#include "MethodHandlers.h"

namespace server::handlers {

namespace {

// Only 1 maps to "ok"; any other value gives "revisar". AlterarStatus calls this only after it has
// narrowed status to 1 or 2.
QString StatusText(int status)
{
    return status == 1 ? QStringLiteral("ok") : QStringLiteral("revisar");
}

} // namespace

// Argument order is project name, image id, project id. The image is looked up within the checked
// project, so an id from another project is refused as not found.
QJsonValue ExcluirImagem(MethodCall& call)
{
    const MethodArgs& a = call.args;
    const Project proj = ProjectChecked(call.db, a.Text(0), a.Int(2));
    const int imgId = a.Int(1);
    // Image id 0 is what the client sends when nothing is selected.
    if (imgId == 0)
        Refuse(QStringLiteral("Nenhuma imagem selecionada."));
    const auto img = ImageOf(call.db, proj, imgId);
    if (!img)
        Refuse(QStringLiteral("Imagem %1 não encontrada.").arg(imgId));
    {
        // Deleting the row and scheduling the file's removal share one transaction, so neither
        // happens if the commit fails.
        Transaction tx(call.db);
        Statement del(call.db, "DELETE FROM imagens_cortadas WHERE id = ?1");
        del.Bind(1, qint64(imgId));
        del.Exec();
        ScheduleRemoval(call.db, img->arquivo);
        tx.Commit();
    }
    // The file is removed only after the commit, when the row is already gone.
    CompleteRemoval(call.db, call.images, img->arquivo);
    return QStringLiteral("Imagem %1 excluída.").arg(imgId);
}

// Arguments are name, project id, parcel, observation, status. The checks run first, and the
// update runs only once every check has passed.
QJsonValue AlterarStatus(MethodCall& call)
{
    const MethodArgs& a = call.args;
    const Project proj = ProjectChecked(call.db, a.Text(0), a.Int(1));
    const int loteId = a.Int(2);
    const int obsId = a.Int(3);
    const int status = a.Int(4);
    {
        Statement st(call.db, "SELECT 1 FROM lotes WHERE projeto_id = ?1 AND id = ?2");
        st.Bind(1, qint64(proj.id)).Bind(2, qint64(loteId));
        if (!st.Step())
            Refuse(QStringLiteral("Lote %1 não encontrado no projeto \"%2\".")
                       .arg(loteId)
                       .arg(proj.nome));
    }
    if (status != 1 && status != 2)
        Refuse(QStringLiteral("Status %1 inválido: use 1 (OK) ou 2 (revisar).").arg(status));
    // Status 1 needs observation 0.
    if (status == 1 && obsId != 0)
        Refuse(QStringLiteral("Um lote OK não leva observação."));
    // Status 2 needs an observation of this same project.
    if (status == 2) {
        Statement st(call.db, "SELECT 1 FROM obs_lotes WHERE id = ?1 AND projeto_id = ?2");
        st.Bind(1, qint64(obsId)).Bind(2, qint64(proj.id));
        if (!st.Step())
            Refuse(QStringLiteral("Observação %1 não encontrada neste projeto.").arg(obsId));
    }
    Transaction tx(call.db);
    Statement up(call.db, "UPDATE lotes SET status = ?3, obs_id = ?4, alterado_por = ?5, "
                          "alterado_em = ?6 WHERE projeto_id = ?1 AND id = ?2");
    up.Bind(1, qint64(proj.id))
        .Bind(2, qint64(loteId))
        .Bind(3, StatusText(status))
        .Bind(4, status == 2 ? QVariant(obsId) : QVariant())
        .Bind(5, qint64(*call.context.userId))
        .Bind(6, NowStamp());
    up.Exec();
    tx.Commit();
    return status == 1 ? QStringLiteral("Lote %1 marcado como OK.").arg(loteId)
                       : QStringLiteral("Lote %1 marcado para revisão.").arg(loteId);
}

} // namespace server::handlers
