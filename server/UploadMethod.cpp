// The three uploads of a cut image: new or replacing, as PNG bytes or as
// their Base64 text.

#include "Failpoints.h"
#include "MethodHandlers.h"
#include "core/Base64.h"
#include "remote/RemoteError.h"

namespace server::handlers {

namespace {

// A refusal the operator can act on (the image or the parcel): the upload
// whose answer is a text answers it as that text, for the window to show.
class EUploadRefused : public EMethodError
{
public:
    explicit EUploadRefused(const QString& message)
        : EMethodError(remote::ErrorCode::ServerError, message)
    {
    }
};

[[noreturn]] void RefuseUpload(const QString& message)
{
    throw EUploadRefused(message);
}

QString MiB(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

void CheckImageSize(const MethodCall& call, qint64 bytes)
{
    if (bytes > call.maxImageBytes)
        RefuseUpload(QStringLiteral("A imagem tem %1 MiB; o servidor aceita imagens de até %2 MiB.")
                         .arg(MiB(bytes), MiB(call.maxImageBytes)));
}

// The PNG bytes of the call: checked against the Size the client gave.
QByteArray PngOf(MethodCall& call)
{
    const MethodArgs& a = call.args;
    const qint64 size = a.Int64(5);
    // What the Size already says is too large is refused before the text is
    // taken out of the request, which costs several times its size.
    const bool stream = call.name == QLatin1String("SubirImagemCortada");
    CheckImageSize(call, stream ? size : size / 4 * 3 - 2);
    // So is a request that, all of it Base64 in lines of 76 characters (80
    // bytes each in JSON) but for room for the other inputs, would carry an
    // image too large, whatever its Size says.
    if (!a.IsAttached(6)) {
        constexpr qint64 room = 64 * 1024;
        CheckImageSize(call, std::max<qint64>(0, call.context.requestBytes - room) / 80 * 57);
    }
    if (stream) {
        QByteArray png = a.Bytes(6);
        if (size != png.size())
            Refuse(QStringLiteral("O tamanho informado (%1) não confere com a imagem (%2 bytes).")
                       .arg(size)
                       .arg(png.size()));
        CheckImageSize(call, png.size());
        return png;
    }
    const QByteArray text = a.Utf8(6);
    const qint64 textBytes = text.size();
    if (size != textBytes)
        Refuse(QStringLiteral("O tamanho informado (%1) não confere com o texto (%2 bytes).")
                   .arg(size)
                   .arg(textBytes));
    // Base64 carries 3 bytes in 4 characters: refuse before decoding what is too large.
    CheckImageSize(call, textBytes / 4 * 3 - 2);
    const auto decoded = core::TryDecodeBase64(text);
    if (!decoded)
        RefuseUpload(QStringLiteral("A imagem enviada não é um texto Base64 válido."));
    CheckImageSize(call, decoded->size());
    return *decoded;
}

void CheckParcel(Database& db, const Project& proj, int loteId)
{
    // Ids start at 1: anything else is no parcel id at all, a fault of the caller.
    if (loteId <= 0)
        Refuse(QStringLiteral("Lote %1 inválido.").arg(loteId));
    Statement st(db, "SELECT 1 FROM lotes WHERE projeto_id = ?1 AND id = ?2");
    st.Bind(1, qint64(proj.id)).Bind(2, qint64(loteId));
    if (!st.Step())
        RefuseUpload(
            QStringLiteral("Lote %1 não encontrado no projeto \"%2\".").arg(loteId).arg(proj.nome));
}

// Stores the image: the file under its temporary name first, then its row
// (and, for a replacement, the old file's removal) in one transaction, then
// the file under its own name. A crash before the commit leaves a temporary
// that start-up discards; after it, one that start-up renames into place.
int Store(MethodCall& call, const Project& proj, const std::optional<StoredImage>& old,
          const QByteArray& png)
{
    const MethodArgs& a = call.args;
    const int loteId = a.Int(2);
    const int userId = a.Int(3);
    Database& db = call.db;
    const QString file = ImageStore::NewImageName();
    try {
        call.images.WriteTemporary(file, png);
    } catch (const std::runtime_error&) {
        Refuse(QStringLiteral("A imagem não pôde ser gravada no servidor."));
    }
    Failpoint("upload-after-temp");
    int newId = old ? old->id : 0;
    QString replaced;
    try {
        Transaction tx(db);
        if (old) {
            // Read again inside the transaction: another call may have replaced
            // or deleted the image since it was checked.
            Statement cur(db, "SELECT arquivo FROM imagens_cortadas WHERE id = ?1");
            cur.Bind(1, qint64(old->id));
            if (!cur.Step())
                Refuse(QStringLiteral("Imagem %1 não encontrada.").arg(old->id));
            replaced = cur.Text(0);
            Statement up(db, "UPDATE imagens_cortadas SET arquivo = ?1, dthr = ?2, usuario_id = ?3 "
                             "WHERE id = ?4");
            up.Bind(1, file).Bind(2, NowStamp()).Bind(3, qint64(userId)).Bind(4, qint64(old->id));
            up.Exec();
            ScheduleRemoval(db, replaced);
        } else {
            Statement ins(
                db, "INSERT INTO imagens_cortadas(projeto_id, lote_id, usuario_id, "
                    "nome_foto, diretorio, arquivo, dthr) VALUES(?1, ?2, ?3, '', ?4, ?5, ?6)");
            ins.Bind(1, qint64(proj.id))
                .Bind(2, qint64(loteId))
                .Bind(3, qint64(userId))
                .Bind(4, QStringLiteral("%1/%2").arg(proj.nome).arg(loteId))
                .Bind(5, file)
                .Bind(6, NowStamp());
            ins.Exec();
            newId = static_cast<int>(db.LastInsertId());
            Statement name(db, "UPDATE imagens_cortadas SET nome_foto = ?1 WHERE id = ?2");
            name.Bind(1, QStringLiteral("fachada_%1_%2.png").arg(loteId).arg(newId))
                .Bind(2, qint64(newId));
            name.Exec();
        }
        Failpoint("upload-before-commit");
        tx.Commit();
    } catch (...) {
        call.images.DiscardTemporary(file);
        throw;
    }
    Failpoint("upload-after-commit");
    try {
        call.images.Publish(file);
    } catch (const std::runtime_error& e) {
        // The row is committed and its bytes are on disk: the next start renames them.
        qWarning("fpcserver: %s", e.what());
    }
    Failpoint("upload-after-rename");
    if (!replaced.isEmpty())
        CompleteRemoval(db, call.images, replaced);
    return newId;
}

QJsonValue Upload(MethodCall& call)
{
    const MethodArgs& a = call.args;
    const int id = a.Int(1);
    const int loteId = a.Int(2);
    const Project proj = ProjectChecked(call.db, a.Text(0), a.Int(4));
    const QByteArray png = PngOf(call);
    if (!IsPngImage(png))
        RefuseUpload(QStringLiteral("A imagem enviada não é uma imagem PNG válida."));
    // The image to replace first: an id that names no image of this parcel is
    // a fault of the call, whatever the parcel.
    std::optional<StoredImage> old;
    if (id != 0) {
        old = ImageOf(call.db, proj, id);
        if (!old)
            Refuse(QStringLiteral("Imagem %1 não encontrada.").arg(id));
        if (old->loteId != loteId)
            Refuse(QStringLiteral("A imagem %1 não pertence ao lote %2.").arg(id).arg(loteId));
    }
    CheckParcel(call.db, proj, loteId);
    const int newId = Store(call, proj, old, png);
    if (call.name == QLatin1String("SubirImagemCortada3"))
        return old ? QStringLiteral("Imagem %1 substituída com sucesso!").arg(newId)
                   : QStringLiteral("Imagem %1 salva com sucesso!").arg(newId);
    return newId;
}

} // namespace

QJsonValue SubirImagem(MethodCall& call)
{
    try {
        return Upload(call);
    } catch (const EUploadRefused& e) {
        if (call.name == QLatin1String("SubirImagemCortada3"))
            return e.Message();
        throw;
    }
}

} // namespace server::handlers
