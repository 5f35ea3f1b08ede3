// Values of the drawing groups: defaults, copies and setters. Their text twins
// and configuration keys are defined by the configuration units.

#include "core/StringList.h"
#include "gis/GisParams.h"

#include <algorithm>
#include <limits>

namespace {

// Stores value into field and calls Touch on owner only when the two differ under ==, so repeating
// a setter with the current value leaves the owner untouched. For a double field holding NaN the
// comparison never succeeds, so every call with NaN touches again.
template <typename T>
void SetValue(TGIS_ParamsAbstract& owner, T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    owner.Touch();
}

// Returns a new bitmap built with the TGIS_Bitmap copy constructor, or null for a null source, so
// the receiver never shares the caller's object and assigning the result from a null source leaves
// the member empty.
std::unique_ptr<TGIS_Bitmap> CopyBitmap(const TGIS_Bitmap* b)
{
    return b ? std::make_unique<TGIS_Bitmap>(*b) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Feature groups

void TGIS_ParamsFeature::Assign(const TGIS_ParamsAbstract& _source)
{
    // The reference form of dynamic_cast throws std::bad_cast when _source is not a
    // TGIS_ParamsFeature, so a mismatched group is rejected before any field here is overwritten.
    // Scalars and text forms are copied by value, the Ex members through their own Assign, and the
    // base part comes last.
    const auto& s = dynamic_cast<const TGIS_ParamsFeature&>(_source);
    FColor = s.FColor;
    FPattern = s.FPattern;
    FOutlineStyle = s.FOutlineStyle;
    FOutlineWidth = s.FOutlineWidth;
    FOutlineColor = s.FOutlineColor;
    FOutlinePattern = s.FOutlinePattern;
    FSmartSize = s.FSmartSize;
    FShowLegend = s.FShowLegend;
    FColorEx.Assign(s.FColorEx);
    FOutlineStyleEx.Assign(s.FOutlineStyleEx);
    FOutlineWidthEx.Assign(s.FOutlineWidthEx);
    FOutlineColorEx.Assign(s.FOutlineColorEx);
    FSmartSizeEx.Assign(s.FSmartSizeEx);
    FOutlineStyleText = s.FOutlineStyleText;
    FOutlineWidthText = s.FOutlineWidthText;
    FSmartSizeText = s.FSmartSizeText;
    // Bitmaps are duplicated rather than shared, so each group owns its own images afterwards; a
    // source without a bitmap leaves this group without one as well.
    FBitmap = CopyBitmap(s.FBitmap.get());
    FOutlineBitmap = CopyBitmap(s.FOutlineBitmap.get());
    TGIS_ParamsVector::Assign(_source);
}

void TGIS_ParamsFeature::SetColor(TGIS_Color _value)
{
    ::SetValue(*this, FColor, _value);
}

// Unlike the setters that go through SetValue, the bitmap setters make no comparison: they store a
// fresh copy and call Touch every time, even for null or for a bitmap equal in content to the
// current one.
void TGIS_ParamsFeature::SetBitmap(const TGIS_Bitmap* _value)
{
    FBitmap = CopyBitmap(_value);
    Touch();
}

void TGIS_ParamsFeature::SetPattern(TGIS_BrushStyle _value)
{
    ::SetValue(*this, FPattern, _value);
}

void TGIS_ParamsFeature::SetOutlineStyle(TGIS_PenStyle _value)
{
    // The text form is cleared before the comparison inside SetValue, so it is dropped even when
    // _value equals the current style, and in that case no Touch follows. The other setters with a
    // text twin use the same order.
    FOutlineStyleText.clear();
    ::SetValue(*this, FOutlineStyle, _value);
}

void TGIS_ParamsFeature::SetOutlineWidth(int _value)
{
    FOutlineWidthText.clear();
    ::SetValue(*this, FOutlineWidth, _value);
}

void TGIS_ParamsFeature::SetOutlineColor(TGIS_Color _value)
{
    ::SetValue(*this, FOutlineColor, _value);
}

void TGIS_ParamsFeature::SetOutlineBitmap(const TGIS_Bitmap* _value)
{
    // Takes its own copy through CopyBitmap, so the caller keeps ownership of _value and may
    // release it right after the call.
    FOutlineBitmap = CopyBitmap(_value);
    Touch();
}

void TGIS_ParamsFeature::SetOutlinePattern(TGIS_BrushStyle _value)
{
    ::SetValue(*this, FOutlinePattern, _value);
}

void TGIS_ParamsFeature::SetSmartSize(int _value)
{
    FSmartSizeText.clear();
    ::SetValue(*this, FSmartSize, _value);
}

void TGIS_ParamsFeature::SetShowLegend(bool _value)
{
    ::SetValue(*this, FShowLegend, _value);
}

TGIS_ParamsMarker::TGIS_ParamsMarker(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    // Only the colour is set here; the other fields keep what the base construction and member
    // initialisers give them.
    FColor = TGIS_Color::Red;
}

void TGIS_ParamsMarker::Assign(const TGIS_ParamsAbstract& _source)
{
    // Copies the marker's own fields and then hands the same source to TGIS_ParamsFeature::Assign
    // for the shared ones; the cast throws std::bad_cast unless _source is a TGIS_ParamsMarker.
    const auto& s = dynamic_cast<const TGIS_ParamsMarker&>(_source);
    FStyle = s.FStyle;
    FSize = s.FSize;
    // The symbol is copied as a pointer, so both groups then refer to the same TGIS_SymbolAbstract
    // object; no copy of the symbol is made here.
    FSymbol = s.FSymbol;
    FSymbolRotate = s.FSymbolRotate;
    FSizeEx.Assign(s.FSizeEx);
    FSymbolRotateEx.Assign(s.FSymbolRotateEx);
    FSizeText = s.FSizeText;
    FSymbolRotateText = s.FSymbolRotateText;
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsMarker::SetStyle(TGIS_MarkerStyle _value)
{
    ::SetValue(*this, FStyle, _value);
}

void TGIS_ParamsMarker::SetSize(int _value)
{
    FSizeText.clear();
    ::SetValue(*this, FSize, _value);
}

// Compares pointers, not symbol contents: a different object describing the same symbol still
// counts as a change and calls Touch, while passing the current pointer again does nothing.
void TGIS_ParamsMarker::SetSymbol(TGIS_SymbolAbstract* _value)
{
    ::SetValue(*this, FSymbol, _value);
}

void TGIS_ParamsMarker::SetSymbolRotate(double _value)
{
    FSymbolRotateText.clear();
    ::SetValue(*this, FSymbolRotate, _value);
}

TGIS_ParamsLine::TGIS_ParamsLine(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FColor = TGIS_Color::Black;
}

void TGIS_ParamsLine::Assign(const TGIS_ParamsAbstract& _source)
{
    // Same order as the marker: the line's own fields, with the symbol shared by pointer and the
    // Ex members copied through their Assign, then the feature fields through the base.
    const auto& s = dynamic_cast<const TGIS_ParamsLine&>(_source);
    FStyle = s.FStyle;
    FWidth = s.FWidth;
    FSymbol = s.FSymbol;
    FSymbolGap = s.FSymbolGap;
    FSymbolRotate = s.FSymbolRotate;
    FStyleEx.Assign(s.FStyleEx);
    FWidthEx.Assign(s.FWidthEx);
    FSymbolRotateEx.Assign(s.FSymbolRotateEx);
    FStyleText = s.FStyleText;
    FWidthText = s.FWidthText;
    FSymbolGapText = s.FSymbolGapText;
    FSymbolRotateText = s.FSymbolRotateText;
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsLine::SetStyle(TGIS_PenStyle _value)
{
    FStyleText.clear();
    ::SetValue(*this, FStyle, _value);
}

void TGIS_ParamsLine::SetWidth(int _value)
{
    FWidthText.clear();
    ::SetValue(*this, FWidth, _value);
}

void TGIS_ParamsLine::SetSymbol(TGIS_SymbolAbstract* _value)
{
    FStyleText.clear();
    ::SetValue(*this, FSymbol, _value);
}

void TGIS_ParamsLine::SetSymbolGap(int _value)
{
    FSymbolGapText.clear();
    ::SetValue(*this, FSymbolGap, _value);
}

void TGIS_ParamsLine::SetSymbolRotate(double _value)
{
    FSymbolRotateText.clear();
    ::SetValue(*this, FSymbolRotate, _value);
}

// Areas start with a silver fill colour and an outline width of 1; the remaining fields keep the
// base defaults.
TGIS_ParamsArea::TGIS_ParamsArea(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FColor = TGIS_Color::Silver;
    FOutlineWidth = 1;
}

void TGIS_ParamsArea::Assign(const TGIS_ParamsAbstract& _source)
{
    // Both symbols, fill and outline, are copied as pointers and are therefore shared with the
    // source afterwards, just as in the marker and line groups.
    const auto& s = dynamic_cast<const TGIS_ParamsArea&>(_source);
    FSymbol = s.FSymbol;
    FSymbolSize = s.FSymbolSize;
    FSymbolGap = s.FSymbolGap;
    FSymbolRotate = s.FSymbolRotate;
    FOutlineSymbol = s.FOutlineSymbol;
    FOutlineSymbolGap = s.FOutlineSymbolGap;
    FOutlineSymbolRotate = s.FOutlineSymbolRotate;
    FSymbolRotateEx.Assign(s.FSymbolRotateEx);
    FSymbolSizeText = s.FSymbolSizeText;
    FSymbolGapText = s.FSymbolGapText;
    FSymbolRotateText = s.FSymbolRotateText;
    FOutlineSymbolGapText = s.FOutlineSymbolGapText;
    FOutlineSymbolRotateText = s.FOutlineSymbolRotateText;
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsArea::SetSymbol(TGIS_SymbolAbstract* _value)
{
    ::SetValue(*this, FSymbol, _value);
}

void TGIS_ParamsArea::SetSymbolSize(int _value)
{
    FSymbolSizeText.clear();
    ::SetValue(*this, FSymbolSize, _value);
}

void TGIS_ParamsArea::SetSymbolGap(int _value)
{
    FSymbolGapText.clear();
    ::SetValue(*this, FSymbolGap, _value);
}

void TGIS_ParamsArea::SetSymbolRotate(double _value)
{
    FSymbolRotateText.clear();
    ::SetValue(*this, FSymbolRotate, _value);
}

void TGIS_ParamsArea::SetOutlineSymbol(TGIS_SymbolAbstract* _value)
{
    FOutlineStyleText.clear();
    ::SetValue(*this, FOutlineSymbol, _value);
}

void TGIS_ParamsArea::SetOutlineSymbolGap(int _value)
{
    FOutlineSymbolGapText.clear();
    ::SetValue(*this, FOutlineSymbolGap, _value);
}

void TGIS_ParamsArea::SetOutlineSymbolRotate(double _value)
{
    FOutlineSymbolRotateText.clear();
    ::SetValue(*this, FOutlineSymbolRotate, _value);
}

// ---------------------------------------------------------------------------
// Labels

int TGIS_ParamsLabelFont::PtToFontSize(int _pt)
{
    // Multiplies by 20, so 12 pt gives 240; the special value GIS_RENDER_SIZE is returned unscaled
    // instead.
    if (_pt == GIS_RENDER_SIZE)
        return _pt;
    // The product is formed in 64 bits and clamped to the int range, so an input of 200000000
    // gives the int maximum rather than overflowing; negative points give negative sizes.
    const qint64 v = qint64(_pt) * 20;
    return int(
        std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int TGIS_ParamsLabelFont::FontSizeToPt(int _size)
{
    // The special value and every negative size map to 0 points, so PtToFontSize(GIS_RENDER_SIZE)
    // does not come back as GIS_RENDER_SIZE.
    if (_size == GIS_RENDER_SIZE || _size < 0)
        return 0;
    // Whole points, halves to the even neighbour.
    const int q = _size / 20;
    const int r = _size % 20;
    // For 250: q 12, r 10 and q even, so 12; for 270: q 13, r 10 and q odd, so 14; for 231: r 11,
    // so 12.
    const int pt = r > 10 || (r == 10 && (q % 2) == 1) ? q + 1 : q;
    // Results are capped at 250, so 6000 gives 250 instead of 300; whole points from 0 to 250
    // survive a round trip, e.g. 12 to 240 and back to 12.
    return std::min(pt, 250);
}

TGIS_ParamsLabel::TGIS_ParamsLabel(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FColor = TGIS_Color::Yellow;
    FPattern = TGIS_BrushStyle::Clear;
    FOutlineStyle = TGIS_PenStyle::Clear;
    FOutlineWidth = 1;
    FOutlineColor = TGIS_Color::Black;
}

void TGIS_ParamsLabel::Assign(const TGIS_ParamsAbstract& _source)
{
    // The cast requires a TGIS_ParamsLabel source. FFont is copied as one record, so the name,
    // size, colour and style written by SetFontName and its siblings all travel together.
    const auto& s = dynamic_cast<const TGIS_ParamsLabel&>(_source);
    FVisible = s.FVisible;
    FAllocator = s.FAllocator;
    FDuplicates = s.FDuplicates;
    FField = s.FField;
    FValue = s.FValue;
    FFont = s.FFont;
    FWidth = s.FWidth;
    FHeight = s.FHeight;
    FPosition = s.FPosition;
    FAlignment = s.FAlignment;
    FRotate = s.FRotate;
    FFontSizeEx.Assign(s.FFontSizeEx);
    FFontColorEx.Assign(s.FFontColorEx);
    FPositionEx.Assign(s.FPositionEx);
    FRotateEx.Assign(s.FRotateEx);
    FFontSizeText = s.FFontSizeText;
    FWidthText = s.FWidthText;
    FHeightText = s.FHeightText;
    FRotateText = s.FRotateText;
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsLabel::SetVisible(bool _value)
{
    ::SetValue(*this, FVisible, _value);
}

void TGIS_ParamsLabel::SetAllocator(bool _value)
{
    ::SetValue(*this, FAllocator, _value);
}

void TGIS_ParamsLabel::SetDuplicates(bool _value)
{
    ::SetValue(*this, FDuplicates, _value);
}

void TGIS_ParamsLabel::SetField(const QString& _value)
{
    ::SetValue(*this, FField, _value);
}

// The global qualifier is required here: inside this class an unqualified SetValue would find this
// member function itself instead of the helper.
void TGIS_ParamsLabel::SetValue(const QString& _value)
{
    ::SetValue(*this, FValue, _value);
}

void TGIS_ParamsLabel::SetFontName(const QString& _value)
{
    ::SetValue(*this, FFont.Name, _value);
}

void TGIS_ParamsLabel::SetFontSize(int _value)
{
    FFontSizeText.clear();
    ::SetValue(*this, FFont.Size, _value);
}

void TGIS_ParamsLabel::SetFontColor(TGIS_Color _value)
{
    ::SetValue(*this, FFont.Color, _value);
}

void TGIS_ParamsLabel::SetFontStyle(TGIS_FontStyles _value)
{
    ::SetValue(*this, FFont.Style, _value);
}

void TGIS_ParamsLabel::SetWidth(int _value)
{
    FWidthText.clear();
    ::SetValue(*this, FWidth, _value);
}

void TGIS_ParamsLabel::SetHeight(int _value)
{
    FHeightText.clear();
    ::SetValue(*this, FHeight, _value);
}

void TGIS_ParamsLabel::SetPosition(TGIS_LabelPositions _value)
{
    ::SetValue(*this, FPosition, _value);
}

void TGIS_ParamsLabel::SetAlignment(TGIS_LabelAlignment _value)
{
    ::SetValue(*this, FAlignment, _value);
}

void TGIS_ParamsLabel::SetRotate(double _value)
{
    FRotateText.clear();
    ::SetValue(*this, FRotate, _value);
}

// ---------------------------------------------------------------------------
// Charts

TGIS_ParamsChart::TGIS_ParamsChart(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FOutlineStyle = TGIS_PenStyle::Clear;
}

void TGIS_ParamsChart::Assign(const TGIS_ParamsAbstract& _source)
{
    // Values, colours and legend are held as whole strings and copied as such; nothing here splits
    // or checks them.
    const auto& s = dynamic_cast<const TGIS_ParamsChart&>(_source);
    FStyle = s.FStyle;
    FSize = s.FSize;
    FValues = s.FValues;
    FColors = s.FColors;
    FLegend = s.FLegend;
    FSizeText = s.FSizeText;
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsChart::SetStyle(TGIS_ChartStyle _value)
{
    ::SetValue(*this, FStyle, _value);
}

void TGIS_ParamsChart::SetSize(int _value)
{
    FSizeText.clear();
    ::SetValue(*this, FSize, _value);
}

// Compared as whole strings, so a change in spacing alone still counts as a change and calls
// Touch.
void TGIS_ParamsChart::SetValues(const QString& _value)
{
    ::SetValue(*this, FValues, _value);
}

void TGIS_ParamsChart::SetColors(const QString& _value)
{
    ::SetValue(*this, FColors, _value);
}

void TGIS_ParamsChart::SetLegend(const QString& _value)
{
    ::SetValue(*this, FLegend, _value);
}

// ---------------------------------------------------------------------------
// Value-driven rendering

void TGIS_ParamsRender::Assign(const TGIS_ParamsAbstract& _source)
{
    // Copies the render fields and then hands the source to TGIS_ParamsVector::Assign; the cast
    // throws std::bad_cast unless _source is a TGIS_ParamsRender.
    const auto& s = dynamic_cast<const TGIS_ParamsRender&>(_source);
    FExpression = s.FExpression;
    FChart = s.FChart;
    FMinVal = s.FMinVal;
    FMaxVal = s.FMaxVal;
    FZones = s.FZones;
    // The Ex values here are plain members copied with =, unlike the Ex members of the feature
    // groups, which are copied through their own Assign.
    FMinValEx = s.FMinValEx;
    FMaxValEx = s.FMaxValEx;
    FZonesEx = s.FZonesEx;
    FSizeDefault = s.FSizeDefault;
    FColorDefault = s.FColorDefault;
    FStartSize = s.FStartSize;
    FEndSize = s.FEndSize;
    FStartColor = s.FStartColor;
    FEndColor = s.FEndColor;
    FStartSizeEx = s.FStartSizeEx;
    FEndSizeEx = s.FEndSizeEx;
    FStartColorEx = s.FStartColorEx;
    FEndColorEx = s.FEndColorEx;
    FRound = s.FRound;
    FSizeDefaultText = s.FSizeDefaultText;
    FStartSizeText = s.FStartSizeText;
    FEndSizeText = s.FEndSizeText;
    FStartSizeExText = s.FStartSizeExText;
    FEndSizeExText = s.FEndSizeExText;
    TGIS_ParamsVector::Assign(_source);
}

void TGIS_ParamsRender::SetExpression(const QString& _value)
{
    ::SetValue(*this, FExpression, _value);
}

void TGIS_ParamsRender::SetChart(const QString& _value)
{
    ::SetValue(*this, FChart, _value);
}

// Minimum and maximum are stored independently; no setter here checks that FMinVal stays below
// FMaxVal, and the same holds for the Ex pair.
void TGIS_ParamsRender::SetMinVal(double _value)
{
    ::SetValue(*this, FMinVal, _value);
}

void TGIS_ParamsRender::SetMaxVal(double _value)
{
    ::SetValue(*this, FMaxVal, _value);
}

// Any int is stored as given, zero and negative counts included.
void TGIS_ParamsRender::SetZones(int _value)
{
    ::SetValue(*this, FZones, _value);
}

void TGIS_ParamsRender::SetMinValEx(double _value)
{
    ::SetValue(*this, FMinValEx, _value);
}

void TGIS_ParamsRender::SetMaxValEx(double _value)
{
    ::SetValue(*this, FMaxValEx, _value);
}

void TGIS_ParamsRender::SetZonesEx(int _value)
{
    ::SetValue(*this, FZonesEx, _value);
}

void TGIS_ParamsRender::SetSizeDefault(int _value)
{
    FSizeDefaultText.clear();
    ::SetValue(*this, FSizeDefault, _value);
}

void TGIS_ParamsRender::SetColorDefault(TGIS_Color _value)
{
    ::SetValue(*this, FColorDefault, _value);
}

void TGIS_ParamsRender::SetStartSize(int _value)
{
    FStartSizeText.clear();
    ::SetValue(*this, FStartSize, _value);
}

void TGIS_ParamsRender::SetEndSize(int _value)
{
    FEndSizeText.clear();
    ::SetValue(*this, FEndSize, _value);
}

void TGIS_ParamsRender::SetStartColor(TGIS_Color _value)
{
    ::SetValue(*this, FStartColor, _value);
}

void TGIS_ParamsRender::SetEndColor(TGIS_Color _value)
{
    ::SetValue(*this, FEndColor, _value);
}

void TGIS_ParamsRender::SetStartSizeEx(int _value)
{
    FStartSizeExText.clear();
    ::SetValue(*this, FStartSizeEx, _value);
}

void TGIS_ParamsRender::SetEndSizeEx(int _value)
{
    FEndSizeExText.clear();
    ::SetValue(*this, FEndSizeEx, _value);
}

void TGIS_ParamsRender::SetStartColorEx(TGIS_Color _value)
{
    ::SetValue(*this, FStartColorEx, _value);
}

void TGIS_ParamsRender::SetEndColorEx(TGIS_Color _value)
{
    ::SetValue(*this, FEndColorEx, _value);
}

void TGIS_ParamsRender::SetRound(int _value)
{
    ::SetValue(*this, FRound, _value);
}

// ---------------------------------------------------------------------------
// Pixel layers

TGIS_ParamsPixel::TGIS_ParamsPixel(TGIS_ParamsSection* _parent)
    : TGIS_ParamsSpecific(_parent), FTransparentZones(std::make_unique<core::TStringList>()),
      FGrayMapZones(std::make_unique<core::TStringList>()),
      FRedMapZones(std::make_unique<core::TStringList>()),
      FGreenMapZones(std::make_unique<core::TStringList>()),
      FBlueMapZones(std::make_unique<core::TStringList>()),
      FFullRGBMapZones(std::make_unique<core::TStringList>()),
      FAltitudeMapZones(std::make_unique<core::TStringList>())
{
}

// Defined in this file, where core::TStringList is a complete type, as deleting it through
// std::unique_ptr requires. The constructor allocates all seven zone lists, so Assign can
// dereference them without null checks.
TGIS_ParamsPixel::~TGIS_ParamsPixel() = default;

void TGIS_ParamsPixel::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsPixel&>(_source);
    FPage = s.FPage;
    FShowLegend = s.FShowLegend;
    FRedBand = s.FRedBand;
    FGreenBand = s.FGreenBand;
    FBlueBand = s.FBlueBand;
    FAlphaBand = s.FAlphaBand;
    FGridBand = s.FGridBand;
    FGridNoValue = s.FGridNoValue;
    FGridShadow = s.FGridShadow;
    FGridShadowAngle = s.FGridShadowAngle;
    FGridSmoothColors = s.FGridSmoothColors;
    FRed = s.FRed;
    FGreen = s.FGreen;
    FBlue = s.FBlue;
    FBrightness = s.FBrightness;
    FContrast = s.FContrast;
    FContrastEnhanced = s.FContrastEnhanced;
    FMinHeightThreshold = s.FMinHeightThreshold;
    FMaxHeightThreshold = s.FMaxHeightThreshold;
    FAntialias = s.FAntialias;
    FInversion = s.FInversion;
    FGrayScale = s.FGrayScale;
    FHistogram = s.FHistogram;
    FHistogramPath = s.FHistogramPath;
    // The zone lists are filled by content into the lists this object already owns, so the list
    // objects themselves are never exchanged between groups.
    FTransparentZones->Assign(s.FTransparentZones->List());
    FGrayMapZones->Assign(s.FGrayMapZones->List());
    FRedMapZones->Assign(s.FRedMapZones->List());
    FGreenMapZones->Assign(s.FGreenMapZones->List());
    FBlueMapZones->Assign(s.FBlueMapZones->List());
    FFullRGBMapZones->Assign(s.FFullRGBMapZones->List());
    FAltitudeMapZones->Assign(s.FAltitudeMapZones->List());
    // The legend image gets its own copy, or becomes empty when the source has none.
    FLegendImage = CopyBitmap(s.FLegendImage.get());
    TGIS_ParamsSpecific::Assign(_source);
}

// Band indices and the other numeric settings below are stored without any range check; only a
// change under == calls Touch.
void TGIS_ParamsPixel::SetPage(int _value)
{
    ::SetValue(*this, FPage, _value);
}

void TGIS_ParamsPixel::SetShowLegend(bool _value)
{
    ::SetValue(*this, FShowLegend, _value);
}

void TGIS_ParamsPixel::SetRedBand(int _value)
{
    ::SetValue(*this, FRedBand, _value);
}

void TGIS_ParamsPixel::SetGreenBand(int _value)
{
    ::SetValue(*this, FGreenBand, _value);
}

void TGIS_ParamsPixel::SetBlueBand(int _value)
{
    ::SetValue(*this, FBlueBand, _value);
}

void TGIS_ParamsPixel::SetAlphaBand(int _value)
{
    ::SetValue(*this, FAlphaBand, _value);
}

void TGIS_ParamsPixel::SetGridBand(int _value)
{
    ::SetValue(*this, FGridBand, _value);
}

void TGIS_ParamsPixel::SetGridNoValue(double _value)
{
    ::SetValue(*this, FGridNoValue, _value);
}

void TGIS_ParamsPixel::SetGridShadow(bool _value)
{
    ::SetValue(*this, FGridShadow, _value);
}

void TGIS_ParamsPixel::SetGridShadowAngle(double _value)
{
    ::SetValue(*this, FGridShadowAngle, _value);
}

void TGIS_ParamsPixel::SetGridSmoothColors(bool _value)
{
    ::SetValue(*this, FGridSmoothColors, _value);
}

void TGIS_ParamsPixel::SetRed(int _value)
{
    ::SetValue(*this, FRed, _value);
}

void TGIS_ParamsPixel::SetGreen(int _value)
{
    ::SetValue(*this, FGreen, _value);
}

void TGIS_ParamsPixel::SetBlue(int _value)
{
    ::SetValue(*this, FBlue, _value);
}

void TGIS_ParamsPixel::SetBrightness(int _value)
{
    ::SetValue(*this, FBrightness, _value);
}

void TGIS_ParamsPixel::SetContrast(int _value)
{
    ::SetValue(*this, FContrast, _value);
}

void TGIS_ParamsPixel::SetContrastEnhanced(bool _value)
{
    ::SetValue(*this, FContrastEnhanced, _value);
}

void TGIS_ParamsPixel::SetMinHeightThreshold(float _value)
{
    ::SetValue(*this, FMinHeightThreshold, _value);
}

void TGIS_ParamsPixel::SetMaxHeightThreshold(float _value)
{
    ::SetValue(*this, FMaxHeightThreshold, _value);
}

void TGIS_ParamsPixel::SetAntialias(bool _value)
{
    ::SetValue(*this, FAntialias, _value);
}

void TGIS_ParamsPixel::SetInversion(bool _value)
{
    ::SetValue(*this, FInversion, _value);
}

void TGIS_ParamsPixel::SetGrayScale(bool _value)
{
    ::SetValue(*this, FGrayScale, _value);
}

void TGIS_ParamsPixel::SetHistogram(bool _value)
{
    ::SetValue(*this, FHistogram, _value);
}

void TGIS_ParamsPixel::SetHistogramPath(const QString& _value)
{
    ::SetValue(*this, FHistogramPath, _value);
}

// Takes ownership of _value, which may be null to remove the image, and calls Touch
// unconditionally.
void TGIS_ParamsPixel::SetLegendImage(std::unique_ptr<TGIS_Bitmap> _value)
{
    FLegendImage = std::move(_value);
    Touch();
}

void TGIS_ParamsPixel::SetLegendImage(const TGIS_Bitmap* _value)
{
    // Copy form: the caller keeps its bitmap; a null pointer removes the image. It also touches on
    // every call.
    FLegendImage = CopyBitmap(_value);
    Touch();
}
