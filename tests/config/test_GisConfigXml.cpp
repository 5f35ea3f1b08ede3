/*
 * Exercises the XML configuration classes: TGIS_ConfigXml for a single-layer style file and
 * TGIS_ConfigProjectXml for a project that lists layers, a viewer block and a hierarchy. Each test
 * writes XML into the fixture's temporary directory, opens it, picks a target with SetLayer and
 * SetSection, then reads or writes typed keys. It checks the resulting tree through XmlObj() with
 * the Child and Count helpers. Keys resolve against whichever layer and section were selected
 * last, so the order of those calls matters. Other tests cover saving: backups, replacing the file
 * by rename, failure keeping MustSave, and bad input leaving the content unchanged.
 */
#include "GisConfigXml.h"
#include "GisXmlDoc.h"
#include "GisXmlSax.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "gis/GisHierarchy.h"
#include "gis/GisLayer.h"
#include "gis/GisViewer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so a backup that was never made compares
// equal to empty rather than failing inside the helper.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The layer is marked Persistent because BuildProject lists only such layers; the InMemory layer
// in that test is dropped.
std::unique_ptr<TGIS_Layer> NamedLayer(const QString& name, const QString& path = QString())
{
    auto layer = std::make_unique<TGIS_Layer>();
    layer->SetName(name);
    layer->SetPath(path);
    layer->SetSubType({TGIS_LayerSubType::Persistent});
    return layer;
}

// Skips non-element children such as comments and text, and yields nullptr for a null node, so
// calls can be chained and a missing link anywhere gives nullptr at the end.
const IXMLNode* Child(const IXMLNode* node, const QString& name)
{
    for (int i = 0; node && i < node->ChildNodes()->Count(); ++i) {
        const IXMLNode* c = node->ChildNodes()->Get(i);
        if (c->NodeType() == ntElement && c->NodeName() == name)
            return c;
    }
    return nullptr;
}

// Counts direct element children only; a null node counts as 0.
int Count(const IXMLNode* node, const QString& name)
{
    int n = 0;
    for (int i = 0; node && i < node->ChildNodes()->Count(); ++i) {
        const IXMLNode* c = node->ChildNodes()->Get(i);
        if (c->NodeType() == ntElement && c->NodeName() == name)
            ++n;
    }
    return n;
}

// Each test gets a fresh QTemporaryDir, which is removed with the fixture.
class ConfigXmlTest : public ::testing::Test
{
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Truncates and rewrites the file, then opens it as a project with no layer bound. EXPECT is
    // used instead of ASSERT because ASSERT cannot appear in a function that returns a value.
    std::unique_ptr<TGIS_ConfigProjectXml> Project(const QByteArray& xml,
                                                   const QString& name = "city.gisproject")
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml);
        f.close();
        return std::make_unique<TGIS_ConfigProjectXml>(nullptr, Path(name));
    }
    QTemporaryDir dir;
};

// In the file text each name, path and Config holds doubled backslashes. Name and Path decode to
// single ones, Config is returned undecoded, and B and C have no Config. Layer a has two sections
// with K set to a0 and a1.
const QByteArray kThreeLayers =
    "<GIS><Viewer><Title>t</Title></Viewer><Layers>"
    "<Layer Name=\"a\\\\b\" Path=\"..\\\\data\\\\a.shp\"><Config>..\\\\st\\\\a.gisstyle</Config>"
    "<Sections><Section><K>a0</K></Section><Section><K>a1</K></Section></Sections></Layer>"
    "<Layer Name=\"B\" Path=\"b.shp\"/><Layer Name=\"C\" Path=\"c.shp\"/></Layers>"
    "<Hierarchy/></GIS>";

} // namespace

TEST_F(ConfigXmlTest, NewStyleFileStartsWithTheSingleLayer)
{
    // The file does not exist yet, so the object starts from a fresh document holding one Layer
    // with an empty Sections element.
    TGIS_ConfigXml cfg(nullptr, Path("roads.gisstyle"));
    EXPECT_EQ(cfg.Version(), 11000);
    EXPECT_EQ(cfg.ConfigFormat(), TGIS_ConfigFormat::Xml);
    EXPECT_FALSE(cfg.IsProject());
    // -1 marks a style file, as opposed to a project with zero layers.
    EXPECT_EQ(cfg.PrjLayersCount(), -1);
    EXPECT_EQ(cfg.ReadInteger("Transparency", 7), 7);
    const IXMLNode* layer = Child(cfg.XmlObj()->Root(), "Layer");
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(Child(layer, "Sections"), nullptr);
    EXPECT_EQ(Count(Child(layer, "Sections"), "Section"), 0);
    EXPECT_FALSE(cfg.MustSave());
    // 50 differs from the default 100, so a Transparency node is created directly under the layer,
    // since no section is selected yet.
    cfg.WriteInteger("Transparency", 50, 100);
    EXPECT_NE(Child(layer, "Transparency"), nullptr);
    // Returns false because section 0 did not exist. With the second argument true, the next write
    // still lands in a new Section element.
    EXPECT_FALSE(cfg.SetSection(0, true));
    cfg.WriteInteger("Marker.Size", 3, 0);
    EXPECT_NE(Child(Child(Child(Child(layer, "Sections"), "Section"), "Marker"), "Size"), nullptr);
    EXPECT_TRUE(cfg.SetSection(0, false));

    // Whatever layer is asked for, the file's single layer and its section 0 are
    // selected; the key written before the section existed stays in the layer.
    auto other = NamedLayer("other");
    cfg.SetLayer(other.get());
    EXPECT_EQ(cfg.XmlObj()->ActiveLayer(), layer);
    EXPECT_EQ(cfg.ReadInteger("Marker.Size", 0), 3);
    // Reads now go to section 0, where Transparency was never written, so the default comes back.
    EXPECT_EQ(cfg.ReadInteger("Transparency", 0), 0);
    EXPECT_NE(Child(layer, "Transparency"), nullptr);
}

TEST_F(ConfigXmlTest, LayerWithManyAttributesOnLinesOfTheirOwnOpens)
{
    // As a program that writes one attribute a line saves a layer.
    QByteArray layer = "<GIS><Layers>\n    <Layer\n      Name=\"lotes\"\n      Path=\"lotes.shp\"";
    // Adds Extra0 to Extra23; with Name and Path the element carries 26 attributes.
    for (int i = 0; i < 24; ++i)
        layer += "\n      Extra" + QByteArray::number(i) + "=\"x" + QByteArray::number(i) + "\"";
    layer += ">\n      <Sections><Section><K>k0</K></Section></Sections>\n    </Layer>\n"
             "  </Layers></GIS>\n";
    auto cfg = Project(layer);
    EXPECT_EQ(cfg->PrjLayersCount(), 1);
    // Project layer indices start at 1.
    EXPECT_EQ(cfg->PrjLayerName(1), "lotes");
    EXPECT_EQ(cfg->PrjLayerPath(1), "lotes.shp");
    auto lotes = NamedLayer("lotes");
    cfg->SetLayer(lotes.get());
    EXPECT_EQ(cfg->ReadString("K", ""), "k0");
    const IXMLNode* node = cfg->XmlObj()->ActiveLayer();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->AttributeNodes()->Count(), 26);
    EXPECT_EQ(node->Attributes("Extra23").AsString(), "x23");
}

TEST_F(ConfigXmlTest, ProjectListsLayersDecoded)
{
    auto cfg = Project(kThreeLayers);
    EXPECT_TRUE(cfg->IsProject());
    EXPECT_EQ(cfg->PrjLayersCount(), 3);
    EXPECT_EQ(cfg->PrjLayerName(1), "a\\b");
    EXPECT_EQ(cfg->PrjLayerPath(1), "..\\data\\a.shp");
    EXPECT_EQ(cfg->PrjLayerConfig(1), "..\\\\st\\\\a.gisstyle"); // as stored
    // With no Config element, the layer's path is returned in its place.
    EXPECT_EQ(cfg->PrjLayerConfig(2), "b.shp");
    // Indices outside 1 to 3 return an empty string instead of raising.
    EXPECT_EQ(cfg->PrjLayerName(4), "");
    EXPECT_EQ(cfg->PrjLayerPath(0), "");

    // A null layer selects the Viewer element, where project-wide keys such as Title live.
    cfg->SetLayer(nullptr);
    EXPECT_EQ(cfg->XmlObj()->ActiveNode(), Child(cfg->XmlObj()->Root(), "Viewer"));
    EXPECT_EQ(cfg->ReadString("Title", ""), "t");
    auto a = NamedLayer("A\\B"); // stored encoded, letter case ignored
    cfg->SetLayer(a.get());
    EXPECT_EQ(cfg->ReadString("K", ""), "a0");
    EXPECT_TRUE(cfg->SetSection(1, false));
    EXPECT_EQ(cfg->ReadString("K", ""), "a1");
    // Layer a has only sections 0 and 1.
    EXPECT_FALSE(cfg->SetSection(2, false));
    auto missing = NamedLayer("Z");
    // An unknown layer leaves no active node: reads return the default, and writes add nothing, so
    // the layer count stays 3.
    cfg->SetLayer(missing.get());
    EXPECT_EQ(cfg->ReadString("K", "none"), "none");
    cfg->WriteString("K", "lost", "");
    EXPECT_EQ(cfg->XmlObj()->GetLayersCount(), 3);
}

TEST_F(ConfigXmlTest, WriteRuleAndCustomData)
{
    TGIS_ConfigXml cfg(nullptr, Path("l.gisstyle"));
    // "abc" differs from its default only in letter case, and no node is stored, so the read falls
    // back to its own default "dflt".
    cfg.WriteString("Caption", "abc", "ABC");
    EXPECT_EQ(cfg.ReadString("Caption", "dflt"), "dflt");
    cfg.WriteString("Caption", "a\\b", "");
    // At the XmlObj level the value is stored with its backslash doubled; the config-level read
    // decodes it back.
    EXPECT_EQ(cfg.XmlObj()->ReadString("Caption", ""), "a\\\\b");
    EXPECT_EQ(cfg.ReadString("Caption", ""), "a\\b");

    core::TStringList custom({"a=1", "b.c=2"});
    // A dotted name becomes nested elements, so "b.c=2" is stored as a c element inside b.
    cfg.WriteCustomData("Custom", custom);
    const IXMLNode* layer = cfg.XmlObj()->ActiveNode();
    const IXMLNode* node = Child(layer, "Custom");
    ASSERT_NE(node, nullptr);
    EXPECT_NE(Child(node, "a"), nullptr);
    EXPECT_NE(Child(Child(node, "b"), "c"), nullptr);
    core::TStringList back({"kept=k"});
    // Entries are merged into the list: "kept" survives, and the nested value comes back as the
    // dotted name b.c with no separate b entry.
    cfg.ReadCustomData("Custom", back);
    EXPECT_EQ(back.Values("a"), "1");
    EXPECT_EQ(back.Values("b.c"), "2");
    EXPECT_EQ(back.IndexOfName("b"), -1);
    EXPECT_EQ(back.Values("kept"), "k");
    // Writing an empty list removes the Custom element entirely.
    cfg.WriteCustomData("Custom", core::TStringList());
    EXPECT_EQ(Child(layer, "Custom"), nullptr);
}

TEST_F(ConfigXmlTest, ZonesStopAtAnEmptyEntryAndKeepBackslashes)
{
    const QString path = Path("z.gisstyle");
    {
        TGIS_ConfigXml cfg(nullptr, path);
        // The empty third entry ends the zone, so "z" is never stored.
        cfg.WriteZone("Pixel.RedZone", core::TStringList({"x\\1", "y", "", "z"}),
                      core::TStringList());
        cfg.Save();
    }
    // Three load-and-save cycles show that the backslash in "x\1" does not double on each round.
    for (int cycle = 0; cycle < 3; ++cycle) {
        TGIS_ConfigXml cfg(nullptr, path);
        core::TStringList zone;
        cfg.ReadZone("Pixel.RedZone", zone);
        ASSERT_EQ(zone.ToStringList(), QStringList({"x\\1", "y"})) << "cycle " << cycle;
        cfg.WriteZone("Pixel.RedZone", zone, core::TStringList());
        cfg.Save();
    }
    TGIS_ConfigXml cfg(nullptr, path);
    const IXMLNode* zone = Child(Child(Child(cfg.XmlObj()->Root(), "Layer"), "Pixel"), "RedZone");
    EXPECT_EQ(Count(zone, "Zone"), 2);
}

TEST_F(ConfigXmlTest, SectionsKeepTheirOwnZonesAndKeysAfterAZoneStayInTheSection)
{
    const QString path = Path("zones.gisproject");
    auto layer = NamedLayer("L");
    {
        TGIS_ConfigProjectXml cfg(nullptr, path);
        // AddLayer creates the layer entry that SetLayer then finds by name.
        cfg.XmlObj()->AddLayer("L", "l.shp");
        cfg.SetLayer(layer.get());
        // Section 0 does not exist in the new project; true creates it on the following write.
        cfg.SetSection(0, true);
        cfg.WriteZone("Pixel.RedZone", core::TStringList({"1,2"}), core::TStringList());
        cfg.WriteInteger("Line.Width", 4, 0);
        cfg.SetSection(1, true);
        cfg.WriteZone("Pixel.RedZone", core::TStringList({"5,6", "7"}), core::TStringList());
        cfg.WriteInteger("Line.Width", 9, 0);
        cfg.Save();
    }
    TGIS_ConfigProjectXml cfg(nullptr, path);
    cfg.SetLayer(layer.get());
    const QStringList zones[] = {{"1,2"}, {"5,6", "7"}};
    const int widths[] = {4, 9};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(cfg.SetSection(i, false));
        core::TStringList zone;
        cfg.ReadZone("Pixel.RedZone", zone);
        EXPECT_EQ(zone.ToStringList(), zones[i]) << "section " << i;
        EXPECT_EQ(cfg.ReadInteger("Line.Width", 0), widths[i]) << "section " << i;
    }
    // Section 0's zone has one entry and section 1's has two, so the single Zone here belongs to
    // section 0. Line.Width written after it must not be nested inside the RedZone element.
    const IXMLNode* red =
        Child(Child(Child(Child(cfg.XmlObj()->Root(), "Layers"), "Layer"), "Pixel"), "RedZone");
    EXPECT_EQ(Count(red, "Zone"), 1);
    EXPECT_EQ(Child(red, "Line"), nullptr);
}

TEST_F(ConfigXmlTest, SaveMakesABackupOnlyWhenSomethingChanged)
{
    const QString path = Path("city.gisproject");
    const QString backup = Path("city.~gisproject");
    auto cfg = Project(kThreeLayers);
    const QByteArray original = ReadAll(path);
    // Nothing changed since loading, so Save neither writes nor makes a backup, and the bytes stay
    // identical.
    cfg->Save();
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_EQ(ReadAll(path), original);

    cfg->SetLayer(nullptr);
    cfg->WriteString("Title", "new", "");
    cfg->Save();
    EXPECT_FALSE(cfg->MustSave());
    // The backup gets the extension with "~" prefixed and holds the text as it was before this
    // save.
    EXPECT_EQ(ReadAll(backup), original);
    const QByteArray second = ReadAll(path);
    EXPECT_TRUE(second.contains("new"));

    // A second name for the file sees whether it is rewritten in place.
    const QString alias = Path("alias.gisproject");
    // POSIX hard link: both names share one file until Save replaces the path with a new file.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(alias).constData()), 0);
    cfg->WriteString("Title", "newer", "");
    cfg->Save();
    EXPECT_EQ(ReadAll(backup), second);
    // If Save had overwritten the file in place, the alias would show "newer" too.
    EXPECT_EQ(ReadAll(alias), second) << "the new text must be written beside and renamed";
    EXPECT_TRUE(ReadAll(path).contains("newer"));
}

TEST_F(ConfigXmlTest, FailedSaveRaisesAndKeepsMustSave)
{
    // The folder does not exist, so writing the file must fail.
    TGIS_ConfigXml cfg(nullptr, Path("missing/folder/l.gisstyle"));
    cfg.WriteInteger("A", 1, 0);
    // The exception propagates, and the pending change still counts as unsaved.
    EXPECT_THROW(cfg.Save(), core::Exception);
    EXPECT_TRUE(cfg.MustSave());
}

TEST_F(ConfigXmlTest, ABadTextOrFileLeavesTheContentAsItWas)
{
    auto cfg = Project(kThreeLayers);
    core::TStringList before;
    cfg->GetStrings(before);
    // An unclosed element fails to parse; the previous tree stays in place.
    EXPECT_THROW(cfg->SetStrings(core::TStringList({"<GIS><Layers>"})), core::Exception);
    core::TStringList after;
    cfg->GetStrings(after);
    EXPECT_EQ(after.ToStringList(), before.ToStringList());
    EXPECT_EQ(cfg->PrjLayersCount(), 3);

    QFile f(Path("city.gisproject"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<GIS><Layers><Layer Name=\"x\"");
    f.close();
    // Rereading a truncated file raises and keeps the three layers already loaded.
    EXPECT_THROW(cfg->Reread(), core::Exception);
    EXPECT_EQ(cfg->PrjLayersCount(), 3);
}

TEST_F(ConfigXmlTest, ANamedSectionDoesNotCaptureWritesAfterASelection)
{
    auto cfg = Project(kThreeLayers);
    // Selects a top-level element by name; later reads and writes go to Connector until another
    // selection.
    cfg->SetSection(QString("Connector"));
    cfg->WriteString("Url", "http://x", "");
    EXPECT_EQ(cfg->ReadString("Url", ""), "http://x");
    auto b = NamedLayer("B");
    cfg->SetLayer(b.get());
    // After selecting a layer section, K must go to layer B's section 0 and not to Connector.
    cfg->SetSection(0, true);
    cfg->WriteString("K", "b0", "");
    EXPECT_EQ(cfg->ReadString("K", ""), "b0");
    EXPECT_EQ(Child(Child(cfg->XmlObj()->Root(), "Connector"), "K"), nullptr);
}

TEST_F(ConfigXmlTest, SectionValuesAndUnsupportedGroupClearing)
{
    auto cfg = Project("<GIS><Connector><Url>u</Url><Auth><User>x</User></Auth></Connector></GIS>");
    core::TStringList values;
    // Nested elements are flattened to dotted names, so Auth/User is listed as "Auth.User" and
    // Auth gets no entry of its own.
    cfg->ReadSectionValues("Connector", values);
    EXPECT_EQ(values.Values("Url"), "u");
    EXPECT_EQ(values.Values("Auth.User"), "x");
    EXPECT_EQ(values.IndexOfName("Auth"), -1);
    // XML configs do not support clearing groups; the call raises an assertion failure instead of
    // doing nothing.
    EXPECT_THROW(cfg->ClearGroups(), core::EAssertionFailed);
    EXPECT_FALSE(cfg->SetGroupSection(0));
}

TEST_F(ConfigXmlTest, BuildProjectListsPersistentLayersAndKeepsTheirConfig)
{
    auto cfg = Project(kThreeLayers);
    TGIS_Viewer viewer;
    // Layer paths are absolute inside the temporary directory; BuildProject stores them relative
    // to the project file.
    viewer.Add(NamedLayer("C", Path("c.shp")));
    auto temp = NamedLayer("Temp", Path("t.shp"));
    // Changing the subtype to InMemory keeps this layer out of the project listing.
    temp->SetSubType({TGIS_LayerSubType::InMemory});
    viewer.Add(std::move(temp));
    auto a = NamedLayer("a\\b", Path("sub/a.shp"));
    a->CreateSubLayers().Add(NamedLayer("s", Path("sub/s.shp")));
    viewer.Add(std::move(a));

    // The layer list is rebuilt from the viewer in viewer order: C, then a\b. Config is kept from
    // the old entry of the same name.
    cfg->BuildProject(&viewer);
    EXPECT_TRUE(cfg->MustSave());
    ASSERT_EQ(cfg->PrjLayersCount(), 2);
    EXPECT_EQ(cfg->PrjLayerName(1), "C");
    EXPECT_EQ(cfg->PrjLayerName(2), "a\\b");
    // "sub/a.shp" is stored relative with backslash separators.
    EXPECT_EQ(cfg->PrjLayerPath(2), "sub\\a.shp");
    EXPECT_EQ(cfg->PrjLayerConfig(2), "..\\\\st\\\\a.gisstyle");
    EXPECT_EQ(cfg->PrjLayerConfig(1), "c.shp");
    // At the XmlObj level layers are counted from 0, so index 1 is a\b, the second project layer.
    cfg->XmlObj()->SetLayer(1);
    cfg->XmlObj()->SetSubLayer("s");
    // Sub-layer paths are written with the same relative, backslash form, and appear encoded with
    // doubled backslashes.
    EXPECT_EQ(cfg->XmlObj()->ReadAttribute("Path", ""), "sub\\\\s.shp");
    // The old sections are gone: the layers write them again.
    cfg->XmlObj()->SetLayer(1);
    // The rebuilt entry has no sections until the layers write their settings again.
    EXPECT_FALSE(cfg->XmlObj()->SetSection(0, false));
    const IXMLNode* root = cfg->XmlObj()->Root();
    // Root children must come out as Viewer, Layers, Hierarchy, in that order.
    EXPECT_EQ(root->ChildNodes()->Get(0)->NodeName(), "Viewer");
    EXPECT_EQ(root->ChildNodes()->Get(1)->NodeName(), "Layers");
    EXPECT_EQ(root->ChildNodes()->Get(2)->NodeName(), "Hierarchy");
}

TEST_F(ConfigXmlTest, HierarchyGroupsAreWrittenAndReadBack)
{
    // The "Old" group must be replaced, not kept beside the new one.
    auto cfg = Project("<GIS><Viewer/><Layers/><Hierarchy><Groups><Group Name=\"Old\"/></Groups>"
                       "</Hierarchy></GIS>");
    TGIS_Viewer viewer;
    TGIS_Layer* l1 = viewer.Add(NamedLayer("L1", Path("1.shp")));
    TGIS_Layer* l2 = viewer.Add(NamedLayer("L2", Path("2.shp")));
    TGIS_HierarchyGroup* top = viewer.Hierarchy().CreateGroup("Top");
    top->SetCaption("Top caption");
    top->SetCollapsed(true);
    top->AddLayer(l1);
    TGIS_HierarchyGroup* inner = top->CreateGroup("Inner");
    inner->SetActive(false);
    inner->AddLayer(l2);

    // Writes Top with its caption, collapsed flag and layer L1, and nested Inner with active false
    // and layer L2.
    cfg->WriteHierarchyGroups(&viewer);
    EXPECT_TRUE(cfg->MustSave());
    TGIS_ConfigHierarchy stored = cfg->ReadHierarchyGroups();
    ASSERT_NE(stored.Node, nullptr);
    const IXMLNode* groups = Child(stored.Node, "Groups");
    // Only the top-level group sits under Groups; Inner is nested inside it.
    ASSERT_EQ(Count(groups, "Group"), 1);

    TGIS_Viewer other;
    other.Add(NamedLayer("L1", Path("1.shp")));
    other.Add(NamedLayer("L2", Path("2.shp")));
    // Layers are matched by name, so a second viewer with the same names gets the same tree.
    LoadHierarchyFromXml(other.Hierarchy(), stored.Node, other);
    ASSERT_EQ(other.Hierarchy().GroupsCount(), 1);
    const TGIS_HierarchyGroup* g = other.Hierarchy().Groups(0);
    EXPECT_EQ(g->Name(), "Top");
    EXPECT_EQ(g->Caption(), "Top caption");
    EXPECT_TRUE(g->Collapsed());
    ASSERT_EQ(g->LayersCount(), 1);
    EXPECT_EQ(g->Layers(0)->Name(), "L1");
    ASSERT_EQ(g->GroupsCount(), 1);
    EXPECT_FALSE(g->Groups(0)->Active());
    EXPECT_EQ(g->Groups(0)->Layers(0)->Name(), "L2");

    // A project with no Hierarchy element reports a null node.
    auto plain = Project("<GIS/>", "none.gisproject");
    EXPECT_EQ(plain->ReadHierarchyGroups().Node, nullptr);
}

TEST_F(ConfigXmlTest, EveryKeyKindSurvivesSaveAndLoad)
{
    const QString path = Path("all.gisproject");
    auto layer = NamedLayer("L");
    const TGIS_FontStyles fonts{TGIS_FontStyle::Bold, TGIS_FontStyle::StrikeOut};
    {
        TGIS_ConfigProjectXml cfg(nullptr, path);
        cfg.XmlObj()->AddLayer("L", "l.shp");
        // Project-wide keys go under Viewer, so the layer must be deselected first.
        cfg.SetLayer(nullptr);
        cfg.WriteFloat("VisibleExtent.XMin", -12.5, 0);
        cfg.SetLayer(layer.get());
        cfg.SetSection(0, true);
        cfg.WriteColor("Area.Color", TGIS_Color::Black, TGIS_Color::Silver);
        cfg.WriteFontStyle("Label.Font.Style", fonts, {});
        // XML special characters, quotes and CRLF must survive saving and loading unchanged.
        cfg.WriteString("Query", "a<b & \"c\"\r\nd", "");
        cfg.WritePosition("Label.Position", {TGIS_LabelPosition::Flow}, {});
        cfg.WriteBoolean("Visible", false, true);
        cfg.WriteZone("Pixel.GrayMapZone", core::TStringList({"1,2", "3"}), core::TStringList());
        cfg.SetSection(1, true);
        cfg.WriteInteger("Line.Width", -3, 0);
        cfg.Save();
    }
    TGIS_ConfigProjectXml cfg(nullptr, path);
    cfg.SetLayer(nullptr);
    EXPECT_DOUBLE_EQ(cfg.ReadFloat("VisibleExtent.XMin", 0), -12.5);
    cfg.SetLayer(layer.get());
    EXPECT_EQ(cfg.ReadColor("Area.Color", TGIS_Color::White), TGIS_Color::Black);
    EXPECT_EQ(cfg.ReadFontStyle("Label.Font.Style", {}), fonts);
    EXPECT_EQ(cfg.ReadString("Query", ""), "a<b & \"c\"\r\nd");
    EXPECT_EQ(cfg.ReadPosition("Label.Position", {}),
              TGIS_LabelPositions{TGIS_LabelPosition::Flow});
    EXPECT_FALSE(cfg.ReadBoolean("Visible", true));
    core::TStringList zone;
    cfg.ReadZone("Pixel.GrayMapZone", zone);
    EXPECT_EQ(zone.ToStringList(), QStringList({"1,2", "3"}));
    EXPECT_TRUE(cfg.SetSection(1, false));
    EXPECT_EQ(cfg.ReadInteger("Line.Width", 0), -3);
    // Only sections 0 and 1 were created.
    EXPECT_FALSE(cfg.SetSection(2, false));
}

TEST_F(ConfigXmlTest, SampleProjectReadsAndSurvivesLoadSaveLoad)
{
    const QString path = Path("city.gisproject");
    ASSERT_TRUE(QFile::copy(FPC_TEST_DATA_DIR "/xml/city.gisproject", path));
    core::TStringList before;
    {
        TGIS_ConfigProjectXml cfg(nullptr, path);
        // The sample file's comment node sits among the Layer elements but is not counted.
        EXPECT_EQ(cfg.PrjLayersCount(), 2); // the comment is no layer
        EXPECT_EQ(cfg.PrjLayerPath(1), "..\\dados\\lotes.shp");
        EXPECT_EQ(cfg.PrjLayerConfig(1), "..\\estilos\\lotes.gisstyle");
        EXPECT_EQ(cfg.PrjLayerPath(2), "http://127.0.0.1:8080/wms?SERVICE=WMS&VERSION=1.3.0");
        cfg.SetLayer(nullptr);
        EXPECT_EQ(cfg.ReadInteger("CS.EPSG", 0), 4326);
        core::TStringList custom;
        cfg.ReadCustomData("Custom", custom);
        EXPECT_EQ(custom.Values("Note"), "a<b>");
        // Layer names match regardless of letter case.
        auto lotes = NamedLayer("LOTES");
        cfg.SetLayer(lotes.get());
        EXPECT_EQ(cfg.ReadString("Area.Color", ""), "ARGB:80FFFF00");
        core::TStringList zone;
        cfg.ReadZone("Pixel.GrayMapZone", zone);
        EXPECT_EQ(zone.ToStringList(), QStringList({"1,2", "3\\4"}));
        EXPECT_TRUE(cfg.SetSection(1, false));
        EXPECT_EQ(cfg.ReadString("Query", ""), "tipo = 1");
        cfg.GetStrings(before);
        cfg.WriteString("Query", "tipo = 1", ""); // same value: marks the file for saving
        cfg.Save();
    }
    TGIS_ConfigProjectXml again(nullptr, path);
    core::TStringList after;
    again.GetStrings(after);
    EXPECT_EQ(after.ToStringList(), before.ToStringList());
    // The backup holds the sample file's exact original bytes.
    EXPECT_EQ(ReadAll(Path("city.~gisproject")), ReadAll(FPC_TEST_DATA_DIR "/xml/city.gisproject"));
}

TEST_F(ConfigXmlTest, DeepStyleFileReadsItsValuesAndSavesInALinearSize)
{
    // Each level would cost its depth in path texts and indentation.
    const int depth = TGIS_SAXContentHandler::MaxDepth - 10;
    // Nests depth "a" elements inside Params of section 0, ending in the text "v".
    QByteArray xml = "<GIS><Layer><Sections><Section><Params>";
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    xml += "v";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    xml += "</Params></Section></Sections></Layer></GIS>";
    const QString path = Path("deep.gisstyle");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
    }
    auto layer = NamedLayer("x");
    // A style file selects its single layer whatever layer is passed.
    TGIS_ConfigXml cfg(layer.get(), path);
    ASSERT_TRUE(cfg.SetSection(0, false));
    core::TStringList values({"a=kept"});
    // The leaf comes back as "a.a.….a" with depth parts. The "a=kept" entry is dropped because the
    // intermediate "a" has no value of its own.
    cfg.ReadCustomData("Params", values);
    QStringList leaf;
    for (int i = 0; i < depth; ++i)
        leaf << QStringLiteral("a");
    ASSERT_EQ(values.Count(), 1); // "a" has no value of its own: the entry goes
    EXPECT_EQ(values.Values(leaf.join('.')), "v");
    cfg.WriteString("Touched", "1", "");
    cfg.Save();
    const qint64 saved = ReadAll(path).size();
    // An output that repeated full paths or grew indentation per level would grow roughly with
    // depth squared and exceed this bound.
    EXPECT_LT(saved, 40 * xml.size());
    TGIS_ConfigXml again(layer.get(), path);
    ASSERT_TRUE(again.SetSection(0, false));
    core::TStringList back;
    again.ReadCustomData("Params", back);
    EXPECT_EQ(back.Values(leaf.join('.')), "v");
}

TEST_F(ConfigXmlTest, AProjectThatDecodesToNothingFailsToOpenAndIsKept)
{
    struct Row
    {
        QByteArray bytes;
        QString error; // the end of the message; empty: any parse error
    };
    // A byte-order mark over ASCII text does not decode; an empty file holds no
    // element at all.
    const Row rows[] = {{QByteArray("\xFF\xFE") + kThreeLayers, QString()},
                        {QByteArray(), "The document has no root element."}};
    for (const Row& r : rows) {
        const QString path = Path("city.gisproject");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(r.bytes);
        }
        try {
            // Opening must throw; reaching the next line means the file was accepted.
            TGIS_ConfigProjectXml cfg(nullptr, path);
            ADD_FAILURE() << "opened " << r.bytes.size() << " bytes";
        } catch (const EGIS_Exception& e) {
            // An empty expected text matches any message, because every string ends with an empty
            // string.
            EXPECT_TRUE(e.Message().endsWith(r.error)) << e.Message().toStdString();
        }
        // A failed open must leave the file byte for byte as it was.
        EXPECT_EQ(ReadAll(path), r.bytes);
    }
}
