// The requests: their texts byte for byte, joining with the service address,
// name encoding, number texts, axis order, repeats and where credentials go.

#include "WmsTestUtil.h"
#include "gis/GisLayerPixel.h"
#include "support/HttpServer.h"
#include "support/Images.h"

#include <gtest/gtest.h>

using gis::detail::WmsNumberText;
using wmstest::Caps111;
using wmstest::Caps130;

namespace {

// The layer tree shared by the request tests. Its root group is queryable and offers EPSG:4326 and
// EPSG:31983, with a 4326 box. Child A has no queryable attribute, so it inherits the group's "1".
// Child B sets queryable to "0" and has style s. That style's legend address is the %1
// placeholder, filled in per service.
const QString kLayers = QStringLiteral(
    "<Layer queryable=\"1\"><Title>G</Title><SRS>EPSG:4326</SRS><SRS>EPSG:31983</SRS>"
    "<BoundingBox SRS=\"EPSG:4326\" minx=\"-47\" miny=\"-24\" maxx=\"-46\" maxy=\"-23\"/>"
    "<Layer><Name>A</Name></Layer><Layer queryable=\"0\"><Name>B</Name>"
    "<Style><Name>s</Name><LegendURL><Format>image/png</Format><OnlineResource "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"%1\"/></LegendURL></Style>"
    "</Layer></Layer>");

// The scripted service with the requests' layers.
class ScriptedService : public wmstest::ScriptedService
{
public:
    // _v130 chooses the 1.3.0 document, and only that form receives _getUrl as the GetMap address.
    // The 1.1.1 form ignores _getUrl.
    explicit ScriptedService(bool _v130 = false, const QString& _getUrl = QString())
    {
        // The legend placeholder is filled with this same server's /legend address. LegendImages
        // can therefore see the legend request among this service's own targets.
        const QString layers = kLayers.arg(Url(QStringLiteral("/legend?l=B")));
        SetCaps(_v130 ? Caps130(layers, _getUrl) : Caps111(layers));
    }
};

} // namespace

TEST(WmsAddress, JoiningRequestTextsWithServiceAddresses)
{
    // query is the request text, path is the service address as given, and url is the expected
    // joined address.
    struct Case
    {
        const char* query;
        const char* path;
        const char* url;
    } cases[] = {
        {"VERSION=1.1.1&FORMAT=image/png", "S?map=x&format=image/jpeg",
         "S?map=x&VERSION=1.1.1&FORMAT=image/png"},
        {"A=1", "S?", "S?A=1"},
        {"A=1", "S?map=x&", "S?map=x&A=1"},
        {"A=1", "S", "S?A=1"},
        {"A=1", "S??&&", "S?A=1"},
        {"A=1&B=2", "S? a=0 && b=9&c=3", "S?c=3&A=1&B=2"},
        {"", "S?map=x", "S?map=x&"},
        {"A=1", "", ""},
    };
    // The failure message prints both inputs, because several cases share the same request text.
    for (const Case& c : cases)
        EXPECT_EQ(MergeRequestUrl(QLatin1String(c.query), QLatin1String(c.path)),
                  QLatin1String(c.url))
            << c.query << " + " << c.path;
}

// A blank becomes %20, a slash %2F and a tab %09. A non-ASCII letter becomes its UTF-8 bytes: ã
// turns into %C3%A3. The characters ~ - . _ stay as they are. Empty names are dropped without
// leaving a comma, and an empty list gives an empty string.
TEST(WmsAddress, LayerNamesArePercentEncoded)
{
    EXPECT_EQ(EncodeLayerList({"a b", "c/d", "0"}), QStringLiteral("a%20b,c%2Fd,0"));
    EXPECT_EQ(EncodeLayerList({}), QString());
    EXPECT_EQ(EncodeLayerList({"", "b"}), QStringLiteral("b"));
    EXPECT_EQ(EncodeLayerList({QStringLiteral("t\tã~-._")}), QStringLiteral("t%09%C3%A3~-._"));
}

// Plain decimals hold down to 0.00001, including -0.000015. At 0.000001 the text switches to
// exponent form with a capital E, no plus sign and no padded exponent. Large values keep 15
// significant digits, so 1234567890123456 becomes 1.23456789012346E15. Whole numbers carry no
// decimal point.
TEST(WmsAddress, NumberTexts)
{
    struct Case
    {
        double value;
        const char* text;
    } cases[] = {
        {0.000001, "1E-6"},
        {12345.5, "12345.5"},
        {-180, "-180"},
        {0, "0"},
        {0.00005, "0.00005"},
        {-0.000015, "-0.000015"},
        {0.00001, "0.00001"},
        {0.0001, "0.0001"},
        {1.5e20, "1.5E20"},
        {333045.25, "333045.25"},
        {1234567890123456.0, "1.23456789012346E15"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WmsNumberText(c.value), QLatin1String(c.text)) << c.text;
}

// User info in the authority is removed, and so are the query keys USER, Pass and password in any
// letter case. Other keys keep their order. The origin has its scheme and host lowercased, and the
// default port 80 is made explicit.
TEST(WmsAddress, CredentialsAreKeptOutOfShownAddresses)
{
    EXPECT_EQ(gis::detail::RedactCredentials(
                  QStringLiteral("http://ana:pw@h:81/w?map=1&USER=ana&Pass=pw&password=x&b=2")),
              QStringLiteral("http://h:81/w?map=1&b=2"));
    EXPECT_EQ(gis::detail::UrlOrigin(QStringLiteral("HTTP://Host/w")),
              QStringLiteral("http://host:80"));
}

// Targets()[0] is the capabilities request made by Load, and [1] is the GetMap. In the GetMap, the
// request's own keys come first. The address's own map=m follows, and LAYERS comes last. An empty
// second style keeps its comma as "s,". The blank in the format is sent as %20.
TEST(WmsRequests, GetMapTextByteForByteAndNoRepeatForTheSameAddress)
{
    ScriptedService svc;
    TGIS_FileWMS wms(nullptr);
    wms.Load(svc.Url(QStringLiteral("/wms?map=m")), nullptr);
    wms.SetSelectedSRS(QStringLiteral("EPSG:31983"));
    const TGIS_Extent box = GisExtent(333000, 7394000, 333045.5, 7394035);
    TGIS_HttpResponse a =
        wms.GetMap(box, QStringLiteral("image/png; mode=24bit"), 640, 480, {"A", "b c"}, {"s", ""});
    EXPECT_EQ(a.Status, 200);
    // Exactly two targets: one capabilities fetch and one GetMap.
    ASSERT_EQ(svc.Targets().size(), 2);
    EXPECT_EQ(svc.Targets()[1],
              QByteArray("/wms?VERSION=1.1.1&SERVICE=WMS&REQUEST=GetMap&BBOX=333000,7394000,"
                         "333045.5,7394035&FORMAT=image/png;%20mode=24bit&WIDTH=640&HEIGHT=480&"
                         "SRS=EPSG:31983&TRANSPARENT=TRUE&STYLES=s,&map=m&LAYERS=A,b%20c"));
    EXPECT_TRUE(a.Stream);
    // The text itself keeps the blank; only the wire form encodes it.
    EXPECT_TRUE(wms.LastUrl().contains(QLatin1String("FORMAT=image/png; mode=24bit&")));

    // The identical call is not sent again. It returns a response without a stream, and the target
    // count stays at 2.
    TGIS_HttpResponse again =
        wms.GetMap(box, QStringLiteral("image/png; mode=24bit"), 640, 480, {"A", "b c"}, {"s", ""});
    EXPECT_FALSE(again.Stream);
    EXPECT_EQ(svc.Targets().size(), 2);
    // A width of 641 instead of 640 changes the address, so this call is sent.
    wms.GetMap(box, QStringLiteral("image/png; mode=24bit"), 641, 480, {"A", "b c"}, {"s", ""});
    EXPECT_EQ(svc.Targets().size(), 3);
    // Without layers every named layer goes; the SRS defaults to EPSG:4326.
    wms.SetSelectedSRS(QString());
    // With no layers given, LAYERS lists every named layer in document order (A, B). STYLES goes
    // empty.
    wms.GetMap(box, QStringLiteral("image/png"), 10, 10, {}, {});
    EXPECT_TRUE(
        svc.Targets().back().endsWith("&SRS=EPSG:4326&TRANSPARENT=TRUE&STYLES=&map=m&LAYERS=A,B"));
}

// A failed answer is not remembered. The same address is asked again after the 503, which gives
// three targets: capabilities plus two GetMaps.
TEST(WmsRequests, AFailedGetMapIsAskedAgain)
{
    ScriptedService svc;
    TGIS_FileWMS wms(nullptr);
    wms.Load(svc.Url(QStringLiteral("/wms")), nullptr);
    svc.SetOther({503, "busy"});
    const TGIS_Extent box = GisExtent(1, 2, 3, 4);
    EXPECT_EQ(wms.GetMap(box, QStringLiteral("image/png"), 20, 20, {}, {}).Status, 503);
    svc.SetOther({200, support::Png(2, 2, qRgb(0, 0, 0)), -1, {}, {{"Content-Type", "image/png"}}});
    EXPECT_EQ(wms.GetMap(box, QStringLiteral("image/png"), 20, 20, {}, {}).Status, 200);
    EXPECT_EQ(svc.Targets().size(), 3);
    // An answer the caller could not use is forgotten on request.
    wms.ForgetLastGetMap();
    EXPECT_EQ(wms.GetMap(box, QStringLiteral("image/png"), 20, 20, {}, {}).Status, 200);
    EXPECT_EQ(svc.Targets().size(), 4);
}

// FORMAT and STYLES in the service address override the arguments to GetMap. The address's %2C is
// sent as a plain comma. GetFeatureInfo also keeps the preset FORMAT instead of image/png.
TEST(WmsRequests, PresetFormatAndStylesWin)
{
    ScriptedService svc;
    TGIS_FileWMS wms(nullptr);
    wms.Load(svc.Url(QStringLiteral("/wms?FORMAT=image/jpeg&STYLES=x%2Cy")), nullptr);
    wms.GetMap(GisExtent(1, 2, 3, 4), QStringLiteral("image/png"), 20, 20, {"A"}, {"s"});
    EXPECT_TRUE(svc.Targets().back().contains("&FORMAT=image/jpeg&"));
    EXPECT_TRUE(svc.Targets().back().contains("&STYLES=x,y&"));
    wms.GetFeatureInfo(GisExtent(1, 2, 3, 4), QStringLiteral("image/png"), 20, 20, {"A"},
                       QStringLiteral("application/json"), 1, 3, 4);
    EXPECT_TRUE(svc.Targets().back().contains("&FORMAT=image/jpeg&"));
}

// The rows agree with this rule: swapped equals (version 1.3.0, a system like 4326 or 4674, and
// not ignored) exclusive-or reversed. For example, 1.3.0 in 4326 with both flags set gives false
// XOR true, which is swapped. In 1.1.1 only the reversed flag swaps. 3857 under 1.3.0 is not
// swapped.
TEST(WmsRequests, AxisOrderTruthTable)
{
    struct Case
    {
        const char* version;
        int epsg;
        bool ignored;
        bool reversed;
        bool swapped;
    } cases[] = {
        {"1.1.1", 4326, false, false, false}, {"1.1.1", 4326, false, true, true},
        {"1.3.0", 4326, false, false, true},  {"1.3.0", 4326, true, false, false},
        {"1.3.0", 4326, false, true, false},  {"1.3.0", 4326, true, true, true},
        {"1.3.0", 3857, false, false, false}, {"1.3.0", 4674, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.version << " " << c.epsg << " " << c.ignored << " " << c.reversed);
        TGIS_LayerPixel owner;
        owner.SetCSByEPSG(c.epsg);
        TGIS_FileWMS wms(&owner);
        // The version is set on the reader directly, without any Load. The owner layer supplies
        // the coordinate system that the decision reads.
        wms.Reader().sVersion = QLatin1String(c.version);
        wms.SetAxisOrderIgnored(c.ignored);
        wms.SetAxisOrderReversed(c.reversed);
        EXPECT_EQ(wms.AxisOrderSwapped(), c.swapped);
    }
}

// Under 1.3.0 in 4326, the box goes out as miny,minx,maxy,maxx. The extent (-47,-24,-46,-23.5) is
// sent as -24,-47,-23.5,-46, and the system key is CRS instead of SRS.
TEST(WmsRequests, BoxGoesLatitudeFirstFor130In4326)
{
    ScriptedService svc(true);
    TGIS_LayerPixel owner;
    owner.SetCSByEPSG(4326);
    TGIS_FileWMS wms(&owner);
    wms.Load(svc.Url(QStringLiteral("/wms?VERSION=1.3.0")), nullptr);
    wms.SetSelectedSRS(QStringLiteral("EPSG:4326"));
    wms.GetMap(GisExtent(-47, -24, -46, -23.5), QStringLiteral("image/png"), 20, 20, {"A"}, {});
    EXPECT_TRUE(svc.Targets().back().contains("&BBOX=-24,-47,-23.5,-46&"))
        << svc.Targets().back().constData();
    EXPECT_TRUE(svc.Targets().back().contains("&CRS=EPSG:4326&"));
    // In the service's system the extent comes back in X, Y order.
    EXPECT_EQ(wms.GetExtent(QStringLiteral("EPSG:4326")), GisExtent(-24, -47, -23, -46));
}

// Unlike GetMap, the address's own map=m comes first here. QUERY_LAYERS keeps only the queryable
// names from LAYERS. A inherits "1"; B has "0". With an empty list, LAYERS names every layer but
// QUERY_LAYERS stays empty.
TEST(WmsRequests, FeatureInfoTextAndQueryLayers)
{
    ScriptedService svc;
    TGIS_FileWMS wms(nullptr);
    wms.Load(svc.Url(QStringLiteral("/wms?map=m")), nullptr);
    wms.SetSelectedSRS(QStringLiteral("EPSG:31983"));
    wms.GetFeatureInfo(GisExtent(10, 20, 30, 40), QStringLiteral("image/png"), 200, 100, {"A", "B"},
                       QString(), 1, 7, 9);
    EXPECT_EQ(svc.Targets().back(),
              QByteArray("/wms?map=m&VERSION=1.1.1&SERVICE=WMS&REQUEST=GetFeatureInfo&BBOX=10,20,"
                         "30,40&FORMAT=image/png&WIDTH=200&HEIGHT=100&SRS=EPSG:31983&INFO_FORMAT="
                         "application/json&FEATURE_COUNT=1&X=7&Y=9&LAYERS=A,B&QUERY_LAYERS=A&"
                         "WITH_GEOMETRY=TRUE"));
    wms.GetFeatureInfo(GisExtent(10, 20, 30, 40), QStringLiteral("image/png"), 200, 100, {},
                       QStringLiteral("text/plain"), 1, 7, 9);
    EXPECT_TRUE(svc.Targets().back().endsWith("&INFO_FORMAT=text/plain&FEATURE_COUNT=1&X=7&Y=9&"
                                              "LAYERS=A,B&QUERY_LAYERS=&WITH_GEOMETRY=TRUE"));
    // The same question asked twice is asked twice.
    const int before = int(svc.Targets().size());
    wms.GetFeatureInfo(GisExtent(10, 20, 30, 40), QStringLiteral("image/png"), 200, 100, {},
                       QStringLiteral("text/plain"), 1, 7, 9);
    // GetFeatureInfo has no repeat rule: an identical call is sent again.
    EXPECT_EQ(int(svc.Targets().size()), before + 1);
}

// Under 1.3.0 the pixel position goes out twice, as X/Y and as I/J with the same values 7 and 9.
TEST(WmsRequests, FeatureInfoOf130CarriesIAndJBesideXAndY)
{
    ScriptedService svc(true);
    TGIS_FileWMS wms(nullptr);
    wms.Load(svc.Url(QStringLiteral("/wms?VERSION=1.3.0")), nullptr);
    wms.SetSelectedSRS(QStringLiteral("EPSG:31983"));
    wms.GetFeatureInfo(GisExtent(10, 20, 30, 40), QStringLiteral("image/png"), 200, 100, {"A"},
                       QStringLiteral("application/json"), 1, 7, 9);
    EXPECT_TRUE(svc.Targets().back().contains(
        "&CRS=EPSG:31983&INFO_FORMAT=application/json&FEATURE_COUNT=1&X=7&Y=9&I=7&J=9&LAYERS=A&"
        "QUERY_LAYERS=A"))
        << svc.Targets().back().constData();
}

TEST(WmsRequests, LocalhostAddressesOfTheDocumentGiveWayToTheUsersAddress)
{
    // The document's GetMap address points at localhost. The request below must still reach this
    // service's /wms path.
    ScriptedService svc(true, QStringLiteral("http://localhost:1/never?"));
    TGIS_FileWMS wms(nullptr);
    wms.Load(svc.Url(QStringLiteral("/wms?VERSION=1.3.0")), nullptr);
    const TGIS_HttpResponse r =
        wms.GetMap(GisExtent(1, 2, 3, 4), QStringLiteral("image/png"), 20, 20, {"A"}, {});
    EXPECT_EQ(r.Status, 200);
    EXPECT_TRUE(svc.Targets().back().startsWith("/wms?VERSION=1.3.0&SERVICE=WMS&REQUEST=GetMap"));
}

// The credentials from the address travel as an Authorization header on the capabilities request.
// The GetMap address named by the document lies on another server, and that server must get no
// header. LastUrl shows neither name nor password.
TEST(WmsRequests, CredentialsGoOnlyToTheServiceItself)
{
    ScriptedService other;
    ScriptedService svc(true, other.Url(QStringLiteral("/elsewhere?")));
    TGIS_FileWMS wms(nullptr);
    wms.Load(svc.Url(QStringLiteral("/wms?VERSION=1.3.0&USER=ana&PASS=s3cr3t")), nullptr);
    ASSERT_FALSE(svc.server.Requests().isEmpty());
    EXPECT_FALSE(svc.server.Requests()[0].Headers.value("authorization").isEmpty());
    wms.GetMap(GisExtent(1, 2, 3, 4), QStringLiteral("image/png"), 20, 20, {"A"}, {});
    ASSERT_EQ(other.server.Requests().size(), 1);
    EXPECT_TRUE(other.server.Requests()[0].Headers.value("authorization").isEmpty());
    EXPECT_FALSE(wms.LastUrl().contains(QLatin1String("s3cr3t")));
    EXPECT_FALSE(wms.LastUrl().contains(QLatin1String("ana")));
    EXPECT_GT(wms.TransmittedBytes(), 0);

    // Behind a proxy prefix nothing is sent as credentials at all.
    support::HttpServer proxy;
    proxy.SetDefaultReply(
        {200, support::Png(2, 2, qRgb(0, 0, 0)), -1, {}, {{"Content-Type", "image/png"}}});
    // Clearing the document's GetMap addresses makes the request use the user's address. The
    // extent's YMax of 5 differs from the earlier call, so the repeat rule does not hold it back.
    wms.SetProxyUrl(proxy.Url(QStringLiteral("/p?")));
    wms.Reader().oGetMapMethods.Clear();
    wms.GetMap(GisExtent(1, 2, 3, 5), QStringLiteral("image/png"), 20, 20, {"A"}, {});
    ASSERT_EQ(proxy.Requests().size(), 1);
    // The proxy receives its prefix followed by the whole service address.
    EXPECT_TRUE(proxy.Requests()[0].Target.startsWith("/p?" + svc.Url("/wms?").toUtf8()));
    EXPECT_TRUE(proxy.Requests()[0].Headers.value("authorization").isEmpty());
}

// The legend is fetched from the LegendURL of layer B's style, on this server. An unknown layer
// gives status 0, no stream, and no request.
TEST(WmsRequests, LegendImages)
{
    ScriptedService svc;
    TGIS_FileWMS wms(nullptr);
    wms.Load(svc.Url(QStringLiteral("/wms")), nullptr);
    TGIS_HttpResponse legend = wms.GetLegendImage(QStringLiteral("B"));
    EXPECT_EQ(legend.Status, 200);
    EXPECT_EQ(svc.Targets().back(), QByteArray("/legend?l=B"));
    TGIS_HttpResponse none = wms.GetLegendImage(QStringLiteral("nobody"));
    EXPECT_EQ(none.Status, 0);
    EXPECT_FALSE(none.Stream);
}
