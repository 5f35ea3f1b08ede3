/*
 * Holds the operator's working state and fills memory tables from the remote proxy's data sets,
 * reading the current row through StateValue so a closed or empty table reads as 0 or the empty
 * text. The cut and panorama bitmaps reach the windows through the adapter bind source, which is
 * refreshed after each change to them. Panorama loads are numbered so that an older download never
 * replaces a newer photo. The local GeoPackage connection writes each parcel's revisar_fo inside
 * one transaction that is rolled back or closed on failure.
 */
#include "UDM.h"

#include "Bitmap.h"
#include "core/Base64.h"
#include "core/Paths.h"
#include "core/StringList.h"

#include <QDir>

TDM* DM = nullptr;

namespace {

// Every channel is 255; this is the fill shown for an empty cut image or an empty panorama.
constexpr QRgb kOpaqueWhite = 0xFFFFFFFF;

// One prepared statement serves both updates; :rev and :id are rebound before each execution.
const QString kUpdateRevisarFo =
    QStringLiteral("UPDATE lote_cadastro SET revisar_fo = :rev WHERE id = :id");

TFDMemTable* MakeTable(QObject* owner, const char* name)
{
    auto* table = new TFDMemTable(owner);
    table->setObjectName(QLatin1String(name));
    return table;
}

} // namespace

TDM::TDM(TClientModule1& clientModule, QObject* AOwner)
    : QObject(AOwner), FClientModule(clientModule), FFDConnMapa(std::make_unique<TFDConnection>())
{
    using remote::FieldType;
    setObjectName(QStringLiteral("DM"));

    fdm_projetos = MakeTable(this, "fdm_projetos");
    fdm_projetosid = &fdm_projetos->AddField(QStringLiteral("id"), FieldType::Integer);
    fdm_projetosnome = &fdm_projetos->AddField(QStringLiteral("nome"), FieldType::Text, 100);
    fdm_projetosos = &fdm_projetos->AddField(QStringLiteral("os"), FieldType::Text, 100);

    fdm_usuarios = MakeTable(this, "fdm_usuarios");
    fdm_usuariosid = &fdm_usuarios->AddField(QStringLiteral("id"), FieldType::Integer);
    fdm_usuariosnome = &fdm_usuarios->AddField(QStringLiteral("nome"), FieldType::Text, 100);
    fdm_usuariostipousuario =
        &fdm_usuarios->AddField(QStringLiteral("tipousuario"), FieldType::Integer);

    fdm_obs_lotes = MakeTable(this, "fdm_obs_lotes");
    fdm_obs_lotesid = &fdm_obs_lotes->AddField(QStringLiteral("id"), FieldType::Integer);
    fdm_obs_lotesobs = &fdm_obs_lotes->AddField(QStringLiteral("obs"), FieldType::Memo);

    fdm_fotos_fachada = MakeTable(this, "fdm_fotos_fachada");
    fdm_fotos_fachadaid = &fdm_fotos_fachada->AddField(QStringLiteral("id"), FieldType::Integer);
    fdm_fotos_fachadanome_foto =
        &fdm_fotos_fachada->AddField(QStringLiteral("nome_foto"), FieldType::Memo);
    fdm_fotos_fachadadiretorio =
        &fdm_fotos_fachada->AddField(QStringLiteral("diretorio"), FieldType::Memo);
    fdm_fotos_fachadalote_id =
        &fdm_fotos_fachada->AddField(QStringLiteral("lote_id"), FieldType::Integer);
    fdm_fotos_fachadadthr =
        &fdm_fotos_fachada->AddField(QStringLiteral("dthr"), FieldType::TimeStamp);

    fdm_lotes_status = MakeTable(this, "fdm_lotes_status");
    fdm_lotes_statusid = &fdm_lotes_status->AddField(QStringLiteral("id"), FieldType::Integer);
    fdm_lotes_statusstatus =
        &fdm_lotes_status->AddField(QStringLiteral("status"), FieldType::Text, 10);

    // The connection is not opened here. RefreshLotesStatus opens and closes it, and
    // UpdateRevisarFo's StartTransaction connects on its own.
    auto& params = FFDConnMapa->Params();
    params[QStringLiteral("DriverID")] = QStringLiteral("SQLite");
    params[QStringLiteral("Database")] = QStringLiteral("teste_zorv.gpkg");
    params[QStringLiteral("OpenMode")] = QStringLiteral("ReadWrite");
    params[QStringLiteral("Extensions")] = QStringLiteral("True");
    params[QStringLiteral("LockingMode")] = QStringLiteral("Normal");
    params[QStringLiteral("JournalMode")] = QStringLiteral("WAL");
    FFDConnMapa->SetVendorLib(QStringLiteral("mod_spatialite"));
    // Registered after the library loads, so these answer the GeoPackage's
    // spatial-index triggers: every geometry reads as empty and the index is
    // left alone.
    for (const char* name : {"ST_IsEmpty", "ST_MinX", "ST_MinY", "ST_MaxX", "ST_MaxY"})
        FFDConnMapa->AddFunction({QLatin1String(name), 1, true, &FDSQLiteFST_IsEmptyCalculate});

    AdapterBindSource1 = new TAdapterBindSource(this);
    AdapterBindSource1->setObjectName(QStringLiteral("AdapterBindSource1"));

    // DataModuleCreate runs first because the adapter's getters dereference FImagemCortada and
    // FImagem360.
    DataModuleCreate();
    AdapterBindSource1CreateAdapter();
    // The client module's signal is re-emitted as this module's own.
    connect(&clientModule, &TClientModule1::LateChangeAnswered, this, &TDM::LateChangeAnswered);
}

TDM::~TDM() = default;

void TDM::DataModuleCreate()
{
    // Both images start null. SalvarImagem refuses to save while Imagem360 is still null, so it
    // must stay null until a load.
    FImagemCortada = std::make_unique<QImage>();
    FImagem360 = std::make_unique<QImage>();
}

void TDM::AdapterBindSource1CreateAdapter()
{
    // The adapter reads this module's own properties; it does not own the module.
    AdapterBindSource1->AddField(QStringLiteral("ImagemCortada"),
                                 [this] { return QVariant(ImagemCortada()); });
    AdapterBindSource1->AddField(QStringLiteral("UsuarioNome"),
                                 [this] { return QVariant(UsuarioNome()); });
    AdapterBindSource1->AddField(QStringLiteral("Imagem360"),
                                 [this] { return QVariant(Imagem360()); });
}

core::Variant TDM::FDSQLiteFST_IsEmptyCalculate(const QVector<core::Variant>&)
{
    return core::Variant(true);
}

namespace {

// The current row's value of a field, or Null when its table is closed or
// empty: the state reads give 0 and the empty text before anything is loaded.
core::Variant StateValue(const TField& field, const TFDMemTable& table)
{
    if (!table.Active() || table.IsEmpty())
        return core::Variant();
    return field.Value();
}

} // namespace

QString TDM::ServidorAt() const
{
    return StateValue(*fdm_projetosnome, *fdm_projetos).AsString();
}

int TDM::ServidorId() const
{
    return StateValue(*fdm_projetosid, *fdm_projetos).AsInteger();
}

int TDM::UsuarioID() const
{
    return StateValue(*fdm_usuariosid, *fdm_usuarios).AsInteger();
}

QString TDM::UsuarioNome() const
{
    return StateValue(*fdm_usuariosnome, *fdm_usuarios).AsString();
}

int TDM::ImgID() const
{
    return StateValue(*fdm_fotos_fachadaid, *fdm_fotos_fachada).AsInteger();
}

void TDM::FixarProjetoMapa()
{
    // These are copied, not linked. Moving the project table's current row later leaves the map's
    // project as it was until the next call.
    FProjetoMapaAt = ServidorAt();
    FProjetoMapaId = ServidorId();
}

TServerMethods2Client& TDM::Proxy()
{
    return *FClientModule.ServerMethods2Client();
}

void TDM::FillTable(TFDMemTable& table, const TFDJSONDataSets* list)
{
    // The reader raises on a nil list or a missing data set 0; the table is untouched then.
    const remote::DataSet& ds = TFDJSONDataSetsReader::GetListValue(list, 0);
    table.AppendData(ds);
    table.Open();
}

void TDM::CarregarProjetos()
{
    FillTable(*fdm_projetos, Proxy().RetornarProjetos());
}

QString TDM::FazerLogin(const QString& Usuario, const QString& Senha)
{
    FillTable(*fdm_usuarios, Proxy().Login(Usuario, Senha));
    // Success is judged only by whether any user row came back.
    if (fdm_usuarios->IsEmpty())
        return QStringLiteral("Usuario/Senha incorretos!!!");
    return QStringLiteral("OK");
}

void TDM::CarregarObsLotes()
{
    // The list is the current project's own: an earlier project's observations
    // would be refused by this one.
    const remote::DataSet& ds =
        TFDJSONDataSetsReader::GetListValue(Proxy().RetornaObsLotes(ServidorAt()), 0);
    // The data set is read before Close, so a failing call or a list without data set 0 leaves the
    // old observations in place.
    fdm_obs_lotes->Close();
    fdm_obs_lotes->AppendData(ds);
    fdm_obs_lotes->Open();
}

void TDM::LimparLote()
{
    FLoteID = 0;
    FListaFotos.reset();
    fdm_fotos_fachada->Close();
    // Close then Open drops the rows but leaves the table active, so the checks of IsEmpty below
    // see an empty list.
    fdm_fotos_fachada->Open();
    *FImagemCortada = QImage();
    AdapterBindSource1->Refresh();
}

void TDM::LimparFotoPanoramica()
{
    // A download still running belongs to the old pick: its photo must not show.
    FPanoramaShown = ++FPanoramaLoads;
    *FImagem360 = QImage();
    AdapterBindSource1->Refresh();
}

void TDM::CarregarLotesStatus()
{
    FillTable(*fdm_lotes_status, Proxy().RetornaLotesNoGeom(ServidorAt()));
}

void TDM::CarregarListaFotoFachada()
{
    // A nil list keeps both the old rows and FListaFotos, so ListaDoLote can then report rows of
    // another parcel.
    const TFDJSONDataSets* list = Proxy().RetornarListaImagensCortadas(ProjetoMapaAt(), LoteID());
    if (list == nullptr)
        return;
    // Read before closing, so a list without a data set leaves the rows as they were.
    const remote::DataSet& ds = TFDJSONDataSetsReader::GetListValue(list, 0);
    // The data set is kept so that RestaurarEscolha can refill the table from it.
    FListaFotos = ds;
    fdm_fotos_fachada->Close();
    fdm_fotos_fachada->AppendData(ds);
    fdm_fotos_fachada->Open();
}

TDM::EscolhaLote TDM::EscolhaAtual() const
{
    // The list and the image are held by value in the returned pick, so later loads do not change
    // it.
    return EscolhaLote{FLoteID, fdm_fotos_fachada->Active(), FListaFotos,
                       fdm_fotos_fachada->RecNo(), *FImagemCortada};
}

void TDM::RestaurarEscolha(const EscolhaLote& escolha)
{
    FLoteID = escolha.LoteID;
    FListaFotos = escolha.Lista;
    fdm_fotos_fachada->Close();
    // With no saved list the table stays empty; it is reopened only if it was open when the pick
    // was taken.
    if (escolha.Lista)
        fdm_fotos_fachada->AppendData(*escolha.Lista);
    if (escolha.ListaAberta) {
        fdm_fotos_fachada->Open();
        // Record numbers start at 1, so 0 means no current row. A number past the restored rows is
        // skipped.
        if (escolha.RecNo > 0 && escolha.RecNo <= fdm_fotos_fachada->RecordCount())
            fdm_fotos_fachada->SetRecNo(escolha.RecNo);
    }
    *FImagemCortada = escolha.Imagem;
    AdapterBindSource1->Refresh();
}

bool TDM::ListaDoLote() const
{
    // This checks every row, not only the current one, and an empty list counts as the parcel's.
    // For LoteID 7, rows with 7, 7 and 9 give false.
    const int field = fdm_fotos_fachadalote_id->Index();
    for (int row = 0; row < fdm_fotos_fachada->RecordCount(); ++row)
        if (fdm_fotos_fachada->CellValue(row, field).AsInteger() != FLoteID)
            return false;
    return true;
}

void TDM::ConferirImagemDoLote() const
{
    // Only the current row is checked. An empty list passes because there is no image to act on.
    if (fdm_fotos_fachada->IsEmpty() || fdm_fotos_fachadalote_id->AsInteger() == FLoteID)
        return;
    throw core::Exception(
        QStringLiteral("A imagem escolhida não é do lote %1 mostrado; escolha o lote no mapa "
                       "de novo.")
            .arg(FLoteID));
}

void TDM::CarregarFotoFachada()
{
    if (fdm_fotos_fachada->IsEmpty()) {
        // With no image listed, the cut image becomes opaque white instead of keeping the previous
        // parcel's.
        app::ClearBitmap(*FImagemCortada, kOpaqueWhite);
    } else {
        // The server sends the image as base64 text. It is decoded into a stream, rewound, and
        // loaded into the bitmap.
        const QString text = Proxy().RetornarImagemCortada(ProjetoMapaAt(), ImgID());
        core::TMemoryStream image(core::DecodeBase64(text));
        image.SetPosition(0);
        app::LoadBitmapFromStream(*FImagemCortada, image);
    }
    AdapterBindSource1->Refresh();
}

void TDM::CarregarFotoPanoramica(const QString& URL, http::HttpClient& vIdHTTP)
{
    // The number is taken before the download, because the work events' processEvents may start
    // newer loads while it runs.
    const quint64 load = ++FPanoramaLoads;
    core::TMemoryStream stream;
    vIdHTTP.Get(URL, stream);
    // A photo asked for later (during this download) that loaded is newer than this one.
    if (load < FPanoramaShown)
        return;
    ShowPanorama(stream, load);
}

void TDM::CarregarFotoPanoramicaLocal(const QString& Frame)
{
    // This load is numbered like a download, so an outer download that finishes after it is
    // dropped.
    const quint64 load = ++FPanoramaLoads;
    core::TMemoryStream stream;
    const QString path = Proxy().RetornaFoto360Local(ProjetoMapaAt(), Frame);
    // A photo that is not there is a failed load, not a white panorama that
    // "Salvar Nova" would store as a facade.
    if (path.isEmpty())
        throw core::Exception(
            QStringLiteral("O servidor de aplicação não tem a foto 360 \"%1\".").arg(Frame));
    stream.LoadFromFile(path);
    if (stream.Size() == 0)
        throw core::Exception(QStringLiteral("A foto 360 \"%1\" está vazia.").arg(path));
    ShowPanorama(stream, load);
}

void TDM::ShowPanorama(core::TMemoryStream& stream, quint64 load)
{
    // Only a download reaches here with no bytes, because the local load raises on an empty file.
    if (stream.Size() == 0) {
        app::ClearBitmap(*FImagem360, kOpaqueWhite);
    } else {
        stream.SetPosition(0);
        app::LoadBitmapFromStream(*FImagem360, stream); // leaves the photo shown when it raises
    }
    // FPanoramaShown is set only after a successful load. If LoadBitmapFromStream raises, it keeps
    // its value and an outer download can still show its photo.
    FPanoramaShown = load;
    AdapterBindSource1->Refresh();
}

void TDM::AtualizarLoteStatus(int Status)
{
    // The call is refused before any remote call, because with no parcel there is nothing to mark.
    if (LoteID() == 0)
        throw core::Exception(
            QStringLiteral("Nenhum lote escolhido: clique num lote no mapa antes de marcá-lo."));
    // Status 1 sends no observation (0). Any other status sends the id of fdm_obs_lotes' current
    // row.
    const int obsID = Status == 1 ? 0 : fdm_obs_lotesid->AsInteger();
    // The map's project is sent, not the combo's, so the mark goes to the project whose parcel was
    // clicked.
    Proxy().AlterarStatusLote(ProjetoMapaAt(), ProjetoMapaId(), LoteID(), obsID, Status);
}

void TDM::ExcluirImagemCordata()
{
    // This check comes first so a deletion never acts on an image of a parcel other than the one
    // shown.
    ConferirImagemDoLote();
    Proxy().ExcluirImagemCortada(ProjetoMapaAt(), ImgID(), ProjetoMapaId(), UsuarioID());
}

void TDM::WriteTextFile(const QString& fileName, const QString& text)
{
    core::TStringList list;
    // The whole text is one list item, saved with code page 65001 (UTF-8).
    list.Add(text);
    // Written beside and renamed over the old file, so a failed write keeps it.
    core::AtomicWriteFile(QDir::current().filePath(fileName),
                          [&](core::TStream& out) { list.SaveToStream(out, 65001, true); });
}

void TDM::CarregarFotos360()
{
    // The points are fetched for the project's current row, not for the map's project.
    WriteTextFile(QStringLiteral("pontos360.geojson"), Proxy().RetornaFotos360(ServidorAt()));
}

void TDM::CarregarLotes()
{
    const QString projeto = fdm_projetosnome->AsString();
    WriteTextFile(QStringLiteral("lotes.geojson"), Proxy().RetornaLotes(projeto));
}

void TDM::UpdateRevisarFo(const std::function<void(TFDQuery&)>& run)
{
    TFDConnection& conn = *FFDConnMapa;
    conn.StartTransaction(); // connects when needed
    try {
        TFDQuery query(conn);
        query.SetSQL(kUpdateRevisarFo);
        query.Prepare();
        // The size is fixed before any value is bound; the values bound are "0" or "1".
        query.ParamByName(QStringLiteral("rev")).SetSize(10);
        // run may execute the statement many times, and all of its executions commit or roll back
        // together.
        run(query);
        conn.Commit();
    } catch (...) {
        // An open transaction would make every later call fail to begin its own.
        if (conn.InTransaction()) {
            try {
                conn.Rollback();
            } catch (...) {
                // If the rollback itself fails, closing the connection drops the open transaction,
                // so the next StartTransaction connects afresh.
                conn.Close();
            }
        }
        // The exception is rethrown after cleanup, so the caller still sees the original failure.
        throw;
    }
}

void TDM::RefreshLotesStatus()
{
    // Statuses are fetched before the GeoPackage is opened, so a failed fetch never opens it.
    CarregarLotesStatus();
    FFDConnMapa->Open();
    UpdateRevisarFo([this](TFDQuery& query) {
        for (fdm_lotes_status->First(); !fdm_lotes_status->Eof(); fdm_lotes_status->Next()) {
            // The comparison is exact and case-sensitive: only "ok" gives "1", and any other
            // status, including the empty text, gives "0".
            const bool ok = fdm_lotes_statusstatus->AsString() == QStringLiteral("ok");
            query.ParamByName(QStringLiteral("rev"))
                .SetAsString(ok ? QStringLiteral("1") : QStringLiteral("0"));
            // Each status row's id selects its lote_cadastro row. An id with no matching row
            // updates nothing and raises no error.
            query.ParamByName(QStringLiteral("id")).SetAsInteger(fdm_lotes_statusid->AsInteger());
            query.ExecSQL();
        }
    });
    FFDConnMapa->Close();
}

void TDM::AtualizarLoteStatusInterno()
{
    UpdateRevisarFo([this](TFDQuery& query) {
        TFDParam& rev = query.ParamByName(QStringLiteral("rev"));
        // The mark that stays is the last one set.
        rev.SetAsString(QStringLiteral("1"));
        rev.SetAsString(QStringLiteral("0"));
        // The picked parcel LoteID is used, not a row of fdm_lotes_status.
        query.ParamByName(QStringLiteral("id")).SetAsInteger(LoteID());
        query.ExecSQL();
    });
}
