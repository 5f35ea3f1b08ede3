/*
 * Loads a JSON seed object into the database, one optional array per section: projects, users,
 * observations, parcels and 360° photo points. The whole file is read and parsed before the schema
 * is created and any row is written. Every section is then inserted inside one transaction, with
 * each entry checked by the small readers below as it is bound. Each insert is an upsert on the
 * table's key, so seeding again updates existing rows instead of failing on them. Any malformed
 * entry throws std::invalid_argument before Commit.
 */
#include "Seed.h"

#include "Passwords.h"
#include "ServerMethods.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace server {

namespace {

// Every seed error goes through here, so each message starts with "seed file: ".
[[noreturn]] void Bad(const QString& what)
{
    throw std::invalid_argument(QStringLiteral("seed file: %1").arg(what).toStdString());
}

// A missing section is an empty array, so a seed file may leave out any section. A present value
// that is not an array is refused.
QJsonArray ArrayOf(const QJsonObject& root, const char* key)
{
    const QJsonValue v = root.value(QLatin1String(key));
    if (v.isUndefined())
        return {};
    if (!v.isArray())
        Bad(QStringLiteral("\"%1\" must be an array").arg(QLatin1String(key)));
    return v.toArray();
}

// With required false, a missing key gives an empty QString. A key that is present but not a
// string is refused either way.
QString TextOf(const QJsonObject& o, const char* key, bool required = true)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (required || !v.isUndefined())
        Bad(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    return QString();
}

// Accepts only JSON numbers that have an exact integer value. For example, 3.0 passes because
// toInteger gives 3 and 3 == 3.0, but 3.5 fails because its integer value differs.
qint64 IntOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || v.toDouble() != static_cast<double>(v.toInteger()))
        Bad(QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
    return v.toInteger();
}

} // namespace

SeedCounts SeedDatabase(Database& db, const QString& seedFile)
{
    QFile f(seedFile);
    if (!f.open(QIODevice::ReadOnly))
        Bad(QStringLiteral("cannot read %1").arg(seedFile));
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        Bad(QStringLiteral("%1 is not a JSON object (%2)").arg(seedFile, perr.errorString()));
    const QJsonObject root = doc.object();

    // The schema is created before the transaction opens, so the tables exist even on a new
    // database file.
    TServerMethods2::CreateSchema(db);
    SeedCounts n;
    Transaction tx(db);
    // Projects come first and users second, so the later sections can name projects that are
    // created in the same run. Each counter in n counts entries that were processed, not rows that
    // changed.
    for (const QJsonValue& v : ArrayOf(root, "projects")) {
        const QJsonObject o = v.toObject();
        Statement st(db, "INSERT INTO projetos(id, nome, os) VALUES(?1, ?2, ?3) "
                         "ON CONFLICT(id) DO UPDATE SET nome = excluded.nome, os = excluded.os");
        st.Bind(1, IntOf(o, "id")).Bind(2, TextOf(o, "nome")).Bind(3, TextOf(o, "os", false));
        st.Exec();
        ++n.projects;
    }
    for (const QJsonValue& v : ArrayOf(root, "users")) {
        const QJsonObject o = v.toObject();
        const QString password = TextOf(o, "senha");
        // The password is checked before the name is read, so an entry that also lacks "nome"
        // fails inside this message's TextOf call instead.
        if (password.isEmpty())
            Bad(QStringLiteral("user \"%1\" has an empty password").arg(TextOf(o, "nome")));
        // The id is optional: without one the database numbers the user.
        Statement st(
            db, "INSERT INTO usuarios(id, nome, senha_hash, tipousuario) VALUES(?4, ?1, ?2, ?3) "
                "ON CONFLICT(nome) DO UPDATE SET senha_hash = excluded.senha_hash, "
                "tipousuario = excluded.tipousuario");
        // A missing id binds an empty QVariant to ?4. When a row with this name already exists,
        // only its hash and type are updated and its id is kept.
        st.Bind(1, TextOf(o, "nome"))
            .Bind(2, HashPassword(password))
            .Bind(3, o.contains(QStringLiteral("tipousuario")) ? IntOf(o, "tipousuario") : 0)
            .Bind(4, o.contains(QStringLiteral("id")) ? QVariant(IntOf(o, "id")) : QVariant());
        st.Exec();
        ++n.users;
    }
    for (const QJsonValue& v : ArrayOf(root, "observations")) {
        const QJsonObject o = v.toObject();
        // A duplicate (project, text) pair is skipped, but it still adds one to n.observations.
        Statement st(db, "INSERT INTO obs_lotes(projeto_id, obs) VALUES(?1, ?2) "
                         "ON CONFLICT(projeto_id, obs) DO NOTHING");
        st.Bind(1, IntOf(o, "project")).Bind(2, TextOf(o, "obs"));
        st.Exec();
        ++n.observations;
    }
    for (const QJsonValue& v : ArrayOf(root, "parcels")) {
        const QJsonObject o = v.toObject();
        const QJsonValue ring = o.value(QStringLiteral("ring"));
        if (!ring.isUndefined() && !ring.isArray())
            Bad(QStringLiteral("\"ring\" must be an array of [x, y]"));
        // Each ring point must be a two-number array, for example [[1,2],[3,4]]. Nested arrays or
        // three values are refused.
        for (const QJsonValue& p : ring.toArray())
            if (!p.isArray() || p.toArray().size() != 2 || !p.toArray().at(0).isDouble() ||
                !p.toArray().at(1).isDouble())
                Bad(QStringLiteral("\"ring\" must be an array of [x, y]"));
        Statement st(db, "INSERT INTO lotes(projeto_id, id, status, anel) VALUES(?1, ?2, ?3, ?4) "
                         "ON CONFLICT(projeto_id, id) DO UPDATE SET status = excluded.status, "
                         "anel = excluded.anel");
        // A valid ring is stored as compact JSON text, so [[1, 2], [3, 4]] becomes "[[1,2],[3,4]]"
        // in anel.
        st.Bind(1, IntOf(o, "project"))
            .Bind(2, IntOf(o, "id"))
            .Bind(3, TextOf(o, "status", false))
            .Bind(4, ring.isArray()
                         ? QVariant(QString::fromUtf8(
                               QJsonDocument(ring.toArray()).toJson(QJsonDocument::Compact)))
                         : QVariant());
        st.Exec();
        ++n.parcels;
    }
    for (const QJsonValue& v : ArrayOf(root, "photos360")) {
        const QJsonObject o = v.toObject();
        const QJsonValue x = o.value(QStringLiteral("x")), y = o.value(QStringLiteral("y"));
        if (!x.isDouble() || !y.isDouble())
            Bad(QStringLiteral("a photo point needs numbers x and y"));
        Statement st(db,
                     "INSERT INTO fotos360(projeto_id, frame, x, y) VALUES(?1, ?2, ?3, ?4) "
                     "ON CONFLICT(projeto_id, frame) DO UPDATE SET x = excluded.x, y = excluded.y");
        st.Bind(1, IntOf(o, "project"))
            .Bind(2, TextOf(o, "frame"))
            .Bind(3, x.toVariant())
            .Bind(4, y.toVariant());
        st.Exec();
        ++n.photos;
    }
    // Nothing is committed until every section has passed its checks.
    tx.Commit();
    return n;
}

} // namespace server
