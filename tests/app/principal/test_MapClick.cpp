#include "ClientClassesUnit1.h"
#include "ClientModuleUnit1.h"
#include "PrincipalFixture.h"
#include "remote/DataSets.h"
#include "support/ScriptedWmsService.h"

#include <QFile>
#include <QListWidget>
#include <QProgressBar>

using namespace principaltest;

namespace {

// A WMS of one queryable parcel layer in EPSG:31983 on the tests' HTTP server;
// its feature-info answer is what a test sets.
class ScriptedWms : public support::ScriptedWmsService
{
public:
    ScriptedWms()
    {
        SetCaps(QString::fromLatin1(kCaps));
        other.Body = support::Png(4, 4, qRgb(250, 250, 250));
        SetInfo("{\"type\":\"FeatureCollection\",\"features\":[]}");
    }

    QString Url() const { return ScriptedWmsService::Url(QStringLiteral("/wms?")); }
    void SetInfo(const QByteArray& json)
    {
        ScriptedWmsService::SetInfo({200, json, -1, {}, {{"Content-Type", "application/json"}}});
    }
    int InfoRequests() const { return int(Requests("GetFeatureInfo").size()); }

private:
    static inline const char* const kCaps =
        "<WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name><Title>Marvelo</Title>"
        "</Service><Capability><Request><GetMap><Format>image/png</Format></GetMap>"
        "<GetFeatureInfo><Format>application/json</Format></GetFeatureInfo></Request>"
        "<Layer><Title>Marvelo</Title><SRS>EPSG:31983</SRS>"
        "<BoundingBox SRS=\"EPSG:31983\" minx=\"333000\" miny=\"7394000\" maxx=\"334000\" "
        "maxy=\"7395000\"/><Layer queryable=\"1\"><Name>lotes_fachada</Name><Title>Lotes</Title>"
        "</Layer></Layer></Capability></WMT_MS_Capabilities>";
};

// A GeoJSON answer of one polygon of 4 x 4 m around a point.
QByteArray ParcelAround(const TGIS_Point& p, int id, const QByteArray& extra)
{
    const QByteArray x0 = QByteArray::number(p.X - 2, 'f', 3),
                     x1 = QByteArray::number(p.X + 2, 'f', 3);
    const QByteArray y0 = QByteArray::number(p.Y - 2, 'f', 3),
                     y1 = QByteArray::number(p.Y + 2, 'f', 3);
    return "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
           "{\"id\":" +
           QByteArray::number(id) + extra +
           "},\"geometry\":{\"type\":\"Polygon\","
           "\"coordinates\":[[[" +
           x0 + "," + y0 + "],[" + x1 + "," + y0 + "],[" + x1 + "," + y1 + "],[" + x0 + "," + y1 +
           "],[" + x0 + "," + y0 + "]]]}}]}";
}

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
        PrincipalTest::SetUp();
        // Blocks far from the clicks, so that the map has an extent of its own.
        WriteFile("quadras.geojson",
                  "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                  "\"properties\":{\"nome\":\"Q1\"},\"geometry\":{\"type\":\"Polygon\","
                  "\"coordinates\":[[[333000,7394000],[333010,7394000],[333010,7394010],"
                  "[333000,7394000]]]}}]}");
        WriteFile("outra.geojson", "{\"type\":\"FeatureCollection\",\"features\":[]}");
    }
    void WriteFile(const QString& name, const QByteArray& data)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void WriteProject(const QString& file, const QStringList& layers)
    {
        QByteArray xml = "<GIS><Viewer><CS><EPSG>31983</EPSG></CS></Viewer><Layers>";
        for (const QString& l : layers) {
            const QString path =
                l == QLatin1String("WMS") ? wms.Url() : l + QStringLiteral(".geojson");
            xml += "<Layer Name=\"" + l.toUtf8() + "\" Path=\"" + path.toHtmlEscaped().toUtf8() +
                   "\"/>";
        }
        WriteFile(file, xml + "</Layers></GIS>");
    }
    void Load(int id)
    {
        SelectProject(id);
        QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        // Zoom 1 around a point of the service's area.
        CentreAtOrigin();
        map->SetCenter({map->Center().X + 333500, map->Center().Y + 7394500});
    }
    TGIS_Point Here() const { return map->ScreenToMap(Origin()); }
    QStringList Names() const
    {
        QStringList r;
        for (TGIS_Layer* l : map->Items())
            r << l->Name();
        return r;
    }

    ScriptedWms wms;
};

TEST_F(MapClickTest, EveryClickOnAParcelOfTheServiceAddsACopyAndPicksIt)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    Load(3);
    ASSERT_EQ(Names(), (QStringList{"quadras", "WMS", "foto_fachada", "foto_360"}));
    // "fachada" in a value, not in a name, is enough to make it a parcel.
    wms.SetInfo(ParcelAround(Here(), 301, ",\"tipo\":\"fachada\""));
    for (int click = 1; click <= 3; ++click) {
        ClickAt(0, 0);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w->slcLayerLotes->Items().Count(), click);
    }
    EXPECT_EQ(wms.InfoRequests(), 3);
    EXPECT_TRUE(w->slcLayerPontos->Items().IsEmpty());
    EXPECT_EQ(DM->LoteID(), 301);
    EXPECT_EQ(w->Label3->text(), QStringLiteral("Lote ID: 301"));
    ASSERT_NE(w->LayerAtual(), nullptr);
    EXPECT_EQ(w->LayerAtual()->Layer(), w->slcLayerLotes);

    // Any other answer is a photo point.
    wms.SetInfo(PhotoAt(Here(), "marvelo_0001"));
    ClickAt(0, 0);
    EXPECT_EQ(w->slcLayerPontos->Items().Count(), 1);
    EXPECT_EQ(w->LayerAtual()->Layer(), w->slcLayerPontos);
    EXPECT_TRUE(frmFoto360N->isVisible());
}

TEST_F(MapClickTest, TheThirdLayerAnswersWhenTheSecondIsNoService)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "outra", "WMS"});
    Load(3);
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
    ClickAt(0, 0);
    EXPECT_EQ(wms.InfoRequests(), 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(w->slcLayerLotes->Items().IsEmpty());
    EXPECT_EQ(w->LayerAtual(), nullptr);
}

TEST_F(MapClickTest, GeoJsonCitiesAskNoService)
{
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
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
    Load(3);
    EXPECT_EQ(Names(), (QStringList{"quadras", "WMS", "foto_fachada", "foto_360"}));
    EXPECT_TRUE(w->slcLayerLotes->Items().IsEmpty());
    EXPECT_TRUE(w->slcLayerPontos->Items().IsEmpty());
    EXPECT_EQ(w->LayerAtual(), nullptr);

    Load(1);
    EXPECT_EQ(Names(), (QStringList{"quadras"}));
    EXPECT_EQ(w->slcLayerLotes, nullptr);
    EXPECT_EQ(w->slcLayerPontos, nullptr);
}

TEST_F(MapClickTest, TheOpenShowsItsProgressAndAFailedOpenMakesNoWorkLayers)
{
    WriteProject(QStringLiteral("marvelo.gisproject"), {"quadras", "WMS"});
    Load(3);
    EXPECT_EQ(w->pbProjeto->format(), QStringLiteral("Opening \"marvelo\" %p%"));
    EXPECT_FALSE(w->pbProjeto->isVisible());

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
    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
    auto* parcels = static_cast<TGIS_LayerVector*>(map->Items().Items(1));
    AddSquare(*parcels, Here().X - 5, Here().Y - 5, 101);
    ClickAt(0, 0);
    ASSERT_EQ(DM->LoteID(), 101);
    ASSERT_EQ(w->ltwListaImgs->count(), 0);
    ASSERT_EQ(DM->ImgID(), 0);

    QTest::mouseClick(w->Button2, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("salva com sucesso")))
        << messages[0].toStdString();
    EXPECT_EQ(w->ltwListaImgs->count(), 1);
    EXPECT_NE(DM->ImgID(), 0);

    ASSERT_GE(w->cbbObs->count(), 1);
    w->cbbObs->setCurrentIndex(w->cbbObs->count() - 1);
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    const remote::DataSet comp = TFDJSONDataSetsReader::GetListValue(
        components->ClientModule1->ServerMethods2Client()->RetornaCompLotes(DM->ServidorAt()), 0);
    bool found = false;
    for (int row = 0; row < comp.rows.size(); ++row) {
        if (comp.Value(row, QStringLiteral("id")).toInt() != 101)
            continue;
        found = true;
        EXPECT_EQ(comp.Value(row, QStringLiteral("obs_id")).toInt(), 0);
    }
    EXPECT_TRUE(found);
}

} // namespace
