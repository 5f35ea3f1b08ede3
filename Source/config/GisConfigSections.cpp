// The numbered drawing-parameter sections of a layer, sublayer or group in a
// configuration: the list's read and write, the keys of a section itself, and
// the rules the group keys share (layouts, companion keys, stored sizes,
// bitmap keys).

#include "GisConfig.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"

#include <cmath>
#include <cstdlib>

namespace gis::detail {

Layout LayoutOf(const TGIS_Config& _cfg)
{
    const int major = _cfg.Version() / 1000;
    if (major <= 10)
        return Layout::Typed;
    return major == 11 ? Layout::Text : Layout::Other;
}

TGIS_Config* AsConfig(TGIS_ConfigAbstract* _cfg)
{
    return dynamic_cast<TGIS_Config*>(_cfg);
}

Key::Key(const QString& _name)
    : Name(_name), Ex(Name + QLatin1String("Ex")), ExField(Ex + QLatin1String(".Field")),
      ExFactor(Ex + QLatin1String(".Factor")), ExScalable(Ex + QLatin1String(".Scalable"))
{
}

namespace {

void ReadFieldKeys(TGIS_Config& _cfg, const QString& _fieldKey, const QString& _factorKey,
                   const QString& _scalableKey, TGIS_ParamsField& _field, bool _inherit)
{
    const bool inherit = _inherit && _field.IsBound();
    const QString field = _cfg.ReadString(_fieldKey, inherit ? _field.Field() : QString());
    const double factor = _cfg.ReadFloat(_factorKey, inherit ? _field.Factor() : 1.0);
    const bool scalable = _cfg.ReadBoolean(_scalableKey, inherit && _field.Scalable());
    if (field.isEmpty())
        _field.Clear();
    else
        _field.Bind(field, factor, scalable);
}

void WriteFieldKeys(TGIS_Config& _cfg, const QString& _fieldKey, const QString& _factorKey,
                    const QString& _scalableKey, const TGIS_ParamsField& _field)
{
    const bool bound = _field.IsBound();
    _cfg.WriteString(_fieldKey, bound ? _field.Field() : QString(), QString());
    _cfg.WriteFloat(_factorKey, bound ? _field.Factor() : 1.0, 1.0);
    _cfg.WriteBoolean(_scalableKey, bound && _field.Scalable(), false);
}

} // namespace

void ReadField(TGIS_Config& _cfg, const Key& _key, TGIS_ParamsField& _field, bool _inherit)
{
    ReadFieldKeys(_cfg, _key.ExField, _key.ExFactor, _key.ExScalable, _field, _inherit);
}

void WriteField(TGIS_Config& _cfg, const Key& _key, const TGIS_ParamsField& _field)
{
    WriteFieldKeys(_cfg, _key.ExField, _key.ExFactor, _key.ExScalable, _field);
}

void ReadSmartSizeField(TGIS_Config& _cfg, const Key& _key, TGIS_ParamsField& _field, bool _inherit)
{
    const QString field =
        _cfg.ReadString(_key.ExField, _inherit && _field.IsBound() ? _field.Field() : QString());
    if (field.isEmpty())
        _field.Clear();
    else
        _field.Bind(field, 1.0, false);
}

void WriteSmartSizeField(TGIS_Config& _cfg, const Key& _key, const TGIS_ParamsField& _field)
{
    // Only a plain binding fits this layout. Any other (or none) removes the
    // key, so that an old binding cannot come back on the next read.
    const bool plain = _field.IsBound() && !_field.Scalable() && _field.Factor() == 1.0;
    _cfg.WriteString(_key.ExField, plain ? _field.Field() : QString(), QString());
}

namespace {

/// The path operand of a "TEXTURE:" or "SYMBOL:" text (empty for other texts and
/// for symbol names that are no file, such as line-symbol codes).
qsizetype PathOperand(const QString& _text)
{
    const qsizetype at = _text.indexOf(QLatin1Char(':'));
    if (at < 0)
        return -1;
    const QString prefix = core::Trim(_text.left(at));
    if (!core::SameText(prefix, QLatin1String("TEXTURE")) &&
        !core::SameText(prefix, QLatin1String("SYMBOL")))
        return -1;
    const QString operand = core::Trim(_text.mid(at + 1));
    if (operand.isEmpty() || operand.startsWith(QLatin1Char('&')) ||
        core::PathExtension(operand).isEmpty())
        return -1;
    return at + 1;
}

QString WithPath(const QString& _text, qsizetype _at, const QString& _path)
{
    return _text.left(_at) + _path;
}

} // namespace

QString PathsIn(const TGIS_Config& _cfg, const QString& _text)
{
    const qsizetype at = PathOperand(_text);
    return at < 0 ? _text : WithPath(_text, at, _cfg.AbsoluteFromConfig(core::Trim(_text.mid(at))));
}

QString PathsOut(const TGIS_Config& _cfg, const QString& _text)
{
    const qsizetype at = PathOperand(_text);
    return at < 0 ? _text : WithPath(_text, at, _cfg.RelativeToConfig(core::Trim(_text.mid(at))));
}

bool IsRootSection(const TGIS_ParamsSection& _section)
{
    const TGIS_ParamsList* list = _section.ParentList();
    return list == nullptr || &list->Item(0) == &_section;
}

bool IsRootGroup(const TGIS_ParamsSpecific& _group)
{
    return _group.Parent() == nullptr || IsRootSection(*_group.Parent());
}

} // namespace gis::detail

using namespace gis::detail;

// ---------------------------------------------------------------------------
// Shared routines

bool IsConfigVersionBefore11(const TGIS_ConfigAbstract* _cfg)
{
    const auto* cfg = dynamic_cast<const TGIS_Config*>(_cfg);
    return cfg && LayoutOf(*cfg) == Layout::Typed;
}

bool IsConfigVersion11(const TGIS_ConfigAbstract* _cfg)
{
    const auto* cfg = dynamic_cast<const TGIS_Config*>(_cfg);
    return cfg && LayoutOf(*cfg) == Layout::Text;
}

void ReadParamsField(TGIS_Config& _cfg, const QString& _name, TGIS_ParamsField& _field,
                     bool _inherit)
{
    ReadFieldKeys(_cfg, _name + QLatin1String(".Field"), _name + QLatin1String(".Factor"),
                  _name + QLatin1String(".Scalable"), _field, _inherit);
}

void WriteParamsField(TGIS_Config& _cfg, const QString& _name, const TGIS_ParamsField& _field)
{
    WriteFieldKeys(_cfg, _name + QLatin1String(".Field"), _name + QLatin1String(".Factor"),
                   _name + QLatin1String(".Scalable"), _field);
}

int ScaleStoredSize(int _size)
{
    const qint64 m = std::llabs(qint64(_size));
    if (m <= 2000000000)
        return _size;
    const double scaled = double(m % 2000000000) * 10 * 56.692913386 + 1000000000;
    // Kept to its low 32 bits, as older readers expect.
    const auto bits = quint32(quint64(qint64(core::RoundHalfEven(scaled))) & 0xFFFFFFFFu);
    return int(qint32(bits));
}

void ReadConfigBitmapInto(TGIS_Config& _cfg, const std::function<void(const TGIS_Bitmap*)>& _set,
                          const QString& _name)
{
    // The stored empty text ("@") clears a bitmap that section 0 would lend.
    if (_cfg.ReadRawValue(_name).isEmpty()) {
        _set(nullptr);
        return;
    }
    const std::unique_ptr<TGIS_Bitmap> bitmap = _cfg.ReadBitmap(_name, nullptr);
    if (bitmap)
        _set(bitmap.get());
}

// ---------------------------------------------------------------------------
// The list

namespace {

enum class Place
{
    Layer,
    SubLayer,
    Group,
};

Place PlaceOf(bool _subLayer, bool _groups)
{
    if (_subLayer)
        return Place::SubLayer;
    return _groups ? Place::Group : Place::Layer;
}

bool Select(TGIS_Config& _cfg, Place _place, int _index, bool _force)
{
    switch (_place) {
    case Place::SubLayer:
        return _cfg.SetSubSection(_index, _force);
    case Place::Group:
        return _cfg.SetGroupSection(_index);
    case Place::Layer:
        break;
    }
    return _cfg.SetSection(_index, _force);
}

// How far past the last section in sequence a reader looks for sections that
// a gap in the numbering hides (an INI file edited by hand: 0, 1, 3).
constexpr int kGapWindow = 8;

/// True when the INI section selected last (which the form names even when it
/// reports it missing) holds keys.
bool HasHiddenSection(TGIS_Config& _cfg)
{
    if (_cfg.ConfigFormat() != TGIS_ConfigFormat::Ini || _cfg.Section().isEmpty())
        return false;
    core::TStringList lines;
    _cfg.ReadSectionValues(_cfg.Section(), lines);
    return lines.Count() > 0;
}

bool IsEmptyIniSection(TGIS_Config& _cfg)
{
    if (_cfg.ConfigFormat() != TGIS_ConfigFormat::Ini || _cfg.Section().isEmpty())
        return false;
    core::TStringList lines;
    _cfg.ReadSectionValues(_cfg.Section(), lines);
    return lines.Count() == 0;
}

} // namespace

void TGIS_ParamsList::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    LoadFromConfig(_cfg, false, false);
}

void TGIS_ParamsList::LoadFromConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer)
{
    LoadFromConfig(_cfg, _subLayer, false);
}

void TGIS_ParamsList::LoadFromConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer, bool _groups)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Place place = PlaceOf(_subLayer, _groups);
    Select(*cfg, place, 0, false);
    Item(0).LoadFromConfig(cfg);
    int index = 1;
    for (; Select(*cfg, place, index, false); ++index) {
        if (index == 1)
            Clear();
        Add().LoadFromConfig(cfg);
    }
    // Sections after a gap are read too, in their order, so that saving the
    // list does not lose them; the numbering closes up.
    bool cleared = index > 1;
    for (int probe = index + 1; probe <= index + kGapWindow; ++probe) {
        Select(*cfg, place, probe, false);
        if (!HasHiddenSection(*cfg))
            continue;
        TGIS_Logger::AsWarning(QStringLiteral("Section after a gap"), cfg->Section());
        if (!cleared)
            Clear();
        cleared = true;
        Add().LoadFromConfig(cfg);
    }
}

void TGIS_ParamsList::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    SaveToConfig(_cfg, false, false);
}

void TGIS_ParamsList::SaveToConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer)
{
    SaveToConfig(_cfg, _subLayer, false);
}

void TGIS_ParamsList::SaveToConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer, bool _groups)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Place place = PlaceOf(_subLayer, _groups);
    switch (place) {
    case Place::SubLayer:
        cfg->ClearSubSections();
        break;
    case Place::Group:
        // The XML form keeps a group's keys in the group's own element, without
        // numbered sections (and clearing them is no operation of it): only
        // section 0 has a place there.
        if (cfg->ConfigFormat() == TGIS_ConfigFormat::Xml) {
            Select(*cfg, place, 0, true);
            Item(0).SaveToConfig(cfg);
            return;
        }
        cfg->ClearGroups();
        break;
    case Place::Layer:
        cfg->ClearSections();
        break;
    }
    // Clearing stops at a gap in the numbering; sections hidden behind one must
    // go too, or they would come back under a new number on the next read.
    for (int probe = 1; probe < Count() + kGapWindow; ++probe) {
        Select(*cfg, place, probe, false);
        if (HasHiddenSection(*cfg))
            cfg->ClearActiveSection();
    }
    struct NewSectionGuard
    {
        TGIS_Config& Cfg;
        ~NewSectionGuard() { Cfg.SetSectionIsNew(false); }
    } guard{*cfg};
    for (int idx = 0; idx < Count(); ++idx) {
        Select(*cfg, place, idx, true);
        // A later section was cleared above: a write that would remove one of its
        // keys can only miss, so such writes are skipped (most keys of a later
        // section equal section 0's).
        cfg->SetSectionIsNew(idx > 0 && IsEmptyIniSection(*cfg));
        Item(idx).SaveToConfig(cfg);
    }
}

// ---------------------------------------------------------------------------
// Section keys

namespace {

const QString kStyle = QStringLiteral("Style");
const QString kVisible = QStringLiteral("Visible");
const QString kMinZoom = QStringLiteral("MinZoom");
const QString kMaxZoom = QStringLiteral("MaxZoom");
const QString kMinScale = QStringLiteral("MinScale");
const QString kMaxScale = QStringLiteral("MaxScale");
const QString kLegend = QStringLiteral("Legend");
const QString kNormalizedZ = QStringLiteral("NormalizedZ");
const QString kScaleZ = QStringLiteral("ScaleZ");
const Key kFalseZ("FalseZ");
const QString kQuery = QStringLiteral("Query");
const QString kGround = QStringLiteral("Ground");
const QString kBasement = QStringLiteral("Basement");
const QString kNormalizedM = QStringLiteral("NormalizedM");
const QString kScaleM = QStringLiteral("ScaleM");
const Key kFalseM("FalseM");

constexpr double kMaxRange = 1.7e308;

/// Section 0's scale and zoom ranges as they read back: its scale range hides
/// its zoom range, and no range stands for 0 to kMaxRange.
struct StoredRanges
{
    double Values[4]; // MinScale, MaxScale, MinZoom, MaxZoom
};

StoredRanges RangesAsStored(const TGIS_ParamsSection& _s)
{
    if (_s.MinScale() != 0 || _s.MaxScale() < 8.5e307)
        return {{_s.MinScale(), _s.MaxScale(), 0, kMaxRange}};
    if (_s.MinZoom() != 0 || _s.MaxZoom() < 8.5e307)
        return {{0, kMaxRange, _s.MinZoom(), _s.MaxZoom()}};
    return {{0, kMaxRange, 0, kMaxRange}};
}

/// The section a write compares against.
template <typename S>
const S& ComparisonSection(const S& _section, std::unique_ptr<TGIS_ParamsSection>& _fresh)
{
    if (!IsRootSection(_section))
        if (const auto* root = dynamic_cast<const S*>(&_section.ParentList()->Item(0)))
            return *root;
    _fresh = _section.CreateDefault();
    return static_cast<const S&>(*_fresh);
}

} // namespace

void TGIS_ParamsSection::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    SetStyle(cfg->ReadString(kStyle, Style()));
    SetVisible(cfg->ReadBoolean(kVisible, Visible()));
    SetMinZoom(cfg->ReadFloat(kMinZoom, MinZoom()));
    SetMaxZoom(cfg->ReadFloat(kMaxZoom, MaxZoom()));
    SetMinScale(cfg->ReadFloat(kMinScale, MinScale()));
    SetMaxScale(cfg->ReadFloat(kMaxScale, MaxScale()));
    SetLegend(cfg->ReadString(kLegend, Legend()));
    if (layout != Layout::Other) {
        SetNormalizedZ(cfg->ReadNormalized(kNormalizedZ, NormalizedZ()));
        SetScaleZ(cfg->ReadFloat(kScaleZ, ScaleZ()));
    }
    if (layout == Layout::Typed) {
        SetFalseZ(cfg->ReadFloat(kFalseZ.Name, FalseZ()));
        ReadField(*cfg, kFalseZ, FFalseZEx, IsRootSection(*this));
    } else if (layout == Layout::Text) {
        ReadText(*cfg, kFalseZ.Name, [this](const QString& _t) { SetFalseZAsText(_t); });
    }
    if (MaxScale() > 1e30)
        SetMaxScale(kMaxRange);
    if (std::fabs(MinZoom()) > std::fabs(MaxZoom())) {
        const double z = MinZoom();
        SetMinZoom(MaxZoom());
        SetMaxZoom(z);
    }
    if (std::fabs(MinScale()) > std::fabs(MaxScale())) {
        const double s = MinScale();
        SetMinScale(MaxScale());
        SetMaxScale(s);
    }
}

void TGIS_ParamsSection::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    const Layout layout = LayoutOf(*cfg);
    std::unique_ptr<TGIS_ParamsSection> fresh;
    const TGIS_ParamsSection& cmp = ComparisonSection(*this, fresh);
    cfg->WriteString(kStyle, Style(), cmp.Style());
    // Always stored, whatever its value.
    cfg->WriteBoolean(kVisible, Visible(), !Visible());
    cfg->WriteFloat(kMinScale, 0, 0);
    cfg->WriteFloat(kMaxScale, kMaxRange, kMaxRange);
    cfg->WriteFloat(kMinZoom, 0, 0);
    cfg->WriteFloat(kMaxZoom, kMaxRange, kMaxRange);
    if (MinScale() != 0 || MaxScale() < 8.5e307) {
        cfg->WriteFloat(kMinScale, MinScale(), -1);
        cfg->WriteFloat(kMaxScale, MaxScale(), -1);
    } else if (MinZoom() != 0 || MaxZoom() < 8.5e307) {
        cfg->WriteFloat(kMinScale, 0, -1);
        cfg->WriteFloat(kMaxScale, kMaxRange, -1);
        cfg->WriteFloat(kMinZoom, MinZoom(), -1);
        cfg->WriteFloat(kMaxZoom, MaxZoom(), -1);
    }
    // A later section reads an absent range key as section 0's: each bound that
    // differs from what section 0 reads back is stored, no range as 0 and kMaxRange.
    if (!IsRootSection(*this)) {
        const StoredRanges own = {{MinScale(), MaxScale(), MinZoom(), MaxZoom()}};
        const StoredRanges root = RangesAsStored(cmp);
        const QString* keys[] = {&kMinScale, &kMaxScale, &kMinZoom, &kMaxZoom};
        for (int i = 0; i < 4; ++i)
            if (own.Values[i] != root.Values[i])
                cfg->WriteFloat(*keys[i], own.Values[i], own.Values[i] == -1 ? 1 : -1);
    }
    if (layout == Layout::Other)
        return;
    cfg->WriteString(kLegend, Legend(), cmp.Legend());
    cfg->WriteNormalized(kNormalizedZ, NormalizedZ(), cmp.NormalizedZ());
    cfg->WriteFloat(kScaleZ, ScaleZ(), cmp.ScaleZ());
    if (layout == Layout::Typed) {
        cfg->WriteFloat(kFalseZ.Name, FalseZ(), cmp.FalseZ());
        WriteField(*cfg, kFalseZ, FFalseZEx);
    } else {
        cfg->WriteString(kFalseZ.Name, FalseZAsText(), cmp.FalseZAsText());
    }
}

void TGIS_ParamsSectionVector::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    TGIS_ParamsSection::LoadFromConfig(cfg);
    const Layout layout = LayoutOf(*cfg);
    SetQuery(cfg->ReadString(kQuery, Query()));
    if (layout != Layout::Other) {
        SetGround(cfg->ReadGround(kGround, Ground()));
        SetBasement(cfg->ReadBasement(kBasement, Basement()));
        SetNormalizedM(cfg->ReadNormalized(kNormalizedM, NormalizedM()));
        SetScaleM(cfg->ReadFloat(kScaleM, ScaleM()));
    }
    if (layout == Layout::Typed) {
        SetFalseM(cfg->ReadFloat(kFalseM.Name, FalseM()));
        ReadField(*cfg, kFalseM, FFalseMEx, IsRootSection(*this));
    } else if (layout == Layout::Text) {
        ReadText(*cfg, kFalseM.Name, [this](const QString& _t) { SetFalseMAsText(_t); });
    }
    Render().LoadFromConfig(cfg);
    Line().LoadFromConfig(cfg);
    Area().LoadFromConfig(cfg);
    Marker().LoadFromConfig(cfg);
    Labels().LoadFromConfig(cfg);
    Chart().LoadFromConfig(cfg);
}

void TGIS_ParamsSectionVector::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (!cfg)
        return;
    TGIS_ParamsSection::SaveToConfig(cfg);
    const Layout layout = LayoutOf(*cfg);
    std::unique_ptr<TGIS_ParamsSection> fresh;
    const TGIS_ParamsSectionVector& cmp = ComparisonSection(*this, fresh);
    cfg->WriteString(kQuery, Query(), cmp.Query());
    if (layout != Layout::Other) {
        // Always stored: OnDem against another value, the others against OnDem.
        cfg->WriteGround(kGround, Ground(),
                         Ground() == TGIS_3DGroundType::OnDem ? TGIS_3DGroundType::AboveZero
                                                              : TGIS_3DGroundType::OnDem);
        cfg->WriteBasement(kBasement, Basement(), cmp.Basement());
        cfg->WriteNormalized(kNormalizedM, NormalizedM(), cmp.NormalizedM());
        cfg->WriteFloat(kScaleM, ScaleM(), cmp.ScaleM());
        if (layout == Layout::Typed) {
            cfg->WriteFloat(kFalseM.Name, FalseM(), cmp.FalseM());
            WriteField(*cfg, kFalseM, FFalseMEx);
        } else {
            cfg->WriteString(kFalseM.Name, FalseMAsText(), cmp.FalseMAsText());
        }
    }
    Render().SaveToConfig(cfg);
    Line().SaveToConfig(cfg);
    Area().SaveToConfig(cfg);
    Marker().SaveToConfig(cfg);
    Labels().SaveToConfig(cfg);
    Chart().SaveToConfig(cfg);
}

void TGIS_ParamsSectionPixel::LoadFromConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_ParamsSection::LoadFromConfig(_cfg);
    Pixel().LoadFromConfig(_cfg);
}

void TGIS_ParamsSectionPixel::SaveToConfig(TGIS_ConfigAbstract* _cfg)
{
    TGIS_ParamsSection::SaveToConfig(_cfg);
    Pixel().SaveToConfig(_cfg);
}
