#include "gis/GisParams.h"

#include "core/Exceptions.h"

#include <cmath>

namespace {

template <typename T>
void SetValue(TGIS_ParamsAbstract& owner, T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    owner.Touch();
}

std::unique_ptr<TGIS_Bitmap> CopyBitmap(const TGIS_Bitmap* b)
{
    return b ? std::make_unique<TGIS_Bitmap>(*b) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------

void TGIS_ParamsAbstract::Assign(const TGIS_ParamsAbstract&)
{
    Touch();
}

void TGIS_ParamsAbstract::Touch()
{
    ++FSerial;
}

void TGIS_ParamsField::Changed()
{
    if (FOwner)
        FOwner->Touch();
}

void TGIS_ParamsField::SetField(const QString& _value)
{
    if (FField == _value)
        return;
    FField = _value;
    Changed();
}

void TGIS_ParamsField::SetFactor(double _value)
{
    if (FFactor == _value)
        return;
    FFactor = _value;
    Changed();
}

void TGIS_ParamsField::SetScalable(bool _value)
{
    if (FScalable == _value)
        return;
    FScalable = _value;
    Changed();
}

void TGIS_ParamsField::Assign(const TGIS_ParamsField& _source)
{
    FField = _source.FField;
    FFactor = _source.FFactor;
    FScalable = _source.FScalable;
    Changed();
}

void TGIS_ParamsSpecific::Touch()
{
    TGIS_ParamsAbstract::Touch();
    if (FParent)
        FParent->Touch();
}

// ---------------------------------------------------------------------------

void TGIS_ParamsFeature::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsFeature&>(_source);
    FColor = s.FColor;
    FBitmap = CopyBitmap(s.FBitmap.get());
    FPattern = s.FPattern;
    FOutlineStyle = s.FOutlineStyle;
    FOutlineWidth = s.FOutlineWidth;
    FOutlineColor = s.FOutlineColor;
    FOutlineBitmap = CopyBitmap(s.FOutlineBitmap.get());
    FOutlinePattern = s.FOutlinePattern;
    FSmartSize = s.FSmartSize;
    FShowLegend = s.FShowLegend;
    FColorEx.Assign(s.FColorEx);
    FOutlineWidthEx.Assign(s.FOutlineWidthEx);
    FOutlineColorEx.Assign(s.FOutlineColorEx);
    FSmartSizeEx.Assign(s.FSmartSizeEx);
    TGIS_ParamsVector::Assign(_source);
}

void TGIS_ParamsFeature::SetColor(TGIS_Color _value)
{
    ::SetValue(*this, FColor, _value);
}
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
    ::SetValue(*this, FOutlineStyle, _value);
}
void TGIS_ParamsFeature::SetOutlineWidth(int _value)
{
    ::SetValue(*this, FOutlineWidth, _value);
}
void TGIS_ParamsFeature::SetOutlineColor(TGIS_Color _value)
{
    ::SetValue(*this, FOutlineColor, _value);
}
void TGIS_ParamsFeature::SetOutlineBitmap(const TGIS_Bitmap* _value)
{
    FOutlineBitmap = CopyBitmap(_value);
    Touch();
}
void TGIS_ParamsFeature::SetOutlinePattern(TGIS_BrushStyle _value)
{
    ::SetValue(*this, FOutlinePattern, _value);
}
void TGIS_ParamsFeature::SetSmartSize(int _value)
{
    ::SetValue(*this, FSmartSize, _value);
}
void TGIS_ParamsFeature::SetShowLegend(bool _value)
{
    ::SetValue(*this, FShowLegend, _value);
}

// ---------------------------------------------------------------------------

TGIS_ParamsMarker::TGIS_ParamsMarker(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FColor = TGIS_Color::Red;
    FOutlineWidth = 0;
    FOutlineColor = TGIS_Color::Gray;
}

void TGIS_ParamsMarker::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsMarker&>(_source);
    FStyle = s.FStyle;
    FSize = s.FSize;
    FSymbol = s.FSymbol;
    FSymbolRotate = s.FSymbolRotate;
    FSizeEx.Assign(s.FSizeEx);
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsMarker::SetStyle(TGIS_MarkerStyle _value)
{
    ::SetValue(*this, FStyle, _value);
}
void TGIS_ParamsMarker::SetSize(int _value)
{
    ::SetValue(*this, FSize, _value);
}
void TGIS_ParamsMarker::SetSymbol(TGIS_SymbolAbstract* _value)
{
    ::SetValue(*this, FSymbol, _value);
}
void TGIS_ParamsMarker::SetSymbolRotate(double _value)
{
    ::SetValue(*this, FSymbolRotate, _value);
}

TGIS_ParamsLine::TGIS_ParamsLine(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FColor = TGIS_Color::Black;
    FOutlineWidth = 0;
    FOutlineColor = TGIS_Color::Gray;
}

void TGIS_ParamsLine::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsLine&>(_source);
    FStyle = s.FStyle;
    FWidth = s.FWidth;
    FSymbol = s.FSymbol;
    FSymbolGap = s.FSymbolGap;
    FSymbolRotate = s.FSymbolRotate;
    FWidthEx.Assign(s.FWidthEx);
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsLine::SetStyle(TGIS_PenStyle _value)
{
    ::SetValue(*this, FStyle, _value);
}
void TGIS_ParamsLine::SetWidth(int _value)
{
    ::SetValue(*this, FWidth, _value);
}
void TGIS_ParamsLine::SetSymbol(TGIS_SymbolAbstract* _value)
{
    ::SetValue(*this, FSymbol, _value);
}
void TGIS_ParamsLine::SetSymbolGap(int _value)
{
    ::SetValue(*this, FSymbolGap, _value);
}
void TGIS_ParamsLine::SetSymbolRotate(double _value)
{
    ::SetValue(*this, FSymbolRotate, _value);
}

TGIS_ParamsArea::TGIS_ParamsArea(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FColor = TGIS_Color::Silver;
    FOutlineWidth = 1;
    FOutlineColor = TGIS_Color::Gray;
}

void TGIS_ParamsArea::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsArea&>(_source);
    FSymbol = s.FSymbol;
    FSymbolSize = s.FSymbolSize;
    FSymbolGap = s.FSymbolGap;
    FSymbolRotate = s.FSymbolRotate;
    FOutlineSymbol = s.FOutlineSymbol;
    FOutlineSymbolGap = s.FOutlineSymbolGap;
    FOutlineSymbolRotate = s.FOutlineSymbolRotate;
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsArea::SetSymbol(TGIS_SymbolAbstract* _value)
{
    ::SetValue(*this, FSymbol, _value);
}
void TGIS_ParamsArea::SetSymbolSize(int _value)
{
    ::SetValue(*this, FSymbolSize, _value);
}
void TGIS_ParamsArea::SetSymbolGap(int _value)
{
    ::SetValue(*this, FSymbolGap, _value);
}
void TGIS_ParamsArea::SetSymbolRotate(double _value)
{
    ::SetValue(*this, FSymbolRotate, _value);
}
void TGIS_ParamsArea::SetOutlineSymbol(TGIS_SymbolAbstract* _value)
{
    ::SetValue(*this, FOutlineSymbol, _value);
}
void TGIS_ParamsArea::SetOutlineSymbolGap(int _value)
{
    ::SetValue(*this, FOutlineSymbolGap, _value);
}
void TGIS_ParamsArea::SetOutlineSymbolRotate(double _value)
{
    ::SetValue(*this, FOutlineSymbolRotate, _value);
}

TGIS_ParamsLabel::TGIS_ParamsLabel(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FColor = TGIS_Color::Yellow;
    FPattern = TGIS_BrushStyle::Clear;
}

void TGIS_ParamsLabel::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsLabel&>(_source);
    FVisible = s.FVisible;
    FField = s.FField;
    FValue = s.FValue;
    FFontName = s.FFontName;
    FFontSize = s.FFontSize;
    FFontColor = s.FFontColor;
    FFontStyle = s.FFontStyle;
    FPosition = s.FPosition;
    FAlignment = s.FAlignment;
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsLabel::SetVisible(bool _value)
{
    ::SetValue(*this, FVisible, _value);
}
void TGIS_ParamsLabel::SetField(const QString& _value)
{
    ::SetValue(*this, FField, _value);
}
void TGIS_ParamsLabel::SetValue(const QString& _value)
{
    ::SetValue(*this, FValue, _value);
}
void TGIS_ParamsLabel::SetFontName(const QString& _value)
{
    ::SetValue(*this, FFontName, _value);
}
void TGIS_ParamsLabel::SetFontSize(int _value)
{
    ::SetValue(*this, FFontSize, _value);
}
void TGIS_ParamsLabel::SetFontColor(TGIS_Color _value)
{
    ::SetValue(*this, FFontColor, _value);
}
void TGIS_ParamsLabel::SetFontStyle(TGIS_FontStyles _value)
{
    ::SetValue(*this, FFontStyle, _value);
}
void TGIS_ParamsLabel::SetPosition(TGIS_LabelPositions _value)
{
    ::SetValue(*this, FPosition, _value);
}
void TGIS_ParamsLabel::SetAlignment(TGIS_LabelAlignment _value)
{
    ::SetValue(*this, FAlignment, _value);
}

TGIS_ParamsChart::TGIS_ParamsChart(TGIS_ParamsSection* _parent) : TGIS_ParamsFeature(_parent)
{
    FOutlineStyle = TGIS_PenStyle::Clear;
}

void TGIS_ParamsChart::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsChart&>(_source);
    FStyle = s.FStyle;
    FSize = s.FSize;
    FValues = s.FValues;
    TGIS_ParamsFeature::Assign(_source);
}

void TGIS_ParamsChart::SetStyle(TGIS_ChartStyle _value)
{
    ::SetValue(*this, FStyle, _value);
}
void TGIS_ParamsChart::SetSize(int _value)
{
    ::SetValue(*this, FSize, _value);
}
void TGIS_ParamsChart::SetValues(const QString& _value)
{
    ::SetValue(*this, FValues, _value);
}

void TGIS_ParamsRender::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsRender&>(_source);
    FExpression = s.FExpression;
    FZones = s.FZones;
    FMinVal = s.FMinVal;
    FMaxVal = s.FMaxVal;
    FStartColor = s.FStartColor;
    FEndColor = s.FEndColor;
    TGIS_ParamsVector::Assign(_source);
}

void TGIS_ParamsRender::SetExpression(const QString& _value)
{
    ::SetValue(*this, FExpression, _value);
}
void TGIS_ParamsRender::SetZones(int _value)
{
    ::SetValue(*this, FZones, _value);
}
void TGIS_ParamsRender::SetMinVal(double _value)
{
    ::SetValue(*this, FMinVal, _value);
}
void TGIS_ParamsRender::SetMaxVal(double _value)
{
    ::SetValue(*this, FMaxVal, _value);
}
void TGIS_ParamsRender::SetStartColor(TGIS_Color _value)
{
    ::SetValue(*this, FStartColor, _value);
}
void TGIS_ParamsRender::SetEndColor(TGIS_Color _value)
{
    ::SetValue(*this, FEndColor, _value);
}

void TGIS_ParamsPixel::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsPixel&>(_source);
    FLegendImage = CopyBitmap(s.FLegendImage.get());
    FBrightness = s.FBrightness;
    FContrast = s.FContrast;
    FGrayScale = s.FGrayScale;
    FInversion = s.FInversion;
    FShowLegend = s.FShowLegend;
    TGIS_ParamsSpecific::Assign(_source);
}

void TGIS_ParamsPixel::SetLegendImage(std::unique_ptr<TGIS_Bitmap> _value)
{
    FLegendImage = std::move(_value);
    Touch();
}
void TGIS_ParamsPixel::SetLegendImage(const TGIS_Bitmap* _value)
{
    FLegendImage = CopyBitmap(_value);
    Touch();
}
void TGIS_ParamsPixel::SetBrightness(int _value)
{
    ::SetValue(*this, FBrightness, _value);
}
void TGIS_ParamsPixel::SetContrast(int _value)
{
    ::SetValue(*this, FContrast, _value);
}
void TGIS_ParamsPixel::SetGrayScale(bool _value)
{
    ::SetValue(*this, FGrayScale, _value);
}
void TGIS_ParamsPixel::SetInversion(bool _value)
{
    ::SetValue(*this, FInversion, _value);
}
void TGIS_ParamsPixel::SetShowLegend(bool _value)
{
    ::SetValue(*this, FShowLegend, _value);
}

// ---------------------------------------------------------------------------

void TGIS_ParamsSection::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsSection&>(_source);
    FStyle = s.FStyle;
    FVisible = s.FVisible;
    FMinZoom = s.FMinZoom;
    FMaxZoom = s.FMaxZoom;
    FMinScale = s.FMinScale;
    FMaxScale = s.FMaxScale;
    FLegend = s.FLegend;
    FNormalizedZ = s.FNormalizedZ;
    FScaleZ = s.FScaleZ;
    FFalseZ = s.FFalseZ;
    FFalseZEx.Assign(s.FFalseZEx);
    TGIS_ParamsAbstract::Assign(_source);
}

void TGIS_ParamsSection::SetStyle(const QString& _value)
{
    ::SetValue(*this, FStyle, _value);
}
void TGIS_ParamsSection::SetVisible(bool _value)
{
    ::SetValue(*this, FVisible, _value);
}
void TGIS_ParamsSection::SetMinZoom(double _value)
{
    ::SetValue(*this, FMinZoom, _value);
}
void TGIS_ParamsSection::SetMaxZoom(double _value)
{
    ::SetValue(*this, FMaxZoom, _value);
}
void TGIS_ParamsSection::SetMinScale(double _value)
{
    ::SetValue(*this, FMinScale, _value);
}
void TGIS_ParamsSection::SetMaxScale(double _value)
{
    ::SetValue(*this, FMaxScale, _value);
}
void TGIS_ParamsSection::SetLegend(const QString& _value)
{
    ::SetValue(*this, FLegend, _value);
}
void TGIS_ParamsSection::SetNormalizedZ(TGIS_3DNormalizationType _value)
{
    ::SetValue(*this, FNormalizedZ, _value);
}
void TGIS_ParamsSection::SetScaleZ(double _value)
{
    ::SetValue(*this, FScaleZ, _value);
}
void TGIS_ParamsSection::SetFalseZ(double _value)
{
    ::SetValue(*this, FFalseZ, _value);
}

bool TGIS_ParamsSection::IsVisibleAt(double _zoom, double _scale) const
{
    if (!FVisible)
        return false;
    if (_zoom < FMinZoom || _zoom > FMaxZoom)
        return false;
    if (_scale > 0 && (_scale < FMinScale || _scale > FMaxScale))
        return false;
    return true;
}

TGIS_ParamsSectionVector::TGIS_ParamsSectionVector() = default;
TGIS_ParamsSectionVector::~TGIS_ParamsSectionVector() = default;

void TGIS_ParamsSectionVector::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsSectionVector&>(_source);
    FQuery = s.FQuery;
    FGround = s.FGround;
    FBasement = s.FBasement;
    FNormalizedM = s.FNormalizedM;
    FScaleM = s.FScaleM;
    FFalseM = s.FFalseM;
    FFalseMEx.Assign(s.FFalseMEx);
    // Groups are copied only where the source made them; the others stay at
    // their defaults, which is what an unmade group would show.
    auto copyGroup = [this](auto& mine, const auto& theirs) {
        using T = typename std::decay_t<decltype(mine)>::element_type;
        if (theirs) {
            if (!mine)
                mine = std::make_unique<T>(this);
            mine->Assign(*theirs);
        } else {
            mine.reset();
        }
    };
    copyGroup(FRender, s.FRender);
    copyGroup(FLine, s.FLine);
    copyGroup(FArea, s.FArea);
    copyGroup(FMarker, s.FMarker);
    copyGroup(FLabels, s.FLabels);
    copyGroup(FChart, s.FChart);
    TGIS_ParamsSection::Assign(_source);
}

std::unique_ptr<TGIS_ParamsSection> TGIS_ParamsSectionVector::Clone() const
{
    auto copy = std::make_unique<TGIS_ParamsSectionVector>();
    copy->Assign(*this);
    return copy;
}

std::unique_ptr<TGIS_ParamsSection> TGIS_ParamsSectionVector::CreateDefault() const
{
    return std::make_unique<TGIS_ParamsSectionVector>();
}

void TGIS_ParamsSectionVector::SetQuery(const QString& _value)
{
    ::SetValue(*this, FQuery, _value);
}
void TGIS_ParamsSectionVector::SetGround(TGIS_3DGroundType _value)
{
    ::SetValue(*this, FGround, _value);
}
void TGIS_ParamsSectionVector::SetBasement(TGIS_3DBasementType _value)
{
    ::SetValue(*this, FBasement, _value);
}
void TGIS_ParamsSectionVector::SetNormalizedM(TGIS_3DNormalizationType _value)
{
    ::SetValue(*this, FNormalizedM, _value);
}
void TGIS_ParamsSectionVector::SetScaleM(double _value)
{
    ::SetValue(*this, FScaleM, _value);
}
void TGIS_ParamsSectionVector::SetFalseM(double _value)
{
    ::SetValue(*this, FFalseM, _value);
}

template <typename T>
static T& Group(std::unique_ptr<T>& slot, TGIS_ParamsSection* parent)
{
    if (!slot)
        slot = std::make_unique<T>(parent);
    return *slot;
}

TGIS_ParamsRender& TGIS_ParamsSectionVector::Render()
{
    return Group(FRender, this);
}
TGIS_ParamsLine& TGIS_ParamsSectionVector::Line()
{
    return Group(FLine, this);
}
TGIS_ParamsArea& TGIS_ParamsSectionVector::Area()
{
    return Group(FArea, this);
}
TGIS_ParamsMarker& TGIS_ParamsSectionVector::Marker()
{
    return Group(FMarker, this);
}
TGIS_ParamsLabel& TGIS_ParamsSectionVector::Labels()
{
    return Group(FLabels, this);
}
TGIS_ParamsChart& TGIS_ParamsSectionVector::Chart()
{
    return Group(FChart, this);
}
const TGIS_ParamsLine& TGIS_ParamsSectionVector::Line() const
{
    return Group(FLine, const_cast<TGIS_ParamsSectionVector*>(this));
}
const TGIS_ParamsArea& TGIS_ParamsSectionVector::Area() const
{
    return Group(FArea, const_cast<TGIS_ParamsSectionVector*>(this));
}
const TGIS_ParamsMarker& TGIS_ParamsSectionVector::Marker() const
{
    return Group(FMarker, const_cast<TGIS_ParamsSectionVector*>(this));
}

TGIS_ParamsSectionPixel::TGIS_ParamsSectionPixel() = default;
TGIS_ParamsSectionPixel::~TGIS_ParamsSectionPixel() = default;

void TGIS_ParamsSectionPixel::Assign(const TGIS_ParamsAbstract& _source)
{
    const auto& s = dynamic_cast<const TGIS_ParamsSectionPixel&>(_source);
    if (s.FPixel)
        Pixel().Assign(*s.FPixel);
    else
        FPixel.reset();
    TGIS_ParamsSection::Assign(_source);
}

std::unique_ptr<TGIS_ParamsSection> TGIS_ParamsSectionPixel::Clone() const
{
    auto copy = std::make_unique<TGIS_ParamsSectionPixel>();
    copy->Assign(*this);
    return copy;
}

std::unique_ptr<TGIS_ParamsSection> TGIS_ParamsSectionPixel::CreateDefault() const
{
    return std::make_unique<TGIS_ParamsSectionPixel>();
}

TGIS_ParamsPixel& TGIS_ParamsSectionPixel::Pixel()
{
    return Group(FPixel, this);
}
const TGIS_ParamsPixel& TGIS_ParamsSectionPixel::Pixel() const
{
    return Group(FPixel, const_cast<TGIS_ParamsSectionPixel*>(this));
}

// ---------------------------------------------------------------------------

TGIS_ParamsList::TGIS_ParamsList(std::unique_ptr<TGIS_ParamsSection> _section0)
{
    GIS_ASSERT(_section0 != nullptr);
    FItems.push_back(std::move(_section0));
}

TGIS_ParamsList::~TGIS_ParamsList() = default;

TGIS_ParamsSection& TGIS_ParamsList::Item(int _index) const
{
    if (_index < 0 || _index >= Count())
        throw core::EArgumentOutOfRange();
    return *FItems[size_t(_index)];
}

void TGIS_ParamsList::SetSelected(int _index)
{
    if (_index < 0 || _index >= Count())
        throw core::EArgumentOutOfRange();
    FSelected = _index;
}

void TGIS_ParamsList::Clear()
{
    FItems.resize(1);
    FSelected = 0;
    ++FGeneration;
}

TGIS_ParamsSection& TGIS_ParamsList::Add()
{
    FItems.push_back(FItems.front()->Clone());
    FSelected = Count() - 1;
    ++FGeneration;
    return *FItems.back();
}

void TGIS_ParamsList::ClearAndSetDefaults()
{
    Clear();
    FItems.front() = FItems.front()->CreateDefault();
    ++FGeneration;
}

void TGIS_ParamsList::Assign(const TGIS_ParamsList& _source)
{
    FItems.resize(1);
    FItems.front()->Assign(*_source.FItems.front());
    for (size_t i = 1; i < _source.FItems.size(); ++i)
        FItems.push_back(_source.FItems[i]->Clone());
    FSelected = _source.FSelected;
    ++FGeneration;
}

quint64 TGIS_ParamsList::Serial() const
{
    // Sections that are replaced start their serial anew; the generation keeps
    // the sum from repeating an earlier value.
    quint64 sum = FGeneration << 40;
    for (const auto& s : FItems)
        sum += s->Serial();
    return sum;
}

double GisSizeToPixels(int _size, double _ppi, double _zoom)
{
    if (_size == GIS_RENDER_SIZE)
        return 0;
    if (_size >= 0) {
        qint64 twips = _size > 1000000000 ? _size % 1000000000 : _size;
        return double(twips) * _ppi / 1440.0;
    }
    const qint64 v = -qint64(_size);
    if (v <= 1000000000)
        return double(v);
    if (v <= 2000000000)
        return double(v % 1000000000) * _ppi / 25.4;
    return double(v % 2000000000) / 100.0 * _zoom;
}
