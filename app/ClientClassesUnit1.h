#pragma once

// The local face of the application server's remote class "TServerMethods2":
// one typed method per remote method, each backed by a server-method command
// that is made and prepared on its first call and reused afterwards.

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "remote/Connection.h"
#include "remote/DataSets.h"
#include "remote/ServerMethodCommand.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <vector>

/// Base of the remote-method proxies: the connection they run on (not owned)
/// and whether returned objects belong to the proxy's commands.
class TDSAdminClient
{
public:
    /// Raises core::EInvalidOperation when the connection is nil.
    explicit TDSAdminClient(remote::Connection* ADBXConnection);
    TDSAdminClient(remote::Connection* ADBXConnection, bool AInstanceOwner);
    virtual ~TDSAdminClient();
    TDSAdminClient(const TDSAdminClient&) = delete;
    TDSAdminClient& operator=(const TDSAdminClient&) = delete;

    bool InstanceOwner() const { return FInstanceOwner; }

protected:
    remote::Connection* FDBXConnection;
    bool FInstanceOwner;
};

/// Proxy of "TServerMethods2". A data-set list it returns is never the
/// caller's: with InstanceOwner set it lives until the same method is called
/// again (or the proxy goes); without it, until the proxy goes.
class TServerMethods2Client : public TDSAdminClient
{
public:
    explicit TServerMethods2Client(remote::Connection* ADBXConnection);
    TServerMethods2Client(remote::Connection* ADBXConnection, bool AInstanceOwner);
    ~TServerMethods2Client() override;

    /// Sender nullptr travels as null.
    void DSServerModuleCreate(const QJsonObject* Sender);
    void DSServerModuleDestroy(const QJsonObject* Sender);
    const TFDJSONDataSets* RetornarProjetos();
    const TFDJSONDataSets* Login(const QString& Usuario, const QString& Senha);
    QString RetornaFotos360(const QString& Projeto);
    QString RetornaLotes(const QString& Projeto);
    const TFDJSONDataSets* RetornaLotesWKT(const QString& Projeto);
    const TFDJSONDataSets* RetornaLotesNoGeom(const QString& Projeto);
    QString RetornaFoto360Local(const QString& Projeto, const QString& Frame);
    const TFDJSONDataSets* RetornaObsLotes(const QString& Projeto);
    const TFDJSONDataSets* RetornaCompLotes(const QString& Projeto);
    QString RetornarImagemCortada(const QString& Projeto, qint32 Id);
    /// Sends the whole content of the stream, which stays the caller's.
    qint32 SubirImagemCortada(const QString& Projeto, qint32 Id, qint32 LoteId, qint32 UserID,
                              qint32 ProjID, qint64 Size, core::TStream& ASetStream);
    qint32 SubirImagemCortada2(const QString& Projeto, qint32 Id, qint32 LoteId, qint32 UserID,
                               qint32 ProjID, qint64 Size, const QString& ASetStream);
    QString SubirImagemCortada3(const QString& Projeto, qint32 Id, qint32 LoteId, qint32 UserID,
                                qint32 ProjID, qint64 Size, const QString& ASetStream);
    const TFDJSONDataSets* RetornarListaImagensCortadas(const QString& Projeto, qint32 LoteId);
    QString ExcluirImagemCortada(const QString& Projeto, qint32 ImgID, qint32 ProjID,
                                 qint32 UserID);
    QString AlterarStatusLote(const QString& Projeto, qint32 ProjID, qint32 LoteID, qint32 ObsID,
                              qint32 Status);

private:
    using Command = std::unique_ptr<remote::ServerMethodCommand>;
    remote::ServerMethodCommand& Prepared(Command& field, const char* method);
    /// The prepared command of an upload with its inputs 0 to 5 set (all but the image).
    remote::ServerMethodCommand& UploadCommand(Command& field, const char* method,
                                               const QString& Projeto, qint32 Id, qint32 LoteId,
                                               qint32 UserID, qint32 ProjID, qint64 Size);
    void SetObject(remote::Parameter& param, const QJsonObject* value);
    const TFDJSONDataSets* DataSetsResult(remote::ServerMethodCommand& command, int ordinal);

    Command FDSServerModuleCreateCommand;
    Command FDSServerModuleDestroyCommand;
    Command FRetornarProjetosCommand;
    Command FLoginCommand;
    Command FRetornaFotos360Command;
    Command FRetornaLotesCommand;
    Command FRetornaLotesWKTCommand;
    Command FRetornaLotesNoGeomCommand;
    Command FRetornaFoto360LocalCommand;
    Command FRetornaObsLotesCommand;
    Command FRetornaCompLotesCommand;
    Command FRetornarImagemCortadaCommand;
    Command FSubirImagemCortadaCommand;
    Command FSubirImagemCortada2Command;
    Command FSubirImagemCortada3Command;
    Command FRetornarListaImagensCortadasCommand;
    Command FExcluirImagemCortadaCommand;
    Command FAlterarStatusLoteCommand;
    // Lists handed out without instance ownership; kept until the proxy goes.
    std::vector<std::unique_ptr<TFDJSONDataSets>> FDetachedLists;
};
