/*
 * Tests the INI-backed configuration in two forms: a plain per-layer file and a project file that
 * holds many layers. Each test writes INI text into a fresh temporary folder, opens a
 * configuration on it, and selects a section through SetLayer, SetSubLayer or SetSection. It then
 * checks what reads return, what writes store, whether MustSave is set, and what Save leaves on
 * disk. The order matters: a read or write acts on the section chosen by the selection call made
 * before it. Helper functions build persistent layers and dump the whole text, so content can be
 * compared line by line before and after an operation.
 */
#include "GisConfigIni.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "gis/GisLayer.h"
#include "gis/GisSymbol.h"
#include "gis/GisViewer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so a file that was never written compares
// equal to empty content instead of failing the test here.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// ASSERT_TRUE in a void helper returns only from this helper, not from the calling test. Truncate
// makes a shorter text fully replace an earlier, longer one at the same path.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The BuildProject tests expect layers of subtype InMemory to be left out of the project, so the
// helper marks every layer Persistent. A test that needs a skipped layer changes the subtype
// afterwards.
std::unique_ptr<TGIS_Layer> NamedLayer(const QString& name, const QString& path = QString())
{
    auto layer = std::make_unique<TGIS_Layer>();
    layer->SetName(name);
    layer->SetPath(path);
    layer->SetSubType({TGIS_LayerSubType::Persistent});
    return layer;
}

// Dumps the configuration's current content as lines, blank separator lines included, so tests can
// compare the whole text rather than single keys.
QStringList Text(TGIS_Config& cfg)
{
    core::TStringList lines;
    cfg.GetStrings(lines);
    return lines.ToStringList();
}

class ConfigIniTest : public ::testing::Test
{
protected:
    // Every file lives in the fixture's temporary folder, which QTemporaryDir removes when the
    // fixture is destroyed.
    QString Path(const QString& name) const { return dir.filePath(name); }
    /// A project file with the given text, opened.
    std::unique_ptr<TGIS_ConfigProjectIni> Project(const QByteArray& text,
                                                   const QString& name = "city.gisgp")
    {
        WriteAll(Path(name), text);
        // The file is written first, so the constructor reads this text as its initial content.
        return std::make_unique<TGIS_ConfigProjectIni>(nullptr, Path(name));
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ConfigIniTest, SectionNamesOfBothForms)
{
    TGIS_ConfigIni plain(nullptr, Path("a.ini"));
    TGIS_ConfigProjectIni project(nullptr, Path("a.gisgp"));
    const struct
    {
        TGIS_ConfigIni* cfg;
        char kind; // L layer, G group, S sublayer
        // n is the layer number, m the sublayer index, k the numbered section.
        int n, m, k;
        QString name;
    } cases[] = {
        {&plain, 'L', 0, 0, 0, "GIS Layer"},
        {&plain, 'L', 0, 0, 1, "GIS Layer 1"},
        {&plain, 'L', 3, 0, 2, "GIS Layer3 2"},
        {&plain, 'L', 1000000, 0, 0, ""},
        {&plain, 'G', 0, 0, 0, "GIS Group"},
        {&plain, 'G', 2, 0, 1, "GIS Group2 1"},
        {&plain, 'S', 0, 0, 0, "GIS Layer.0"},
        {&plain, 'S', 0, 0, 1, "GIS Layer.0 1"},
        {&plain, 'S', 2, 1, 3, "GIS Layer2.1 3"},
        {&project, 'L', 0, 0, 0, "GIS"},
        {&project, 'L', 0, 0, 4, "GIS"},
        {&project, 'L', 1, 0, 0, "GIS Layer1"},
        {&project, 'L', 1, 0, 1, "GIS Layer1 1"},
        {&project, 'L', TGIS_ConfigIni::NoSection, 0, 0, ""},
        {&project, 'S', 0, 3, 1, "GIS"},
        {&project, 'S', 1, 0, 0, "GIS Layer1.0"},
        {&project, 'S', 1, 0, 1, "GIS Layer1.0 1"},
        {&project, 'G', 1, 0, 0, "GIS Group1"},
    };
    for (const auto& c : cases) {
        QString name;
        if (c.kind == 'L')
            name = c.cfg->LayerSectionName(c.n, c.k);
        else if (c.kind == 'G')
            name = c.cfg->GroupSectionName(c.n, c.k);
        else
            name = c.cfg->SubLayerSectionName(c.n, c.m, c.k);
        // Printing the row's values identifies which case failed.
        EXPECT_EQ(name, c.name) << c.kind << c.n << "." << c.m << " " << c.k;
    }
}

// The plain form has no layer list, so an unrelated layer still selects "GIS Layer".
TEST_F(ConfigIniTest, PlainFormSelectsItsOwnSectionsWhateverTheLayer)
{
    WriteAll(Path("roads.ini"), "[GIS Layer]\r\nA=1\r\n[GIS Layer 1]\r\nA=2\r\n[GIS Layer.0]\r\n"
                                "Name=s\r\nA=3\r\n");
    auto other = NamedLayer("whatever");
    TGIS_ConfigIni cfg(other.get(), Path("roads.ini"));
    EXPECT_EQ(cfg.Section(), "GIS Layer");
    EXPECT_EQ(cfg.ReadInteger("A", 0), 1);
    EXPECT_TRUE(cfg.SetSection(1, false));
    EXPECT_EQ(cfg.ReadInteger("A", 0), 2);
    // SetSection reports false when section 2 does not exist, yet the next line shows the section
    // name still moves to "GIS Layer 2".
    EXPECT_FALSE(cfg.SetSection(2, false));
    EXPECT_EQ(cfg.Section(), "GIS Layer 2");
    auto sub = NamedLayer("s");
    // The sublayer named "s" matches Name=s in "GIS Layer.0".
    cfg.SetSubLayer(sub.get());
    EXPECT_EQ(cfg.Section(), "GIS Layer.0");
    EXPECT_EQ(cfg.ReadInteger("A", 0), 3);
    EXPECT_FALSE(cfg.SetSubSection(1, false));
    // -1 marks a configuration that is not a project.
    EXPECT_EQ(cfg.PrjLayersCount(), -1);
    EXPECT_FALSE(cfg.IsProject());
    EXPECT_TRUE(cfg.ReadHierarchyGroups().IsEmpty());
}

TEST_F(ConfigIniTest, ProjectFindsLayersByExactNameOrPathStem)
{
    // The doubled backslashes in this C string become single escaped backslashes in the file. When
    // read back, the path is ..\data\rivers.shp, whose stem is "rivers".
    auto cfg =
        Project("[GIS]\r\nX=0\r\n[GIS Layer1]\r\nName=Rivers\r\nPath=r.shp\r\n"
                "[GIS Layer2]\r\nName=Roads\r\nPath=x.shp\r\nT=2\r\n[GIS Layer2 1]\r\nT=3\r\n"
                "[GIS Layer3]\r\nPath=..\\\\data\\\\rivers.shp\r\nT=4\r\n");
    auto roads = NamedLayer("Roads");
    cfg->SetLayer(roads.get());
    EXPECT_EQ(cfg->Section(), "GIS Layer2");
    EXPECT_EQ(cfg->ReadInteger("T", 0), 2);
    // Numbered sections of the matched layer follow its name with a space: "GIS Layer2 1".
    EXPECT_TRUE(cfg->SetSection(1, false));
    EXPECT_EQ(cfg->ReadInteger("T", 0), 3);
    EXPECT_FALSE(cfg->SetSection(2, false));

    // Names compare exactly: another letter case selects nothing.
    auto lower = NamedLayer("roads");
    // With no matching section, Section() is empty. Reads then return the default, and writes are
    // dropped without setting MustSave.
    cfg->SetLayer(lower.get());
    EXPECT_EQ(cfg->Section(), "");
    EXPECT_EQ(cfg->ReadInteger("T", 9), 9);
    cfg->WriteInteger("T", 5, 0);
    EXPECT_FALSE(cfg->MustSave());

    // Rivers matches section 1 by Name before section 3 by Path stem.
    auto rivers = NamedLayer("rivers");
    // The expected section is 3. "rivers" does not equal "Rivers" exactly, and section 1's path
    // stem is "r", so only section 3's path stem matches.
    cfg->SetLayer(rivers.get());
    EXPECT_EQ(cfg->Section(), "GIS Layer3");
    EXPECT_EQ(cfg->ReadInteger("T", 0), 4);

    // The own section: "GIS", one section only.
    cfg->SetLayer(nullptr);
    // A null layer selects the project's own section.
    EXPECT_EQ(cfg->Section(), "GIS");
    // Unlike the plain form, a failed SetSection here leaves the section at "GIS" instead of
    // moving to a missing name.
    EXPECT_FALSE(cfg->SetSection(1, false));
    EXPECT_EQ(cfg->Section(), "GIS");
}

TEST_F(ConfigIniTest, RenamedLayerIsFoundAfterItsNameIsWritten)
{
    auto cfg = Project("[GIS Layer1]\r\nName=A\r\nPath=a.shp\r\n");
    auto a = NamedLayer("A");
    auto b = NamedLayer("B");
    cfg->SetLayer(a.get());
    // The lookup reads the current content, not a list built when the file was opened. After Name
    // becomes B, layer B finds section 1 and layer A finds nothing.
    cfg->WriteString("Name", "B", "");
    cfg->SetLayer(b.get());
    EXPECT_EQ(cfg->Section(), "GIS Layer1");
    cfg->SetLayer(a.get());
    EXPECT_EQ(cfg->Section(), "");
}

TEST_F(ConfigIniTest, ProjectListsLayersUntilOneHasNoPath)
{
    // Layer3 has no Path, so listing stops there and Layer4 is not counted, although it has a
    // Path.
    auto cfg = Project("[GIS Layer1]\r\nName=a\\\\b\r\nPath=..\\\\data\\\\a.shp\r\n"
                       "Config=..\\\\styles\\\\a.ini\r\n[GIS Layer2]\r\nPath=b.shp\r\n"
                       "[GIS Layer3]\r\nName=c\r\n[GIS Layer4]\r\nPath=d.shp\r\n");
    EXPECT_TRUE(cfg->IsProject());
    EXPECT_EQ(cfg->PrjLayersCount(), 2);
    // Name and Path come back with their escaped backslashes decoded.
    EXPECT_EQ(cfg->PrjLayerName(1), "a\\b");
    EXPECT_EQ(cfg->PrjLayerPath(1), "..\\data\\a.shp");
    // Config is returned exactly as stored, with no decoding.
    EXPECT_EQ(cfg->PrjLayerConfig(1), "..\\\\styles\\\\a.ini"); // as stored
    EXPECT_EQ(cfg->PrjLayerName(2), "");
    // Layer 2 has no Config key, and the expected value is its Path.
    EXPECT_EQ(cfg->PrjLayerConfig(2), "b.shp");
    // An index past the count gives an empty name rather than an error.
    EXPECT_EQ(cfg->PrjLayerName(9), "");
}

TEST_F(ConfigIniTest, SublayerNamesAreEncodedAndFoundAgain)
{
    auto cfg = Project("[GIS Layer1]\r\nName=P\r\nPath=p.shp\r\n");
    auto parent = NamedLayer("P");
    auto first = NamedLayer("first");
    auto sub = NamedLayer("a\\b");
    // AddSubLayer writes the sublayer's Name into section "GIS Layer<n>.<index>" of the given
    // layer number.
    cfg->AddSubLayer(first.get(), 1, 0);
    cfg->AddSubLayer(sub.get(), 1, 1);
    // Adding sublayers does not set MustSave.
    EXPECT_FALSE(cfg->MustSave());
    EXPECT_EQ(cfg->IniObj()->ReadString("GIS Layer1.1", "Name", ""), "a\\\\b");
    cfg->SetLayer(parent.get());
    cfg->SetSubLayer(sub.get());
    EXPECT_EQ(cfg->Section(), "GIS Layer1.1");
    // Sublayer sections take numbered sections the same way layers do; here only section 0 exists.
    EXPECT_TRUE(cfg->SetSubSection(0, false));
    EXPECT_FALSE(cfg->SetSubSection(1, false));
    auto unknown = NamedLayer("zzz");
    // A sublayer with no matching Name lands on index 0, not on an empty section as an unmatched
    // layer does.
    cfg->SetSubLayer(unknown.get());
    EXPECT_EQ(cfg->Section(), "GIS Layer1.0");
}

TEST_F(ConfigIniTest, WriteRuleRemovesDefaultsUnlessWritingInFull)
{
    TGIS_ConfigIni cfg(nullptr, Path("l.ini"));
    // Writing a value equal to its default removes the key, but MustSave is still set.
    cfg.WriteInteger("Transparency", 100, 100);
    EXPECT_TRUE(cfg.MustSave());
    EXPECT_FALSE(cfg.IniObj()->ValueExists("GIS Layer", "Transparency"));
    // "abc" against the default "ABC" is also treated as the default and removed, so the string
    // comparison here ignores case.
    cfg.WriteString("Caption", "abc", "ABC");
    EXPECT_FALSE(cfg.IniObj()->ValueExists("GIS Layer", "Caption"));
    EXPECT_EQ(cfg.ReadString("Caption", "ABC"), "ABC");
    // In write-full mode, defaults are stored too.
    cfg.SetWriteFull(true);
    cfg.WriteInteger("Transparency", 100, 100);
    EXPECT_EQ(cfg.IniObj()->ReadString("GIS Layer", "Transparency", ""), "100");
    cfg.SetWriteFull(false);
    cfg.WriteInteger("Transparency", 50, 100);
    EXPECT_EQ(cfg.ReadInteger("Transparency", 100), 50);
    // Writing the default again removes the earlier 50, so the later read falls back to the
    // caller's 7.
    cfg.WriteInteger("Transparency", 100, 100);
    EXPECT_EQ(cfg.ReadInteger("Transparency", 7), 7);
}

TEST_F(ConfigIniTest, EmptyAndNilValuesReadAsTheDefault)
{
    WriteAll(Path("l.ini"), "[GIS Layer]\r\nA=\r\nB=nil\r\nC=NIL\r\nD=12\r\n");
    TGIS_ConfigIni cfg(nullptr, Path("l.ini"));
    // An empty value and the lower-case word nil both read as the default.
    EXPECT_EQ(cfg.ReadInteger("A", 7), 7);
    EXPECT_EQ(cfg.ReadInteger("B", 7), 7);
    EXPECT_EQ(cfg.ReadString("A", "d"), "d");
    EXPECT_EQ(cfg.ReadString("B", "d"), "d");
    // For strings, the upper-case "NIL" is not treated as empty and comes back as stored.
    EXPECT_EQ(cfg.ReadString("C", "d"), "NIL");
    EXPECT_EQ(cfg.ReadInteger("Missing", 7), 7);
    // Key lookup ignores case: "d" finds D=12.
    EXPECT_EQ(cfg.ReadInteger("d", 0), 12);
}

TEST_F(ConfigIniTest, OpaqueBlackIsStoredAsNearBlack)
{
    TGIS_ConfigIni cfg(nullptr, Path("l.ini"));
    // Opaque black is expected to be stored as "1:1:1:255", yet it reads back as Black.
    cfg.WriteColor("Color", TGIS_Color::Black, TGIS_Color::White);
    EXPECT_EQ(cfg.IniObj()->ReadString("GIS Layer", "Color", ""), "1:1:1:255");
    EXPECT_EQ(cfg.ReadColor("Color", TGIS_Color::White), TGIS_Color::Black);
    cfg.IniObj()->WriteString("GIS Layer", "Other", "BLACK");
    // A colour stored as the name BLACK is also read as Black.
    EXPECT_EQ(cfg.ReadColor("Other", TGIS_Color::White), TGIS_Color::Black);
    // Black against a black default is the default: nothing stored.
    cfg.WriteColor("Color", TGIS_Color::Black, TGIS_Color::Black);
    EXPECT_FALSE(cfg.IniObj()->ValueExists("GIS Layer", "Color"));
}

TEST_F(ConfigIniTest, CustomDataTakesOnlyItsOwnPrefix)
{
    // Only keys starting with "Custom." belong to the group; "XCustom.Y" must not be taken.
    WriteAll(Path("l.ini"),
             "[GIS Layer]\r\nCustom.Owner=x\r\nXCustom.Y=z\r\nCustom.Note=a\\nb\r\n");
    TGIS_ConfigIni cfg(nullptr, Path("l.ini"));
    // The list starts with an entry to show that ReadCustomData adds to the list rather than
    // clearing it.
    core::TStringList list;
    list.Add("Kept=1");
    cfg.ReadCustomData("Custom", list);
    EXPECT_EQ(list.Values("Owner"), "x");
    // The stored \n escape is turned back into a CRLF line break.
    EXPECT_EQ(list.Values("Note"), "a\r\nb");
    EXPECT_EQ(list.Values("Kept"), "1");
    EXPECT_EQ(list.IndexOfName("Y"), -1);

    core::TStringList write({"Owner=", "New=v"});
    // An empty value removes its key, a new name is added with the prefix, and keys absent from
    // the list (Custom.Note) are left in place.
    cfg.WriteCustomData("Custom", write);
    EXPECT_FALSE(cfg.IniObj()->ValueExists("GIS Layer", "Custom.Owner"));
    EXPECT_EQ(cfg.IniObj()->ReadString("GIS Layer", "Custom.New", ""), "v");
    EXPECT_TRUE(cfg.IniObj()->ValueExists("GIS Layer", "Custom.Note"));
}

TEST_F(ConfigIniTest, UnlockForgetsABatchThatChangedNothing)
{
    WriteAll(Path("l.ini"), "[GIS Layer]\r\nA=1\r\n");
    TGIS_ConfigIni cfg(nullptr, Path("l.ini"));
    // Lock records the state; Unlock clears MustSave when the batch left the content as it was.
    // Rewriting A=1 and writing B at its default both change nothing.
    cfg.Lock();
    cfg.WriteInteger("A", 1, 0);
    cfg.WriteInteger("B", 0, 0);
    EXPECT_TRUE(cfg.MustSave());
    cfg.Unlock();
    EXPECT_FALSE(cfg.MustSave());

    cfg.Lock();
    // A real change survives Unlock as dirty.
    cfg.WriteInteger("A", 2, 0);
    cfg.Unlock();
    EXPECT_TRUE(cfg.MustSave());
    // Already dirty at Lock: stays dirty.
    cfg.Lock();
    cfg.Unlock();
    EXPECT_TRUE(cfg.MustSave());
}

// Numbered sections are cleared from 1 upwards until the first gap. Sections 1 and 2 go, the gap
// at 3 stops the loop, and section 4 is kept along with section 0.
TEST_F(ConfigIniTest, ClearingNumberedSectionsKeepsSectionZero)
{
    WriteAll(Path("l.ini"), "[GIS Layer]\r\nA=0\r\n[GIS Layer 1]\r\nA=1\r\n[GIS Layer 2]\r\nA=2\r\n"
                            "[GIS Layer 4]\r\nA=4\r\n");
    TGIS_ConfigIni cfg(nullptr, Path("l.ini"));
    cfg.ClearSections();
    EXPECT_TRUE(cfg.MustSave());
    // Each section ends with a blank line in the text.
    EXPECT_EQ(Text(cfg), QStringList({"[GIS Layer]", "A=0", "", "[GIS Layer 4]", "A=4", ""}));

    // The project's own section has no numbered sections to clear.
    auto project = Project("[GIS]\r\nA=0\r\n");
    project->SetLayer(nullptr);
    // Neither clearing call touches the project's own section.
    project->ClearSections();
    project->ClearSubSections();
    EXPECT_EQ(Text(*project), QStringList({"[GIS]", "A=0", ""}));
    // ClearActiveSection removes the whole selected section, leaving no text at all.
    project->ClearActiveSection();
    EXPECT_EQ(Text(*project), QStringList());
}

TEST_F(ConfigIniTest, ZoneEntriesKeepBackslashesAndBreaksOverSaveCycles)
{
    const QString path = Path("z.ini");
    // The empty entry is there to check that reading stops at the first missing number, so "after
    // gap" is not expected back.
    core::TStringList zone({"C:\\dir\\x", "two\r\nlines", "10,20", "", "after gap"});
    {
        TGIS_ConfigIni cfg(nullptr, path);
        // Entries are stored as numbered keys Name1, Name2 and so on, with backslashes doubled and
        // line breaks escaped.
        cfg.WriteZone("Pixel.GrayMapZone", zone, core::TStringList());
        cfg.Save();
    }
    EXPECT_TRUE(ReadAll(path).contains("Pixel.GrayMapZone1=C:\\\\dir\\\\x\r\n"));
    // Three load-and-save cycles check that escaping does not pile up: each cycle must read the
    // same three entries it wrote.
    for (int cycle = 0; cycle < 3; ++cycle) {
        TGIS_ConfigIni cfg(nullptr, path);
        core::TStringList read({"stale"});
        // Reading replaces the list's content, so "stale" is gone.
        cfg.ReadZone("Pixel.GrayMapZone", read);
        ASSERT_EQ(read.ToStringList(), QStringList({"C:\\dir\\x", "two\r\nlines", "10,20"}))
            << "cycle " << cycle;
        cfg.WriteZone("Pixel.GrayMapZone", read, core::TStringList());
        cfg.Save();
    }
    TGIS_ConfigIni cfg(nullptr, path);
    core::TStringList untouched({"kept"});
    // A zone with no stored entries leaves the caller's list as it was.
    cfg.ReadZone("Pixel.OtherZone", untouched);
    EXPECT_EQ(untouched.ToStringList(), QStringList({"kept"}));
}

TEST_F(ConfigIniTest, TransparentZoneEntriesGetTheirChannelOrder)
{
    // Entry 5 uses a lower-case key, and TransparentZoneX has no number.
    WriteAll(Path("z.ini"), "[GIS Layer]\r\nPixel.TransparentZone1=1,2\r\n"
                            "Pixel.TransparentZone2=RED,BGR\r\nPixel.TransparentZone3=5\r\n"
                            "Pixel.TransparentZone4=1,2,rgb\r\npixel.transparentzone5=x\r\n"
                            "Pixel.TransparentZoneX=keep\r\n");
    TGIS_ConfigIni cfg(nullptr, Path("z.ini"));
    core::TStringList read;
    cfg.ReadZone("Pixel.TransparentZone", read);
    // A two-value entry gets ",BGR" appended. Entries that already name an order, or have one
    // value, stay as they are. The lower-case key 5 is still found.
    EXPECT_EQ(read.ToStringList(), QStringList({"1,2,BGR", "RED,BGR", "5", "1,2,rgb", "x"}));

    core::TStringList write({"255,0", "WHITE,BGR", "0:0:255,0:0:255,RGB"});
    // Writing three entries also removes the old numbered keys 4 and 5, but leaves the unnumbered
    // X key. A plain two-value entry is rewritten in named form with its channel order appended.
    cfg.WriteZone("Pixel.TransparentZone", write, core::TStringList());
    core::TStringList lines;
    cfg.ReadSectionValues("GIS Layer", lines);
    lines.Sort();
    EXPECT_EQ(
        lines.ToStringList(),
        QStringList({"Pixel.TransparentZone1=RED,BLACK,BGR", "Pixel.TransparentZone2=WHITE,BGR",
                     "Pixel.TransparentZone3=0:0:255,0:0:255,RGB", "Pixel.TransparentZoneX=keep"}));
}

TEST_F(ConfigIniTest, RelativePathsAgainstTheFilesFolder)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("img"));
    const QString png = Path("img/dot.png");
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(png));

    TGIS_ConfigIni cfg(nullptr, Path("l.ini"));
    TGIS_Bitmap bmp;
    bmp.LoadFromFile(png);
    cfg.WriteBitmap("Area.Bitmap", &bmp, nullptr);
    // The bitmap path is stored relative to the configuration file's folder, with Windows
    // separators that are then escaped.
    EXPECT_EQ(cfg.IniObj()->ReadString("GIS Layer", "Area.Bitmap", ""), "img\\\\dot.png");
    auto back = cfg.ReadBitmap("Area.Bitmap", nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Width(), 4);

    // Relative conversion uses backslashes. Turning it off returns the path unchanged.
    EXPECT_EQ(cfg.RelativeToConfig(png), "img\\dot.png");
    cfg.SetUseRelativePath(false);
    EXPECT_EQ(cfg.RelativeToConfig(png), png);
    EXPECT_EQ(core::NormalizeSeparators(cfg.AbsoluteFromConfig("img\\dot.png")),
              core::NormalizeSeparators(png));
    // "img" exists under the folder and is resolved. "nowhere" does not exist and comes back
    // unchanged, as do a URL and the word nil.
    EXPECT_EQ(cfg.AbsoluteFromConfig("img"), core::MakeAbsolutePath("img", dir.path()));
    EXPECT_EQ(cfg.AbsoluteFromConfig("nowhere\\x.png"), "nowhere\\x.png");
    EXPECT_EQ(cfg.AbsoluteFromConfig("http://host/x?a=1"), "http://host/x?a=1");
    EXPECT_EQ(cfg.AbsoluteFromConfig("nil"), "nil");
}

TEST_F(ConfigIniTest, SymbolsFromFilesAreStoredRelative)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("sym"));
    const QString png = Path("sym/pin.png");
    QImage img(3, 3, QImage::Format_ARGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(png));
    // Prepare returns a symbol object, and ReadSymbol is expected to return the same pointer, so
    // symbols are shared rather than built anew on each read.
    TGIS_SymbolAbstract* pin = TGIS_SymbolList::Prepare(png);
    ASSERT_NE(pin, nullptr);
    TGIS_SymbolAbstract* line = TGIS_SymbolList::Prepare("&dash");
    ASSERT_NE(line, nullptr);

    TGIS_ConfigIni cfg(nullptr, Path("l.ini"));
    cfg.WriteSymbol("Marker.Symbol", pin, nullptr);
    // A symbol loaded from a file is stored relative to the configuration's folder.
    EXPECT_EQ(cfg.IniObj()->ReadString("GIS Layer", "Marker.Symbol", ""), "sym\\\\pin.png");
    EXPECT_EQ(cfg.ReadSymbol("Marker.Symbol", nullptr), pin);
    cfg.WriteSymbol("Line.Symbol", line, nullptr);
    // A name that is not a file path, such as "&dash", is stored verbatim.
    EXPECT_EQ(cfg.IniObj()->ReadString("GIS Layer", "Line.Symbol", ""), "&dash");
    EXPECT_EQ(cfg.ReadSymbol("Line.Symbol", nullptr), line);
    EXPECT_EQ(cfg.ReadSymbol("Missing", line), line);
    // A null symbol equals the null default, so the key is removed.
    cfg.WriteSymbol("Line.Symbol", nullptr, nullptr);
    EXPECT_FALSE(cfg.IniObj()->ValueExists("GIS Layer", "Line.Symbol"));
}

TEST_F(ConfigIniTest, SaveKeepsTheOldFileAsBackupAndReplacesTheNewOneWhole)
{
    const QString path = Path("city.gisgp");
    const QString backup = Path("city.~gisgp");
    EXPECT_EQ(core::BackupFileName(path), backup);

    TGIS_ConfigProjectIni cfg(nullptr, path);
    // Save writes nothing while MustSave is false, so no file is created.
    cfg.Save(); // nothing changed: nothing written
    EXPECT_FALSE(QFile::exists(path));

    cfg.SetLayer(nullptr);
    cfg.WriteString("Title", "one", "");
    cfg.Save();
    EXPECT_FALSE(cfg.MustSave());
    // The first save has no earlier file to keep, so no backup appears.
    EXPECT_FALSE(QFile::exists(backup)); // no previous file, no backup
    const QByteArray first = ReadAll(path);

    // A second name for the file sees whether it is rewritten in place.
    const QString alias = Path("alias.gisgp");
    // A hard link keeps a second name on the old file's data. If Save overwrote the file in place,
    // the alias would show the new text too. ::link is POSIX, so this test needs a POSIX system.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(alias).constData()), 0);
    cfg.WriteString("Title", "two", "");
    cfg.Save();
    EXPECT_EQ(ReadAll(backup), first);
    EXPECT_TRUE(ReadAll(path).contains("Title=two"));
    // The alias still holds the first text, so the new text was written to another file and moved
    // over the path. The old file became the backup.
    EXPECT_EQ(ReadAll(alias), first) << "the new text must be written beside and renamed";

    cfg.WriteString("Title", "three", "");
    cfg.Save();
    EXPECT_TRUE(ReadAll(backup).contains("Title=two"));
    EXPECT_TRUE(ReadAll(path).contains("Title=three"));

    // With nothing changed, Save does not run, so the backup still holds "two".
    cfg.Save(); // unchanged since: the backup stays as it is
    EXPECT_TRUE(ReadAll(backup).contains("Title=two"));
}

TEST_F(ConfigIniTest, FailedSaveRaisesAndKeepsMustSave)
{
    // The folder does not exist, so writing must fail.
    TGIS_ConfigIni cfg(nullptr, Path("missing/folder/l.ini"));
    cfg.WriteInteger("A", 1, 0);
    EXPECT_THROW(cfg.Save(), core::EInOutError);
    // MustSave stays set after the failure, so a later Save still writes.
    EXPECT_TRUE(cfg.MustSave());
}

TEST_F(ConfigIniTest, ABadTextLeavesTheContentAsItWas)
{
    auto cfg = Project("[GIS]\r\nA=1\r\n");
    const QStringList before = Text(*cfg);
    // "[gis]" repeats "[GIS]" except for case, and SetStrings rejects it. The content before the
    // call must remain, including A=1, and MustSave must stay false.
    EXPECT_THROW(cfg->SetStrings(core::TStringList({"[GIS]", "A=2", "[gis]"})), core::EListError);
    EXPECT_EQ(Text(*cfg), before);
    EXPECT_FALSE(cfg->MustSave());
    cfg->SetLayer(nullptr);
    EXPECT_EQ(cfg->ReadInteger("A", 0), 1);

    // A file that went bad on disk does not replace what was read before.
    WriteAll(Path("city.gisgp"), "[GIS]\r\nA=3\r\nA=4\r\n");
    // The file now has a duplicate key. Reread throws and keeps the text read earlier.
    EXPECT_THROW(cfg->Reread(), core::EListError);
    EXPECT_EQ(cfg->ReadInteger("A", 0), 1);
}

TEST_F(ConfigIniTest, WrittenProjectHasExactBytes)
{
    const QString path = Path("p.gisgp");
    {
        TGIS_ConfigProjectIni cfg(nullptr, path);
        cfg.SetLayer(nullptr);
        // Keys are written out of order to show that the saved file sorts them ignoring case:
        // alpha, Scale, Zeta.
        cfg.WriteString("Zeta", "last", "");
        cfg.WriteString("alpha", QString::fromUtf8("Köln\r\nline"), "");
        cfg.WriteFloat("Scale", 0.5, 0);
        cfg.IniObj()->WriteString("GIS Layer1", "Path", "a.shp");
        cfg.IniObj()->WriteString("GIS Layer1", "Name", "A");
        cfg.Save();
    }
    // Expected layout: a UTF-8 byte-order mark, a blank line, then each section with a blank line
    // after it. The CRLF inside a value is stored as \n. Within GIS Layer1, Name precedes Path,
    // although Path was written first.
    EXPECT_EQ(ReadAll(path), QByteArray("\xEF\xBB\xBF\r\n[GIS]\r\nalpha=K\xC3\xB6ln\\nline\r\n"
                                        "Scale=0.5\r\nZeta=last\r\n\r\n[GIS Layer1]\r\nName=A\r\n"
                                        "Path=a.shp\r\n\r\n"));
}

TEST_F(ConfigIniTest, EveryKeyKindSurvivesSaveAndLoad)
{
    const QString path = Path("all.gisgp");
    WriteAll(path, "[GIS Layer1]\r\nName=L\r\nPath=l.shp\r\n");
    auto layer = NamedLayer("L");
    using P = TGIS_LabelPosition;
    const TGIS_LabelPositions positions{P::UpLeft, P::DownCenter};
    const TGIS_FontStyles fonts{TGIS_FontStyle::Italic};
    core::TStringList custom({"a=1", "b.c=x\\y"});
    core::TStringList zone({"1", "2\\3"});
    {
        TGIS_ConfigProjectIni cfg(nullptr, path);
        cfg.SetLayer(layer.get());
        // Clearing first keeps only the numbered sections this test writes.
        cfg.ClearSections();
        // The second argument true is passed before writing to a section; reads elsewhere pass
        // false and check the result for a missing section.
        cfg.SetSection(0, true);
        cfg.WriteAlignment("Al", TGIS_LabelAlignment::Follow, TGIS_LabelAlignment::Single);
        cfg.WriteBoolean("Bo", false, true);
        // A partly transparent colour checks that the alpha part survives the round trip.
        cfg.WriteColor("Co", TGIS_Color(0x80102030u), TGIS_Color::White);
        cfg.WriteDormant("Do", TGIS_LayerDormantMode::Off, TGIS_LayerDormantMode::Standard);
        cfg.WriteFontStyle("Fo", fonts, {});
        cfg.WriteInteger("In", -42, 0);
        cfg.WritePosition("Po", positions, {});
        cfg.WritePattern("Pa", TGIS_BrushStyle::Clear, TGIS_BrushStyle::Solid);
        cfg.WritePen("Pe", TGIS_PenStyle::Dot, TGIS_PenStyle::Solid);
        cfg.WriteChart("Ch", TGIS_ChartStyle::Bar, TGIS_ChartStyle::Pie);
        cfg.WriteMarker("Ma", TGIS_MarkerStyle::DiagCross, TGIS_MarkerStyle::Box);
        cfg.WriteFloat("Fl", -1.25e-7, 0);
        // A tab, a line break and a trailing backslash check that escaping is reversed exactly.
        cfg.WriteString("St", "tab\there\r\nnext\\", "");
        cfg.WriteCustomData("Custom", custom);
        cfg.WriteZone("Pixel.Zone", zone, core::TStringList());
        cfg.WriteGround("Gr", TGIS_3DGroundType::AboveDem, TGIS_3DGroundType::OnDem);
        cfg.WriteNormalized("No", TGIS_3DNormalizationType::Range, TGIS_3DNormalizationType::Off);
        cfg.WriteBasement("Ba", TGIS_3DBasementType::Lowest, TGIS_3DBasementType::Off);
        cfg.Write3DLayerType("L3", TGIS_3DLayerType::Shapes, TGIS_3DLayerType::Off);
        cfg.WriteInterpretation("Ip", TGIS_LayerPixelInterpretation::Grid,
                                TGIS_LayerPixelInterpretation::Default);
        // Section 1 holds its own "In", separate from section 0's -42.
        cfg.SetSection(1, true);
        cfg.WriteInteger("In", 7, 0);
        cfg.Save();
    }
    TGIS_ConfigProjectIni cfg(nullptr, path);
    cfg.SetLayer(layer.get());
    EXPECT_EQ(cfg.ReadAlignment("Al", {}), TGIS_LabelAlignment::Follow);
    EXPECT_FALSE(cfg.ReadBoolean("Bo", true));
    EXPECT_EQ(cfg.ReadColor("Co", {}), TGIS_Color(0x80102030u));
    EXPECT_EQ(cfg.ReadDormant("Do", {}), TGIS_LayerDormantMode::Off);
    EXPECT_EQ(cfg.ReadFontStyle("Fo", {}), fonts);
    EXPECT_EQ(cfg.ReadInteger("In", 0), -42);
    EXPECT_EQ(cfg.ReadPosition("Po", {}), positions);
    EXPECT_EQ(cfg.ReadPattern("Pa", {}), TGIS_BrushStyle::Clear);
    EXPECT_EQ(cfg.ReadPen("Pe", {}), TGIS_PenStyle::Dot);
    EXPECT_EQ(cfg.ReadChart("Ch", {}), TGIS_ChartStyle::Bar);
    EXPECT_EQ(cfg.ReadMarker("Ma", {}), TGIS_MarkerStyle::DiagCross);
    EXPECT_DOUBLE_EQ(cfg.ReadFloat("Fl", 0), -1.25e-7);
    EXPECT_EQ(cfg.ReadString("St", ""), "tab\there\r\nnext\\");
    core::TStringList customBack;
    cfg.ReadCustomData("Custom", customBack);
    EXPECT_EQ(customBack.Values("a"), "1");
    EXPECT_EQ(customBack.Values("b.c"), "x\\y");
    core::TStringList zoneBack;
    cfg.ReadZone("Pixel.Zone", zoneBack);
    EXPECT_EQ(zoneBack.ToStringList(), zone.ToStringList());
    EXPECT_EQ(cfg.ReadGround("Gr", {}), TGIS_3DGroundType::AboveDem);
    EXPECT_EQ(cfg.ReadNormalized("No", {}), TGIS_3DNormalizationType::Range);
    EXPECT_EQ(cfg.ReadBasement("Ba", {}), TGIS_3DBasementType::Lowest);
    EXPECT_EQ(cfg.Read3DLayerType("L3", {}), TGIS_3DLayerType::Shapes);
    EXPECT_EQ(cfg.ReadInterpretation("Ip", {}), TGIS_LayerPixelInterpretation::Grid);
    EXPECT_TRUE(cfg.SetSection(1, false));
    EXPECT_EQ(cfg.ReadInteger("In", 0), 7);
    // Only sections 0 and 1 were written, so section 2 is missing.
    EXPECT_FALSE(cfg.SetSection(2, false));
}

TEST_F(ConfigIniTest, BuildProjectRenumbersLayersInViewerOrder)
{
    // The file lists A before B, adds a layer "Gone" that the viewer lacks, keeps an old group and
    // a stale hierarchy item, and includes a section the project does not own.
    auto cfg = Project("[GIS]\r\nTitle=x\r\n[GIS Layer1]\r\nName=A\r\nPath=a.shp\r\nK=a0\r\n"
                       "[GIS Layer1 1]\r\nK=a1\r\n[GIS Layer2]\r\nName=B\r\nPath=b.shp\r\nK=b0\r\n"
                       "[GIS Layer2.0]\r\nName=bs\r\n[GIS Layer3]\r\nName=Gone\r\nPath=g.shp\r\n"
                       "[GIS Group1]\r\nName=old\r\n[Other]\r\nO=1\r\n[GIS Hierarchy]\r\n"
                       "Item000001=stale\r\n");
    TGIS_Viewer viewer;
    viewer.Add(NamedLayer("B", Path("b.shp")));
    viewer.Add(NamedLayer("A", Path("a.shp")));
    auto temp = NamedLayer("Temp", Path("t.shp"));
    // InMemory layers are skipped by BuildProject.
    temp->SetSubType({TGIS_LayerSubType::InMemory});
    viewer.Add(std::move(temp));
    viewer.Add(NamedLayer("New", Path("data/n.shp")));
    viewer.Hierarchy().CreateGroup("Base")->AddLayer(viewer.Get("A"));

    // Layer sections are renumbered to the viewer's order, B then A then New. Each layer's
    // numbered sections and sublayer sections move with it: B's ".0" becomes "GIS Layer1.0", and
    // A's "1" becomes "GIS Layer2 1". "Gone" is dropped, a new section is written for New, and
    // "Other" is kept.
    cfg->BuildProject(&viewer);
    EXPECT_TRUE(cfg->MustSave());
    core::TStringList names;
    cfg->IniObj()->ReadSections(names);
    EXPECT_EQ(names.ToStringList(),
              QStringList({"GIS", "GIS Layer1", "GIS Layer1.0", "GIS Layer2", "GIS Layer2 1",
                           "GIS Layer3", "Other", "GIS Hierarchy", "GIS Group1"}));
    // The groups come anew from the viewer's hierarchy.
    EXPECT_EQ(cfg->IniObj()->ReadString("GIS Group1", "Name", ""), "Base");
    EXPECT_EQ(cfg->PrjLayersCount(), 3);
    EXPECT_EQ(cfg->PrjLayerName(1), "B");
    EXPECT_EQ(cfg->PrjLayerPath(1), "b.shp");
    EXPECT_EQ(cfg->PrjLayerName(2), "A");
    EXPECT_EQ(cfg->PrjLayerName(3), "New");
    // The new layer's absolute path is stored relative to the project's folder, with backslashes.
    EXPECT_EQ(cfg->PrjLayerPath(3), "data\\n.shp");
    auto a = NamedLayer("A");
    cfg->SetLayer(a.get());
    EXPECT_EQ(cfg->ReadString("K", ""), "a0");
    EXPECT_TRUE(cfg->SetSection(1, false));
    EXPECT_EQ(cfg->ReadString("K", ""), "a1");
    EXPECT_EQ(cfg->IniObj()->ReadString("GIS Layer1.0", "Name", ""), "bs");
    EXPECT_EQ(cfg->IniObj()->ReadString("GIS", "Title", ""), "x");
    EXPECT_EQ(cfg->IniObj()->ReadString("Other", "O", ""), "1");
    // The hierarchy section is rewritten from the viewer, so the stale item does not remain.
    EXPECT_NE(cfg->IniObj()->ReadString("GIS Hierarchy", "Item000001", ""), "stale");
}

TEST_F(ConfigIniTest, BuildProjectGivesNewSublayersTheirOwnSections)
{
    auto cfg = Project("[GIS Layer1]\r\nName=X\r\nPath=x.shp\r\n[GIS Layer2]\r\nName=P\r\n"
                       "Path=p.shp\r\n[GIS Layer2 1]\r\nK=1\r\n");
    TGIS_Viewer viewer;
    auto parent = NamedLayer("P", Path("p.shp"));
    // s0 has a path and s1 has only a name; both must get sublayer sections under the renumbered
    // parent.
    parent->CreateSubLayers().Add(NamedLayer("s0", Path("s0.shp")));
    parent->SubLayers()->Add(NamedLayer("s1"));
    viewer.Add(std::move(parent));
    cfg->BuildProject(&viewer);
    core::TStringList names;
    cfg->IniObj()->ReadSections(names);
    // X is not in the viewer and is dropped. P becomes layer 1 and takes its numbered section 1
    // with it.
    EXPECT_EQ(names.ToStringList(), QStringList({"GIS", "GIS Layer1", "GIS Layer1 1",
                                                 "GIS Layer1.0", "GIS Layer1.1", "GIS Hierarchy"}));
    EXPECT_EQ(cfg->IniObj()->ReadString("GIS Layer1.0", "Path", ""), "s0.shp");
    EXPECT_EQ(cfg->IniObj()->ReadString("GIS Layer1.1", "Name", ""), "s1");
    // Building twice gives the same text: no section is written twice.
    const QStringList once = Text(*cfg);
    // A second build over its own output must change nothing.
    cfg->BuildProject(&viewer);
    EXPECT_EQ(Text(*cfg), once);
}

TEST_F(ConfigIniTest, SampleProjectReadsAndSurvivesLoadSaveLoad)
{
    const QString path = Path("city.gisgp");
    // FPC_TEST_DATA_DIR is joined with the literal at compile time to give the sample file's path.
    ASSERT_TRUE(QFile::copy(FPC_TEST_DATA_DIR "/ini/city.gisgp", path));
    QStringList before;
    {
        TGIS_ConfigProjectIni cfg(nullptr, path);
        EXPECT_EQ(cfg.PrjLayersCount(), 2);
        EXPECT_EQ(cfg.PrjLayerPath(1), "..\\dados\\lotes.shp");
        EXPECT_EQ(cfg.PrjLayerName(2), "fotos 360");
        auto lotes = NamedLayer("lotes");
        cfg.SetLayer(lotes.get());
        // Reads from a real project check colour parsing, numbered sections, the project's own
        // section and the hierarchy lines.
        EXPECT_EQ(cfg.ReadColor("Area.Color", {}), TGIS_Color(0x80FFFF00u));
        EXPECT_TRUE(cfg.SetSection(1, false));
        EXPECT_EQ(cfg.ReadString("Query", ""), "tipo = 1");
        cfg.SetLayer(nullptr);
        EXPECT_EQ(cfg.ReadInteger("CS.EPSG", 0), 31983);
        EXPECT_DOUBLE_EQ(cfg.ReadFloat("VisibleExtent.XMax", 0), 334500.5);
        auto hierarchy = cfg.ReadHierarchyGroups();
        ASSERT_TRUE(hierarchy.Lines);
        EXPECT_EQ(hierarchy.Lines->Values("Item000001"), "G|0|Base");
        before = Text(cfg);
        // Rewrite every value as read: the file must come back the same.
        core::TStringList sections;
        cfg.IniObj()->ReadSections(sections);
        for (const QString& section : sections.List()) {
            // The section is selected by name so that ReadString and WriteString below act on it.
            cfg.SetSection(section);
            core::TStringList lines;
            cfg.ReadSectionValues(section, lines);
            for (int i = 0; i < lines.Count(); ++i)
                cfg.WriteString(lines.Names(i), cfg.ReadString(lines.Names(i), ""), "");
        }
        EXPECT_EQ(Text(cfg), before);
        cfg.Save();
    }
    // After the rewrite and Save, the file on disk must match the sample byte for byte.
    EXPECT_EQ(ReadAll(path), ReadAll(FPC_TEST_DATA_DIR "/ini/city.gisgp"));
    TGIS_ConfigProjectIni again(nullptr, path);
    // Loading the saved file again must give the same text as the first load.
    EXPECT_EQ(Text(again), before);
}
