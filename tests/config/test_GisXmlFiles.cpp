#include "GisXmlDoc.h"
#include "GisXmlFiles.h"
#include "core/Exceptions.h"
#include "gis/GisHierarchy.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets its own QTemporaryDir, removed with the fixture, so files written by one test are
// never seen by another.
class XmlFileTest : public ::testing::Test
{
protected:
    /// A file object over the given document text.
    std::unique_ptr<TGIS_XmlFile> Open(const QByteArray& xml)
    {
        // Every call uses the same file name, so a second Open in one test replaces the first
        // file; Truncate keeps a shorter text from leaving the old tail behind.
        const QString path = dir.filePath("f.gisproject");
        QFile f(path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml);
        f.close();
        // Parsing happens in the constructor, so a broken document throws here and Open never
        // returns an object.
        return std::make_unique<TGIS_XmlFile>(path);
    }
    QTemporaryDir dir;
};

QStringList Lines(const TGIS_XmlFile& file)
{
    core::TStringList lines;
    file.GetStrings(lines);
    return lines.ToStringList();
}

// Only element nodes whose name matches exactly are counted, so a count does not depend on
// comments or indentation in the text.
int ElementChildren(const IXMLNode* node, const QString& name)
{
    int n = 0;
    for (int i = 0; i < node->ChildNodes()->Count(); ++i) {
        const IXMLNode* c = node->ChildNodes()->Get(i);
        if (c->NodeType() == ntElement && c->NodeName() == name)
            ++n;
    }
    return n;
}

const IXMLNode* Child(const IXMLNode* node, const QString& name)
{
    // The null check sits in the loop condition, so Child(Child(x, "A"), "B") yields nullptr
    // instead of crashing when "A" is absent.
    for (int i = 0; node && i < node->ChildNodes()->Count(); ++i) {
        const IXMLNode* c = node->ChildNodes()->Get(i);
        if (c->NodeType() == ntElement && c->NodeName() == name)
            return c;
    }
    return nullptr;
}

} // namespace

TEST_F(XmlFileTest, MissingFileGivesAnEmptyGisRoot)
{
    TGIS_XmlFile file(dir.filePath("none.gisproject"));
    ASSERT_NE(file.Root(), nullptr);
    EXPECT_EQ(file.Root()->NodeName(), "GIS");
    // The root is empty before GetLayersCount runs, and exactly one Layers element is expected
    // after it, so the order of these checks matters.
    EXPECT_EQ(file.Root()->ChildNodes()->Count(), 0);
    EXPECT_EQ(file.GetLayersCount(), 0);
    EXPECT_EQ(ElementChildren(file.Root(), "Layers"), 1);
    // Neither construction nor reading writes anything to disk; the file appears only when
    // UpdateFile is called.
    EXPECT_FALSE(QFile::exists(dir.filePath("none.gisproject")));
}

TEST_F(XmlFileTest, AForeignRootIsKept)
{
    auto file = Open("<Other><Layers><Layer Name=\"a\" Path=\"p\"/></Layers></Other>");
    EXPECT_EQ(file->Root()->NodeName(), "Other");
    EXPECT_EQ(file->GetLayersCount(), 1);
    // "A" finds the layer named "a": layer names compare without regard to case, even under a root
    // that is not GIS.
    file->SetLayer("A");
    EXPECT_EQ(file->ReadAttribute("Path", ""), "p");
}

TEST_F(XmlFileTest, BrokenFileRaisesAndSetStringsKeepsTheDocument)
{
    EXPECT_THROW(Open("<GIS><Viewer><A>1</A>"), core::Exception); // truncated
    auto file = Open("<GIS><Viewer><A>1</A></Viewer></GIS>");
    const QStringList before = Lines(*file);
    // A rejected text leaves the previous document in place: the lines are unchanged and the
    // viewer key can still be read.
    EXPECT_THROW(file->SetStrings(core::TStringList({"<GIS><Viewer>"})), core::Exception);
    EXPECT_EQ(Lines(*file), before);
    file->SetViewer();
    EXPECT_EQ(file->ReadString("A", ""), "1");
}

TEST_F(XmlFileTest, KeyValuesPreferCData)
{
    auto file = Open("<GIS><Viewer><C><![CDATA[a<b]]>tail</C><T>text</T><E><X>1</X></E>"
                     "<CS><WKT>w</WKT></CS></Viewer></GIS>");
    file->SetViewer();
    // CDATA wins over plain text in the same element: "a<b" is returned, not "tail".
    EXPECT_EQ(file->ReadString("C", "d"), "a<b");
    EXPECT_EQ(file->ReadString("T", "d"), "text");
    // An element holding only child elements yields an empty string, not the default.
    EXPECT_EQ(file->ReadString("E", "d"), "");
    EXPECT_EQ(file->ReadString("E.X", "d"), "1");
    EXPECT_EQ(file->ReadString("CS.EPSG", "nil"), "nil");
    EXPECT_EQ(file->ReadString("Missing.EPSG", "nil"), "nil");
    // A key with an empty first part finds nothing and yields the default.
    EXPECT_EQ(file->ReadString(".lead", "nil"), "nil");
    file->SetActiveNode(QString());
    EXPECT_EQ(file->ReadString("T", "none"), "none");
    // With no cursor, reads return the default and writes are dropped; the viewer still holds
    // "text" afterwards.
    file->WriteString("T", "x"); // no cursor: nothing
    file->SetViewer();
    EXPECT_EQ(file->ReadString("T", ""), "text");
}

TEST_F(XmlFileTest, DottedKeysAreNestedElementsWrittenOnce)
{
    TGIS_XmlFile file(dir.filePath("n.gisproject"));
    file.SetViewer();
    file.WriteString("VisibleExtent.XMin", "1");
    // The second write replaces the value instead of adding a second XMin, and XMax goes into the
    // same VisibleExtent.
    file.WriteString("VisibleExtent.XMin", "2");
    file.WriteString("VisibleExtent.XMax", "3");
    const IXMLNode* viewer = file.ActiveNode();
    ASSERT_EQ(ElementChildren(viewer, "VisibleExtent"), 1);
    // The viewer of a new file was empty, so its first child is the VisibleExtent just created.
    const IXMLNode* extent = viewer->ChildNodes()->Get(0);
    EXPECT_EQ(ElementChildren(extent, "XMin"), 1);
    EXPECT_EQ(file.ReadString("VisibleExtent.XMin", ""), "2");
    // Writing a dotted key does not leave the cursor on the nested element.
    EXPECT_EQ(file.ActiveNode(), viewer);

    // Only the leaf element is removed; its sibling XMax and their parent stay.
    file.DeleteKey("VisibleExtent.XMin");
    EXPECT_EQ(file.ReadString("VisibleExtent.XMin", "gone"), "gone");
    EXPECT_EQ(file.ReadString("VisibleExtent.XMax", ""), "3");
    // Deleting a key that does not exist is a no-op and must not throw.
    file.DeleteKey("Nothing.Here");
}

TEST_F(XmlFileTest, DeleteKeyRemovesOnlyTheLastOfTwoSiblings)
{
    auto file = Open("<GIS><Viewer><K>first</K><K>second</K></Viewer></GIS>");
    file->SetViewer();
    // With two same-named siblings, the last one is removed, and reads then find the first.
    file->DeleteKey("K");
    EXPECT_EQ(ElementChildren(file->ActiveNode(), "K"), 1);
    EXPECT_EQ(file->ReadString("K", ""), "first");
}

TEST_F(XmlFileTest, SectionsAreSelectedAppendedAndCleared)
{
    auto file = Open("<GIS><Layers><Layer Name=\"Roads\" Path=\"r\"><Sections>"
                     "<Section><K>0</K></Section></Sections></Layer></Layers></GIS>");
    // Without a current layer there is nothing to select a section in, so this returns false.
    EXPECT_FALSE(file->SetSection(0, false)); // no current layer
    file->SetLayer("ROADS");
    ASSERT_NE(file->ActiveLayer(), nullptr);
    EXPECT_TRUE(file->SetSection(0, false));
    EXPECT_EQ(file->ReadString("K", ""), "0");
    // Only one section exists, so index 3 is not there and the call returns false. The append flag
    // still adds one section, making two, and the cursor moves into it.
    EXPECT_FALSE(file->SetSection(3, true));
    const IXMLNode* sections = file->ActiveNode()->ParentNode();
    EXPECT_EQ(ElementChildren(sections, "Section"), 2);
    file->WriteString("K", "1");
    // Index 1 is the section appended above, which now holds K=1.
    EXPECT_TRUE(file->SetSection(1, false));
    EXPECT_EQ(file->ReadString("K", ""), "1");
    file->SetSection(2, true);
    EXPECT_EQ(ElementChildren(sections, "Section"), 3);

    // ClearSections keeps only the first section with its keys. The cursor was in section 2, which
    // is removed, so it is cleared rather than left on a detached node.
    file->ClearSections();
    EXPECT_EQ(ElementChildren(sections, "Section"), 1);
    EXPECT_EQ(file->ActiveNode(), nullptr) << "the cursor was in a removed section";
    EXPECT_TRUE(file->SetSection(0, false));
    EXPECT_EQ(file->ReadString("K", ""), "0");
}

TEST_F(XmlFileTest, CommentsAndWhiteSpaceDoNotShiftIndices)
{
    auto file = Open("<GIS>\n  <Layers>\n    <!-- first -->\n    <Layer Name=\"a\" Path=\"pa\">\n"
                     "      <Sections>\n        <!-- s -->\n        <Section><K>0</K></Section>\n"
                     "        <!-- t -->\n        <Section><K>1</K></Section>\n      </Sections>\n"
                     "    </Layer>\n    <!-- second -->\n    <Layer Name=\"b\" Path=\"pb\"/>\n"
                     "  </Layers>\n</GIS>\n");
    // Only Layer elements count: the comments and indentation text between them do not take an
    // index.
    EXPECT_EQ(file->GetLayersCount(), 2);
    file->SetLayer(1);
    EXPECT_EQ(file->ReadAttribute("Name", ""), "b");
    file->SetLayer(0);
    EXPECT_EQ(file->ReadAttribute("Name", ""), "a");
    EXPECT_TRUE(file->SetSection(1, false));
    EXPECT_EQ(file->ReadString("K", ""), "1");
    EXPECT_FALSE(file->SetSection(2, false));
    file->ClearSections();
    EXPECT_TRUE(file->SetSection(0, false));
    EXPECT_EQ(file->ReadString("K", ""), "0");
    EXPECT_FALSE(file->SetSection(1, false));

    // An index past the end clears the cursor, so attribute reads fall back to their default.
    file->SetLayer(5);
    EXPECT_EQ(file->ActiveNode(), nullptr);
    EXPECT_EQ(file->ReadAttribute("Name", ""), "");
}

TEST_F(XmlFileTest, LayerListIsMatchedByExactElementName)
{
    // The list element must be named "Layers" exactly; "layers" is not found, unlike layer names,
    // which ignore case.
    auto file = Open("<GIS><layers><Layer Name=\"x\"/></layers></GIS>");
    EXPECT_EQ(file->GetLayersCount(), 0);
    file->SetLayer("x");
    EXPECT_EQ(file->ActiveLayer(), nullptr);
}

TEST_F(XmlFileTest, LayersAndSublayersAreAddedOnce)
{
    TGIS_XmlFile file(dir.filePath("n.gisproject"));
    file.AddLayer("Roads", "r.shp");
    // A name that differs only in case matches the existing layer: no second layer is added, and
    // its Path stays "r.shp".
    file.AddLayer("roads", "other.shp");
    EXPECT_EQ(file.GetLayersCount(), 1);
    EXPECT_EQ(file.ReadAttribute("Path", ""), "r.shp");
    file.AddSubLayer("S", "s.shp");
    file.AddSubLayer("s", "x");
    EXPECT_EQ(ElementChildren(Child(file.ActiveLayer(), "Sublayers"), "Sublayer"), 1);
    // No subsection exists yet, so this returns false, but it still appends one and moves the
    // cursor there; that is where K=v is written.
    EXPECT_TRUE(file.SetSubSection(0, true) == false);
    file.WriteString("K", "v");
    file.SetSubLayer("S");
    EXPECT_TRUE(file.SetSubSection(0, false));
    EXPECT_EQ(file.ReadString("K", ""), "v");

    // The single layer of a layer-configuration file.
    file.AddLayer(QString(), QString());
    EXPECT_EQ(file.ActiveLayer()->ParentNode(), file.Root());
    EXPECT_EQ(file.ActiveNode(), file.ActiveLayer());
}

TEST_F(XmlFileTest, LayersSetAsideStayOutOfLookupsAndGoBackWhereTheyAreToGo)
{
    auto names = [](TGIS_XmlFile& _file) {
        QStringList r;
        for (int i = 0; i < _file.GetLayersCount(); ++i) {
            _file.SetLayer(i);
            r << _file.ReadAttribute("Name", "") + "=" + _file.ReadAttribute("Path", "");
        }
        return r;
    };
    auto file = Open("<GIS><Layers><Layer Name=\"a\" Path=\"1\"/><Layer Name=\"b\" Path=\"2\"/>"
                     "<Layer Name=\"c\" Path=\"3\"><Sections><Section><K>v</K></Section>"
                     "</Sections></Layer></Layers></GIS>");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Layers 0 (a) and 2 (c) are taken out, and ClearLayers then drops only b. Adding c=new
        // and b=2 gives a list of two. PutBackLayers puts a at index 0 and the old c at index 3,
        // so the list is a, c=new, b=2, c=3.
        file->SetAsideLayers({0, 2});
        file->ClearLayers();
        file->AddLayer("c", "new");
        file->AddLayer("b", "2");
        EXPECT_EQ(names(*file), QStringList({"c=new", "b=2"}));
        file->PutBackLayers({0, 3});
        EXPECT_EQ(names(*file), QStringList({"a=1", "c=new", "b=2", "c=3"}));
        // Whole, with the keys below them.
        file->SetLayer(3);
        ASSERT_TRUE(file->SetSection(0, false));
        EXPECT_EQ(file->ReadString("K", ""), "v");

        // A new document (a copy of another's text) has no place set aside yet.
        core::TStringList text;
        text.SetText("<GIS><Layers><Layer Name=\"a\" Path=\"1\"/><Layer Name=\"b\" "
                     "Path=\"2\"/><Layer Name=\"c\" Path=\"3\"><Sections><Section><K>v</K>"
                     "</Section></Sections></Layer></Layers></GIS>");
        // Loading a fresh text must not keep the set-aside state, so the second round has to give
        // the same result from scratch.
        file->SetStrings(text);
    }
}

TEST_F(XmlFileTest, GroupsAreFoundAtAnyDepthAndNeverAsLayerEntries)
{
    auto file = Open("<GIS><Hierarchy><Groups><Group Name=\"Top\"><Layers><Layer Name=\"Deep\"/>"
                     "</Layers><Group Name=\"Mid\"><Group Name=\"deep\" Caption=\"c\"/></Group>"
                     "</Group></Groups></Hierarchy></GIS>");
    // "DEEP" matches the Group named "deep" nested two levels down, not the Layer named "Deep":
    // the search ignores case, looks at any depth and looks only at groups.
    file->SetGroup("DEEP");
    ASSERT_NE(file->ActiveGroup(), nullptr);
    EXPECT_EQ(file->ReadAttribute("Caption", ""), "c");
    file->SetGroup("Nope");
    EXPECT_EQ(file->ActiveGroup(), nullptr);
    // With no current group, AddGroupLayer adds nothing and does not create a root Layers list.
    file->AddGroupLayer("x"); // no current group: nothing is added anywhere
    EXPECT_EQ(file->ActiveNode(), nullptr);
    EXPECT_EQ(Child(file->Root(), "Layers"), nullptr);
}

TEST_F(XmlFileTest, AddGroupWritesAttributesAndMergesByName)
{
    TGIS_XmlFile file(dir.filePath("g.gisproject"));
    TGIS_HierarchyGroup top("Top");
    top.SetCaption("Caption");
    top.SetCollapsed(true);
    IXMLNode* element = file.AddGroup(nullptr, &top);
    // The group's flags are written as "True"/"False" attributes; Active is already "True"
    // although SetActive was never called.
    EXPECT_EQ(file.ReadAttribute("Collapsed", ""), "True");
    EXPECT_EQ(file.ReadAttribute("Active", ""), "True");
    file.AddGroupLayer("L1");
    // "l1" matches "L1", so the group keeps a single Layer entry.
    file.AddGroupLayer("l1");
    EXPECT_EQ(ElementChildren(Child(element, "Layers"), "Layer"), 1);
    TGIS_HierarchyGroup nested("Inner");
    file.AddGroup(element, &nested);
    EXPECT_EQ(file.ActiveGroup()->ParentNode(), element);
    top.SetActive(false);
    // Adding a group whose name already exists returns the same element and rewrites its
    // attributes, here Active becomes "False".
    EXPECT_EQ(file.AddGroup(nullptr, &top), element);
    EXPECT_EQ(file.ReadAttribute("Active", ""), "False");
    file.ClearGroups();
    // ClearGroups removes the groups and clears the cursor, so "Top" can no longer be found.
    EXPECT_EQ(file.ActiveGroup(), nullptr);
    file.SetGroup("Top");
    EXPECT_EQ(file.ActiveGroup(), nullptr);
}

TEST_F(XmlFileTest, SubSectionsAndNodeListing)
{
    TGIS_XmlFile file(dir.filePath("s.gisproject"));
    file.AddSubSection("Top", "Item");
    // Unlike layers, subsections are not merged: each call appends one more Item and moves the
    // cursor to it.
    file.AddSubSection("Top", "Item");
    const IXMLNode* top = Child(file.Root(), "Top");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(ElementChildren(top, "Item"), 2);
    EXPECT_EQ(file.ActiveNode(), top->ChildNodes()->Get(1));

    file.SetViewer();
    file.WriteString("Custom.Custom1.Sub", "a");
    file.WriteString("Custom.Custom2", "b");
    core::TStringList nodes({"stale"});
    // GetNodes clears the list first ("stale" is gone). It then lists descendant paths relative to
    // the key in document order, a parent before its children.
    file.GetNodes("Custom", nodes);
    EXPECT_EQ(nodes.ToStringList(), QStringList({"Custom1", "Custom1.Sub", "Custom2"}));
    // A key that is not there yields an empty list.
    file.GetNodes("Nothing", nodes);
    EXPECT_EQ(nodes.Count(), 0);
}

TEST_F(XmlFileTest, ZonesLiveBelowTheLayer)
{
    auto file =
        Open("<GIS><Layer><Pixel><GrayMapZone><Zone id=\"7\" v=\"b\"/><!-- c -->"
             "<Zone id=\"1\" v=\"a\"/><Zone id=\"2\"/></GrayMapZone></Pixel></Layer></GIS>");
    // The root already holds a Layer element, so the nameless AddLayer selects it; Pixel is found
    // below the cursor afterwards.
    file->AddLayer(QString(), QString());
    core::TStringList values({"kept"});
    // When the zone list is missing, the output list is left as it was.
    file->ReadZoneValues("Pixel.Missing", values);
    EXPECT_EQ(values.ToStringList(), QStringList({"kept"}));
    file->ReadZoneValues("Pixel.GrayMapZone", values);
    // Values come from each Zone's v attribute in document order, not sorted by id. A Zone without
    // v gives an empty string, and the comment is skipped.
    EXPECT_EQ(values.ToStringList(), QStringList({"b", "a", ""}));
    file->ClearZones("Pixel.GrayMapZone");
    file->ReadZoneValues("Pixel.GrayMapZone", values);
    EXPECT_EQ(values.Count(), 0);
    const IXMLNode* layer = file->ActiveNode();
    file->AddZone("Pixel.RedZone");
    // Each AddZoneValue appends a Zone with the given id to the list AddZone opened.
    file->AddZoneValue(1, "x");
    file->AddZoneValue(2, "y");
    file->ReadZoneValues("Pixel.RedZone", values);
    EXPECT_EQ(values.ToStringList(), QStringList({"x", "y"}));
    const IXMLNode* zone = Child(Child(layer, "Pixel"), "RedZone");
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->ChildNodes()->Get(1)->fget_Attribute("id").AsString(), "2");
    // The cursor stays on the layer: a key written next is no zone entry.
    EXPECT_EQ(file->ActiveNode(), layer);
    file->WriteString("After", "1");
    EXPECT_EQ(ElementChildren(layer, "After"), 1);
    EXPECT_EQ(ElementChildren(zone, "After"), 0);
}

TEST_F(XmlFileTest, GroupKeysFollowRemovalsAndReplacedGroups)
{
    auto file = Open("<GIS/>");
    file->SetViewer();
    file->WriteString("G.A", "1");
    file->WriteString("G.B", "2");
    EXPECT_EQ(file->ReadString("G.A", "none"), "1");
    EXPECT_EQ(file->ReadString("G.B", "none"), "2");
    // Deleting G removes the whole group, so a later read of G.B must not find a stale element.
    file->DeleteKey("G");
    EXPECT_EQ(file->ReadString("G.B", "none"), "none");
    file->WriteString("G.C", "3");
    file->WriteString("H.C", "4");
    EXPECT_EQ(file->ReadString("G.C", "none"), "3");
    EXPECT_EQ(file->ReadString("H.C", "none"), "4");
    // ClearActiveNode keeps the cursor but empties it. H.C reads as the default, and the next
    // write makes exactly one new H.
    file->ClearActiveNode();
    EXPECT_EQ(file->ReadString("H.C", "none"), "none");
    file->WriteString("H.D", "5");
    EXPECT_EQ(file->ReadString("H.D", "none"), "5");
    EXPECT_EQ(ElementChildren(file->ActiveNode(), "H"), 1);
}

TEST_F(XmlFileTest, EachSectionKeepsItsOwnZones)
{
    // The first section's list stays below the layer, where older files have it.
    auto file = Open("<GIS><Layers><Layer Name=\"L\"><Pixel><GrayMapZone><Zone id=\"1\" v=\"old\"/>"
                     "</GrayMapZone></Pixel></Layer></Layers></GIS>");
    file->SetLayer("L");
    core::TStringList values;
    // The layer has no sections, so index 0 is appended. Section 0 still reads the zone list
    // stored directly under the layer.
    file->SetSection(0, true); // appended: the layer had no sections
    file->ReadZoneValues("Pixel.GrayMapZone", values);
    EXPECT_EQ(values.ToStringList(), QStringList({"old"}));
    file->SetSection(1, true);
    file->ClearZones("Pixel.GrayMapZone");
    file->AddZone("Pixel.GrayMapZone");
    file->AddZoneValue(1, "second");
    file->SetSection(2, true);
    core::TStringList untouched({"kept"});
    // Section 2 has no list of its own yet, so the read leaves "kept" in place instead of falling
    // back to the layer-level list of section 0.
    file->ReadZoneValues("Pixel.GrayMapZone", untouched);
    EXPECT_EQ(untouched.ToStringList(), QStringList({"kept"})) << "not the first section's list";
    file->AddZone("Pixel.GrayMapZone");
    file->AddZoneValue(1, "third");
    // Each section must now read back only its own zone value.
    const char* expected[] = {"old", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(file->SetSection(i, false));
        values.Clear();
        file->ReadZoneValues("Pixel.GrayMapZone", values);
        EXPECT_EQ(values.ToStringList(), QStringList({expected[i]})) << "section " << i;
    }
}

TEST_F(XmlFileTest, TextRoundTripAndFile)
{
    const QString path = dir.filePath("rt.gisproject");
    {
        TGIS_XmlFile file(path);
        file.SetViewer();
        file.WriteString("Title", "a & <b>");
        file.AddLayer("L", "l.shp");
        file.SetSection(0, true);
        file.WriteString("Line.Width", "3");
        file.UpdateFile();
    }
    TGIS_XmlFile file(path);
    file.SetViewer();
    // The & and < were escaped on write and come back unchanged.
    EXPECT_EQ(file.ReadString("Title", ""), "a & <b>");
    TGIS_XmlFile copy(dir.filePath("other.gisproject"));
    core::TStringList lines;
    file.GetStrings(lines);
    copy.SetStrings(lines);
    // Loading text through SetStrings leaves no cursor, so a layer must be selected before
    // reading.
    EXPECT_EQ(copy.ActiveNode(), nullptr);
    copy.SetLayer("L");
    EXPECT_TRUE(copy.SetSection(0, false));
    EXPECT_EQ(copy.ReadString("Line.Width", ""), "3");
    // The copy serializes to the same lines as its source.
    EXPECT_EQ(Lines(copy), Lines(file));
}
