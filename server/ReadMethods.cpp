// The methods that only read: login, projects, parcels, photo points,
// observations and cut images.

#include "FramePaths.h"
#include "MethodHandlers.h"
#include "Passwords.h"
#include "ResultFrame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace server::handlers {

using remote::FieldType;

namespace {

// A NULL column becomes an invalid QVariant rather than 0.
QVariant IntOrNull(const Statement& st, int column)
{
    return st.IsNull(column) ? QVariant() : QVariant(static_cast<qint32>(st.Int(column)));
}

// The ring is stored as JSON text; text that is not a JSON array gives an empty array.
QJsonArray RingOf(const QString& stored)
{
    return QJsonDocument::fromJson(stored.toUtf8()).array();
}

// Each point is an [x, y] array written with 17 significant digits, so a double round-trips. For
// example, [[1.5,2],[3,4]] gives "POLYGON ((1.5 2, 3 4))". The points go out as stored, and an
// empty ring gives an empty string.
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

// Returns the collection as compact UTF-8 JSON text, not as a JSON object.
QString FeatureCollection(const QJsonArray& features)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                  {QStringLiteral("features"), features}})
            .toJson(QJsonDocument::Compact));
}

// Shared by LotesWkt and LotesNoGeom over the same query. The wkt field and the wkt cell are both
// added only when withWkt is set, so every row matches the field list.
QJsonValue LotesTable(MethodCall& call, bool withWkt)
{
    const Project p = ProjectNamed(call.db, call.args.Text(0));
    remote::DataSet ds{QStringLiteral("lotes"),
                       {F("id", FieldType::Integer), F("status", FieldType::Text, 10)},
                       {}};
    if (withWkt)
        ds.fields.append(F("wkt", FieldType::Memo));
    Statement st(call.db, "SELECT id, status, anel FROM lotes WHERE projeto_id = ?1 ORDER BY id");
    st.Bind(1, qint64(p.id));
    while (st.Step()) {
        QVector<QVariant> row{QVariant(static_cast<qint32>(st.Int(0))), st.Text(1)};
        if (withWkt)
            row.append(WktOf(RingOf(st.Text(2))));
        ds.rows.append(row);
    }
    return ListOf(ds);
}

} // namespace

QJsonValue Nothing(MethodCall&)
{
    return QJsonValue(QJsonValue::Null);
}

// The name is looked up and the stored hash is checked by VerifyPassword. A good password gives
// one row of id, name and user type; anything else gives an empty data set.
QJsonValue Login(MethodCall& call)
{
    const MethodArgs& a = call.args;
    remote::DataSet ds{QStringLiteral("usuarios"),
                       {F("id", FieldType::Integer), F("nome", FieldType::Text, 100),
                        F("tipousuario", FieldType::Integer)},
                       {}};
    Statement st(call.db, "SELECT id, nome, tipousuario, senha_hash FROM usuarios WHERE nome = ?1");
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
    // loggedIn is always set here: to the user's id on success, otherwise to nullopt.
    // RequestHandler::Call uses its presence to rotate the session and feed the throttle.
    // st.Int(0) is read only when ok, while the row from Step is still current.
    call.context.loggedIn = ok ? std::optional<int>(static_cast<int>(st.Int(0))) : std::nullopt;
    return ListOf(ds);
}

QJsonValue Projetos(MethodCall& call)
{
    remote::DataSet ds{QStringLiteral("projetos"),
                       {F("id", FieldType::Integer), F("nome", FieldType::Text, 100),
                        F("os", FieldType::Text, 100)},
                       {}};
    // Takes no argument and lists every project.
    Statement st(call.db, "SELECT id, nome, os FROM projetos ORDER BY id");
    while (st.Step())
        ds.rows.append({QVariant(static_cast<qint32>(st.Int(0))), st.Text(1), st.Text(2)});
    return ListOf(ds);
}

// One GeoJSON Point feature per frame of the project. The frame is a text property, and the
// coordinates are [x, y] from the real columns.
QJsonValue Fotos360(MethodCall& call)
{
    const Project p = ProjectNamed(call.db, call.args.Text(0));
    QJsonArray features;
    Statement st(call.db, "SELECT frame, x, y FROM fotos360 WHERE projeto_id = ?1 ORDER BY frame");
    st.Bind(1, qint64(p.id));
    while (st.Step()) {
        features.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("Feature")},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("frame"), st.Text(0)}}},
            {QStringLiteral("geometry"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("Point")},
                         {QStringLiteral("coordinates"), QJsonArray{st.Real(1), st.Real(2)}}}}});
    }
    return FeatureCollection(features);
}

QJsonValue Lotes(MethodCall& call)
{
    const Project p = ProjectNamed(call.db, call.args.Text(0));
    QJsonArray features;
    Statement st(call.db, "SELECT id, status, anel FROM lotes WHERE projeto_id = ?1 ORDER BY id");
    st.Bind(1, qint64(p.id));
    while (st.Step()) {
        // A lot whose ring is empty or unreadable gets a null geometry. Otherwise the ring is
        // wrapped in one more array, because a GeoJSON Polygon's coordinates are a list of rings.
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
    return FeatureCollection(features);
}

QJsonValue LotesWkt(MethodCall& call)
{
    return LotesTable(call, true);
}

QJsonValue LotesNoGeom(MethodCall& call)
{
    return LotesTable(call, false);
}

QJsonValue Foto360Local(MethodCall& call)
{
    // The project is looked up before the frame and its result is discarded.
    ProjectNamed(call.db, call.args.Text(0));
    const auto path = ResolveFrame(call.paths.localPhotos, call.args.Text(1));
    // A frame that ResolveFrame does not find is answered with an empty string, not null.
    return path ? *path : QString();
}

QJsonValue ObsLotes(MethodCall& call)
{
    const Project p = ProjectNamed(call.db, call.args.Text(0));
    remote::DataSet ds{
        QStringLiteral("obs_lotes"), {F("id", FieldType::Integer), F("obs", FieldType::Memo)}, {}};
    // The project's observations, id and memo text, by id.
    Statement st(call.db, "SELECT id, obs FROM obs_lotes WHERE projeto_id = ?1 ORDER BY id");
    st.Bind(1, qint64(p.id));
    while (st.Step())
        ds.rows.append({QVariant(static_cast<qint32>(st.Int(0))), st.Text(1)});
    return ListOf(ds);
}

QJsonValue CompLotes(MethodCall& call)
{
    const Project p = ProjectNamed(call.db, call.args.Text(0));
    remote::DataSet ds{QStringLiteral("comp_lotes"),
                       {F("id", FieldType::Integer), F("status", FieldType::Text, 10),
                        F("obs_id", FieldType::Integer), F("obs", FieldType::Memo),
                        F("imagens", FieldType::Integer), F("alterado_em", FieldType::TimeStamp)},
                       {}};
    // A correlated subquery counts each lot's cut images. The LEFT JOIN keeps lots without an
    // observation; their obs_id and obs come back NULL and go out as null values. alterado_em is
    // null when unset and otherwise goes through StampValue.
    Statement st(call.db, R"sql(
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

QJsonValue ImagemCortada(MethodCall& call)
{
    const Project p = ProjectNamed(call.db, call.args.Text(0));
    const int id = call.args.Int(1);
    const auto img = ImageOf(call.db, p, id);
    // A missing image is refused with its id in the message.
    if (!img)
        Refuse(QStringLiteral("Imagem %1 não encontrada.").arg(id));
    try {
        // Written straight into the answer's frame: the image never becomes a
        // UTF-16 text or a JSON document, which would take five times its size.
        call.context.resultJson = Base64JsonText(*call.images.Open(img->arquivo));
        // This null is not sent: Call sees resultJson set and frames that text instead of this
        // result.
        return QJsonValue(QJsonValue::Null);
    } catch (const std::runtime_error&) {
        Refuse(QStringLiteral("O arquivo da imagem %1 não pode ser lido.").arg(img->id));
    }
}

QJsonValue ListaImagens(MethodCall& call)
{
    const Project p = ProjectNamed(call.db, call.args.Text(0));
    remote::DataSet ds{QStringLiteral("fotos_fachada"),
                       {F("id", FieldType::Integer), F("nome_foto", FieldType::Memo),
                        F("diretorio", FieldType::Memo), F("lote_id", FieldType::Integer),
                        F("dthr", FieldType::TimeStamp)},
                       {}};
    Statement st(call.db, "SELECT id, nome_foto, diretorio, lote_id, dthr FROM imagens_cortadas "
                          "WHERE projeto_id = ?1 AND lote_id = ?2 ORDER BY id");
    // The first argument is the project name and the second the lot id; the rows are that lot's
    // cut images.
    st.Bind(1, qint64(p.id)).Bind(2, qint64(call.args.Int(1)));
    while (st.Step())
        ds.rows.append({QVariant(static_cast<qint32>(st.Int(0))), st.Text(1), st.Text(2),
                        QVariant(static_cast<qint32>(st.Int(3))), StampValue(st.Text(4))});
    return ListOf(ds);
}

} // namespace server::handlers
