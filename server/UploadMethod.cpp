// The three uploads of a cut image: new or replacing, as PNG bytes or as
// their Base64 text.

#include "Failpoints.h"
#include "MethodHandlers.h"
#include "core/Base64.h"

#include <QFile>

namespace server::handlers {

namespace {

// The PNG bytes of the call: checked against the Size the client gave.
QByteArray PngOf(MethodCall& call)
{
    const MethodArgs& a = call.args;
    const qint64 size = a.Int64(5);
    if (call.name == QLatin1String("SubirImagemCortada")) {
        QByteArray png = a.Bytes(6);
        if (size != png.size())
            Refuse(QStringLiteral("O tamanho informado (%1) não confere com a imagem (%2 bytes).")
                       .arg(size)
                       .arg(png.size()));
        return png;
    }
    const QString text = a.Text(6);
    const qint64 textBytes = text.toUtf8().size();
    if (size != textBytes)
        Refuse(QStringLiteral("O tamanho informado (%1) não confere com o texto (%2 bytes).")
                   .arg(size)
                   .arg(textBytes));
    const auto decoded = core::TryDecodeBase64(text);
    if (!decoded)
        Refuse(QStringLiteral("A imagem enviada não é um texto Base64 válido."));
    return *decoded;
}

} // namespace

QJsonValue SubirImagem(MethodCall& call)
{
    const MethodArgs& a = call.args;
    const int id = a.Int(1);
    const int loteId = a.Int(2);
    const int userId = a.Int(3);
    const Project proj = ProjectChecked(call.db, a.Text(0), a.Int(4));
    const QByteArray png = PngOf(call);
    if (!IsPngImage(png))
        Refuse(QStringLiteral("A imagem enviada não é uma imagem PNG válida."));
    if (loteId <= 0)
        Refuse(QStringLiteral("Lote %1 inválido.").arg(loteId));
    std::optional<StoredImage> old;
    if (id != 0) {
        old = ImageOf(call.db, proj, id);
        if (!old)
            Refuse(QStringLiteral("Imagem %1 não encontrada.").arg(id));
        if (old->loteId != loteId)
            Refuse(QStringLiteral("A imagem %1 não pertence ao lote %2.").arg(id).arg(loteId));
    }

    // File first, row second, both or neither: the new file gets a name no
    // row uses yet, so a crash anywhere leaves only files that start-up removes.
    QString temp;
    try {
        temp = call.images.WriteTemporary(png);
    } catch (const std::runtime_error&) {
        Refuse(QStringLiteral("A imagem não pôde ser gravada no servidor."));
    }
    Failpoint("upload-after-temp");
    QString published;
    int newId = id;
    Database& db = call.db;
    try {
        Transaction tx(db);
        published = call.images.Publish(temp);
        temp.clear();
        Failpoint("upload-after-rename");
        if (old) {
            Statement up(db, "UPDATE imagens_cortadas SET arquivo = ?1, dthr = ?2, usuario_id = ?3 "
                             "WHERE id = ?4");
            up.Bind(1, published).Bind(2, NowStamp()).Bind(3, qint64(userId)).Bind(4, qint64(id));
            up.Exec();
        } else {
            Statement ins(
                db, "INSERT INTO imagens_cortadas(projeto_id, lote_id, usuario_id, "
                    "nome_foto, diretorio, arquivo, dthr) VALUES(?1, ?2, ?3, '', ?4, ?5, ?6)");
            ins.Bind(1, qint64(proj.id))
                .Bind(2, qint64(loteId))
                .Bind(3, qint64(userId))
                .Bind(4, QStringLiteral("%1/%2").arg(proj.nome).arg(loteId))
                .Bind(5, published)
                .Bind(6, NowStamp());
            ins.Exec();
            newId = static_cast<int>(db.LastInsertId());
            Statement name2(db, "UPDATE imagens_cortadas SET nome_foto = ?1 WHERE id = ?2");
            name2.Bind(1, QStringLiteral("fachada_%1_%2.png").arg(loteId).arg(newId))
                .Bind(2, qint64(newId));
            name2.Exec();
        }
        Failpoint("upload-before-commit");
        tx.Commit();
    } catch (...) {
        if (!temp.isEmpty())
            QFile::remove(temp);
        if (!published.isEmpty())
            call.images.Remove(published);
        throw;
    }
    Failpoint("upload-after-commit");
    if (old)
        call.images.Remove(old->arquivo);
    if (call.name == QLatin1String("SubirImagemCortada3"))
        return old ? QStringLiteral("Imagem %1 substituída com sucesso!").arg(newId)
                   : QStringLiteral("Imagem %1 salva com sucesso!").arg(newId);
    return newId;
}

} // namespace server::handlers
