// The WMS client against a real MapServer serving the demo city: capabilities
// of both versions, a map image with the parcels where the map expects them,
// the feature under a click, and a service exception.

#include "GisLayerJSON.h"
#include "GisLayerWMS.h"
#include "core/Exceptions.h"
#include "gis/GisViewer.h"
#include "support/MapServerTest.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Fixture that gives each test a MapServer URL and the demo city, plus a fresh viewer per Open
// call and small helpers for geometry, colour and GeoJSON checks.
class MapServerWms : public support::MapServerTest
{
protected:
    // Creates one QGuiApplication only if none exists, so painting to images works in this
    // process. The arguments are static because Qt needs argc and argv to stay valid as long as
    // the application does.
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
        support::MapServerTest::SetUpTestSuite();
    }

    // A viewer of 700 x 700 pixels showing the city's block and the streets round it whole.
    TGIS_LayerWMS* Open(const QString& _query)
    {
        // Assigning a new viewer destroys the previous one along with the layer moved into it, so
        // a test finishes with one returned layer before calling Open again.
        viewer = std::make_unique<TGIS_Viewer>();
        viewer->SetCanvasSize(QSize(700, 700));
        // EPSG:31983 is the system the service is expected to advertise, so the layer can select
        // it as its SRS.
        viewer->SetCS(TGIS_CSFactory::ByEPSG(31983));
        auto layer = std::make_unique<TGIS_LayerWMS>();
        // The query is appended directly to the server URL, so each test's WMS parameters such as
        // VERSION and LAYERS travel in the layer's path.
        layer->SetPath(mapserver->Url() + _query);
        layer->SetName(QStringLiteral("marvelo"));
        auto* l = static_cast<TGIS_LayerWMS*>(viewer->Add(std::move(layer)));
        const QRectF e = city.extent;
        viewer->SetVisibleExtent(GisExtent(e.left(), e.top(), e.right(), e.bottom()));
        return l;
    }
    // Returns the middle of the ring's bounding box, not its centroid; for the ring
    // (0,0),(10,0),(10,4),(0,4) that is (5,2). An empty ring leaves the sentinels in place and
    // gives (0,0).
    static TGIS_Point Centre(const wmsdemo::Parcel& _p)
    {
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const QPointF& pt : _p.ring) {
            x0 = std::min(x0, pt.x());
            y0 = std::min(y0, pt.y());
            x1 = std::max(x1, pt.x());
            y1 = std::max(y1, pt.y());
        }
        return GisPoint((x0 + x1) / 2, (y0 + y1) / 2);
    }
    // Compares red, green and blue only, each within less than 8, and ignores alpha. A pixel of
    // (250,250,250) counts as white, but (247,255,255) does not.
    static bool Near(QRgb _a, const QColor& _b)
    {
        return std::abs(qRed(_a) - _b.red()) < 8 && std::abs(qGreen(_a) - _b.green()) < 8 &&
               std::abs(qBlue(_a) - _b.blue()) < 8;
    }
    // Text that is not a JSON object, or has no features array, yields an empty object, so a
    // "nothing found" answer and an unparsable one look alike to callers.
    static QJsonObject FirstFeature(const QString& _text)
    {
        const QJsonObject doc = QJsonDocument::fromJson(_text.toUtf8()).object();
        const QJsonArray features = doc.value(QStringLiteral("features")).toArray();
        return features.isEmpty() ? QJsonObject() : features.at(0).toObject();
    }

    std::unique_ptr<TGIS_Viewer> viewer;
};

} // namespace

TEST_F(MapServerWms, CapabilitiesOfBothVersions)
{
    struct Case
    {
        const char* query;
        const char* version;
        const char* srsName;
    } cases[] = {{"VERSION=1.1.1", "1.1.1", "SRS"}, {"VERSION=1.3.0", "1.3.0", "CRS"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TGIS_FileWMS wms(nullptr);
        wms.Load(mapserver->Url() + QLatin1String(c.query), nullptr);
        EXPECT_TRUE(wms.Error().isEmpty()) << wms.Error().toStdString();
        EXPECT_EQ(wms.ServiceVersion(), QLatin1String(c.version));
        EXPECT_EQ(wms.Reader().sSRSName, QLatin1String(c.srsName));
        // The order is checked too: the root layer named "marvelo" comes first, then the parcel
        // and photo layers.
        EXPECT_EQ(wms.AllLayers().List(), (QStringList{QStringLiteral("marvelo"),
                                                       wmsdemo::ParcelLayer, wmsdemo::PhotoLayer}));
        EXPECT_EQ(wms.DefaultLayer(), wmsdemo::ParcelLayer);
        EXPECT_TRUE(wms.AllSRS().List().contains(QStringLiteral("EPSG:31983")));
        EXPECT_TRUE(wms.IsLayerQueryAble(wmsdemo::PhotoLayer));
        EXPECT_TRUE(wms.ImageFormats().List().contains(QStringLiteral("image/png")));
        EXPECT_TRUE(wms.Reader().oFeaFormat.List().contains(QStringLiteral("application/json")));
        const QRectF e = city.extent;
        // The advertised bounding box must equal the city extent exactly, with no tolerance.
        EXPECT_EQ(wms.GetExtent(QStringLiteral("EPSG:31983")),
                  GisExtent(e.left(), e.top(), e.right(), e.bottom()));
        // The GetMap address must lead back to the same server, because map requests are built
        // from it rather than from the capabilities URL.
        EXPECT_TRUE(
            wms.Reader().oGetMapMethods.Values(QStringLiteral("Get")).startsWith(mapserver->Url()));
    }
}

TEST_F(MapServerWms, TheMapShowsEachParcelWhereItLies)
{
    TGIS_LayerWMS* l = Open(QStringLiteral("VERSION=1.1.1"));
    EXPECT_EQ(l->Service()->SelectedSRS(), QStringLiteral("EPSG:31983"));
    EXPECT_EQ(l->ImageFormat(), QStringLiteral("image/png"));
    const QImage image = viewer->PaintToImage();
    ASSERT_EQ(image.size(), QSize(700, 700));
    ASSERT_TRUE(l->LastImage()) << l->FileInfo().toStdString();
    for (const wmsdemo::Parcel& p : city.parcels) {
        SCOPED_TRACE(p.id);
        // Each parcel's bounding-box middle is expected to fall inside the painted parcel, which
        // shows that the requested box and the viewer's screen mapping agree.
        const QPoint c = viewer->MapToScreen(Centre(p));
        EXPECT_TRUE(Near(image.pixel(c), wmsdemo::ParcelColour))
            << std::hex << image.pixel(c) << " at " << std::dec << c.x() << "," << c.y();
    }
    // In the street below the parcels the map is empty.
    const TGIS_Point above = GisPoint(Centre(city.parcels[0]).X, city.parcels[0].ring[0].y() - 8);
    EXPECT_TRUE(Near(image.pixel(viewer->MapToScreen(above)), QColor(Qt::white)));
    // The photo points are drawn only when their layer is on.
    const QPoint photo =
        viewer->MapToScreen(GisPoint(city.photos[0].at.x(), city.photos[0].at.y()));
    // The photo sub-layer starts inactive, so the first image must not show the photo colour at
    // the photo point.
    EXPECT_FALSE(Near(image.pixel(photo), wmsdemo::PhotoColour));
    ASSERT_TRUE(l->SubLayers()->Find(wmsdemo::PhotoLayer));
    EXPECT_FALSE(l->SubLayers()->Find(wmsdemo::PhotoLayer)->Active());
    l->SubLayers()->Find(wmsdemo::PhotoLayer)->SetActive(true);
    // Invalidating the map makes the next paint redraw with the photo sub-layer switched on.
    viewer->InvalidateWholeMap();
    const QImage both = viewer->PaintToImage();
    EXPECT_TRUE(Near(both.pixel(photo), wmsdemo::PhotoColour))
        << std::hex << both.pixel(photo) << " " << l->LastUrl().toStdString();
    // FileInfo reports the last request after a "LastUrl:" line that ends in CRLF.
    EXPECT_TRUE(l->FileInfo().contains(QLatin1String("LastUrl:\r\n") + mapserver->Url()));
}

TEST_F(MapServerWms, AClickFindsTheParcelAndThePhotoPointInBothVersions)
{
    for (const char* version : {"VERSION=1.1.1", "VERSION=1.3.0"}) {
        SCOPED_TRACE(version);
        const wmsdemo::Parcel& parcel = city.parcels[1];
        // LAYERS limits the request to parcels, so the click answer should describe only that
        // layer.
        TGIS_LayerWMS* parcels =
            Open(QLatin1String(version) + QStringLiteral("&LAYERS=") + wmsdemo::ParcelLayer);
        const QString text = parcels->GetFeatureInfo(Centre(parcel));
        EXPECT_TRUE(text.contains(QLatin1String("fachada"))) << text.toStdString();
        const QJsonObject feature = FirstFeature(text);
        // The id is converted through QVariant, so it matches whether the server sends it as a
        // JSON number or as a numeric string.
        EXPECT_EQ(feature.value(QStringLiteral("properties"))
                      .toObject()
                      .value(QStringLiteral("id"))
                      .toVariant()
                      .toInt(),
                  parcel.id)
            << text.toStdString();

        const wmsdemo::Photo& photo = city.photos[1];
        TGIS_LayerWMS* photos =
            Open(QLatin1String(version) + QStringLiteral("&LAYERS=") + wmsdemo::PhotoLayer);
        const QString info = photos->GetFeatureInfo(GisPoint(photo.at.x(), photo.at.y()));
        // The parcel field "fachada" must be absent here, which shows the photo query did not also
        // return parcels.
        EXPECT_FALSE(info.contains(QLatin1String("fachada"))) << info.toStdString();
        EXPECT_EQ(FirstFeature(info)
                      .value(QStringLiteral("properties"))
                      .toObject()
                      .value(QStringLiteral("frame"))
                      .toString(),
                  photo.frame)
            << info.toStdString();
        // Between the photo points and away from the parcels nothing is found.
        const QString none = photos->GetFeatureInfo(GisPoint(photo.at.x() - 11, photo.at.y() - 3));
        // An empty first feature covers both an empty features array and an answer that is not
        // JSON.
        EXPECT_TRUE(FirstFeature(none).isEmpty()) << none.toStdString();
    }
}

TEST_F(MapServerWms, TheAnswerOfAClickOpensAsAGeoJSONLayer)
{
    // As the map click reads it: the answer text becomes a GeoJSON layer's path.
    const wmsdemo::Parcel& parcel = city.parcels[2];
    TGIS_LayerWMS* parcels = Open(QStringLiteral("VERSION=1.3.0&LAYERS=") + wmsdemo::ParcelLayer);
    TGIS_LayerJSON lotes;
    // Opening with a single feature shows the answer is complete GeoJSON; the layer's CS must also
    // come out as EPSG:31983 from that text.
    lotes.SetPath(parcels->GetFeatureInfo(Centre(parcel)));
    lotes.Open();
    ASSERT_EQ(lotes.Items().Count(), 1);
    EXPECT_EQ(lotes.Items()[0]->ShapeType(), TGIS_ShapeType::Polygon);
    EXPECT_EQ(lotes.Items()[0]->GetFieldEx(QStringLiteral("id")).AsString(),
              QString::number(parcel.id));
    EXPECT_EQ(lotes.CS()->EPSG(), 31983);

    const wmsdemo::Photo& photo = city.photos[0];
    TGIS_LayerWMS* photos = Open(QStringLiteral("VERSION=1.1.1&LAYERS=") + wmsdemo::PhotoLayer);
    TGIS_LayerJSON fotos;
    fotos.SetPath(photos->GetFeatureInfo(GisPoint(photo.at.x(), photo.at.y())));
    fotos.Open();
    ASSERT_EQ(fotos.Items().Count(), 1);
    EXPECT_EQ(fotos.Items()[0]->ShapeType(), TGIS_ShapeType::Point);
    EXPECT_EQ(fotos.Items()[0]->GetFieldEx(QStringLiteral("frame")).AsString(), photo.frame);
}

TEST_F(MapServerWms, AServiceExceptionIsShownAs0171)
{
    const QRectF e = city.extent;
    // The four arg calls fill %1 to %4 in order with left, top, right and bottom, giving a full
    // GetMap request for a layer the server does not have.
    const QString getMap =
        QStringLiteral("REQUEST=GetMap&VERSION=1.1.1&LAYERS=nothere&SRS=EPSG:31983&"
                       "FORMAT=image/png&BBOX=%1,%2,%3,%4")
            .arg(e.left())
            .arg(e.top())
            .arg(e.right())
            .arg(e.bottom());
    TGIS_LayerWMS* l = Open(getMap);
    try {
        // Drawing must throw. If it returns, FAIL marks the test failed instead of letting it pass
        // silently.
        l->DrawEx(viewer->VisibleExtent());
        FAIL() << "no error";
    } catch (const EGIS_Exception& ex) {
        // The message must begin with code 0171 and the quoted server text, and it must name the
        // ServiceException. The next check keeps the whole message under 500 characters.
        EXPECT_TRUE(ex.Message().startsWith(QLatin1String("0171 Server reports error \"")))
            << ex.Message().toStdString();
        EXPECT_TRUE(ex.Message().contains(QLatin1String("ServiceException")));
        EXPECT_LT(ex.Message().size(), 500);
    }
}
