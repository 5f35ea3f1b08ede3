// Section and group keys in the typed (INI) and text (XML) layouts: what is
// written against what, what is read over what, and the rules for stored sizes,
// companion keys and sections after a gap.

#include "GisConfig.h"
#include "GisConfigIni.h"
#include "GisConfigXml.h"
#include "core/Logger.h"
#include "gis/GisLayer.h"
#include "gis/GisParams.h"

#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>
#include <ostream>

// gtest finds this PrintTo for QString arguments, so a failed EXPECT_EQ on a QString prints the
// quoted text instead of raw bytes.
void PrintTo(const QString& _s, std::ostream* _os)
{
    *_os << '"' << _s.toStdString() << '"';
}

namespace {

/// A layer configuration of a later layout version.
class ConfigIniV12 : public TGIS_ConfigIni
{
public:
    // FVersion is set after the base constructor has run, so every read and write through this
    // object takes the later-layout paths.
    explicit ConfigIniV12(const QString& _path) : TGIS_ConfigIni(nullptr, _path)
    {
        FVersion = 12000;
    }
};

using Vector = TGIS_ParamsSectionVector;

class ParamsKeysTest : public ::testing::Test
{
protected:
    // The logger is silenced and emptied before each test, so checks of Entries().size() count
    // only that test's warnings.
    void SetUp() override
    {
        TGIS_Logger::SetEchoToQt(false);
        TGIS_Logger::Clear();
    }
    // Files go into the fixture's temporary directory, which is removed along with the fixture.
    QString Path(const QString& name) const { return dir.filePath(name); }
    // EXPECT rather than ASSERT because the helper returns a value. The QFile closes when the
    // helper returns, so the text is on disk before any reader opens the path.
    QString Write(const QString& name, const QByteArray& text) const
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return Path(name);
    }
    // Every file starts with a blank line, and the fixed name l.ini means each call overwrites the
    // previous file; inside a loop, each case therefore starts from a fresh file.
    std::unique_ptr<TGIS_ConfigIni> Ini(const QByteArray& text = {})
    {
        return std::make_unique<TGIS_ConfigIni>(nullptr, Write("l.ini", "\r\n" + text));
    }
    // The cast is valid only for lists that were built with a Vector prototype.
    static Vector& Section(TGIS_ParamsList& list, int i)
    {
        return static_cast<Vector&>(list.Item(i));
    }
    /// The raw stored text of a key in numbered section i.
    static QString Raw(TGIS_Config& cfg, int i, const QString& key)
    {
        // Raw leaves the configuration on section i, so later reads and writes on the same object
        // go there. The tests expect "nil" for a key that is absent.
        cfg.SetSection(i, false);
        return cfg.ReadRawValue(key);
    }
    QTemporaryDir dir;
};

// Stored follows the order of the keys array in the test that uses it.
struct RangeCase
{
    const char* Name;
    double MinScale, MaxScale, MinZoom, MaxZoom;
    const char* Stored[4]; // MinScale, MaxScale, MinZoom, MaxZoom ("nil": absent)
};

// A non-default scale range is written and any zoom keys are left out. Zoom keys go out only when
// the scale range is at its defaults, and that scale range is then written as well. With both at
// their defaults, nothing is stored. The MinZoom=7 already in the file shows that a save removes a
// stale key and does not merely skip it.
TEST_F(ParamsKeysTest, ScaleAndZoomRangesAreWrittenAsOneOrTheOther)
{
    const RangeCase cases[] = {
        {"scale", 0, 5000, 0, 1.7e308, {"0", "5000", "nil", "nil"}},
        {"zoom", 0, 1.7e308, 0, 40, {"0", "1.7E308", "0", "40"}},
        {"none", 0, 1.7e308, 0, 1.7e308, {"nil", "nil", "nil", "nil"}},
        {"both", 10, 5000, 3, 40, {"10", "5000", "nil", "nil"}},
    };
    for (const auto& c : cases) {
        auto cfg = Ini("[GIS Layer]\r\nMinZoom=7\r\n");
        TGIS_ParamsList list(std::make_unique<Vector>());
        auto& s = Section(list, 0);
        s.SetMinScale(c.MinScale);
        s.SetMaxScale(c.MaxScale);
        s.SetMinZoom(c.MinZoom);
        s.SetMaxZoom(c.MaxZoom);
        list.SaveToConfig(cfg.get());
        const char* keys[] = {"MinScale", "MaxScale", "MinZoom", "MaxZoom"};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Raw(*cfg, 0, keys[k]), c.Stored[k]) << c.Name << " " << keys[k];
    }
}

// The out-of-range MaxScale 2E30 reads back as the default 1.7e308, and the reversed zoom pair
// 10/2 is swapped to 2/10. Section 1's scale pair is expected as MinScale 30 and MaxScale -900.
// After the load, the selection is on section 1, the last one read.
TEST_F(ParamsKeysTest, RangesAreRepairedOnReading)
{
    auto cfg = Ini("[GIS Layer]\r\nMaxScale=2E30\r\nMinZoom=10\r\nMaxZoom=2\r\n"
                   "[GIS Layer 1]\r\nMinScale=-900\r\nMaxScale=30\r\n");
    TGIS_ParamsList list(std::make_unique<Vector>());
    list.LoadFromConfig(cfg.get());
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(Section(list, 0).MaxScale(), 1.7e308);
    EXPECT_EQ(Section(list, 0).MinZoom(), 2);
    EXPECT_EQ(Section(list, 0).MaxZoom(), 10);
    EXPECT_EQ(Section(list, 1).MinScale(), 30);
    EXPECT_EQ(Section(list, 1).MaxScale(), -900);
    EXPECT_EQ(list.Selected(), 1);
}

// CreateConfigForFile chooses the layout by extension, so both layouts run the same checks. Every
// section stores Visible and Ground. Later sections store only what differs from section 0:
// section 2 writes no Line.Color yet reads section 0's Red back, and it does not inherit section
// 1's width of -5.
TEST_F(ParamsKeysTest, VisibleAndGroundAreAlwaysStoredAndLaterSectionsOnlyTheirDifferences)
{
    for (const char* file : {"l.ini", "l.gisstyle"}) {
        auto cfg = CreateConfigForFile(nullptr, Path(file));
        TGIS_ParamsList list(std::make_unique<Vector>());
        Section(list, 0).Line().SetColor(TGIS_Color::Red);
        auto& s1 = static_cast<Vector&>(list.Add());
        s1.SetVisible(false);
        s1.Line().SetWidth(-5);
        auto& s2 = static_cast<Vector&>(list.Add());
        s2.SetGround(TGIS_3DGroundType::AboveZero);
        list.SaveToConfig(cfg.get());
        for (int i = 0; i < 3; ++i) {
            EXPECT_NE(Raw(*cfg, i, "Visible"), "nil") << file << i;
            EXPECT_NE(Raw(*cfg, i, "Ground"), "nil") << file << i;
        }
        EXPECT_EQ(Raw(*cfg, 1, "Visible"), "NO");
        EXPECT_EQ(Raw(*cfg, 2, "Ground"), "AboveZero");
        EXPECT_NE(Raw(*cfg, 0, "Line.Color"), "nil") << file;
        EXPECT_EQ(Raw(*cfg, 1, "Line.Color"), "nil") << file;
        EXPECT_EQ(Raw(*cfg, 2, "Line.Color"), "nil") << file;
        EXPECT_NE(Raw(*cfg, 1, "Line.Width"), "nil") << file;
        EXPECT_EQ(Raw(*cfg, 0, "Line.Width"), "nil") << file;

        // The same configuration object is read back, reset with SetLayer(nullptr) as in the other
        // round trips.
        cfg->SetLayer(nullptr);
        TGIS_ParamsList back(std::make_unique<Vector>());
        back.LoadFromConfig(cfg.get());
        ASSERT_EQ(back.Count(), 3) << file;
        EXPECT_EQ(Section(back, 2).Line().Color(), TGIS_Color::Red) << file;
        EXPECT_FALSE(Section(back, 1).Visible()) << file;
        EXPECT_TRUE(Section(back, 2).Visible()) << file;
        EXPECT_EQ(Section(back, 1).Line().Width(), -5) << file;
        EXPECT_EQ(Section(back, 2).Line().Width(), 1) << file;
        EXPECT_EQ(Section(back, 2).Ground(), TGIS_3DGroundType::AboveZero) << file;
    }
}

// Section 0 is all defaults and writes only the two keys that are always stored; the exact list
// also checks their order. Section 1's changed Render.Zones goes into its own section.
TEST_F(ParamsKeysTest, DefaultGroupsWriteNoKeysInSectionZero)
{
    auto cfg = Ini();
    TGIS_ParamsList list(std::make_unique<Vector>());
    auto& s1 = static_cast<Vector&>(list.Add());
    s1.Render().SetZones(4);
    list.SaveToConfig(cfg.get());
    core::TStringList keys;
    cfg->ReadSectionValues("GIS Layer", keys);
    EXPECT_EQ(keys.ToStringList(), (QStringList{"Visible=YES", "Ground=OnDem"}));
    cfg->ReadSectionValues("GIS Layer 1", keys);
    EXPECT_TRUE(keys.ToStringList().contains("Render.Zones=4"));
}

// Loading a file that has only section 0 onto a list of three sections keeps the count and the
// selection, and replaces only section 0's values.
TEST_F(ParamsKeysTest, ListReadKeepsLaterSectionsWithoutSectionOneAndStopsNowhereSilently)
{
    auto cfg = Ini("[GIS Layer]\r\nStyle=a\r\n");
    TGIS_ParamsList list(std::make_unique<Vector>());
    list.Add();
    list.Add();
    list.SetSelected(1);
    list.LoadFromConfig(cfg.get());
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Selected(), 1);
    EXPECT_EQ(list.Item(0).Style(), "a");

    // Sections 0, 1 and 3: section 3 is read as the third section, with a
    // warning, and a save closes the gap without leaving the old section behind.
    auto gap = Ini("[GIS Layer]\r\nStyle=a\r\n[GIS Layer 1]\r\nStyle=b\r\n"
                   "[GIS Layer 3]\r\nStyle=d\r\nLine.Width=-9\r\n");
    // The single warning's text names the section that came after the gap.
    TGIS_ParamsList read(std::make_unique<Vector>());
    read.LoadFromConfig(gap.get());
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read.Item(2).Style(), "d");
    EXPECT_EQ(Section(read, 2).Line().Width(), -9);
    ASSERT_EQ(TGIS_Logger::Entries().size(), 1u);
    EXPECT_EQ(TGIS_Logger::Entries()[0].Text, "GIS Layer 3");
    read.SaveToConfig(gap.get());
    // Save puts the file on disk so that a second, independent reader can confirm that the old
    // section 3 was removed and that the layer reloads with three sections.
    gap->Save();
    ConfigIniV12 check(Path("l.ini")); // any reader of the file
    core::TStringList keys;
    check.ReadSectionValues("GIS Layer 3", keys);
    EXPECT_EQ(keys.Count(), 0);
    TGIS_ConfigIni again(nullptr, Path("l.ini"));
    TGIS_ParamsList back(std::make_unique<Vector>());
    back.LoadFromConfig(&again);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.Item(2).Style(), "d");
}

// At the later version only Style, Visible, the zoom range, Legend and Query are read; ScaleZ,
// Ground, Line.Width and Render.Zones keep their defaults, while every Pixel key is read.
TEST_F(ParamsKeysTest, LaterVersionsReadAndWriteOnlyTheCommonSectionKeysButAllPixelKeys)
{
    Write("v.ini", "\r\n[GIS Layer]\r\nStyle=s\r\nVisible=NO\r\nMinZoom=1\r\nMaxZoom=9\r\n"
                   "Legend=L\r\nQuery=A=1\r\nScaleZ=4\r\nGround=AboveDem\r\nLine.Width=-3\r\n"
                   "Render.Zones=3\r\nPixel.Page=2\r\nPixel.Red=7\r\nPixel.ShowLegend=YES\r\n");
    ConfigIniV12 cfg(Path("v.ini"));
    TGIS_ParamsList vector(std::make_unique<Vector>());
    vector.LoadFromConfig(&cfg);
    const auto& v = Section(vector, 0);
    EXPECT_EQ(v.Style(), "s");
    EXPECT_FALSE(v.Visible());
    EXPECT_EQ(v.MaxZoom(), 9);
    EXPECT_EQ(v.Legend(), "L");
    EXPECT_EQ(v.Query(), "A=1");
    EXPECT_EQ(v.ScaleZ(), 1);
    EXPECT_EQ(v.Ground(), TGIS_3DGroundType::OnDem);
    EXPECT_EQ(v.Line().Width(), 1);
    EXPECT_EQ(v.Render().Zones(), 0);

    TGIS_ParamsList pixel(std::make_unique<TGIS_ParamsSectionPixel>());
    pixel.LoadFromConfig(&cfg);
    const auto& p = static_cast<TGIS_ParamsSectionPixel&>(pixel.Item(0)).Pixel();
    EXPECT_EQ(p.Page(), 2);
    EXPECT_EQ(p.Red(), 7);
    EXPECT_TRUE(p.ShowLegend());

    // Both lists save into the same "GIS Layer" section of a new file. The sorted list shows what
    // is written: the scale range appears beside the zoom range, while Legend, Ground and the
    // changed Render.Zones are not written.
    ConfigIniV12 out(Path("w.ini"));
    static_cast<Vector&>(vector.Item(0)).Render().SetZones(5);
    vector.SaveToConfig(&out);
    pixel.SaveToConfig(&out);
    core::TStringList keys;
    out.ReadSectionValues("GIS Layer", keys);
    QStringList stored = keys.ToStringList();
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"MaxScale=1.7E308", "MaxZoom=9", "MinScale=0", "MinZoom=1",
                                   "Pixel.Page=2", "Pixel.Red=7", "Pixel.ShowLegend=YES",
                                   "Query=A=1", "Style=s", "Visible=NO"}));
}

// FalseZEx has a Factor and Scalable but no Field, so it stays unbound. A Field binds the binding,
// and the smart-size factor is not read.
TEST_F(ParamsKeysTest, CompanionKeysBindAndUnbind)
{
    auto cfg = Ini("[GIS Layer]\r\nFalseZEx.Factor=3\r\nFalseZEx.Scalable=YES\r\n"
                   "FalseMEx.Field=M\r\nFalseMEx.Factor=2.5\r\nLine.WidthEx.Field=W\r\n"
                   "Line.SmartSizeEx.Field=S\r\nLine.SmartSizeEx.Factor=4\r\n"
                   "[GIS Layer 1]\r\nStyle=one\r\n");
    TGIS_ParamsList list(std::make_unique<Vector>());
    list.LoadFromConfig(cfg.get());
    const auto& s0 = Section(list, 0);
    EXPECT_FALSE(s0.FalseZEx().IsBound());
    EXPECT_EQ(s0.FalseMEx().Field(), "M");
    EXPECT_EQ(s0.FalseMEx().Factor(), 2.5);
    EXPECT_EQ(s0.Line().WidthEx().Field(), "W");
    EXPECT_EQ(s0.Line().SmartSizeEx().Field(), "S");
    EXPECT_EQ(s0.Line().SmartSizeEx().Factor(), 1.0); // its factor is not read
    // Later sections store every binding they have, so one without companion
    // keys has none (it does not take section 0's).
    EXPECT_FALSE(Section(list, 1).Line().WidthEx().IsBound());
    // The arguments are field, factor and scalable, as in the companion-routine test. The binding
    // is cleared again before the save, so the save sees a binding that was dropped.
    Section(list, 1).Line().WidthEx().Bind("W", 1, false);

    // A later section that drops a binding keeps it dropped after a save.
    Section(list, 1).Line().WidthEx().Clear();
    // A smart-size binding with another factor is not stored, and the old key goes.
    Section(list, 0).Line().SmartSizeEx().SetFactor(2);
    // After the save, the scalable key is expected to be absent for FalseMEx while its factor
    // stays as read. Section 0's WidthEx survives the round trip.
    list.SaveToConfig(cfg.get());
    EXPECT_EQ(Raw(*cfg, 0, "Line.SmartSizeEx.Field"), "nil");
    EXPECT_EQ(Raw(*cfg, 0, "FalseMEx.Scalable"), "nil");
    EXPECT_EQ(Raw(*cfg, 0, "FalseMEx.Factor"), "2.5");
    TGIS_ParamsList back(std::make_unique<Vector>());
    cfg->SetLayer(nullptr);
    back.LoadFromConfig(cfg.get());
    EXPECT_FALSE(Section(back, 0).Line().SmartSizeEx().IsBound());
    EXPECT_EQ(Section(back, 0).Line().WidthEx().Field(), "W");
    EXPECT_FALSE(Section(back, 1).Line().WidthEx().IsBound());
}

TEST_F(ParamsKeysTest, CompanionRoutinesTakeTheExName)
{
    auto cfg = Ini("[GIS Layer]\r\nK=1\r\n");
    // The companion routines work on the current section, so section 0 is selected first.
    cfg->SetSection(0, false);
    TGIS_ParamsField written;
    written.Bind("HEIGHT", 2.5, true);
    // One binding is written as three keys under the given prefix: Field, Factor and Scalable.
    WriteParamsField(*cfg, "Custom.SizeEx", written);
    EXPECT_EQ(cfg->ReadRawValue("Custom.SizeEx.Field"), "HEIGHT");
    EXPECT_EQ(cfg->ReadRawValue("Custom.SizeEx.Factor"), "2.5");
    EXPECT_EQ(cfg->ReadRawValue("Custom.SizeEx.Scalable"), "YES");
    TGIS_ParamsField read;
    ReadParamsField(*cfg, "Custom.SizeEx", read);
    EXPECT_EQ(read.Field(), "HEIGHT");
    EXPECT_EQ(read.Factor(), 2.5);
    EXPECT_TRUE(read.Scalable());
    // Writing an unbound binding removes the Field and Factor keys.
    WriteParamsField(*cfg, "Custom.SizeEx", TGIS_ParamsField());
    EXPECT_EQ(cfg->ReadRawValue("Custom.SizeEx.Field"), "nil");
    EXPECT_EQ(cfg->ReadRawValue("Custom.SizeEx.Factor"), "nil");
    // Absent keys keep the binding read over, unless it is not to be inherited.
    ReadParamsField(*cfg, "Custom.SizeEx", read);
    EXPECT_EQ(read.Field(), "HEIGHT");
    // With the last argument false, absent keys reset the binding to unbound with factor 1.0.
    ReadParamsField(*cfg, "Custom.SizeEx", read, false);
    EXPECT_FALSE(read.IsBound());
    EXPECT_EQ(read.Factor(), 1.0);
}

// The cases show sizes from -2000000000 through 2000000000 passing unchanged, while the two below
// that range are remapped to the listed values. The save applies the same rule: a SymbolGap of
// -2000000001 is stored as 1000000567.
TEST_F(ParamsKeysTest, StoredSizeRule)
{
    struct Case
    {
        int In, Out;
    };
    const Case cases[] = {
        {5, 5},
        {-12, -12},
        {2000000000, 2000000000},
        {-2000000000, -2000000000},
        {-2000000001, 1000000567},
        {INT_MIN, -1286569101},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaleStoredSize(c.In), c.Out) << c.In;

    auto cfg = Ini();
    TGIS_ParamsList list(std::make_unique<Vector>());
    auto& s = Section(list, 0);
    s.Marker().SetSize(-12);
    s.Render().SetStartSize(40);
    s.Area().SetSymbolGap(-2000000001);
    list.SaveToConfig(cfg.get());
    EXPECT_EQ(Raw(*cfg, 0, "Marker.Size"), "-12");
    EXPECT_EQ(Raw(*cfg, 0, "Render.StartSize"), "40");
    EXPECT_EQ(Raw(*cfg, 0, "Area.SymbolGap"), "1000000567");
}

TEST_F(ParamsKeysTest, LabelFontSizesOfTheTypedLayout)
{
    struct Case
    {
        const char* Keys;
        int Size;
        const char* Text;
    };
    // The cases fit 20 units per point: Font.Size=12 gives 240, and 0 gives the default 160.
    // Label.FontSize wins when both keys are present. Sizes that are whole points print in pt (300
    // as 15 pt, -20 as -1 pt); 150 prints in twips.
    const Case cases[] = {
        {"Label.Font.Size=12\r\n", 240, "SIZE:12 pt"},
        {"Label.Font.Size=12\r\nLabel.FontSize=300\r\n", 300, "SIZE:15 pt"},
        {"Label.Font.Size=0\r\n", 160, "SIZE:8 pt"},
        {"Label.FontSize=150\r\n", 150, "SIZE:150 twips"},
        {"Label.FontSize=-20\r\n", -20, "SIZE:-1 pt"},
    };
    for (const auto& c : cases) {
        auto cfg = Ini(QByteArray("[GIS Layer]\r\n") + c.Keys);
        TGIS_ParamsList list(std::make_unique<Vector>());
        list.LoadFromConfig(cfg.get());
        const auto& label = Section(list, 0).Labels();
        EXPECT_EQ(label.FontSize(), c.Size) << c.Keys;
        EXPECT_EQ(label.FontSizeAsText(), c.Text) << c.Keys;
    }
    // A FontSizeEx binding prints as its field and factor in px, and Label.Field is read as well.
    auto cfg = Ini("[GIS Layer]\r\nLabel.Font.SizeEx.Field=POP\r\nLabel.Font.SizeEx.Factor=1.5\r\n"
                   "Label.Field=NAME\r\n");
    TGIS_ParamsList list(std::make_unique<Vector>());
    list.LoadFromConfig(cfg.get());
    auto& label = Section(list, 0).Labels();
    EXPECT_EQ(label.FontSizeEx().Field(), "POP");
    EXPECT_EQ(label.FontSizeEx().Factor(), 1.5);
    EXPECT_EQ(label.FontSizeAsText(), "FIELD:POP:1.5 px");
    EXPECT_EQ(label.Field(), "NAME");

    // A font size equal to the comparison group's writes neither font key.
    list.SaveToConfig(cfg.get());
    // The loaded size is the default 160, so the save writes neither font key.
    EXPECT_EQ(Raw(*cfg, 0, "Label.Font.Size"), "nil");
    EXPECT_EQ(Raw(*cfg, 0, "Label.FontSize"), "nil");
    // With 250, both keys are written: the point key as "12" and the unit key as "250".
    label.SetFontSize(250);
    list.SaveToConfig(cfg.get());
    EXPECT_EQ(Raw(*cfg, 0, "Label.Font.Size"), "12");
    EXPECT_EQ(Raw(*cfg, 0, "Label.FontSize"), "250");

    // The text layout neither reads nor writes the field or the point size.
    auto xml = CreateConfigForFile(nullptr, Path("l.gisstyle"));
    // In the text layout, FontSize holds the binding text in twips, where the typed layout showed
    // px.
    list.SaveToConfig(xml.get());
    EXPECT_EQ(Raw(*xml, 0, "Label.Field"), "nil");
    EXPECT_EQ(Raw(*xml, 0, "Label.Font.Size"), "nil");
    EXPECT_EQ(Raw(*xml, 0, "Label.FontSize"), "FIELD:POP:1.5 twips");
}

// Width is set to -7 before the load, so the result shows that the unreadable "junk" keeps the
// earlier value. It also logs exactly one entry, while the valid Color in the same element is
// still read.
TEST_F(ParamsKeysTest, TextLayoutComplainsAndKeepsValues)
{
    Write("t.gisstyle", "<GIS><Layer><Sections><Section><Line><Width>junk</Width>"
                        "<Color>ARGB:FF00FF00</Color></Line></Section></Sections></Layer></GIS>");
    auto cfg = CreateConfigForFile(nullptr, Path("t.gisstyle"));
    TGIS_ParamsList list(std::make_unique<Vector>());
    Section(list, 0).Line().SetWidth(-7);
    list.LoadFromConfig(cfg.get());
    EXPECT_EQ(Section(list, 0).Line().Width(), -7);
    EXPECT_EQ(Section(list, 0).Line().Color(), TGIS_Color::Lime);
    ASSERT_EQ(TGIS_Logger::Entries().size(), 1u);
    EXPECT_EQ(TGIS_Logger::Entries()[0].Title, "Bad Line.Width");
}

TEST_F(ParamsKeysTest, PixelKeys)
{
    auto cfg = Ini("[GIS Layer]\r\nPixel.MinHeightThreshold=0.1\r\n"
                   "Pixel.MaxHeightThreshold=1E300\r\nPixel.RedMapZone1=1,2\r\n");
    TGIS_ParamsList list(std::make_unique<TGIS_ParamsSectionPixel>());
    list.LoadFromConfig(cfg.get());
    auto& p = static_cast<TGIS_ParamsSectionPixel&>(list.Item(0)).Pixel();
    // 0.1 is stored as a float, so it reads back as the nearest float and not as the double 0.1.
    // 1E300 is above the float range and reads back as float max.
    EXPECT_EQ(double(p.MinHeightThreshold()), 0.100000001490116119384765625);
    EXPECT_EQ(p.MaxHeightThreshold(), std::numeric_limits<float>::max());
    EXPECT_EQ(p.RedMapZones().ToStringList(), QStringList{"1,2"});

    // A later section without zones reads back without them.
    list.Add();
    // Section 1's zones are cleared explicitly, so the save has a later section with none whatever
    // Add copied into it, and the reload confirms section 1 does not inherit section 0's zone.
    static_cast<TGIS_ParamsSectionPixel&>(list.Item(1)).Pixel().RedMapZones().Clear();
    list.SaveToConfig(cfg.get());
    TGIS_ParamsList back(std::make_unique<TGIS_ParamsSectionPixel>());
    cfg->SetLayer(nullptr);
    back.LoadFromConfig(cfg.get());
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(static_cast<TGIS_ParamsSectionPixel&>(back.Item(0)).Pixel().RedMapZones().Count(), 1);
    EXPECT_EQ(static_cast<TGIS_ParamsSectionPixel&>(back.Item(1)).Pixel().RedMapZones().Count(), 0);

    // The writer stores ShowLegend before Page.
    auto xml = CreateConfigForFile(nullptr, Path("p.gisstyle"));
    p.SetPage(3);
    p.SetShowLegend(true);
    list.Clear();
    list.SaveToConfig(xml.get());
    core::TStringList text;
    // GetStrings gives the whole XML text, so the order of the two elements can be compared by
    // position.
    xml->GetStrings(text);
    const QString all = text.Text();
    ASSERT_GE(all.indexOf("<Page>3</Page>"), 0);
    EXPECT_LT(all.indexOf("<ShowLegend>YES</ShowLegend>"), all.indexOf("<Page>3</Page>"));
}

// Section 1 is edited to match section 0's width and the default colour, so the save removes the
// two keys that are now stale.
TEST_F(ParamsKeysTest, LaterSectionsLoseStaleKeysAndWriteInFullWhenAsked)
{
    auto cfg = Ini("[GIS Layer]\r\nLine.Width=-4\r\n[GIS Layer 1]\r\nLine.Width=-9\r\n"
                   "Line.Color=RED\r\n");
    TGIS_ParamsList list(std::make_unique<Vector>());
    list.LoadFromConfig(cfg.get());
    Section(list, 1).Line().SetWidth(-4);
    Section(list, 1).Line().SetColor(TGIS_Color::Black);
    list.SaveToConfig(cfg.get());
    EXPECT_EQ(Raw(*cfg, 1, "Line.Width"), "nil");
    EXPECT_EQ(Raw(*cfg, 1, "Line.Color"), "nil");
    EXPECT_FALSE(cfg->SectionIsNew());

    // SetWriteFull makes a later section write every key, even those equal to section 0's, in the
    // layout's own value text.
    cfg->SetWriteFull(true);
    list.SaveToConfig(cfg.get());
    EXPECT_EQ(Raw(*cfg, 1, "Line.Width"), "-4");
    EXPECT_EQ(Raw(*cfg, 1, "Line.Color"), "1:1:1:255");
}

TEST_F(ParamsKeysTest, SublayerAndGroupSectionsAreTheirOwn)
{
    // Sublayer sections are named after the layer with ".0", and group sections have their own
    // names, each numbered by a trailing " n".
    Write("p.gisgp", "\r\n[GIS]\r\n\r\n[GIS Layer1]\r\nName=top\r\nPath=top.shp\r\nStyle=t0\r\n"
                     "[GIS Layer1.0]\r\nName=sub\r\nStyle=s0\r\n[GIS Layer1.0 1]\r\nStyle=s1\r\n"
                     "[GIS Group1]\r\nName=grp\r\nStyle=g0\r\n[GIS Group1 1]\r\nStyle=g1\r\n"
                     "[GIS Group1 2]\r\nStyle=g2\r\n");
    auto layer = [](const char* _name) {
        auto l = std::make_unique<TGIS_Layer>();
        l->SetName(_name);
        return l;
    };
    auto top = layer("top"), sub = layer("sub"), grp = layer("grp");
    TGIS_ConfigProjectIni cfg(nullptr, Path("p.gisgp"));
    cfg.SetLayer(top.get());
    cfg.SetSubLayer(sub.get());
    TGIS_ParamsList subs(std::make_unique<Vector>());
    // The second argument selects the sublayer's sections and the third selects the group's.
    subs.LoadFromConfig(&cfg, true);
    ASSERT_EQ(subs.Count(), 2);
    EXPECT_EQ(subs.Item(0).Style(), "s0");
    EXPECT_EQ(subs.Item(1).Style(), "s1");
    cfg.SetGroup(grp.get());
    TGIS_ParamsList groups(std::make_unique<Vector>());
    groups.LoadFromConfig(&cfg, false, true);
    ASSERT_EQ(groups.Count(), 3);
    EXPECT_EQ(groups.Item(2).Style(), "g2");

    groups.Item(1).SetStyle("g1b");
    groups.SaveToConfig(&cfg, false, true);
    // Layer and sublayer are set again after the group calls, before the sublayer save. The final
    // read shows that neither save touched the top layer's Style.
    cfg.SetLayer(top.get());
    cfg.SetSubLayer(sub.get());
    subs.Item(1).SetStyle("s1b");
    subs.SaveToConfig(&cfg, true);
    core::TStringList keys;
    cfg.ReadSectionValues("GIS Group1 1", keys);
    EXPECT_EQ(keys.Values("Style"), "g1b");
    cfg.ReadSectionValues("GIS Layer1.0 1", keys);
    EXPECT_EQ(keys.Values("Style"), "s1b");
    cfg.ReadSectionValues("GIS Layer1", keys);
    EXPECT_EQ(keys.Values("Style"), "t0");
}

TEST_F(ParamsKeysTest, XmlGroupsKeepSectionZeroInTheGroupElement)
{
    Write("g.gisproject", "<GIS><Viewer/><Layers/><Hierarchy><Groups><Group Name=\"grp\">"
                          "<Style>old</Style></Group></Groups></Hierarchy></GIS>");
    auto grp = std::make_unique<TGIS_Layer>();
    grp->SetName("grp");
    // In the XML project, section 0 of a group lives in the Group element itself; saving it
    // together with a second section is expected not to throw.
    TGIS_ConfigProjectXml cfg(nullptr, Path("g.gisproject"));
    cfg.SetGroup(grp.get());
    TGIS_ParamsList list(std::make_unique<Vector>());
    list.LoadFromConfig(&cfg, false, true);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0).Style(), "old");
    list.Item(0).SetStyle("zero");
    list.Add().SetStyle("one");
    EXPECT_NO_THROW(list.SaveToConfig(&cfg, false, true));
    cfg.SetGroup(grp.get());
    TGIS_ParamsList back(std::make_unique<Vector>());
    back.LoadFromConfig(&cfg, false, true);
    EXPECT_EQ(back.Item(0).Style(), "zero");
}

TEST_F(ParamsKeysTest, ConfigurationOfAnotherKindIsIgnored)
{
    // A null configuration leaves the list as it is, with its one initial section.
    TGIS_ParamsList list(std::make_unique<Vector>());
    list.LoadFromConfig(nullptr);
    list.SaveToConfig(nullptr);
    EXPECT_EQ(list.Count(), 1);
    // A null configuration is not version 11, a plain INI file counts as earlier than 11, and a
    // text-layout style file counts as 11.
    EXPECT_FALSE(IsConfigVersion11(nullptr));
    auto cfg = Ini();
    EXPECT_TRUE(IsConfigVersionBefore11(cfg.get()));
    auto xml = CreateConfigForFile(nullptr, Path("x.gisstyle"));
    EXPECT_TRUE(IsConfigVersion11(xml.get()));
}

} // namespace
