// Keys of the marker, line, area, label and chart groups of a vector section.
// The typed layout stores values with companion keys of field bindings and
// scales large sizes on writing; the text layout stores the text twins. Every
// write compares against the same group of section 0 (section 0's own groups
// against defaults).

#include "GisConfig.h"
#include "core/Logger.h"

using namespace gis::detail;

namespace {

/// Reads of one group: the current values are the defaults; bindings of a
/// later section are read afresh, since an unbound later section stores none.
struct Reader
{
    // The configuration that every read goes through, held by reference. A Reader is a local of
    // one LoadFromConfig call and must not outlive the config it was given.
    TGIS_Config& Cfg;
    // Set from IsRootGroup of the group being loaded and forwarded to ReadField and
    // ReadSmartSizeField. The text and bitmap reads do not use it.
    bool Inherit;

    // Loads the binding kept beside a typed key into a binding member, for example FColorEx under
    // Marker.Color. Each Load calls it right after reading the plain value of the same key.
    void Field(const Key& _key, TGIS_ParamsField& _field) { ReadField(Cfg, _key, _field, Inherit); }
    // Works like Field but goes through ReadSmartSizeField. Every group uses it only for its
    // SmartSize binding.
    void SmartSize(const Key& _key, TGIS_ParamsField& _field)
    {
        ReadSmartSizeField(Cfg, _key, _field, Inherit);
    }
    // Hands the stored text of a key to an AsText setter through ReadText. The text layout uses it
    // for values that have a text twin.
    template <typename Set>
    void Text(const Key& _key, Set&& _set)
    {
        ReadText(Cfg, _key.Name, _set);
    }
    /// A text that may name a file.
    template <typename Set>
    void PathText(const Key& _key, Set&& _set)
    {
        // Wraps the setter so the text first goes through PathsIn for this config, the counterpart
        // of the PathsOut in Writer::PathText. It is used for styles and patterns whose text may
        // name a file.
        ReadText(Cfg, _key.Name, [&](const QString& _t) { _set(PathsIn(Cfg, _t)); });
    }
    template <typename Set>
    void Bitmap(const Key& _key, Set&& _set)
    {
        // Bitmaps are loaded by ReadConfigBitmapInto with the setter, and both layouts use this
        // same read.
        ReadConfigBitmapInto(Cfg, _set, _key.Name);
    }
};

// Write helpers for one group. Each call pairs a value with the matching value of the comparison
// group, which serves as the default.
struct Writer
{
    // The target config, held by reference only for the span of one SaveToConfig call.
    TGIS_Config& Cfg;

    // Integer sizes pass through ScaleStoredSize before WriteInteger. The typed layout uses this
    // for sizes, widths, gaps and SmartSize, and the chart uses it for its typed size.
    void Size(const Key& _key, int _value, int _default)
    {
        Cfg.WriteInteger(_key.Name, ScaleStoredSize(_value), _default);
    }
    // Writes the binding kept beside a typed key, the counterpart of Reader::Field. Unlike the
    // other writes, it takes no default from the comparison group.
    void Field(const Key& _key, const TGIS_ParamsField& _field) { WriteField(Cfg, _key, _field); }
    // Writes a text twin unchanged, with the comparison group's text as the default.
    void Text(const Key& _key, const QString& _value, const QString& _default)
    {
        Cfg.WriteString(_key.Name, _value, _default);
    }
    // Both the value and the default go through PathsOut, so they are compared in their stored
    // form, mirroring the PathsIn in Reader::PathText.
    void PathText(const Key& _key, const QString& _value, const QString& _default)
    {
        Cfg.WriteString(_key.Name, PathsOut(Cfg, _value), PathsOut(Cfg, _default));
    }
};

/// The keys every feature group has, under its prefix.
struct FeatureKeys
{
    // Each key is the prefix plus a fixed suffix. With "Area." the keys become "Area.Color",
    // "Area.OutlineWidth", "Area.SmartSize" and so on, so marker, line, area and label share one
    // naming scheme.
    explicit FeatureKeys(const QString& _prefix)
        : Color(_prefix + QLatin1String("Color")), Bitmap(_prefix + QLatin1String("Bitmap")),
          Pattern(_prefix + QLatin1String("Pattern")),
          OutlineStyle(_prefix + QLatin1String("OutlineStyle")),
          OutlineWidth(_prefix + QLatin1String("OutlineWidth")),
          OutlineColor(_prefix + QLatin1String("OutlineColor")),
          OutlineBitmap(_prefix + QLatin1String("OutlineBitmap")),
          OutlinePattern(_prefix + QLatin1String("OutlinePattern")),
          SmartSize(_prefix + QLatin1String("SmartSize")),
          ShowLegend(_prefix + QLatin1String("ShowLegend")),
          Symbol(_prefix + QLatin1String("Symbol")),
          SymbolRotate(_prefix + QLatin1String("SymbolRotate"))
    {
    }
    // Groups use only the keys they have. The label group never touches Symbol or SymbolRotate,
    // and the chart group uses none of these keys.
    Key Color, Bitmap, Pattern, OutlineStyle, OutlineWidth, OutlineColor, OutlineBitmap,
        OutlinePattern, SmartSize, ShowLegend, Symbol, SymbolRotate;
};

const FeatureKeys kMarker(QStringLiteral("Marker."));
// Marker keys outside the shared set. Marker.Size carries both the size and its FSizeEx binding.
const Key kMarkerStyle("Marker.Style");
const Key kMarkerSize("Marker.Size");

const FeatureKeys kLine(QStringLiteral("Line."));
// Line keys outside the shared set. Line.Style carries a binding of its own, unlike Marker.Style.
const Key kLineStyle("Line.Style");
const Key kLineWidth("Line.Width");
const Key kLineSymbolGap("Line.SymbolGap");

const FeatureKeys kArea(QStringLiteral("Area."));
// The area's outline-symbol keys are separate names because FeatureKeys has only one Symbol and
// one SymbolRotate per group.
const Key kAreaSymbolSize("Area.SymbolSize");
const Key kAreaSymbolGap("Area.SymbolGap");
const Key kAreaOutlineSymbol("Area.OutlineSymbol");
const Key kAreaOutlineGap("Area.OutlineGap");
const Key kAreaOutlineRotate("Area.OutlineRotate");

const FeatureKeys kLabel(QStringLiteral("Label."));
const Key kLabelVisible("Label.Visible");
const Key kLabelAllocator("Label.Allocator");
const Key kLabelDuplicates("Label.Duplicates");
// Label.Field is read and written only in the typed layout.
const Key kLabelField("Label.Field");
const Key kLabelValue("Label.Value");
const Key kLabelFontName("Label.Font.Name");
// Label.Font.Size holds a size in points and also carries the FFontSizeEx binding. Label.FontSize,
// declared below, holds the size as stored internally.
const Key kLabelFontPt("Label.Font.Size");
// The largest point size accepted from Label.Font.Size. A read outside 1 to 250 is logged and
// clamped.
constexpr int kLargestFontPt = 250;
const Key kLabelFontSize("Label.FontSize");
const Key kLabelFontStyle("Label.Font.Style");
const Key kLabelFontColor("Label.Font.Color");
const Key kLabelWidth("Label.Width");
const Key kLabelHeight("Label.Height");
const Key kLabelPosition("Label.Position");
const Key kLabelAlignment("Label.Alignment");
const Key kLabelRotate("Label.Rotate");

// Chart keys are plain names, since the chart group has no bindings, bitmaps or paths.
const Key kChartStyle("Chart.Style");
const Key kChartSize("Chart.Size");
const Key kChartValues("Chart.Values");
const Key kChartColors("Chart.Colors");
const Key kChartLegend("Chart.Legend");
const Key kChartShowLegend("Chart.ShowLegend");

} // namespace

// ---------------------------------------------------------------------------
// Marker

void TGIS_ParamsMarker::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    // A null result from AsConfig ends the load and leaves the group unchanged. Every Load and
    // Save in this file starts the same way.
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    // Only the Typed and Text layouts read anything. With any other layout, the marker keeps all
    // its current values.
    const Layout layout = LayoutOf(*cfg);
    // The Reader carries this group's root flag. Each binding read through it depends on whether
    // the group is the root one.
    Reader r{*cfg, IsRootGroup(*this)};
    const FeatureKeys& k = kMarker;
    if (layout == Layout::Typed) {
        // Each read passes the current value as its default, so a missing key keeps that value.
        // For example, with no Marker.Size stored, the size stays what it was before the load.
        SetStyle(cfg->ReadMarker(kMarkerStyle.Name, Style()));
        SetSize(cfg->ReadInteger(kMarkerSize.Name, Size()));
        // The binding is read after the plain size under the same key, so it is set last.
        r.Field(kMarkerSize, FSizeEx);
        SetColor(cfg->ReadColor(k.Color.Name, Color()));
        r.Field(k.Color, FColorEx);
        // The bitmap goes through the Reader in both layouts, unlike the other typed values, which
        // call cfg directly.
        r.Bitmap(k.Bitmap, [this](const TGIS_Bitmap* _b) { SetBitmap(_b); });
        SetPattern(cfg->ReadPattern(k.Pattern.Name, Pattern()));
        SetSymbol(cfg->ReadSymbol(k.Symbol.Name, Symbol()));
        SetSymbolRotate(cfg->ReadFloat(k.SymbolRotate.Name, SymbolRotate()));
        r.Field(k.SymbolRotate, FSymbolRotateEx);
        SetOutlineStyle(cfg->ReadPen(k.OutlineStyle.Name, OutlineStyle()));
        SetOutlineWidth(cfg->ReadInteger(k.OutlineWidth.Name, OutlineWidth()));
        r.Field(k.OutlineWidth, FOutlineWidthEx);
        SetOutlineColor(cfg->ReadColor(k.OutlineColor.Name, OutlineColor()));
        r.Field(k.OutlineColor, FOutlineColorEx);
        r.Bitmap(k.OutlineBitmap, [this](const TGIS_Bitmap* _b) { SetOutlineBitmap(_b); });
        SetOutlinePattern(cfg->ReadPattern(k.OutlinePattern.Name, OutlinePattern()));
        SetSmartSize(cfg->ReadInteger(k.SmartSize.Name, SmartSize()));
        r.SmartSize(k.SmartSize, FSmartSizeEx);
        // ShowLegend has no binding and no text twin, and both layouts read it with ReadBoolean.
        SetShowLegend(cfg->ReadBoolean(k.ShowLegend.Name, ShowLegend()));
    } else if (layout == Layout::Text) {
        // In the text layout, style and pattern texts may name files and go through PathsIn. Size,
        // color, rotation and widths are read as plain text.
        r.PathText(kMarkerStyle, [this](const QString& _t) { SetStyleAsText(_t); });
        r.Text(kMarkerSize, [this](const QString& _t) { SetSizeAsText(_t); });
        r.Text(k.Color, [this](const QString& _t) { SetColorAsText(_t); });
        r.Bitmap(k.Bitmap, [this](const TGIS_Bitmap* _b) { SetBitmap(_b); });
        r.PathText(k.Pattern, [this](const QString& _t) { SetPatternAsText(_t); });
        // The symbol has no text twin and is read exactly as in the typed layout.
        SetSymbol(cfg->ReadSymbol(k.Symbol.Name, Symbol()));
        r.Text(k.SymbolRotate, [this](const QString& _t) { SetSymbolRotateAsText(_t); });
        r.Text(k.OutlineStyle, [this](const QString& _t) { SetOutlineStyleAsText(_t); });
        r.Text(k.OutlineWidth, [this](const QString& _t) { SetOutlineWidthAsText(_t); });
        r.Text(k.OutlineColor, [this](const QString& _t) { SetOutlineColorAsText(_t); });
        r.Bitmap(k.OutlineBitmap, [this](const TGIS_Bitmap* _b) { SetOutlineBitmap(_b); });
        r.PathText(k.OutlinePattern, [this](const QString& _t) { SetOutlinePatternAsText(_t); });
        r.Text(k.SmartSize, [this](const QString& _t) { SetSmartSizeAsText(_t); });
        SetShowLegend(cfg->ReadBoolean(k.ShowLegend.Name, ShowLegend()));
    }
}

void TGIS_ParamsMarker::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    // fresh owns an object only when ComparisonGroup has to build one. Since c may refer to that
    // object, fresh must stay alive for as long as c is used.
    std::unique_ptr<TGIS_ParamsMarker> fresh;
    // c is the same group taken from section 0 through the Marker member pointer, and every write
    // below uses c's value as its default.
    const TGIS_ParamsMarker& c = ComparisonGroup(*this, &TGIS_ParamsSectionVector::Marker, fresh);
    Writer w{*cfg};
    const FeatureKeys& k = kMarker;
    if (layout == Layout::Typed) {
        // The typed writes follow the typed reads of LoadFromConfig key for key, each binding
        // right after its value.
        cfg->WriteMarker(kMarkerStyle.Name, Style(), c.Style());
        // Writer::Size scales the marker size, and the FSizeEx binding follows under the same key.
        w.Size(kMarkerSize, Size(), c.Size());
        w.Field(kMarkerSize, FSizeEx);
        cfg->WriteColor(k.Color.Name, Color(), c.Color());
        w.Field(k.Color, FColorEx);
        cfg->WriteBitmap(k.Bitmap.Name, Bitmap(), c.Bitmap());
        cfg->WritePattern(k.Pattern.Name, Pattern(), c.Pattern());
        cfg->WriteSymbol(k.Symbol.Name, Symbol(), c.Symbol());
        cfg->WriteFloat(k.SymbolRotate.Name, SymbolRotate(), c.SymbolRotate());
        w.Field(k.SymbolRotate, FSymbolRotateEx);
        cfg->WritePen(k.OutlineStyle.Name, OutlineStyle(), c.OutlineStyle());
        w.Size(k.OutlineWidth, OutlineWidth(), c.OutlineWidth());
        w.Field(k.OutlineWidth, FOutlineWidthEx);
        cfg->WriteColor(k.OutlineColor.Name, OutlineColor(), c.OutlineColor());
        w.Field(k.OutlineColor, FOutlineColorEx);
        cfg->WriteBitmap(k.OutlineBitmap.Name, OutlineBitmap(), c.OutlineBitmap());
        cfg->WritePattern(k.OutlinePattern.Name, OutlinePattern(), c.OutlinePattern());
        w.Size(k.SmartSize, SmartSize(), c.SmartSize());
        // The SmartSize binding is written by WriteSmartSizeField directly rather than by
        // Writer::Field, matching ReadSmartSizeField on load.
        WriteSmartSizeField(*cfg, k.SmartSize, FSmartSizeEx);
        cfg->WriteBoolean(k.ShowLegend.Name, ShowLegend(), c.ShowLegend());
    } else if (layout == Layout::Text) {
        // In the text layout, file-naming texts go out through PathsOut and the rest as plain
        // text. Bitmaps, the symbol and ShowLegend are written as in the typed layout.
        w.PathText(kMarkerStyle, StyleAsText(), c.StyleAsText());
        w.Text(kMarkerSize, SizeAsText(), c.SizeAsText());
        w.Text(k.Color, ColorAsText(), c.ColorAsText());
        cfg->WriteBitmap(k.Bitmap.Name, Bitmap(), c.Bitmap());
        w.PathText(k.Pattern, PatternAsText(), c.PatternAsText());
        cfg->WriteSymbol(k.Symbol.Name, Symbol(), c.Symbol());
        w.Text(k.SymbolRotate, SymbolRotateAsText(), c.SymbolRotateAsText());
        w.Text(k.OutlineStyle, OutlineStyleAsText(), c.OutlineStyleAsText());
        w.Text(k.OutlineWidth, OutlineWidthAsText(), c.OutlineWidthAsText());
        w.Text(k.OutlineColor, OutlineColorAsText(), c.OutlineColorAsText());
        cfg->WriteBitmap(k.OutlineBitmap.Name, OutlineBitmap(), c.OutlineBitmap());
        w.PathText(k.OutlinePattern, OutlinePatternAsText(), c.OutlinePatternAsText());
        w.Text(k.SmartSize, SmartSizeAsText(), c.SmartSizeAsText());
        cfg->WriteBoolean(k.ShowLegend.Name, ShowLegend(), c.ShowLegend());
    }
}

// ---------------------------------------------------------------------------
// Line

void TGIS_ParamsLine::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    Reader r{*cfg, IsRootGroup(*this)};
    const FeatureKeys& k = kLine;
    if (layout == Layout::Typed) {
        // Unlike the marker, the line style and outline style carry bindings of their own,
        // FStyleEx and FOutlineStyleEx.
        SetStyle(cfg->ReadPen(kLineStyle.Name, Style()));
        r.Field(kLineStyle, FStyleEx);
        SetWidth(cfg->ReadInteger(kLineWidth.Name, Width()));
        r.Field(kLineWidth, FWidthEx);
        SetColor(cfg->ReadColor(k.Color.Name, Color()));
        r.Field(k.Color, FColorEx);
        r.Bitmap(k.Bitmap, [this](const TGIS_Bitmap* _b) { SetBitmap(_b); });
        SetPattern(cfg->ReadPattern(k.Pattern.Name, Pattern()));
        SetSymbol(cfg->ReadSymbol(k.Symbol.Name, Symbol()));
        // SymbolGap has no binding and no shared key. It is named by kLineSymbolGap and read as a
        // plain integer.
        SetSymbolGap(cfg->ReadInteger(kLineSymbolGap.Name, SymbolGap()));
        SetSymbolRotate(cfg->ReadFloat(k.SymbolRotate.Name, SymbolRotate()));
        r.Field(k.SymbolRotate, FSymbolRotateEx);
        SetOutlineStyle(cfg->ReadPen(k.OutlineStyle.Name, OutlineStyle()));
        r.Field(k.OutlineStyle, FOutlineStyleEx);
        SetOutlineWidth(cfg->ReadInteger(k.OutlineWidth.Name, OutlineWidth()));
        r.Field(k.OutlineWidth, FOutlineWidthEx);
        SetOutlineColor(cfg->ReadColor(k.OutlineColor.Name, OutlineColor()));
        r.Field(k.OutlineColor, FOutlineColorEx);
        r.Bitmap(k.OutlineBitmap, [this](const TGIS_Bitmap* _b) { SetOutlineBitmap(_b); });
        SetOutlinePattern(cfg->ReadPattern(k.OutlinePattern.Name, OutlinePattern()));
        SetSmartSize(cfg->ReadInteger(k.SmartSize.Name, SmartSize()));
        r.SmartSize(k.SmartSize, FSmartSizeEx);
        SetShowLegend(cfg->ReadBoolean(k.ShowLegend.Name, ShowLegend()));
    } else if (layout == Layout::Text) {
        // The style text may name a file. It must be read before the symbol check below, which
        // compares against the symbol that this text may have set.
        r.PathText(kLineStyle, [this](const QString& _t) { SetStyleAsText(_t); });
        r.Text(kLineWidth, [this](const QString& _t) { SetWidthAsText(_t); });
        r.Text(k.Color, [this](const QString& _t) { SetColorAsText(_t); });
        r.Bitmap(k.Bitmap, [this](const TGIS_Bitmap* _b) { SetBitmap(_b); });
        r.PathText(k.Pattern, [this](const QString& _t) { SetPatternAsText(_t); });
        // Keep a symbol that the style text brought along.
        if (TGIS_SymbolAbstract* symbol = cfg->ReadSymbol(k.Symbol.Name, Symbol());
            symbol != Symbol())
            SetSymbol(symbol);
        r.Text(kLineSymbolGap, [this](const QString& _t) { SetSymbolGapAsText(_t); });
        r.Text(k.SymbolRotate, [this](const QString& _t) { SetSymbolRotateAsText(_t); });
        // The line's outline style is plain text here, unlike the area's, which goes through
        // PathsIn.
        r.Text(k.OutlineStyle, [this](const QString& _t) { SetOutlineStyleAsText(_t); });
        r.Text(k.OutlineWidth, [this](const QString& _t) { SetOutlineWidthAsText(_t); });
        r.Text(k.OutlineColor, [this](const QString& _t) { SetOutlineColorAsText(_t); });
        r.Bitmap(k.OutlineBitmap, [this](const TGIS_Bitmap* _b) { SetOutlineBitmap(_b); });
        r.PathText(k.OutlinePattern, [this](const QString& _t) { SetOutlinePatternAsText(_t); });
        r.Text(k.SmartSize, [this](const QString& _t) { SetSmartSizeAsText(_t); });
        SetShowLegend(cfg->ReadBoolean(k.ShowLegend.Name, ShowLegend()));
    }
}

void TGIS_ParamsLine::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    std::unique_ptr<TGIS_ParamsLine> fresh;
    // The line is compared against section 0's Line group, or against the object held by fresh
    // when one is built.
    const TGIS_ParamsLine& c = ComparisonGroup(*this, &TGIS_ParamsSectionVector::Line, fresh);
    Writer w{*cfg};
    const FeatureKeys& k = kLine;
    if (layout == Layout::Typed) {
        cfg->WritePen(kLineStyle.Name, Style(), c.Style());
        // Each binding is written right after its plain value, in the order the load reads them.
        w.Field(kLineStyle, FStyleEx);
        w.Size(kLineWidth, Width(), c.Width());
        w.Field(kLineWidth, FWidthEx);
        cfg->WriteColor(k.Color.Name, Color(), c.Color());
        w.Field(k.Color, FColorEx);
        cfg->WriteBitmap(k.Bitmap.Name, Bitmap(), c.Bitmap());
        cfg->WritePattern(k.Pattern.Name, Pattern(), c.Pattern());
        cfg->WriteSymbol(k.Symbol.Name, Symbol(), c.Symbol());
        // The symbol gap is a scaled size on writing, like the width, and has no binding.
        w.Size(kLineSymbolGap, SymbolGap(), c.SymbolGap());
        cfg->WriteFloat(k.SymbolRotate.Name, SymbolRotate(), c.SymbolRotate());
        w.Field(k.SymbolRotate, FSymbolRotateEx);
        cfg->WritePen(k.OutlineStyle.Name, OutlineStyle(), c.OutlineStyle());
        w.Field(k.OutlineStyle, FOutlineStyleEx);
        w.Size(k.OutlineWidth, OutlineWidth(), c.OutlineWidth());
        w.Field(k.OutlineWidth, FOutlineWidthEx);
        cfg->WriteColor(k.OutlineColor.Name, OutlineColor(), c.OutlineColor());
        w.Field(k.OutlineColor, FOutlineColorEx);
        cfg->WriteBitmap(k.OutlineBitmap.Name, OutlineBitmap(), c.OutlineBitmap());
        cfg->WritePattern(k.OutlinePattern.Name, OutlinePattern(), c.OutlinePattern());
        w.Size(k.SmartSize, SmartSize(), c.SmartSize());
        WriteSmartSizeField(*cfg, k.SmartSize, FSmartSizeEx);
        cfg->WriteBoolean(k.ShowLegend.Name, ShowLegend(), c.ShowLegend());
    } else if (layout == Layout::Text) {
        w.PathText(kLineStyle, StyleAsText(), c.StyleAsText());
        w.Text(kLineWidth, WidthAsText(), c.WidthAsText());
        w.Text(k.Color, ColorAsText(), c.ColorAsText());
        cfg->WriteBitmap(k.Bitmap.Name, Bitmap(), c.Bitmap());
        w.PathText(k.Pattern, PatternAsText(), c.PatternAsText());
        // The symbol is written with WriteSymbol in the text layout too. The check that the symbol
        // differs from the current one exists only on load.
        cfg->WriteSymbol(k.Symbol.Name, Symbol(), c.Symbol());
        w.Text(kLineSymbolGap, SymbolGapAsText(), c.SymbolGapAsText());
        w.Text(k.SymbolRotate, SymbolRotateAsText(), c.SymbolRotateAsText());
        w.Text(k.OutlineStyle, OutlineStyleAsText(), c.OutlineStyleAsText());
        w.Text(k.OutlineWidth, OutlineWidthAsText(), c.OutlineWidthAsText());
        w.Text(k.OutlineColor, OutlineColorAsText(), c.OutlineColorAsText());
        cfg->WriteBitmap(k.OutlineBitmap.Name, OutlineBitmap(), c.OutlineBitmap());
        w.PathText(k.OutlinePattern, OutlinePatternAsText(), c.OutlinePatternAsText());
        w.Text(k.SmartSize, SmartSizeAsText(), c.SmartSizeAsText());
        cfg->WriteBoolean(k.ShowLegend.Name, ShowLegend(), c.ShowLegend());
    }
}

// ---------------------------------------------------------------------------
// Area

void TGIS_ParamsArea::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    Reader r{*cfg, IsRootGroup(*this)};
    const FeatureKeys& k = kArea;
    // The area has no style or width of its own, so its typed keys start with the fill color.
    if (layout == Layout::Typed) {
        SetColor(cfg->ReadColor(k.Color.Name, Color()));
        r.Field(k.Color, FColorEx);
        r.Bitmap(k.Bitmap, [this](const TGIS_Bitmap* _b) { SetBitmap(_b); });
        SetPattern(cfg->ReadPattern(k.Pattern.Name, Pattern()));
        SetSymbol(cfg->ReadSymbol(k.Symbol.Name, Symbol()));
        // SymbolSize and SymbolGap are plain integers with no binding.
        SetSymbolSize(cfg->ReadInteger(kAreaSymbolSize.Name, SymbolSize()));
        SetSymbolGap(cfg->ReadInteger(kAreaSymbolGap.Name, SymbolGap()));
        SetSymbolRotate(cfg->ReadFloat(k.SymbolRotate.Name, SymbolRotate()));
        r.Field(k.SymbolRotate, FSymbolRotateEx);
        SetOutlineStyle(cfg->ReadPen(k.OutlineStyle.Name, OutlineStyle()));
        r.Field(k.OutlineStyle, FOutlineStyleEx);
        SetOutlineWidth(cfg->ReadInteger(k.OutlineWidth.Name, OutlineWidth()));
        r.Field(k.OutlineWidth, FOutlineWidthEx);
        SetOutlineColor(cfg->ReadColor(k.OutlineColor.Name, OutlineColor()));
        r.Field(k.OutlineColor, FOutlineColorEx);
        r.Bitmap(k.OutlineBitmap, [this](const TGIS_Bitmap* _b) { SetOutlineBitmap(_b); });
        SetOutlinePattern(cfg->ReadPattern(k.OutlinePattern.Name, OutlinePattern()));
        // The outline symbol, gap and rotation have no bindings and use the area's own keys.
        SetOutlineSymbol(cfg->ReadSymbol(kAreaOutlineSymbol.Name, OutlineSymbol()));
        SetOutlineSymbolGap(cfg->ReadInteger(kAreaOutlineGap.Name, OutlineSymbolGap()));
        SetOutlineSymbolRotate(cfg->ReadFloat(kAreaOutlineRotate.Name, OutlineSymbolRotate()));
        SetSmartSize(cfg->ReadInteger(k.SmartSize.Name, SmartSize()));
        r.SmartSize(k.SmartSize, FSmartSizeEx);
        SetShowLegend(cfg->ReadBoolean(k.ShowLegend.Name, ShowLegend()));
    } else if (layout == Layout::Text) {
        r.Text(k.Color, [this](const QString& _t) { SetColorAsText(_t); });
        r.Bitmap(k.Bitmap, [this](const TGIS_Bitmap* _b) { SetBitmap(_b); });
        r.PathText(k.Pattern, [this](const QString& _t) { SetPatternAsText(_t); });
        // As in the line group, the read symbol replaces the current one only when the returned
        // pointer differs from Symbol(). This keeps a symbol already set by an earlier text.
        if (TGIS_SymbolAbstract* symbol = cfg->ReadSymbol(k.Symbol.Name, Symbol());
            symbol != Symbol())
            SetSymbol(symbol);
        r.Text(kAreaSymbolSize, [this](const QString& _t) { SetSymbolSizeAsText(_t); });
        r.Text(kAreaSymbolGap, [this](const QString& _t) { SetSymbolGapAsText(_t); });
        r.Text(k.SymbolRotate, [this](const QString& _t) { SetSymbolRotateAsText(_t); });
        // The area's outline style goes through PathsIn, unlike the outline style of the marker
        // and the line.
        r.PathText(k.OutlineStyle, [this](const QString& _t) { SetOutlineStyleAsText(_t); });
        r.Text(k.OutlineWidth, [this](const QString& _t) { SetOutlineWidthAsText(_t); });
        r.Text(k.OutlineColor, [this](const QString& _t) { SetOutlineColorAsText(_t); });
        r.Bitmap(k.OutlineBitmap, [this](const TGIS_Bitmap* _b) { SetOutlineBitmap(_b); });
        r.PathText(k.OutlinePattern, [this](const QString& _t) { SetOutlinePatternAsText(_t); });
        // The outline symbol follows the same rule and is set only when the pointer read differs
        // from OutlineSymbol().
        if (TGIS_SymbolAbstract* symbol = cfg->ReadSymbol(kAreaOutlineSymbol.Name, OutlineSymbol());
            symbol != OutlineSymbol())
            SetOutlineSymbol(symbol);
        r.Text(kAreaOutlineGap, [this](const QString& _t) { SetOutlineSymbolGapAsText(_t); });
        r.Text(kAreaOutlineRotate, [this](const QString& _t) { SetOutlineSymbolRotateAsText(_t); });
        r.Text(k.SmartSize, [this](const QString& _t) { SetSmartSizeAsText(_t); });
        SetShowLegend(cfg->ReadBoolean(k.ShowLegend.Name, ShowLegend()));
    }
}

void TGIS_ParamsArea::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    std::unique_ptr<TGIS_ParamsArea> fresh;
    // The area uses the same comparison rule as the marker, through the Area member.
    const TGIS_ParamsArea& c = ComparisonGroup(*this, &TGIS_ParamsSectionVector::Area, fresh);
    Writer w{*cfg};
    const FeatureKeys& k = kArea;
    if (layout == Layout::Typed) {
        cfg->WriteColor(k.Color.Name, Color(), c.Color());
        w.Field(k.Color, FColorEx);
        cfg->WriteBitmap(k.Bitmap.Name, Bitmap(), c.Bitmap());
        cfg->WritePattern(k.Pattern.Name, Pattern(), c.Pattern());
        cfg->WriteSymbol(k.Symbol.Name, Symbol(), c.Symbol());
        w.Size(kAreaSymbolSize, SymbolSize(), c.SymbolSize());
        w.Size(kAreaSymbolGap, SymbolGap(), c.SymbolGap());
        cfg->WriteFloat(k.SymbolRotate.Name, SymbolRotate(), c.SymbolRotate());
        w.Field(k.SymbolRotate, FSymbolRotateEx);
        cfg->WritePen(k.OutlineStyle.Name, OutlineStyle(), c.OutlineStyle());
        w.Field(k.OutlineStyle, FOutlineStyleEx);
        w.Size(k.OutlineWidth, OutlineWidth(), c.OutlineWidth());
        w.Field(k.OutlineWidth, FOutlineWidthEx);
        cfg->WriteColor(k.OutlineColor.Name, OutlineColor(), c.OutlineColor());
        w.Field(k.OutlineColor, FOutlineColorEx);
        cfg->WriteBitmap(k.OutlineBitmap.Name, OutlineBitmap(), c.OutlineBitmap());
        cfg->WritePattern(k.OutlinePattern.Name, OutlinePattern(), c.OutlinePattern());
        // The outline symbol, gap and rotation are written between the outline pattern and
        // SmartSize, in the order they are read.
        cfg->WriteSymbol(kAreaOutlineSymbol.Name, OutlineSymbol(), c.OutlineSymbol());
        w.Size(kAreaOutlineGap, OutlineSymbolGap(), c.OutlineSymbolGap());
        cfg->WriteFloat(kAreaOutlineRotate.Name, OutlineSymbolRotate(), c.OutlineSymbolRotate());
        w.Size(k.SmartSize, SmartSize(), c.SmartSize());
        WriteSmartSizeField(*cfg, k.SmartSize, FSmartSizeEx);
        cfg->WriteBoolean(k.ShowLegend.Name, ShowLegend(), c.ShowLegend());
    } else if (layout == Layout::Text) {
        w.Text(k.Color, ColorAsText(), c.ColorAsText());
        cfg->WriteBitmap(k.Bitmap.Name, Bitmap(), c.Bitmap());
        w.PathText(k.Pattern, PatternAsText(), c.PatternAsText());
        cfg->WriteSymbol(k.Symbol.Name, Symbol(), c.Symbol());
        w.Text(kAreaSymbolSize, SymbolSizeAsText(), c.SymbolSizeAsText());
        w.Text(kAreaSymbolGap, SymbolGapAsText(), c.SymbolGapAsText());
        w.Text(k.SymbolRotate, SymbolRotateAsText(), c.SymbolRotateAsText());
        // The outline style goes out through PathsOut, matching the PathsIn read on load.
        w.PathText(k.OutlineStyle, OutlineStyleAsText(), c.OutlineStyleAsText());
        w.Text(k.OutlineWidth, OutlineWidthAsText(), c.OutlineWidthAsText());
        w.Text(k.OutlineColor, OutlineColorAsText(), c.OutlineColorAsText());
        cfg->WriteBitmap(k.OutlineBitmap.Name, OutlineBitmap(), c.OutlineBitmap());
        w.PathText(k.OutlinePattern, OutlinePatternAsText(), c.OutlinePatternAsText());
        // The outline symbol is written typed in both layouts, like the main symbol.
        cfg->WriteSymbol(kAreaOutlineSymbol.Name, OutlineSymbol(), c.OutlineSymbol());
        w.Text(kAreaOutlineGap, OutlineSymbolGapAsText(), c.OutlineSymbolGapAsText());
        w.Text(kAreaOutlineRotate, OutlineSymbolRotateAsText(), c.OutlineSymbolRotateAsText());
        w.Text(k.SmartSize, SmartSizeAsText(), c.SmartSizeAsText());
        cfg->WriteBoolean(k.ShowLegend.Name, ShowLegend(), c.ShowLegend());
    }
}

// ---------------------------------------------------------------------------
// Label

void TGIS_ParamsLabel::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    // Label and chart stop early on any layout other than Typed or Text, so the else branch below
    // handles only the Text layout.
    if (layout == Layout::Other)
        return;
    Reader r{*cfg, IsRootGroup(*this)};
    const FeatureKeys& k = kLabel;
    // Visible, Allocator and Duplicates are plain booleans read before the layout split, the same
    // way in both layouts.
    SetVisible(cfg->ReadBoolean(kLabelVisible.Name, Visible()));
    SetAllocator(cfg->ReadBoolean(kLabelAllocator.Name, Allocator()));
    SetDuplicates(cfg->ReadBoolean(kLabelDuplicates.Name, Duplicates()));
    if (layout == Layout::Typed) {
        // Field is read only in the typed layout. The text layout reads Value but never Field.
        SetField(cfg->ReadString(kLabelField.Name, Field()));
        SetValue(cfg->ReadString(kLabelValue.Name, Value()));
        SetFontName(cfg->ReadString(kLabelFontName.Name, FontName()));
        // The older point size; the size in twips after it wins.
        if (int pt = cfg->ReadInteger(kLabelFontPt.Name, 0); pt != 0) {
            // Points as this key is written: 1 to 250.
            if (pt < 1 || pt > kLargestFontPt) {
                // For example, a stored 300 logs the key with "300" and is clamped to 250. A
                // stored 0 equals the read's default and skips this block entirely.
                TGIS_Logger::AsWarning(QStringLiteral("Out of range ") + kLabelFontPt.Name,
                                       QLatin1Char('"') + QString::number(pt) + QLatin1Char('"'));
                pt = std::clamp(pt, 1, kLargestFontPt);
            }
            // The converted size is only a default. The Label.FontSize read below replaces it when
            // that key is present and keeps it otherwise.
            SetFontSize(TGIS_ParamsLabelFont::PtToFontSize(pt));
        }
        SetFontSize(cfg->ReadInteger(kLabelFontSize.Name, FontSize()));
        // The font-size binding is stored under the point key, Label.Font.Size, not under
        // Label.FontSize, and the save writes it there too.
        r.Field(kLabelFontPt, FFontSizeEx);
        // A whole-point size keeps its unit on a later text write. Only the
        // remembered text is set: the binding keeps its factor as read.
        const int size = FontSize();
        // A multiple of 20 counts as whole points, so 240 gives "SIZE:12 pt" while 250 sets no
        // text. GIS_RENDER_SIZE and sizes at or beyond plus or minus 1000000000 are left alone.
        if (size != GIS_RENDER_SIZE && size > -1000000000 && size < 1000000000 && size % 20 == 0) {
            // A bound size instead remembers "FIELD:", the field name, a colon, the factor and "
            // px".
            if (FFontSizeEx.IsBound())
                FFontSizeText = QStringLiteral("FIELD:") + FFontSizeEx.Field() + QLatin1Char(':') +
                                ConstructParamFloat(FFontSizeEx.Factor()) + QStringLiteral(" px");
            else
                FFontSizeText = QStringLiteral("SIZE:%1 pt").arg(size / 20);
        }
        // The remaining typed reads follow the shared pattern: the value first, then its binding
        // where one exists.
        SetFontStyle(cfg->ReadFontStyle(kLabelFontStyle.Name, FontStyle()));
        SetFontColor(cfg->ReadColor(kLabelFontColor.Name, FontColor()));
        r.Field(kLabelFontColor, FFontColorEx);
        SetWidth(cfg->ReadInteger(kLabelWidth.Name, Width()));
        SetHeight(cfg->ReadInteger(kLabelHeight.Name, Height()));
        SetPosition(cfg->ReadPosition(kLabelPosition.Name, Position()));
        r.Field(kLabelPosition, FPositionEx);
        SetAlignment(cfg->ReadAlignment(kLabelAlignment.Name, Alignment()));
        SetRotate(cfg->ReadFloat(kLabelRotate.Name, Rotate()));
        r.Field(kLabelRotate, FRotateEx);
        SetColor(cfg->ReadColor(k.Color.Name, Color()));
        r.Field(k.Color, FColorEx);
        r.Bitmap(k.Bitmap, [this](const TGIS_Bitmap* _b) { SetBitmap(_b); });
        SetPattern(cfg->ReadPattern(k.Pattern.Name, Pattern()));
        SetOutlineStyle(cfg->ReadPen(k.OutlineStyle.Name, OutlineStyle()));
        SetOutlineWidth(cfg->ReadInteger(k.OutlineWidth.Name, OutlineWidth()));
        r.Field(k.OutlineWidth, FOutlineWidthEx);
        SetOutlineColor(cfg->ReadColor(k.OutlineColor.Name, OutlineColor()));
        r.Field(k.OutlineColor, FOutlineColorEx);
        r.Bitmap(k.OutlineBitmap, [this](const TGIS_Bitmap* _b) { SetOutlineBitmap(_b); });
        SetOutlinePattern(cfg->ReadPattern(k.OutlinePattern.Name, OutlinePattern()));
        SetSmartSize(cfg->ReadInteger(k.SmartSize.Name, SmartSize()));
        r.SmartSize(k.SmartSize, FSmartSizeEx);
    } else {
        // In the text layout, Value and FontName stay plain strings, and the font size comes from
        // Label.FontSize as text rather than from the point key.
        SetValue(cfg->ReadString(kLabelValue.Name, Value()));
        SetFontName(cfg->ReadString(kLabelFontName.Name, FontName()));
        r.Text(kLabelFontSize, [this](const QString& _t) { SetFontSizeAsText(_t); });
        SetFontStyle(cfg->ReadFontStyle(kLabelFontStyle.Name, FontStyle()));
        r.Text(kLabelFontColor, [this](const QString& _t) { SetFontColorAsText(_t); });
        r.Text(kLabelWidth, [this](const QString& _t) { SetWidthAsText(_t); });
        r.Text(kLabelHeight, [this](const QString& _t) { SetHeightAsText(_t); });
        r.Text(kLabelPosition, [this](const QString& _t) { SetPositionAsText(_t); });
        // Alignment and font style have no text twin and are read typed here as well.
        SetAlignment(cfg->ReadAlignment(kLabelAlignment.Name, Alignment()));
        r.Text(kLabelRotate, [this](const QString& _t) { SetRotateAsText(_t); });
        r.Text(k.Color, [this](const QString& _t) { SetColorAsText(_t); });
        r.Bitmap(k.Bitmap, [this](const TGIS_Bitmap* _b) { SetBitmap(_b); });
        r.PathText(k.Pattern, [this](const QString& _t) { SetPatternAsText(_t); });
        r.Text(k.OutlineStyle, [this](const QString& _t) { SetOutlineStyleAsText(_t); });
        r.Text(k.OutlineWidth, [this](const QString& _t) { SetOutlineWidthAsText(_t); });
        r.Text(k.OutlineColor, [this](const QString& _t) { SetOutlineColorAsText(_t); });
        r.Bitmap(k.OutlineBitmap, [this](const TGIS_Bitmap* _b) { SetOutlineBitmap(_b); });
        r.PathText(k.OutlinePattern, [this](const QString& _t) { SetOutlinePatternAsText(_t); });
        r.Text(k.SmartSize, [this](const QString& _t) { SetSmartSizeAsText(_t); });
    }
    // ShowLegend is read after the split, for both layouts.
    SetShowLegend(cfg->ReadBoolean(k.ShowLegend.Name, ShowLegend()));
}

void TGIS_ParamsLabel::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    // No write happens for a layout other than Typed or Text, matching the load.
    if (layout == Layout::Other)
        return;
    std::unique_ptr<TGIS_ParamsLabel> fresh;
    // The label's comparison group is section 0's Labels member.
    const TGIS_ParamsLabel& c = ComparisonGroup(*this, &TGIS_ParamsSectionVector::Labels, fresh);
    Writer w{*cfg};
    const FeatureKeys& k = kLabel;
    // The booleans shared by both layouts are written before the split, in the load's order.
    cfg->WriteBoolean(kLabelVisible.Name, Visible(), c.Visible());
    cfg->WriteBoolean(kLabelAllocator.Name, Allocator(), c.Allocator());
    cfg->WriteBoolean(kLabelDuplicates.Name, Duplicates(), c.Duplicates());
    if (layout == Layout::Typed) {
        cfg->WriteString(kLabelField.Name, Field(), c.Field());
        cfg->WriteString(kLabelValue.Name, Value(), c.Value());
        cfg->WriteString(kLabelFontName.Name, FontName(), c.FontName());
        // Both size keys are written. FontSizeToPt gives the point form, the exact size follows,
        // and on load that second key wins over the first.
        cfg->WriteInteger(kLabelFontPt.Name, TGIS_ParamsLabelFont::FontSizeToPt(FontSize()),
                          TGIS_ParamsLabelFont::FontSizeToPt(c.FontSize()));
        cfg->WriteInteger(kLabelFontSize.Name, FontSize(), c.FontSize());
        cfg->WriteFontStyle(kLabelFontStyle.Name, FontStyle(), c.FontStyle());
        cfg->WriteColor(kLabelFontColor.Name, FontColor(), c.FontColor());
        w.Field(kLabelFontColor, FFontColorEx);
        // The font-size binding goes under the point key, where the load reads it.
        w.Field(kLabelFontPt, FFontSizeEx);
        // Label width and height are scaled sizes here and have no binding.
        w.Size(kLabelWidth, Width(), c.Width());
        w.Size(kLabelHeight, Height(), c.Height());
        cfg->WritePosition(kLabelPosition.Name, Position(), c.Position());
        w.Field(kLabelPosition, FPositionEx);
        cfg->WriteAlignment(kLabelAlignment.Name, Alignment(), c.Alignment());
        cfg->WriteFloat(kLabelRotate.Name, Rotate(), c.Rotate());
        w.Field(kLabelRotate, FRotateEx);
        cfg->WriteColor(k.Color.Name, Color(), c.Color());
        w.Field(k.Color, FColorEx);
        cfg->WriteBitmap(k.Bitmap.Name, Bitmap(), c.Bitmap());
        cfg->WritePattern(k.Pattern.Name, Pattern(), c.Pattern());
        cfg->WritePen(k.OutlineStyle.Name, OutlineStyle(), c.OutlineStyle());
        w.Size(k.OutlineWidth, OutlineWidth(), c.OutlineWidth());
        w.Field(k.OutlineWidth, FOutlineWidthEx);
        cfg->WriteColor(k.OutlineColor.Name, OutlineColor(), c.OutlineColor());
        w.Field(k.OutlineColor, FOutlineColorEx);
        cfg->WriteBitmap(k.OutlineBitmap.Name, OutlineBitmap(), c.OutlineBitmap());
        cfg->WritePattern(k.OutlinePattern.Name, OutlinePattern(), c.OutlinePattern());
        w.Size(k.SmartSize, SmartSize(), c.SmartSize());
        WriteSmartSizeField(*cfg, k.SmartSize, FSmartSizeEx);
    } else {
        cfg->WriteString(kLabelValue.Name, Value(), c.Value());
        cfg->WriteString(kLabelFontName.Name, FontName(), c.FontName());
        // The text layout writes the font size as text under Label.FontSize, and the point key is
        // not written.
        w.Text(kLabelFontSize, FontSizeAsText(), c.FontSizeAsText());
        cfg->WriteFontStyle(kLabelFontStyle.Name, FontStyle(), c.FontStyle());
        w.Text(kLabelFontColor, FontColorAsText(), c.FontColorAsText());
        w.Text(kLabelWidth, WidthAsText(), c.WidthAsText());
        w.Text(kLabelHeight, HeightAsText(), c.HeightAsText());
        w.Text(kLabelPosition, PositionAsText(), c.PositionAsText());
        cfg->WriteAlignment(kLabelAlignment.Name, Alignment(), c.Alignment());
        w.Text(kLabelRotate, RotateAsText(), c.RotateAsText());
        w.Text(k.Color, ColorAsText(), c.ColorAsText());
        cfg->WriteBitmap(k.Bitmap.Name, Bitmap(), c.Bitmap());
        w.PathText(k.Pattern, PatternAsText(), c.PatternAsText());
        w.Text(k.OutlineStyle, OutlineStyleAsText(), c.OutlineStyleAsText());
        w.Text(k.OutlineWidth, OutlineWidthAsText(), c.OutlineWidthAsText());
        w.Text(k.OutlineColor, OutlineColorAsText(), c.OutlineColorAsText());
        cfg->WriteBitmap(k.OutlineBitmap.Name, OutlineBitmap(), c.OutlineBitmap());
        w.PathText(k.OutlinePattern, OutlinePatternAsText(), c.OutlinePatternAsText());
        w.Text(k.SmartSize, SmartSizeAsText(), c.SmartSizeAsText());
    }
    // ShowLegend closes both layouts, as it does on load.
    cfg->WriteBoolean(k.ShowLegend.Name, ShowLegend(), c.ShowLegend());
}

// ---------------------------------------------------------------------------
// Chart

void TGIS_ParamsChart::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    // As with the label, any other layout reads nothing.
    if (layout == Layout::Other)
        return;
    // Only the size depends on the layout. Style, values, colors, legend and ShowLegend are read
    // the same way in both.
    SetStyle(cfg->ReadChart(kChartStyle.Name, Style()));
    if (layout == Layout::Typed)
        SetSize(cfg->ReadInteger(kChartSize.Name, Size()));
    else
        ReadText(*cfg, kChartSize.Name, [this](const QString& _t) { SetSizeAsText(_t); });
    SetValues(cfg->ReadString(kChartValues.Name, Values()));
    SetColors(cfg->ReadString(kChartColors.Name, Colors()));
    SetLegend(cfg->ReadString(kChartLegend.Name, Legend()));
    SetShowLegend(cfg->ReadBoolean(kChartShowLegend.Name, ShowLegend()));
}

void TGIS_ParamsChart::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    if (layout == Layout::Other)
        return;
    std::unique_ptr<TGIS_ParamsChart> fresh;
    // The chart is compared against section 0's Chart group.
    const TGIS_ParamsChart& c = ComparisonGroup(*this, &TGIS_ParamsSectionVector::Chart, fresh);
    cfg->WriteChart(kChartStyle.Name, Style(), c.Style());
    if (layout == Layout::Typed)
        Writer{*cfg}.Size(kChartSize, Size(), c.Size());
    else
        cfg->WriteString(kChartSize.Name, SizeAsText(), c.SizeAsText());
    // The strings and ShowLegend are written the same way in both layouts, mirroring the load.
    cfg->WriteString(kChartValues.Name, Values(), c.Values());
    cfg->WriteString(kChartColors.Name, Colors(), c.Colors());
    cfg->WriteString(kChartLegend.Name, Legend(), c.Legend());
    cfg->WriteBoolean(kChartShowLegend.Name, ShowLegend(), c.ShowLegend());
}
