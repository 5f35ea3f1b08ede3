// Whole projects in both layouts: a vector layer of three sections and a pixel
// layer of two, holding a value other than the default in every key. Reading,
// writing and reading again must give every property of every section back.

#include "GisConfig.h"
#include "core/Logger.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "gis/GisLayer.h"
#include "gis/GisParams.h"
#include "gis/GisSymbol.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

// Checks that the parameters of a whole project survive saving and loading in both file layouts.
// SetUp copies a project fixture and four images into a temporary folder. Each test loads the
// roads layer into a list of vector sections and the dem layer into a list of pixel sections, then
// saves. It then loads the file again into a fresh Project and compares the sections. Each section
// is flattened by Properties into a map from property name to text, so a comparison is a
// comparison of maps. PrintTo lets gtest show QString values as quoted text in failure messages.
void PrintTo(const QString& _s, std::ostream* _os)
{
    *_os << '"' << _s.toStdString() << '"';
}

namespace {

using Props = QMap<QString, QString>;

// The Text overloads give every property type one text form, so that two sections compare as two
// maps of strings. A double goes through core::DotFloatToStr.
QString Text(double _v)
{
    return core::DotFloatToStr(_v);
}
QString Text(int _v)
{
    return QString::number(_v);
}
QString Text(bool _v)
{
    return _v ? "T" : "F";
}
// A colour compares by its ARGB word in hexadecimal, so 0xFF008000 becomes "ff008000".
QString Text(TGIS_Color _v)
{
    return QString::number(_v.ARGB, 16);
}
// The requires clause keeps this template to enumerations; the value is stored as its underlying
// int.
template <typename E>
QString Text(E _v) requires std::is_enum_v<E>
{
    return QString::number(int(_v));
}
// A set compares by its whole bit word, so two sets are equal only if they have the same members.
template <typename E>
QString Text(TGIS_Set<E> _v)
{
    return QString::number(_v.Bits());
}
QString Text(const QString& _v)
{
    return _v;
}
// A bitmap compares by its cleaned path, so "a/./b.png" and "a/b.png" give the same text; no
// bitmap gives "none".
QString Text(const TGIS_Bitmap* _v)
{
    return _v ? QDir::cleanPath(_v->Path()) : "none";
}
// A symbol compares by name only; a null symbol gives "none".
QString Text(const TGIS_SymbolAbstract* _v)
{
    return _v ? _v->Name() : "none";
}
// A bound field joins field, factor and scalable flag, so field POP with factor 2, not scalable,
// gives "POP/2/F"; every unbound field gives the same "unbound".
QString Text(const TGIS_ParamsField& _f)
{
    return _f.IsBound() ? _f.Field() + "/" + Text(_f.Factor()) + "/" + Text(_f.Scalable())
                        : "unbound";
}
// List entries are joined with '|', so both their order and their contents count.
QString Text(const core::TStringList& _l)
{
    return _l.ToStringList().join('|');
}

// The property name is stringized and pasted onto the prefix, so the prefix must be a string
// literal: PROP(p, "Render.", r, Zones) sets p["Render.Zones"] to Text(r.Zones()).
#define PROP(map, prefix, obj, name) map[QStringLiteral(prefix #name)] = Text(obj.name())

// Holds the properties shared by vector and pixel sections, under names with no prefix.
void Section(Props& p, const TGIS_ParamsSection& s)
{
    PROP(p, "", s, Style);
    PROP(p, "", s, Visible);
    PROP(p, "", s, MinZoom);
    PROP(p, "", s, MaxZoom);
    PROP(p, "", s, MinScale);
    PROP(p, "", s, MaxScale);
    PROP(p, "", s, Legend);
    PROP(p, "", s, NormalizedZ);
    PROP(p, "", s, ScaleZ);
    PROP(p, "", s, FalseZ);
    PROP(p, "", s, FalseZEx);
}

// The keys are built at run time from the group prefix because this one helper serves the Line,
// Area, Marker, Label and Chart groups. Each group's own PROP lines come after the call.
void Feature(Props& p, const QString& g, const TGIS_ParamsFeature& f)
{
    p[g + "Color"] = Text(f.Color());
    p[g + "ColorEx"] = Text(f.ColorEx());
    p[g + "Bitmap"] = Text(f.Bitmap());
    p[g + "Pattern"] = Text(f.Pattern());
    p[g + "OutlineStyle"] = Text(f.OutlineStyle());
    p[g + "OutlineStyleEx"] = Text(f.OutlineStyleEx());
    p[g + "OutlineWidth"] = Text(f.OutlineWidth());
    p[g + "OutlineWidthEx"] = Text(f.OutlineWidthEx());
    p[g + "OutlineColor"] = Text(f.OutlineColor());
    p[g + "OutlineColorEx"] = Text(f.OutlineColorEx());
    p[g + "OutlineBitmap"] = Text(f.OutlineBitmap());
    p[g + "OutlinePattern"] = Text(f.OutlinePattern());
    p[g + "SmartSize"] = Text(f.SmartSize());
    p[g + "SmartSizeEx"] = Text(f.SmartSizeEx());
    p[g + "ShowLegend"] = Text(f.ShowLegend());
}

// Flattens a vector section: the shared properties, the vector-only ones, then each drawing group
// under its own prefix. The labels group goes under "Label.".
Props Properties(const TGIS_ParamsSectionVector& s)
{
    Props p;
    Section(p, s);
    PROP(p, "", s, Query);
    PROP(p, "", s, Ground);
    PROP(p, "", s, Basement);
    PROP(p, "", s, NormalizedM);
    PROP(p, "", s, ScaleM);
    PROP(p, "", s, FalseM);
    PROP(p, "", s, FalseMEx);
    const TGIS_ParamsRender& r = s.Render();
    PROP(p, "Render.", r, Expression);
    PROP(p, "Render.", r, Chart);
    PROP(p, "Render.", r, MinVal);
    PROP(p, "Render.", r, MaxVal);
    PROP(p, "Render.", r, Zones);
    PROP(p, "Render.", r, MinValEx);
    PROP(p, "Render.", r, MaxValEx);
    PROP(p, "Render.", r, ZonesEx);
    PROP(p, "Render.", r, SizeDefault);
    PROP(p, "Render.", r, ColorDefault);
    PROP(p, "Render.", r, StartSize);
    PROP(p, "Render.", r, EndSize);
    PROP(p, "Render.", r, StartColor);
    PROP(p, "Render.", r, EndColor);
    PROP(p, "Render.", r, StartSizeEx);
    PROP(p, "Render.", r, EndSizeEx);
    PROP(p, "Render.", r, StartColorEx);
    PROP(p, "Render.", r, EndColorEx);
    PROP(p, "Render.", r, Round);
    const TGIS_ParamsLine& l = s.Line();
    Feature(p, "Line.", l);
    PROP(p, "Line.", l, Style);
    PROP(p, "Line.", l, StyleEx);
    PROP(p, "Line.", l, Width);
    PROP(p, "Line.", l, WidthEx);
    PROP(p, "Line.", l, Symbol);
    PROP(p, "Line.", l, SymbolGap);
    PROP(p, "Line.", l, SymbolRotate);
    PROP(p, "Line.", l, SymbolRotateEx);
    const TGIS_ParamsArea& a = s.Area();
    Feature(p, "Area.", a);
    PROP(p, "Area.", a, Symbol);
    PROP(p, "Area.", a, SymbolSize);
    PROP(p, "Area.", a, SymbolGap);
    PROP(p, "Area.", a, SymbolRotate);
    PROP(p, "Area.", a, SymbolRotateEx);
    PROP(p, "Area.", a, OutlineSymbol);
    PROP(p, "Area.", a, OutlineSymbolGap);
    PROP(p, "Area.", a, OutlineSymbolRotate);
    const TGIS_ParamsMarker& m = s.Marker();
    Feature(p, "Marker.", m);
    PROP(p, "Marker.", m, Style);
    PROP(p, "Marker.", m, Size);
    PROP(p, "Marker.", m, SizeEx);
    PROP(p, "Marker.", m, Symbol);
    PROP(p, "Marker.", m, SymbolRotate);
    PROP(p, "Marker.", m, SymbolRotateEx);
    const TGIS_ParamsLabel& b = s.Labels();
    Feature(p, "Label.", b);
    PROP(p, "Label.", b, Visible);
    PROP(p, "Label.", b, Allocator);
    PROP(p, "Label.", b, Duplicates);
    PROP(p, "Label.", b, Field);
    PROP(p, "Label.", b, Value);
    PROP(p, "Label.", b, FontName);
    PROP(p, "Label.", b, FontSize);
    PROP(p, "Label.", b, FontSizeEx);
    PROP(p, "Label.", b, FontStyle);
    PROP(p, "Label.", b, FontColor);
    PROP(p, "Label.", b, FontColorEx);
    PROP(p, "Label.", b, Width);
    PROP(p, "Label.", b, Height);
    PROP(p, "Label.", b, Position);
    PROP(p, "Label.", b, PositionEx);
    PROP(p, "Label.", b, Alignment);
    PROP(p, "Label.", b, Rotate);
    PROP(p, "Label.", b, RotateEx);
    const TGIS_ParamsChart& c = s.Chart();
    Feature(p, "Chart.", c);
    PROP(p, "Chart.", c, Style);
    PROP(p, "Chart.", c, Size);
    PROP(p, "Chart.", c, Values);
    PROP(p, "Chart.", c, Colors);
    PROP(p, "Chart.", c, Legend);
    return p;
}

// Flattens a pixel section: the shared properties plus the pixel group under "Pixel.".
Props Properties(const TGIS_ParamsSectionPixel& s)
{
    Props p;
    Section(p, s);
    const TGIS_ParamsPixel& x = s.Pixel();
    PROP(p, "Pixel.", x, Page);
    PROP(p, "Pixel.", x, ShowLegend);
    PROP(p, "Pixel.", x, RedBand);
    PROP(p, "Pixel.", x, GreenBand);
    PROP(p, "Pixel.", x, BlueBand);
    PROP(p, "Pixel.", x, AlphaBand);
    PROP(p, "Pixel.", x, GridBand);
    PROP(p, "Pixel.", x, GridNoValue);
    PROP(p, "Pixel.", x, GridShadow);
    PROP(p, "Pixel.", x, GridShadowAngle);
    PROP(p, "Pixel.", x, GridSmoothColors);
    PROP(p, "Pixel.", x, Red);
    PROP(p, "Pixel.", x, Green);
    PROP(p, "Pixel.", x, Blue);
    PROP(p, "Pixel.", x, Brightness);
    PROP(p, "Pixel.", x, Contrast);
    PROP(p, "Pixel.", x, ContrastEnhanced);
    // The cast sends both thresholds through the double overload, so they get the same text form
    // as every other floating value.
    p["Pixel.MinHeightThreshold"] = Text(double(x.MinHeightThreshold()));
    p["Pixel.MaxHeightThreshold"] = Text(double(x.MaxHeightThreshold()));
    PROP(p, "Pixel.", x, Antialias);
    PROP(p, "Pixel.", x, Inversion);
    PROP(p, "Pixel.", x, GrayScale);
    PROP(p, "Pixel.", x, Histogram);
    PROP(p, "Pixel.", x, HistogramPath);
    PROP(p, "Pixel.", x, TransparentZones);
    PROP(p, "Pixel.", x, GrayMapZones);
    PROP(p, "Pixel.", x, RedMapZones);
    PROP(p, "Pixel.", x, GreenMapZones);
    PROP(p, "Pixel.", x, BlueMapZones);
    PROP(p, "Pixel.", x, FullRGBMapZones);
    PROP(p, "Pixel.", x, AltitudeMapZones);
    PROP(p, "Pixel.", x, LegendImage);
    return p;
}

// Picks the flattening by dynamic type. Any section that is not a vector section is taken as a
// pixel section; the reference dynamic_cast throws std::bad_cast if it is neither.
Props Properties(const TGIS_ParamsSection& _s)
{
    if (const auto* v = dynamic_cast<const TGIS_ParamsSectionVector*>(&_s))
        return Properties(*v);
    return Properties(dynamic_cast<const TGIS_ParamsSectionPixel&>(_s));
}

/// Names whose values differ between two property maps.
QStringList Differences(const Props& _a, const Props& _b)
{
    QStringList out;
    // Only keys of _a are walked. A key that _b lacks is compared against the empty QString that
    // value() returns. Each entry reads "name: valueA / valueB", so a failure shows both sides.
    for (auto it = _a.begin(); it != _a.end(); ++it)
        if (_b.value(it.key()) != it.value())
            out << it.key() + ": " + it.value() + " / " + _b.value(it.key());
    return out;
}

// Lists the names whose values are equal in both maps. Against a defaults map, this finds the
// properties still at their default.
QStringList SameAs(const Props& _a, const Props& _b)
{
    QStringList out;
    for (auto it = _a.begin(); it != _a.end(); ++it)
        if (_b.value(it.key()) == it.value())
            out << it.key();
    return out;
}

// Makes a bare layer with a name and the Persistent subtype. Each Project makes its own layers, so
// the second load cannot see objects left over from the first.
std::unique_ptr<TGIS_Layer> NamedLayer(const QString& _name)
{
    auto layer = std::make_unique<TGIS_Layer>();
    layer->SetName(_name);
    layer->SetSubType({TGIS_LayerSubType::Persistent});
    return layer;
}

// One file layout under test, with the vector properties that file cannot hold at a non-default
// value.
struct Fixture
{
    // A file name inside FPC_TEST_DATA_DIR, copied into the temporary folder before each test.
    const char* File;
    /// Properties that no key of the layout holds away from their default: in
    /// the text layout a pattern text carries an image instead of a hatch and a
    /// pen text a symbol instead of a style, and the field of a label is not
    /// stored.
    QStringList VectorDefaults;
};

// A chart has the properties of every feature group but keys for none of them.
const QStringList kChartFeature = {
    "Chart.Bitmap",         "Chart.Color",          "Chart.ColorEx",        "Chart.OutlineBitmap",
    "Chart.OutlineColor",   "Chart.OutlineColorEx", "Chart.OutlinePattern", "Chart.OutlineStyle",
    "Chart.OutlineStyleEx", "Chart.OutlineWidth",   "Chart.OutlineWidthEx", "Chart.Pattern",
    "Chart.SmartSize",      "Chart.SmartSizeEx"};

// Runs each test once per Fixture given in INSTANTIATE_TEST_SUITE_P.
class ParamsRoundTripTest : public ::testing::TestWithParam<Fixture>
{
protected:
    void SetUp() override
    {
        TGIS_Logger::SetEchoToQt(false);
        TGIS_Logger::Clear();
        // Tests work on copies, so saving never touches the test data. The images go into the same
        // folder, where the second test also loads them. A failed copy stops SetUp through
        // ASSERT_TRUE.
        for (const char* f : {"tex0.png", "tex1.png", "sym.png", "legend.png", GetParam().File})
            ASSERT_TRUE(QFile::copy(QStringLiteral(FPC_TEST_DATA_DIR "/") + f, dir.filePath(f)));
        path = dir.filePath(GetParam().File);
    }

    struct Project
    {
        // Each list starts with one section of the kind its layer needs. After a load the tests
        // expect 3 roads sections and 2 dem sections.
        std::unique_ptr<TGIS_Layer> Roads = NamedLayer("roads");
        std::unique_ptr<TGIS_Layer> Dem = NamedLayer("dem");
        TGIS_ParamsList RoadsList{std::make_unique<TGIS_ParamsSectionVector>()};
        TGIS_ParamsList DemList{std::make_unique<TGIS_ParamsSectionPixel>()};
    };

    // The config's current layer decides whose sections are read, so each SetLayer must come
    // before that layer's LoadFromConfig.
    void Load(TGIS_Config& _cfg, Project& _p)
    {
        _cfg.SetLayer(_p.Roads.get());
        _p.RoadsList.LoadFromConfig(&_cfg);
        _cfg.SetLayer(_p.Dem.get());
        _p.DemList.LoadFromConfig(&_cfg);
    }
    // Both lists are written into the same config object, and only the final Save writes the file.
    void Save(TGIS_Config& _cfg, Project& _p)
    {
        _cfg.SetLayer(_p.Roads.get());
        _p.RoadsList.SaveToConfig(&_cfg);
        _cfg.SetLayer(_p.Dem.get());
        _p.DemList.SaveToConfig(&_cfg);
        _cfg.Save();
    }

    QTemporaryDir dir;
    QString path;
};

TEST_P(ParamsRoundTripTest, EveryPropertyOfEverySectionSurvivesAWriteAndARead)
{
    // The first config lives in the inner block, so it is destroyed before the file is opened
    // again.
    Project first;
    {
        auto cfg = CreateConfigForFile(nullptr, path);
        Load(*cfg, first);
        ASSERT_EQ(first.RoadsList.Count(), 3);
        ASSERT_EQ(first.DemList.Count(), 2);
        // Loading a fixture made for this purpose must not log anything; on failure, every logged
        // text is printed.
        EXPECT_TRUE(TGIS_Logger::Entries().empty())
            << TGIS_Logger::Texts().join('\n').toStdString();

        // The fixture holds a value other than the default in every key, in
        // section 0 or section 1, and each later section differs from section 0.
        const TGIS_ParamsSectionVector vector;
        // Default-constructed sections give the default map each property is compared with.
        const TGIS_ParamsSectionPixel pixel;
        // A name is listed only if the property is at its default in both section 0 and section 1.
        // Because the fixture sets every key in one of those two sections, only properties with no
        // key in the layout should remain.
        auto defaultInBoth = [](const TGIS_ParamsList& _list, const Props& _defaults) {
            QStringList out;
            const QStringList in1 = SameAs(Properties(_list.Item(1)), _defaults);
            for (const QString& name : SameAs(Properties(_list.Item(0)), _defaults))
                if (in1.contains(name))
                    out << name;
            return out;
        };
        // SameAs returns names in QMap key order, which is sorted, so the expected list is sorted
        // to match.
        QStringList expected = GetParam().VectorDefaults;
        expected.sort();
        EXPECT_EQ(defaultInBoth(first.RoadsList, Properties(vector)), expected);
        EXPECT_EQ(defaultInBoth(first.DemList, Properties(pixel)), QStringList());
        // Section 2 leaves keys out, so more than ten of its properties equal section 0's; this
        // shows that missing keys take section 0's values.
        const QStringList inherited =
            SameAs(Properties(first.RoadsList.Item(2)), Properties(first.RoadsList.Item(0)));
        EXPECT_GT(inherited.size(), 10) << "section 2 leaves keys out";

        // The sections change in the file's own object, then it is saved.
        Save(*cfg, first);
    }
    Project second;
    // A fresh config and a fresh Project read the saved file, so nothing carries over in memory
    // from the first load.
    auto cfg = CreateConfigForFile(nullptr, path);
    Load(*cfg, second);
    ASSERT_EQ(second.RoadsList.Count(), 3);
    ASSERT_EQ(second.DemList.Count(), 2);
    // Sections are compared by position, so both count and order must survive.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            Differences(Properties(first.RoadsList.Item(i)), Properties(second.RoadsList.Item(i))),
            QStringList())
            << "roads section " << i;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(
            Differences(Properties(first.DemList.Item(i)), Properties(second.DemList.Item(i))),
            QStringList())
            << "dem section " << i;
    // Saving and reading again must also log nothing.
    EXPECT_TRUE(TGIS_Logger::Entries().empty()) << TGIS_Logger::Texts().join('\n').toStdString();
}

TEST_P(ParamsRoundTripTest, ALaterSectionAtItsDefaultsComesBackAtItsDefaults)
{
    // This test uses one config for both loading and saving, then opens a second config on the
    // saved file.
    Project first;
    auto cfg = CreateConfigForFile(nullptr, path);
    Load(*cfg, first);
    ASSERT_EQ(first.RoadsList.Count(), 3);
    ASSERT_EQ(first.DemList.Count(), 2);

    // Section 0 holds every value whose default is an empty text, no bitmap,
    // no symbol or no range.
    TGIS_Bitmap tex0, tex1;
    // The bitmaps and the symbol are local and live until the test ends, after the save and the
    // second load.
    tex0.LoadFromFile(dir.filePath("tex0.png"));
    tex1.LoadFromFile(dir.filePath("tex1.png"));
    TGIS_SymbolAbstract* sym = TGIS_SymbolList::Prepare(dir.filePath("sym.png"));
    ASSERT_NE(sym, nullptr);
    // Item returns the base section type; the static_cast holds because the roads list is built
    // with a vector section.
    auto& s0 = static_cast<TGIS_ParamsSectionVector&>(first.RoadsList.Item(0));
    s0.SetStyle("night");
    s0.SetLegend("Roads");
    s0.SetQuery("TYPE = 'A'");
    s0.SetMinScale(0);
    // 1.7e308 is used as the widest possible upper scale.
    s0.SetMaxScale(1.7e308);
    s0.SetMinZoom(0.25);
    s0.SetMaxZoom(40);
    s0.Labels().SetValue("{NAME}");
    s0.Chart().SetValues("1:2:3");
    s0.Chart().SetLegend("a:b:c");
    s0.Render().SetExpression("LANES");
    s0.Render().SetChart("1:2");
    s0.Marker().SetBitmap(&tex0);
    s0.Marker().SetOutlineBitmap(&tex1);
    s0.Marker().SetSymbol(sym);
    s0.Line().SetBitmap(&tex1);
    s0.Line().SetOutlineBitmap(&tex0);
    s0.Line().SetSymbol(sym);
    s0.Area().SetBitmap(&tex0);
    s0.Area().SetOutlineBitmap(&tex1);
    s0.Area().SetSymbol(sym);
    s0.Area().SetOutlineSymbol(sym);
    auto& p0 = first.DemList.Item(0);
    p0.SetStyle("relief");
    p0.SetLegend("Terrain");
    p0.SetMinZoom(0.5);
    p0.SetMaxZoom(20);

    // Section 1 at every default; section 2 too, but with a range of scales.
    const TGIS_ParamsSectionVector vector;
    const TGIS_ParamsSectionPixel pixel;
    // Assign makes sections 1 and 2 equal to a default section, which clears whatever the fixture
    // had put in them.
    first.RoadsList.Item(1).Assign(vector);
    first.RoadsList.Item(2).Assign(vector);
    // Section 2 differs from the defaults only in its scale range.
    first.RoadsList.Item(2).SetMinScale(100);
    first.RoadsList.Item(2).SetMaxScale(5000);
    first.DemList.Item(1).Assign(pixel);
    Save(*cfg, first);

    Project second;
    auto back = CreateConfigForFile(nullptr, path);
    Load(*back, second);
    ASSERT_EQ(second.RoadsList.Count(), 3);
    ASSERT_EQ(second.DemList.Count(), 2);
    // The loop starts at 1; section 0 is checked below only for its style and maximum zoom.
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(
            Differences(Properties(first.RoadsList.Item(i)), Properties(second.RoadsList.Item(i))),
            QStringList())
            << "roads section " << i;
    EXPECT_EQ(Differences(Properties(first.DemList.Item(1)), Properties(second.DemList.Item(1))),
              QStringList());
    // Section 1 must equal a default section exactly, so none of section 0's values may leak into
    // it.
    EXPECT_EQ(Differences(Properties(vector), Properties(second.RoadsList.Item(1))), QStringList());
    // Section 2's maximum zoom is expected as 1.7e308, not section 0's 40.
    EXPECT_EQ(second.RoadsList.Item(2).MaxZoom(), 1.7e308);
    // Section 0 keeps what it lends.
    EXPECT_EQ(second.RoadsList.Item(0).Style(), QStringLiteral("night"));
    EXPECT_EQ(second.RoadsList.Item(0).MaxZoom(), 40);
    EXPECT_TRUE(TGIS_Logger::Entries().empty()) << TGIS_Logger::Texts().join('\n').toStdString();
}

// One instance per layout. Each has the chart's feature properties plus the properties that layout
// cannot hold as VectorDefaults.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ParamsRoundTripTest,
    ::testing::Values(Fixture{"city.gisgp", kChartFeature + QStringList{"Label.OutlineStyleEx",
                                                                        "Marker.OutlineStyleEx"}},
                      Fixture{"city.gisproject",
                              kChartFeature +
                                  QStringList{"Area.OutlinePattern", "Area.OutlineStyle",
                                              "Area.Pattern", "Label.Field", "Label.OutlinePattern",
                                              "Label.Pattern", "Line.OutlinePattern",
                                              "Line.Pattern", "Line.Style", "Marker.OutlinePattern",
                                              "Marker.Pattern"}}),
    [](const ::testing::TestParamInfo<Fixture>& _info) {
        // The std::string comparison compares the file names by content, not by pointer. The names
        // "Ini" and "Xml" appear in test names such as
        // Layouts/ParamsRoundTripTest.EveryPropertyOfEverySectionSurvivesAWriteAndARead/Ini.
        return _info.param.File == std::string("city.gisgp") ? "Ini" : "Xml";
    });

} // namespace
