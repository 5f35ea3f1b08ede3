// Reading capabilities: presets of the address, the document's service values,
// the layer tree, and third-party documents.

#include "WmsTestUtil.h"
#include "core/Exceptions.h"
#include "support/HttpServer.h"

#include <QDirIterator>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using gis::detail::T_wmsCapabilities;
using gis::detail::T_wmsLayer;
using wmstest::Caps111;
using wmstest::Caps130;
using wmstest::FromText;

namespace {

// Counts every node below _node but not _node itself. For a root with two children, one of which
// has a child of its own, the count is 3. The corpus table's layer counts are taken this way.
int CountNodes(const T_wmsLayer* _node)
{
    int n = 0;
    for (const auto& s : _node->subLayers)
        n += 1 + CountNodes(s.get());
    return n;
}

// Every reply the tests serve is labelled text/xml and carries no other header. The status
// defaults to 200, and the failure cases pass 404, 401 or 503 with the same helper.
support::HttpReply Xml(const QString& _text, int _status = 200)
{
    support::HttpReply r;
    r.Status = _status;
    r.Body = _text.toUtf8();
    r.Headers = {{"Content-Type", "text/xml"}};
    return r;
}

// A single queryable layer with one system, a latitude/longitude box and a projected box. It uses
// the 1.1.1 element names (SRS, LatLonBoundingBox) and is also placed inside Caps130 documents.
const QString kOneLayer = QStringLiteral(
    "<Layer queryable=\"1\"><Name>lotes_fachada</Name><Title>Lotes</Title>"
    "<SRS>EPSG:31983</SRS><LatLonBoundingBox minx=\"-46.6\" miny=\"-23.6\" maxx=\"-46.5\" "
    "maxy=\"-23.5\"/><BoundingBox SRS=\"EPSG:31983\" minx=\"333000\" miny=\"7394000\" "
    "maxx=\"333045\" maxy=\"7394035\"/></Layer>");

} // namespace

// The address's SERVICE, VERSION, LAYERS, STYLES and SRS values become presets, and only map=x
// stays in sPredefinedParams. The one request carries map=x first, then VERSION from the preset,
// SERVICE and REQUEST, in that order. sPath keeps the trailing "?", and the kept parameters end
// with "&", so further parameters can be appended to either without a separator.
TEST(WmsPresets, AddressPartsBecomePresetsAndTheRestStaysInTheRequest)
{
    support::HttpServer server;
    server.SetDefaultReply(Xml(Caps111(kOneLayer)));
    TGIS_FileWMS wms(nullptr);
    const QString s = server.Url(QStringLiteral("/wms"));
    wms.Load(
        s + QStringLiteral("?service=wms&version=1.3.0&layers=a,b&styles=&srs=EPSG:4326&map=x"),
        nullptr);
    const T_wmsCapabilities& r = wms.Reader();
    EXPECT_EQ(r.sPath, s + QStringLiteral("?"));
    EXPECT_EQ(r.sPredefinedParams, QStringLiteral("map=x&"));
    EXPECT_EQ(wms.PredefinedVersion(), QStringLiteral("1.3.0"));
    EXPECT_EQ(wms.PredefinedLayers().List(),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(r.sPredefinedSRS, QStringLiteral("EPSG:4326"));
    ASSERT_EQ(server.Targets().size(), 1);
    EXPECT_EQ(server.Targets()[0],
              QByteArray("/wms?map=x&VERSION=1.3.0&SERVICE=WMS&REQUEST=GetCapabilities"));
}

// The address names no version, so the request asks for 1.1.0. BBOX, CRS, Pass and password are
// all taken out of the request target. The empty Pass= does not stand in place of password=pw, and
// CRS fills the same preset as SRS.
TEST(WmsPresets, VersionDefaultsTo110AndTheBoxIsReadWithEitherSeparator)
{
    support::HttpServer server;
    server.SetDefaultReply(Xml(Caps111(kOneLayer)));
    TGIS_FileWMS wms(nullptr);
    wms.Load(server.Url(QStringLiteral("/wms?BBOX=1.5,2,3,4&CRS=EPSG:31983&Pass=&password=pw")),
             nullptr);
    ASSERT_EQ(server.Targets().size(), 1);
    EXPECT_EQ(server.Targets()[0],
              QByteArray("/wms?VERSION=1.1.0&SERVICE=WMS&REQUEST=GetCapabilities"));
    const T_wmsCapabilities& r = wms.Reader();
    EXPECT_EQ(r.ePredefinedBBox, GisExtent(1.5, 2, 3, 4));
    EXPECT_EQ(r.sPredefinedSRS, QStringLiteral("EPSG:31983"));
    EXPECT_EQ(r.sUserPass, QStringLiteral("pw"));
}

// Xml sets only Content-Type, so the compressed body comes with no header announcing its encoding,
// yet the layer is still read from it.
TEST(WmsPresets, ACompressedDocumentWithoutAHeaderSayingSoReads)
{
    support::HttpServer server;
    support::HttpReply reply = Xml(QString());
    reply.Body = support::Compress(Caps111(kOneLayer).toUtf8(), true);
    server.SetDefaultReply(reply);
    TGIS_FileWMS wms(nullptr);
    wms.Load(server.Url(QStringLiteral("/wms")), nullptr);
    EXPECT_EQ(wms.AllLayers().List(), QStringList{QStringLiteral("lotes_fachada")});
}

TEST(WmsPresets, AShortOrSilentAnswerLeavesNoLayersAndSaysWhy)
{
    support::HttpServer server;
    support::HttpReply reply = Xml(Caps111(kOneLayer));
    // The reply announces 100 bytes more than it sends, so the body ends short of its stated
    // length. Load does not raise here: the failure is reported only through FetchError, with the
    // "0172 " prefix.
    reply.AnnouncedLength = reply.Body.size() + 100;
    server.SetDefaultReply(reply);
    TGIS_FileWMS wms(nullptr);
    wms.Load(server.Url(QStringLiteral("/wms")), nullptr);
    EXPECT_EQ(wms.AllLayers().Count(), 0);
    EXPECT_TRUE(wms.FetchError().startsWith(QLatin1String("0172 ")))
        << wms.FetchError().toStdString();
}

// A box with a non-number in it neither raises nor fills the preset, and the load goes on as
// usual.
TEST(WmsPresets, AnUnreadableBoxStaysEmpty)
{
    support::HttpServer server;
    server.SetDefaultReply(Xml(Caps111(kOneLayer)));
    TGIS_FileWMS wms(nullptr);
    wms.Load(server.Url(QStringLiteral("/wms?BBOX=1,2,x,4")), nullptr);
    EXPECT_TRUE(wms.Reader().ePredefinedBBox.IsEmpty());
}

// No default reply is set here; the test shows that a SERVICE other than WMS raises EAbort before
// any request reaches the server.
TEST(WmsPresets, AnotherServiceLoadsNothingAndAbortsSilently)
{
    support::HttpServer server;
    TGIS_FileWMS wms(nullptr);
    EXPECT_THROW(wms.Load(server.Url(QStringLiteral("/ows?SERVICE=WFS")), nullptr), core::EAbort);
    EXPECT_TRUE(server.Targets().isEmpty());
}

// A GetMap address yields a tree without fetching anything. The root gets one level-0, queryable
// child per name in LAYERS, each carrying the BBOX as its latitude/longitude box and one box in
// the SRS. Image formats, the size limits and the system name (CRS, since version 1.3.0 is given)
// come from defaults and the address.
TEST(WmsPresets, AGetMapAddressBuildsTheTreeWithoutAsking)
{
    support::HttpServer server;
    TGIS_FileWMS wms(nullptr);
    wms.Load(server.Url(QStringLiteral("/wms?request=getmap&layers=p,q&bbox=10,20,30,40&"
                                       "srs=EPSG:31983&version=1.3.0")),
             nullptr);
    EXPECT_TRUE(server.Targets().isEmpty());
    const T_wmsCapabilities& r = wms.Reader();
    ASSERT_EQ(r.oLayersHierarchy->subLayers.size(), 2u);
    const T_wmsLayer& q = *r.oLayersHierarchy->subLayers[1];
    EXPECT_EQ(q.name, QStringLiteral("q"));
    EXPECT_EQ(q.level, 0);
    EXPECT_TRUE(q.isqueryable);
    EXPECT_EQ(q.latLonBndBox, GisExtent(10, 20, 30, 40));
    ASSERT_EQ(q.boundingBox.size(), 1u);
    EXPECT_EQ(q.boundingBox[0]->srs, QStringLiteral("EPSG:31983"));
    EXPECT_TRUE(q.styles.isEmpty());
    EXPECT_EQ(wms.ImageFormats().List(), QStringList{QStringLiteral("image/png")});
    // 1999 is also the width the document cases fall back to when MaxWidth is missing, zero or
    // negative.
    EXPECT_EQ(wms.MaxWidth(), 1999);
    EXPECT_EQ(wms.MaxHeight(), 1999);
    EXPECT_EQ(r.sSRSName, QStringLiteral("CRS"));
}

TEST(WmsPresets, CredentialPlaceholdersAskThePasswordEvent)
{
    support::HttpServer server;
    server.SetDefaultReply(Xml(Caps111(kOneLayer)));
    TGIS_FileWMS wms(nullptr);
    QStringList asked;
    // The event is called once for each placeholder, in address order. Its answer replaces the
    // placeholder in place: "x<#pw#>y" becomes "x" + "s3cr3t" + "y" = "xs3cr3ty".
    wms.SetPasswordEvent([&](TGIS_Layer*, const QString& _token) {
        asked << _token;
        return _token == QLatin1String("who") ? QStringLiteral("ana") : QStringLiteral("s3cr3t");
    });
    // %23 is the URL form of "#", so the event receives the bare tokens "who" and "pw".
    wms.Load(server.Url(QStringLiteral("/wms?USER=<%23who%23>&PASS=x<%23pw%23>y")), nullptr);
    EXPECT_EQ(asked, (QStringList{QStringLiteral("who"), QStringLiteral("pw")}));
    EXPECT_EQ(wms.Reader().sUserName, QStringLiteral("ana"));
    EXPECT_EQ(wms.Reader().sUserPass, QStringLiteral("xs3cr3ty"));
    // Sent as HTTP credentials, never shown in the last address.
    ASSERT_EQ(server.Requests().size(), 1);
    EXPECT_EQ(server.Requests()[0].Headers.value("authorization"),
              QByteArray("Basic ") + QByteArray("ana:xs3cr3ty").toBase64());
    EXPECT_FALSE(wms.LastUrl().contains(QLatin1String("s3cr3t")));
}

// With REQUEST=GetCapabilities already in the address, no VERSION or SERVICE is added. Only user
// and pass are removed, and they travel in the Authorization header instead.
TEST(WmsPresets, AGetCapabilitiesAddressGoesAsWrittenWithoutItsCredentials)
{
    support::HttpServer server;
    server.SetDefaultReply(Xml(Caps111(kOneLayer)));
    TGIS_FileWMS wms(nullptr);
    wms.Load(server.Url(QStringLiteral("/wms?REQUEST=GetCapabilities&user=u&map=m&pass=p")),
             nullptr);
    ASSERT_EQ(server.Targets().size(), 1);
    EXPECT_EQ(server.Targets()[0], QByteArray("/wms?REQUEST=GetCapabilities&map=m"));
    EXPECT_EQ(server.Requests()[0].Headers.value("authorization"),
              QByteArray("Basic ") + QByteArray("u:p").toBase64());
    EXPECT_EQ(wms.AllLayers().List(), QStringList{QStringLiteral("lotes_fachada")});
}

// Each status maps to its own FetchError prefix. Error(), which holds a document's own error text,
// stays empty, and the password given in the address must not appear in the fetch message. Each
// case starts a fresh server.
TEST(WmsPresets, FailedCapabilitiesLeaveNoLayersAndSayWhy)
{
    struct Case
    {
        int status;
        const char* prefix;
    } cases[] = {{404, "0170 "}, {401, "0173 "}, {503, "0171 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        support::HttpServer server;
        server.SetDefaultReply(Xml(QStringLiteral("no"), c.status));
        TGIS_FileWMS wms(nullptr);
        wms.Load(server.Url(QStringLiteral("/wms?user=ana&pass=s3cr3t")), nullptr);
        EXPECT_TRUE(wms.Error().isEmpty());
        EXPECT_EQ(wms.AllLayers().Count(), 0);
        EXPECT_TRUE(wms.FetchError().startsWith(QLatin1String(c.prefix)))
            << wms.FetchError().toStdString();
        EXPECT_FALSE(wms.FetchError().contains(QLatin1String("s3cr3t")));
    }
}

// A MaxWidth of 8192 is read as 4096, while 4095 stays as written. A missing, zero or negative
// value falls back to 1999. MaxHeight stays 1999 because no case sets it.
TEST(WmsService, SizeLimitsVersionsAndErrors)
{
    struct Case
    {
        QString service;
        int width;
    } sizes[] = {{QStringLiteral("<MaxWidth>8192</MaxWidth>"), 4096},
                 {QStringLiteral("<MaxWidth>4095</MaxWidth>"), 4095},
                 {QString(), 1999},
                 {QStringLiteral("<MaxWidth>0</MaxWidth>"), 1999},
                 {QStringLiteral("<MaxWidth>-20</MaxWidth>"), 1999}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.service.toStdString());
        auto wms = FromText(Caps111(kOneLayer, c.service));
        EXPECT_EQ(wms->MaxWidth(), c.width);
        EXPECT_EQ(wms->MaxHeight(), 1999);
    }
    // Unlike the bad scale denominators in the layer-tree test, which read as 0, a MaxHeight that
    // is not a number raises.
    EXPECT_THROW(FromText(Caps111(kOneLayer, QStringLiteral("<MaxHeight>wide</MaxHeight>"))),
                 core::EConvertError);

    struct Version
    {
        const char* attr;
        const char* name;
    } versions[] = {{" version=\"1.3.0\"", "CRS"},
                    {" version=\"1.3.1\"", "CRS"},
                    {" version=\"1.1.1\"", "SRS"},
                    {"", "SRS"}};
    // The version attribute alone decides the system parameter's name: 1.3.0 and 1.3.1 give CRS,
    // while 1.1.1 or no attribute gives SRS.
    for (const Version& v : versions) {
        SCOPED_TRACE(v.attr);
        auto wms = FromText(QStringLiteral("<WMS_Capabilities%1><Service/></WMS_Capabilities>")
                                .arg(QLatin1String(v.attr)));
        EXPECT_EQ(wms->Reader().sSRSName, QLatin1String(v.name));
    }

    // An exception report is loaded as an error text rather than raised. With no message of its
    // own it reads "Unrecognized service type"; with one, it reads that message. A document cut
    // off mid-element does raise.
    auto empty = FromText(
        QStringLiteral("<ServiceExceptionReport><ServiceException/></ServiceExceptionReport>"));
    EXPECT_EQ(empty->Error(), QStringLiteral("Unrecognized service type"));
    auto ogc = FromText(QStringLiteral(
        "<ServiceExceptionReport xmlns=\"http://www.opengis.net/ogc\"><ServiceException "
        "code=\"LayerNotDefined\">no layer x</ServiceException></ServiceExceptionReport>"));
    EXPECT_EQ(ogc->Error(), QStringLiteral("no layer x"));
    EXPECT_THROW(FromText(QStringLiteral("<WMS_Capabilities><Service>")), core::Exception);
}

TEST(WmsService, TitlesFormatsAndRequestAddresses)
{
    // Caps130 escapes the address for XML, so the "&" in it must come back unescaped in both Get
    // entries. No Post entry is given, so that lookup is empty.
    auto wms = FromText(Caps130(kOneLayer, QStringLiteral("http://maps.example/wms?map=a&")));
    const T_wmsCapabilities& r = wms->Reader();
    // ServiceInfo holds the service Title followed by CRLF, and the root node takes the service
    // Name.
    EXPECT_EQ(wms->ServiceInfo(), QStringLiteral("T\r\n"));
    EXPECT_EQ(r.oLayersHierarchy->name, QStringLiteral("WMS"));
    EXPECT_EQ(wms->ImageFormats().List(), QStringList{QStringLiteral("image/png")});
    EXPECT_EQ(r.oFeaFormat.List(), QStringList{QStringLiteral("application/json")});
    EXPECT_EQ(r.oGetMapMethods.Values(QStringLiteral("Get")),
              QStringLiteral("http://maps.example/wms?map=a&"));
    EXPECT_EQ(r.oGetFeatureMethods.Values(QStringLiteral("Get")),
              QStringLiteral("http://maps.example/wms?map=a&"));
    EXPECT_EQ(r.oGetMapMethods.Values(QStringLiteral("Post")), QString());
}

TEST(WmsLayerTree, BoxesSystemsStylesAndScales)
{
    // The group's SRS text mixes space, semicolon and comma separators, and one of its three boxes
    // is given with minx above maxx. The child has two styles, the first with a legend, and scale
    // denominators of "big" and "1E3".
    auto wms = FromText(Caps111(QStringLiteral(
        "<Layer><Title>G</Title><SRS>EPSG:4326 epsg:wgs84(dd);EPSG:31983,CRS:84</SRS>"
        "<BoundingBox SRS=\"epsg:wgs84(dd)\" minx=\"1\" miny=\"2\" maxx=\"3\" maxy=\"4\"/>"
        "<BoundingBox SRS=\"EPSG:3857\" minx=\"9\" miny=\"2\" maxx=\"3\" maxy=\"4\"/>"
        "<BoundingBox CRS=\"EPSG:31983\" minx=\"5\" miny=\"6\" maxx=\"7\" maxy=\"8\"/>"
        "<ScaleHint min=\"0.5\" max=\"20\"/>"
        "<Layer><Name>a</Name><Style><Name>s1</Name><LegendURL><Format>image/png</Format>"
        "<OnlineResource xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"http://l/1\"/>"
        "</LegendURL></Style><Style><Name>s2</Name></Style>"
        "<MinScaleDenominator>big</MinScaleDenominator><MaxScaleDenominator>1E3"
        "</MaxScaleDenominator></Layer></Layer>")));
    const T_wmsLayer& g = *wms->Reader().oLayersHierarchy->subLayers[0];
    // "epsg:wgs84(dd)" is read as EPSG:4326, and the layer's own list keeps the resulting
    // duplicate.
    EXPECT_EQ(g.srs, (QStringList{"EPSG:4326", "EPSG:4326", "EPSG:31983", "CRS:84"}));
    ASSERT_EQ(g.boundingBox.size(), 2u); // the inverted 3857 box is dropped
    EXPECT_EQ(g.boundingBox[0]->srs, QStringLiteral("EPSG:4326"));
    EXPECT_EQ(g.boundingBox[1]->srs, QStringLiteral("EPSG:31983"));
    EXPECT_EQ(g.boundingBox[1]->boundingBox, GisExtent(5, 6, 7, 8));
    // A layer without Style elements gets one empty style name, not an empty list.
    EXPECT_EQ(g.styles, QStringList{QString()});
    EXPECT_EQ(g.minScale, 0.5);
    EXPECT_EQ(g.maxScale, 20);
    EXPECT_TRUE(g.latLonBndBox.IsEmpty());
    const T_wmsLayer& a = *g.subLayers[0];
    EXPECT_EQ(a.level, 1);
    EXPECT_EQ(a.parent, &g);
    EXPECT_EQ(a.styles, (QStringList{"s1", "s2"}));
    EXPECT_EQ(a.legend.url, QStringLiteral("http://l/1"));
    EXPECT_EQ(a.legend.format, QStringLiteral("image/png"));
    // The unreadable "big" gives 0 instead of raising, and "1E3" reads as 1000.
    EXPECT_EQ(a.minScale, 0);
    EXPECT_EQ(a.maxScale, 1000);
    // AllSRS gathers the systems of every layer into one sorted list without duplicates.
    EXPECT_EQ(wms->AllSRS().List(), (QStringList{"CRS:84", "EPSG:31983", "EPSG:4326"}));
    // Unnamed group: only the named layer is listed; a caption falls back to the name.
    EXPECT_EQ(wms->AllLayers().List(), QStringList{"a"});
    EXPECT_EQ(wms->AllLayersCaptions().List(), QStringList{"a"});
}

TEST(WmsLayerTree, SystemsAreListedAsASortedListWithoutDuplicatesHoldsThem)
{
    // The expected list is built by a sorted TStringList that ignores duplicates. The test
    // therefore holds AllSRS to that list's own ordering and duplicate rule, for example in
    // whether "epsg:4326" and "EPSG:4326" count as one, rather than to a list written out by hand.
    const QStringList texts = {"epsg:4326", "EPSG:31983", "CRS:84",    "EPSG:4326", "AUTO:42001",
                               "crs:1",     "EPSG:3857",  "Epsg:3857", "_x",        "EPSG:31983"};
    QString layers;
    // i steps by 2, so the ten texts become five layers, l0 to l8, each holding the pair texts[i]
    // and texts[i + 1].
    for (int i = 0; i < texts.size(); i += 2)
        layers += QStringLiteral("<Layer><Name>l%1</Name><SRS>%2</SRS><SRS>%3</SRS></Layer>")
                      .arg(i)
                      .arg(texts[i], texts[i + 1]);
    core::TStringList expected;
    expected.SetSorted(true);
    expected.SetDuplicates(core::TDuplicates::Ignore);
    for (const QString& t : texts)
        expected.Add(t);
    EXPECT_EQ(FromText(Caps111(layers))->AllSRS().List(), expected.List());
}

TEST(WmsLayerTree, BadNumbersInBoxesRaise)
{
    EXPECT_THROW(
        FromText(Caps111(QStringLiteral(
            "<Layer><LatLonBoundingBox minx=\"\" miny=\"1\" maxx=\"2\" maxy=\"3\"/></Layer>"))),
        core::EConvertError);
    // Both minx "1,5" and miny "x1" are questionable, but the message names 'x1', so the error
    // reported is the miny one.
    try {
        FromText(Caps111(QStringLiteral("<Layer><BoundingBox SRS=\"EPSG:4326\" minx=\"1,5\" "
                                        "miny=\"x1\" maxx=\"2\" maxy=\"3\"/></Layer>")));
        FAIL();
    } catch (const core::EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'x1' is not a valid floating point value"));
    }
}

// A "wms:" prefix bound to the WMS namespace reads exactly like the default-namespace document:
// layers, formats and the EPSG:31983 extent all match.
TEST(WmsLayerTree, PrefixedWmsElementsReadAsUnprefixedOnes)
{
    const QString plain = Caps130(kOneLayer);
    QString prefixed = QStringLiteral(
        "<wms:WMS_Capabilities version=\"1.3.0\" xmlns:wms=\"http://www.opengis.net/wms\">"
        "<wms:Service><wms:Title>T</wms:Title></wms:Service><wms:Capability><wms:Request>"
        "<wms:GetMap><wms:Format>image/png</wms:Format></wms:GetMap></wms:Request>"
        "<wms:Layer queryable=\"1\"><wms:Name>lotes_fachada</wms:Name><wms:SRS>EPSG:31983</wms:SRS>"
        "<wms:BoundingBox SRS=\"EPSG:31983\" minx=\"333000\" miny=\"7394000\" maxx=\"333045\" "
        "maxy=\"7394035\"/></wms:Layer></wms:Capability></wms:WMS_Capabilities>");
    auto a = FromText(plain);
    auto b = FromText(prefixed);
    EXPECT_EQ(b->AllLayers().List(), a->AllLayers().List());
    EXPECT_EQ(b->ImageFormats().List(), a->ImageFormats().List());
    EXPECT_EQ(b->GetExtent(QStringLiteral("EPSG:31983")),
              a->GetExtent(QStringLiteral("EPSG:31983")));

    // Elements of another namespace stay ignored, whatever their local name.
    auto other = FromText(QStringLiteral(
        "<WMS_Capabilities version=\"1.3.0\" xmlns=\"http://www.opengis.net/wms\" "
        "xmlns:x=\"urn:other\"><Service/><Capability><x:Layer><Name>no</Name></x:Layer>"
        "<Layer><Name>yes</Name><x:Style><Name>hidden</Name></x:Style></Layer></Capability>"
        "</WMS_Capabilities>"));
    // The x:Layer is not listed and the x:Style is not counted, so "yes" keeps the single empty
    // style a layer without styles gets.
    EXPECT_EQ(other->AllLayers().List(), QStringList{"yes"});
    EXPECT_EQ(other->Reader().oLayersHierarchy->subLayers[0]->styles, QStringList{QString()});
}

// MaxLayerDepth + 1 layers are nested one inside another, all opened first and then closed. That
// depth raises a conversion error rather than building the tree.
TEST(WmsLayerTree, NestingIsBounded)
{
    QString layers;
    const int depth = T_wmsCapabilities::MaxLayerDepth + 1;
    for (int i = 0; i < depth; ++i)
        layers += QStringLiteral("<Layer><Name>n%1</Name>").arg(i);
    for (int i = 0; i < depth; ++i)
        layers += QStringLiteral("</Layer>");
    EXPECT_THROW(FromText(Caps111(layers)), core::EConvertError);
}

namespace {

// Sets the document limit for one test and restores the default.
class DocumentLimit
{
public:
    // The limit is static, so the destructor resets it to 0, the default, even when a test leaves
    // early through a failed ASSERT.
    explicit DocumentLimit(qint64 _bytes) { T_wmsCapabilities::SetMaxDocumentSize(_bytes); }
    ~DocumentLimit() { T_wmsCapabilities::SetMaxDocumentSize(0); }
};

// A 1.1.1 document of exactly _size bytes (a comment after the root fills it).
QByteArray DocumentOfSize(qint64 _size)
{
    // The 7 is the length of "<!--" (4) plus "-->" (3). For a base document of N bytes the result
    // is N + 7 + (8192 − N − 7) = 8192 bytes. _size must be at least N + 7.
    QByteArray doc = Caps111(kOneLayer).toUtf8();
    doc += "<!--" + QByteArray(_size - doc.size() - 7, 'x') + "-->";
    return doc;
}

// Returns the message of a core::Exception raised by _load, or an empty string when nothing is
// raised. Other exception types pass through.
QString LoadMessage(const std::function<void()>& _load)
{
    try {
        _load();
    } catch (const core::Exception& e) {
        return e.Message();
    }
    return QString();
}

} // namespace

// A document of exactly the limit loads. For a larger one the stream stops at 8193, one byte past
// the limit, which is the byte that shows the document is too large. No layers are kept.
TEST(WmsLimits, AStreamIsReadNoFurtherThanTheLimit)
{
    const DocumentLimit limit(8192);
    const QString tooLarge = QStringLiteral("The capabilities document is larger than 8192 bytes");
    core::TMemoryStream exact(DocumentOfSize(8192));
    TGIS_FileWMS fits(nullptr);
    fits.Load(QString(), &exact);
    EXPECT_EQ(fits.AllLayers().List(), QStringList{QStringLiteral("lotes_fachada")});

    core::TMemoryStream big(DocumentOfSize(1 << 20));
    TGIS_FileWMS wms(nullptr);
    EXPECT_EQ(LoadMessage([&] { wms.Load(QString(), &big); }), tooLarge);
    EXPECT_EQ(big.Position(), 8193);
    EXPECT_EQ(wms.AllLayers().Count(), 0);
}

// The same message is expected whether the reply announces its full length, announces none, or is
// compressed. A document of exactly 8192 bytes served over HTTP still loads.
TEST(WmsLimits, AServiceAnswerStopsAtTheLimitWithTheSameMessage)
{
    const DocumentLimit limit(8192);
    const QString tooLarge = QStringLiteral("The capabilities document is larger than 8192 bytes");
    support::HttpReply announced = Xml(QString());
    announced.Body = DocumentOfSize(1 << 20);
    support::HttpReply unannounced = announced;
    unannounced.AnnouncedLength = support::HttpReply::kNoLength;
    // The server holds the rest of the body: only a transfer stopped at the
    // limit ends before the time-out.
    unannounced.HoldAfter = 64 * 1024;
    support::HttpReply packed = Xml(QString());
    packed.Body = support::Compress(DocumentOfSize(1 << 20), true);
    // A new server for each reply, so one reply's held body cannot affect the next load.
    for (const support::HttpReply& reply : {announced, unannounced, packed}) {
        support::HttpServer server;
        server.SetDefaultReply(reply);
        TGIS_FileWMS wms(nullptr);
        wms.SetTimeOut(5000);
        EXPECT_EQ(LoadMessage([&] { wms.Load(server.Url(QStringLiteral("/wms")), nullptr); }),
                  tooLarge);
        EXPECT_EQ(wms.AllLayers().Count(), 0);
        server.Release();
    }
    support::HttpServer server;
    server.SetDefaultReply(Xml(QString::fromUtf8(DocumentOfSize(8192))));
    TGIS_FileWMS fits(nullptr);
    fits.Load(server.Url(QStringLiteral("/wms")), nullptr);
    EXPECT_EQ(fits.AllLayers().List(), QStringList{QStringLiteral("lotes_fachada")});
}

// Third-party documents: they all read, and a few are checked against what they hold.
class WmsCorpus : public ::testing::Test
{
protected:
    // Without the corpus the whole fixture is skipped rather than failed.
    void SetUp() override
    {
        dir = wmstest::CorpusDir();
        if (dir.isEmpty())
            GTEST_SKIP() << "the shared corpus of WMS documents is not here";
    }
    // A file that cannot be opened is recorded as a failure, but reading goes on with empty
    // content. Exceptions from Load reach the caller.
    std::unique_ptr<TGIS_FileWMS> Read(const QString& _name)
    {
        QFile f(dir + QLatin1Char('/') + _name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << _name.toStdString();
        core::TMemoryStream stream(f.readAll());
        auto wms = std::make_unique<TGIS_FileWMS>(nullptr);
        wms->Load(QString(), &stream);
        return wms;
    }
    QString dir;
};

// Each row gives a file, the number of nodes under its root as CountNodes counts them, and the
// version it should report.
TEST_F(WmsCorpus, EveryDocumentReadsItsLayers)
{
    struct Case
    {
        const char* file;
        int layers;
        const char* version;
    } cases[] = {
        {"gdal/EX_GeographicBoundingBox_caps.xml", 5, "1.3.0"},
        {"gdal/demo_mapserver_org.xml", 5, "1.3.0"},
        {"owslib/wms-aasggeothermal-orwellheads-130.xml", 2, "1.3.0"},
        {"owslib/wms_JPLCapabilities.xml", 16, "1.1.1"},
        {"owslib/wms_Telascience.xml", 3, "1.1.1"},
        {"owslib/wms_datageo_caps_130.xml", 1, "1.3.0"},
        {"owslib/wms_dov_getcapabilities_111_nometadata.xml", 2, "1.1.1"},
        {"owslib/wms_dov_getcapabilities_130.xml", 2, "1.3.0"},
        {"owslib/wms_dov_getcapabilities_130_nometadata.xml", 2, "1.3.0"},
        {"owslib/wms_geoserver-cap.xml", 4, "1.1.1"},
        {"owslib/wms_geoserver-cap_no_title.xml", 4, "1.1.1"},
        {"owslib/wms_mass_gis-caps.xml", 1018, "1.1.1"},
        {"owslib/wms_mesonet-caps-130.xml", 3, "1.3.0"},
        {"owslib/wms_mesonet-caps-130_bom.xml", 3, "1.3.0"},
        {"owslib/wms_mesonet-caps.xml", 3, "1.1.1"},
        {"owslib/wms_nationalatlas_getcapabilities_111.xml", 6, "1.1.1"},
        {"owslib/wms_nationalatlas_getcapabilities_130.xml", 20, "1.3.0"},
        {"owslib/wms_nccs_nasa_getcap_130.xml", 9, "1.3.0"},
        {"qgis/GetCapabilities.xml", 5, "1.3.0"},
        {"qgis/GetCapabilities2.xml", 5, "1.3.0"},
        {"qgis/GetCapabilities3.xml", 5, "1.3.0"},
        {"qgis/GetCapabilitiesWmst.xml", 8, "1.3.0"},
        {"qgis/wms-c_Capabilities.xml", 5, "1.1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<TGIS_FileWMS> wms;
        // A file that raises is recorded and skipped, so the remaining files are still checked.
        try {
            wms = Read(QString::fromLatin1(c.file));
        } catch (const core::Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
            continue;
        }
        EXPECT_TRUE(wms->Error().isEmpty()) << wms->Error().toStdString();
        EXPECT_EQ(CountNodes(wms->Reader().oLayersHierarchy.get()), c.layers);
        EXPECT_EQ(wms->ServiceVersion(), QLatin1String(c.version));
    }
    // No Service element: read as a report without a text of its own.
    auto four = Read(QStringLiteral("qgis/GetCapabilities4.xml"));
    EXPECT_EQ(four->Error(), QStringLiteral("Unrecognized service type"));
}

TEST_F(WmsCorpus, NamesSystemsAndBoxesOfA111Document)
{
    auto wms = Read(QStringLiteral("owslib/wms_Telascience.xml"));
    EXPECT_EQ(wms->AllLayers().List(),
              (QStringList{"ngBM", "world.topo.bathy.200409", "USGS_1ft_San_Diego"}));
    // "init=epsg:4326" is listed as written, beside EPSG:4326.
    EXPECT_EQ(wms->AllSRS().List(), (QStringList{"EPSG:4326", "init=epsg:4326"}));
    EXPECT_EQ(wms->DefaultLayer(), QStringLiteral("world.topo.bathy.200409"));
    // A null system is passed here, and the layer is still found with its title,
    // latitude/longitude box and maximum scale denominator.
    auto sd = wms->FindLayer(QStringLiteral("USGS_1ft_San_Diego"), nullptr);
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->Title, QStringLiteral("USGS 1ft San Diego"));
    EXPECT_EQ(sd->LatLonBBox, GisExtent(-117.673, 32.4976, -116.794, 33.5039));
    EXPECT_EQ(sd->MaxScaleDenominator, 748.354);
    EXPECT_EQ(wms->ImageFormats()[5], QStringLiteral("image/png; mode=24bit"));
}

TEST_F(WmsCorpus, BoxesPairWithTheSystemTheyName)
{
    // The layer lists EPSG:4674 before CRS:84 but its boxes the other way round.
    auto wms = Read(QStringLiteral("owslib/wms_datageo_caps_130.xml"));
    // The box is matched by the system it names, not by its position. EXPECT_DOUBLE_EQ allows for
    // rounding when the coordinates are read from text.
    auto l = wms->FindLayer(QStringLiteral("Risco_Louveira"), TGIS_CSFactory::ByEPSG(4674));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->CRS, QStringLiteral("EPSG:4674"));
    EXPECT_DOUBLE_EQ(l->CRSBBox.XMin, -23.10269890629693);
    EXPECT_DOUBLE_EQ(l->CRSBBox.YMin, -46.9813729807882);
    EXPECT_EQ(l->Style, QStringLiteral("iptwms:Risco"));
    EXPECT_TRUE(l->Legend.startsWith(QLatin1String("http://geo.ipt.br:8080/")));
    EXPECT_EQ(wms->AllSRS().List(), (QStringList{"CRS:84", "EPSG:4674"}));
}
