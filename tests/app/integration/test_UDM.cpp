/*
 * Tests the TDM data module against a running reference server. Covered areas are login, project
 * selection, observation and image lists, parcel status changes, writes to a local GeoPackage, and
 * panorama photo loads. DataModuleTest builds a client module and a TDM over it for each test and
 * tears them down in reverse order; Start logs in and selects a project, as a load does.
 * GeoPackageTest adds a temporary GeoPackage file in a folder it makes current, since the module
 * opens that file by a relative path. PanoramaTest places photo files in the server's folders and
 * fetches them through an HTTP client, including a download started while another is in flight.
 */
#include "ClientFixture.h"
#include "UDM.h"
#include "core/Base64.h"
#include "http/HttpClient.h"
#include "remote/RemoteError.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <sqlite3.h>

using itest::ServerTest;
using support::Png;

namespace {

// Compares exact QRgb values, alpha included. An image with no pixels passes.
bool AllPixels(const QImage& image, QRgb color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != color)
                return false;
    return true;
}

class DataModuleTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        module = std::make_unique<TClientModule1>();
        dm = std::make_unique<TDM>(*module);
    }
    void TearDown() override
    {
        // The TDM is built over the module, so it goes first.
        dm.reset();
        module.reset();
        ServerTest::TearDown();
    }
    // Logs in and makes project `recNo` (1 Quabeno, 2 Tessolin, 3 Marvelo)
    // current and the map's, as a load does.
    void Start(int recNo = 1)
    {
        // An ASSERT here leaves only Start, not the calling test.
        ASSERT_EQ(dm->FazerLogin(server.User(0).name, server.User(0).password),
                  QStringLiteral("OK"));
        dm->CarregarProjetos();
        dm->fdm_projetos->SetRecNo(recNo);
        dm->FixarProjetoMapa();
    }
    // Always a new image (id 0) for the current project and user. b64.size() counts characters,
    // which equals the byte count because base64 is ASCII.
    QString Upload(int lote, const QByteArray& png)
    {
        const QString b64 = core::EncodeBase64(png);
        return module->ServerMethods2Client()->SubirImagemCortada3(
            dm->ServidorAt(), 0, lote, dm->UsuarioID(), dm->ServidorId(), b64.size(), b64);
    }
    QString StatusOf(int lote)
    {
        const remote::DataSet ds = TFDJSONDataSetsReader::GetListValue(
            module->ServerMethods2Client()->RetornaCompLotes(dm->ServidorAt()), 0);
        for (int r = 0; r < ds.rows.size(); ++r)
            if (ds.Value(r, QStringLiteral("id")).toInt() == lote)
                return ds.Value(r, QStringLiteral("status")).toString() + QLatin1Char('/') +
                       ds.Value(r, QStringLiteral("obs_id")).toString();
        return QStringLiteral("<none>");
    }

    std::unique_ptr<TClientModule1> module;
    std::unique_ptr<TDM> dm;
};

TEST_F(DataModuleTest, StartsWithClosedTablesAndEmptyBitmaps)
{
    EXPECT_TRUE(dm->ImagemCortada().isNull());
    EXPECT_TRUE(dm->Imagem360().isNull());
    EXPECT_FALSE(dm->fdm_projetos->Active());
    EXPECT_FALSE(dm->fdm_usuarios->Active());
    EXPECT_EQ(module->ServerMethods2ClientIfMade(), nullptr);
}

// What each state read gives: 0 and the empty text while its table is
// closed, and again when the table is open without rows.
void ExpectEmptyState(const TDM& dm)
{
    EXPECT_EQ(dm.ServidorAt(), QString());
    EXPECT_EQ(dm.ServidorId(), 0);
    EXPECT_EQ(dm.UsuarioID(), 0);
    EXPECT_EQ(dm.UsuarioNome(), QString());
    EXPECT_EQ(dm.ImgID(), 0);
}

TEST_F(DataModuleTest, StateReadsOnClosedAndEmptyTablesGiveZeroAndEmptyText)
{
    ExpectEmptyState(*dm);
    EXPECT_EQ(dm->AdapterBindSource1->Value(QStringLiteral("UsuarioNome")).toString(), QString());

    // Each table open and empty: a refused login, and data sets without rows.
    EXPECT_EQ(dm->FazerLogin(server.User(0).name, QStringLiteral("errada")),
              QStringLiteral("Usuario/Senha incorretos!!!"));
    ASSERT_TRUE(dm->fdm_usuarios->Active());
    // An empty data set gives a table that is open but has no rows.
    const remote::DataSet none;
    for (TFDMemTable* table : {dm->fdm_projetos, dm->fdm_fotos_fachada}) {
        table->AppendData(none);
        table->Open();
        ASSERT_TRUE(table->Active());
        ASSERT_TRUE(table->IsEmpty());
    }
    ExpectEmptyState(*dm);
}

TEST_F(DataModuleTest, RefusedLoginsThenAGoodOneLeaveOnlyThatUser)
{
    for (const char* wrong : {"x", "", "teste"})
        EXPECT_EQ(dm->FazerLogin(server.User(0).name, QString::fromLatin1(wrong)),
                  QStringLiteral("Usuario/Senha incorretos!!!"));
    EXPECT_EQ(dm->FazerLogin(QString(), QString()), QStringLiteral("Usuario/Senha incorretos!!!"));
    EXPECT_TRUE(dm->fdm_usuarios->Active());
    // The earlier refused attempts leave no row behind, so the good login makes this user the only
    // record.
    EXPECT_EQ(dm->FazerLogin(server.User(1).name, server.User(1).password), QStringLiteral("OK"));
    EXPECT_EQ(dm->fdm_usuarios->RecordCount(), 1);
    EXPECT_EQ(dm->UsuarioID(), server.User(1).id);
    EXPECT_EQ(dm->UsuarioNome(), server.User(1).name);
    EXPECT_EQ(dm->AdapterBindSource1->Value(QStringLiteral("UsuarioNome")).toString(),
              server.User(1).name);
}

// Each load lists the current project's observations only: another
// project's would be refused by this one.
TEST_F(DataModuleTest, ObservationTextsAreThoseOfTheLastLoadedProject)
{
    Start(1);
    // Record 1 is Quabeno, id 1.
    EXPECT_EQ(dm->fdm_projetos->RecordCount(), 3);
    EXPECT_EQ(dm->ServidorAt(), QStringLiteral("Quabeno"));
    EXPECT_EQ(dm->ServidorId(), 1);
    dm->CarregarObsLotes();
    // Quabeno has observations 5 and 6, and a second load replaces them instead of adding more.
    EXPECT_EQ(dm->fdm_obs_lotes->RecordCount(), 2);
    dm->CarregarObsLotes();
    EXPECT_EQ(dm->fdm_obs_lotes->RecordCount(), 2);
    // Moving to record 3 (Marvelo) makes the next load list only observation 7.
    dm->fdm_projetos->SetRecNo(3);
    dm->CarregarObsLotes();
    ASSERT_EQ(dm->fdm_obs_lotes->RecordCount(), 1);
    EXPECT_EQ(dm->fdm_obs_lotesid->AsInteger(), 7);
}

TEST_F(DataModuleTest, ParcelWithoutImagesGivesEmptyListAndWhiteImage)
{
    Start(1);
    QImage red(5, 3, QImage::Format_ARGB32);
    red.fill(0xFFFF0000);
    // A red image makes the white result visible; its 5x3 size is kept.
    dm->SetImagemCortada(red);
    QSignalSpy refreshed(dm->AdapterBindSource1, &TAdapterBindSource::Refreshed);

    dm->SetLoteID(102);
    dm->CarregarListaFotoFachada();
    EXPECT_TRUE(dm->fdm_fotos_fachada->Active());
    EXPECT_EQ(dm->fdm_fotos_fachada->RecordCount(), 0);
    EXPECT_EQ(dm->ImgID(), 0);
    dm->CarregarFotoFachada();
    EXPECT_EQ(dm->ImagemCortada().size(), QSize(5, 3));
    EXPECT_TRUE(AllPixels(dm->ImagemCortada(), 0xFFFFFFFF));
    EXPECT_EQ(refreshed.count(), 1);
}

TEST_F(DataModuleTest, ImageListReplacesItsRowsAndTheCurrentImageLoads)
{
    Start(1);
    // The seed images take ids 1 to 9, so these two uploads get 10 and 11.
    itest::SeedImages(*module->ServerMethods2Client(), dm->UsuarioID());
    Upload(101, Png(6, 4, 0xFF00FF00));
    Upload(101, Png(7, 5, 0xFF0000FF));
    dm->SetLoteID(101);
    dm->CarregarListaFotoFachada();
    ASSERT_EQ(dm->fdm_fotos_fachada->RecordCount(), 2);
    EXPECT_EQ(dm->ImgID(), itest::kFirstImageId);
    dm->CarregarListaFotoFachada(); // replaces, never appends
    ASSERT_EQ(dm->fdm_fotos_fachada->RecordCount(), 2);
    EXPECT_EQ(dm->fdm_fotos_fachada->RecNo(), 1);

    // Row 2 is image 11, the 7x5 blue one.
    dm->fdm_fotos_fachada->SetRecNo(2);
    dm->CarregarFotoFachada();
    EXPECT_EQ(dm->ImagemCortada().size(), QSize(7, 5));
    EXPECT_EQ(dm->ImagemCortada().pixel(0, 0), 0xFF0000FF);
    EXPECT_EQ(dm->AdapterBindSource1->Value(QStringLiteral("ImagemCortada")).value<QImage>().size(),
              QSize(7, 5));

    // Deleting the current image removes it on the server.
    EXPECT_EQ(dm->ImgID(), itest::kFirstImageId + 1);
    // Deletes image 11; after the reload only image 10 remains and becomes current.
    dm->ExcluirImagemCordata();
    dm->CarregarListaFotoFachada();
    EXPECT_EQ(dm->fdm_fotos_fachada->RecordCount(), 1);
    EXPECT_EQ(dm->ImgID(), itest::kFirstImageId);
    dm->CarregarFotoFachada();
    EXPECT_EQ(dm->ImagemCortada().size(), QSize(6, 4));
}

TEST_F(DataModuleTest, AtualizarLoteStatusSendsTheObservationOnlyForRevision)
{
    Start(1);
    dm->CarregarObsLotes();
    // Record 2 is observation 6.
    dm->fdm_obs_lotes->SetRecNo(2);
    const int obs = dm->fdm_obs_lotesid->AsInteger();
    ASSERT_EQ(obs, 6); // Quabeno's second observation
    dm->SetLoteID(103);

    // The server refuses an observation with status 1, so passing proves ObsID 0.
    EXPECT_NO_THROW(dm->AtualizarLoteStatus(1));
    EXPECT_EQ(StatusOf(103), QStringLiteral("ok/"));
    dm->AtualizarLoteStatus(2);
    EXPECT_EQ(StatusOf(103), QStringLiteral("revisar/%1").arg(obs));
}

TEST_F(DataModuleTest, NoCallIsRetriedAfterTheServerGoes)
{
    // The connection drops while a status change travels: the call fails and
    // is not sent again, neither on this connection nor on a new one.
    support::ConnectionCutter cutter(server.Port());
    // The cutter stands between client and server and counts the connections it accepts.
    module->SQLConnection1().SetPort(cutter.Port());
    Start(1);
    dm->CarregarObsLotes();
    dm->fdm_obs_lotes->SetRecNo(2);
    dm->SetLoteID(103);
    ASSERT_EQ(cutter.Accepted(), 1);
    cutter.CutOnNextRequest();
    EXPECT_THROW(dm->AtualizarLoteStatus(2), remote::EConnectionError);
    // Still one connection: the failed call did not reconnect to send again.
    EXPECT_EQ(cutter.Accepted(), 1);
    // The next call connects anew and finds the parcel as it was.
    EXPECT_EQ(StatusOf(103), QStringLiteral("/"));
    EXPECT_EQ(cutter.Accepted(), 2);

    // The server goes for good: the next load fails and leaves its table as it was.
    server.Kill9();
    // The failed load keeps both rows and record 2 current.
    EXPECT_THROW(dm->CarregarObsLotes(), remote::EConnectionError);
    EXPECT_EQ(dm->fdm_obs_lotes->RecordCount(), 2);
    EXPECT_EQ(dm->fdm_obs_lotes->RecNo(), 2);
}

class GeoPackageTest : public DataModuleTest
{
protected:
    // The file holds parcels 101 to 103 of Quabeno and 200, which is outside it. Each parcel
    // starts with "x", so untouched rows stay visible.
    void SetUp() override
    {
        DataModuleTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("teste_zorv.gpkg"));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // A spatial-index trigger as a GeoPackage has, calling the five functions.
        const char* sql =
            "CREATE TABLE lote_cadastro (id INTEGER PRIMARY KEY, revisar_fo TEXT(10), geom BLOB);"
            "CREATE TABLE rtree_idx (id INTEGER, minx, maxx, miny, maxy);"
            "CREATE TRIGGER rtree_lote_update AFTER UPDATE ON lote_cadastro"
            " WHEN NOT ST_IsEmpty(NEW.geom) BEGIN INSERT INTO rtree_idx VALUES (NEW.id,"
            " ST_MinX(NEW.geom), ST_MaxX(NEW.geom), ST_MinY(NEW.geom), ST_MaxY(NEW.geom)); END;"
            "INSERT INTO lote_cadastro(id, revisar_fo, geom) VALUES"
            " (101, 'x', x'4750'), (102, 'x', x'4750'), (103, 'x', NULL), (200, 'x', NULL);";
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << err;
        sqlite3_close(db);
        oldCurrent = QDir::currentPath();
        // Restored in TearDown before the base teardown runs.
        QDir::setCurrent(dir.path()); // the module's file is relative to the working folder
    }
    void TearDown() override
    {
        QDir::setCurrent(oldCurrent);
        DataModuleTest::TearDown();
    }
    // Opens its own connection for each call and joins the first column of every row with commas.
    QString Column(const char* sql)
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        QStringList out;
        while (sqlite3_step(st) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out.join(QLatin1Char(','));
    }
    QTemporaryDir dir;
    QString path;
    QString oldCurrent;
};

TEST_F(GeoPackageTest, RefreshLotesStatusWritesOneForExactlyOk)
{
    Start(1);
    dm->RefreshLotesStatus();
    // For Quabeno's statuses "ok", "OK" and empty, only exact "ok" gives 1. Parcel 200 is outside
    // the project and keeps "x".
    EXPECT_EQ(Column("SELECT revisar_fo FROM lote_cadastro ORDER BY id"),
              QStringLiteral("1,0,0,x"));
    // The trigger inserted nothing for any of the updates.
    EXPECT_EQ(Column("SELECT count(*) FROM rtree_idx"), QStringLiteral("0"));
    // The map connection is closed after the refresh, and the WAL journal mode persists in the
    // file.
    EXPECT_FALSE(dm->FDConnMapa().Connected());
    EXPECT_EQ(Column("PRAGMA journal_mode"), QStringLiteral("wal"));
}

TEST_F(GeoPackageTest, AtualizarLoteStatusInternoMarksTheParcel)
{
    Start(1);
    dm->SetLoteID(200);
    dm->AtualizarLoteStatusInterno();
    EXPECT_EQ(Column("SELECT revisar_fo FROM lote_cadastro WHERE id = 200"), QStringLiteral("0"));
    EXPECT_FALSE(dm->FDConnMapa().InTransaction());
}

TEST_F(GeoPackageTest, AFailingStatementLeavesNoTransactionBehind)
{
    Start(1);
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        // Another connection drops the table, so the module's update fails.
        sqlite3_exec(db, "DROP TABLE lote_cadastro", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    dm->SetLoteID(200);
    EXPECT_THROW(dm->AtualizarLoteStatusInterno(), data::EDatabaseError);
    EXPECT_FALSE(dm->FDConnMapa().InTransaction());
    // The second call must fail on the missing table again, not on a transaction the first one
    // left open.
    EXPECT_THROW(dm->AtualizarLoteStatusInterno(),
                 data::EDatabaseError); // not "within a transaction"
}

TEST_F(GeoPackageTest, GeoJsonTextsAreWrittenWithBomAndLineEnd)
{
    Start(1);
    dm->CarregarFotos360();
    dm->CarregarLotes();
    // Both files go to the working folder. Each starts with the UTF-8 byte order mark and ends
    // with CRLF.
    for (const char* name : {"pontos360.geojson", "lotes.geojson"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF{")) << name;
        EXPECT_TRUE(bytes.endsWith("}\r\n")) << name;
    }
    // mid(3) drops the three mark bytes and trimmed() drops the line end, leaving the server's
    // text exactly.
    const QString text = QString::fromUtf8([&] {
        QFile f(dir.filePath(QStringLiteral("pontos360.geojson")));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }()
                                               .mid(3));
    EXPECT_EQ(text.trimmed(),
              module->ServerMethods2Client()->RetornaFotos360(QStringLiteral("Quabeno")));
}

class PanoramaTest : public DataModuleTest
{
protected:
    void PutPhoto(const QString& folder, const QString& name, const QByteArray& bytes)
    {
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString PhotoUrl(const QString& frame)
    {
        // The frame is named without its extension, as the photo server expects.
        return QStringLiteral("http://127.0.0.1:%1/?foto=%2").arg(server.PhotoPort()).arg(frame);
    }
    http::HttpClient client;
};

TEST_F(PanoramaTest, PhotoFromThePhotoServer)
{
    Start(1);
    PutPhoto(server.PhotoDir(), QStringLiteral("quabeno_0001.png"), Png(8, 4, 0xFF112233));
    QSignalSpy refreshed(dm->AdapterBindSource1, &TAdapterBindSource::Refreshed);
    dm->CarregarFotoPanoramica(PhotoUrl(QStringLiteral("quabeno_0001")), client);
    EXPECT_EQ(dm->Imagem360().size(), QSize(8, 4));
    EXPECT_EQ(dm->Imagem360().pixel(1, 1), 0xFF112233);
    EXPECT_EQ(refreshed.count(), 1);

    // A missing photo raises and keeps the photo there was.
    EXPECT_THROW(dm->CarregarFotoPanoramica(PhotoUrl(QStringLiteral("nada")), client),
                 http::EHttpProtocolError);
    EXPECT_EQ(dm->Imagem360().size(), QSize(8, 4));
    EXPECT_EQ(refreshed.count(), 1);

    // An empty body: white at the size the photo had.
    PutPhoto(server.PhotoDir(), QStringLiteral("vazia.png"), QByteArray());
    dm->CarregarFotoPanoramica(PhotoUrl(QStringLiteral("vazia")), client);
    EXPECT_EQ(dm->Imagem360().size(), QSize(8, 4));
    EXPECT_TRUE(AllPixels(dm->Imagem360(), 0xFFFFFFFF));
    EXPECT_EQ(refreshed.count(), 2);
    // The good photo is put back so that the pixel check after the broken load refers to it.
    PutPhoto(server.PhotoDir(), QStringLiteral("quabeno_0001.png"), Png(8, 4, 0xFF112233));
    dm->CarregarFotoPanoramica(PhotoUrl(QStringLiteral("quabeno_0001")), client);

    // Bytes that are no image raise too.
    PutPhoto(server.PhotoDir(), QStringLiteral("broken.jpg"), QByteArray("not an image"));
    EXPECT_THROW(dm->CarregarFotoPanoramica(PhotoUrl(QStringLiteral("broken")), client),
                 core::Exception);
    EXPECT_EQ(dm->Imagem360().pixel(1, 1), 0xFF112233);
}

TEST_F(PanoramaTest, NewestPhotoThatLoadsStaysWhenAnotherStartsDuringADownload)
{
    Start(1);
    // Distinct sizes tell the photos apart: the one shown before, the outer
    // download, and the one the operator asks for during it.
    PutPhoto(server.PhotoDir(), QStringLiteral("before.png"), Png(4, 2, 0xFF445566));
    PutPhoto(server.PhotoDir(), QStringLiteral("outer.png"), Png(300, 200, 0xFF0000FF));
    PutPhoto(server.PhotoDir(), QStringLiteral("inner.png"), Png(10, 10, 0xFF00FF00));
    PutPhoto(server.PhotoDir(), QStringLiteral("broken.png"), QByteArray("not an image"));
    struct Case
    {
        const char* outer;
        const char* inner;
        QSize shown;
    };
    // Each case names the outer and inner downloads and the size expected afterwards. "nada" has
    // no file, and "broken" is not an image.
    const Case cases[] = {
        {"outer", "inner", QSize(10, 10)},  // the later request wins
        {"outer", "nada", QSize(300, 200)}, // a failed inner download throws nothing away
        {"outer", "broken", QSize(300, 200)}, {"broken", "inner", QSize(10, 10)},
        {"broken", "nada", QSize(4, 2)}, // neither: the photo shown before stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + " / " + c.inner);
        // The handler is cleared so that the load of "before" is not intercepted.
        client.OnWork = nullptr;
        dm->CarregarFotoPanoramica(PhotoUrl(QStringLiteral("before")), client);
        ASSERT_EQ(dm->Imagem360().size(), QSize(4, 2));
        bool nested = false;
        bool innerFailed = false;
        // Runs during the outer download. The nested flag stops the inner load's own progress
        // events from starting yet another load.
        client.OnWork = [&](http::HttpClient& sender, http::WorkMode, qint64) {
            if (nested)
                return;
            nested = true; // the operator clicks another photo point during the download
            try {
                dm->CarregarFotoPanoramica(PhotoUrl(QLatin1String(c.inner)), sender);
            } catch (const core::Exception&) {
                innerFailed = true; // the window shows its message and goes on
            }
        };
        try {
            dm->CarregarFotoPanoramica(PhotoUrl(QLatin1String(c.outer)), client);
        } catch (const core::Exception&) {
        }
        ASSERT_TRUE(nested);
        // The inner load failed exactly when the shown size is not its 10x10.
        EXPECT_EQ(innerFailed, QSize(10, 10) != c.shown);
        EXPECT_EQ(dm->Imagem360().size(), c.shown);
    }
}

TEST_F(PanoramaTest, LocalPhotoNamedByTheServer)
{
    // Record 3 is Marvelo, whose local photos the server names.
    Start(3);
    PutPhoto(server.LocalPhotoDir(), QStringLiteral("marvelo_0001.png"), Png(9, 3, 0xFF445566));
    dm->CarregarFotoPanoramicaLocal(QStringLiteral("marvelo_0001"));
    ASSERT_EQ(dm->Imagem360().size(), QSize(9, 3));
    const QImage shown = dm->Imagem360();

    // A photo that is not there fails, and the photo shown stays: no path
    // from the server, an empty file, bytes that are no image.
    PutPhoto(server.LocalPhotoDir(), QStringLiteral("vazia.png"), QByteArray());
    PutPhoto(server.LocalPhotoDir(), QStringLiteral("texto.png"), "no image here");
    // Each failure leaves the shown image equal to the one loaded above.
    for (const char* frame : {"nada", "vazia", "texto"}) {
        EXPECT_THROW(dm->CarregarFotoPanoramicaLocal(QLatin1String(frame)), std::exception)
            << frame;
        EXPECT_EQ(dm->Imagem360(), shown) << frame;
    }
}

} // namespace
