/*
 * Checks that a project survives being opened and saved again, in both its XML form (.gisproject)
 * and its INI form (.gisgp). It checks that every stored key, layer setting and group of the
 * hierarchy comes back. Each test writes a project text into a Folder, opens it in a fresh viewer,
 * saves it, and reads the file back with Dump or StoredEntries to compare it with what was
 * written. The PartialOpenSave tests cover projects whose entries do not all open: those entries
 * must stay in the file and in their groups across saves, Save As, a change of form, an aborted
 * open and a symbolic link. The last tests cover the viewer's own keys, style files outside the
 * project's folder and Save As into the other form.
 */
#include "GisLayerWMS.h"
#include "ProjectTestKit.h"
#include "gis/GisHierarchy.h"
#include "gis/GisSettings.h"
#include "support/HttpServer.h"

#include <functional>
#include <vector>

using namespace projecttest;

namespace {

// One layer of each kind a project holds: the data it reads, its entry in each
// form of project (every layer key away from its default; "%1" is the layer's
// number in an INI project) and what the reopened layer must show. Layer
// classes of their own add a row here.
struct LayerRow
{
    // Layer name the reopened viewer must report for the item at this row's index, since items
    // come back in row order.
    QString name;
    // Writes the files the layer reads into the test folder; the fixture calls it before any
    // project text is written.
    std::function<void(const Folder&)> data;
    // Layer element appended, in row order, inside Layers of the XML project.
    QByteArray xml;
    // INI sections of the layer, where "%1" becomes the row's 1-based index; the second row, for
    // example, yields [GIS Layer2] and [GIS Layer2 1].
    QByteArray ini;
    // Assertions on the layer as the viewer reopens it; a failed ASSERT inside it returns only
    // from this lambda, and the loop goes on with the next row.
    std::function<void(const TGIS_Layer&)> check;
};

// The hierarchy texts in XmlProject and IniProject name "lotes" and "foto", so those rows must
// keep their names.
std::vector<LayerRow> LayerRows()
{
    // The two forms spell some values differently: the XML colour "ARGB:FFFF0000" and width
    // "SIZE:30 twips" stand beside INI "RED" and "30", and the check requires both to read back as
    // TGIS_Color::Red and width 30.
    return {
        {"lotes",
         [](const Folder& d) { d.Points("data/lotes.pts", "331000 7390500\n331500 7390800\n"); },
         R"(<Layer Name="lotes" Path="data\\lotes.pts?TEST-POINTS"><Sections><Section>
          <Active>NO</Active><Caption>Lotes</Caption><Comments>parcels</Comments>
          <Collapsed>YES</Collapsed><HideFromLegend>YES</HideFromLegend><Basemap>YES</Basemap>
          <CachedPaint>NO</CachedPaint><Transparency>80</Transparency><Addition>5</Addition>
          <DormantMode>OFF</DormantMode><CodePage>1252</CodePage><Layer3D>Shapes</Layer3D>
          <CS><EPSG>31983</EPSG></CS>
          <Custom><Kind>lote</Kind></Custom>
          <MultipassRendering>YES</MultipassRendering><IgnoreShapeParams>YES</IgnoreShapeParams>
          <Scope>id &gt; 10</Scope>
          <ScopeExtent><XMin>1.5</XMin><XMax>9.5</XMax><YMin>2.5</YMin><YMax>8.5</YMax></ScopeExtent>
          <JoinPrimary>id</JoinPrimary><JoinForeign>lote_id</JoinForeign>
          <Aggregator><Name>TestCluster</Name><Radius>60</Radius><Threshold>7</Threshold></Aggregator>
          <MinZoom>0.5</MinZoom><Line><Width>SIZE:30 twips</Width></Line>
          <Area><Color>ARGB:FFFF0000</Color></Area>
          </Section>
          <Section><MinZoom>2</MinZoom><Area><Color>ARGB:FF0000FF</Color></Area></Section>
          </Sections></Layer>)",
         "[GIS Layer%1]\r\nActive=NO\r\nAddition=5\r\nAggregator.Name=TestCluster\r\n"
         "Aggregator.Radius=60\r\nAggregator.Threshold=7\r\nBasemap=YES\r\nCachedPaint=NO\r\n"
         "Caption=Lotes\r\nCodePage=1252\r\nCollapsed=YES\r\nComments=parcels\r\n"
         "CS.EPSG=31983\r\nCustom.Kind=lote\r\nDormantMode=OFF\r\nHideFromLegend=YES\r\n"
         "IgnoreShapeParams=YES\r\nJoinForeign=lote_id\r\nJoinPrimary=id\r\nLayer3D=Shapes\r\n"
         "MultipassRendering=YES\r\nName=lotes\r\nPath=data\\\\lotes.pts?TEST-POINTS\r\n"
         "Scope=id > 10\r\nScopeExtent.XMax=9.5\r\nScopeExtent.XMin=1.5\r\n"
         "ScopeExtent.YMax=8.5\r\nScopeExtent.YMin=2.5\r\nTransparency=80\r\n"
         "Area.Color=RED\r\nLine.Width=30\r\nMinZoom=0.5\r\n\r\n"
         "[GIS Layer%1 1]\r\nArea.Color=BLUE\r\nMinZoom=2\r\n\r\n",
         [](const TGIS_Layer& l) {
             // A null cast ends this check at once, since every key below is read through the
             // vector interface.
             const auto* v = dynamic_cast<const TGIS_LayerVector*>(&l);
             ASSERT_NE(v, nullptr);
             EXPECT_EQ(v->Transparency(), 80);
             EXPECT_FALSE(v->Active());
             EXPECT_EQ(v->Scope(), "id > 10");
             EXPECT_EQ(v->ScopeExtent(), GisExtent(1.5, 2.5, 9.5, 8.5));
             // The Aggregator keys must produce an aggregator before its Radius of 60 can be
             // compared.
             ASSERT_NE(v->DynamicAggregator(), nullptr);
             EXPECT_EQ(v->DynamicAggregator()->Radius(), 60);
             // The drawing sections come back with the layer.
             ASSERT_EQ(v->ParamsList().Count(), 2);
             // The sections of a vector layer are read as vector sections; section 0 comes from
             // the first Section element or [GIS Layer%1], section 1 from the second or [GIS
             // Layer%1 1].
             const auto& s0 = static_cast<const TGIS_ParamsSectionVector&>(v->ParamsList().Item(0));
             const auto& s1 = static_cast<const TGIS_ParamsSectionVector&>(v->ParamsList().Item(1));
             // Line width 30 and red area both belong to the first section, while MinZoom 2 and
             // blue belong to the second.
             EXPECT_EQ(s0.Line().Width(), 30);
             EXPECT_EQ(s0.Area().Color(), TGIS_Color::Red);
             EXPECT_DOUBLE_EQ(s1.MinZoom(), 2);
             EXPECT_EQ(s1.Area().Color(), TGIS_Color::Blue);
         }},
        {"foto", [](const Folder& d) { d.Png("data/foto.png"); },
         R"(<Layer Name="foto" Path="data\\foto.png?TEST-PNG"><Sections><Section>
          <Active>YES</Active><Caption>Foto aerea</Caption><Transparency>60</Transparency>
          <CS><EPSG>31983</EPSG></CS>
          <MinHeight>-12.5</MinHeight><MaxHeight>880.25</MaxHeight>
          <Interpretation>Grid</Interpretation><Layer3D>Off</Layer3D>
          </Section></Sections></Layer>)",
         "[GIS Layer%1]\r\nActive=YES\r\nCaption=Foto aerea\r\nCS.EPSG=31983\r\n"
         "Interpretation=Grid\r\nLayer3D=Off\r\nMaxHeight=880.25\r\nMinHeight=-12.5\r\n"
         "Name=foto\r\nPath=data\\\\foto.png?TEST-PNG\r\nTransparency=60\r\n\r\n",
         [](const TGIS_Layer& l) {
             // The PNG row must open as a pixel layer for its height range and grid flag to be
             // readable.
             const auto* p = dynamic_cast<const TGIS_LayerPixel*>(&l);
             ASSERT_NE(p, nullptr);
             EXPECT_DOUBLE_EQ(p->MinHeight(), -12.5);
             EXPECT_DOUBLE_EQ(p->MaxHeight(), 880.25);
             // Interpretation=Grid in the stored entry is what this flag must reflect.
             EXPECT_TRUE(p->IsGrid());
         }},
        {"mosaico", [](const Folder& d) { d.Png("data/mosaico.tpng"); },
         R"(<Layer Name="mosaico" Path="data\\mosaico.tpng?TEST-TILED">
          <Sections><Section><Active>YES</Active><CS><EPSG>31983</EPSG></CS></Section></Sections>
          <Sublayers>
            <Sublayer Name="roads" Path="">
              <Sections><Section><Active>NO</Active><Caption>Ruas</Caption></Section></Sections>
            </Sublayer>
            <Sublayer Name="lots" Path="">
              <Sections><Section><Active>YES</Active><Transparency>40</Transparency></Section></Sections>
            </Sublayer>
          </Sublayers></Layer>)",
         "[GIS Layer%1]\r\nActive=YES\r\nCS.EPSG=31983\r\nName=mosaico\r\n"
         "Path=data\\\\mosaico.tpng?TEST-TILED\r\n\r\n"
         "[GIS Layer%1.0]\r\nActive=NO\r\nCaption=Ruas\r\nName=roads\r\n\r\n"
         "[GIS Layer%1.1]\r\nActive=YES\r\nName=lots\r\nTransparency=40\r\n\r\n",
         [](const TGIS_Layer& l) {
             // Sublayers come from the Sublayer elements or from [GIS Layer%1.0] and [GIS
             // Layer%1.1], in that order: index 0 is roads (Ruas, inactive) and index 1 is lots
             // (transparency 40).
             ASSERT_NE(l.SubLayers(), nullptr);
             ASSERT_EQ(l.SubLayers()->Count(), 2);
             EXPECT_EQ(l.SubLayers()->Items(0)->Caption(), "Ruas");
             EXPECT_FALSE(l.SubLayers()->Items(0)->Active());
             EXPECT_EQ(l.SubLayers()->Items(1)->Transparency(), 40);
         }},
        {"parcelas",
         [](const Folder& d) {
             // A one-feature collection whose property id is 7, the value the stored Scope "id =
             // 7" selects.
             d.Write("data/parcelas.geojson",
                     R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                     R"("properties":{"id":7},"geometry":{"type":"Point",)"
                     R"("coordinates":[331200,7390600]}}]})");
         },
         R"(<Layer Name="parcelas" Path="data\\parcelas.geojson?GP-JSON"><Sections><Section>
          <Active>YES</Active><Caption>Parcelas</Caption><Transparency>90</Transparency>
          <CS><EPSG>31983</EPSG></CS><Scope>id = 7</Scope>
          </Section></Sections></Layer>)",
         "[GIS Layer%1]\r\nActive=YES\r\nCaption=Parcelas\r\nCS.EPSG=31983\r\n"
         "Name=parcelas\r\nPath=data\\\\parcelas.geojson?GP-JSON\r\nScope=id = 7\r\n"
         "Transparency=90\r\n\r\n",
         [](const TGIS_Layer& l) {
             // The "?GP-JSON" suffix of the stored path must lead to a vector layer of class
             // TGIS_LayerJSON.
             const auto* v = dynamic_cast<const TGIS_LayerVector*>(&l);
             ASSERT_NE(v, nullptr);
             EXPECT_EQ(v->ClassName(), "TGIS_LayerJSON");
             EXPECT_EQ(v->Caption(), "Parcelas");
             EXPECT_EQ(v->Transparency(), 90);
             EXPECT_EQ(v->Scope(), "id = 7");
         }},
        // A web map of the tests' own server ("%WMS%" is its address): its
        // layers become sublayers when the capabilities are read.
        {"wms", [](const Folder&) {},
         R"(<Layer Name="wms" Path="%WMS%?GP-GISWP"><Sections><Section>
          <Active>YES</Active><Caption>Servidor</Caption><Transparency>70</Transparency>
          <CS><EPSG>31983</EPSG></CS>
          </Section></Sections></Layer>)",
         "[GIS Layer%1]\r\nActive=YES\r\nCaption=Servidor\r\nCS.EPSG=31983\r\n"
         "Name=wms\r\nPath=%WMS%?GP-GISWP\r\nTransparency=70\r\n\r\n",
         [](const TGIS_Layer& l) {
             // No data file is needed for this row; the fixture's server answers the capabilities
             // request.
             EXPECT_EQ(l.ClassName(), "TGIS_LayerWMS");
             EXPECT_EQ(l.Caption(), "Servidor");
             EXPECT_EQ(l.Transparency(), 70);
         }},
    };
}

// Capabilities of a small 1.1.1 service in EPSG 31983 with one layer.
const QByteArray kCapabilities =
    "<WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name><Title>Cidade</Title>"
    "</Service><Capability><Request><GetMap><Format>image/png</Format></GetMap></Request>"
    "<Layer><Title>Cidade</Title><SRS>EPSG:31983</SRS>"
    "<BoundingBox SRS=\"EPSG:31983\" minx=\"330000\" miny=\"7390000\" maxx=\"332000\" "
    "maxy=\"7391000\"/><Layer><Name>lotes</Name><Title>Lotes</Title></Layer></Layer>"
    "</Capability></WMT_MS_Capabilities>";

// The viewer keys and groups nested three deep around the layers of the rows.
QByteArray XmlProject(const std::vector<LayerRow>& _rows)
{
    // Rows are joined in order, so layer order in the XML file matches the order the check loop
    // expects.
    QByteArray layers;
    for (const LayerRow& r : _rows)
        layers += r.xml;
    // The hierarchy nests antigas inside imagens inside cadastro; imagens alone is collapsed and
    // antigas alone is inactive, and these are the flags the test checks.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<GIS>
  <Viewer>
    <IncrementalPaint>NO</IncrementalPaint>
    <VisibleExtent><XMin>330000</XMin><XMax>332000</XMax><YMin>7390000</YMin><YMax>7391000</YMax></VisibleExtent>
    <CS><EPSG>31983</EPSG></CS>
    <Custom><Owner>prefeitura</Owner><Survey><Year>2024</Year></Survey></Custom>
  </Viewer>
  <Layers>)" +
           layers +
           R"(</Layers>
  <Hierarchy>
    <Groups>
      <Group Name="cadastro" Caption="Cadastro" Collapsed="False" Active="True">
        <Layers><Layer Name="lotes"/></Layers>
        <Group Name="imagens" Caption="Imagens" Collapsed="True" Active="True">
          <Group Name="antigas" Caption="Antigas" Collapsed="False" Active="False">
            <Layers><Layer Name="foto"/></Layers>
          </Group>
        </Group>
      </Group>
    </Groups>
  </Hierarchy>
</GIS>
)";
}

// Builds the same project in INI form, with the same viewer keys, layers and groups as XmlProject.
QByteArray IniProject(const std::vector<LayerRow>& _rows)
{
    QByteArray text = "\r\n[GIS]\r\nCS.EPSG=31983\r\nCustom.Owner=prefeitura\r\n"
                      "IncrementalPaint=NO\r\nVisibleExtent.XMax=332000\r\n"
                      "VisibleExtent.XMin=330000\r\nVisibleExtent.YMax=7391000\r\n"
                      "VisibleExtent.YMin=7390000\r\n\r\n";
    // INI layer sections count from 1, so row i gets the number i + 1; lotes, at index 0, becomes
    // [GIS Layer1].
    for (size_t i = 0; i < _rows.size(); ++i)
        text += QString::fromUtf8(_rows[i].ini).arg(i + 1).toUtf8();
    // In each item the number after the kind letter is the depth: cadastro at 0, imagens at 1 and
    // antigas at 2 nest as in the XML. Then foto at 3 sits in antigas and lotes at 1 sits in
    // cadastro, and only imagens stores Collapsed=YES.
    return text + "[GIS Hierarchy]\r\n"
                  "Item000001=G|0|cadastro\r\nItem000002=G|1|imagens\r\n"
                  "Item000003=G|2|antigas\r\nItem000004=L|3|foto\r\nItem000005=L|1|lotes\r\n\r\n"
                  "[GIS Group1]\r\nActive=YES\r\nCaption=Cadastro\r\nName=cadastro\r\n\r\n"
                  "[GIS Group2]\r\nActive=YES\r\nCaption=Imagens\r\nCollapsed=YES\r\n"
                  "Name=imagens\r\n\r\n"
                  "[GIS Group3]\r\nActive=NO\r\nCaption=Antigas\r\nName=antigas\r\n\r\n";
}

// The parameter is the project file name, and its extension chooses the form the project is
// written in.
class ProjectRoundTrip : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        // Registers the test layer classes before any row writes data or any project is opened.
        RegisterTestLayers();
        // The wms row needs its layer class available, or the viewer could not open it.
        ASSERT_TRUE(GisLayerWMSRegistered());
        // Every row's data files must exist before the project naming them is opened.
        for (const LayerRow& r : rows)
            r.data(dir);
        // Every request to the server gets the capabilities reply, whatever path the wms layer
        // asks for.
        server.SetDefaultReply(
            {200, kCapabilities, -1, {}, {{"Content-Type", "application/vnd.ogc.wms_xml"}}});
    }
    QString WriteProject()
    {
        // A name ending in ".gisgp" selects the INI text; any other name selects XML.
        const QString name = QString::fromLatin1(GetParam());
        QByteArray text = name.endsWith(".gisgp") ? IniProject(rows) : XmlProject(rows);
        // The row texts are fixed, so the "%WMS%" placeholder is filled with this server's address
        // before the file is written.
        text.replace("%WMS%", server.Url(QStringLiteral("/wms")).toUtf8());
        // Returns the full path of the written project.
        return dir.Write(name, text);
    }
    // Built once for each test object; rows, server and dir are constructed in this order.
    const std::vector<LayerRow> rows = LayerRows();
    support::HttpServer server;
    Folder dir;
};

// Opens and saves twice, then opens once more and checks every layer, the viewer keys and the
// three-level hierarchy.
TEST_P(ProjectRoundTrip, OpenSaveOpenKeepsEveryKeyAndTheHierarchy)
{
    const QString path = WriteProject();
    // Keys of the file as written, before any viewer touches it.
    const auto original = Dump(path);
    // Each call uses a new viewer that opens the project, saves it over itself and returns the
    // keys of the saved file.
    auto openAndSave = [&] {
        auto viewer = MakeViewer();
        viewer->Open(path);
        viewer->SaveProject();
        return Dump(path);
    };
    const auto first = openAndSave();
    // Every stored key survives (a save may add keys it always writes), and a
    // second round trip changes nothing at all.
    EXPECT_EQ(LostOrChanged(original, first), QString());
    // The second round trip is compared with Differences, which here must report no difference in
    // either direction.
    EXPECT_EQ(Differences(first, openAndSave()), QString());
    // A save must leave a backup of the file it replaced.
    EXPECT_TRUE(QFile::exists(core::BackupFileName(path)));

    // A third viewer reads the twice-saved file.
    auto viewer = MakeViewer();
    viewer->Open(path);
    // Items follow row order, so index i is checked against row i.
    ASSERT_EQ(viewer->Items().Count(), int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        // Names the row in any failure reported inside the loop.
        SCOPED_TRACE(rows[i].name.toStdString());
        const TGIS_Layer* layer = viewer->Items()[int(i)];
        EXPECT_EQ(layer->Name(), rows[i].name);
        rows[i].check(*layer);
    }
    // GisExtent takes XMin, YMin, XMax, YMax, so this is the VisibleExtent stored in both forms.
    EXPECT_EQ(viewer->VisibleExtent(), GisExtent(330000, 7390000, 332000, 7391000));
    EXPECT_EQ(viewer->CustomData().Values("Owner"), "prefeitura");
    EXPECT_FALSE(viewer->IncrementalPaint());

    // Both groups are looked up by name, and their parent links must rebuild the chain cadastro >
    // imagens > antigas.
    const TGIS_HierarchyGroup* g1 = viewer->Hierarchy().FindGroup("cadastro");
    const TGIS_HierarchyGroup* g3 = viewer->Hierarchy().FindGroup("antigas");
    ASSERT_NE(g1, nullptr);
    ASSERT_NE(g3, nullptr);
    EXPECT_EQ(g3->ParentGroup()->Name(), "imagens");
    EXPECT_EQ(g3->ParentGroup()->ParentGroup(), g1);
    EXPECT_EQ(g3->Caption(), "Antigas");
    EXPECT_FALSE(g3->Active());
    // Of the three groups only imagens was stored collapsed.
    EXPECT_TRUE(g3->ParentGroup()->Collapsed());
    ASSERT_EQ(g3->LayersCount(), 1);
    EXPECT_EQ(g3->Layers(0)->Name(), "foto");
    ASSERT_EQ(g1->LayersCount(), 1);
    // lotes sits directly in cadastro, beside the nested imagens group.
    EXPECT_EQ(g1->Layers(0)->Name(), "lotes");
}

// Every round-trip test runs once for each form.
INSTANTIATE_TEST_SUITE_P(BothForms, ProjectRoundTrip,
                         ::testing::Values("city.gisproject", "city.gisgp"));

// ---- a save after an open that left layers out ----

/// One stored layer entry: name, path and one key of its section 0.
struct StoredEntry
{
    // Layer name as the configuration reads it, including duplicates.
    QString name;
    // Stored path; for a layer that opened, the save appends "?" and its driver.
    QString path;
    // Transparency of section 0, or an empty string when the entry has none.
    QString transparency;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of entries.
    bool operator==(const StoredEntry&) const = default;
};

// Used by googletest to print entries in failure messages.
void PrintTo(const StoredEntry& _e, std::ostream* _os)
{
    *_os << '{' << _e.name.toStdString() << ", " << _e.path.toStdString() << ", "
         << _e.transparency.toStdString() << '}';
}

// Reads the entries straight through the configuration classes, without a viewer, so entries that
// would not open are still listed.
std::vector<StoredEntry> StoredEntries(const QString& _path)
{
    std::vector<StoredEntry> r;
    std::unique_ptr<TGIS_Config> cfg = CreateConfigForFile(nullptr, _path);
    const int n = cfg->PrjLayersCount();
    // Project layer entries are numbered from 1 here, while the XML object counts layers from 0,
    // hence i - 1.
    for (int i = 1; i <= n; ++i) {
        StoredEntry e{cfg->PrjLayerName(i), cfg->PrjLayerPath(i), QString()};
        if (auto* xml = dynamic_cast<TGIS_ConfigXml*>(cfg.get())) {
            xml->XmlObj()->SetLayer(i - 1);
            // Section 0 is the first Section element of the layer, where Transparency is kept.
            xml->XmlObj()->SetSection(0, false);
            e.transparency = xml->XmlObj()->ReadString("Transparency", QString());
        } else if (auto* ini = dynamic_cast<TGIS_ConfigIni*>(cfg.get())) {
            // The INI form stores section 0 of entry i under "GIS Layer<i>".
            e.transparency =
                ini->IniObj()->ReadString(QString("GIS Layer%1").arg(i), "Transparency", QString());
        }
        r.push_back(e);
    }
    return r;
}

/// A project of six entries: two that open, one whose file is missing, one of no
/// registered format, a second "a" that the viewer refuses and one on a drive.
QString PartlyOpenableProject(const Folder& _dir, const QString& _name)
{
    // Only a and b get files; gone, odd and drive never do, so those three cannot open.
    _dir.Points("a.pts");
    _dir.Points("b.pts", "50 60\n");
    struct Row
    {
        const char* name;
        const char* path;
        const char* transparency;
    };
    // Six entries: a and b open, gone's file is missing, odd has no registered format, the second
    // "a" repeats a name, and drive is an absolute Windows path; the tests expect exactly two
    // layers to open.
    const Row rows[] = {{"a", "a.pts", "10"},     {"gone", "data\\gone.pts", "20"},
                        {"odd", "odd.xyz", "30"}, {"b", "b.pts", "40"},
                        {"a", "b.pts", "50"},     {"drive", "C:\\GIS\\x.pts", "60"}};
    QByteArray text;
    if (_name.endsWith(".gisgp")) {
        // The INI form needs only the [GIS] section ahead of the layer entries.
        text = "\r\n[GIS]\r\n\r\n";
        int i = 0;
        // Each entry also gets a second section with MinZoom 2, so tests can check that sections
        // other than 0 survive; backslashes in paths are doubled as in the rest of this file.
        for (const Row& r : rows)
            text += QString("[GIS Layer%1]\r\nCS.EPSG=31983\r\nName=%2\r\nPath=%3\r\n"
                            "Transparency=%4\r\n\r\n[GIS Layer%1 1]\r\nMinZoom=2\r\n\r\n")
                        .arg(++i)
                        .arg(r.name, QString(r.path).replace("\\", "\\\\"), r.transparency)
                        .toUtf8();
    } else {
        // The XML form has an empty Viewer element and the same six entries, each with the same
        // two sections.
        text = "<GIS><Viewer/><Layers>";
        for (const Row& r : rows)
            text += QString("<Layer Name=\"%1\" Path=\"%2\"><Sections><Section>"
                            "<CS><EPSG>31983</EPSG></CS><Transparency>%3</Transparency>"
                            "</Section><Section><MinZoom>2</MinZoom></Section></Sections></Layer>")
                        .arg(r.name, QString(r.path).replace("\\", "\\\\"), r.transparency)
                        .toUtf8();
        text += "</Layers></GIS>";
    }
    return _dir.Write(_name, text);
}

/// The entries of PartlyOpenableProject saved after "a" was given transparency
/// 15: every other key as _read held it.
void ExpectTheEntriesAsRead(const QString& _project, std::vector<StoredEntry> _read)
{
    // Entry 0 is "a", whose transparency the callers set to 15 before saving.
    _read[0].transparency = "15";
    const std::vector<StoredEntry> saved = StoredEntries(_project);
    ASSERT_EQ(saved.size(), _read.size());
    // Indices 0 and 3 are a and b, the two entries that opened; their saved path must be the read
    // path followed by "?" and a driver.
    for (const size_t i : {0, 3}) {
        // Layers that opened are stored with their driver.
        EXPECT_TRUE(saved[i].path.startsWith(_read[i].path + "?")) << saved[i].path.toStdString();
        // Taking the saved path for these two lets the whole vector compare equal.
        _read[i].path = saved[i].path;
    }
    // The four entries that did not open must match as read, names, paths, transparency and order
    // alike.
    EXPECT_EQ(saved, _read);
}

// Parameterised like ProjectRoundTrip by project file name; no data files are written up front.
class PartialOpenSave : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { RegisterTestLayers(); }
    Folder dir;
};

// Runs a strict and a lenient open, each on its own copy, then saves and checks that the unopened
// entries are still stored as read.
TEST_P(PartialOpenSave, KeepsTheEntriesThatDidNotOpenAsTheyWereRead)
{
    const QString path = PartlyOpenableProject(dir, GetParam());
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        // Each mode copies the original project to a new name, so neither sees the other's save.
        const QString name = QString(GetParam()).replace("city", strict ? "strict" : "lenient");
        QFile::remove(dir.Path(name));
        QFile::copy(path, dir.Path(name));
        const QString project = dir.Path(name);
        // Entries are taken before the open, as the comparison base.
        const std::vector<StoredEntry> read = StoredEntries(project);
        {
            auto viewer = MakeViewer();
            // The lambda reports whether Open threw: the strict open must throw an EGIS_Exception
            // on the failed entries and the lenient open must not.
            EXPECT_EQ(strict, [&] {
                try {
                    viewer->Open(project, strict);
                } catch (const EGIS_Exception&) {
                    return true;
                }
                return false;
            }());
            // Both modes open exactly a and b.
            ASSERT_EQ(viewer->Items().Count(), 2);
            viewer->Get("a")->SetTransparency(15);
            viewer->SaveProject();
            viewer->SaveProject(); // renumbered entries stay kept
        }
        // Runs after the viewer's scope has closed.
        ExpectTheEntriesAsRead(project, read);
        // The kept entries' other sections stay too.
        if (name.endsWith(".gisgp"))
            EXPECT_EQ(Dump(project).value("GIS Layer2 1/MinZoom"), "2");
        else
            EXPECT_EQ(Dump(project).value("GIS/Layers/Layer(gone)/Sections/Section#1/MinZoom"),
                      "2");

        // Once its file is back, the layer opens with what it had.
        dir.Points("data/gone.pts");
        // The strict open still throws, since odd, the duplicate a and drive still fail.
        auto viewer = MakeViewer();
        EXPECT_THROW(viewer->Open(project, true), EGIS_Exception);
        ASSERT_NE(viewer->Get("gone"), nullptr);
        // Gone's transparency of 20 came through two saves untouched.
        EXPECT_EQ(viewer->Get("gone")->Transparency(), 20);
        EXPECT_EQ(viewer->Get("a")->Transparency(), 15);
        // Paths resolve against the project's folder, so "a.pts" opens as dir.Path("a.pts").
        EXPECT_EQ(viewer->Get("a")->Path(), dir.Path("a.pts"));
        // Removed so the next mode starts with gone missing again.
        QFile::remove(dir.Path("data/gone.pts"));
    }
}

// An open aborted after its first entry must still save all six entries, both in place and under a
// new name.
TEST_P(PartialOpenSave, AnAbortedOpenKeepsTheEntriesNotReadYetAlsoUnderAnotherName)
{
    const QString path = PartlyOpenableProject(dir, GetParam());
    const std::vector<StoredEntry> read = StoredEntries(path);
    auto viewer = MakeViewer();
    // Stops after the first entry.
    viewer->OnBusyShake = [&](void*, qint64 pos, qint64, bool& abort) { abort = pos > 5; };
    // An aborted open does not throw.
    EXPECT_NO_THROW(viewer->Open(path));
    // Only a was read before the stop.
    ASSERT_EQ(viewer->Items().Count(), 1);
    const QString copy = dir.Path(QString(GetParam()).replace("city", "copy"));
    // The copy must carry the five entries the viewer never read.
    viewer->SaveProjectAs(copy);
    // The original file is checked beside the copy and must still hold its six entries.
    for (const QString& p : {path, copy}) {
        SCOPED_TRACE(p.toStdString());
        std::vector<StoredEntry> saved = StoredEntries(p);
        ASSERT_EQ(saved.size(), read.size());
        // The path of a, the one layer read, gains its driver, so it is reset before comparing.
        saved[0].path = read[0].path; // the layer read is stored with its driver
        EXPECT_EQ(saved, read);
    }
}

// A failed Save As must not switch the viewer to the failed name or lose the kept entries on the
// next save.
TEST_P(PartialOpenSave, ASaveAsThatFailsLeavesTheViewerOnItsProject)
{
    const QString path = PartlyOpenableProject(dir, GetParam());
    const std::vector<StoredEntry> read = StoredEntries(path);
    auto viewer = MakeViewer();
    viewer->Open(path, false);
    ASSERT_EQ(viewer->Items().Count(), 2);
    viewer->Get("a")->SetTransparency(15);
    // The "missing" folder is never created, so writing there must fail.
    const QString nowhere = dir.Path(QStringLiteral("missing/") + GetParam());
    EXPECT_ANY_THROW(viewer->SaveProjectAs(nowhere));
    EXPECT_FALSE(QFile::exists(nowhere));
    // The viewer stays on its original project.
    EXPECT_EQ(viewer->ProjectName(), path);
    // The next save goes to the project on disk, entries that did not open kept.
    viewer->SaveProject();
    // The plain save after the failure writes to the original file.
    ExpectTheEntriesAsRead(path, read);
}

// Saving through a symbolic link must write the linked file, keep the link, and put the backup
// beside the target.
TEST_P(PartialOpenSave, AProjectReachedThroughALinkIsSavedThroughIt)
{
    const QString target = PartlyOpenableProject(dir, GetParam());
    // Beside it: the layers' paths are relative to the folder the project is named in.
    const QString link = dir.Path(QString(GetParam()).replace("city", "link"));
    // The link must be created for this test to mean anything.
    ASSERT_TRUE(QFile::link(target, link));
    // The target's bytes before the save, which the backup must equal.
    const QByteArray before = Folder::Read(target);
    {
        auto viewer = MakeViewer();
        // Open with no strict argument throws on the failed entries here, as the strict open does,
        // yet still opens a.
        EXPECT_THROW(viewer->Open(link), EGIS_Exception);
        ASSERT_NE(viewer->Get("a"), nullptr);
        viewer->Get("a")->SetTransparency(15);
        viewer->SaveProject();
    }
    // The save must keep the link a link and not replace it with a plain file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(StoredEntries(target)[0].transparency, "15");
    // The backup lies beside the file the link names.
    EXPECT_EQ(Folder::Read(core::BackupFileName(target)), before);
    // No backup appears under the link's name.
    EXPECT_FALSE(QFileInfo::exists(core::BackupFileName(link)));
}

// A Save As into the other form must carry the unopened entries, their second sections and a
// project key no reader uses.
TEST_P(PartialOpenSave, ASaveIntoTheOtherFormKeepsTheEntriesThatDidNotOpen)
{
    const QString path = PartlyOpenableProject(dir, GetParam());
    const std::vector<StoredEntry> read = StoredEntries(path);
    // The target form is always the one the parameter is not.
    const bool toIni = !QString(GetParam()).endsWith(".gisgp");
    const QString other = dir.Path(toIni ? "other.gisgp" : "other.gisproject");
    {
        auto viewer = MakeViewer();
        EXPECT_THROW(viewer->Open(path), EGIS_Exception);
        ASSERT_EQ(viewer->Items().Count(), 2);
        viewer->Get("a")->SetTransparency(15);
        // A key of the project's own that nothing reads.
        auto* project = dynamic_cast<TGIS_Config*>(viewer->ProjectFile());
        // With no layer set, the next write goes to the project's own section: [GIS] in INI,
        // Viewer in XML.
        project->SetLayer(nullptr);
        project->WriteString("Survey.Note", "kept", QString());
        viewer->SaveProjectAs(other);
        // The plain save after Save As writes the new file, which must keep the entries as well.
        viewer->SaveProject(); // the kept entries stay kept in the new form
    }
    ExpectTheEntriesAsRead(other, read);
    const auto keys = Dump(other);
    if (toIni) {
        // Gone, the second entry, keeps both its section 0 key and its second section in the INI
        // form.
        EXPECT_EQ(keys.value("GIS Layer2 1/MinZoom"), "2");
        EXPECT_EQ(keys.value("GIS Layer2/CS.EPSG"), "31983");
        EXPECT_EQ(keys.value("GIS/Survey.Note"), "kept");
    } else {
        EXPECT_EQ(keys.value("GIS/Layers/Layer(gone)/Sections/Section#1/MinZoom"), "2");
        EXPECT_EQ(keys.value("GIS/Layers/Layer(gone)/Sections/Section/CS/EPSG"), "31983");
        EXPECT_EQ(keys.value("GIS/Viewer/Survey/Note"), "kept");
    }

    // Once its file is back, the layer opens from the new form with what it had.
    dir.Points("data/gone.pts");
    auto viewer = MakeViewer();
    // Reopening the new file, gone now opens while the other failures still make the strict open
    // throw.
    EXPECT_THROW(viewer->Open(other, true), EGIS_Exception);
    ASSERT_NE(viewer->Get("gone"), nullptr);
    EXPECT_EQ(viewer->Get("gone")->Transparency(), 20);
    // Gone's second section comes back as a second section, not merged into the first.
    EXPECT_EQ(viewer->Get("gone")->ParamsList().Count(), 2);
    EXPECT_EQ(viewer->Get("a")->Transparency(), 15);
    QStringList names;
    for (const TGIS_Layer* layer : viewer->Items())
        names << layer->Name();
    // Opened layers follow the stored order, with gone back between a and b.
    EXPECT_EQ(names, QStringList({"a", "gone", "b"}));
}

/// PartlyOpenableProject with group g holding a, gone and b, and within it group
/// n holding b, odd and gone: what did not open sits between layers that did.
QString PartlyOpenableGroupedProject(const Folder& _dir, const QString& _name)
{
    // Builds on the six-entry project and adds a hierarchy in which unopened entries sit between
    // layers that open.
    const QString path = PartlyOpenableProject(_dir, _name);
    QByteArray text = Folder::Read(path);
    // INI appends a [GIS Hierarchy] section: g at depth 0, n at 1 inside it holding b, odd and
    // gone at 2, then a, gone and b at 1 in g.
    if (_name.endsWith(".gisgp"))
        text += "[GIS Hierarchy]\r\nItem000001=G|0|g\r\nItem000002=G|1|n\r\n"
                "Item000003=L|2|b\r\nItem000004=L|2|odd\r\nItem000005=L|2|gone\r\n"
                "Item000006=L|1|a\r\nItem000007=L|1|gone\r\nItem000008=L|1|b\r\n\r\n";
    else
        text.replace("</GIS>",
                     "<Hierarchy><Groups><Group Name=\"g\"><Group Name=\"n\"><Layers>"
                     "<Layer Name=\"b\"/><Layer Name=\"odd\"/><Layer Name=\"gone\"/></Layers>"
                     "</Group><Layers><Layer Name=\"a\"/><Layer Name=\"gone\"/>"
                     "<Layer Name=\"b\"/></Layers></Group></Groups></Hierarchy></GIS>");
    // Overwrites the plain project under the same name.
    return _dir.Write(_name, text);
}

// Lists only the group's layers that are open in the viewer; LayerNames, used below, must also
// list entries that did not open.
QStringList GroupLayers(const TGIS_HierarchyGroup& _group)
{
    QStringList names;
    for (int i = 0; i < _group.LayersCount(); ++i)
        names << _group.Layers(i)->Name();
    return names;
}

// For each case the grouped project is opened strictly, optionally loses one layer, and is saved
// twice; then, once gone's file exists, the groups must hold their layers in place.
TEST_P(PartialOpenSave, LayersThatDidNotOpenStayInTheirGroups)
{
    const bool ini = QString(GetParam()).endsWith(".gisgp");
    struct Case
    {
        const char* target;  // empty: the project itself
        const char* deleted; // a layer the operator deletes before the save
        // Expected open layers of g and n once gone has come back.
        QStringList g, n;
    };
    // Cases: save in place; Save As into the other form; delete b and save in place; delete a and
    // Save As. A deleted layer leaves both groups, so deleting b gives g {a, gone} and n {gone}.
    const Case cases[] = {
        {"", "", {"a", "gone", "b"}, {"b", "gone"}},
        {ini ? "other.gisproject" : "other.gisgp", "", {"a", "gone", "b"}, {"b", "gone"}},
        {"", "b", {"a", "gone"}, {"gone"}},
        {ini ? "other.gisproject" : "other.gisgp", "a", {"gone", "b"}, {"b", "gone"}},
    };
    for (const Case& c : cases) {
        // An empty target means the project file itself.
        const QString target = *c.target ? dir.Path(c.target) : dir.Path(GetParam());
        SCOPED_TRACE(target.toStdString() + " deleted " + c.deleted);
        // Removes the previous case's output; for in-place cases this is the project, which the
        // next line writes afresh.
        QFile::remove(target);
        const QString path = PartlyOpenableGroupedProject(dir, GetParam());
        {
            auto viewer = MakeViewer();
            EXPECT_THROW(viewer->Open(path, true), EGIS_Exception);
            ASSERT_EQ(viewer->Items().Count(), 2);
            if (*c.deleted)
                viewer->Delete(c.deleted);
            if (*c.target)
                viewer->SaveProjectAs(target);
            else
                viewer->SaveProject();
            // The second save starts from the file the first save wrote, so kept entries must
            // survive being read back.
            viewer->SaveProject(); // once more from what the first save wrote
        }

        // Once its file is back, the layer opens in its groups again, in its place;
        // the layer still missing stays listed where it was.
        dir.Points("data/gone.pts");
        auto viewer = MakeViewer();
        // Odd, the duplicate a and drive still fail, so the strict open still throws.
        EXPECT_THROW(viewer->Open(target, true), EGIS_Exception);
        const TGIS_HierarchyGroup* g = viewer->Hierarchy().FindGroup("g");
        const TGIS_HierarchyGroup* n = viewer->Hierarchy().FindGroup("n");
        ASSERT_NE(g, nullptr);
        ASSERT_NE(n, nullptr);
        // n must stay nested in g.
        EXPECT_EQ(n->ParentGroup(), g);
        EXPECT_EQ(GroupLayers(*g), c.g);
        EXPECT_EQ(GroupLayers(*n), c.n);
        // The stored list of n must still hold odd just before gone; {"b", "gone"} becomes {"b",
        // "odd", "gone"}, and {"gone"} becomes {"odd", "gone"}.
        QStringList withOdd = c.n;
        withOdd.insert(withOdd.indexOf("gone"), "odd");
        EXPECT_EQ(n->LayerNames(), withOdd);
        // Removed so the next case starts with gone missing.
        QFile::remove(dir.Path("data/gone.pts"));
    }
}

// Entries of layers whose files are missing, with what either form lays out its
// own way: numbered sections, zone lists, sublayers with sections of their own.
TEST_P(PartialOpenSave, EntriesThatDidNotOpenComeBackFromTheOtherFormAsTheyWere)
{
    // Neither foto nor mosaico has a file, so no layer opens and every entry is kept only as
    // stored.
    QByteArray text;
    // The INI text uses numbered zone keys, a second section per layer, and sublayer sections of
    // their own, such as [GIS Layer2.0 1].
    if (QString(GetParam()).endsWith(".gisgp"))
        text = "\r\n[GIS]\r\nSurvey.Note=kept\r\n\r\n"
               "[GIS Layer1]\r\nName=foto\r\nPath=data\\\\foto.png?TEST-PNG\r\n"
               "Config=data\\\\foto.ini\r\nTransparency=60\r\nLine.Width=SIZE:30 twips\r\n"
               "Pixel.TransparentZone1=1:2:3:255,4:5:6:255,BGR\r\n"
               "Pixel.TransparentZone2=7:8:9:255,10:11:12:255,BGR\r\n\r\n"
               "[GIS Layer1 1]\r\nMinZoom=2\r\nPixel.GrayMapZone1=0,10,0,20\r\n\r\n"
               "[GIS Layer2]\r\nName=mosaico\r\nPath=data\\\\mosaico.tpng?TEST-TILED\r\n"
               "Active=YES\r\n\r\n"
               "[GIS Layer2.0]\r\nActive=NO\r\nCaption=Ruas\r\nName=roads\r\n\r\n"
               "[GIS Layer2.0 1]\r\nMaxZoom=9\r\n\r\n"
               "[GIS Layer2.1]\r\nName=lots\r\nPath=lots.pts\r\nTransparency=40\r\n\r\n";
    else
        text =
            R"(<GIS><Viewer><Survey><Note>kept</Note></Survey></Viewer><Layers>)"
            R"(<Layer Name="foto" Path="data\\foto.png?TEST-PNG"><Config>data\\foto.ini</Config>)"
            R"(<Pixel><TransparentZone><Zone id="1" v="1:2:3:255,4:5:6:255,BGR"/>)"
            R"(<Zone id="2" v="7:8:9:255,10:11:12:255,BGR"/></TransparentZone></Pixel>)"
            R"(<Sections><Section><Transparency>60</Transparency>)"
            R"(<Line><Width>SIZE:30 twips</Width></Line></Section>)"
            R"(<Section><MinZoom>2</MinZoom>)"
            R"(<Pixel><GrayMapZone><Zone id="1" v="0,10,0,20"/></GrayMapZone></Pixel>)"
            R"(</Section></Sections></Layer>)"
            R"(<Layer Name="mosaico" Path="data\\mosaico.tpng?TEST-TILED">)"
            R"(<Sections><Section><Active>YES</Active></Section></Sections><Sublayers>)"
            R"(<Sublayer Name="roads" Path=""><Sections><Section><Active>NO</Active>)"
            R"(<Caption>Ruas</Caption></Section><Section><MaxZoom>9</MaxZoom></Section>)"
            R"(</Sections></Sublayer><Sublayer Name="lots" Path="lots.pts"><Sections>)"
            R"(<Section><Transparency>40</Transparency></Section></Sections></Sublayer>)"
            R"(</Sublayers></Layer></Layers></GIS>)";
    // The project in the parameter's form is the starting point.
    const QString path = dir.Write(GetParam(), text);
    const QString other =
        dir.Path(QString(GetParam()).endsWith(".gisgp") ? "other.gisproject" : "other.gisgp");
    const QString back = dir.Path(QString(GetParam()).replace("city", "back"));
    // Saves the first form into the other form, then that result back into the first form under a
    // "back" name.
    for (const auto& [from, to] : {std::pair{path, other}, std::pair{other, back}}) {
        auto viewer = MakeViewer();
        // Every entry fails, so the open throws and the viewer holds no layers.
        EXPECT_THROW(viewer->Open(from), EGIS_Exception);
        EXPECT_EQ(viewer->Items().Count(), 0);
        viewer->SaveProjectAs(to);
    }
    // Every key stored in the first form is there again (the viewer adds its own).
    QMap<QString, QString> original = Dump(path);
    QMap<QString, QString> again = Dump(back);
    EXPECT_EQ(LostOrChanged(original, again), QString());
    // Through the other form the zone lists stay lists of that form.
    const auto keys = Dump(other);
    // A "#n" suffix in a key path counts repeated elements from 0, with the first left bare:
    // Zone#1 is the second zone, which is TransparentZone2 in INI.
    if (other.endsWith(".gisgp")) {
        EXPECT_EQ(keys.value("GIS Layer1/Pixel.TransparentZone2"), "7:8:9:255,10:11:12:255,BGR");
        EXPECT_EQ(keys.value("GIS Layer1 1/Pixel.GrayMapZone1"), "0,10,0,20");
        EXPECT_EQ(keys.value("GIS Layer2.0 1/MaxZoom"), "9");
        // The Config path keeps its doubled backslashes in either form.
        EXPECT_EQ(keys.value("GIS Layer1/Config"), "data\\\\foto.ini");
    } else {
        EXPECT_EQ(keys.value("GIS/Layers/Layer(foto)/Pixel/TransparentZone/Zone#1@v"),
                  "7:8:9:255,10:11:12:255,BGR");
        EXPECT_EQ(keys.value("GIS/Layers/Layer(foto)/Sections/Section#1/Pixel/GrayMapZone/Zone@v"),
                  "0,10,0,20");
        EXPECT_EQ(keys.value("GIS/Layers/Layer(mosaico)/Sublayers/Sublayer(roads)/Sections/"
                             "Section#1/MaxZoom"),
                  "9");
        EXPECT_EQ(keys.value("GIS/Layers/Layer(foto)/Config"), "data\\\\foto.ini");
    }
}

// Every partial-open test runs once for each form.
INSTANTIATE_TEST_SUITE_P(BothForms, PartialOpenSave,
                         ::testing::Values("city.gisproject", "city.gisgp"));

// Tests that need only the test layer classes registered and a folder.
class ProjectSaveTest : public ::testing::Test
{
protected:
    void SetUp() override { RegisterTestLayers(); }
    Folder dir;
};

// Checks what WriteConfig stores for the coordinate system and visible extent in three cases.
TEST_F(ProjectSaveTest, ViewerKeysWritten)
{
    // A coordinate system built from a definition string that carries no EPSG code.
    const TGIS_CSCoordinateSystem* custom = TGIS_CSFactory::ByWKT(
        "+proj=tmerc +lat_0=0 +lon_0=-51 +k=0.9996 +x_0=500000 +y_0=10000000 +ellps=GRS80 "
        "+units=m +no_defs +type=crs");
    struct Row
    {
        const TGIS_CSCoordinateSystem* cs;
        TGIS_Extent view;
        QString epsg;
        bool wkt;
        QStringList edges; // XMin, XMax, YMin, YMax as stored; empty: none stored
    };
    // EPSG 4326 stores its code and no WKT; the custom system stores WKT and no code; no system
    // with GisNoWorld stores neither CS nor extent. GisExtent(-20, 0, 0, 10) gives XMin -20, XMax
    // 0, YMin 0, YMax 10.
    const Row rows[] = {
        {TGIS_CSFactory::ByEPSG(4326),
         GisExtent(-20, 0, 0, 10),
         "4326",
         false,
         {"-20", "0", "0", "10"}},
        {custom, GisExtent(0, 0, 200, 100), "", true, {"0", "200", "0", "100"}},
        {nullptr, GisNoWorld(), "", false, {}},
    };
    for (const Row& r : rows) {
        // A fresh viewer-only project for each row, so no key of an earlier row can linger.
        const QString path = dir.Write("v.gisproject", "<GIS><Viewer/></GIS>");
        auto viewer = MakeViewer();
        // The configuration is attached without opening, so only the values set below are written.
        viewer->SetProjectFile(CreateConfigForFile(nullptr, path));
        viewer->SetCS(r.cs);
        viewer->SetVisibleExtent(r.view);
        // WriteConfig fills the configuration from the viewer, and Save then writes it to disk;
        // without Save the file would stay as created.
        viewer->WriteConfig();
        dynamic_cast<TGIS_Config*>(viewer->ProjectFile())->Save();
        const auto keys = Dump(path);
        EXPECT_EQ(keys.value("GIS/Viewer/CS/EPSG"), r.epsg);
        EXPECT_EQ(keys.contains("GIS/Viewer/CS/WKT"), r.wkt);
        const QStringList edges{keys.value("GIS/Viewer/VisibleExtent/XMin"),
                                keys.value("GIS/Viewer/VisibleExtent/XMax"),
                                keys.value("GIS/Viewer/VisibleExtent/YMin"),
                                keys.value("GIS/Viewer/VisibleExtent/YMax")};
        // QMap::value returns an empty string for a missing key, so "none stored" means four empty
        // strings.
        const QStringList none{"", "", "", ""};
        EXPECT_EQ(edges, r.edges.isEmpty() ? none : r.edges);
        // No row writes a background colour key.
        EXPECT_FALSE(keys.contains("GIS/Viewer/BackgroundColor"));
    }
}

// A style file outside the project's folder is only read: the layer's changed keys go into the
// project, while a style file inside the folder is saved.
TEST_F(ProjectSaveTest, StyleFilesOutsideTheProjectTreeAreNotWritten)
{
    dir.Points("city/a.pts");
    dir.Points("city/b.pts");
    // The style outside the tree, whose bytes must stay as they are.
    const QByteArray outside = "[GIS Layer]\r\nTransparency=70\r\n";
    dir.Write("elsewhere/style.ini", outside);
    // The style named after b.pts inside the tree, which the save may rewrite.
    dir.Write("city/b.pts.ini", "[GIS Layer]\r\nTransparency=30\r\n");
    // Layer a's Config points out of the city folder into elsewhere; layer b has no Config and is
    // expected to use b.pts.ini.
    const QString path =
        dir.Write("city/city.gisproject",
                  "<GIS><Viewer/><Layers>"
                  "<Layer Name=\"a\" Path=\"a.pts\"><Config>..\\\\elsewhere\\\\style.ini</Config>"
                  "<Sections><Section><CS><EPSG>31983</EPSG></CS></Section></Sections></Layer>"
                  "<Layer Name=\"b\" Path=\"b.pts\">"
                  "<Sections><Section><CS><EPSG>31983</EPSG></CS></Section></Sections></Layer>"
                  "</Layers></GIS>");
    // Not even the upgrade of an .ini style moves the file outside.
    WriteGlobalSettingBoolean("TGIS_Viewer.UpgradeProject", true);
    // Clears the setting when the test ends, even if an ASSERT returns early.
    struct SettingOff
    {
        ~SettingOff() { WriteGlobalSetting("TGIS_Viewer.UpgradeProject", QString()); }
    } settingOff;
    {
        auto viewer = MakeViewer();
        viewer->Open(path);
        // The 70 comes from the style file outside the tree.
        ASSERT_EQ(viewer->Get("a")->Transparency(), 70);
        viewer->Get("a")->SetTransparency(45);
        viewer->Get("b")->SetTransparency(25);
        viewer->SaveProject();
    }
    // The file outside is read but never written or backed up; the layer's keys
    // went into the project instead. The style file inside the tree is saved.
    EXPECT_EQ(Folder::Read(dir.Path("elsewhere/style.ini")), outside);
    // Beside the outside style neither a backup nor an upgraded copy may appear.
    EXPECT_FALSE(QFile::exists(dir.Path("elsewhere/style.~ini")));
    EXPECT_FALSE(QFile::exists(dir.Path("elsewhere/style.gisstyle")));
    // The style inside the tree is upgraded to b.pts.gisstyle and holds b's new transparency of
    // 25.
    EXPECT_EQ(
        Dump(dir.Path("city/b.pts.gisstyle")).value("GIS/Layer/Sections/Section/Transparency"),
        "25");

    auto viewer = MakeViewer();
    viewer->Open(path);
    // Layer a now reads 45 from the project's own keys.
    EXPECT_EQ(viewer->Get("a")->Transparency(), 45);
    EXPECT_EQ(viewer->Get("b")->Transparency(), 25);
}

// A style file inside the project's folder that is a symbolic link to a file outside counts as
// outside.
TEST_F(ProjectSaveTest, AStyleFileLinkedFromInsideTheTreeCountsAsOutside)
{
    dir.Points("city/a.pts");
    const QByteArray outside = "[GIS Layer]\r\nTransparency=70\r\n";
    const QString target = dir.Write("elsewhere/style.ini", outside);
    // The link carries a's own style file name inside city, so the open reads it.
    ASSERT_TRUE(QFile::link(target, dir.Path("city/a.pts.ini")));
    const QString path =
        dir.Write("city/city.gisproject",
                  "<GIS><Viewer/><Layers><Layer Name=\"a\" Path=\"a.pts\"><Sections><Section>"
                  "<CS><EPSG>31983</EPSG></CS></Section></Sections></Layer></Layers></GIS>");
    auto viewer = MakeViewer();
    viewer->Open(path);
    // The transparency of 70 is read through the link.
    ASSERT_EQ(viewer->Get("a")->Transparency(), 70);
    viewer->Get("a")->SetTransparency(45);
    viewer->SaveProject();
    // The linked file keeps its bytes, the link stays a link, and no backup appears beside it.
    EXPECT_EQ(Folder::Read(target), outside);
    EXPECT_TRUE(QFileInfo(dir.Path("city/a.pts.ini")).isSymLink());
    EXPECT_FALSE(QFile::exists(dir.Path("city/a.pts.~ini")));
    // The changed transparency is stored in the project's entry for a instead.
    EXPECT_EQ(Dump(path).value("GIS/Layers/Layer(a)/Sections/Section/Transparency"), "45");
}

// Save As from XML to INI keeps the layer's caption and the group's caption and collapsed flag.
TEST_F(ProjectSaveTest, SaveAsAnotherFormKeepsLayersAndGroups)
{
    dir.Points("a.pts");
    const QString xml = dir.Write(
        "city.gisproject",
        "<GIS><Viewer/><Layers><Layer Name=\"a\" Path=\"a.pts\"><Sections><Section>"
        "<Caption>Parcels</Caption><CS><EPSG>31983</EPSG></CS></Section></Sections></Layer></"
        "Layers>"
        "<Hierarchy><Groups><Group Name=\"g\" Caption=\"Group g\" Collapsed=\"YES\" Active=\"YES\">"
        "<Layers><Layer Name=\"a\"/></Layers></Group></Groups></Hierarchy></GIS>");
    auto viewer = MakeViewer();
    viewer->Open(xml);
    const QString ini = dir.Path("city.gisgp");
    viewer->SaveProjectAs(ini);

    auto back = MakeViewer();
    back->Open(ini);
    ASSERT_NE(back->Get("a"), nullptr);
    EXPECT_EQ(back->Get("a")->Caption(), "Parcels");
    const TGIS_HierarchyGroup* g = back->Hierarchy().FindGroup("g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Caption(), "Group g");
    EXPECT_TRUE(g->Collapsed());
    ASSERT_EQ(g->LayersCount(), 1);
    // A name with neither project extension makes Save As throw.
    EXPECT_THROW(viewer->SaveProjectAs(dir.Path("city.txt")), EGIS_Exception);
}

} // namespace
