/*
 * Tests the main window's map clicks, project loads and image buttons against the suite's
 * reference server and a scripted WMS on the tests' HTTP server. MapClickTest builds on the
 * logged-in fixture. Each test writes project files into the temporary folder that
 * FPC_PUBLIC_DOCUMENTS points at with WriteProject. Load then selects a project, presses the load
 * button and centres the map at zoom 1 on the middle of the service's bounding box, so ClickAt
 * offsets in pixels equal map units. A test sets the feature-info answer per click with SetInfo,
 * built by ParcelAround or PhotoAt around Here(), the map point under the centre pixel. Some tests
 * grab the painted window and count pixels of one colour over map boxes; others run a small photo
 * server whose handler posts clicks or loads onto the GUI thread while a download is in flight.
 */
#include "ClientClassesUnit1.h"
#include "ClientModuleUnit1.h"
#include "PrincipalFixture.h"
#include "core/Base64.h"
#include "remote/DataSets.h"
#include "support/ScriptedWmsService.h"

#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <atomic>
#include <thread>

using namespace principaltest;

namespace {

// A WMS of one queryable parcel layer in EPSG:31983 on the tests' HTTP server;
// its feature-info answer is what a test sets.
class ScriptedWms : public support::ScriptedWmsService
{
public:
    // Sets the capabilities, a 4 x 4 near-white PNG as the body of the reply kept in the base's
    // other reply, and an empty feature collection. A click before any SetInfo therefore finds
    // nothing.
    ScriptedWms()
    {
        SetCaps(QString::fromLatin1(kCaps));
        other.Body = support::Png(4, 4, qRgb(250, 250, 250));
        // This empty answer is what AnEmptyPlaceOfTheServiceEndsTheClickQuietly relies on.
        SetInfo("{\"type\":\"FeatureCollection\",\"features\":[]}");
    }

    // WriteProject writes this URL as the path of a layer named "WMS", so a project names the
    // service by that name.
    QString Url() const { return ScriptedWmsService::Url(QStringLiteral("/wms?")); }
    void SetInfo(const QByteArray& json)
    {
        // Each answer is a 200 with a JSON content type, matching the application/json
        // feature-info format the capabilities list.
        ScriptedWmsService::SetInfo({200, json, -1, {}, {{"Content-Type", "application/json"}}});
    }
    // Tests compare this count with their clicks: three clicks on the service give 3, and the
    // GeoJSON cities give 0.
    int InfoRequests() const { return int(Requests("GetFeatureInfo").size()); }

private:
    // One queryable child layer, lotes_fachada, sits under a parent in EPSG:31983 with the box
    // 333000..334000 by 7394000..7395000. Load centres the map on its middle, (333500, 7394500).
    static inline const char* const kCaps =
        "<WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name><Title>Marvelo</Title>"
        "</Service><Capability><Request><GetMap><Format>image/png</Format></GetMap>"
        "<GetFeatureInfo><Format>application/json</Format></GetFeatureInfo></Request>"
        "<Layer><Title>Marvelo</Title><SRS>EPSG:31983</SRS>"
        "<BoundingBox SRS=\"EPSG:31983\" minx=\"333000\" miny=\"7394000\" maxx=\"334000\" "
        "maxy=\"7395000\"/><Layer queryable=\"1\"><Name>lotes_fachada</Name><Title>Lotes</Title>"
        "</Layer></Layer></Capability></WMT_MS_Capabilities>";
};

// A GeoJSON answer of one polygon of 2 half x 2 half m around a point.
QByteArray ParcelAround(const TGIS_Point& p, int id, const QByteArray& extra, double half = 2)
{
    // Three decimals keep the whole-unit points of the tests exact. For example, Here() = (333500,
    // 7394500) with half 2 gives x from 333498.000 to 333502.000 and y from 7394498.000 to
    // 7394502.000.
    const QByteArray x0 = QByteArray::number(p.X - half, 'f', 3),
                     x1 = QByteArray::number(p.X + half, 'f', 3);
    const QByteArray y0 = QByteArray::number(p.Y - half, 'f', 3),
                     y1 = QByteArray::number(p.Y + half, 'f', 3);
    // extra is spliced into the properties right after the id, so it must start with a comma, as
    // ",\"tipo\":\"fachada\"" does. The ring is closed by repeating its first corner.
    return "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
           "{\"id\":" +
           QByteArray::number(id) + extra +
           "},\"geometry\":{\"type\":\"Polygon\","
           "\"coordinates\":[[[" +
           x0 + "," + y0 + "],[" + x1 + "," + y0 + "],[" + x1 + "," + y1 + "],[" + x0 + "," + y1 +
           "],[" + x0 + "," + y0 + "]]]}}]}";
}

// The answer is a point feature with only a frame property. The first test expects any answer that
// is not a parcel to be taken as a photo point, which shows the panorama window.
QByteArray PhotoAt(const TGIS_Point& p, const QByteArray& frame)
{
    return "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
           "{\"frame\":\"" +
           frame + "\"},\"geometry\":{\"type\":\"Point\",\"coordinates\":[" +
           QByteArray::number(p.X, 'f', 3) + "," + QByteArray::number(p.Y, 'f', 3) + "]}}]}";
}

// Project files of the three cities in the public documents folder, each a
// list of layers; a layer path "WMS" stands for the scripted service.
class MapClickTest : public PrincipalTest
{
protected:
    void SetUp() override
    {
        // The base setup must run first: the temporary folder, the login and the map exist only
        // after it.
        PrincipalTest::SetUp();
        // Blocks far from the clicks, so that the map has an extent of its own.
        WriteFile("quadras.geojson",
                  "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                  "\"properties\":{\"nome\":\"Q1\"},\"geometry\":{\"type\":\"Polygon\","
                  "\"coordinates\":[[[333000,7394000],[333010,7394000],[333010,7394010],"
                  "[333000,7394000]]]}}]}");
        // An empty collection, so that a project can put a layer without features, and without the
        // service, between the blocks and the WMS.
        WriteFile("outra.geojson", "{\"type\":\"FeatureCollection\",\"features\":[]}");
    }
    void WriteFile(const QString& name, const QByteArray& data)
    {
        // A failed ASSERT inside this void helper returns only from the helper, so the calling
        // test carries on.
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void WriteProject(const QString& file, const QStringList& layers)
    {
        // For example, {"quadras", "WMS"} gives Layer quadras with Path quadras.geojson, and Layer
        // WMS with the service URL as its Path.
        QByteArray xml = "<GIS><Viewer><CS><EPSG>31983</EPSG></CS></Viewer><Layers>";
        for (const QString& l : layers) {
            // Only the service URL is HTML-escaped, since it goes into an attribute. The names are
            // written as they stand, so they must need no escaping.
            const QString path =
                l == QLatin1String("WMS") ? wms.Url() : l + QStringLiteral(".geojson");
            xml += "<Layer Name=\"" + l.toUtf8() + "\" Path=\"" + path.toHtmlEscaped().toUtf8() +
                   "\"/>";
        }
        WriteFile(file, xml + "</Layers></GIS>");
    }
    void Load(int id)
    {
        // A failed SelectProject returns only from that helper, and the button is still pressed
        // for whatever project the combo then shows.
        SelectProject(id);
        QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        // Zoom 1 around a point of the service's area.
        CentreAtOrigin();
        // After CentreAtOrigin the Origin pixel shows (0, 0). Moving the centre by (333500,
        // 7394500) puts that pixel at the middle of the service's box and keeps zoom 1, so
        // ClickAt(20, 0) lands at (333520, 7394500).
        map->SetCenter({map->Center().X + 333500, map->Center().Y + 7394500});
    }
    // After Load this is (333500, 7394500). Helpers use it to place features where ClickAt(0, 0)
    // lands.
    TGIS_Point Here() const { return map->ScreenToMap(Origin()); }
    QStringList Names() const
    {
        QStringList r;
        // Names come in map order. Expectations such as {"quadras", "WMS", "foto_fachada",
        // "foto_360"} check that the work layers come after the project's own layers.
        for (TGIS_Layer* l : map->Items())
            r << l->Name();
        return r;
    }

    // The window as it was last painted on the screen, after the event loop
    // ran; nothing is painted for the look.
    QImage Painted() const
    {
        // Pending repaints must land before the grab. grabWindow reads the screen, so the window
        // has to be shown and uncovered.
        QApplication::processEvents();
        return w->screen()->grabWindow(w->winId()).toImage();
    }
    // Pixels of exactly that colour on the screen over a map box (and 2 pixels around).
    int CountIn(const QImage& shot, const TGIS_Point& centre, double half, QRgb colour) const
    {
        // Map y grows upwards and screen y grows downwards, so the top-left corner takes centre.Y
        // + half. mapTo turns map-widget pixels into window pixels, because the shot is of the
        // whole window.
        const QPoint a = map->mapTo(w, map->MapToScreen({centre.X - half, centre.Y + half}));
        const QPoint b = map->mapTo(w, map->MapToScreen({centre.X + half, centre.Y - half}));
        int n = 0;
        // valid() skips points outside the image, and the alpha byte is masked off on both sides.
        // At zoom 1, half 10 gives a box of about 21 x 21 pixels, or 25 x 25 with the margin, so
        // at most 625 pixels can match.
        for (int y = a.y() - 2; y <= b.y() + 2; ++y)
            for (int x = a.x() - 2; x <= b.x() + 2; ++x)
                n += shot.valid(x, y) && (shot.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    }
    // Clicks the control once and once more while the first click's call is
    // held at the stopped server: the second click waits in the queue, as a
    // quick second click does while the window is blocked.
    void ClickTwiceDuringCall(QWidget* target, QPoint at = QPoint())
    {
        if (at.isNull())
            at = target->rect().center();
        // The events are built on the heap because postEvent takes ownership of them.
        auto* press = new QMouseEvent(QEvent::MouseButtonPress, at, target->mapToGlobal(at),
                                      Qt::LeftButton, Qt::LeftButton, {});
        auto* release = new QMouseEvent(QEvent::MouseButtonRelease, at, target->mapToGlobal(at),
                                        Qt::LeftButton, Qt::NoButton, {});
        // The paused server holds the first click's call. The thread posts the second press and
        // release into the GUI queue and then resumes the server. The lambda captures locals by
        // reference, and join() keeps them alive until the thread ends.
        server->Pause();
        std::thread second([&] {
            QCoreApplication::postEvent(target, press);
            QCoreApplication::postEvent(target, release);
            server->Resume();
        });
        // This click is delivered at once; its handler blocks on the paused server until the
        // thread resumes it.
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        second.join();
        // Delivers the queued second click, so the test's checks show whether it acted.
        QApplication::processEvents();
    }
    // The cut images the server holds for a parcel of the current project.
    int ImagesOf(int parcel)
    {
        // The test asks the server directly through the client module, not the window. It takes
        // the first dataset of the list the call returns and counts its rows, one per stored
        // image.
        return TFDJSONDataSetsReader::GetListValue(
                   components->ClientModule1->ServerMethods2Client()->RetornarListaImagensCortadas(
                       DM->ServidorAt(), parcel),
                   0)
            .rows.size();
    }
    // A parcel layer "lotes_fachada" with a 10 m square of id 101 around the
    // map's centre and a photo layer "pontos_360" with a point 30 m east of it.
    void AddParcelAndPhoto(const QString& frame = QStringLiteral("quabeno_0001"))
    {
        // The layers are built in code, so the project files of cities 1 and 2 need only
        // "quadras". lotes_fachada gets a number field id, and pontos_360 gets a string field
        // frame.
        map->Add(
            Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
        map->Add(
            Layer(QStringLiteral("pontos_360"), TGIS_FieldType::String, QStringLiteral("frame")));
        // The square runs from Here() - 5 to Here() + 5, so ClickAt(0, 0) hits its centre, and
        // ClickAt(30, 0) hits the photo point. The casts assume Get returns the vector layers just
        // added. The default frame matches the PNG that SetUpTestSuite writes into the server's
        // photo folder.
        AddSquare(*static_cast<TGIS_LayerVector*>(map->Get(QStringLiteral("lotes_fachada"))),
                  Here().X - 5, Here().Y - 5, 101);
        AddPoint(*static_cast<TGIS_LayerVector*>(map->Get(QStringLiteral("pontos_360"))),
                 Here().X + 30, Here().Y, frame);
    }
    // Points the panorama window at a photo server of the test.
    static void UsePhotoServer(const support::HttpServer& photos)
    {
        // s is a copy, so the new host and port take effect only through SetCurrentSettings.
        core::Settings s = core::CurrentSettings();
        s.SetPhotoServerHost(QStringLiteral("127.0.0.1"));
        s.SetPhotoServerPort(photos.Port());
        core::SetCurrentSettings(s);
    }

    // A member, so each test has its own service and request log, and its URL exists before SetUp
    // writes any project.
    ScriptedWms wms;
};

// CountIn compares only the RGB part, so the alpha byte here does not matter.
constexpr QRgb kPick = 0xFFFF4500; // the map's selection colour, orange-red
// The red the work layer keeps for earlier copies.
constexpr QRgb kWorkRed = 0xFFFF0000;

TEST_F(MapClickTest, EveryClickOnAParcelOfTheServiceAddsACopyAndPicksIt)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    Load(3);
    ASSERT_EQ(Names(), (QStringList{"quadras", "WMS", "foto_fachada", "foto_360"}));
    // "fachada" in a value, not in a name, is enough to make it a parcel.
    wms.SetInfo(ParcelAround(Here(), 301, ",\"tipo\":\"fachada\""));
    // Each click on the same spot adds another copy and asks the service once. After click n the
    // work layer holds n shapes, so a repeated parcel is not merged.
    for (int click = 1; click <= 3; ++click) {
        ClickAt(0, 0);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w->slcLayerLotes->Items().Count(), click);
    }
    EXPECT_EQ(wms.InfoRequests(), 3);
    // A parcel answer leaves the photo work layer empty.
    EXPECT_TRUE(w->slcLayerPontos->Items().IsEmpty());
    EXPECT_EQ(DM->LoteID(), 301);
    EXPECT_EQ(w->Label3->text(), QStringLiteral("Lote ID: 301"));
    ASSERT_NE(w->LayerAtual(), nullptr);
    EXPECT_EQ(w->LayerAtual()->Layer(), w->slcLayerLotes);

    // Any other answer is a photo point.
    wms.SetInfo(PhotoAt(Here(), "marvelo_0001"));
    // The same spot now answers with a photo point. The point goes to the other work layer, which
    // becomes the current one.
    ClickAt(0, 0);
    EXPECT_EQ(w->slcLayerPontos->Items().Count(), 1);
    EXPECT_EQ(w->LayerAtual()->Layer(), w->slcLayerPontos);
    EXPECT_TRUE(frmFoto360N->isVisible());
}

TEST_F(MapClickTest, TheThirdLayerAnswersWhenTheSecondIsNoService)
{
    // "outra" is a GeoJSON layer between the blocks and the service. The click passes over it to
    // the third layer and makes one request.
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "outra", "WMS"});
    Load(3);
    // Here the layer name is given in "camada" rather than "tipo"; the answer still counts as a
    // parcel.
    wms.SetInfo(ParcelAround(Here(), 302, ",\"camada\":\"lotes_fachada\""));
    ClickAt(0, 0);
    EXPECT_EQ(wms.InfoRequests(), 1);
    EXPECT_EQ(w->slcLayerLotes->Items().Count(), 1);
    EXPECT_EQ(DM->LoteID(), 302);
}

TEST_F(MapClickTest, AnEmptyPlaceOfTheServiceEndsTheClickQuietly)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    Load(3);
    // The default empty answer makes one request and leaves no message, error, copy or current
    // layer.
    ClickAt(0, 0);
    EXPECT_EQ(wms.InfoRequests(), 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(w->slcLayerLotes->Items().IsEmpty());
    EXPECT_EQ(w->LayerAtual(), nullptr);
}

TEST_F(MapClickTest, GeoJsonCitiesAskNoService)
{
    // For cities 1 and 2 a WMS layer is loaded but never asked, and no work layers are added.
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        // ProjectFileOf gives a path with backslashes. The section after the last one is the file
        // name the window looks for in the temporary folder.
        WriteProject(TfrmPrincipal::ProjectFileOf(id).section(QLatin1Char('\\'), -1),
                     {"quadras", "WMS"});
        Load(id);
        wms.SetInfo(ParcelAround(Here(), 303, ",\"tipo\":\"fachada\""));
        ClickAt(0, 0);
        EXPECT_EQ(wms.InfoRequests(), 0);
        EXPECT_EQ(Names(), (QStringList{"quadras", "WMS"}));
    }
}

TEST_F(MapClickTest, WorkLayersComeOncePerLoadAndOnlyAboveTwo)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    WriteProject(QStringLiteral("quabeno3.gisproject"), {"quadras"});
    Load(3);
    wms.SetInfo(ParcelAround(Here(), 301, ",\"tipo\":\"fachada\""));
    ClickAt(0, 0);
    ASSERT_EQ(w->slcLayerLotes->Items().Count(), 1);
    // Reloading city 3 still leaves just two work layers, new and empty, and no current layer.
    Load(3);
    EXPECT_EQ(Names(), (QStringList{"quadras", "WMS", "foto_fachada", "foto_360"}));
    EXPECT_TRUE(w->slcLayerLotes->Items().IsEmpty());
    EXPECT_TRUE(w->slcLayerPontos->Items().IsEmpty());
    EXPECT_EQ(w->LayerAtual(), nullptr);

    // City 1 gets no work layers: both pointers come back null.
    Load(1);
    EXPECT_EQ(Names(), (QStringList{"quadras"}));
    EXPECT_EQ(w->slcLayerLotes, nullptr);
    EXPECT_EQ(w->slcLayerPontos, nullptr);
}

TEST_F(MapClickTest, TheOpenShowsItsProgressAndAFailedOpenMakesNoWorkLayers)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    Load(3);
    // The format names the project file without its extension, and the bar is hidden once the load
    // ends.
    EXPECT_EQ(w->pbProjeto->format(), QStringLiteral("Opening \"marvelo\" %p%"));
    EXPECT_FALSE(w->pbProjeto->isVisible());

    // No falta.geojson is ever written, so this load fails with one error that carries the prefix
    // the test checks. The failed load leaves no work layers and no override cursor.
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "falta"});
    SelectProject(3);
    QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QLatin1String("0083"))) << errors[0].toStdString();
    EXPECT_EQ(w->slcLayerLotes, nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// "Substituir" with no image listed saves a new image; "Lote OK" sends no
// observation whatever the combo shows.
TEST_F(MapClickTest, SubstituirWithoutImagesSavesANewOneAndLoteOkSendsNoObservation)
{
    WriteProject(QStringLiteral("quabeno3.gisproject"), {"quadras"});
    Load(1);
    // The parcel and photo are added after the load of city 1, then picked by the two clicks:
    // parcel 101 first, then the photo point.
    AddParcelAndPhoto();
    ClickAt(0, 0);
    ClickAt(30, 0);
    ASSERT_EQ(DM->LoteID(), 101);
    ASSERT_EQ(w->ltwListaImgs->count(), 0);
    ASSERT_EQ(DM->ImgID(), 0);

    // With no image listed, the button checked as "Substituir" stores a new image. It shows one
    // message and fills the list.
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("salva com sucesso")))
        << messages[0].toStdString();
    EXPECT_EQ(w->ltwListaImgs->count(), 1);
    EXPECT_NE(DM->ImgID(), 0);

    ASSERT_GE(w->cbbObs->count(), 1);
    // The last observation is chosen, yet the mark must store obs_id 0 for parcel 101.
    w->cbbObs->setCurrentIndex(w->cbbObs->count() - 1);
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    const remote::DataSet comp = TFDJSONDataSetsReader::GetListValue(
        components->ClientModule1->ServerMethods2Client()->RetornaCompLotes(DM->ServidorAt()), 0);
    bool found = false;
    // Every row for parcel 101 must have obs_id 0, and found makes sure there is at least one such
    // row.
    for (int row = 0; row < comp.rows.size(); ++row) {
        if (comp.Value(row, QStringLiteral("id")).toInt() != 101)
            continue;
        found = true;
        EXPECT_EQ(comp.Value(row, QStringLiteral("obs_id")).toInt(), 0);
    }
    EXPECT_TRUE(found);
}

// A GeoJSON parcel layer of two 20 m squares, ids 101 west and 102 east of
// the map's centre (see Load).
QByteArray TwoParcels()
{
    QByteArray features;
    // Squares 333470..333490 and 333510..333530 by 7394490..7394510 have centres 333480 and
    // 333520. After Load those are Here() - 20 and Here() + 20, where ClickAt(-20, 0) and
    // ClickAt(20, 0) land.
    for (const auto& [id, x] : {std::pair{101, 333470}, std::pair{102, 333510}}) {
        const QByteArray x0 = QByteArray::number(x), x1 = QByteArray::number(x + 20);
        // Features after the first are joined with commas.
        if (!features.isEmpty())
            features += ",";
        features += "{\"type\":\"Feature\",\"properties\":{\"id\":" + QByteArray::number(id) +
                    "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[" + x0 +
                    ",7394490],[" + x1 + ",7394490],[" + x1 + ",7394510],[" + x0 + ",7394510],[" +
                    x0 + ",7394490]]]}}";
    }
    return "{\"type\":\"FeatureCollection\",\"features\":[" + features + "]}";
}

TEST_F(MapClickTest, TheScreenShowsTheNewPickAtOnceInTheGeoJsonCities)
{
    // The file is named lotes_fachada, so the project's own layer is the parcel layer, and the
    // clicks ask no service.
    WriteFile("lotes_fachada.geojson", TwoParcels());
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        WriteProject(TfrmPrincipal::ProjectFileOf(id).section(QLatin1Char('\\'), -1),
                     {"quadras", "lotes_fachada"});
        Load(id);
        // Lets the map paint before the first click and between the clicks.
        QApplication::processEvents();
        const TGIS_Point west{Here().X - 20, Here().Y}, east{Here().X + 20, Here().Y};
        ClickAt(-20, 0);
        QApplication::processEvents();
        ClickAt(20, 0);
        ASSERT_EQ(DM->LoteID(), 102);
        const QImage shot = Painted();
        // More than 100 of the at most 625 pixels are in the pick colour over the east square.
        // None over the west square shows the old pick was repainted at once.
        EXPECT_GT(CountIn(shot, east, 10, kPick), 100);
        EXPECT_EQ(CountIn(shot, west, 10, kPick), 0);
    }
}

// Every click keeps its copy in the work layer; the pick shows in the
// selection colour over the earlier copies, which keep the layer's red.
TEST_F(MapClickTest, TheServicePickShowsInTheSelectionColourOverEarlierCopies)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    Load(3);
    QApplication::processEvents();
    const TGIS_Point west{Here().X - 20, Here().Y}, east{Here().X + 20, Here().Y};
    struct Click
    {
        int dx;
        int id;
    } clicks[] = {{-20, 301}, {20, 302}, {-20, 301}};
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.dx);
        // Each answer is a 16 m square, half 8, centred on the clicked point. The third click
        // picks 301 again while 302's copy stays.
        wms.SetInfo(ParcelAround(c.dx < 0 ? west : east, c.id, ",\"tipo\":\"fachada\"", 8));
        ClickAt(c.dx, 0);
        ASSERT_EQ(DM->LoteID(), c.id);
        const QImage shot = Painted();
        const TGIS_Point picked = c.dx < 0 ? west : east, other = c.dx < 0 ? east : west;
        EXPECT_GT(CountIn(shot, picked, 8, kPick), 40);
        EXPECT_EQ(CountIn(shot, other, 8, kPick), 0);
        // From the second click on, an earlier copy exists at the other spot, and it must show the
        // layer's red.
        if (w->slcLayerLotes->Items().Count() > 1) {
            EXPECT_GT(CountIn(shot, other, 8, kWorkRed), 40);
        }
    }
    EXPECT_EQ(w->slcLayerLotes->Items().Count(), 3);
}

// A click that comes while the window waits for a call acts not at all: each
// of two quick clicks on a control does one thing.
TEST_F(MapClickTest, TwoQuickClicksDuringACallActOnce)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    WriteProject(QStringLiteral("quabeno3.gisproject"), {"quadras"});
    SelectProject(3);
    // A single load adds one GetCapabilities request. A second load from the queued click would
    // add two.
    const qsizetype caps = wms.Requests("GetCapabilities").size();
    ClickTwiceDuringCall(w->btnCarregar);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(wms.Requests("GetCapabilities").size(), caps + 1) << "Carregar";

    Load(1);
    AddParcelAndPhoto();
    ClickAt(0, 0);
    ClickAt(30, 0);
    ASSERT_EQ(DM->LoteID(), 101);
    // The suite's server keeps what earlier tests stored.
    const int stored = ImagesOf(101);

    messages.clear();
    ClickTwiceDuringCall(w->Button1);
    // Only one image is added, and one message shown, though the button got two clicks.
    EXPECT_EQ(ImagesOf(101), stored + 1) << "Salvar Nova";
    EXPECT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();

    messages.clear();
    ClickTwiceDuringCall(w->Button2);
    // The count stays at stored + 1, so the second queued click stores nothing.
    EXPECT_EQ(ImagesOf(101), stored + 1) << "Substituir";
    EXPECT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();

    // A plain click adds one more image, so the delete below has something to remove.
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    ASSERT_EQ(ImagesOf(101), stored + 2);
    ClickTwiceDuringCall(w->Excluir);
    EXPECT_EQ(ImagesOf(101), stored + 1) << "Excluir";
    // The list shows all the parcel's stored images, here stored + 1 after the delete.
    EXPECT_EQ(w->ltwListaImgs->count(), stored + 1);

    double zoom = map->Zoom();
    ClickTwiceDuringCall(w->Button3);
    // A single action zooms in by one; the second click would have made it two.
    EXPECT_NEAR(map->Zoom(), zoom + 1, 1e-9) << "Lote OK";

    // This button brings up the "Lote Revisar" button that is tested next.
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    ASSERT_TRUE(w->Button5->isVisible());
    zoom = map->Zoom();
    ClickTwiceDuringCall(w->Button5);
    EXPECT_NEAR(map->Zoom(), zoom + 1, 1e-9) << "Lote Revisar";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// Loading a city, even while a photo downloads, starts with nothing picked:
// no parcel, cut image, panorama or photo that arrives later.
TEST_F(MapClickTest, ALoadStartsWithNothingPicked)
{
    // The other city is loaded from inside the photo's download.
    support::HttpServer photos([this](const support::HttpRequest&) {
        // The handler runs on the server's thread. The queued call loads city 2 on the GUI thread
        // the next time the event loop runs, which is during the download.
        QMetaObject::invokeMethod(
            w,
            [this] {
                SelectProject(2);
                QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
            },
            Qt::QueuedConnection);
        return support::HttpReply{200, support::Png(256, 128, qRgb(10, 120, 200))};
    });
    UsePhotoServer(photos);
    WriteProject(QStringLiteral("quabeno3.gisproject"), {"quadras"});
    WriteProject(QStringLiteral("tessolin.gisproject"), {"outra"});
    Load(1);
    AddParcelAndPhoto();
    // A cut image of the parcel, shown once it is picked.
    const QString b64 = core::EncodeBase64(support::Png(2, 2, 0xFF2040A0));
    // A 2 x 2 PNG, base64 encoded, is stored for parcel 101 under the seed's first user, so that
    // picking the parcel lists an image and shows it.
    components->ClientModule1->ServerMethods2Client()->SubirImagemCortada3(
        QStringLiteral("Quabeno"), 0, 101, server->User(0).id, 1, b64.size(), b64);
    ClickAt(0, 0);
    ASSERT_GE(w->ltwListaImgs->count(), 1);
    ASSERT_FALSE(w->imgRecorte->pixmap().isNull());

    ClickAt(30, 0);
    // The photo was requested during the click. processEvents then runs the queued load, and after
    // it nothing from city 1 may remain.
    ASSERT_EQ(photos.Requests().size(), 1);
    QApplication::processEvents();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    // tessolin.gisproject, project 2, holds only "outra".
    EXPECT_EQ(Names(), (QStringList{"outra"}));
    EXPECT_EQ(DM->LoteID(), 0);
    EXPECT_EQ(w->Label3->text(), QStringLiteral("LoteID"));
    EXPECT_EQ(w->ltwListaImgs->count(), 0);
    EXPECT_TRUE(w->imgRecorte->pixmap().isNull());
    EXPECT_FALSE(frmFoto360N->isVisible());
    EXPECT_TRUE(DM->Imagem360().isNull());
    EXPECT_EQ(w->LayerAtual(), nullptr);
}

TEST_F(MapClickTest, ALoadListsOnlyTheObservationsOfItsProject)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    WriteProject(QStringLiteral("quabeno3.gisproject"), {"quadras"});
    // Loads 1, 3 and 3 again each list exactly one observation, so a repeated load replaces the
    // list instead of appending to it.
    for (int id : {1, 3, 3}) {
        Load(id);
        ASSERT_EQ(w->cbbObs->count(), 1) << id;
    }
    EXPECT_EQ(w->cbbObs->itemText(0), QStringLiteral("Lote sem fachada visível"));
}

// "Salvar Nova" and "Substituir" while a photo downloads would store the
// previous photo's view: they say so and store nothing.
TEST_F(MapClickTest, SavingWhileThePhotoLoadsIsRefused)
{
    // The button is pressed while the photo downloads.
    std::atomic<QPushButton*> pressed = nullptr;
    support::HttpServer photos([&](const support::HttpRequest&) {
        // exchange empties pressed, so only the first download of each round presses the button.
        QPushButton* button = pressed.exchange(nullptr);
        if (button != nullptr)
            QMetaObject::invokeMethod(
                w, [button] { QTest::mouseClick(button, Qt::LeftButton); }, Qt::QueuedConnection);
        return support::HttpReply{200, support::Png(256, 128, qRgb(10, 120, 200))};
    });
    UsePhotoServer(photos);
    WriteProject(QStringLiteral("quabeno3.gisproject"), {"quadras"});
    Load(1);
    AddParcelAndPhoto();
    ClickAt(0, 0);
    ASSERT_EQ(DM->LoteID(), 101);
    const int stored = ImagesOf(101);
    messages.clear();
    for (QPushButton* button : {w->Button1, w->Button2}) {
        SCOPED_TRACE(button->text().toStdString());
        pressed = button;
        // Another photo point each time, so that each click loads a photo.
        const QString frame = QStringLiteral("quabeno_%1").arg(photos.Requests().size() + 2);
        // Items(0) is the single point AddParcelAndPhoto made.
        static_cast<TGIS_LayerVector*>(map->Get(QStringLiteral("pontos_360")))
            ->Items()
            .Items(0)
            ->SetField(QStringLiteral("frame"), frame);
        ClickAt(30, 0);
        // The queued press during the download gives exactly one message, the refusal, and stores
        // nothing.
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0],
                  QStringLiteral("A foto 360 ainda está carregando. Aguarde e tente de novo."));
        messages.clear();
        EXPECT_EQ(ImagesOf(101), stored);
    }
    // Once the photo is there, saving works.
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    // After the loop the last photo is in, so a plain press stores one image.
    EXPECT_EQ(ImagesOf(101), stored + 1);
}

// A second click on the photo point whose photo is still downloading starts
// no second download.
TEST_F(MapClickTest, ASecondClickOnALoadingPhotoPointLoadsNothingMore)
{
    std::atomic<bool> first = true;
    support::HttpServer photos([&](const support::HttpRequest&) {
        // Only the first request posts a second click on the same point, and that click arrives
        // during the download.
        if (first.exchange(false))
            QMetaObject::invokeMethod(
                w, [this] { ClickAt(30, 0); }, Qt::QueuedConnection);
        return support::HttpReply{200, support::Png(256, 128, qRgb(10, 120, 200))};
    });
    UsePhotoServer(photos);
    WriteProject(QStringLiteral("quabeno3.gisproject"), {"quadras"});
    Load(1);
    AddParcelAndPhoto();
    ClickAt(30, 0);
    QApplication::processEvents();
    // The second click adds no request and no message, and the photo still arrives.
    EXPECT_EQ(photos.Requests().size(), 1);
    EXPECT_FALSE(DM->Imagem360().isNull());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MapClickTest, AMissingProjectFileIsNamedAndTheMapStays)
{
    WriteProject(QStringLiteral("quabeno3.gisproject"), {"quadras"});
    Load(1);
    // No tessolin.gisproject is written, so loading project 2 fails with one error naming that
    // file.
    SelectProject(2);
    QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("O arquivo do projeto não foi encontrado: ")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("tessolin.gisproject")))
        << errors[0].toStdString();
    EXPECT_EQ(Names(), (QStringList{"quadras"}));
    // Nothing can be saved or marked under the city that did not open.
    EXPECT_EQ(DM->ServidorId(), 1);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(MapClickTest, AMapServiceThatFailsIsToldUnderTheMapUntilItDrawsAgain)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    // Every reply to requests other than capabilities and feature info is now a 503, so the map's
    // images fail.
    wms.SetOther({503, "busy", -1, {}, {{"Content-Type", "text/plain"}}});
    Load(3);
    Painted();
    // The label is found by object name, so the test does not depend on a member of that name.
    auto* note = w->findChild<QLabel*>(QStringLiteral("lblErroMapa"));
    ASSERT_NE(note, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("O serviço de mapas não respondeu")))
        << note->text().toStdString();
    EXPECT_TRUE(note->text().contains(QLatin1String("WMS: 0"))) << note->text().toStdString();

    // A good image again. InvalidateWholeMap forces a redraw, which must hide the note and clear
    // its text.
    wms.SetOther(
        {200, support::Png(4, 4, qRgb(250, 250, 250)), -1, {}, {{"Content-Type", "image/png"}}});
    map->InvalidateWholeMap();
    Painted();
    QApplication::processEvents();
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(note->text().isEmpty());
}

} // namespace

namespace {

TEST_F(MapClickTest, AFeatureWithoutGeometryStandsAtTheClickAndTheNoteSaysSo)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    Load(3);
    auto* note = w->findChild<QLabel*>(QStringLiteral("lblAvisoClique"));
    ASSERT_NE(note, nullptr);
    // The feature has properties but a null geometry. The parcel is still picked by its id, 307,
    // and is placed as a point at the click, with the note saying so.
    wms.SetInfo("{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                "\"id\":\"lotes_fachada.307\",\"properties\":{\"id\":307},\"geometry\":null}]}");
    ClickAt(0, 0);
    QApplication::processEvents();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(DM->LoteID(), 307);
    ASSERT_EQ(w->slcLayerLotes->Items().Count(), 1);
    EXPECT_EQ(w->slcLayerLotes->Items()[0]->ShapeType(), TGIS_ShapeType::Point);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("não enviou a geometria")))
        << note->text().toStdString();

    // One the map cannot place picks nothing, and the note tells.
    wms.SetInfo("{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                "\"id\":\"lotes_fachada.308\",\"properties\":{\"id\":308},"
                "\"geometry\":{\"type\":\"Curve\",\"coordinates\":[1,2]}}]}");
    ClickAt(0, 0);
    QApplication::processEvents();
    EXPECT_EQ(DM->LoteID(), 307);
    EXPECT_EQ(w->slcLayerLotes->Items().Count(), 1);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("não pode ser colocado")))
        << note->text().toStdString();

    // A feature with its geometry needs no note.
    wms.SetInfo(ParcelAround(Here(), 309, ",\"camada\":\"lotes_fachada\""));
    ClickAt(0, 0);
    QApplication::processEvents();
    EXPECT_EQ(DM->LoteID(), 309);
    EXPECT_FALSE(note->isVisible()) << note->text().toStdString();
}

} // namespace
