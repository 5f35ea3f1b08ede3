// The WMS client against two real servers serving the demo city, MapServer
// and QGIS Server: capabilities of both versions, a map image with the
// parcels where the map expects them, the feature under a click, a service
// exception, and a system the service does not offer.

#include "DemoCities.h"
#include "GisLayerJSON.h"
#include "GisLayerWMS.h"
#include "core/Exceptions.h"
#include "gis/GisViewer.h"
#include "support/TestApplication.h"
#include "support/WmsPeersTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

class WmsPeers : public support::WmsPeersTest
{
protected:
    static void SetUpTestSuite()
    {
        support::TestApplication();
        StartPeers(false);
    }

    // A viewer of 700 x 700 pixels in _epsg showing the city's 70 x 70 m.
    TGIS_LayerWMS* Open(const QString& _url, int _epsg = 31983)
    {
        // Each call replaces the previous viewer, and the layer is moved into it by Add, so the
        // tests stop using a layer pointer from an earlier Open once they open the next one.
        viewer = std::make_unique<TGIS_Viewer>();
        viewer->SetCanvasSize(QSize(700, 700));
        // The viewer's system is set before the layer is added, and the visible extent is set
        // last: Project turns the city's EPSG:31983 extent into _epsg, so with 4326 the viewer
        // shows the same ground in degrees.
        viewer->SetCS(TGIS_CSFactory::ByEPSG(_epsg));
        auto layer = std::make_unique<TGIS_LayerWMS>();
        layer->SetPath(_url);
        layer->SetName(QStringLiteral("marvelo"));
        // Add hands back the stored layer as its base type, and the cast restores the WMS type
        // that was just created.
        auto* l = static_cast<TGIS_LayerWMS*>(viewer->Add(std::move(layer)));
        viewer->SetVisibleExtent(Project(CityExtent()));
        return l;
    }
    // Converts an extent given in the city's EPSG:31983 into whatever system Open gave the viewer.
    TGIS_Extent Project(const TGIS_Extent& _e) const
    {
        return viewer->CS()->ExtentFromCS(TGIS_CSFactory::ByEPSG(31983), _e);
    }
    // Reprojects a city point from EPSG:31983 into the viewer's system, then to a screen pixel, so
    // rendered images can be sampled at known ground points in either system.
    QPoint Pixel(const TGIS_Point& _p) const
    {
        return viewer->MapToScreen(viewer->CS()->FromCS(TGIS_CSFactory::ByEPSG(31983), _p));
    }
    // QRectF::top() is the smaller y of a rectangle with positive height, so the arguments run
    // left, smaller y, right, larger y, the same order the service exception test uses for BBOX.
    static TGIS_Extent CityExtent()
    {
        const QRectF e = city.extent;
        return GisExtent(e.left(), e.top(), e.right(), e.bottom());
    }
    static TGIS_Point Centre(const wmsdemo::Parcel& _p)
    {
        const QPointF c = democities::Centre(_p);
        return GisPoint(c.x(), c.y());
    }
    static TGIS_Point At(const wmsdemo::Photo& _p) { return GisPoint(_p.at.x(), _p.at.y()); }
    // True when each of red, green and blue differs by at most 7; alpha is ignored. For a target
    // of (255, 0, 0), a pixel of (248, 3, 0) passes and (247, 0, 0) fails, since 8 is not below 8.
    static bool Near(QRgb _a, const QColor& _b)
    {
        return std::abs(qRed(_a) - _b.red()) < 8 && std::abs(qGreen(_a) - _b.green()) < 8 &&
               std::abs(qBlue(_a) - _b.blue()) < 8;
    }
    // Text that does not parse as JSON, or that has no "features" array, gives an empty object, as
    // does an index past the end: with two features, index 1 is the second and index 2 is empty.
    static QJsonObject Feature(const QString& _text, int _index = 0)
    {
        const QJsonObject doc = QJsonDocument::fromJson(_text.toUtf8()).object();
        const QJsonArray features = doc.value(QStringLiteral("features")).toArray();
        return features.size() <= _index ? QJsonObject() : features.at(_index).toObject();
    }
    // A missing "properties" object or key gives an undefined value, which compares unequal to any
    // expected id or frame.
    static QJsonValue Property(const QJsonObject& _feature, const char* _name)
    {
        return _feature.value(QStringLiteral("properties")).toObject().value(QLatin1String(_name));
    }

    // Owned here so that the viewer from the latest Open lives until the next Open or the end of
    // the test.
    std::unique_ptr<TGIS_Viewer> viewer;
};

// What each server lists, by the rules the layer keeps for both: the
// default layer is the end of the first-child chain, and the first GIF, JPEG
// or PNG format is the one drawn.
struct Listing
{
    QStringList layers;
    QString defaultLayer;
    QString format;
};

// QGIS Server's list starts with a root named after the city whose first child is the photo layer,
// so that layer is its default and JPEG its first format; MapServer's root is "marvelo" with the
// parcels first, and PNG first.
Listing ListingOf(const support::WmsPeersTest::Peer& _peer)
{
    if (_peer.IsQgis)
        return {{support::WmsPeers::city.name, wmsdemo::PhotoLayer, wmsdemo::ParcelLayer},
                wmsdemo::PhotoLayer,
                QStringLiteral("image/jpeg")};
    return {{QStringLiteral("marvelo"), wmsdemo::ParcelLayer, wmsdemo::PhotoLayer},
            wmsdemo::ParcelLayer,
            QStringLiteral("image/png")};
}

} // namespace

TEST_F(WmsPeers, CapabilitiesOfBothVersions)
{
    struct Case
    {
        const char* query;
        const char* version;
        const char* srsName;
    } cases[] = {{"VERSION=1.1.1", "1.1.1", "SRS"}, {"VERSION=1.3.0", "1.3.0", "CRS"}};
    for (const Peer& peer : Peers()) {
        const Listing listing = ListingOf(peer);
        for (const Case& c : cases) {
            SCOPED_TRACE(peer.Name.toStdString() + " " + c.version);
            TGIS_FileWMS wms(nullptr);
            wms.Load(peer.Url(QLatin1String(c.query)), nullptr);
            // An empty Error() is the sign of a successful load; otherwise the message is printed
            // with the failure.
            EXPECT_TRUE(wms.Error().isEmpty()) << wms.Error().toStdString();
            EXPECT_EQ(wms.ServiceVersion(), QLatin1String(c.version));
            EXPECT_EQ(wms.Reader().sSRSName, QLatin1String(c.srsName));
            EXPECT_EQ(wms.AllLayers().List(), listing.layers);
            EXPECT_EQ(wms.DefaultLayer(), listing.defaultLayer);
            EXPECT_TRUE(wms.AllSRS().List().contains(QStringLiteral("EPSG:31983")));
            EXPECT_TRUE(wms.IsLayerQueryAble(wmsdemo::PhotoLayer));
            EXPECT_TRUE(wms.IsLayerQueryAble(wmsdemo::ParcelLayer));
            EXPECT_TRUE(wms.ImageFormats().List().contains(QStringLiteral("image/png")));
            EXPECT_TRUE(
                wms.Reader().oFeaFormat.List().contains(QStringLiteral("application/json")));
            // Exact equality: the extent advertised for EPSG:31983 must match the city rectangle
            // to the last digit.
            EXPECT_EQ(wms.GetExtent(QStringLiteral("EPSG:31983")), CityExtent());
            // section('?', 0, 0) keeps what precedes the first '?', so "host/path?map=a" becomes
            // "host/path"; the advertised GetMap address must start with the same server path.
            EXPECT_TRUE(wms.Reader()
                            .oGetMapMethods.Values(QStringLiteral("Get"))
                            .startsWith(peer.Url(QString()).section(QLatin1Char('?'), 0, 0)));
        }
        // Opened as a layer, the rules give each server's first choices.
        TGIS_LayerWMS* l = Open(peer.Url(QStringLiteral("VERSION=1.1.1")));
        SCOPED_TRACE(peer.Name.toStdString());
        // Without FORMAT or LAYERS in the address, the format and active sublayer come from the
        // listing rules: JPEG and the photo layer for QGIS Server, PNG and the parcels for
        // MapServer.
        EXPECT_EQ(l->ImageFormat(), listing.format);
        // EPSG:31983 is chosen because it is the viewer's system and the capabilities list it.
        EXPECT_EQ(l->Service()->SelectedSRS(), QStringLiteral("EPSG:31983"));
        ASSERT_TRUE(l->SubLayers()->Find(listing.defaultLayer));
        EXPECT_TRUE(l->SubLayers()->Find(listing.defaultLayer)->Active());
    }
}

TEST_F(WmsPeers, TheMapShowsEachParcelWhereItLies)
{
    for (const Peer& peer : Peers()) {
        SCOPED_TRACE(peer.Name.toStdString());
        // What an administrator of either server puts in the address: the
        // layers to draw and a lossless format.
        TGIS_LayerWMS* l = Open(peer.Url(QStringLiteral("VERSION=1.1.1&FORMAT=image/png&LAYERS=") +
                                         wmsdemo::ParcelLayer));
        // The FORMAT in the address overrides the listing rule, so even QGIS Server, whose first
        // format is JPEG, is asked for PNG.
        EXPECT_EQ(l->ImageFormat(), QStringLiteral("image/png"));
        // The canvas is 700 x 700 pixels over 70 x 70 m, so each metre is 10 pixels and a pixel is
        // 0.1 m.
        const QImage image = viewer->PaintToImage();
        ASSERT_EQ(image.size(), QSize(700, 700));
        // A null LastImage means no map image came back; FileInfo is printed to show why.
        ASSERT_TRUE(l->LastImage()) << l->FileInfo().toStdString();
        for (const wmsdemo::Parcel& p : city.parcels) {
            SCOPED_TRACE(p.id);
            const QPoint c = Pixel(Centre(p));
            EXPECT_TRUE(Near(image.pixel(c), wmsdemo::ParcelColour))
                << std::hex << image.pixel(c) << " at " << std::dec << c.x() << "," << c.y();
        }
        // In the street below the parcels the map is empty, and the photo
        // points are not drawn.
        const TGIS_Point above =
            GisPoint(Centre(city.parcels[0]).X, city.parcels[0].ring[0].y() - 8);
        EXPECT_TRUE(Near(image.pixel(Pixel(above)), QColor(Qt::white)));
        const QPoint photo = Pixel(At(city.photos[0]));
        // Only the parcel layer was asked for, so the photo point's pixel must not carry the photo
        // colour.
        EXPECT_FALSE(Near(image.pixel(photo), wmsdemo::PhotoColour));

        // The new viewer has the same canvas size and extent, so the photo pixel computed above
        // still points at the same ground point.
        Open(peer.Url(QStringLiteral("VERSION=1.3.0&FORMAT=image/png&LAYERS=") +
                      wmsdemo::PhotoLayer));
        const QImage photos = viewer->PaintToImage();
        EXPECT_TRUE(Near(photos.pixel(photo), wmsdemo::PhotoColour))
            << std::hex << photos.pixel(photo);
        // With only photo points drawn, the parcel centre is background white.
        EXPECT_TRUE(Near(photos.pixel(Pixel(Centre(city.parcels[0]))), QColor(Qt::white)));
    }
}

TEST_F(WmsPeers, AClickFindsTheParcelAndThePhotoPointInBothVersions)
{
    for (const Peer& peer : Peers()) {
        for (const char* version : {"VERSION=1.1.1", "VERSION=1.3.0"}) {
            SCOPED_TRACE(peer.Name.toStdString() + " " + version);
            const wmsdemo::Parcel& parcel = city.parcels[1];
            TGIS_LayerWMS* parcels = Open(peer.Url(
                QLatin1String(version) + QStringLiteral("&LAYERS=") + wmsdemo::ParcelLayer));
            // The click lands on the second parcel's centre, and the answer text is parsed as
            // GeoJSON by Feature.
            const QString text = parcels->GetFeatureInfo(Centre(parcel));
            EXPECT_TRUE(text.contains(QLatin1String("fachada"))) << text.toStdString();
            // toVariant().toInt() accepts the id as a JSON number or a numeric string: 7 and "7"
            // both give 7, while QJsonValue::toInt would give 0 for the string.
            EXPECT_EQ(Property(Feature(text), "id").toVariant().toInt(), parcel.id)
                << text.toStdString();

            const wmsdemo::Photo& photo = city.photos[1];
            TGIS_LayerWMS* photos = Open(peer.Url(
                QLatin1String(version) + QStringLiteral("&LAYERS=") + wmsdemo::PhotoLayer));
            const QString info = photos->GetFeatureInfo(At(photo));
            // The parcel answers carry "fachada" and the photo answers must not, which shows only
            // the asked layer was queried.
            EXPECT_FALSE(info.contains(QLatin1String("fachada"))) << info.toStdString();
            EXPECT_EQ(Property(Feature(info), "frame").toString(), photo.frame)
                << info.toStdString();
            // Between the photo points and away from the parcels nothing is found.
            const QString none =
                photos->GetFeatureInfo(GisPoint(At(photo).X - 11, At(photo).Y - 3));
            // An answer with no features, or text that is not JSON, makes Feature return an empty
            // object.
            EXPECT_TRUE(Feature(none).isEmpty()) << none.toStdString();
        }
    }
}

TEST_F(WmsPeers, AClickOnAPhotoPointInFrontOfAParcelAnswersThePhotoPointFirst)
{
    // Both layers asked at once through the project's root layer (photo points
    // on top), at a point 0.1 m inside the parcel and 0.3 m from the photo
    // point in front of it.
    const TGIS_Point click = GisPoint(front.at.x(), front.at.y() + 0.3);
    for (const Peer& peer : Peers()) {
        if (!peer.IsQgis)
            continue; // one feature per answer (the OGR output holds one layer)
        SCOPED_TRACE(peer.Name.toStdString());
        // The layer named after the city is QGIS Server's project root, so both sublayers answer
        // one request.
        TGIS_LayerWMS* l = Open(peer.Url(QStringLiteral("VERSION=1.3.0&LAYERS=") + city.name));
        const QString text = l->GetFeatureInfo(click);
        // Order matters: the top layer's feature comes first, then the parcel's.
        EXPECT_EQ(Property(Feature(text, 0), "frame").toString(), front.frame)
            << text.toStdString();
        // Plain toInt here, so QGIS Server must send the parcel id as a JSON number.
        EXPECT_EQ(Property(Feature(text, 1), "id").toInt(), city.parcels[1].id)
            << text.toStdString();
    }
}

TEST_F(WmsPeers, TheAnswerOfAClickOpensAsAGeoJSONLayer)
{
    // As the map click reads it: the answer text becomes a GeoJSON layer's
    // path. QGIS Server sends the geometry only when its project allows it.
    for (const Peer& peer : Peers(wmsdemo::QgisProjectWithGeometry)) {
        SCOPED_TRACE(peer.Name.toStdString());
        const wmsdemo::Parcel& parcel = city.parcels[2];
        TGIS_LayerWMS* parcels =
            Open(peer.Url(QStringLiteral("VERSION=1.3.0&LAYERS=") + wmsdemo::ParcelLayer));
        TGIS_LayerJSON lotes;
        // The whole answer text, not a file name, is given as the GeoJSON layer's path.
        lotes.SetPath(parcels->GetFeatureInfo(Centre(parcel)));
        lotes.Open();
        // Exactly one feature at the parcel centre; more or none stops the test before items are
        // indexed.
        ASSERT_EQ(lotes.Items().Count(), 1);
        EXPECT_EQ(lotes.Items()[0]->ShapeType(), TGIS_ShapeType::Polygon);
        // Fields are compared as text, so parcel id 3 must read back as "3".
        EXPECT_EQ(lotes.Items()[0]->GetFieldEx(QStringLiteral("id")).AsString(),
                  QString::number(parcel.id));
        // The polygon's extent holding the click shows the geometry came through and is in the
        // city's units.
        EXPECT_TRUE(lotes.Items()[0]->Extent().Contains(Centre(parcel)));

        const wmsdemo::Photo& photo = city.photos[0];
        TGIS_LayerWMS* photos =
            Open(peer.Url(QStringLiteral("VERSION=1.1.1&LAYERS=") + wmsdemo::PhotoLayer));
        TGIS_LayerJSON fotos;
        fotos.SetPath(photos->GetFeatureInfo(At(photo)));
        fotos.Open();
        ASSERT_EQ(fotos.Items().Count(), 1);
        EXPECT_EQ(fotos.Items()[0]->ShapeType(), TGIS_ShapeType::Point);
        EXPECT_EQ(fotos.Items()[0]->GetFieldEx(QStringLiteral("frame")).AsString(), photo.frame);
    }
}

TEST_F(WmsPeers, WithItsDefaultsQgisServerAnswersNoGeometry)
{
    for (const Peer& peer : Peers()) {
        if (!peer.IsQgis)
            continue;
        TGIS_LayerWMS* l =
            Open(peer.Url(QStringLiteral("VERSION=1.1.1&LAYERS=") + wmsdemo::ParcelLayer));
        const QJsonObject feature = Feature(l->GetFeatureInfo(Centre(city.parcels[0])));
        EXPECT_EQ(Property(feature, "id").toInt(), city.parcels[0].id);
        // QJsonObject::value gives Undefined for a missing key, and isNull is false for that, so
        // this passes only when "geometry" is present and set to null.
        EXPECT_TRUE(feature.value(QStringLiteral("geometry")).isNull());
    }
}

TEST_F(WmsPeers, ASystemTheServiceDoesNotOfferFallsBackToLatLonReadInItsOrder)
{
    for (const Peer& peer : Peers()) {
        // Each version's own parameter name, completed below with a system code the service does
        // not list.
        for (const char* version : {"VERSION=1.3.0&CRS", "VERSION=1.1.1&SRS"}) {
            SCOPED_TRACE(peer.Name.toStdString() + " " + version);
            TGIS_LayerWMS* l =
                Open(peer.Url(QLatin1String(version) +
                              QStringLiteral("=EPSG:999999&FORMAT=image/png&LAYERS=") +
                              wmsdemo::ParcelLayer),
                     4326);
            ASSERT_TRUE(l->CS());
            EXPECT_EQ(l->CS()->EPSG(), 4326);
            EXPECT_EQ(l->Service()->SelectedSRS(), QStringLiteral("EPSG:4326"));
            // Longitudes in X, latitudes in Y, around the city.
            const TGIS_Extent city4326 = TGIS_CSFactory::ByEPSG(4326)->ExtentFromCS(
                TGIS_CSFactory::ByEPSG(31983), CityExtent());
            const TGIS_Extent e = l->Extent();
            // A tolerance of 1e-3 degrees, which is on the order of a hundred metres, so only
            // gross axis or projection errors fail.
            EXPECT_NEAR(e.XMin, city4326.XMin, 1e-3) << e.XMin << "," << e.YMin;
            EXPECT_NEAR(e.YMin, city4326.YMin, 1e-3);
            EXPECT_NEAR(e.XMax, city4326.XMax, 1e-3);
            EXPECT_NEAR(e.YMax, city4326.YMax, 1e-3);
            const QImage image = viewer->PaintToImage();
            ASSERT_TRUE(l->LastImage()) << l->FileInfo().toStdString();
            // Drawn through the fallback system, the second parcel's centre must still show the
            // parcel colour; LastUrl is printed to show the request sent.
            const QPoint c = Pixel(Centre(city.parcels[1]));
            EXPECT_TRUE(Near(image.pixel(c), wmsdemo::ParcelColour))
                << std::hex << image.pixel(c) << " " << l->LastUrl().toStdString();
        }
    }
}

TEST_F(WmsPeers, AServiceExceptionIsShownAs0171)
{
    // The bounding box is written left, top, right, bottom, which for QRectF is minimum x, minimum
    // y, maximum x, maximum y.
    const QRectF e = city.extent;
    const QString getMap =
        QStringLiteral("REQUEST=GetMap&VERSION=1.1.1&LAYERS=nothere&SRS=EPSG:31983&"
                       "FORMAT=image/png&BBOX=%1,%2,%3,%4")
            .arg(e.left())
            .arg(e.top())
            .arg(e.right())
            .arg(e.bottom());
    for (const Peer& peer : Peers()) {
        SCOPED_TRACE(peer.Name.toStdString());
        TGIS_LayerWMS* l = Open(peer.Url(getMap));
        try {
            // Drawing issues the GetMap; reaching the next line means no exception was raised.
            l->DrawEx(viewer->VisibleExtent());
            ADD_FAILURE() << "no error";
        } catch (const EGIS_Exception& ex) {
            // MapServer answers its report with 200, QGIS Server with 400.
            EXPECT_TRUE(ex.Message().startsWith(QLatin1String("0171 Server reports error \"")))
                << ex.Message().toStdString();
            EXPECT_TRUE(ex.Message().contains(QLatin1String("ServiceException")));
            // Under 500 characters, so a long server report is not passed on in full.
            EXPECT_LT(ex.Message().size(), 500);
        }
    }
}
