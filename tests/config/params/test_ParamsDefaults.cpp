// Every group's constructor defaults against the documented tables: the round
// trips compare a group with a fresh one, so a changed default passes them.

#include "core/StringList.h"
#include "gis/GisParams.h"

#include <QString>
#include <QStringList>
#include <bit>
#include <gtest/gtest.h>
#include <type_traits>

namespace {

// One text form for every property type, so that a row reads "what it is"
// beside "what the table says".
QString V(const QString& _v)
{
    // Quoting string values keeps an empty string visible in a failure message as "" and stops it
    // from matching a number's text such as 0.
    return QLatin1Char('"') + _v + QLatin1Char('"');
}
// Expected literals such as V("") or V("Arial") go through the QString form by UTF-8, so both
// sides of a row print the same way.
QString V(const char* _v)
{
    return V(QString::fromUtf8(_v));
}
QString V(bool _v)
{
    return _v ? QStringLiteral("true") : QStringLiteral("false");
}
// Seventeen significant digits round-trip any double, so values that differ only in the last bit
// still print differently; 0.1, for example, prints as 0.10000000000000001.
QString V(double _v)
{
    return QString::number(_v, 'g', 17);
}
// Nine digits round-trip any float. The "f" prefix stops a float getter from matching a double
// expectation with the same digits, so the expected side has to be a float too.
QString V(float _v)
{
    return QStringLiteral("f") + QString::number(double(_v), 'g', 9);
}
QString V(int _v)
{
    return QString::number(_v);
}
// The colour prints as "argb:" plus ARGB in uppercase hex with no leading zeros, so kNavy prints
// as "argb:FF000080".
QString V(TGIS_Color _v)
{
    return QStringLiteral("argb:") + QString::number(_v.ARGB, 16).toUpper();
}
// Only null or non-null is compared, so no address appears in the output. A row with kNoObject
// passes for any null pointer.
QString V(const void* _v)
{
    return _v ? QStringLiteral("set") : QStringLiteral("none");
}
// The requires clause limits this template to enums, so ints, bools and the other exact types keep
// their own overloads. Enums compare by their int value, so the expectation names the enumerator
// and does not depend on its number.
template <typename E>
requires std::is_enum_v<E> QString V(E _v)
{
    return QStringLiteral("enum:") + QString::number(int(_v));
}
// A set compares by its Bits() word. An empty set such as TGIS_FontStyles() prints "set:0", and a
// set with one member differs from one with extra members.
template <typename E>
QString V(TGIS_Set<E> _v)
{
    return QStringLiteral("set:") + QString::number(_v.Bits(), 16);
}
// Only the bound state is compared; the field name, factor and scalable flag of a binding are not.
QString V(const TGIS_ParamsField& _v)
{
    return _v.IsBound() ? QStringLiteral("bound") : QStringLiteral("unbound");
}

// property appears only in the failure message, so a misspelt name cannot fail a row.
struct Row
{
    const char* property;
    QString actual;
    QString expected;
};

// Each row is a separate non-fatal expectation, so one run reports every wrong default. Converting
// to std::string lets gtest print both texts on a mismatch.
void Check(const std::vector<Row>& _rows)
{
    for (const Row& r : _rows)
        EXPECT_EQ(r.actual.toStdString(), r.expected.toStdString()) << r.property;
}

// A typed null sends V to the const void* overload; a bare nullptr would also convert to const
// char* and QString, so the call would be ambiguous.
const void* const kNoObject = nullptr;
// These are plain ARGB words. They are compared only through V(TGIS_Color), so only their ARGB
// value matters.
const TGIS_Color kRed(0xFFFF0000), kBlack(0xFF000000), kSilver(0xFFC0C0C0), kGray(0xFF808080),
    kYellow(0xFFFFFF00), kNavy(0xFF000080), kWhite(0xFFFFFFFF), kGreen(0xFF008000);

} // namespace

// Defaults shared by both section kinds are checked once for each kind through the base pointer,
// so a derived constructor that overrides an inherited default fails here.
TEST(ParamsDefaults, Sections)
{
    const TGIS_ParamsSectionVector v;
    const TGIS_ParamsSectionPixel p;
    // Both pointers are cast to the base so that the braced list has a single element type for the
    // range-for.
    for (const TGIS_ParamsSection* s :
         {static_cast<const TGIS_ParamsSection*>(&v), static_cast<const TGIS_ParamsSection*>(&p)}) {
        // The MaxZoom and MaxScale rows compare at 17 digits, so the default has to equal the
        // literal 1.7e308 exactly. FalseZEx only has to be unbound.
        Check({
            {"Style", V(s->Style()), V("")},
            {"Visible", V(s->Visible()), V(true)},
            {"MinZoom", V(s->MinZoom()), V(0.0)},
            {"MaxZoom", V(s->MaxZoom()), V(1.7e308)},
            {"MinScale", V(s->MinScale()), V(0.0)},
            {"MaxScale", V(s->MaxScale()), V(1.7e308)},
            {"Legend", V(s->Legend()), V("")},
            {"NormalizedZ", V(s->NormalizedZ()), V(TGIS_3DNormalizationType::Off)},
            {"ScaleZ", V(s->ScaleZ()), V(1.0)},
            {"FalseZ", V(s->FalseZ()), V(0.0)},
            {"FalseZEx", V(s->FalseZEx()), V(TGIS_ParamsField(nullptr))},
        });
    }
    // These keys exist only on the vector section, so they are checked on v alone, after the loop.
    Check({
        {"Query", V(v.Query()), V("")},
        {"Ground", V(v.Ground()), V(TGIS_3DGroundType::OnDem)},
        {"Basement", V(v.Basement()), V(TGIS_3DBasementType::Off)},
        {"NormalizedM", V(v.NormalizedM()), V(TGIS_3DNormalizationType::Off)},
        {"ScaleM", V(v.ScaleM()), V(1.0)},
        {"FalseM", V(v.FalseM()), V(0.0)},
        {"FalseMEx", V(v.FalseMEx()), V(TGIS_ParamsField(nullptr))},
    });
}

// The groups are read through const references into one fresh vector section, so these are the
// defaults that the section's constructor leaves in place.
TEST(ParamsDefaults, MarkerLineAndArea)
{
    TGIS_ParamsSectionVector s;
    const TGIS_ParamsMarker& m = s.Marker();
    const TGIS_ParamsLine& l = s.Line();
    const TGIS_ParamsArea& a = s.Area();
    // Outline widths differ by group (0 for marker and line, 1 for area), as do the colours, so a
    // row copied from one group to another fails.
    Check({
        {"Marker.Style", V(m.Style()), V(TGIS_MarkerStyle::Box)},
        {"Marker.Size", V(m.Size()), V(100)},
        {"Marker.Color", V(m.Color()), V(kRed)},
        {"Marker.Pattern", V(m.Pattern()), V(TGIS_BrushStyle::Solid)},
        {"Marker.Symbol", V(m.Symbol()), V(kNoObject)},
        {"Marker.SymbolRotate", V(m.SymbolRotate()), V(0.0)},
        {"Marker.OutlineStyle", V(m.OutlineStyle()), V(TGIS_PenStyle::Solid)},
        {"Marker.OutlineWidth", V(m.OutlineWidth()), V(0)},
        {"Marker.OutlineColor", V(m.OutlineColor()), V(kGray)},
        {"Marker.OutlinePattern", V(m.OutlinePattern()), V(TGIS_BrushStyle::Solid)},
        {"Marker.SmartSize", V(m.SmartSize()), V(-1)},
        {"Marker.ShowLegend", V(m.ShowLegend()), V(false)},
        {"Marker.Bitmap", V(m.Bitmap()), V(kNoObject)},
        {"Marker.OutlineBitmap", V(m.OutlineBitmap()), V(kNoObject)},

        {"Line.Style", V(l.Style()), V(TGIS_PenStyle::Solid)},
        {"Line.Width", V(l.Width()), V(1)},
        {"Line.Color", V(l.Color()), V(kBlack)},
        {"Line.Pattern", V(l.Pattern()), V(TGIS_BrushStyle::Solid)},
        {"Line.Symbol", V(l.Symbol()), V(kNoObject)},
        {"Line.SymbolGap", V(l.SymbolGap()), V(0)},
        {"Line.SymbolRotate", V(l.SymbolRotate()), V(0.0)},
        {"Line.OutlineStyle", V(l.OutlineStyle()), V(TGIS_PenStyle::Solid)},
        {"Line.OutlineWidth", V(l.OutlineWidth()), V(0)},
        {"Line.OutlineColor", V(l.OutlineColor()), V(kGray)},
        {"Line.OutlinePattern", V(l.OutlinePattern()), V(TGIS_BrushStyle::Solid)},
        {"Line.SmartSize", V(l.SmartSize()), V(-1)},
        {"Line.ShowLegend", V(l.ShowLegend()), V(false)},
        {"Line.Bitmap", V(l.Bitmap()), V(kNoObject)},
        {"Line.OutlineBitmap", V(l.OutlineBitmap()), V(kNoObject)},

        {"Area.Color", V(a.Color()), V(kSilver)},
        {"Area.Pattern", V(a.Pattern()), V(TGIS_BrushStyle::Solid)},
        {"Area.Symbol", V(a.Symbol()), V(kNoObject)},
        {"Area.SymbolSize", V(a.SymbolSize()), V(120)},
        {"Area.SymbolGap", V(a.SymbolGap()), V(120)},
        {"Area.SymbolRotate", V(a.SymbolRotate()), V(0.0)},
        {"Area.OutlineStyle", V(a.OutlineStyle()), V(TGIS_PenStyle::Solid)},
        {"Area.OutlineWidth", V(a.OutlineWidth()), V(1)},
        {"Area.OutlineColor", V(a.OutlineColor()), V(kGray)},
        {"Area.OutlinePattern", V(a.OutlinePattern()), V(TGIS_BrushStyle::Solid)},
        {"Area.OutlineSymbol", V(a.OutlineSymbol()), V(kNoObject)},
        {"Area.OutlineSymbolGap", V(a.OutlineSymbolGap()), V(0)},
        {"Area.OutlineSymbolRotate", V(a.OutlineSymbolRotate()), V(0.0)},
        {"Area.SmartSize", V(a.SmartSize()), V(-1)},
        {"Area.ShowLegend", V(a.ShowLegend()), V(false)},
        {"Area.Bitmap", V(a.Bitmap()), V(kNoObject)},
        {"Area.OutlineBitmap", V(a.OutlineBitmap()), V(kNoObject)},
    });
}

TEST(ParamsDefaults, LabelAndChart)
{
    TGIS_ParamsSectionVector s;
    const TGIS_ParamsLabel& l = s.Labels();
    const TGIS_ParamsChart& c = s.Chart();
    // Position is a set with exactly one member, and Chart.Colors is compared as one literal
    // string, so any change to the spacing, order or case of the colour list fails the row.
    Check({
        {"Label.Visible", V(l.Visible()), V(true)},
        {"Label.Allocator", V(l.Allocator()), V(true)},
        {"Label.Duplicates", V(l.Duplicates()), V(true)},
        {"Label.Field", V(l.Field()), V("")},
        {"Label.Value", V(l.Value()), V("")},
        {"Label.FontName", V(l.FontName()), V("Arial")},
        {"Label.FontSize", V(l.FontSize()), V(160)},
        {"Label.FontStyle", V(l.FontStyle()), V(TGIS_FontStyles())},
        {"Label.FontColor", V(l.FontColor()), V(kBlack)},
        {"Label.Width", V(l.Width()), V(2500)},
        {"Label.Height", V(l.Height()), V(2500)},
        {"Label.Position", V(l.Position()), V(TGIS_LabelPositions{TGIS_LabelPosition::UpRight})},
        {"Label.Alignment", V(l.Alignment()), V(TGIS_LabelAlignment::LeftJustify)},
        {"Label.Rotate", V(l.Rotate()), V(0.0)},
        {"Label.Color", V(l.Color()), V(kYellow)},
        {"Label.Pattern", V(l.Pattern()), V(TGIS_BrushStyle::Clear)},
        {"Label.OutlineStyle", V(l.OutlineStyle()), V(TGIS_PenStyle::Clear)},
        {"Label.OutlineWidth", V(l.OutlineWidth()), V(1)},
        {"Label.OutlineColor", V(l.OutlineColor()), V(kBlack)},
        {"Label.OutlinePattern", V(l.OutlinePattern()), V(TGIS_BrushStyle::Solid)},
        {"Label.SmartSize", V(l.SmartSize()), V(-1)},
        {"Label.ShowLegend", V(l.ShowLegend()), V(false)},

        {"Chart.Style", V(c.Style()), V(TGIS_ChartStyle::Pie)},
        {"Chart.Size", V(c.Size()), V(250)},
        {"Chart.Values", V(c.Values()), V("")},
        {"Chart.Colors", V(c.Colors()), V("RED,LIME,BLUE,FUCHSIA,AQUA,GREEN,WHITE,BLACK,0:0:0:0")},
        {"Chart.Legend", V(c.Legend()), V("")},
        {"Chart.ShowLegend", V(c.ShowLegend()), V(false)},
        {"Chart.OutlineStyle", V(c.OutlineStyle()), V(TGIS_PenStyle::Clear)},
    });
}

// Render belongs to the vector section and Pixel to the pixel section, so each comes from a fresh
// section of its own kind.
TEST(ParamsDefaults, RenderAndPixel)
{
    TGIS_ParamsSectionVector v;
    TGIS_ParamsSectionPixel p;
    const TGIS_ParamsRender& r = v.Render();
    const TGIS_ParamsPixel& x = p.Pixel();
    // Each Ex colour pair has defaults of its own, different from the plain pair. The zone lists
    // are compared by Count() because V has no overload for lists. The threshold expectations are
    // built with bit_cast, so they are exact floats and not rounded decimal literals.
    Check({
        {"Render.Expression", V(r.Expression()), V("")},
        {"Render.Chart", V(r.Chart()), V("")},
        {"Render.MinVal", V(r.MinVal()), V(0.0)},
        {"Render.MaxVal", V(r.MaxVal()), V(0.0)},
        {"Render.Zones", V(r.Zones()), V(0)},
        {"Render.MinValEx", V(r.MinValEx()), V(0.0)},
        {"Render.MaxValEx", V(r.MaxValEx()), V(0.0)},
        {"Render.ZonesEx", V(r.ZonesEx()), V(0)},
        {"Render.SizeDefault", V(r.SizeDefault()), V(120)},
        {"Render.ColorDefault", V(r.ColorDefault()), V(kNavy)},
        {"Render.StartSize", V(r.StartSize()), V(1)},
        {"Render.EndSize", V(r.EndSize()), V(480)},
        {"Render.StartColor", V(r.StartColor()), V(kWhite)},
        {"Render.EndColor", V(r.EndColor()), V(kGreen)},
        {"Render.StartSizeEx", V(r.StartSizeEx()), V(1)},
        {"Render.EndSizeEx", V(r.EndSizeEx()), V(480)},
        {"Render.StartColorEx", V(r.StartColorEx()), V(kRed)},
        {"Render.EndColorEx", V(r.EndColorEx()), V(kWhite)},
        {"Render.Round", V(r.Round()), V(0)},

        {"Pixel.Page", V(x.Page()), V(1)},
        {"Pixel.ShowLegend", V(x.ShowLegend()), V(false)},
        {"Pixel.RedBand", V(x.RedBand()), V(0)},
        {"Pixel.GreenBand", V(x.GreenBand()), V(0)},
        {"Pixel.BlueBand", V(x.BlueBand()), V(0)},
        {"Pixel.AlphaBand", V(x.AlphaBand()), V(0)},
        {"Pixel.GridBand", V(x.GridBand()), V(0)},
        {"Pixel.GridNoValue", V(x.GridNoValue()), V(-99999.0)},
        {"Pixel.GridShadow", V(x.GridShadow()), V(true)},
        {"Pixel.GridShadowAngle", V(x.GridShadowAngle()), V(90.0)},
        {"Pixel.GridSmoothColors", V(x.GridSmoothColors()), V(false)},
        {"Pixel.Red", V(x.Red()), V(0)},
        {"Pixel.Green", V(x.Green()), V(0)},
        {"Pixel.Blue", V(x.Blue()), V(0)},
        {"Pixel.Brightness", V(x.Brightness()), V(0)},
        {"Pixel.Contrast", V(x.Contrast()), V(0)},
        {"Pixel.ContrastEnhanced", V(x.ContrastEnhanced()), V(false)},
        // The largest single-precision magnitudes, bit patterns FF7FC99E and 7F7FC99E.
        {"Pixel.MinHeightThreshold", V(x.MinHeightThreshold()),
         V(std::bit_cast<float>(quint32(0xFF7FC99E)))},
        {"Pixel.MaxHeightThreshold", V(x.MaxHeightThreshold()),
         V(std::bit_cast<float>(quint32(0x7F7FC99E)))},
        {"Pixel.Antialias", V(x.Antialias()), V(true)},
        {"Pixel.Inversion", V(x.Inversion()), V(false)},
        {"Pixel.GrayScale", V(x.GrayScale()), V(false)},
        {"Pixel.Histogram", V(x.Histogram()), V(false)},
        {"Pixel.HistogramPath", V(x.HistogramPath()), V("")},
        {"Pixel.TransparentZones", V(x.TransparentZones().Count()), V(0)},
        {"Pixel.GrayMapZones", V(x.GrayMapZones().Count()), V(0)},
        {"Pixel.RedMapZones", V(x.RedMapZones().Count()), V(0)},
        {"Pixel.GreenMapZones", V(x.GreenMapZones().Count()), V(0)},
        {"Pixel.BlueMapZones", V(x.BlueMapZones().Count()), V(0)},
        {"Pixel.FullRGBMapZones", V(x.FullRGBMapZones().Count()), V(0)},
        {"Pixel.AltitudeMapZones", V(x.AltitudeMapZones().Count()), V(0)},
        {"Pixel.LegendImage", V(x.LegendImage()), V(kNoObject)},
    });
}
