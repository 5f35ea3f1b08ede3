/*
 * Maps each remote method's full name to its signature, its handler, whether it needs a logged-in
 * session, and which input must equal the session's user. The table is built once, on first use.
 * Signature and MethodNames expose it, and Invoke dispatches through it. Invoke checks the name,
 * the login, the argument parsing and the caller's user id, in that order. Only then does it take
 * a pooled database and run the handler. The constructor prepares the schema and reconciles the
 * image folder with the database before any call can arrive.
 */
#include "ServerMethods.h"

#include "ClientText.h"
#include "MethodHandlers.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QMap>
#include <QSet>

namespace server {

using remote::ParamType;
namespace code = remote::ErrorCode;

namespace {

// userIdOrdinal -1 means no input is checked against the caller.
struct MethodEntry
{
    remote::MethodSignature sig;
    MethodHandler handler = nullptr;
    int userIdOrdinal = -1; // the input that names the caller, checked against the session
    bool needsLogin = true;
};

const QMap<QString, MethodEntry>& Entries()
{
    // A function-local static, so the table is built once, thread-safely, on the first call.
    // Signature's pointers into it then stay valid for the whole program.
    static const QMap<QString, MethodEntry> entries = [] {
        namespace h = handlers;
        QMap<QString, MethodEntry> m;
        const auto add = [&](const char* name, std::vector<remote::ParamInfo> inputs,
                             std::optional<ParamType> result, MethodHandler handler,
                             int userIdOrdinal = -1) {
            const QString full =
                QString::fromLatin1(remote::wire::ClassPrefix) + QLatin1String(name);
            MethodEntry s;
            s.sig.method = full;
            s.sig.inputs = QVector<remote::ParamInfo>(inputs.begin(), inputs.end());
            s.sig.result = result;
            s.handler = handler;
            s.userIdOrdinal = userIdOrdinal;
            // needsLogin is false only for the entry whose handler is Login.
            s.needsLogin = handler != &h::Login;
            m.insert(full, s);
        };
        const auto P = [](const char* n, ParamType t) {
            return remote::ParamInfo{QString::fromLatin1(n), t};
        };
        const auto projeto = P("Projeto", ParamType::Text);
        add("DSServerModuleCreate", {P("Sender", ParamType::Json)}, std::nullopt, &h::Nothing);
        add("DSServerModuleDestroy", {P("Sender", ParamType::Json)}, std::nullopt, &h::Nothing);
        add("RetornarProjetos", {}, ParamType::DataSets, &h::Projetos);
        add("Login", {P("Usuario", ParamType::Text), P("Senha", ParamType::Text)},
            ParamType::DataSets, &h::Login);
        add("RetornaFotos360", {projeto}, ParamType::Text, &h::Fotos360);
        add("RetornaLotes", {projeto}, ParamType::Text, &h::Lotes);
        add("RetornaLotesWKT", {projeto}, ParamType::DataSets, &h::LotesWkt);
        add("RetornaLotesNoGeom", {projeto}, ParamType::DataSets, &h::LotesNoGeom);
        add("RetornaFoto360Local", {projeto, P("Frame", ParamType::Text)}, ParamType::Text,
            &h::Foto360Local);
        add("RetornaObsLotes", {projeto}, ParamType::DataSets, &h::ObsLotes);
        add("RetornaCompLotes", {projeto}, ParamType::DataSets, &h::CompLotes);
        add("RetornarImagemCortada", {projeto, P("Id", ParamType::Int32)}, ParamType::Text,
            &h::ImagemCortada);
        // The three upload variants share their inputs and differ only in how the image arrives
        // and what they return. Ordinal 3 is UserID, counting from Projeto as 0, Id as 1 and
        // LoteId as 2.
        const auto upload = [&](const char* name, ParamType streamType, ParamType result) {
            add(name,
                {projeto, P("Id", ParamType::Int32), P("LoteId", ParamType::Int32),
                 P("UserID", ParamType::Int32), P("ProjID", ParamType::Int32),
                 P("Size", ParamType::Int64), P("ASetStream", streamType)},
                result, &h::SubirImagem, 3);
        };
        upload("SubirImagemCortada", ParamType::Stream, ParamType::Int32);
        upload("SubirImagemCortada2", ParamType::Text, ParamType::Int32);
        upload("SubirImagemCortada3", ParamType::Text, ParamType::Text);
        add("RetornarListaImagensCortadas", {projeto, P("LoteId", ParamType::Int32)},
            ParamType::DataSets, &h::ListaImagens);
        // Here too ordinal 3 is UserID, after Projeto, ImgID and ProjID.
        add("ExcluirImagemCortada",
            {projeto, P("ImgID", ParamType::Int32), P("ProjID", ParamType::Int32),
             P("UserID", ParamType::Int32)},
            ParamType::Text, &h::ExcluirImagem, 3);
        add("AlterarStatusLote",
            {projeto, P("ProjID", ParamType::Int32), P("LoteID", ParamType::Int32),
             P("ObsID", ParamType::Int32), P("Status", ParamType::Int32)},
            ParamType::Text, &h::AlterarStatus);
        return m;
    }();
    return entries;
}

} // namespace

TServerMethods2::TServerMethods2(DatabasePool& pool, ServerPaths paths)
    : FPool(pool), FPaths(std::move(paths)), FImages(FPaths.images)
{
    // Runs before any call, so handlers can rely on the tables and on a reconciled image folder.
    auto db = FPool.Acquire();
    CreateSchema(*db);
    RecoverImages(*db);
}

void TServerMethods2::RecoverImages(Database& db)
{
    // Removals that were committed but not carried out before a crash.
    QStringList pending;
    {
        Statement st(db, "SELECT arquivo FROM imagens_removidas WHERE arquivo NOT IN "
                         "(SELECT arquivo FROM imagens_cortadas)");
        while (st.Step())
            pending << st.Text(0);
    }
    // Only files that no image row still names are removed. A file that an image row names again
    // is kept.
    for (const QString& file : pending)
        FImages.Remove(file);
    db.ExecScript("DELETE FROM imagens_removidas");
    QSet<QString> referenced;
    Statement st(db, "SELECT arquivo FROM imagens_cortadas");
    while (st.Step())
        referenced.insert(st.Text(0));
    // FImages.Recover is given every file the database names, and the files it finds named by none
    // are counted in unnamed and only warned about.
    const auto r = FImages.Recover(referenced);
    if (r.unnamed > 0)
        qWarning("fpcserver: %d image file(s) in %s are named by no image of the database %s",
                 r.unnamed, qPrintable(FImages.Folder()), qPrintable(db.Path()));
}

qint64 TServerMethods2::LargestReadableImage()
{
    // Room for the JSON envelope, then per 57 bytes a line of 76 characters
    // and its CR LF, which JSON writes as four.
    constexpr qint64 envelope = 4096;
    // Each 57 bytes of image take 80 bytes of frame: 76 Base64 characters plus CR LF, which JSON
    // writes as four characters. For example, a limit of 84,096 bytes leaves 80,000 bytes after
    // the envelope, which is 1,000 lines or 57,000 bytes. Integer division rounds down to whole
    // lines.
    return (qint64(remote::wire::MaxFrameSize) - envelope) / 80 * 57;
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

QJsonValue TServerMethods2::Invoke(const QString& method, const QJsonArray& params,
                                   CallContext& ctx, const QMap<int, QByteArray>& attached,
                                   const QMap<int, QByteArray>& inlined)
{
    const auto& entries = Entries();
    const auto it = entries.find(method);
    if (it == entries.end())
        throw EMethodError(code::MethodNotFound,
                           QStringLiteral("Method %1 not found").arg(Quoted(method)));
    const MethodEntry& entry = *it;
    // Every key starts with ClassPrefix, so this is the short name, such as "Login", that the
    // messages quote and handlers receive.
    const QString name = method.mid(static_cast<qsizetype>(qstrlen(remote::wire::ClassPrefix)));
    if (entry.needsLogin && !ctx.userId)
        throw EMethodError(code::NotLoggedIn,
                           QStringLiteral("Faça o login antes de chamar %1.").arg(Quoted(name)));
    const MethodArgs args(entry.sig, params, attached, inlined);
    // Only the upload and delete entries set an ordinal, and both need a login. The check above
    // therefore guarantees that *ctx.userId is set here.
    if (entry.userIdOrdinal >= 0 && args.Int(entry.userIdOrdinal) != *ctx.userId)
        throw EMethodError(code::Forbidden,
                           QStringLiteral("O usuário %1 não é o usuário desta sessão.")
                               .arg(args.Int(entry.userIdOrdinal)));
    // The database is taken from the pool only after every check has passed, so refused calls hold
    // no pooled connection.
    auto db = FPool.Acquire();
    MethodCall call{*db, FPaths, FImages, args, ctx, name, FMaxImageBytes};
    return entry.handler(call);
}

} // namespace server
