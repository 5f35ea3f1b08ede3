/*
 * Keeps the drawing parameters of layers: sections of common settings, vector and pixel sections
 * whose parameter groups are made on first use, and the list that holds a layer's sections.
 * Setters store a value only when it differs and then call Touch, which raises a serial counter.
 * Specific groups pass each touch on to their parent section, and TGIS_ParamsList::Serial combines
 * the sections' serials so a caller can tell whether anything changed. Section 0 of a list is the
 * template that Add clones and Clear keeps. GisSizeToPixels turns encoded sizes into pixels.
 */
#include "gis/GisParams.h"

#include "core/Exceptions.h"

#include <cmath>

namespace {

// An equal value leaves the serial alone, so repeated setting with the same value does not count
// as a change.
template <typename T>
void SetValue(TGIS_ParamsAbstract& owner, T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    owner.Touch();
}

} // namespace

// ---------------------------------------------------------------------------

void TGIS_ParamsAbstract::Assign(const TGIS_ParamsAbstract&)
{
    // Assign always counts as a change, even when the copied values equal the current ones.
    Touch();
}

void TGIS_ParamsAbstract::Touch()
{
    ++FSerial;
}

void TGIS_ParamsField::Changed()
{
    // A field with no owner changes silently.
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

// Unlike the setters, Assign and Bind touch the owner even when nothing differs.
void TGIS_ParamsField::Assign(const TGIS_ParamsField& _source)
{
    FField = _source.FField;
    FFactor = _source.FFactor;
    FScalable = _source.FScalable;
    Changed();
}

void TGIS_ParamsField::Bind(const QString& _field, double _factor, bool _scalable)
{
    FField = _field;
    FFactor = _factor;
    FScalable = _scalable;
    Changed();
}

void TGIS_ParamsField::Clear()
{
    // Unbinds: no field, factor 1.0, not scalable.
    Bind(QString(), 1.0, false);
}

void TGIS_ParamsSpecific::Touch()
{
    // A group's change is also its section's change, so the section's serial, and the list's sum,
    // moves with it.
    TGIS_ParamsAbstract::Touch();
    if (FParent)
        FParent->Touch();
}

TGIS_ParamsSection* TGIS_ParamsSpecific::RootSection() const
{
    // A group with no parent has no root section.
    if (!FParent)
        return nullptr;
    TGIS_ParamsList* list = FParent->ParentList();
    // In a list, the root is section 0; a section outside any list is its own root.
    return list ? &list->Item(0) : FParent;
}

// ---------------------------------------------------------------------------

void TGIS_ParamsSection::Assign(const TGIS_ParamsAbstract& _source)
{
    // The reference dynamic_cast throws std::bad_cast when the source is not a section.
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
    FFalseZText = s.FFalseZText;
    // The base Assign runs last, so the serial rises once, after every field is copied.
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
    // Setting a number always drops the text form, even when the number is unchanged and no touch
    // follows.
    FFalseZText.clear();
    ::SetValue(*this, FFalseZ, _value);
}

bool TGIS_ParamsSection::IsVisibleAt(double _zoom, double _scale) const
{
    if (!FVisible)
        return false;
    if (_zoom < FMinZoom || _zoom > FMaxZoom)
        return false;
    // A scale of zero or less skips the scale range. With FMinScale 0 and FMaxScale 100, _scale
    // 150 hides the section but _scale 0 does not.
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
    FFalseMText = s.FFalseMText;
    // Groups are copied only where the source made them; the others stay at
    // their defaults, which is what an unmade group would show.
    auto copyGroup = [this](auto& mine, const auto& theirs) {
        using T = typename std::decay_t<decltype(mine)>::element_type;
        // A group the source has is copied into this section's group, made with this section as
        // parent; a group the source lacks is removed here.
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
    // Clone copies through Assign, so groups are copied only where they exist in the source.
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
    FFalseMText.clear();
    ::SetValue(*this, FFalseM, _value);
}

template <typename T>
static T& Group(std::unique_ptr<T>& slot, TGIS_ParamsSection* parent)
{
    // Made on first access with the section as parent, so a read of an unset group returns its
    // defaults.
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
const TGIS_ParamsRender& TGIS_ParamsSectionVector::Render() const
{
    // The const accessors still create the group on first access, hence the const_cast.
    return Group(FRender, const_cast<TGIS_ParamsSectionVector*>(this));
}
const TGIS_ParamsLabel& TGIS_ParamsSectionVector::Labels() const
{
    return Group(FLabels, const_cast<TGIS_ParamsSectionVector*>(this));
}
const TGIS_ParamsChart& TGIS_ParamsSectionVector::Chart() const
{
    return Group(FChart, const_cast<TGIS_ParamsSectionVector*>(this));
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
    // A source without a pixel group drops this section's group rather than keeping stale values.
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
    // A list is never empty: section 0 exists from construction, and every section's FList points
    // back to this list.
    GIS_ASSERT(_section0 != nullptr);
    _section0->FList = this;
    FItems.push_back(std::move(_section0));
}

TGIS_ParamsList::~TGIS_ParamsList() = default;

TGIS_ParamsSection& TGIS_ParamsList::Item(int _index) const
{
    // Out-of-range indexes, including negative ones, raise EArgumentOutOfRange.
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
    // Keeps section 0 with its current values; ClearAndSetDefaults also resets them.
    FItems.resize(1);
    FSelected = 0;
    ++FGeneration;
}

TGIS_ParamsSection& TGIS_ParamsList::Add()
{
    // The new section copies section 0, not the selected one, and becomes the selected section.
    FItems.push_back(FItems.front()->Clone());
    FItems.back()->FList = this;
    FSelected = Count() - 1;
    ++FGeneration;
    return *FItems.back();
}

void TGIS_ParamsList::ClearAndSetDefaults()
{
    Clear();
    // CreateDefault keeps the dynamic type of section 0, so a vector list stays a vector list.
    // Clear already raised the generation, so this raises it a second time.
    FItems.front() = FItems.front()->CreateDefault();
    FItems.front()->FList = this;
    ++FGeneration;
}

void TGIS_ParamsList::Assign(const TGIS_ParamsList& _source)
{
    // Section 0 stays the same object and takes the source's values; the others are clones that
    // point back to this list.
    FItems.resize(1);
    FItems.front()->Assign(*_source.FItems.front());
    for (size_t i = 1; i < _source.FItems.size(); ++i) {
        FItems.push_back(_source.FItems[i]->Clone());
        FItems.back()->FList = this;
    }
    FSelected = _source.FSelected;
    ++FGeneration;
}

quint64 TGIS_ParamsList::Serial() const
{
    // Sections that are replaced start their serial anew; the generation keeps
    // the sum from repeating an earlier value.
    quint64 sum = FGeneration << 40;
    // With generation 2 and sections whose serials are 5 and 3, the result is 2<<40 plus 8, that
    // is 2199023255560.
    for (const auto& s : FItems)
        sum += s->Serial();
    return sum;
}

double GisSizeToPixels(int _size, double _ppi, double _zoom)
{
    // The special size value yields 0 pixels.
    if (_size == GIS_RENDER_SIZE)
        return 0;
    if (_size >= 0) {
        // Non-negative sizes are twips, 1440 to an inch; above 1000000000 only the remainder
        // counts. At 96 PPI, 720 gives 48 pixels.
        qint64 twips = _size > 1000000000 ? _size % 1000000000 : _size;
        return double(twips) * _ppi / 1440.0;
    }
    // Negation is done in 64 bits, so the most negative int cannot overflow.
    const qint64 v = -qint64(_size);
    if (v <= 1000000000)
        return double(v);
    // From 1000000001 to 2000000000 the remainder is millimetres: -1000000050 at 96 PPI gives 50 *
    // 96 / 25.4, about 189 pixels.
    if (v <= 2000000000)
        return double(v % 1000000000) * _ppi / 25.4;
    // Above 2000000000 the remainder is hundredths scaled by the zoom: -2000000250 gives 2.5 times
    // _zoom.
    return double(v % 2000000000) / 100.0 * _zoom;
}
