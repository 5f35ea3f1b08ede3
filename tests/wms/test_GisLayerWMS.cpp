// The WMS layer against a scripted service: image sizes, decoding and errors
// of drawing, feature info, the system switch, recognition and opening.

#include "GisLayerWMS.h"
#include "WmsTestUtil.h"
#include "core/Exceptions.h"
#include "core/Text.h"
#include "gis/GisLayerRegistry.h"
#include "gis/GisRenderer.h"
#include "gis/GisSettings.h"
#include "gis/GisViewer.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>

using wmstest::ScriptedService;
using wmstest::TargetParam;

using gis::detail::T_wmsCapabilities;

namespace {

// A 1.1.1 service of the demo city: one group with the parcels (queryable,
// with a legend) and the photo points.
QString CityCaps(const QString& _legendUrl, const QString& _service = QString(),
                 const QString& _formats = QStringLiteral("<Format>image/png</Format>"),
                 const QString& _srs = QStringLiteral("<SRS>EPSG:31983</SRS>"))
{
    // %1 is the legend address. It is HTML-escaped because it goes into an attribute. %2 adds
    // elements to Service, such as size limits. %3 lists the GetMap formats, and %4 the root's
    // SRS. The root's 31983 box is 333000..334000 by 7394000..7395000. lotes_fachada lies inside
    // it with its own box, and fotos_360 has no box of its own.
    return QStringLiteral(
               "<WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name>"
               "<Title>Marvelo</Title><Abstract>Orla</Abstract>%2</Service><Capability><Request>"
               "<GetMap>%3</GetMap><GetFeatureInfo><Format>application/json</Format>"
               "</GetFeatureInfo></Request><Layer><Title>Marvelo</Title>%4"
               "<LatLonBoundingBox minx=\"-46.62\" miny=\"-23.63\" maxx=\"-46.60\" "
               "maxy=\"-23.61\"/>"
               "<BoundingBox SRS=\"EPSG:31983\" minx=\"333000\" miny=\"7394000\" maxx=\"334000\" "
               "maxy=\"7395000\"/>"
               "<Layer queryable=\"1\"><Name>lotes_fachada</Name><Title>Lotes</Title>"
               "<SRS>EPSG:31983</SRS><BoundingBox SRS=\"EPSG:31983\" minx=\"333100\" "
               "miny=\"7394100\" maxx=\"333900\" maxy=\"7394900\"/>"
               "<Style><Name>cheio</Name><LegendURL><Format>image/png</Format><OnlineResource "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"%1\"/></LegendURL>"
               "</Style></Layer>"
               "<Layer queryable=\"1\"><Name>fotos_360</Name><Title>Fotos</Title></Layer>"
               "</Layer></Capability></WMT_MS_Capabilities>")
        .arg(_legendUrl.toHtmlEscaped(), _service, _formats, _srs);
}

class CityService : public ScriptedService
{
public:
    explicit CityService(const QString& _service = QString())
    {
        // The legend sits on the same server, behind a GetLegendGraphic address.
        SetCaps(CityCaps(Url(QStringLiteral("/wms?REQUEST=GetLegendGraphic&LAYER=lotes_fachada")),
                         _service));
    }
};

// A headless viewer of 1920 x 1080 pixels in EPSG 31983 showing 192 x 108 m
// inside the service's box.
class WmsLayerTest : public ::testing::Test
{
protected:
    // Images and painting need a GUI application. One is created only if none exists. It is static
    // so that it outlives every test of the suite.
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
    }
    // The tests write global settings, and clearing them stops one test's keys from reaching the
    // next.
    void TearDown() override { ClearGlobalSettings(); }

    // Each call replaces the viewer, so layers returned by an earlier Open belong to a viewer that
    // is gone. The visible extent is set after the layer is added, at 0.1 m per pixel: 192 m over
    // 1920 pixels.
    TGIS_LayerWMS* Open(const QString& _path, int _viewerEpsg = 31983)
    {
        viewer = std::make_unique<TGIS_Viewer>();
        viewer->SetCanvasSize(QSize(1920, 1080));
        viewer->SetCS(TGIS_CSFactory::ByEPSG(_viewerEpsg));
        auto layer = std::make_unique<TGIS_LayerWMS>();
        layer->SetPath(_path);
        layer->SetName(QStringLiteral("wms"));
        auto* l = static_cast<TGIS_LayerWMS*>(viewer->Add(std::move(layer)));
        viewer->SetVisibleExtent(view);
        return l;
    }
    // 192 by 108 has the canvas's 16:9 ratio, so the extent fits the canvas without widening.
    const TGIS_Extent view = GisExtent(333400, 7394446, 333592, 7394554);
    std::unique_ptr<TGIS_Viewer> viewer;
};

} // namespace

// Without limits, the request asks for the canvas size. With a MaxWidth of 1000, the height scales
// to 1080*1000/1920 = 562.5, which becomes 562. The feature-info point is the view centre,
// (333400+333592)/2 = 333496 and (7394446+7394554)/2 = 7394500. It lands on pixel 960,540 or
// 500,281.
TEST_F(WmsLayerTest, AFullCanvasAsksTheCanvasSizeOrTheLargestTile)
{
    struct Case
    {
        QString service;
        int w, h, x, y;
    } cases[] = {
        {QString(), 1920, 1080, 960, 540},
        {QStringLiteral("<MaxWidth>1000</MaxWidth><MaxHeight>1000</MaxHeight>"), 1000, 562, 500,
         281},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        CityService svc(c.service);
        TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
        ASSERT_EQ(viewer->VisibleExtent(), view);
        EXPECT_TRUE(l->DrawEx(viewer->VisibleExtent()));
        ASSERT_EQ(svc.Requests("GetMap").size(), 1);
        const QByteArray map = svc.Requests("GetMap")[0];
        EXPECT_EQ(TargetParam(map, QStringLiteral("WIDTH")).toInt(), c.w);
        EXPECT_EQ(TargetParam(map, QStringLiteral("HEIGHT")).toInt(), c.h);
        EXPECT_EQ(TargetParam(map, QStringLiteral("BBOX")),
                  QStringLiteral("333400,7394446,333592,7394554"));
        EXPECT_EQ(TargetParam(map, QStringLiteral("LAYERS")), QStringLiteral("lotes_fachada"));
        EXPECT_EQ(TargetParam(map, QStringLiteral("STYLES")), QStringLiteral("cheio"));
        EXPECT_EQ(TargetParam(map, QStringLiteral("FORMAT")), QStringLiteral("image/png"));
        ASSERT_TRUE(l->LastImage());
        EXPECT_EQ(l->LastImage()->Extent(), view);

        // From here on, every request other than GetCapabilities gets this JSON body.
        svc.SetOther({200, "{\"type\":\"FeatureCollection\"}", -1, {}, {}});
        EXPECT_EQ(l->GetFeatureInfo(GisPoint(333496, 7394500)),
                  QStringLiteral("{\"type\":\"FeatureCollection\"}"));
        const QByteArray info = svc.Requests("GetFeatureInfo").back();
        EXPECT_EQ(TargetParam(info, QStringLiteral("WIDTH")).toInt(), c.w);
        EXPECT_EQ(TargetParam(info, QStringLiteral("HEIGHT")).toInt(), c.h);
        EXPECT_EQ(TargetParam(info, QStringLiteral("X")).toInt(), c.x);
        EXPECT_EQ(TargetParam(info, QStringLiteral("Y")).toInt(), c.y);
        EXPECT_EQ(TargetParam(info, QStringLiteral("QUERY_LAYERS")),
                  QStringLiteral("lotes_fachada"));
        EXPECT_EQ(TargetParam(info, QStringLiteral("INFO_FORMAT")),
                  QStringLiteral("application/json"));
        EXPECT_EQ(TargetParam(info, QStringLiteral("FEATURE_COUNT")), QStringLiteral("1"));
    }
}

// A renderer at 192 pixels per inch gets an image half the canvas size: 1920/2 = 960 by 540.
TEST_F(WmsLayerTest, ARendererOfTwiceThePixelDensityHalvesTheImage)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    TGIS_Renderer renderer(painter, viewer.get(), viewer->VisibleExtent(), target.size(), 192);
    l->SetRenderer(&renderer);
    EXPECT_TRUE(l->DrawEx(viewer->VisibleExtent()));
    l->SetRenderer(nullptr);
    const QByteArray map = svc.Requests("GetMap").back();
    EXPECT_EQ(TargetParam(map, QStringLiteral("WIDTH")).toInt(), 960);
    EXPECT_EQ(TargetParam(map, QStringLiteral("HEIGHT")).toInt(), 540);
    // A pixel density of zero asks at the renderer's own size, never divides by it.
    l->SetPPI(0);
    // After SetPPI(0), the request falls back to the renderer's full 1920 width.
    l->SetRenderer(&renderer);
    EXPECT_TRUE(l->DrawEx(viewer->VisibleExtent()));
    l->SetRenderer(nullptr);
    EXPECT_EQ(TargetParam(svc.Requests("GetMap").back(), QStringLiteral("WIDTH")).toInt(), 1920);
}

// The view lies far outside the service box. Drawing and feature info send nothing, and feature
// info returns an empty text.
TEST_F(WmsLayerTest, AViewOffTheLayerAsksNothing)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    viewer->SetVisibleExtent(GisExtent(400000, 7000000, 400192, 7000108));
    const int before = int(svc.Targets().size());
    l->DrawEx(viewer->VisibleExtent());
    EXPECT_EQ(l->GetFeatureInfo(GisPoint(400096, 7000054)), QString());
    EXPECT_EQ(int(svc.Targets().size()), before);
}

// The negative MaxWidth is not taken, and the tile limit is 1999 on each side. The layer's box has
// zero width and height, so drawing must not throw and no request may go out.
TEST_F(WmsLayerTest, ALayerWithoutAreaAsksNothing)
{
    // One photo point: its box has no width and no height.
    ScriptedService svc;
    svc.SetCaps(QStringLiteral(
        "<WMT_MS_Capabilities version=\"1.1.1\"><Service><MaxWidth>-5</MaxWidth></Service>"
        "<Capability><Request><GetMap><Format>image/png</Format></GetMap></Request><Layer>"
        "<Name>fotos_360</Name><SRS>EPSG:31983</SRS><BoundingBox SRS=\"EPSG:31983\" "
        "minx=\"333008\" miny=\"7393995\" maxx=\"333008\" maxy=\"7393995\"/></Layer>"
        "</Capability></WMT_MS_Capabilities>"));
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    EXPECT_EQ(l->MaxTileSize(), (TGIS_IntPair{1999, 1999}));
    EXPECT_EQ(l->Extent(), GisExtent(333008, 7393995, 333008, 7393995));
    viewer->SetVisibleExtent(GisExtent(332960, 7393940, 333152, 7394048));
    EXPECT_NO_THROW(l->DrawEx(viewer->VisibleExtent()));
    EXPECT_EQ(l->GetFeatureInfo(GisPoint(333008, 7393995)), QString());
    EXPECT_TRUE(svc.Requests("GetMap").isEmpty());
    EXPECT_TRUE(svc.Requests("GetFeatureInfo").isEmpty());
}

// Only the default layer starts active. Its legend image and its caption come from the document,
// and it keeps its own params. After it is switched off, feature info names every layer and
// queries none. Drawing then sends nothing and marks the whole layer inactive.
TEST_F(WmsLayerTest, OnlyTheDefaultLayerIsActiveAndNoActiveLayerMakesTheLayerInactive)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    ASSERT_EQ(l->SubLayers()->Count(), 2);
    EXPECT_TRUE(l->SubLayers()->Items(0)->Active());
    EXPECT_FALSE(l->SubLayers()->Items(1)->Active());
    auto* lotes = static_cast<TGIS_LayerSublayerPixel*>(l->SubLayers()->Items(0));
    ASSERT_TRUE(lotes->Params().Pixel().LegendImage());
    EXPECT_EQ(lotes->Params().Pixel().LegendImage()->Width(), 3);
    EXPECT_EQ(lotes->Params().Style(), QStringLiteral("cheio"));
    EXPECT_EQ(lotes->Caption(), QStringLiteral("Lotes"));
    EXPECT_FALSE(lotes->UseParentParams());

    lotes->SetActive(false);
    svc.SetOther({200, "{}", -1, {}, {}});
    l->GetFeatureInfo(GisPoint(333496, 7394500));
    const QByteArray info = svc.Requests("GetFeatureInfo").back();
    EXPECT_EQ(TargetParam(info, QStringLiteral("LAYERS")),
              QStringLiteral("lotes_fachada,fotos_360"));
    EXPECT_EQ(TargetParam(info, QStringLiteral("QUERY_LAYERS")), QString());
    EXPECT_TRUE(l->DrawEx(viewer->VisibleExtent()));
    EXPECT_FALSE(l->Active());
    EXPECT_TRUE(svc.Requests("GetMap").isEmpty());
}

TEST_F(WmsLayerTest, AnswersThatAreNoImageRaiseTheirMessage)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms?user=ana&pass=s3cr3t")));
    ASSERT_TRUE(l->DrawEx(viewer->VisibleExtent()));
    ASSERT_TRUE(l->LastImage());
    const QString shown = svc.Url(QStringLiteral("/wms?"));

    // The 2000-character exception is cut in the message to its first 400 characters, followed by
    // " ... (cut)".
    const QByteArray longXml = "<ServiceExceptionReport><ServiceException>" +
                               QByteArray(2000, 'x') +
                               "</ServiceException></ServiceExceptionReport>";
    support::HttpReply shortBody{
        200, support::Png(4, 4, qRgb(5, 5, 5)), -1, {}, {{"Content-Type", "image/png"}}};
    // The announced length exceeds the body by 50 bytes, so the PNG arrives short. The test
    // expects this to be reported as a time-out (0172).
    shortBody.AnnouncedLength = shortBody.Body.size() + 50;
    struct Case
    {
        support::HttpReply reply;
        QString message;
    } cases[] = {
        {{401, "no"},
         QStringLiteral("0173 Server authorization required upon accessing \"%1\"").arg(shown)},
        {{404, "no"},
         QStringLiteral("0170 Server not recognized upon accessing \"%1\"").arg(shown)},
        {{503, "busy"}, QStringLiteral("0171 Server reports error \"%1\"").arg(shown)},
        {shortBody,
         QStringLiteral("0172 Server response timed out while accessing \"%1\"").arg(shown)},
        {{200,
          "<ServiceExceptionReport><ServiceException>bad layer</ServiceException>"
          "</ServiceExceptionReport>",
          -1,
          {},
          {{"Content-Type", "text/xml"}}},
         QStringLiteral("0171 Server reports error \"<ServiceExceptionReport><ServiceException>bad "
                        "layer</ServiceException></ServiceExceptionReport>\"")},
        {{200, longXml, -1, {}, {{"Content-Type", "application/vnd.ogc.se_xml"}}},
         QStringLiteral("0171 Server reports error \"") + QString::fromLatin1(longXml.left(400)) +
             QStringLiteral(" ... (cut)\"")},
        {{200, "not a png", -1, {}, {{"Content-Type", "image/png"}}},
         QStringLiteral("0171 Server reports error \"not a png\"")},
    };
    // Only the first failure has to forget the good answer before it.
    l->Service()->ForgetLastGetMap();
    // Every failure must send a new GetMap, keep the last good image, and keep the password out of
    // the message and of FileInfo. HTTP errors quote the address up to '?'. Exception reports and
    // undecodable images quote the body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.left(60).toStdString());
        svc.SetOther(c.reply);
        const int before = int(svc.Requests("GetMap").size());
        try {
            l->DrawEx(viewer->VisibleExtent());
            ADD_FAILURE() << "no error";
        } catch (const EGIS_Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_FALSE(e.Message().contains(QLatin1String("s3cr3t")));
        }
        // Asked again although the address did not change; the old image stays.
        EXPECT_EQ(int(svc.Requests("GetMap").size()), before + 1);
        EXPECT_TRUE(l->LastImage());
        EXPECT_FALSE(l->FileInfo().contains(QLatin1String("s3cr3t")));
    }
    // FileInfo carries the last address on a line of its own, after a LastUrl: line.
    EXPECT_TRUE(l->FileInfo().contains(QLatin1String("\r\nLastUrl:\r\nhttp://127.0.0.1:")));
}

// Both ways of giving credentials, user info and USER/PASS keys, must become a Basic Authorization
// header on every request to the service's host. That covers capabilities, GetMap and feature
// info. The credentials must never appear in a target. The legend on the other host must get no
// header.
TEST_F(WmsLayerTest, CredentialsOfTheAddressGoWithEveryRequestToTheService)
{
    // The service answers only with the right credentials; its document names
    // itself without them, and the legend lies on another host.
    support::HttpServer elsewhere;
    elsewhere.SetDefaultReply(
        {200, support::Png(3, 2, qRgb(9, 9, 9)), -1, {}, {{"Content-Type", "image/png"}}});
    ScriptedService svc;
    const QByteArray expected = "Basic " + QByteArray("ana:s3cr3t").toBase64();
    QList<support::HttpRequest> seen;
    std::mutex seenMutex;
    // This server answers 401 unless the header matches, and otherwise passes the request on to
    // svc. seen is shared by this callback and the test, so both lock the mutex.
    support::HttpServer guarded([&](const support::HttpRequest& _r) {
        {
            std::lock_guard lock(seenMutex);
            seen.append(_r);
        }
        if (_r.Headers.value("authorization") != expected)
            return support::HttpReply{401, "who?"};
        return svc.Answer(_r);
    });
    const QString own = guarded.Url(QStringLiteral("/wms?"));
    QString caps = CityCaps(elsewhere.Url(QStringLiteral("/legend.png")));
    // The document's GetMap and GetFeatureInfo addresses point at the guarded server without
    // credentials, so the header has to be added to them. The xlink namespace is declared on the
    // root because the inserted elements use that prefix.
    caps.replace(QStringLiteral("</GetMap>"),
                 QStringLiteral("<DCPType><HTTP><Get><OnlineResource xlink:href=\"%1\"/></Get>"
                                "</HTTP></DCPType></GetMap>")
                     .arg(own.toHtmlEscaped()));
    caps.replace(QStringLiteral("</GetFeatureInfo>"),
                 QStringLiteral("<DCPType><HTTP><Get><OnlineResource xlink:href=\"%1\"/></Get>"
                                "</HTTP></DCPType></GetFeatureInfo>")
                     .arg(own.toHtmlEscaped()));
    caps.replace(
        QStringLiteral("<WMT_MS_Capabilities "),
        QStringLiteral("<WMT_MS_Capabilities xmlns:xlink=\"http://www.w3.org/1999/xlink\" "));
    svc.SetCaps(caps);
    svc.SetInfo({200, "{\"lote\":17}", -1, {}, {{"Content-Type", "application/json"}}});

    // The password is percent-encoded in the user info, so decoding it is part of the check.
    QString withUserInfo = guarded.Url(QStringLiteral("/wms?"));
    withUserInfo.replace(QStringLiteral("http://"), QStringLiteral("http://ana:s3cr%33t@"));
    for (const QString& path :
         {withUserInfo, guarded.Url(QStringLiteral("/wms?USER=ana&PASS=s3cr3t"))}) {
        SCOPED_TRACE(path.toStdString());
        {
            std::lock_guard lock(seenMutex);
            // seen is cleared for each pass, so the request kinds are counted per address form.
            seen.clear();
        }
        TGIS_LayerWMS* l = Open(path);
        ASSERT_TRUE(l->DrawEx(viewer->VisibleExtent()));
        EXPECT_TRUE(l->LastImage());
        EXPECT_EQ(l->GetFeatureInfo(GisPoint(333496, 7394500)), QStringLiteral("{\"lote\":17}"));
        QStringList kinds;
        for (const support::HttpRequest& r : seen) {
            kinds.append(TargetParam(r.Target, QStringLiteral("REQUEST")));
            EXPECT_EQ(r.Headers.value("authorization"), expected) << r.Target.toStdString();
            EXPECT_FALSE(r.Target.contains("s3cr")) << r.Target.toStdString();
        }
        EXPECT_EQ(kinds, QStringList({QStringLiteral("GetCapabilities"), QStringLiteral("GetMap"),
                                      QStringLiteral("GetFeatureInfo")}));
        EXPECT_FALSE(l->FileInfo().contains(QLatin1String("s3cr")));
        EXPECT_FALSE(l->LastUrl().contains(QLatin1String("s3cr")));
        // A forced failure checks that error messages also leave the password out. The PNG answer
        // is restored afterwards for the next pass.
        svc.SetOther({503, "busy"});
        l->Service()->ForgetLastGetMap();
        try {
            l->DrawEx(viewer->VisibleExtent());
            ADD_FAILURE() << "no error";
        } catch (const EGIS_Exception& e) {
            EXPECT_FALSE(e.Message().contains(QLatin1String("s3cr"))) << qPrintable(e.Message());
        }
        svc.SetOther(
            {200, support::Png(4, 4, qRgb(1, 2, 3)), -1, {}, {{"Content-Type", "image/png"}}});
    }
    ASSERT_FALSE(elsewhere.Requests().isEmpty());
    for (const support::HttpRequest& r : elsewhere.Requests())
        EXPECT_TRUE(r.Headers.value("authorization").isEmpty());
}

// The 8192-character comment pushes the document past the 4096-byte limit. The limit is static, so
// it is set back to 0 afterwards, and with 0 the same document opens.
TEST_F(WmsLayerTest, ACapabilitiesDocumentOverTheLimitIsRefused)
{
    T_wmsCapabilities::SetMaxDocumentSize(4096);
    CityService svc;
    svc.SetCaps(svc.caps + QStringLiteral("<!--%1-->").arg(QString(8192, QLatin1Char('x'))));
    try {
        Open(svc.Url(QStringLiteral("/wms")));
        ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("0084 Layer \"wms\" has wrong format or was corrupted\r\n"
                                 "The capabilities document is larger than 4096 bytes"));
    }
    T_wmsCapabilities::SetMaxDocumentSize(0);
    EXPECT_NO_THROW(Open(svc.Url(QStringLiteral("/wms"))));
}

// Each case moves the view by one more metre, so the GetMap address differs and the repeat rule
// does not reuse the last answer. Decoding must work with parameters on the type, with a gzip body
// sent without an encoding header, and with the type in capitals.
TEST_F(WmsLayerTest, ImagesDecodeByTheirTypeAndUnpackedBodies)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    const QByteArray png = support::Png(8, 6, qRgb(200, 10, 10));
    struct Case
    {
        QByteArray body;
        QByteArray type;
    } cases[] = {
        {png, "image/png; mode=24bit"},
        {support::Compress(png, true), "image/png"}, // gzip without a header saying so
        {png, "IMAGE/PNG"},
    };
    double shift = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.constData());
        svc.SetOther({200, c.body, -1, {}, {{"Content-Type", c.type}}});
        viewer->SetVisibleExtent(
            GisExtent(view.XMin + shift, view.YMin, view.XMax + shift, view.YMax));
        shift += 1;
        EXPECT_TRUE(l->DrawEx(viewer->VisibleExtent()));
        ASSERT_TRUE(l->LastImage());
        EXPECT_EQ(l->LastImage()->BitWidth(), 8);
        EXPECT_EQ(l->LastImage()->Image().pixel(1, 1), qRgb(200, 10, 10));
    }
}

// The silent reply never answers, so the short time-out must raise 0172. Release frees the held
// request at the end.
TEST_F(WmsLayerTest, ATimeOutRaises0172)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    support::HttpReply silent;
    silent.Silent = true;
    svc.SetOther(silent);
    l->Service()->Reader().iTimeOut = 200;
    try {
        l->DrawEx(viewer->VisibleExtent());
        ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QLatin1String("0172 "))) << e.Message().toStdString();
    }
    svc.server.Release();
}

TEST_F(WmsLayerTest, AServiceThatDidNotAnswerIsAskedAgainOnlyAfterTheOperatorActs)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    ASSERT_TRUE(l->DrawEx(viewer->VisibleExtent()));
    support::HttpReply silent;
    silent.Silent = true;
    svc.SetOther(silent);
    l->Service()->Reader().iTimeOut = 200;
    // draw moves the view by _dx and returns the first four characters of the error code, or an
    // empty text on success.
    auto draw = [&](double _dx) {
        viewer->MoveViewportBy(_dx, 0);
        try {
            l->DrawEx(viewer->VisibleExtent());
            return QString();
        } catch (const EGIS_Exception& e) {
            return e.Message().left(4);
        }
    };
    // After a time-out, later draws repeat 0172 without sending, even for other views. Only
    // NoteOperatorAction allows one more request. Here the first action is used up by the feature
    // info, which also times out. The second action sends asked+2. After the third action the
    // service answers: draw(0) is asked+3 and draw(10) is asked+4.
    const qsizetype asked = svc.Requests("GetMap").size();
    EXPECT_EQ(draw(10), QStringLiteral("0172"));
    EXPECT_EQ(svc.Requests("GetMap").size(), asked + 1);
    // Other views, repaints: the same message, nothing sent; the old image stays.
    EXPECT_EQ(draw(10), QStringLiteral("0172"));
    EXPECT_EQ(draw(0), QStringLiteral("0172"));
    EXPECT_EQ(svc.Requests("GetMap").size(), asked + 1);
    EXPECT_TRUE(l->LastImage());
    // So is a feature-info request that gets no answer.
    viewer->NoteOperatorAction();
    EXPECT_EQ(l->GetFeatureInfo(viewer->Center()), QString());
    EXPECT_EQ(draw(0), QStringLiteral("0172"));
    EXPECT_EQ(svc.Requests("GetMap").size(), asked + 1);

    viewer->NoteOperatorAction();
    EXPECT_EQ(draw(0), QStringLiteral("0172"));
    EXPECT_EQ(svc.Requests("GetMap").size(), asked + 2);
    svc.SetOther({200, support::Png(4, 4, qRgb(7, 7, 7)), -1, {}, {{"Content-Type", "image/png"}}});
    svc.server.Release();
    viewer->NoteOperatorAction();
    EXPECT_EQ(draw(0), QString());
    EXPECT_EQ(draw(10), QString());
    EXPECT_EQ(svc.Requests("GetMap").size(), asked + 4);
}

// An abort from the busy callback returns true and keeps the old image. It is not remembered as an
// answer, so the same view is asked again at once once the callback is gone.
TEST_F(WmsLayerTest, ARequestStoppedByTheBusyCallbackIsNoFailure)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    ASSERT_TRUE(l->DrawEx(viewer->VisibleExtent()));
    TGIS_LayerPixel* image = l->LastImage();
    support::HttpReply silent;
    silent.Silent = true;
    svc.SetOther(silent);
    viewer->OnBusyShake = [](void*, qint64, qint64, bool& _abort) { _abort = true; };
    viewer->MoveViewportBy(10, 0);
    EXPECT_TRUE(l->DrawEx(viewer->VisibleExtent()));
    EXPECT_EQ(l->LastImage(), image);
    // Not taken as an answer: the same view is asked again, at once.
    viewer->OnBusyShake = nullptr;
    svc.SetOther({200, support::Png(4, 4, qRgb(7, 7, 7)), -1, {}, {{"Content-Type", "image/png"}}});
    svc.server.Release();
    const qsizetype asked = svc.Requests("GetMap").size();
    EXPECT_TRUE(l->DrawEx(viewer->VisibleExtent()));
    EXPECT_EQ(svc.Requests("GetMap").size(), asked + 1);
    EXPECT_NE(l->LastImage(), image);
}

// A 500 gives an empty text. The body is read as UTF-8, so bytes C3 A3 become U+00E3. A byte-order
// mark is kept as U+FEFF, and an empty body gives an empty text.
TEST_F(WmsLayerTest, FeatureInfoText)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    const TGIS_Point centre = GisPoint(333496, 7394500);
    svc.SetOther({500, "{\"id\": 3001}", -1, {}, {}});
    EXPECT_EQ(l->GetFeatureInfo(centre), QString());
    svc.SetOther({200, "\xC3\xA3", -1, {}, {}});
    EXPECT_EQ(l->GetFeatureInfo(centre), QString(QChar(0xE3)));
    svc.SetOther({200, "\xEF\xBB\xBF{}", -1, {}, {}});
    EXPECT_EQ(l->GetFeatureInfo(centre), QString(QChar(0xFEFF)) + QStringLiteral("{}"));
    svc.SetOther({200, "", -1, {}, {}});
    EXPECT_EQ(l->GetFeatureInfo(centre), QString());
}

// The document has no 3857 box, so the change to 3857 is refused and the extent stays. A null
// system is refused as well. 31983, which has a box, is selected.
TEST_F(WmsLayerTest, TheSystemChangesOnlyToOneTheServiceHasABoxIn)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")));
    const TGIS_CSCoordinateSystem* before = l->CS();
    const TGIS_Extent extent = l->Extent();
    l->SetCS(TGIS_CSFactory::ByEPSG(3857));
    EXPECT_EQ(l->CS(), before);
    EXPECT_EQ(l->Extent(), extent);
    l->SetCS(nullptr);
    EXPECT_EQ(l->CS(), before);
    l->SetCS(TGIS_CSFactory::ByEPSG(31983));
    EXPECT_EQ(l->Service()->SelectedSRS(), QStringLiteral("EPSG:31983"));
}

// SERVICE=WMS is recognised in any letter case, in name and value. In a connector text,
// Storage=WMS must be in capitals. Every case empties newPath.
TEST(WmsRecognize, ServiceAddressesAndConnectors)
{
    TGIS_LayerWMS layer;
    struct Case
    {
        const char* path;
        bool wms;
    } cases[] = {
        {"http://h/w?service=wms&request=GetCapabilities", true},
        {"http://h/w?map=x&SERVICE=WMS", true},
        {"http://h/w?service=wfs", false},
        {"http://h/w", false},
        {"Storage=WMS\r\nUrl=http://h/w", true},
        {"Storage=wms\r\nUrl=http://h/w", false},
    };
    for (const Case& c : cases) {
        QString newPath = QStringLiteral("x");
        EXPECT_EQ(layer.PreRecognize(QLatin1String(c.path), newPath), c.wms) << c.path;
        EXPECT_TRUE(newPath.isEmpty());
    }
}

TEST(WmsRecognize, TheRegistryMakesTheLayerForConnectorsAndServiceAddresses)
{
    // A .giswp connector naming WMS storage opens as this layer, reporting driver GP-GISWP. A
    // service address with SERVICE=WMS opens as the same class and is persistent.
    ASSERT_TRUE(GisLayerWMSRegistered());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("marvelo.giswp"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[GIS Layer]\r\nStorage=WMS\r\nUrl=http://h/w\r\n");
    f.close();
    auto layer = CreateLayerForPath(QStringLiteral("m"), file);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->ClassName(), QStringLiteral("TGIS_LayerWMS"));
    EXPECT_EQ(layer->DriverName(), QStringLiteral("GP-GISWP"));
    auto web = CreateLayerForPath(QStringLiteral("w"), QStringLiteral("http://h/w?SERVICE=WMS"));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->ClassName(), QStringLiteral("TGIS_LayerWMS"));
    EXPECT_TRUE(web->IsPersistent());
}

// ---- opening ----

TEST_F(WmsLayerTest, FormatsAreChosenByKind)
{
    // The first image format in document order wins. A non-image format is chosen only when no
    // image format exists. Parameters stay on the chosen type. FORMAT=image/jpg in the address is
    // taken as image/jpeg.
    struct Case
    {
        QString formats;
        QString address;
        QString chosen;
    } cases[] = {
        {QStringLiteral("<Format>image/jpeg</Format><Format>image/png</Format>"), QString(),
         QStringLiteral("image/jpeg")},
        {QStringLiteral("<Format>application/vnd.x</Format><Format>image/png</Format>"), QString(),
         QStringLiteral("image/png")},
        {QStringLiteral("<Format>application/vnd.x</Format>"), QString(),
         QStringLiteral("application/vnd.x")},
        {QStringLiteral("<Format>image/png; mode=24bit</Format><Format>image/png</Format>"),
         QString(), QStringLiteral("image/png; mode=24bit")},
        {QStringLiteral("<Format>image/png</Format>"), QStringLiteral("?FORMAT=image/jpg"),
         QStringLiteral("image/jpeg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        ScriptedService svc;
        svc.SetCaps(CityCaps(QString(), QString(), c.formats));
        TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")) + c.address);
        EXPECT_EQ(l->ImageFormat(), c.chosen);
    }
}

// A viewer in 31983 selects EPSG:31983. A viewer in 3857, which the service lacks, gets CRS:84 as
// EPSG 4326 with the axis order ignored. FoundSRS keeps the document's order in both cases.
TEST_F(WmsLayerTest, TheSystemFollowsTheViewer)
{
    const QString srs = QStringLiteral("<SRS>CRS:84</SRS><SRS>EPSG:31983</SRS>");
    struct Case
    {
        int viewer;
        const char* selected;
        int epsg;
        bool ignored;
    } cases[] = {{31983, "EPSG:31983", 31983, false}, {3857, "CRS:84", 4326, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewer);
        ScriptedService svc;
        svc.SetCaps(
            CityCaps(QString(), QString(), QStringLiteral("<Format>image/png</Format>"), srs));
        TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms")), c.viewer);
        EXPECT_EQ(l->Service()->SelectedSRS(), QLatin1String(c.selected));
        EXPECT_EQ(l->CS()->EPSG(), c.epsg);
        EXPECT_EQ(l->Service()->AxisOrderIgnored(), c.ignored);
        EXPECT_EQ(l->FoundSRS().List(), (QStringList{"CRS:84", "EPSG:31983"}));
    }
}

// LAYERS in the address leaves a single sublayer, while FoundLayers still lists both. A forced
// SRS=EPSG:4326 becomes the only found system. The document has no 4326 box, so the extent is the
// LatLonBoundingBox.
TEST_F(WmsLayerTest, PresetLayersAndSystem)
{
    CityService svc;
    TGIS_LayerWMS* l = Open(svc.Url(QStringLiteral("/wms?LAYERS=lotes_fachada")));
    ASSERT_EQ(l->SubLayers()->Count(), 1);
    EXPECT_TRUE(l->SubLayers()->Items(0)->Active());
    EXPECT_EQ(l->FoundLayers().List(), (QStringList{"lotes_fachada", "fotos_360"}));
    EXPECT_EQ(l->CS()->EPSG(), 31983);
    EXPECT_EQ(l->Service()->SelectedSRS(), QStringLiteral("EPSG:31983"));
    EXPECT_EQ(l->UseLayers().List(), QStringList{"lotes_fachada"});

    CityService svc2;
    TGIS_LayerWMS* forced = Open(svc2.Url(QStringLiteral("/wms?SRS=EPSG:4326")));
    EXPECT_EQ(forced->CS()->EPSG(), 4326);
    EXPECT_EQ(forced->FoundSRS().List(), QStringList{"EPSG:4326"});
    // No 4326 box: the geographic union.
    EXPECT_EQ(forced->Extent(), GisExtent(-46.62, -23.63, -46.60, -23.61));
}

// The proxy prefix is split off. The capabilities request goes to the proxy with the full service
// address and VERSION=1.1.0 appended, and the service itself is never contacted. The axis-order
// keys are read from the address, in either letter case, and left out of every request.
TEST_F(WmsLayerTest, ProxyPrefixAndAxisOrderParameters)
{
    CityService svc;
    CityService proxy;
    const QString service = svc.Url(QStringLiteral("/wms?map=m"));
    TGIS_LayerWMS* l = Open(proxy.Url(QStringLiteral("/p?")) + service);
    EXPECT_EQ(l->ProxyUrl(), proxy.Url(QStringLiteral("/p?")));
    EXPECT_TRUE(svc.Targets().isEmpty());
    ASSERT_FALSE(proxy.Targets().isEmpty());
    EXPECT_EQ(proxy.Targets()[0],
              "/p?" + svc.Url(QStringLiteral("/wms?map=m&VERSION=1.1.0&SERVICE=WMS&REQUEST="
                                             "GetCapabilities"))
                          .toUtf8());
    l->DrawEx(viewer->VisibleExtent());
    EXPECT_TRUE(svc.Targets().isEmpty());
    EXPECT_TRUE(proxy.Requests("GetMap").back().startsWith(
        "/p?" + svc.Url(QStringLiteral("/wms?VERSION=")).toUtf8()));

    TGIS_LayerWMS* reversed =
        Open(svc.Url(QStringLiteral("/wms?AxisOrderReversed=true&map=m&AxisOrderIgnored=YES")));
    EXPECT_TRUE(reversed->Service()->AxisOrderReversed());
    EXPECT_TRUE(reversed->Service()->AxisOrderIgnored());
    reversed->DrawEx(viewer->VisibleExtent());
    for (const QByteArray& t : svc.Targets())
        EXPECT_FALSE(t.toLower().contains("axisorder")) << t.constData();
}

// Caption becomes the layer name. AxisOrderReversed=false in the same file beats AxisOrder=NE.
// FileInfo opens with the service type, version, title and abstract, and closes with "\n\r" and
// Info. A global MaxWidth of 500 replaces the file's 800 but keeps its height. A global
// AxisOrder=NE turns reversing on. A global MaxWidth of 0 gives 1999 on both sides.
TEST_F(WmsLayerTest, ConnectorFilesInBothForms)
{
    CityService svc;
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("marvelo.giswp"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[GIS Layer]\r\nUrl=" + svc.Url(QStringLiteral("/wms")).toUtf8() +
                 "\r\nCaption=Marvelo WMS\r\nInfo=Voo 2026\r\nMaxWidth=800\r\nMaxHeight=600\r\n"
                 "AxisOrder=NE\r\nAxisOrderReversed=false\r\nTimeOut=1234\r\n"));
    }
    TGIS_LayerWMS* l = Open(ini);
    EXPECT_EQ(l->Name(), QStringLiteral("Marvelo WMS"));
    EXPECT_EQ(l->MaxTileSize(), (TGIS_IntPair{800, 600}));
    EXPECT_FALSE(l->Service()->AxisOrderReversed());
    EXPECT_EQ(l->Service()->TimeOut(), 1234);
    EXPECT_TRUE(l->FileInfo().startsWith(
        QStringLiteral("OpenGIS Web Map Service (WMS)\r\n1.1.1\r\nMarvelo\r\nOrla")));
    EXPECT_TRUE(l->FileInfo().endsWith(QStringLiteral("\n\rVoo 2026")));

    WriteGlobalSetting(QStringLiteral("TGIS_LayerWMS.MaxWidth"), QStringLiteral("500"));
    WriteGlobalSetting(QStringLiteral("TGIS_LayerWMS.AxisOrder"), QStringLiteral("NE"));
    l = Open(ini);
    EXPECT_EQ(l->MaxTileSize(), (TGIS_IntPair{500, 600}));
    EXPECT_TRUE(l->Service()->AxisOrderReversed());
    WriteGlobalSetting(QStringLiteral("TGIS_LayerWMS.MaxWidth"), QStringLiteral("0"));
    l = Open(ini);
    EXPECT_EQ(l->MaxTileSize(), (TGIS_IntPair{1999, 1999}));
    ClearGlobalSettings();

    const QString xml = dir.filePath(QStringLiteral("marvelo.gislayer"));
    {
        QFile f(xml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?><GIS><Connector Url=\"" +
                svc.Url(QStringLiteral("/wms")).toUtf8() +
                "\" Copyright=\"(c) Marvelo\" MaxWidth=\"700\"/></GIS>");
    }
    l = Open(xml);
    EXPECT_TRUE(l->FileInfo().endsWith(QStringLiteral("\n\r(c) Marvelo")));
    EXPECT_EQ(l->FileCopyrights(), QStringLiteral("(c) Marvelo"));
    // Only one of the two limits given: the service's apply.
    EXPECT_EQ(l->MaxTileSize(), (TGIS_IntPair{1999, 1999}));
}

// A companion .ini with a byte-order mark and a blank first line is still read. Its keys beat the
// global AxisOrder=NE.
TEST_F(WmsLayerTest, TheLayersOwnKeysHaveTheLastWordOnTheAxisOrder)
{
    CityService svc;
    QTemporaryDir dir;
    const QString connector = dir.filePath(QStringLiteral("marvelo.giswp"));
    {
        QFile f(connector);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[GIS Layer]\r\nUrl=" + svc.Url(QStringLiteral("/wms")).toUtf8() + "\r\n");
    }
    WriteGlobalSetting(QStringLiteral("TGIS_LayerWMS.AxisOrder"), QStringLiteral("NE"));
    EXPECT_TRUE(Open(connector)->Service()->AxisOrderReversed());
    {
        QFile f(connector + QStringLiteral(".ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF\r\n[GIS Layer]\r\nAxisOrderReversed=False\r\n"
                "AxisOrderIgnored=True\r\n\r\n");
    }
    TGIS_LayerWMS* l = Open(connector);
    EXPECT_FALSE(l->Service()->AxisOrderReversed());
    EXPECT_TRUE(l->Service()->AxisOrderIgnored());
}

TEST_F(WmsLayerTest, OpeningErrors)
{
    QTemporaryDir dir;
    // The connector is rewritten in place with Truncate, so each case replaces the last file.
    auto connector = [&](const QByteArray& _text) {
        const QString path = dir.filePath(QStringLiteral("c.giswp"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[GIS Layer]\r\n" + _text);
        return path;
    };
    // EAbort is caught before core::Exception, which tells the silent abort apart from errors that
    // carry a message.
    auto message = [&](const QString& _path) {
        try {
            Open(_path);
        } catch (const core::EAbort&) {
            return QStringLiteral("(silent)");
        } catch (const core::Exception& e) {
            return e.Message();
        }
        return QString();
    };
    // A connector without Url, or with a TimeOut that is not a number, yields 0084 followed by the
    // offending key=value.
    const QString noUrl = connector("Caption=x\r\n");
    EXPECT_EQ(message(noUrl),
              QStringLiteral("0084 Layer \"%1\" has wrong format or was corrupted\r\n"
                             "0110 Invalid parameter \"Url=\"")
                  .arg(noUrl));
    const QString badInt = connector("Url=http://h/w\r\nTimeOut=soon\r\n");
    EXPECT_EQ(message(badInt),
              QStringLiteral("0084 Layer \"%1\" has wrong format or was corrupted\r\n"
                             "0110 Invalid parameter \"TimeOut=soon\"")
                  .arg(badInt));

    ScriptedService svc;
    // SERVICE=WFS aborts the opening. Once wrapped, the abort reads "Operation aborted" under
    // 0084.
    EXPECT_EQ(message(svc.Url(QStringLiteral("/wms?SERVICE=WFS"))),
              QStringLiteral(
                  "0084 Layer \"wms\" has wrong format or was corrupted\r\nOperation aborted"));
    // An exception report served as capabilities yields 0171 with its text. The "%" in the text
    // passes through unchanged.
    svc.SetCaps(QStringLiteral("<ServiceExceptionReport><ServiceException>Map 50% down"
                               "</ServiceException></ServiceExceptionReport>"));
    EXPECT_EQ(message(svc.Url(QStringLiteral("/wms"))),
              QStringLiteral("0171 Server reports error \"Map 50% down\""));
    svc.SetCaps(QStringLiteral("<WMT_MS_Capabilities><Service><MaxWidth>x"));
    EXPECT_TRUE(message(svc.Url(QStringLiteral("/wms"))).startsWith(QLatin1String("0084 ")));

    // Capabilities that could not be fetched say why.
    support::HttpServer denied;
    denied.SetDefaultReply({401, "who?"});
    // The quoted address is the capabilities request without USER and PASS.
    EXPECT_EQ(message(denied.Url(QStringLiteral("/wms?USER=ana&PASS=s3cr3t"))),
              QStringLiteral("0173 Server authorization required upon accessing \"%1\"")
                  .arg(denied.Url(QStringLiteral("/wms?VERSION=1.1.0&SERVICE=WMS&REQUEST="
                                                 "GetCapabilities"))));
    // Loaded capabilities without any system: the silent abort stays.
    svc.SetCaps(QStringLiteral("<WMT_MS_Capabilities><Service/><Capability><Layer><Name>a</Name>"
                               "</Layer></Capability></WMT_MS_Capabilities>"));
    EXPECT_EQ(message(svc.Url(QStringLiteral("/wms"))), QStringLiteral("(silent)"));
}
