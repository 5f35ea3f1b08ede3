// Keys of the value-driven rendering group of a vector section and of the
// pixel group of a pixel section.

#include "GisConfig.h"
#include "core/StringList.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace gis::detail;

namespace {

// Each Key derives its companion names from Name (for kExpression: "Render.ExpressionEx",
// "Render.ExpressionEx.Field", ".Factor", ".Scalable"), but the render group's reads and writes
// here use only Name.
const Key kExpression("Render.Expression");
const Key kChart("Render.Chart");
const Key kMinVal("Render.MinVal");
const Key kMaxVal("Render.MaxVal");
const Key kZones("Render.Zones");
// The Ex keys are separate plain values of their own. They are read and written like MinVal,
// MaxVal and Zones, not as field bindings.
const Key kMinValEx("Render.MinValEx");
const Key kMaxValEx("Render.MaxValEx");
const Key kZonesEx("Render.ZonesEx");
const Key kSizeDefault("Render.SizeDefault");
const Key kColorDefault("Render.ColorDefault");
const Key kStartSize("Render.StartSize");
const Key kEndSize("Render.EndSize");
const Key kStartColor("Render.StartColor");
const Key kEndColor("Render.EndColor");
const Key kStartSizeEx("Render.StartSizeEx");
const Key kEndSizeEx("Render.EndSizeEx");
const Key kStartColorEx("Render.StartColorEx");
const Key kEndColorEx("Render.EndColorEx");
const Key kRound("Render.Round");

} // namespace

// Reads the group from the active section. Each Read call takes the current value as its default,
// so a key absent from the section leaves that property as it was. Nothing is read when the config
// is not a TGIS_Config or its layout is Other.
void TGIS_ParamsRender::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    // Layout comes from Version()/1000. For example, 10500 gives 10 and Typed, 11200 gives 11 and
    // Text, and 12000 gives Other, which stops the read here.
    const Layout layout = LayoutOf(*cfg);
    if (layout == Layout::Other)
        return;
    SetExpression(cfg->ReadString(kExpression.Name, Expression()));
    SetChart(cfg->ReadString(kChart.Name, Chart()));
    SetMinVal(cfg->ReadFloat(kMinVal.Name, MinVal()));
    SetMaxVal(cfg->ReadFloat(kMaxVal.Name, MaxVal()));
    SetZones(cfg->ReadInteger(kZones.Name, Zones()));
    SetMinValEx(cfg->ReadFloat(kMinValEx.Name, MinValEx()));
    SetMaxValEx(cfg->ReadFloat(kMaxValEx.Name, MaxValEx()));
    SetZonesEx(cfg->ReadInteger(kZonesEx.Name, ZonesEx()));
    // The Typed layout stores sizes as integers and colours as colour values. The else branch,
    // reached only for Text, passes each stored text to the matching AsText setter instead.
    if (layout == Layout::Typed) {
        SetSizeDefault(cfg->ReadInteger(kSizeDefault.Name, SizeDefault()));
        SetColorDefault(cfg->ReadColor(kColorDefault.Name, ColorDefault()));
        SetStartSize(cfg->ReadInteger(kStartSize.Name, StartSize()));
        SetEndSize(cfg->ReadInteger(kEndSize.Name, EndSize()));
        SetStartColor(cfg->ReadColor(kStartColor.Name, StartColor()));
        SetEndColor(cfg->ReadColor(kEndColor.Name, EndColor()));
        SetStartSizeEx(cfg->ReadInteger(kStartSizeEx.Name, StartSizeEx()));
        SetEndSizeEx(cfg->ReadInteger(kEndSizeEx.Name, EndSizeEx()));
        SetStartColorEx(cfg->ReadColor(kStartColorEx.Name, StartColorEx()));
        SetEndColorEx(cfg->ReadColor(kEndColorEx.Name, EndColorEx()));
    } else {
        // A generic lambda, so each setter lambda keeps its own type. cfg is captured as the
        // pointer.
        auto text = [cfg](const Key& _key, auto&& _set) { ReadText(*cfg, _key.Name, _set); };
        text(kSizeDefault, [this](const QString& _t) { SetSizeDefaultAsText(_t); });
        text(kColorDefault, [this](const QString& _t) { SetColorDefaultAsText(_t); });
        text(kStartSize, [this](const QString& _t) { SetStartSizeAsText(_t); });
        text(kEndSize, [this](const QString& _t) { SetEndSizeAsText(_t); });
        text(kStartColor, [this](const QString& _t) { SetStartColorAsText(_t); });
        text(kEndColor, [this](const QString& _t) { SetEndColorAsText(_t); });
        text(kStartSizeEx, [this](const QString& _t) { SetStartSizeExAsText(_t); });
        text(kEndSizeEx, [this](const QString& _t) { SetEndSizeExAsText(_t); });
        text(kStartColorEx, [this](const QString& _t) { SetStartColorExAsText(_t); });
        text(kEndColorEx, [this](const QString& _t) { SetEndColorExAsText(_t); });
    }
    // Round is read in both layouts, after the size and colour keys.
    SetRound(cfg->ReadInteger(kRound.Name, Round()));
}

// Writes the same keys under the same layout rules as LoadFromConfig. Each key is written with the
// value c holds for it as the comparison argument.
void TGIS_ParamsRender::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    if (layout == Layout::Other)
        return;
    // Declared before c and outliving it, so that any object ComparisonGroup places in fresh for c
    // to refer to stays alive through all the writes.
    std::unique_ptr<TGIS_ParamsRender> fresh;
    const TGIS_ParamsRender& c = ComparisonGroup(*this, &TGIS_ParamsSectionVector::Render, fresh);
    cfg->WriteString(kExpression.Name, Expression(), c.Expression());
    cfg->WriteString(kChart.Name, Chart(), c.Chart());
    cfg->WriteFloat(kMinVal.Name, MinVal(), c.MinVal());
    cfg->WriteFloat(kMaxVal.Name, MaxVal(), c.MaxVal());
    cfg->WriteInteger(kZones.Name, Zones(), c.Zones());
    cfg->WriteFloat(kMinValEx.Name, MinValEx(), c.MinValEx());
    cfg->WriteFloat(kMaxValEx.Name, MaxValEx(), c.MaxValEx());
    cfg->WriteInteger(kZonesEx.Name, ZonesEx(), c.ZonesEx());
    if (layout == Layout::Typed) {
        // Only the stored value passes through ScaleStoredSize. Magnitudes up to 2000000000 are
        // kept as they are. A larger one such as 2000000005 (or -2000000005) becomes
        // 5*10*56.692913386+1000000000, rounded half-even to 1000002835.
        auto size = [cfg](const Key& _key, int _value, int _default) {
            cfg->WriteInteger(_key.Name, ScaleStoredSize(_value), _default);
        };
        size(kSizeDefault, SizeDefault(), c.SizeDefault());
        cfg->WriteColor(kColorDefault.Name, ColorDefault(), c.ColorDefault());
        size(kStartSize, StartSize(), c.StartSize());
        size(kEndSize, EndSize(), c.EndSize());
        cfg->WriteColor(kStartColor.Name, StartColor(), c.StartColor());
        cfg->WriteColor(kEndColor.Name, EndColor(), c.EndColor());
        size(kStartSizeEx, StartSizeEx(), c.StartSizeEx());
        size(kEndSizeEx, EndSizeEx(), c.EndSizeEx());
        cfg->WriteColor(kStartColorEx.Name, StartColorEx(), c.StartColorEx());
        cfg->WriteColor(kEndColorEx.Name, EndColorEx(), c.EndColorEx());
    } else {
        // The Text layout writes each size and colour in its text form, alongside c's text form.
        auto text = [cfg](const Key& _key, const QString& _value, const QString& _default) {
            cfg->WriteString(_key.Name, _value, _default);
        };
        text(kSizeDefault, SizeDefaultAsText(), c.SizeDefaultAsText());
        text(kColorDefault, ColorDefaultAsText(), c.ColorDefaultAsText());
        text(kStartSize, StartSizeAsText(), c.StartSizeAsText());
        text(kEndSize, EndSizeAsText(), c.EndSizeAsText());
        text(kStartColor, StartColorAsText(), c.StartColorAsText());
        text(kEndColor, EndColorAsText(), c.EndColorAsText());
        text(kStartSizeEx, StartSizeExAsText(), c.StartSizeExAsText());
        text(kEndSizeEx, EndSizeExAsText(), c.EndSizeExAsText());
        text(kStartColorEx, StartColorExAsText(), c.StartColorExAsText());
        text(kEndColorEx, EndColorExAsText(), c.EndColorExAsText());
    }
    cfg->WriteInteger(kRound.Name, Round(), c.Round());
}

// ---------------------------------------------------------------------------
// Pixel group

namespace {

const QString kPage = QStringLiteral("Pixel.Page");
const QString kShowLegend = QStringLiteral("Pixel.ShowLegend");
const QString kRedBand = QStringLiteral("Pixel.RedBand");
const QString kGreenBand = QStringLiteral("Pixel.GreenBand");
const QString kBlueBand = QStringLiteral("Pixel.BlueBand");
const QString kAlphaBand = QStringLiteral("Pixel.AlphaBand");
const QString kGridBand = QStringLiteral("Pixel.GridBand");
const QString kGridNoValue = QStringLiteral("Pixel.GridNoValue");
const QString kGridShadow = QStringLiteral("Pixel.GridShadow");
const QString kGridShadowAngle = QStringLiteral("Pixel.GridShadowAngle");
const QString kGridSmoothColors = QStringLiteral("Pixel.GridSmoothColors");
const QString kRed = QStringLiteral("Pixel.Red");
const QString kGreen = QStringLiteral("Pixel.Green");
const QString kBlue = QStringLiteral("Pixel.Blue");
const QString kBrightness = QStringLiteral("Pixel.Brightness");
const QString kContrast = QStringLiteral("Pixel.Contrast");
const QString kContrastEnhanced = QStringLiteral("Pixel.ContrastEnhanced");
const QString kMinHeightThreshold = QStringLiteral("Pixel.MinHeightThreshold");
const QString kMaxHeightThreshold = QStringLiteral("Pixel.MaxHeightThreshold");
const QString kAntialias = QStringLiteral("Pixel.Antialias");
const QString kInversion = QStringLiteral("Pixel.Inversion");
const QString kGrayScale = QStringLiteral("Pixel.GrayScale");
const QString kHistogram = QStringLiteral("Pixel.Histogram");
const QString kHistogramPath = QStringLiteral("Pixel.HistogramPath");
const QString kTransparentZone = QStringLiteral("Pixel.TransparentZone");
const QString kGrayMapZone = QStringLiteral("Pixel.GrayMapZone");
const QString kRedMapZone = QStringLiteral("Pixel.RedMapZone");
const QString kGreenMapZone = QStringLiteral("Pixel.GreenMapZone");
const QString kBlueMapZone = QStringLiteral("Pixel.BlueMapZone");
const QString kFullRGBMapZone = QStringLiteral("Pixel.FullRGBMapZone");
const QString kAltitudeMapZone = QStringLiteral("Pixel.AltitudeMapZone");
const QString kLegendImage = QStringLiteral("Pixel.LegendImage");

} // namespace

// Returns the seven zone keys in the order TGIS_ParamsPixel reads and writes them. The list is
// built once, on the first call, and the same object is returned to every caller.
const QStringList& gis::detail::ZoneKeys()
{
    static const QStringList keys{kTransparentZone, kGrayMapZone,    kRedMapZone,     kGreenMapZone,
                                  kBlueMapZone,     kFullRGBMapZone, kAltitudeMapZone};
    return keys;
}

namespace {

/// A stored threshold as single precision: out-of-range values end at the
/// largest finite magnitude instead of an undefined conversion.
float ToSingle(double _value)
{
    // NaN gets its own branch, so it stays NaN as a float.
    if (std::isnan(_value))
        return std::numeric_limits<float>::quiet_NaN();
    // Clamping in double before the cast keeps the float conversion in range. For example, 1e39
    // becomes about 3.4028235e38, and negative infinity becomes the most negative finite float.
    const double limit = std::numeric_limits<float>::max();
    return float(std::clamp(_value, -limit, limit));
}

} // namespace

// Reads the pixel group from the active section. As in the render group, each Read call defaults
// to the current value, so an absent key changes nothing.
void TGIS_ParamsPixel::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    // A Version() of zero or below stops the read. There is no layout check here, so pixel keys
    // are read for Typed, Text and Other alike.
    if (!cfg || cfg->Version() <= 0)
        return;
    SetPage(cfg->ReadInteger(kPage, Page()));
    SetShowLegend(cfg->ReadBoolean(kShowLegend, ShowLegend()));
    SetRedBand(cfg->ReadInteger(kRedBand, RedBand()));
    SetGreenBand(cfg->ReadInteger(kGreenBand, GreenBand()));
    SetBlueBand(cfg->ReadInteger(kBlueBand, BlueBand()));
    SetAlphaBand(cfg->ReadInteger(kAlphaBand, AlphaBand()));
    SetGridBand(cfg->ReadInteger(kGridBand, GridBand()));
    SetGridNoValue(cfg->ReadFloat(kGridNoValue, GridNoValue()));
    SetGridShadow(cfg->ReadBoolean(kGridShadow, GridShadow()));
    SetGridShadowAngle(cfg->ReadFloat(kGridShadowAngle, GridShadowAngle()));
    SetGridSmoothColors(cfg->ReadBoolean(kGridSmoothColors, GridSmoothColors()));
    SetRed(cfg->ReadInteger(kRed, Red()));
    SetGreen(cfg->ReadInteger(kGreen, Green()));
    SetBlue(cfg->ReadInteger(kBlue, Blue()));
    SetBrightness(cfg->ReadInteger(kBrightness, Brightness()));
    SetContrast(cfg->ReadInteger(kContrast, Contrast()));
    SetContrastEnhanced(cfg->ReadBoolean(kContrastEnhanced, ContrastEnhanced()));
    // Thresholds are read as double and narrowed through ToSingle before they are set.
    SetMinHeightThreshold(ToSingle(cfg->ReadFloat(kMinHeightThreshold, MinHeightThreshold())));
    SetMaxHeightThreshold(ToSingle(cfg->ReadFloat(kMaxHeightThreshold, MaxHeightThreshold())));
    SetAntialias(cfg->ReadBoolean(kAntialias, Antialias()));
    SetInversion(cfg->ReadBoolean(kInversion, Inversion()));
    SetGrayScale(cfg->ReadBoolean(kGrayScale, GrayScale()));
    SetHistogram(cfg->ReadBoolean(kHistogram, Histogram()));
    SetHistogramPath(cfg->ReadString(kHistogramPath, HistogramPath()));
    // Zone lists are always written whole, so a later section without a list
    // has none (rather than section 0's).
    const bool inherit = IsRootGroup(*this);
    // For each zone list, this takes a copy and clears the list unless this is the root group. It
    // then lets ReadZone fill the list and calls Touch only when the result differs from the copy.
    auto zone = [&](const QString& _key, core::TStringList& _list) {
        // The copy is taken before clearing, so a later section whose stored list equals its
        // current one is not marked as changed.
        const QStringList before = _list.List();
        if (!inherit)
            _list.Clear();
        cfg->ReadZone(_key, _list);
        if (_list.List() != before)
            Touch();
    };
    zone(kTransparentZone, *FTransparentZones);
    zone(kGrayMapZone, *FGrayMapZones);
    zone(kRedMapZone, *FRedMapZones);
    zone(kGreenMapZone, *FGreenMapZones);
    zone(kBlueMapZone, *FBlueMapZones);
    zone(kFullRGBMapZone, *FFullRGBMapZones);
    zone(kAltitudeMapZone, *FAltitudeMapZones);
    // Three outcomes follow. An empty raw value clears the image. A bitmap that reads back
    // replaces it. A non-empty value that yields no bitmap leaves the current image in place.
    if (cfg->ReadRawValue(kLegendImage).isEmpty()) {
        // Stored as the empty text: no image, also where section 0 has one.
        SetLegendImage(std::unique_ptr<TGIS_Bitmap>());
    } else if (std::unique_ptr<TGIS_Bitmap> image = cfg->ReadBitmap(kLegendImage, nullptr)) {
        // Legend images are drawn with their background colour (the bottom-left
        // pixel) left out.
        if (!image->IsEmpty())
            image->MakeTransparent(
                TGIS_Color(image->Image().pixel(0, image->Height() - 1) | 0xFF000000u));
        // The transparency is applied to the bitmap before it is moved in. The bottom-left pixel's
        // colour is taken with its alpha byte forced to 0xFF. An empty bitmap is set as is, since
        // it has no bottom row to sample.
        SetLegendImage(std::move(image));
    }
}

// Writes the pixel group under the same Version() rule as the read. Scalar keys and the legend
// image are written against c, while the seven zone lists are written against an empty list.
void TGIS_ParamsPixel::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg || cfg->Version() <= 0)
        return;
    // Same lifetime rule as in the render group: fresh is declared first so it outlives every use
    // of c.
    std::unique_ptr<TGIS_ParamsPixel> fresh;
    const TGIS_ParamsPixel& c = ComparisonGroup(*this, &TGIS_ParamsSectionPixel::Pixel, fresh);
    cfg->WriteBoolean(kShowLegend, ShowLegend(), c.ShowLegend());
    cfg->WriteInteger(kPage, Page(), c.Page());
    cfg->WriteInteger(kRedBand, RedBand(), c.RedBand());
    cfg->WriteInteger(kGreenBand, GreenBand(), c.GreenBand());
    cfg->WriteInteger(kBlueBand, BlueBand(), c.BlueBand());
    cfg->WriteInteger(kAlphaBand, AlphaBand(), c.AlphaBand());
    cfg->WriteInteger(kGridBand, GridBand(), c.GridBand());
    cfg->WriteFloat(kGridNoValue, GridNoValue(), c.GridNoValue());
    cfg->WriteBoolean(kGridShadow, GridShadow(), c.GridShadow());
    cfg->WriteFloat(kGridShadowAngle, GridShadowAngle(), c.GridShadowAngle());
    cfg->WriteBoolean(kGridSmoothColors, GridSmoothColors(), c.GridSmoothColors());
    cfg->WriteInteger(kRed, Red(), c.Red());
    cfg->WriteInteger(kGreen, Green(), c.Green());
    cfg->WriteInteger(kBlue, Blue(), c.Blue());
    cfg->WriteInteger(kBrightness, Brightness(), c.Brightness());
    cfg->WriteInteger(kContrast, Contrast(), c.Contrast());
    cfg->WriteBoolean(kContrastEnhanced, ContrastEnhanced(), c.ContrastEnhanced());
    cfg->WriteFloat(kMinHeightThreshold, MinHeightThreshold(), c.MinHeightThreshold());
    cfg->WriteFloat(kMaxHeightThreshold, MaxHeightThreshold(), c.MaxHeightThreshold());
    cfg->WriteBoolean(kAntialias, Antialias(), c.Antialias());
    cfg->WriteBoolean(kInversion, Inversion(), c.Inversion());
    cfg->WriteBoolean(kGrayScale, GrayScale(), c.GrayScale());
    cfg->WriteBoolean(kHistogram, Histogram(), c.Histogram());
    cfg->WriteString(kHistogramPath, HistogramPath(), c.HistogramPath());
    // An empty list serves as the comparison for every zone key, instead of c's lists. This fits
    // the read above, where a later section clears its lists before reading.
    const core::TStringList none;
    cfg->WriteZone(kTransparentZone, TransparentZones(), none);
    cfg->WriteZone(kGrayMapZone, GrayMapZones(), none);
    cfg->WriteZone(kRedMapZone, RedMapZones(), none);
    cfg->WriteZone(kGreenMapZone, GreenMapZones(), none);
    cfg->WriteZone(kBlueMapZone, BlueMapZones(), none);
    cfg->WriteZone(kFullRGBMapZone, FullRGBMapZones(), none);
    cfg->WriteZone(kAltitudeMapZone, AltitudeMapZones(), none);
    // The legend image is written with c's image as the comparison argument, like the scalar keys.
    cfg->WriteBitmap(kLegendImage, LegendImage(), c.LegendImage());
}
