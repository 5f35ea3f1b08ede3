#pragma once

// The data module: the operator's working state (project, user, parcel, cut
// image, panorama photo), the memory tables the windows show, the operations
// that fill them from the application server, and the local GeoPackage
// connection.

#include "ClientModuleUnit1.h"
#include "core/Streams.h"
#include "data/Bindings.h"
#include "data/FDConnection.h"
#include "data/MemTable.h"
#include "http/HttpClient.h"
#include "remote/DataSets.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class TDM : public QObject
{
    Q_OBJECT

public:
    /// Makes the tables, the two empty bitmaps and the adapter over this
    /// module. Remote calls go through clientModule's proxy.
    explicit TDM(TClientModule1& clientModule, QObject* AOwner = nullptr);
    ~TDM() override;

    // Working state. Reads of table fields give 0 or the empty text while
    // their table is closed or has no rows.
    QString ServidorAt() const;
    int ServidorId() const;
    /// The project loaded on the map ("nome" and "id"): every call about the
    /// map's parcels and images goes to it, whatever the project combo shows
    /// meanwhile. Empty and 0 before the first load.
    QString ProjetoMapaAt() const { return FProjetoMapaAt; }
    int ProjetoMapaId() const { return FProjetoMapaId; }
    /// The current project becomes the map's (a load).
    void FixarProjetoMapa();
    int UsuarioID() const;
    QString UsuarioNome() const;
    int LoteID() const { return FLoteID; }
    void SetLoteID(int value) { FLoteID = value; }
    int ImgID() const;
    QImage& ImagemCortada() { return *FImagemCortada; }
    void SetImagemCortada(const QImage& value) { *FImagemCortada = value; }
    QImage& Imagem360() { return *FImagem360; }
    void SetImagem360(const QImage& value) { *FImagem360 = value; }

    // Operations of the windows.
    void CarregarProjetos();
    QString FazerLogin(const QString& Usuario, const QString& Senha);
    void CarregarObsLotes();
    void CarregarListaFotoFachada();
    void CarregarFotoFachada();
    void CarregarFotoPanoramica(const QString& URL, http::HttpClient& vIdHTTP);
    void CarregarFotoPanoramicaLocal(const QString& Frame);
    void AtualizarLoteStatus(int Status);
    void ExcluirImagemCordata();
    /// No parcel picked: LoteID 0, no cut image listed or shown.
    void LimparLote();
    /// No panorama photo; a download still running is not shown when it ends.
    void LimparFotoPanoramica();

    /// The parcel shown: its id, its image list with the current row, and its
    /// cut image. A pick whose images cannot be loaded puts it back whole.
    struct EscolhaLote
    {
        int LoteID = 0;
        bool ListaAberta = false;
        std::optional<remote::DataSet> Lista;
        int RecNo = 0;
        QImage Imagem;
    };
    EscolhaLote EscolhaAtual() const;
    void RestaurarEscolha(const EscolhaLote& escolha);
    /// Whether the listed images are those of parcel LoteID (a nil list keeps
    /// the rows of the parcel before).
    bool ListaDoLote() const;
    /// Raises unless the current image is one of parcel LoteID's (or no image
    /// is listed): a replacement or a deletion acts only on the parcel shown.
    void ConferirImagemDoLote() const;

signals:
    /// A change whose answer was lost has been answered by the server now.
    void LateChangeAnswered();

public:
    // Operations without a caller in the windows.
    void CarregarLotesStatus();
    void RefreshLotesStatus();
    void AtualizarLoteStatusInterno();
    void CarregarFotos360();
    void CarregarLotes();

    // Components (owned by the module through Qt parenthood).
    TFDMemTable* fdm_projetos;
    TField* fdm_projetosid;
    TField* fdm_projetosnome;
    TField* fdm_projetosos;
    TFDMemTable* fdm_usuarios;
    TField* fdm_usuariosid;
    TField* fdm_usuariosnome;
    TField* fdm_usuariostipousuario;
    TFDMemTable* fdm_obs_lotes;
    TField* fdm_obs_lotesid;
    TField* fdm_obs_lotesobs;
    TFDMemTable* fdm_fotos_fachada;
    TField* fdm_fotos_fachadaid;
    TField* fdm_fotos_fachadanome_foto;
    TField* fdm_fotos_fachadadiretorio;
    TField* fdm_fotos_fachadalote_id;
    TField* fdm_fotos_fachadadthr;
    TFDMemTable* fdm_lotes_status;
    TField* fdm_lotes_statusid;
    TField* fdm_lotes_statusstatus;
    TAdapterBindSource* AdapterBindSource1;

    /// The local GeoPackage ("teste_zorv.gpkg" in the working folder).
    TFDConnection& FDConnMapa() { return *FFDConnMapa; }

private:
    void DataModuleCreate();
    void AdapterBindSource1CreateAdapter();
    static core::Variant FDSQLiteFST_IsEmptyCalculate(const QVector<core::Variant>& args);
    TServerMethods2Client& Proxy();
    void FillTable(TFDMemTable& table, const TFDJSONDataSets* list);
    void WriteTextFile(const QString& fileName, const QString& text);
    void UpdateRevisarFo(const std::function<void(TFDQuery&)>& run);

    TClientModule1& FClientModule;
    QString FProjetoMapaAt;
    int FProjetoMapaId = 0;
    int FLoteID = 0;
    // The data set the image list was last filled from (none after LimparLote).
    std::optional<remote::DataSet> FListaFotos;
    std::unique_ptr<QImage> FImagemCortada;
    std::unique_ptr<QImage> FImagem360;
    std::unique_ptr<TFDConnection> FFDConnMapa;
    // Puts the photo of a finished load (white for no bytes) in Imagem360.
    void ShowPanorama(core::TMemoryStream& stream, quint64 load);

    // Numbers panorama loads in the order they start. A load that starts inside
    // another's download and succeeds is newer: the outer one, finishing later,
    // must not put its older photo back; a load that fails changes nothing.
    quint64 FPanoramaLoads = 0;
    quint64 FPanoramaShown = 0; // the load whose photo Imagem360 holds
};

/// The application's data module (made by the start-up; not owned here).
extern TDM* DM;
