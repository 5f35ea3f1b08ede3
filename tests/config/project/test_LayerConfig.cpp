/*
 * Tests how a layer finds, reads and writes its own configuration file, and how a project's layer
 * keys combine with it. Each test builds its files in a fresh temporary Folder and points a layer
 * or a viewer at them. It then checks the resolved name, the values read, or the keys written
 * back; written keys are checked through Dump of the saved file. The reading tests show the
 * project's layer section overriding the own file key by key. The writing tests show which keys
 * are stored only when they differ from a default. The upgrade tests switch on a global setting in
 * SetUp and clear it in TearDown, so later tests run without it.
 */
#include "ProjectTestKit.h"
#include "gis/GisSettings.h"

using namespace projecttest;

namespace {

// The layer gets a name and a path but is never opened; the config-name tests need only the path,
// since the own file's name is derived from it.
std::unique_ptr<PointsLayer> Points(const QString& name, const QString& path)
{
    auto l = std::make_unique<PointsLayer>();
    l->SetName(name);
    l->SetPath(path);
    return l;
}

// ---- the own configuration file ----

struct NameCase
{
    // Case label, printed by the PrintTo below so that gtest shows it for a failing case instead
    // of the raw bytes of the struct.
    const char* what;
    bool style;        // roads.pts.gisstyle present
    bool ini;          // roads.pts.ini present
    const char* given; // what ConfigName is set to (relative to the folder)
    // Expected ConfigName relative to the folder. A present .gisstyle wins over an .ini. With
    // neither file present, the .ini name is still returned.
    const char* resolved;
    // Whether ConfigFile() must hold an open configuration; it is false when the resolved file
    // does not exist.
    bool hasFile;
};

void PrintTo(const NameCase& _c, std::ostream* _os)
{
    *_os << _c.what;
}

class ConfigNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(ConfigNameTest, ResolvesTheOwnFile)
{
    const NameCase& c = GetParam();
    // The files are written before SetConfigName, because which name it resolves to depends on the
    // files present at that moment.
    Folder dir;
    if (c.style)
        dir.Write("roads.pts.gisstyle", "<GIS><Layer/></GIS>");
    if (c.ini)
        dir.Write("roads.pts.ini", "[GIS Layer]\r\nCaption=x\r\n");
    auto layer = Points("roads", dir.Path("roads.pts"));
    // given is joined to the folder as it is, so the trailing blank of the last case reaches
    // SetConfigName, which must trim it to find roads.pts.gisstyle.
    layer->SetConfigName(dir.Path(QString::fromLatin1(c.given)));
    EXPECT_EQ(layer->ConfigName(), dir.Path(QString::fromLatin1(c.resolved)));
    EXPECT_EQ(layer->ConfigFile() != nullptr, c.hasFile);
}

// An explicit .ini name is kept even when a .gisstyle exists beside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigNameTest,
    ::testing::Values(
        NameCase{"style before ini", true, true, "roads.pts", "roads.pts.gisstyle", true},
        NameCase{"ini alone", false, true, "roads.pts", "roads.pts.ini", true},
        NameCase{"neither", false, false, "roads.pts", "roads.pts.ini", false},
        NameCase{"an ini name is used as it is", true, true, "roads.pts.ini", "roads.pts.ini",
                 true},
        NameCase{"blanks around the name", true, false, "roads.pts ", "roads.pts.gisstyle", true}));

TEST(ConfigName, WebPathsOfPersistentLayersGetTheDummyName)
{
    struct Row
    {
        QString path;
        bool persistent;
        QString expected;
    };
    // Persistent layers whose path is a web address, inline JSON or key=value text all get the
    // fixed name _DUMMY.ini. A non-persistent layer with a web path just gets .ini appended. No
    // row opens a file.
    const Row rows[] = {
        {"http://maps.example/wms?SERVICE=WMS", true, "_DUMMY.ini"},
        {"{\"type\":\"FeatureCollection\"}", true, "_DUMMY.ini"},
        {"Storage=Memory\r\nName=x", true, "_DUMMY.ini"},
        {"http://maps.example/layer", false, "http://maps.example/layer.ini"},
    };
    for (const Row& r : rows) {
        TGIS_LayerVector layer;
        if (r.persistent)
            layer.SetSubType({TGIS_LayerSubType::Persistent});
        layer.SetConfigName(r.path);
        EXPECT_EQ(layer.ConfigName(), r.expected) << r.path.toStdString();
        EXPECT_EQ(layer.ConfigFile(), nullptr);
    }
}

TEST(ConfigName, TheSameNameInOtherCaseKeepsTheOpenFile)
{
    Folder dir;
    const QString style = dir.Write("a.pts.gisstyle", "<GIS><Layer/></GIS>");
    auto layer = Points("a", dir.Path("a.pts"));
    layer->SetConfigName(style);
    const TGIS_ConfigAbstract* open = layer->ConfigFile();
    ASSERT_NE(open, nullptr);
    // If the uppercased path happens to equal the original, that same string is passed; otherwise
    // only the case of the extension changes. Either way the layer must keep the configuration
    // object it already has rather than open a new one.
    layer->SetConfigName(style.toUpper() == style ? style : dir.Path("a.pts.GISSTYLE"));
    EXPECT_EQ(layer->ConfigFile(), open);
}

// ---- reading: own file, then the project ----

QByteArray ProjectWith(const QByteArray& layerKeys)
{
    // Puts layerKeys inside the first Section of layer a, which is where a project's keys for that
    // layer are read from.
    return "<GIS><Viewer/><Layers><Layer Name=\"a\" Path=\"a.pts\"><Sections><Section>" +
           layerKeys + "</Section></Sections></Layer></Layers></GIS>";
}

TEST(LayerReadConfig, TheProjectOverridesTheOwnFileKeyByKey)
{
    struct Row
    {
        QByteArray project;
        int transparency;
        QString caption;
    };
    // The own file sets Transparency 70 and a caption. Each row overrides one of these in the
    // project and expects the other to still come from the own file.
    const Row rows[] = {
        {"<Transparency>50</Transparency>", 50, "Own caption"},
        {"<Caption>Project caption</Caption>", 70, "Project caption"},
    };
    for (const Row& r : rows) {
        // RegisterTestLayers registers only on its first call, through a static initializer, so
        // calling it on every row does no harm.
        RegisterTestLayers();
        Folder dir;
        dir.Points("a.pts");
        dir.Write("a.pts.ini", "[GIS Layer]\r\nTransparency=70\r\nCaption=Own caption\r\n");
        const QString path = dir.Write("city.gisproject", ProjectWith(r.project));
        auto viewer = MakeViewer();
        viewer->Open(path);
        const TGIS_Layer* a = viewer->Get("a");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Transparency(), r.transparency);
        EXPECT_EQ(a->Caption(), r.caption);
    }
}

TEST(LayerReadConfig, TheExtentIsTakenOnlyWhenComplete)
{
    struct Row
    {
        QByteArray keys;
        bool applied;
    };
    // Only the second row gives all four edges with each minimum below its maximum. An X range
    // without Y, or XMin 9 above XMax 1, leaves the extent empty.
    const Row rows[] = {
        {"[GIS Layer]\r\nExtent.XMin=1\r\nExtent.XMax=9\r\n", false},
        {"[GIS Layer]\r\nExtent.XMin=1\r\nExtent.XMax=9\r\nExtent.YMin=2\r\nExtent.YMax=8\r\n",
         true},
        {"[GIS Layer]\r\nExtent.XMin=9\r\nExtent.XMax=1\r\nExtent.YMin=2\r\nExtent.YMax=8\r\n",
         false},
    };
    for (const Row& r : rows) {
        Folder dir;
        const QString cfg = dir.Write("a.ini", r.keys);
        TGIS_LayerVector layer;
        layer.SetConfigName(cfg);
        layer.ReadConfig();
        if (r.applied) {
            // The arguments pair with the file as XMin=1, YMin=2, XMax=9, YMax=8.
            EXPECT_EQ(layer.Extent(), GisExtent(1, 2, 9, 8));
        } else {
            EXPECT_TRUE(layer.Extent().IsEmpty());
        }
    }
}

TEST(LayerReadConfig, ReadConfigParamReadsSectionZeroOfTheOwnFileOrTheProject)
{
    Folder dir;
    TGIS_LayerVector layer;
    // With no configuration name set, any parameter reads as an empty string.
    EXPECT_EQ(layer.ReadConfigParam("AxisOrder"), QString());
    const QString cfg =
        dir.Write("a.ini", "[GIS Layer]\r\nAxisOrder=NE\r\n[GIS Layer 1]\r\nAxisOrder=EN\r\n");
    layer.SetConfigName(cfg);
    // Only section 0, [GIS Layer], is consulted: the EN of [GIS Layer 1] is never returned, and a
    // key that is absent there gives an empty string.
    EXPECT_EQ(layer.ReadConfigParam("AxisOrder"), "NE");
    EXPECT_EQ(layer.ReadConfigParam("Other"), QString());
}

TEST(LayerReadConfig, RereadConfigLoadsTheChangedOwnFile)
{
    Folder dir;
    const QString cfg = dir.Write("a.ini", "[GIS Layer]\r\nTransparency=60\r\n");
    TGIS_LayerVector layer;
    layer.SetConfigName(cfg);
    layer.ReadConfig();
    EXPECT_EQ(layer.Transparency(), 60);
    // The file changes after the first read, and RereadConfig must pick up 20 rather than keep 60.
    dir.Write("a.ini", "[GIS Layer]\r\nTransparency=20\r\n");
    layer.RereadConfig();
    EXPECT_EQ(layer.Transparency(), 20);
}

TEST(LayerReadConfig, AnUnknownAggregatorLeavesNone)
{
    RegisterTestLayers();
    Folder dir;
    const QString cfg =
        dir.Write("a.ini", "[GIS Layer]\r\nAggregator.Name=NoSuchKind\r\nAggregator.Radius=5\r\n");
    TGIS_LayerVector layer;
    // An aggregator set before reading must be dropped when the file names a kind the factory does
    // not know.
    layer.SetDynamicAggregator(std::make_unique<TestAggregator>(&layer));
    layer.SetConfigName(cfg);
    layer.ReadConfig();
    EXPECT_EQ(layer.DynamicAggregator(), nullptr);

    // The name is matched regardless of case, so testcluster finds the TestCluster registration.
    // The radius 5 comes from the file, while the threshold 3 is the one the TestAggregator
    // constructor sets.
    dir.Write("a.ini", "[GIS Layer]\r\nAggregator.Name=testcluster\r\nAggregator.Radius=5\r\n");
    layer.RereadConfig();
    ASSERT_NE(layer.DynamicAggregator(), nullptr);
    EXPECT_EQ(layer.DynamicAggregator()->Radius(), 5);
    EXPECT_EQ(layer.DynamicAggregator()->Threshold(), 3);
}

// ---- writing ----

/// Writes a layer into a new plain configuration and returns the keys of its
/// section 0.
QMap<QString, QString> Written(TGIS_Layer& layer, Folder& dir)
{
    // Starts from a file holding only the [GIS Layer] header, so every key in the dump comes from
    // WriteConfig.
    const QString cfg = dir.Write("w.ini", "[GIS Layer]\r\n");
    layer.SetConfigName(cfg);
    layer.WriteConfig();
    auto* own = dynamic_cast<TGIS_Config*>(layer.ConfigFile());
    // Save puts the configuration on disk, so that Dump, which parses the file anew through
    // CreateConfigForFile, sees the written keys.
    own->Save();
    QMap<QString, QString> keys;
    // Dump keys have the form section/key; section('/', 1) keeps the key part, so "GIS
    // Layer/Active" becomes "Active".
    for (auto [k, v] : Dump(cfg).asKeyValueRange())
        keys[k.section('/', 1)] = v;
    return keys;
}

TEST(LayerWriteConfig, ActiveIsAlwaysStoredAndDefaultsAreNot)
{
    // Active is written as YES or NO in both states. Transparency, CachedPaint and the aggregator
    // keys are left untouched and must not be written at all.
    for (bool active : {true, false}) {
        Folder dir;
        TGIS_LayerVector layer;
        layer.SetActive(active);
        const auto keys = Written(layer, dir);
        EXPECT_EQ(keys.value("Active"), active ? "YES" : "NO");
        EXPECT_FALSE(keys.contains("Transparency"));
        EXPECT_FALSE(keys.contains("CachedPaint"));
        EXPECT_FALSE(keys.contains("Aggregator.Name"));
    }
}

TEST(LayerWriteConfig, AggregatorKeysDifferingFromANewAggregator)
{
    RegisterTestLayers();
    struct Row
    {
        int radius;
        bool storesRadius;
    };
    // 40 equals the radius a new TestAggregator gets, so it is not stored; 55 differs, so it is.
    // The threshold stays at the constructor's 3 and is never stored.
    for (const Row r : {Row{40, false}, Row{55, true}}) {
        Folder dir;
        TGIS_LayerVector layer;
        auto a = std::make_unique<TestAggregator>(&layer);
        a->SetRadius(r.radius);
        layer.SetDynamicAggregator(std::move(a));
        const auto keys = Written(layer, dir);
        EXPECT_EQ(keys.value("Aggregator.Name"), "TestCluster");
        EXPECT_EQ(keys.contains("Aggregator.Radius"), r.storesRadius);
        EXPECT_FALSE(keys.contains("Aggregator.Threshold"));
    }
}

class UnregisteredAggregator : public TGIS_DynamicAggregatorAbstract
{
public:
    using TGIS_DynamicAggregatorAbstract::TGIS_DynamicAggregatorAbstract;
    QString Name() const override { return QStringLiteral("Unregistered"); }
};

TEST(LayerWriteConfig, AnAggregatorTheFactoryDoesNotKnowStoresItsValues)
{
    Folder dir;
    TGIS_LayerVector layer;
    auto a = std::make_unique<UnregisteredAggregator>(&layer);
    // Both values must be written, even the 0, because the name Unregistered has no factory entry
    // to compare them against.
    a->SetRadius(0);
    a->SetThreshold(9);
    layer.SetDynamicAggregator(std::move(a));
    const auto keys = Written(layer, dir);
    EXPECT_EQ(keys.value("Aggregator.Name"), "Unregistered");
    EXPECT_EQ(keys.value("Aggregator.Radius"), "0");
    EXPECT_EQ(keys.value("Aggregator.Threshold"), "9");
}

TEST(LayerWriteConfig, CoordinateSystemsWithoutEpsgCodeAreStoredAsWkt)
{
    const TGIS_CSCoordinateSystem* custom =
        TGIS_CSFactory::ByWKT("+proj=tmerc +lat_0=0 +lon_0=-51 +k=0.9996 +x_0=500000 +y_0=10000000 "
                              "+ellps=GRS80 +units=m +no_defs +type=crs");
    // The row for this system expects an empty CS.EPSG and a CS.WKT key. The assertion stops the
    // test early if the factory gave the system a code below 7000000.
    ASSERT_GE(custom->EPSG(), 7000000);
    struct Row
    {
        const TGIS_CSCoordinateSystem* cs;
        QString epsg;
        bool wkt;
    };
    // EPSG 4326 is stored as its code alone. The custom system has no CS.EPSG value and is stored
    // as CS.WKT instead.
    const Row rows[] = {{TGIS_CSFactory::ByEPSG(4326), "4326", false}, {custom, "", true}};
    for (const Row& r : rows) {
        Folder dir;
        TGIS_LayerVector layer;
        layer.SetCS(r.cs);
        const auto keys = Written(layer, dir);
        EXPECT_EQ(keys.value("CS.EPSG"), r.epsg);
        EXPECT_EQ(keys.contains("CS.WKT"), r.wkt);
        if (r.wkt) {
            // Read back, the definition gives the same system.
            TGIS_LayerVector back;
            back.SetConfigName(dir.Path("w.ini"));
            // ReadConfigCS reads from the configuration opened for w.ini, so only the stored WKT
            // can rebuild the system; the comparison is of the full WKT text.
            back.ReadConfigCS(back.ConfigFile());
            EXPECT_EQ(back.CS()->FullWKT(), custom->FullWKT());
        }
    }
}

// ---- the upgrade of an .ini style ----

class UpgradeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterTestLayers();
        // Upgrading is a global setting. It is switched on before any viewer opens, and TearDown
        // sets it back to an empty value.
        WriteGlobalSettingBoolean("TGIS_Viewer.UpgradeProject", true);
        dir.Points("data/a.pts");
        dir.Write("data/a.pts.ini", "[GIS Layer]\r\nTransparency=70\r\n");
        // The layer names its .ini style through a Config child, so the upgrade has an existing
        // ini file to replace.
        project = dir.Write("city.gisproject",
                            "<GIS><Viewer/><Layers><Layer Name=\"a\" Path=\"data\\\\a.pts\">"
                            "<Config>data\\\\a.pts.ini</Config></Layer></Layers></GIS>");
    }
    void TearDown() override { WriteGlobalSetting("TGIS_Viewer.UpgradeProject", QString()); }

    Folder dir;
    QString project;
};

TEST_F(UpgradeTest, WritesTheStyleFileThenMovesTheIniAside)
{
    auto viewer = MakeViewer();
    viewer->Open(project);
    viewer->Get("a")->SetTransparency(40);
    // Saving triggers the upgrade. The new value 40 must reach the .gisstyle, the ini must be
    // renamed to .ini.old, and both the layer and the project must now name the style file.
    viewer->SaveProject();

    EXPECT_FALSE(QFile::exists(dir.Path("data/a.pts.ini")));
    EXPECT_TRUE(QFile::exists(dir.Path("data/a.pts.ini.old")));
    EXPECT_EQ(
        Dump(dir.Path("data/a.pts.gisstyle")).value("GIS/Layer/Sections/Section/Transparency"),
        "40");
    EXPECT_EQ(viewer->Get("a")->ConfigName(), dir.Path("data/a.pts.gisstyle"));
    // The project names the file that now holds the style.
    EXPECT_EQ(Dump(project).value("GIS/Layers/Layer(a)/Config"), "data\\\\a.pts.gisstyle");

    // A fresh viewer reading the saved project must get 40 from the style file, not 70 from the
    // moved ini.
    auto again = MakeViewer();
    again->Open(project);
    EXPECT_EQ(again->Get("a")->Transparency(), 40);
}

TEST_F(UpgradeTest, AStyleFileThatCannotBeWrittenLeavesTheIniInPlace)
{
    // A folder where the new file would go makes its save fail.
    QDir().mkpath(dir.Path("data/a.pts.gisstyle"));
    auto viewer = MakeViewer();
    viewer->Open(project);
    // The style is written before the ini is moved. When that write throws, the ini stays where it
    // was, no .old copy appears, and the layer still names the ini.
    EXPECT_THROW(viewer->SaveProject(), core::Exception);
    EXPECT_TRUE(QFile::exists(dir.Path("data/a.pts.ini")));
    EXPECT_FALSE(QFile::exists(dir.Path("data/a.pts.ini.old")));
    EXPECT_EQ(viewer->Get("a")->ConfigName(), dir.Path("data/a.pts.ini"));
}

TEST_F(UpgradeTest, AnIniProjectKeepsItsIniStyles)
{
    // A .gisgp project is an INI file itself; saving it must neither create a .gisstyle nor move
    // the layer's ini.
    const QString ini =
        dir.Write("city.gisgp", "[GIS]\r\n\r\n[GIS Layer1]\r\nName=a\r\nPath=data\\\\a.pts\r\n");
    auto viewer = MakeViewer();
    viewer->Open(ini);
    viewer->SaveProject();
    EXPECT_TRUE(QFile::exists(dir.Path("data/a.pts.ini")));
    EXPECT_FALSE(QFile::exists(dir.Path("data/a.pts.gisstyle")));
}

} // namespace
