// The demo cities as the demo tool writes them: each GeoJSON project opens
// with its streets, parcels and photo points where the seed puts them, and
// Marvelo's service answers a single feature-info request with the parcel or
// the photo point under the click, or with no feature.

#include "DemoCities.h"
#include "GisLayerJSON.h"
#include "GisLayerWMS.h"
#include "gis/GisLayerVector.h"
#include "gis/GisShape.h"
#include "gis/GisViewer.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPolygonF>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

namespace {

void EnsureApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "test_e2e_files";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }
}

TGIS_LayerVector* Layer(TGIS_Viewer& _viewer, const QString& _name)
{
    for (TGIS_Layer* l : _viewer.Items())
        if (l->Name() == _name)
            return dynamic_cast<TGIS_LayerVector*>(l);
    return nullptr;
}

std::set<QString> Values(TGIS_LayerVector& _layer, const QString& _field)
{
    std::set<QString> out;
    for (int i = 0; i < _layer.Items().Count(); ++i)
        out.insert(_layer.Items().Items(i)->GetFieldEx(_field).AsString());
    return out;
}

QJsonArray Features(const QString& _answer)
{
    return QJsonDocument::fromJson(_answer.toUtf8())
        .object()
        .value(QStringLiteral("features"))
        .toArray();
}

} // namespace

TEST(DemoCityFiles, EachGeoJsonProjectOpensWithItsSeedsParcelsAndPhotoPoints)
{
    EnsureApp();
    QTemporaryDir docs;
    democities::WriteGeoJsonCities(docs.path(), wmsdemo::DefaultSeedFile());
    QRectF previous;
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        const wmsdemo::CityData city = democities::DemoCity(wmsdemo::DefaultSeedFile(), id);
        TGIS_Viewer viewer;
        viewer.SetCanvasSize(QSize(800, 600));
        viewer.Open(docs.filePath(democities::ProjectFileName(id)), true);
        ASSERT_EQ(viewer.Items().Count(), 3);
        ASSERT_NE(viewer.CS(), nullptr);
        EXPECT_EQ(viewer.CS()->EPSG(), 31983);
        TGIS_LayerVector* streets = Layer(viewer, QStringLiteral("ruas"));
        TGIS_LayerVector* parcels = Layer(viewer, QStringLiteral("lotes_fachada"));
        TGIS_LayerVector* photos = Layer(viewer, QStringLiteral("fotos_360"));
        ASSERT_TRUE(streets && parcels && photos);
        EXPECT_GT(streets->Items().Count(), 0);
        // Drawn beneath the parcels and photo points, which a click finds first.
        EXPECT_EQ(viewer.Items().Items(0), streets);

        std::set<QString> ids, frames;
        for (const wmsdemo::Parcel& p : city.parcels)
            ids.insert(QString::number(p.id));
        for (const wmsdemo::Photo& p : city.photos)
            frames.insert(p.frame);
        EXPECT_EQ(Values(*parcels, QStringLiteral("id")), ids);
        EXPECT_EQ(Values(*photos, QStringLiteral("frame")), frames);

        // In UTM zone 23 south, each city in its own place.
        const TGIS_Extent e = viewer.VisibleExtent();
        EXPECT_GT(e.XMin, 166000);
        EXPECT_LT(e.XMax, 834000);
        EXPECT_GT(e.YMin, 7000000);
        EXPECT_LT(e.YMax, 10000000);
        EXPECT_FALSE(city.extent.intersects(previous));
        previous = city.extent;
    }
}

// The seed's plans: cities of some two thousand parcels and three hundred
// photo points each, ids and frames their own, every photo point in a street
// (a click on one finds no parcel), the same city each time.
TEST(DemoCityFiles, EachPlanLaysOutBlocksOfParcelsWithPhotoPointsInTheStreets)
{
    std::set<int> ids;
    std::set<QString> frames;
    for (int id : {1, 2, 3}) {
        SCOPED_TRACE(id);
        const wmsdemo::CityData city = democities::DemoCity(wmsdemo::DefaultSeedFile(), id);
        EXPECT_EQ(city.parcels.size(), 2000);
        EXPECT_GE(city.photos.size(), 250);
        EXPECT_LE(city.photos.size(), 350);
        EXPECT_GT(city.streets.size(), 10);
        std::vector<QRectF> boxes;
        for (const wmsdemo::Parcel& p : city.parcels) {
            EXPECT_TRUE(ids.insert(p.id).second) << p.id;
            EXPECT_EQ(p.ring.size(), 5);
            EXPECT_EQ(p.ring.first(), p.ring.last());
            EXPECT_TRUE(city.extent.contains(democities::Centre(p)));
            boxes.push_back(QPolygonF(p.ring).boundingRect().adjusted(-1, -1, 1, 1));
        }
        for (const wmsdemo::Photo& ph : city.photos) {
            EXPECT_TRUE(frames.insert(ph.frame).second) << ph.frame.toStdString();
            for (size_t i = 0; i < boxes.size(); ++i)
                ASSERT_FALSE(boxes[i].contains(ph.at))
                    << ph.frame.toStdString() << " in " << city.parcels[qsizetype(i)].id;
        }
        // Laid out again, the same city.
        const wmsdemo::CityData again = democities::DemoCity(wmsdemo::DefaultSeedFile(), id);
        ASSERT_EQ(again.parcels.size(), city.parcels.size());
        EXPECT_EQ(again.parcels.last().ring, city.parcels.last().ring);
        EXPECT_EQ(again.photos.last().at, city.photos.last().at);
    }
}

// The server's seed lists every parcel and photo point of the cities, so
// that a save or a mark finds the parcel there.
TEST(DemoCityFiles, TheServerSeedListsTheCitiesParcelsAndPhotoPoints)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("seed.json"));
    democities::WriteServerSeed(out, wmsdemo::DefaultSeedFile(), QSize(1, 2));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject seed = QJsonDocument::fromJson(f.readAll()).object();
    std::set<std::pair<int, int>> listed;
    for (const QJsonValue v : seed.value(QStringLiteral("parcels")).toArray())
        listed.insert({v[QStringLiteral("project")].toInt(), v[QStringLiteral("id")].toInt()});
    std::set<std::pair<int, int>> laidOut;
    int photos = 0;
    for (int id : {1, 2, 3}) {
        const wmsdemo::CityData city =
            democities::DemoCity(wmsdemo::DefaultSeedFile(), id, QSize(1, 2));
        for (const wmsdemo::Parcel& p : city.parcels)
            laidOut.insert({id, p.id});
        photos += int(city.photos.size());
    }
    EXPECT_EQ(listed, laidOut);
    EXPECT_EQ(seed.value(QStringLiteral("photos360")).toArray().size(), photos);
    // What the seed gave besides stays.
    EXPECT_EQ(seed.value(QStringLiteral("users")).toArray().size(), 2);
    EXPECT_EQ(seed.value(QStringLiteral("projects")).toArray().size(), 3);
}

TEST(DemoCityFiles, MarvelosServiceAnswersOneClickWithTheParcelThePhotoOrNothing)
{
    EnsureApp();
    QString why;
    if (!wmsdemo::MapServerProcess::Available(&why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    const wmsdemo::CityData city =
        democities::WriteMarveloService(dir.path(), wmsdemo::DefaultSeedFile(), QSize(1, 1));
    wmsdemo::MapServerProcess mapserver(dir.path());
    mapserver.Start();

    TGIS_Viewer viewer;
    viewer.SetCanvasSize(QSize(700, 700));
    viewer.SetCS(TGIS_CSFactory::ByEPSG(31983));
    auto layer = std::make_unique<TGIS_LayerWMS>();
    layer->SetPath(mapserver.Url() + QStringLiteral("VERSION=1.1.1&LAYERS=") +
                   democities::MarveloLayers());
    auto* wms = static_cast<TGIS_LayerWMS*>(viewer.Add(std::move(layer)));
    const QRectF e = city.extent;
    viewer.SetVisibleExtent(GisExtent(e.left(), e.top(), e.right(), e.bottom()));

    const wmsdemo::Parcel& parcel = city.parcels.at(2);
    const QPointF c = democities::Centre(parcel);
    const QString onParcel = wms->GetFeatureInfo(GisPoint(c.x(), c.y()));
    EXPECT_TRUE(onParcel.contains(QLatin1String("fachada")));
    ASSERT_EQ(Features(onParcel).size(), 1) << onParcel.toStdString();
    EXPECT_EQ(Features(onParcel)
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("properties"))
                  .toObject()
                  .value(QStringLiteral("id"))
                  .toVariant()
                  .toInt(),
              parcel.id);

    const wmsdemo::Photo& photo = city.photos.at(0);
    const QString onPhoto = wms->GetFeatureInfo(GisPoint(photo.at.x(), photo.at.y()));
    EXPECT_FALSE(onPhoto.contains(QLatin1String("fachada"))) << onPhoto.toStdString();
    ASSERT_EQ(Features(onPhoto).size(), 1) << onPhoto.toStdString();
    EXPECT_EQ(Features(onPhoto)
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("properties"))
                  .toObject()
                  .value(QStringLiteral("frame"))
                  .toString(),
              photo.frame);
    // The answer's shape holds the click, so the click's own search finds it.
    auto json = std::make_unique<TGIS_LayerJSON>();
    json->SetPath(onPhoto);
    json->Open();
    ASSERT_EQ(json->Items().Count(), 1);
    EXPECT_TRUE(json->Items().Items(0)->Extent().XMin <= photo.at.x() &&
                json->Items().Items(0)->Extent().XMax >= photo.at.x());

    // Beside the photo point, away from the parcels: an answer without features.
    const QString none = wms->GetFeatureInfo(GisPoint(photo.at.x() + 6, photo.at.y() - 4));
    EXPECT_FALSE(none.isEmpty());
    EXPECT_TRUE(Features(none).isEmpty()) << none.toStdString();
}
