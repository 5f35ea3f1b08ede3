/*
 * Covers the small building blocks, each test on its own: extent intersection and union, also with
 * the empty extent; packed colours; bit sets; parameter lists and their change serial; size codes
 * turned into pixels; the text form of the layer hierarchy; typed reads of global settings;
 * symbols prepared by name or from a file; and buffered file streams that write and read text in a
 * code page. The global settings test clears the shared store at its start and end, and the file
 * tests work inside temporary directories.
 */
#include "core/Exceptions.h"
#include "gis/GisHierarchy.h"
#include "gis/GisLayerVector.h"
#include "gis/GisParams.h"
#include "gis/GisSettings.h"
#include "gis/GisStreams.h"
#include "gis/GisSymbol.h"
#include "gis/GisTypes.h"
#include "gis/GisViewer.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(GisExtent, EmptyUnionAndIntersection)
{
    EXPECT_TRUE(GisNoWorld().IsEmpty());
    // The empty extent has its minimum above its maximum on both axes, which is why IsEmpty holds.
    EXPECT_EQ(GisNoWorld(), GisExtent(1, 1, -1, -1));
    const TGIS_Extent a = GisExtent(0, 0, 10, 10);
    const TGIS_Extent b = GisExtent(5, -5, 20, 5);
    // a spans x 0..10, y 0..10 and b spans x 5..20, y -5..5; the overlap is x 5..10, y 0..5, and
    // the union is x 0..20, y -5..10.
    EXPECT_EQ(CommonExtent(a, b), GisExtent(5, 0, 10, 5));
    EXPECT_EQ(MaxExtent(a, b), GisExtent(0, -5, 20, 10));
    // Disjoint extents intersect in all zeros; empty ones are skipped by the union.
    EXPECT_EQ(CommonExtent(a, GisExtent(11, 11, 12, 12)), GisExtent(0, 0, 0, 0));
    EXPECT_EQ(CommonExtent(a, GisNoWorld()), GisExtent(0, 0, 0, 0));
    EXPECT_EQ(MaxExtent(GisNoWorld(), b), b);
    EXPECT_EQ(MaxExtent(a, GisNoWorld()), a);
    // Touching extents share their edge.
    EXPECT_EQ(CommonExtent(a, GisExtent(10, 0, 12, 10)), GisExtent(10, 0, 10, 10));
}

TEST(GisColor, ChannelsAndNamedValues)
{
    // ARGB packs alpha in the top byte, then red, green and blue, so opaque red is 0xFFFF0000.
    EXPECT_EQ(TGIS_Color::Red.ARGB, 0xFFFF0000u);
    const TGIS_Color c = TGIS_Color::FromARGB(0x80, 0x11, 0x22, 0x33);
    EXPECT_EQ(c.ARGB, 0x80112233u);
    EXPECT_EQ(c.A(), 0x80);
    EXPECT_EQ(c.R(), 0x11);
    EXPECT_EQ(c.G(), 0x22);
    EXPECT_EQ(c.B(), 0x33);
    // RenderColor has alpha 0, so it differs from every opaque colour even where the red, green
    // and blue match.
    EXPECT_EQ(TGIS_Color::RenderColor.ARGB, 0x00FF9933u);
}

TEST(GisSet, MembersAndBits)
{
    TGIS_LayerSubTypeSet s;
    EXPECT_TRUE(s.IsEmpty());
    s.Include(TGIS_LayerSubType::Persistent);
    s.Include(TGIS_LayerSubType::InMemory);
    EXPECT_TRUE(s.Contains(TGIS_LayerSubType::Persistent));
    EXPECT_FALSE(s.Contains(TGIS_LayerSubType::Exportable));
    // The two included members take bits 0 and 2, and Exportable, which is not included, leaves
    // its bit clear.
    EXPECT_EQ(s.Bits(), 0b101u);
    s.Exclude(TGIS_LayerSubType::Persistent);
    EXPECT_EQ(s, TGIS_LayerSubTypeSet{TGIS_LayerSubType::InMemory});
}

TEST(GisParams, ListKeepsSectionZeroAndCopiesIt)
{
    // The list starts with the given section as section zero, so Count is 1 before anything is
    // added.
    TGIS_ParamsList list(std::make_unique<TGIS_ParamsSectionVector>());
    ASSERT_EQ(list.Count(), 1);
    auto& s0 = static_cast<TGIS_ParamsSectionVector&>(list.Item(0));
    s0.Area().SetColor(TGIS_Color::Blue);
    s0.SetQuery(QStringLiteral("A = 1"));
    // Add copies section zero, colour and query included, and makes the new section the selected
    // one.
    auto& s1 = static_cast<TGIS_ParamsSectionVector&>(list.Add());
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Selected(), 1);
    EXPECT_EQ(s1.Area().Color(), TGIS_Color::Blue);
    EXPECT_EQ(s1.Query(), QStringLiteral("A = 1"));
    // A copy, not a shared group.
    s1.Area().SetColor(TGIS_Color::Red);
    EXPECT_EQ(s0.Area().Color(), TGIS_Color::Blue);
    EXPECT_THROW(list.Item(2), core::EArgumentOutOfRange);
    // Clear drops every section but zero and keeps zero's changes (blue); ClearAndSetDefaults also
    // puts zero back to its defaults (silver).
    list.Clear();
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(static_cast<TGIS_ParamsSectionVector&>(list.Item(0)).Area().Color(),
              TGIS_Color::Blue);
    list.ClearAndSetDefaults();
    EXPECT_EQ(static_cast<TGIS_ParamsSectionVector&>(list.Item(0)).Area().Color(),
              TGIS_Color::Silver);
}

TEST(GisParams, DefaultsAndChangeSerial)
{
    TGIS_ParamsSectionVector s;
    EXPECT_EQ(s.Marker().Color(), TGIS_Color::Red);
    EXPECT_EQ(s.Marker().Size(), 100);
    EXPECT_EQ(s.Line().Color(), TGIS_Color::Black);
    EXPECT_EQ(s.Area().Color(), TGIS_Color::Silver);
    EXPECT_EQ(s.Area().OutlineWidth(), 1);
    EXPECT_EQ(s.Area().OutlineColor(), TGIS_Color::Gray);
    // 1.7e308 is close to the largest double, so no zoom limit applies by default.
    EXPECT_EQ(s.MaxZoom(), 1.7e308);
    EXPECT_EQ(s.Ground(), TGIS_3DGroundType::OnDem);
    // Serial goes up on each real change, so callers can tell whether the section changed since
    // they last looked.
    const quint64 before = s.Serial();
    s.Area().SetPattern(TGIS_BrushStyle::Clear);
    EXPECT_GT(s.Serial(), before);
    const quint64 after = s.Serial();
    s.Area().SetPattern(TGIS_BrushStyle::Clear); // no change, no bump
    EXPECT_EQ(s.Serial(), after);
}

TEST(GisParams, SizesInPixels)
{
    struct Case
    {
        int Size;
        double Pixels;
    };
    // Worked numbers at 96 PPI and zoom 4: 10 mm is 10 * 96 / 25.4, about 37.8 pixels; 250
    // hundredths of a unit are 2.5 units, which give 10 pixels at zoom 4.
    const Case cases[] = {
        {1440, 96},                    // one inch of twips
        {-7, 7},                       // pixels
        {-1000000010, 10 * 96 / 25.4}, // millimetres
        {-2000000250, 2.5 * 4},        // hundredths of a map unit at zoom 4
        {GIS_RENDER_SIZE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        // Every case is converted at 96 pixels per inch and zoom 4.
        EXPECT_NEAR(GisSizeToPixels(c.Size, 96, 4), c.Pixels, 1e-9);
    }
}

TEST(GisHierarchy, TextFormsRoundTrip)
{
    TGIS_Viewer viewer;
    for (const char* name : {"roads", "lots", "photos", "base"}) {
        auto l = std::make_unique<TGIS_LayerVector>();
        l->SetName(QLatin1String(name));
        viewer.Add(std::move(l));
    }
    TGIS_HierarchyManager& h = viewer.Hierarchy();
    TGIS_HierarchyGroup* city = h.CreateGroup(QStringLiteral("City"));
    city->AddLayer(viewer.Get(QStringLiteral("roads")));
    TGIS_HierarchyGroup* survey = city->CreateGroup(QStringLiteral("Sur\\vey"));
    survey->AddLayer(viewer.Get(QStringLiteral("lots")));
    survey->AddLayer(viewer.Get(QStringLiteral("photos")));
    // AddOtherLayers puts each layer not yet in a group at the top level, so only base is listed
    // there.
    h.AddOtherLayers();
    EXPECT_EQ(h.LayersCount(), 1);
    EXPECT_EQ(h.Layers(0)->Name(), QStringLiteral("base"));

    // Groups are numbered in the order they were made, nested ones included, and a backslash in a
    // name is doubled in the text.
    EXPECT_EQ(h.GetGroups(),
              QStringLiteral("[GIS Group1]\r\nName=City\r\n[GIS Group2]\r\nName=Sur\\\\vey\r\n"));
    const QString text = h.GetHierarchy(true);
    // The hierarchy is rebuilt from the text's lines, and the checks below show the same nesting,
    // layer order and unescaped name as before.
    h.LoadHierarchy(text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
    ASSERT_EQ(h.GroupsCount(), 1);
    TGIS_HierarchyGroup* g = h.Groups(0);
    EXPECT_EQ(g->Name(), QStringLiteral("City"));
    ASSERT_EQ(g->LayersCount(), 1);
    EXPECT_EQ(g->Layers(0)->Name(), QStringLiteral("roads"));
    ASSERT_EQ(g->GroupsCount(), 1);
    EXPECT_EQ(g->Groups(0)->Name(), QStringLiteral("Sur\\vey"));
    ASSERT_EQ(g->Groups(0)->LayersCount(), 2);
    EXPECT_EQ(g->Groups(0)->Layers(1)->Name(), QStringLiteral("photos"));
    // Writing again gives the same text, so the round trip is stable.
    EXPECT_EQ(h.GetHierarchy(true), text);
    // Layers leaving the viewer leave their groups.
    viewer.Delete(QStringLiteral("lots"));
    EXPECT_EQ(g->Groups(0)->LayersCount(), 1);
}

TEST(GisGlobalSettings, TypedReads)
{
    // Starts from an empty store, so a value set by another test cannot leak in.
    ClearGlobalSettings();
    EXPECT_FALSE(ReadGlobalSettingBoolean(QStringLiteral("TGIS_Viewer.UpgradeProject"), false));
    struct Case
    {
        const char* Text;
        bool Value;
    };
    for (Case c : {Case{"yes", true}, Case{"TRUE", true}, Case{"1", true}, Case{"No", false},
                   Case{"false", false}, Case{"0", false}, Case{"maybe", true}}) {
        SCOPED_TRACE(c.Text);
        // The name is written in lower case and read in mixed case, so a read finds it whatever
        // its case.
        WriteGlobalSetting(QStringLiteral("tgis_viewer.upgradeproject"), QLatin1String(c.Text));
        // Unknown texts give the default (true here); names ignore case.
        EXPECT_EQ(ReadGlobalSettingBoolean(QStringLiteral("TGIS_Viewer.UpgradeProject"), true),
                  c.Value);
    }
    // Spaces around '=' are trimmed, so the width reads as 500; "wide" is not a number, so the
    // height read falls back to its default.
    LoadGlobalSettings({QStringLiteral("TGIS_LayerWMS.MaxWidth = 500"),
                        QStringLiteral("TGIS_LayerWMS.MaxHeight=wide")});
    EXPECT_EQ(ReadGlobalSettingInteger(QStringLiteral("TGIS_LayerWMS.MaxWidth"), -1), 500);
    EXPECT_EQ(ReadGlobalSettingInteger(QStringLiteral("TGIS_LayerWMS.MaxHeight"), -1), -1);
    // An empty value counts as unset and gives the default again.
    WriteGlobalSetting(QStringLiteral("TGIS_LayerWMS.MaxWidth"), QString());
    EXPECT_EQ(ReadGlobalSettingInteger(QStringLiteral("TGIS_LayerWMS.MaxWidth"), -1), -1);
    // Clears the store again, so no settings are left behind for later tests.
    ClearGlobalSettings();
}

TEST(GisSymbolList, PrepareByName)
{
    EXPECT_EQ(TGIS_SymbolList::Prepare(QString()), nullptr);
    // A name starting with "&" gives a built-in symbol that does not come from a file.
    TGIS_SymbolAbstract* line = TGIS_SymbolList::Prepare(QStringLiteral("&dash-dot"));
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->IsFileBased());
    // The same name in other letter case returns the same object, so names are matched without
    // case.
    EXPECT_EQ(TGIS_SymbolList::Prepare(QStringLiteral("&DASH-DOT")), line);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pin.png"));
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::red);
    // A real 4 x 4 PNG is written first, so Prepare has a file to load; a missing file gives null.
    ASSERT_TRUE(img.save(path, "PNG"));
    TGIS_SymbolAbstract* pin = TGIS_SymbolList::Prepare(path);
    ASSERT_TRUE(pin);
    EXPECT_TRUE(pin->IsFileBased());
    EXPECT_EQ(pin->Name(), path);
    EXPECT_EQ(pin->Bitmap().Width(), 4);
    EXPECT_EQ(TGIS_SymbolList::Prepare(dir.filePath(QStringLiteral("none.png"))), nullptr);
}

TEST(GisBufferedFileStream, TextInTheStreamsCodePage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.json"));
    {
        TGIS_BufferedFileStream s(path, core::FileMode::Create);
        s.SetCodePage(1252);
        s.WriteString(QStringLiteral("{\"n\":\"a\u00E7\u00E3o\"}"));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // In code page 1252, ç and ã are single bytes (0xE7 and 0xE3), not two-byte UTF-8 sequences.
    EXPECT_EQ(f.readAll(), QByteArray("{\"n\":\"a\xE7\xE3o\"}"));
    TGIS_BufferedFileStream r(path, core::FileMode::OpenRead);
    r.SetCodePage(1252);
    EXPECT_EQ(r.ReadAllText(), QStringLiteral("{\"n\":\"a\u00E7\u00E3o\"}"));
    // Opening a path that does not exist throws EInOutError, not a stream that is null.
    EXPECT_THROW(TGIS_BufferedFileStream(dir.filePath(QStringLiteral("no/such/file")),
                                         core::FileMode::OpenRead),
                 core::EInOutError);
}
