#include "ServerMethods.h"

#include "Failpoints.h"
#include "FramePaths.h"
#include "Passwords.h"
#include "core/Base64.h"
#include "remote/DataSets.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <limits>

namespace server {

using remote::FieldType;
using remote::ParamType;
namespace code = remote::ErrorCode;

namespace {

// ---------------------------------------------------------------- signatures

struct MethodEntry
{
    remote::MethodSignature sig;
    int userIdOrdinal = -1; // the input that names the caller, checked against the session
};

const QMap<QString, MethodEntry>& Entries()
{
    static const QMap<QString, MethodEntry> entries = [] {
        QMap<QString, MethodEntry> m;
        const auto add = [&](const char* name, std::vector<remote::ParamInfo> inputs,
                             std::optional<ParamType> result, int userIdOrdinal = -1) {
            const QString full =
                QString::fromLatin1(remote::wire::ClassPrefix) + QLatin1String(name);
            MethodEntry s;
            s.sig.method = full;
            s.sig.inputs = QVector<remote::ParamInfo>(inputs.begin(), inputs.end());
            s.sig.result = result;
            s.userIdOrdinal = userIdOrdinal;
            m.insert(full, s);
        };
        const auto P = [](const char* n, ParamType t) {
            return remote::ParamInfo{QString::fromLatin1(n), t};
        };
        const auto projeto = P("Projeto", ParamType::Text);
        add("DSServerModuleCreate", {P("Sender", ParamType::Json)}, std::nullopt);
        add("DSServerModuleDestroy", {P("Sender", ParamType::Json)}, std::nullopt);
        add("RetornarProjetos", {}, ParamType::DataSets);
        add("Login", {P("Usuario", ParamType::Text), P("Senha", ParamType::Text)},
            ParamType::DataSets);
        add("RetornaFotos360", {projeto}, ParamType::Text);
        add("RetornaLotes", {projeto}, ParamType::Text);
        add("RetornaLotesWKT", {projeto}, ParamType::DataSets);
        add("RetornaLotesNoGeom", {projeto}, ParamType::DataSets);
        add("RetornaFoto360Local", {projeto, P("Frame", ParamType::Text)}, ParamType::Text);
        add("RetornaObsLotes", {projeto}, ParamType::DataSets);
        add("RetornaCompLotes", {projeto}, ParamType::DataSets);
        add("RetornarImagemCortada", {projeto, P("Id", ParamType::Int32)}, ParamType::Text);
        const auto upload = [&](const char* name, ParamType streamType, ParamType result) {
            add(name,
                {projeto, P("Id", ParamType::Int32), P("LoteId", ParamType::Int32),
                 P("UserID", ParamType::Int32), P("ProjID", ParamType::Int32),
                 P("Size", ParamType::Int64), P("ASetStream", streamType)},
                result, 3);
        };
        upload("SubirImagemCortada", ParamType::Stream, ParamType::Int32);
        upload("SubirImagemCortada2", ParamType::Text, ParamType::Int32);
        upload("SubirImagemCortada3", ParamType::Text, ParamType::Text);
        add("RetornarListaImagensCortadas", {projeto, P("LoteId", ParamType::Int32)},
            ParamType::DataSets);
        add("ExcluirImagemCortada",
            {projeto, P("ImgID", ParamType::Int32), P("ProjID", ParamType::Int32),
             P("UserID", ParamType::Int32)},
            ParamType::Text, 3);
        add("AlterarStatusLote",
            {projeto, P("ProjID", ParamType::Int32), P("LoteID", ParamType::Int32),
             P("ObsID", ParamType::Int32), P("Status", ParamType::Int32)},
            ParamType::Text);
        return m;
    }();
    return entries;
}

// ---------------------------------------------------------------- arguments

// Inputs of one call, checked against the method's signature.
class Args
{
public:
    Args(const MethodEntry& entry, const QJsonArray& params) : FEntry(entry), FParams(params)
    {
        const auto& inputs = entry.sig.inputs;
        if (params.size() != inputs.size())
            throw EMethodError(code::InvalidParams, QStringLiteral("%1 takes %2 parameters, not %3")
                                                        .arg(entry.sig.method)
                                                        .arg(inputs.size())
                                                        .arg(params.size()));
        for (int i = 0; i < inputs.size(); ++i)
            Check(i);
    }

    QString Text(int i) const { return FParams.at(i).toString(); }
    qint32 Int(int i) const { return static_cast<qint32>(FParams.at(i).toInteger()); }
    qint64 Int64(int i) const { return FParams.at(i).toInteger(); }
    QByteArray Bytes(int i) const
    {
        QByteArray b;
        remote::wire::Base64ToBytes(FParams.at(i).toString(), b);
        return b;
    }

private:
    [[noreturn]] void Bad(int i, const char* what) const
    {
        const auto& p = FEntry.sig.inputs[i];
        throw EMethodError(code::InvalidParams,
                           QStringLiteral("Parameter %1 (%2) of %3 must be %4")
                               .arg(i)
                               .arg(p.name, FEntry.sig.method, QLatin1String(what)));
    }

    void Check(int i) const
    {
        const QJsonValue v = FParams.at(i);
        const auto integral = [&](qint64 lo, qint64 hi) {
            if (!v.isDouble())
                return false;
            const qint64 x = v.toInteger(std::numeric_limits<qint64>::min());
            return x != std::numeric_limits<qint64>::min() && x >= lo && x <= hi;
        };
        switch (FEntry.sig.inputs[i].type) {
        case ParamType::Text:
            if (!v.isString())
                Bad(i, "a text");
            break;
        case ParamType::Int32:
            if (!integral(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()))
                Bad(i, "a 32-bit integer");
            break;
        case ParamType::Int64:
            if (!integral(std::numeric_limits<qint64>::min() + 1,
                          std::numeric_limits<qint64>::max()))
                Bad(i, "a 64-bit integer");
            break;
        case ParamType::Stream: {
            QByteArray b;
            if (!v.isString() || !remote::wire::Base64ToBytes(v.toString(), b))
                Bad(i, "a stream (Base64)");
            break;
        }
        case ParamType::Json:
            if (!v.isObject() && !v.isNull())
                Bad(i, "a JSON object or null");
            break;
        case ParamType::DataSets:
            if (!v.isObject() && !v.isNull())
                Bad(i, "a data-set list or null");
            break;
        }
    }

    const MethodEntry& FEntry;
    const QJsonArray& FParams;
};

// ---------------------------------------------------------------- helpers

[[noreturn]] void Refuse(const QString& message)
{
    throw EMethodError(code::ServerError, message);
}

QString NowStamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QVariant StampValue(const QString& text)
{
    const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    return dt.isValid() ? QVariant(dt) : QVariant();
}

remote::Field F(const char* name, FieldType type, int size = 0)
{
    return remote::Field{QString::fromLatin1(name), type, size};
}

QJsonValue ListOf(const remote::DataSet& ds)
{
    TFDJSONDataSets list;
    list.Add(ds);
    return list.ToJson();
}

QVariant IntOrNull(const Statement& st, int column)
{
    return st.IsNull(column) ? QVariant() : QVariant(static_cast<qint32>(st.Int(column)));
}

QString StatusText(int status)
{
    return status == 1 ? QStringLiteral("ok") : QStringLiteral("revisar");
}

} // namespace

// ---------------------------------------------------------------- schema

void TServerMethods2::CreateSchema(Database& db)
{
    db.ExecScript(R"sql(
CREATE TABLE IF NOT EXISTS usuarios(
    id INTEGER PRIMARY KEY,
    nome TEXT NOT NULL UNIQUE,
    senha_hash TEXT NOT NULL,
    tipousuario INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS projetos(
    id INTEGER PRIMARY KEY,
    nome TEXT NOT NULL UNIQUE,
    os TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS obs_lotes(
    id INTEGER PRIMARY KEY,
    projeto_id INTEGER NOT NULL REFERENCES projetos(id),
    obs TEXT NOT NULL,
    UNIQUE(projeto_id, obs));
CREATE TABLE IF NOT EXISTS lotes(
    projeto_id INTEGER NOT NULL REFERENCES projetos(id),
    id INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT '',
    obs_id INTEGER REFERENCES obs_lotes(id),
    anel TEXT,
    alterado_por INTEGER REFERENCES usuarios(id),
    alterado_em TEXT,
    PRIMARY KEY(projeto_id, id));
CREATE TABLE IF NOT EXISTS fotos360(
    projeto_id INTEGER NOT NULL REFERENCES projetos(id),
    frame TEXT NOT NULL,
    x REAL NOT NULL,
    y REAL NOT NULL,
    PRIMARY KEY(projeto_id, frame));
CREATE TABLE IF NOT EXISTS imagens_cortadas(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    projeto_id INTEGER NOT NULL REFERENCES projetos(id),
    lote_id INTEGER NOT NULL,
    usuario_id INTEGER NOT NULL REFERENCES usuarios(id),
    nome_foto TEXT NOT NULL,
    diretorio TEXT NOT NULL,
    arquivo TEXT NOT NULL UNIQUE,
    dthr TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS imagens_por_lote ON imagens_cortadas(projeto_id, lote_id);
)sql");
}

TServerMethods2::TServerMethods2(Database& db, ServerPaths paths)
    : FDb(db), FPaths(std::move(paths)), FImages(FPaths.images)
{
    CreateSchema(FDb);
    QSet<QString> referenced;
    Statement st(FDb, "SELECT arquivo FROM imagens_cortadas");
    while (st.Step())
        referenced.insert(st.Text(0));
    FImages.CleanUp(referenced);
}

const remote::MethodSignature* TServerMethods2::Signature(const QString& method)
{
    const auto& entries = Entries();
    const auto it = entries.find(method);
    return it == entries.end() ? nullptr : &it->sig;
}

QStringList TServerMethods2::MethodNames()
{
    return Entries().keys();
}

// ---------------------------------------------------------------- the methods

namespace {

struct Project
{
    int id;
    QString nome;
};

Project ProjectNamed(Database& db, const QString& nome)
{
    Statement st(db, "SELECT id, nome FROM projetos WHERE nome = ?1");
    st.Bind(1, nome);
    if (!st.Step())
        Refuse(QStringLiteral("Projeto \"%1\" não encontrado.").arg(nome));
    return Project{static_cast<int>(st.Int(0)), st.Text(1)};
}

// Where both the name and the id of the project come, they must agree.
Project ProjectChecked(Database& db, const QString& nome, int projId)
{
    const Project p = ProjectNamed(db, nome);
    if (p.id != projId)
        Refuse(QStringLiteral("O projeto \"%1\" não tem o id %2.").arg(nome).arg(projId));
    return p;
}

QJsonValue DoLogin(Database& db, const Args& a, CallContext& ctx)
{
    remote::DataSet ds{QStringLiteral("usuarios"),
                       {F("id", FieldType::Integer), F("nome", FieldType::Text, 100),
                        F("tipousuario", FieldType::Integer)},
                       {}};
    Statement st(db, "SELECT id, nome, tipousuario, senha_hash FROM usuarios WHERE nome = ?1");
    st.Bind(1, a.Text(0));
    bool ok = false;
    if (st.Step()) {
        ok = VerifyPassword(st.Text(3), a.Text(1));
        if (ok)
            ds.rows.append({QVariant(static_cast<qint32>(st.Int(0))), st.Text(1),
                            QVariant(static_cast<qint32>(st.Int(2)))});
    } else {
        VerifyDummy(a.Text(1)); // an unknown name costs as much as a wrong password
    }
    ctx.loggedIn = ok ? std::optional<int>(static_cast<int>(st.Int(0))) : std::nullopt;
    return ListOf(ds);
}

QJsonValue DoProjetos(Database& db)
{
    remote::DataSet ds{QStringLiteral("projetos"),
                       {F("id", FieldType::Integer), F("nome", FieldType::Text, 100),
                        F("os", FieldType::Text, 100)},
                       {}};
    Statement st(db, "SELECT id, nome, os FROM projetos ORDER BY id");
    while (st.Step())
        ds.rows.append({QVariant(static_cast<qint32>(st.Int(0))), st.Text(1), st.Text(2)});
    return ListOf(ds);
}

QJsonArray RingOf(const QString& stored)
{
    return QJsonDocument::fromJson(stored.toUtf8()).array();
}

QString WktOf(const QJsonArray& ring)
{
    if (ring.isEmpty())
        return QString();
    QStringList points;
    for (const QJsonValue& p : ring) {
        const QJsonArray xy = p.toArray();
        points << QString::number(xy.at(0).toDouble(), 'g', 17) + QLatin1Char(' ') +
                      QString::number(xy.at(1).toDouble(), 'g', 17);
    }
    return QStringLiteral("POLYGON ((%1))").arg(points.join(QStringLiteral(", ")));
}

QJsonValue DoLotesGeoJson(Database& db, const Project& p)
{
    QJsonArray features;
    Statement st(db, "SELECT id, status, anel FROM lotes WHERE projeto_id = ?1 ORDER BY id");
    st.Bind(1, qint64(p.id));
    while (st.Step()) {
        const QJsonArray ring = RingOf(st.Text(2));
        features.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("Feature")},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("id"), st.Int(0)},
                                                       {QStringLiteral("status"), st.Text(1)}}},
            {QStringLiteral("geometry"),
             ring.isEmpty()
                 ? QJsonValue(QJsonValue::Null)
                 : QJsonValue(QJsonObject{{QStringLiteral("type"), QStringLiteral("Polygon")},
                                          {QStringLiteral("coordinates"), QJsonArray{ring}}})}});
    }
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                  {QStringLiteral("features"), features}})
            .toJson(QJsonDocument::Compact));
}

QJsonValue DoFotos360(Database& db, const Project& p)
{
    QJsonArray features;
    Statement st(db, "SELECT frame, x, y FROM fotos360 WHERE projeto_id = ?1 ORDER BY frame");
    st.Bind(1, qint64(p.id));
    while (st.Step()) {
        features.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("Feature")},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("frame"), st.Text(0)}}},
            {QStringLiteral("geometry"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("Point")},
                         {QStringLiteral("coordinates"), QJsonArray{st.Real(1), st.Real(2)}}}}});
    }
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                  {QStringLiteral("features"), features}})
            .toJson(QJsonDocument::Compact));
}

QJsonValue DoLotesNoGeom(Database& db, const Project& p, bool withWkt)
{
    remote::DataSet ds{QStringLiteral("lotes"),
                       {F("id", FieldType::Integer), F("status", FieldType::Text, 10)},
                       {}};
    if (withWkt)
        ds.fields.append(F("wkt", FieldType::Memo));
    Statement st(db, "SELECT id, status, anel FROM lotes WHERE projeto_id = ?1 ORDER BY id");
    st.Bind(1, qint64(p.id));
    while (st.Step()) {
        QVector<QVariant> row{QVariant(static_cast<qint32>(st.Int(0))), st.Text(1)};
        if (withWkt)
            row.append(WktOf(RingOf(st.Text(2))));
        ds.rows.append(row);
    }
    return ListOf(ds);
}

QJsonValue DoCompLotes(Database& db, const Project& p)
{
    remote::DataSet ds{QStringLiteral("comp_lotes"),
                       {F("id", FieldType::Integer), F("status", FieldType::Text, 10),
                        F("obs_id", FieldType::Integer), F("obs", FieldType::Memo),
                        F("imagens", FieldType::Integer), F("alterado_em", FieldType::TimeStamp)},
                       {}};
    Statement st(db, R"sql(
SELECT l.id, l.status, l.obs_id, o.obs,
       (SELECT COUNT(*) FROM imagens_cortadas i WHERE i.projeto_id = l.projeto_id AND i.lote_id = l.id),
       l.alterado_em
FROM lotes l LEFT JOIN obs_lotes o ON o.id = l.obs_id
WHERE l.projeto_id = ?1 ORDER BY l.id)sql");
    st.Bind(1, qint64(p.id));
    while (st.Step())
        ds.rows.append({QVariant(static_cast<qint32>(st.Int(0))), st.Text(1), IntOrNull(st, 2),
                        st.IsNull(3) ? QVariant() : QVariant(st.Text(3)),
                        QVariant(static_cast<qint32>(st.Int(4))),
                        st.IsNull(5) ? QVariant() : StampValue(st.Text(5))});
    return ListOf(ds);
}

QJsonValue DoObsLotes(Database& db, const Project& p)
{
    remote::DataSet ds{
        QStringLiteral("obs_lotes"), {F("id", FieldType::Integer), F("obs", FieldType::Memo)}, {}};
    Statement st(db, "SELECT id, obs FROM obs_lotes WHERE projeto_id = ?1 ORDER BY id");
    st.Bind(1, qint64(p.id));
    while (st.Step())
        ds.rows.append({QVariant(static_cast<qint32>(st.Int(0))), st.Text(1)});
    return ListOf(ds);
}

QJsonValue DoListaImagens(Database& db, const Project& p, int loteId)
{
    remote::DataSet ds{QStringLiteral("fotos_fachada"),
                       {F("id", FieldType::Integer), F("nome_foto", FieldType::Memo),
                        F("diretorio", FieldType::Memo), F("lote_id", FieldType::Integer),
                        F("dthr", FieldType::TimeStamp)},
                       {}};
    Statement st(db, "SELECT id, nome_foto, diretorio, lote_id, dthr FROM imagens_cortadas "
                     "WHERE projeto_id = ?1 AND lote_id = ?2 ORDER BY id");
    st.Bind(1, qint64(p.id)).Bind(2, qint64(loteId));
    while (st.Step())
        ds.rows.append({QVariant(static_cast<qint32>(st.Int(0))), st.Text(1), st.Text(2),
                        QVariant(static_cast<qint32>(st.Int(3))), StampValue(st.Text(4))});
    return ListOf(ds);
}

struct StoredImage
{
    int id;
    int loteId;
    QString arquivo;
};

std::optional<StoredImage> ImageOf(Database& db, const Project& p, int id)
{
    Statement st(
        db, "SELECT id, lote_id, arquivo FROM imagens_cortadas WHERE projeto_id = ?1 AND id = ?2");
    st.Bind(1, qint64(p.id)).Bind(2, qint64(id));
    if (!st.Step())
        return std::nullopt;
    return StoredImage{static_cast<int>(st.Int(0)), static_cast<int>(st.Int(1)), st.Text(2)};
}

} // namespace

QJsonValue TServerMethods2::Invoke(const QString& method, const QJsonArray& params,
                                   CallContext& ctx)
{
    const auto& entries = Entries();
    const auto it = entries.find(method);
    if (it == entries.end())
        throw EMethodError(code::MethodNotFound, QStringLiteral("Method %1 not found").arg(method));
    const MethodEntry& entry = *it;
    const QString name = method.mid(static_cast<qsizetype>(qstrlen(remote::wire::ClassPrefix)));
    const bool isLogin = name == QLatin1String("Login");
    if (!isLogin && !ctx.userId)
        throw EMethodError(code::NotLoggedIn,
                           QStringLiteral("Faça o login antes de chamar %1.").arg(name));
    const Args a(entry, params);
    if (entry.userIdOrdinal >= 0 && a.Int(entry.userIdOrdinal) != *ctx.userId)
        throw EMethodError(code::Forbidden,
                           QStringLiteral("O usuário %1 não é o usuário desta sessão.")
                               .arg(a.Int(entry.userIdOrdinal)));

    if (isLogin)
        return DoLogin(FDb, a, ctx);
    if (name == QLatin1String("DSServerModuleCreate") ||
        name == QLatin1String("DSServerModuleDestroy"))
        return QJsonValue(QJsonValue::Null); // module life is the server's own: nothing to do
    if (name == QLatin1String("RetornarProjetos"))
        return DoProjetos(FDb);

    const Project p = ProjectNamed(FDb, a.Text(0));
    if (name == QLatin1String("RetornaFotos360"))
        return DoFotos360(FDb, p);
    if (name == QLatin1String("RetornaLotes"))
        return DoLotesGeoJson(FDb, p);
    if (name == QLatin1String("RetornaLotesWKT"))
        return DoLotesNoGeom(FDb, p, true);
    if (name == QLatin1String("RetornaLotesNoGeom"))
        return DoLotesNoGeom(FDb, p, false);
    if (name == QLatin1String("RetornaObsLotes"))
        return DoObsLotes(FDb, p);
    if (name == QLatin1String("RetornaCompLotes"))
        return DoCompLotes(FDb, p);
    if (name == QLatin1String("RetornarListaImagensCortadas"))
        return DoListaImagens(FDb, p, a.Int(1));
    if (name == QLatin1String("RetornaFoto360Local")) {
        const auto path = ResolveFrame(FPaths.localPhotos, a.Text(1));
        return path ? *path : QString();
    }
    if (name == QLatin1String("RetornarImagemCortada")) {
        const auto img = ImageOf(FDb, p, a.Int(1));
        if (!img)
            Refuse(QStringLiteral("Imagem %1 não encontrada.").arg(a.Int(1)));
        try {
            return core::EncodeBase64(FImages.Read(img->arquivo));
        } catch (const std::runtime_error&) {
            Refuse(QStringLiteral("O arquivo da imagem %1 não pode ser lido.").arg(img->id));
        }
    }
    if (name.startsWith(QLatin1String("SubirImagemCortada"))) {
        const int id = a.Int(1);
        const int loteId = a.Int(2);
        const int userId = a.Int(3);
        const Project proj = ProjectChecked(FDb, a.Text(0), a.Int(4));
        const qint64 size = a.Int64(5);
        QByteArray png;
        if (name == QLatin1String("SubirImagemCortada")) {
            png = a.Bytes(6);
            if (size != png.size())
                Refuse(
                    QStringLiteral("O tamanho informado (%1) não confere com a imagem (%2 bytes).")
                        .arg(size)
                        .arg(png.size()));
        } else {
            const QString text = a.Text(6);
            const qint64 textBytes = text.toUtf8().size();
            if (size != textBytes)
                Refuse(
                    QStringLiteral("O tamanho informado (%1) não confere com o texto (%2 bytes).")
                        .arg(size)
                        .arg(textBytes));
            const auto decoded = core::TryDecodeBase64(text);
            if (!decoded)
                Refuse(QStringLiteral("A imagem enviada não é um texto Base64 válido."));
            png = *decoded;
        }
        if (!IsPngImage(png))
            Refuse(QStringLiteral("A imagem enviada não é uma imagem PNG válida."));
        if (loteId <= 0)
            Refuse(QStringLiteral("Lote %1 inválido.").arg(loteId));
        std::optional<StoredImage> old;
        if (id != 0) {
            old = ImageOf(FDb, proj, id);
            if (!old)
                Refuse(QStringLiteral("Imagem %1 não encontrada.").arg(id));
            if (old->loteId != loteId)
                Refuse(QStringLiteral("A imagem %1 não pertence ao lote %2.").arg(id).arg(loteId));
        }

        // File first, row second, both or neither: the new file gets a name no
        // row uses yet, so a crash anywhere leaves only files that start-up removes.
        QString temp;
        try {
            temp = FImages.WriteTemporary(png);
        } catch (const std::runtime_error&) {
            Refuse(QStringLiteral("A imagem não pôde ser gravada no servidor."));
        }
        Failpoint("upload-after-temp");
        QString published;
        int newId = id;
        try {
            Transaction tx(FDb);
            published = FImages.Publish(temp);
            temp.clear();
            Failpoint("upload-after-rename");
            if (old) {
                Statement up(FDb,
                             "UPDATE imagens_cortadas SET arquivo = ?1, dthr = ?2, usuario_id = ?3 "
                             "WHERE id = ?4");
                up.Bind(1, published)
                    .Bind(2, NowStamp())
                    .Bind(3, qint64(userId))
                    .Bind(4, qint64(id));
                up.Exec();
            } else {
                Statement ins(
                    FDb, "INSERT INTO imagens_cortadas(projeto_id, lote_id, usuario_id, "
                         "nome_foto, diretorio, arquivo, dthr) VALUES(?1, ?2, ?3, '', ?4, ?5, ?6)");
                ins.Bind(1, qint64(proj.id))
                    .Bind(2, qint64(loteId))
                    .Bind(3, qint64(userId))
                    .Bind(4, QStringLiteral("%1/%2").arg(proj.nome).arg(loteId))
                    .Bind(5, published)
                    .Bind(6, NowStamp());
                ins.Exec();
                newId = static_cast<int>(FDb.LastInsertId());
                Statement name2(FDb, "UPDATE imagens_cortadas SET nome_foto = ?1 WHERE id = ?2");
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
                FImages.Remove(published);
            throw;
        }
        Failpoint("upload-after-commit");
        if (old)
            FImages.Remove(old->arquivo);
        if (name == QLatin1String("SubirImagemCortada3"))
            return old ? QStringLiteral("Imagem %1 substituída com sucesso!").arg(newId)
                       : QStringLiteral("Imagem %1 salva com sucesso!").arg(newId);
        return newId;
    }
    if (name == QLatin1String("ExcluirImagemCortada")) {
        const Project proj = ProjectChecked(FDb, a.Text(0), a.Int(2));
        const int imgId = a.Int(1);
        if (imgId == 0)
            Refuse(QStringLiteral("Nenhuma imagem selecionada."));
        const auto img = ImageOf(FDb, proj, imgId);
        if (!img)
            Refuse(QStringLiteral("Imagem %1 não encontrada.").arg(imgId));
        {
            Transaction tx(FDb);
            Statement del(FDb, "DELETE FROM imagens_cortadas WHERE id = ?1");
            del.Bind(1, qint64(imgId));
            del.Exec();
            tx.Commit();
        }
        FImages.Remove(img->arquivo);
        return QStringLiteral("Imagem %1 excluída.").arg(imgId);
    }
    if (name == QLatin1String("AlterarStatusLote")) {
        const Project proj = ProjectChecked(FDb, a.Text(0), a.Int(1));
        const int loteId = a.Int(2);
        const int obsId = a.Int(3);
        const int status = a.Int(4);
        if (loteId <= 0)
            Refuse(QStringLiteral("Lote %1 inválido.").arg(loteId));
        if (status != 1 && status != 2)
            Refuse(QStringLiteral("Status %1 inválido: use 1 (OK) ou 2 (revisar).").arg(status));
        if (status == 1 && obsId != 0)
            Refuse(QStringLiteral("Um lote OK não leva observação."));
        if (status == 2) {
            Statement st(FDb, "SELECT 1 FROM obs_lotes WHERE id = ?1 AND projeto_id = ?2");
            st.Bind(1, qint64(obsId)).Bind(2, qint64(proj.id));
            if (!st.Step())
                Refuse(QStringLiteral("Observação %1 não encontrada neste projeto.").arg(obsId));
        }
        Statement up(FDb, R"sql(
INSERT INTO lotes(projeto_id, id, status, obs_id, alterado_por, alterado_em)
VALUES(?1, ?2, ?3, ?4, ?5, ?6)
ON CONFLICT(projeto_id, id) DO UPDATE SET
    status = excluded.status, obs_id = excluded.obs_id,
    alterado_por = excluded.alterado_por, alterado_em = excluded.alterado_em)sql");
        up.Bind(1, qint64(proj.id))
            .Bind(2, qint64(loteId))
            .Bind(3, StatusText(status))
            .Bind(4, status == 2 ? QVariant(obsId) : QVariant())
            .Bind(5, qint64(*ctx.userId))
            .Bind(6, NowStamp());
        up.Exec();
        return status == 1 ? QStringLiteral("Lote %1 marcado como OK.").arg(loteId)
                           : QStringLiteral("Lote %1 marcado para revisão.").arg(loteId);
    }
    throw EMethodError(code::InternalError,
                       QStringLiteral("Method %1 has no implementation").arg(method));
}

} // namespace server
