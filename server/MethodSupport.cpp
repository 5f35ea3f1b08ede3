/*
 * Helpers the handlers share: Refuse throws a server error whose message reaches the user, stamps
 * are UTC ISO text with milliseconds, and lookups tie an image to its project. A stored file is
 * removed in two steps: ScheduleRemoval records its name inside the caller's transaction, and
 * CompleteRemoval deletes the file after the commit, then drops the record.
 */
#include "MethodSupport.h"

#include "ClientText.h"
#include "remote/RemoteError.h"

#include <QDateTime>

namespace server {

void Refuse(const QString& message)
{
    throw EMethodError(remote::ErrorCode::ServerError, message);
}

QString NowStamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QVariant StampValue(const QString& text)
{
    const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text that does not parse gives a null QVariant rather than an invalid date.
    return dt.isValid() ? QVariant(dt) : QVariant();
}

remote::Field F(const char* name, remote::FieldType type, int size)
{
    return remote::Field{QString::fromLatin1(name), type, size};
}

QJsonValue ListOf(const remote::DataSet& ds)
{
    TFDJSONDataSets list;
    list.Add(ds);
    return list.ToJson();
}

Project ProjectNamed(Database& db, const QString& nome)
{
    Statement st(db, "SELECT id, nome FROM projetos WHERE nome = ?1");
    st.Bind(1, nome);
    if (!st.Step())
        Refuse(QStringLiteral("Projeto \"%1\" não encontrado.").arg(Quoted(nome)));
    return Project{static_cast<int>(st.Int(0)), st.Text(1)};
}

Project ProjectChecked(Database& db, const QString& nome, int projId)
{
    const Project p = ProjectNamed(db, nome);
    if (p.id != projId)
        Refuse(QStringLiteral("O projeto \"%1\" não tem o id %2.").arg(Quoted(nome)).arg(projId));
    return p;
}

std::optional<StoredImage> ImageOf(Database& db, const Project& p, int id)
{
    Statement st(
        db, "SELECT id, lote_id, arquivo FROM imagens_cortadas WHERE projeto_id = ?1 AND id = ?2");
    // Matching on the project as well makes an image id from another project read as absent.
    st.Bind(1, qint64(p.id)).Bind(2, qint64(id));
    if (!st.Step())
        return std::nullopt;
    return StoredImage{static_cast<int>(st.Int(0)), static_cast<int>(st.Int(1)), st.Text(2)};
}

void ScheduleRemoval(Database& db, const QString& fileName)
{
    // OR IGNORE keeps a single record when one file is scheduled twice.
    Statement st(db, "INSERT OR IGNORE INTO imagens_removidas(arquivo) VALUES(?1)");
    st.Bind(1, fileName);
    st.Exec();
}

void CompleteRemoval(Database& db, const ImageStore& images, const QString& fileName)
{
    // The file goes first, so a crash before the delete leaves a record whose file is already
    // gone, which Remove accepts.
    images.Remove(fileName);
    Transaction tx(db);
    Statement st(db, "DELETE FROM imagens_removidas WHERE arquivo = ?1");
    st.Bind(1, fileName);
    st.Exec();
    tx.Commit();
}

} // namespace server
