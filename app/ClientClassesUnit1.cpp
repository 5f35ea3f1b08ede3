/*
 * Client proxy for the server's TServerMethods2 methods. Each public method lazily creates and
 * prepares its own command through Prepared, sets the inputs by ordinal, executes the command, and
 * reads the output at the ordinal after the last input. Each call runs inside Telling, which turns
 * a connection error into ERemoteCallFailed carrying a Portuguese description of the attempted
 * change; that description is empty for reads. Data set results come from DataSetsResult. It
 * returns the command's own list when the client owns the instance, and otherwise returns a copy
 * held in FDetachedLists. Commands persist across calls in their unique_ptr fields.
 */
#include "ClientClassesUnit1.h"

#include "RemoteCallFailure.h"

namespace {

// A transport failure leaves the proxy in the operator's words (see
// RemoteCallFailure.h); `change` is empty for a call that only reads.
template <class F>
auto Telling(const QString& change, F&& call) -> decltype(call())
{
    // ERemoteCallFailed is caught first and rethrown as is, so it is not wrapped a second time.
    // Exceptions of any other type pass through untouched.
    try {
        return call();
    } catch (const app::ERemoteCallFailed&) {
        throw;
    } catch (const remote::EConnectionError& e) {
        throw app::ERemoteCallFailed(e, change);
    }
}

// Id 0 means a new image. For example, Id 0 with LoteId 17 gives "a gravação da nova imagem do
// lote 17", and Id 5 gives "a substituição da imagem 5".
QString SavingChange(qint32 Id, qint32 LoteId)
{
    if (Id == 0)
        return QStringLiteral("a gravação da nova imagem do lote %1").arg(LoteId);
    return QStringLiteral("a substituição da imagem %1").arg(Id);
}

// Only Status 1 reads as OK; any other value, such as 0 or 2, is described as marking the lot for
// review.
QString StatusChange(qint32 LoteID, qint32 Status)
{
    if (Status == 1)
        return QStringLiteral("a marcação do lote %1 como OK").arg(LoteID);
    return QStringLiteral("a marcação do lote %1 para revisão").arg(LoteID);
}

} // namespace

// Delegates with AInstanceOwner true, so DataSetsResult hands out the command's own lists rather
// than copies.
TDSAdminClient::TDSAdminClient(remote::Connection* ADBXConnection)
    : TDSAdminClient(ADBXConnection, true)
{
}

TDSAdminClient::TDSAdminClient(remote::Connection* ADBXConnection, bool AInstanceOwner)
    : FDBXConnection(ADBXConnection), FInstanceOwner(AInstanceOwner)
{
    // Refused here because Prepared dereferences FDBXConnection without a check.
    if (ADBXConnection == nullptr)
        throw core::EInvalidOperation(
            QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
}

TDSAdminClient::~TDSAdminClient() = default;

TServerMethods2Client::TServerMethods2Client(remote::Connection* ADBXConnection)
    : TDSAdminClient(ADBXConnection)
{
}

TServerMethods2Client::TServerMethods2Client(remote::Connection* ADBXConnection,
                                             bool AInstanceOwner)
    : TDSAdminClient(ADBXConnection, AInstanceOwner)
{
}

// The commands (and the lists they still hold) go with their unique_ptr fields.
TServerMethods2Client::~TServerMethods2Client() = default;

// On first use the command is created on the connection with the text "TServerMethods2.<method>".
// The same object then serves every later call of that method.
remote::ServerMethodCommand& TServerMethods2Client::Prepared(Command& field, const char* method)
{
    if (!field) {
        field = std::make_unique<remote::ServerMethodCommand>(*FDBXConnection);
        field->SetCommandType(QStringLiteral("DataSnap.ServerMethod"));
        field->SetText(QStringLiteral("TServerMethods2.") + QLatin1String(method));
    }
    // A preparation that failed is tried again here: the inputs are set by
    // ordinal before the execution, and an unprepared command has none.
    if (!field->Prepared())
        field->Prepare();
    return *field;
}

// Sets the six inputs shared by the three SubirImagemCortada variants at ordinals 0 to 5. Callers
// then set ordinal 6 and read the result at 7.
remote::ServerMethodCommand& TServerMethods2Client::UploadCommand(Command& field,
                                                                  const char* method,
                                                                  const QString& Projeto, qint32 Id,
                                                                  qint32 LoteId, qint32 UserID,
                                                                  qint32 ProjID, qint64 Size)
{
    auto& c = Prepared(field, method);
    c.Parameters(0).SetWideString(Projeto);
    c.Parameters(1).SetInt32(Id);
    c.Parameters(2).SetInt32(LoteId);
    c.Parameters(3).SetInt32(UserID);
    c.Parameters(4).SetInt32(ProjID);
    c.Parameters(5).SetInt64(Size);
    return c;
}

// A null pointer becomes a null parameter, not an empty JSON object.
void TServerMethods2Client::SetObject(remote::Parameter& param, const QJsonObject* value)
{
    if (value == nullptr)
        param.SetNull();
    else
        param.SetJSONValue(*value);
}

const TFDJSONDataSets* TServerMethods2Client::DataSetsResult(remote::ServerMethodCommand& command,
                                                             int ordinal)
{
    // A null list is returned as null, whoever owns the instance.
    const TFDJSONDataSets* list = command.Parameters(ordinal).GetDataSets();
    if (list == nullptr || FInstanceOwner)
        return list;
    // Each call without ownership adds one more copy, which lives as long as the client. The
    // pointer returned therefore stays valid after later calls reuse the command.
    FDetachedLists.push_back(std::make_unique<TFDJSONDataSets>(*list));
    return FDetachedLists.back().get();
}

void TServerMethods2Client::DSServerModuleCreate(const QJsonObject* Sender)
{
    // The lambda returns void, so Telling's decltype(call()) is void as well. The empty change
    // text means a failure names no change.
    return Telling(QString(), [&] {
        auto& c = Prepared(FDSServerModuleCreateCommand, "DSServerModuleCreate");
        SetObject(c.Parameters(0), Sender);
        c.ExecuteUpdate();
    });
}

void TServerMethods2Client::DSServerModuleDestroy(const QJsonObject* Sender)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FDSServerModuleDestroyCommand, "DSServerModuleDestroy");
        SetObject(c.Parameters(0), Sender);
        c.ExecuteUpdate();
    });
}

const TFDJSONDataSets* TServerMethods2Client::RetornarProjetos()
{
    return Telling(QString(), [&] {
        // No inputs, so the result list is at ordinal 0.
        auto& c = Prepared(FRetornarProjetosCommand, "RetornarProjetos");
        c.ExecuteUpdate();
        return DataSetsResult(c, 0);
    });
}

const TFDJSONDataSets* TServerMethods2Client::Login(const QString& Usuario, const QString& Senha)
{
    return Telling(QString(), [&] {
        // The two credentials go at ordinals 0 and 1, and the list comes back at 2.
        auto& c = Prepared(FLoginCommand, "Login");
        c.Parameters(0).SetWideString(Usuario);
        c.Parameters(1).SetWideString(Senha);
        c.ExecuteUpdate();
        return DataSetsResult(c, 2);
    });
}

QString TServerMethods2Client::RetornaFotos360(const QString& Projeto)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornaFotos360Command, "RetornaFotos360");
        c.Parameters(0).SetWideString(Projeto);
        c.ExecuteUpdate();
        // The output string follows the single input at ordinal 1.
        return c.Parameters(1).GetWideString();
    });
}

QString TServerMethods2Client::RetornaLotes(const QString& Projeto)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornaLotesCommand, "RetornaLotes");
        c.Parameters(0).SetWideString(Projeto);
        c.ExecuteUpdate();
        return c.Parameters(1).GetWideString();
    });
}

const TFDJSONDataSets* TServerMethods2Client::RetornaLotesWKT(const QString& Projeto)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornaLotesWKTCommand, "RetornaLotesWKT");
        c.Parameters(0).SetWideString(Projeto);
        c.ExecuteUpdate();
        return DataSetsResult(c, 1);
    });
}

const TFDJSONDataSets* TServerMethods2Client::RetornaLotesNoGeom(const QString& Projeto)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornaLotesNoGeomCommand, "RetornaLotesNoGeom");
        c.Parameters(0).SetWideString(Projeto);
        c.ExecuteUpdate();
        return DataSetsResult(c, 1);
    });
}

QString TServerMethods2Client::RetornaFoto360Local(const QString& Projeto, const QString& Frame)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornaFoto360LocalCommand, "RetornaFoto360Local");
        c.Parameters(0).SetWideString(Projeto);
        c.Parameters(1).SetWideString(Frame);
        c.ExecuteUpdate();
        // Two inputs, so the output is at ordinal 2.
        return c.Parameters(2).GetWideString();
    });
}

const TFDJSONDataSets* TServerMethods2Client::RetornaObsLotes(const QString& Projeto)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornaObsLotesCommand, "RetornaObsLotes");
        c.Parameters(0).SetWideString(Projeto);
        c.ExecuteUpdate();
        return DataSetsResult(c, 1);
    });
}

const TFDJSONDataSets* TServerMethods2Client::RetornaCompLotes(const QString& Projeto)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornaCompLotesCommand, "RetornaCompLotes");
        c.Parameters(0).SetWideString(Projeto);
        c.ExecuteUpdate();
        return DataSetsResult(c, 1);
    });
}

QString TServerMethods2Client::RetornarImagemCortada(const QString& Projeto, qint32 Id)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornarImagemCortadaCommand, "RetornarImagemCortada");
        c.Parameters(0).SetWideString(Projeto);
        c.Parameters(1).SetInt32(Id);
        c.ExecuteUpdate();
        return c.Parameters(2).GetWideString();
    });
}

qint32 TServerMethods2Client::SubirImagemCortada(const QString& Projeto, qint32 Id, qint32 LoteId,
                                                 qint32 UserID, qint32 ProjID, qint64 Size,
                                                 core::TStream& ASetStream)
{
    return Telling(SavingChange(Id, LoteId), [&] {
        auto& c = UploadCommand(FSubirImagemCortadaCommand, "SubirImagemCortada", Projeto, Id,
                                LoteId, UserID, ProjID, Size);
        // The stream is read from 0, so the whole content goes whatever the current position. The
        // position is then restored for the caller. Size is sent as passed and is not compared
        // with the bytes read.
        const qint64 position = ASetStream.Position();
        ASetStream.SetPosition(0);
        const QByteArray bytes = ASetStream.ReadAll();
        ASetStream.SetPosition(position);
        c.Parameters(6).SetStream(bytes);
        c.ExecuteUpdate();
        return c.Parameters(7).GetInt32();
    });
}

qint32 TServerMethods2Client::SubirImagemCortada2(const QString& Projeto, qint32 Id, qint32 LoteId,
                                                  qint32 UserID, qint32 ProjID, qint64 Size,
                                                  const QString& ASetStream)
{
    return Telling(SavingChange(Id, LoteId), [&] {
        auto& c = UploadCommand(FSubirImagemCortada2Command, "SubirImagemCortada2", Projeto, Id,
                                LoteId, UserID, ProjID, Size);
        // Here the image content goes as a string at ordinal 6 instead of a stream.
        c.Parameters(6).SetWideString(ASetStream);
        c.ExecuteUpdate();
        return c.Parameters(7).GetInt32();
    });
}

QString TServerMethods2Client::SubirImagemCortada3(const QString& Projeto, qint32 Id, qint32 LoteId,
                                                   qint32 UserID, qint32 ProjID, qint64 Size,
                                                   const QString& ASetStream)
{
    return Telling(SavingChange(Id, LoteId), [&] {
        auto& c = UploadCommand(FSubirImagemCortada3Command, "SubirImagemCortada3", Projeto, Id,
                                LoteId, UserID, ProjID, Size);
        c.Parameters(6).SetWideString(ASetStream);
        c.ExecuteUpdate();
        // Same inputs as SubirImagemCortada2, but the result at ordinal 7 is read as a string.
        return c.Parameters(7).GetWideString();
    });
}

const TFDJSONDataSets* TServerMethods2Client::RetornarListaImagensCortadas(const QString& Projeto,
                                                                           qint32 LoteId)
{
    return Telling(QString(), [&] {
        auto& c = Prepared(FRetornarListaImagensCortadasCommand, "RetornarListaImagensCortadas");
        c.Parameters(0).SetWideString(Projeto);
        c.Parameters(1).SetInt32(LoteId);
        c.ExecuteUpdate();
        // Two inputs, so the list of cut images is at ordinal 2.
        return DataSetsResult(c, 2);
    });
}

QString TServerMethods2Client::ExcluirImagemCortada(const QString& Projeto, qint32 ImgID,
                                                    qint32 ProjID, qint32 UserID)
{
    // For example, ImgID 42 gives "a exclusão da imagem 42".
    return Telling(QStringLiteral("a exclusão da imagem %1").arg(ImgID), [&] {
        auto& c = Prepared(FExcluirImagemCortadaCommand, "ExcluirImagemCortada");
        c.Parameters(0).SetWideString(Projeto);
        c.Parameters(1).SetInt32(ImgID);
        c.Parameters(2).SetInt32(ProjID);
        c.Parameters(3).SetInt32(UserID);
        c.ExecuteUpdate();
        return c.Parameters(4).GetWideString();
    });
}

QString TServerMethods2Client::AlterarStatusLote(const QString& Projeto, qint32 ProjID,
                                                 qint32 LoteID, qint32 ObsID, qint32 Status)
{
    // The change text is built before the call, from the requested Status, not from any result.
    return Telling(StatusChange(LoteID, Status), [&] {
        auto& c = Prepared(FAlterarStatusLoteCommand, "AlterarStatusLote");
        c.Parameters(0).SetWideString(Projeto);
        c.Parameters(1).SetInt32(ProjID);
        c.Parameters(2).SetInt32(LoteID);
        c.Parameters(3).SetInt32(ObsID);
        c.Parameters(4).SetInt32(Status);
        c.ExecuteUpdate();
        // Five inputs, so the result string is at ordinal 5.
        return c.Parameters(5).GetWideString();
    });
}
