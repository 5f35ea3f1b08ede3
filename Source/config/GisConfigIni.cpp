/*
 * Reads and writes layer, group and project settings kept as INI sections, through an ini file
 * object held in FIniObj. Sections are named by number: "GIS Layer<n>" for a layer, " <k>"
 * appended for its further sections, ".<m>" for its sublayers and "GIS Group<n>" for groups, while
 * the project form maps layer number 0 to the "GIS" section. SetLayer, SetSubLayer and SetGroup
 * find a number by name and count the sections present, then the SetSection family stores the
 * chosen section in FSection, through which every raw read and write passes. Name-to-number
 * lookups are cached and dropped whenever Name or Path keys change or the whole text is replaced.
 * The project form adds rebuilding the whole project text from a viewer's layers, copying layer
 * entries and their places between projects, and writing the group hierarchy.
 */
#include "GisConfigIni.h"

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "core/Tokenizer.h"
#include "gis/GisHierarchy.h"
#include "gis/GisLayer.h"
#include "gis/GisViewerInterface.h"

#include <QHash>
#include <QSet>
#include <QVector>
#include <algorithm>
#include <typeinfo>

namespace {

// ReadRawValue returns this marker for a missing key or when no section is selected, and callers
// compare against it to detect absence.
const QString sNil = QStringLiteral("nil");
const QString sName = QStringLiteral("Name");
const QString sPath = QStringLiteral("Path");
const QString sConfig = QStringLiteral("Config");
const QString sGis = QStringLiteral("GIS");
const QString sGisLayer = QStringLiteral("GIS Layer");
const QString sGisGroup = QStringLiteral("GIS Group");
const QString sGisHierarchy = QStringLiteral("GIS Hierarchy");
const QString sTransparentZone = QStringLiteral("Pixel.TransparentZone");

// kMaxNumber bounds every numbered scan; layer or group numbers from kNoSectionFrom on name no
// section, so LayerSectionName(1000000, 0) returns an empty name that the raw methods treat as no
// section.
constexpr int kMaxNumber = 999999;
constexpr int kNoSectionFrom = 1000000;

// Section 0 gets no suffix and section 3 gets " 3", so section 0 of layer 2 is "GIS Layer2" and
// its section 3 is "GIS Layer2 3".
QString SectionSuffix(int _sectionno)
{
    return _sectionno > 0 ? QLatin1Char(' ') + QString::number(_sectionno) : QString();
}

QStringList ZoneParts(const QString& _entry)
{
    // Splits the entry at commas, with the double quote passed as the quote character.
    TGIS_Tokenizer tkn;
    tkn.ExecuteEx(_entry, QStringLiteral(","), QStringLiteral("\""));
    return tkn.Result();
}

} // namespace

// ---------------------------------------------------------------------------
// TGIS_ConfigIni

TGIS_ConfigIni::TGIS_ConfigIni(const QString& _path) : TGIS_Config(_path)
{
    // With FWriteFull false, a value equal to its default is deleted instead of written, and the
    // cleared FSection makes raw reads return the nil marker until a section is chosen.
    FVersion = 10000;
    FUseRelativePath = true;
    FWriteFull = false;
    FConfigFormat = TGIS_ConfigFormat::Ini;
    FIniObj = std::make_unique<TGIS_IniFile>(FConfigPath);
    sectionCount = 0;
    FSection.clear();
}

TGIS_ConfigIni::TGIS_ConfigIni(TGIS_Layer* _layer, const QString& _path) : TGIS_ConfigIni(_path)
{
    // Picks the layer's number and counts its sections, then selects section 0.
    SetLayer(_layer);
}

TGIS_ConfigIni::~TGIS_ConfigIni() = default;

bool TGIS_ConfigIni::IsPlainForm() const
{
    // True only when the dynamic type is exactly this class, so a derived form such as the project
    // one follows the numbered rules in SetLayer, SetSubLayer and the Clear methods.
    return typeid(*this) == typeid(TGIS_ConfigIni);
}

// Number 0 gives the bare "GIS Layer"; for example (2, 0) gives "GIS Layer2" and (2, 3) gives "GIS
// Layer2 3".
QString TGIS_ConfigIni::LayerSectionName(int _layerno, int _sectionno)
{
    GIS_ASSERT(_layerno >= 0 && _sectionno >= 0 && _sectionno <= 999998);
    if (_layerno >= kNoSectionFrom)
        return QString();
    QString name = sGisLayer;
    if (_layerno > 0)
        name += QString::number(_layerno);
    return name + SectionSuffix(_sectionno);
}

QString TGIS_ConfigIni::GroupSectionName(int _groupno, int _sectionno)
{
    GIS_ASSERT(_groupno >= 0 && _sectionno >= 0 && _sectionno <= 999998);
    if (_groupno >= kNoSectionFrom)
        return QString();
    QString name = sGisGroup;
    if (_groupno > 0)
        name += QString::number(_groupno);
    return name + SectionSuffix(_sectionno);
}

QString TGIS_ConfigIni::SubLayerSectionName(int _layerno, int _sublayerno, int _sectionno)
{
    GIS_ASSERT(_layerno >= 0 && _sublayerno >= 0 && _sectionno >= 0 && _sectionno <= 999998);
    if (_layerno >= kNoSectionFrom)
        return QString();
    QString name = sGisLayer;
    if (_layerno > 0)
        name += QString::number(_layerno);
    // For example (2, 1, 0) gives "GIS Layer2.1" and (2, 1, 3) gives "GIS Layer2.1 3".
    return name + QLatin1Char('.') + QString::number(_sublayerno) + SectionSuffix(_sectionno);
}

QString TGIS_ConfigIni::SectionIdentity(const QString& _section)
{
    // A section is identified by its decoded Name, or failing that by its Path's file name without
    // extension: Path "data\roads.shp" with no Name gives "roads". An empty result ends the
    // numbered scans.
    QString v = ParamString(FIniObj->ReadString(_section, sName, QString()), QString());
    if (v.isEmpty())
        v = core::FileNameWithoutExtension(
            ParamString(FIniObj->ReadString(_section, sPath, QString()), QString()));
    return v;
}

void TGIS_ConfigIni::InvalidateLookups()
{
    // Called wherever Name or Path may change or the text is replaced, so the next FindNumber
    // scans again.
    layerNumbersCached = false;
    groupNumbersCached = false;
    layerNumbers.clear();
    groupNumbers.clear();
}

int TGIS_ConfigIni::FindNumber(const QString& _prefix, const QString& _name,
                               QHash<QString, int>& _cache, bool& _cached)
{
    // Projects are searched once per layer on every open and save: remember the
    // first section of each name instead of scanning again.
    if (!_cached) {
        _cache.clear();
        for (int n = 1; n <= kMaxNumber; ++n) {
            const QString v = SectionIdentity(_prefix + QString::number(n));
            if (v.isEmpty())
                break;
            if (!_cache.contains(v))
                _cache.insert(v, n);
        }
        _cached = true;
    }
    return _cache.value(_name, NoSection);
}

int TGIS_ConfigIni::FindLayerNumber(const TGIS_Layer* _layer)
{
    // A null layer maps to number 0, the unnumbered section.
    if (_layer == nullptr)
        return 0;
    return FindNumber(sGisLayer, _layer->Name(), layerNumbers, layerNumbersCached);
}

int TGIS_ConfigIni::FindGroupNumber(const TGIS_Layer* _layer)
{
    if (_layer == nullptr)
        return 0;
    return FindNumber(sGisGroup, _layer->Name(), groupNumbers, groupNumbersCached);
}

int TGIS_ConfigIni::FindSubLayerNumber(const TGIS_Layer* _layer)
{
    if (_layer == nullptr)
        return 0;
    // Scans the sublayers of the current layerId from index 0 until a section without identity,
    // returning the first index whose identity equals the layer's name, or 0 when none does.
    for (int m = 0; m <= kMaxNumber; ++m) {
        const QString section = SubLayerSectionName(layerId, m, 0);
        if (section.isEmpty())
            break;
        const QString v = SectionIdentity(section);
        if (v.isEmpty())
            break;
        if (v == _layer->Name())
            return m;
    }
    return 0;
}

QString TGIS_ConfigIni::ReadRawValue(const QString& _name)
{
    if (FSection.isEmpty())
        return sNil;
    // Decodes the stored text with nil as default, so a missing key stays the nil marker.
    return ParamString(FIniObj->ReadString(FSection, _name, sNil), sNil);
}

void TGIS_ConfigIni::ReadRawCustomData(const QString& _name, core::TStringList& _list)
{
    if (FSection.isEmpty())
        return;
    core::TStringList lines;
    FIniObj->ReadSectionValues(FSection, lines);
    const QString prefix = _name + QLatin1Char('.');
    // Keys "<name>.<sub>" become "sub=value" entries of _list: with name "Params",
    // "Params.color=red" gives "color=red". Other keys are skipped and the suffix is cut at 1024
    // characters.
    for (int i = 0; i < lines.Count(); ++i) {
        const QString key = lines.Names(i);
        if (!key.startsWith(prefix))
            continue;
        _list.SetValues(key.mid(prefix.size(), 1024), ReadRawValue(key));
    }
}

void TGIS_ConfigIni::WriteRawValue(const QString& _name, const QString& _value,
                                   const QString& _default)
{
    GIS_ASSERT(FIniObj != nullptr);
    if (FSection.isEmpty())
        return;
    // The case-insensitive comparison decides: a value equal to its default has its key removed,
    // so a later read falls back to the default again.
    if (FWriteFull || !core::SameText(_value, _default))
        FIniObj->WriteString(FSection, _name, StoredParamString(_value, _default));
    else
        FIniObj->DeleteKey(FSection, _name);
    // Name and Path make up a section's identity, so the cached numbers may no longer hold.
    if (core::SameText(_name, sName) || core::SameText(_name, sPath))
        InvalidateLookups();
    FMustSave = true;
}

void TGIS_ConfigIni::WriteRawCustomData(const QString& _name, const core::TStringList& _list)
{
    // Each "k=v" entry goes to "<name>.k" with an empty default, so an empty value removes its
    // key.
    for (int i = 0; i < _list.Count(); ++i)
        WriteRawValue(_name + QLatin1Char('.') + _list.Names(i), _list.ValueFromIndex(i),
                      QString());
}

QString TGIS_ConfigIni::fget_FileName() const
{
    return FIniObj->FileName();
}

void TGIS_ConfigIni::ClearRawZone(const QString& _name)
{
    if (FSection.isEmpty())
        return;
    core::TStringList lines;
    FIniObj->ReadSectionValues(FSection, lines);
    // Removes keys made of the name followed by a digit 1 to 9, case-insensitively:
    // "Pixel.TransparentZone3" goes, while "Pixel.TransparentZone0" and the bare name stay.
    const QString prefix = core::UpperCaseAscii(_name);
    for (int i = 0; i < lines.Count(); ++i) {
        const QString key = lines.Names(i);
        const QString upper = core::UpperCaseAscii(key);
        if (upper.size() > prefix.size() && upper.startsWith(prefix)) {
            const QChar digit = upper[prefix.size()];
            if (digit >= QLatin1Char('1') && digit <= QLatin1Char('9'))
                FIniObj->DeleteKey(FSection, key);
        }
    }
}

void TGIS_ConfigIni::ReadRawZone(const QString& _name, core::TStringList& _list)
{
    // When entry 1 is missing the list is left as it was; otherwise it is refilled from name1,
    // name2, ... up to the first missing entry.
    if (ReadRawValue(_name + QLatin1Char('1')) == sNil)
        return;
    _list.Clear();
    const bool transparent = _name == sTransparentZone;
    for (int i = 1; i <= kMaxNumber; ++i) {
        QString entry = ReadRawValue(_name + QString::number(i));
        if (entry == sNil)
            break;
        // A transparent-zone entry of several parts without a channel-order word gets one:
        // "255,0,0" becomes "255,0,0,BGR".
        if (transparent) {
            const QStringList parts = ZoneParts(entry);
            if (parts.size() > 1 && !core::SameText(parts.last(), QLatin1String("BGR")) &&
                !core::SameText(parts.last(), QLatin1String("RGB")))
                entry += QStringLiteral(",BGR");
        }
        _list.Add(entry);
    }
}

void TGIS_ConfigIni::WriteRawZone(const QString& _name, const core::TStringList& _list,
                                  const core::TStringList&)
{
    // The third parameter is unused; entries go to name1..nameN, stopping at the first empty one,
    // and keys numbered past the list are left in place for ClearRawZone to remove.
    const bool transparent = _name == sTransparentZone;
    for (int i = 0; i < _list.Count(); ++i) {
        QString entry = _list[i];
        if (entry.isEmpty())
            break;
        if (transparent) {
            const QStringList parts = ZoneParts(entry);
            // An entry that already names its channel order (BGR or RGB) is kept:
            // passing the order word through the colour conversion would lose it.
            if (parts.size() > 1 && !core::SameText(parts.last(), QLatin1String("BGR")) &&
                !core::SameText(parts.last(), QLatin1String("RGB"))) {
                // Each part is rewritten through ParamColor and ConstructParamColor, with black
                // where ParamColor falls back to its default, and the order word BGR is appended.
                entry.clear();
                for (const QString& part : parts)
                    entry +=
                        ConstructParamColor(ParamColor(part, TGIS_Color::Black)) + QLatin1Char(',');
                entry += QStringLiteral("BGR");
            }
        }
        // WriteRawValue encodes once; encoding here too would double every
        // backslash on each save.
        WriteRawValue(_name + QString::number(i + 1), entry, QString());
    }
}

void TGIS_ConfigIni::Reread()
{
    if (!FIniObj)
        return;
    // A new ini object is built from the same file name, replacing the one in memory, and cached
    // numbers are dropped.
    FIniObj = std::make_unique<TGIS_IniFile>(FIniObj->FileName());
    InvalidateLookups();
}

void TGIS_ConfigIni::Save()
{
    // The in-memory text is written to the file through SaveWithBackup.
    SaveWithBackup(fget_FileName(), [this] { FIniObj->UpdateFile(); });
}

QString TGIS_ConfigIni::WholeText() const
{
    return FIniObj->Text();
}

void TGIS_ConfigIni::Lock()
{
    // The text is remembered only when no change is pending; Unlock then compares against it.
    lockSentinel = FMustSave ? QString() : WholeText();
}

void TGIS_ConfigIni::Unlock()
{
    // When the text is unchanged since Lock, edits made in between that cancelled out do not force
    // a save; a pending change before Lock leaves FMustSave set.
    if (!lockSentinel.isEmpty() && lockSentinel == WholeText())
        FMustSave = false;
    lockSentinel.clear();
}

void TGIS_ConfigIni::SetLayer(TGIS_Layer* _layer)
{
    // The plain form always uses number 0 and counts the consecutive sections "GIS Layer", "GIS
    // Layer 1", ... that exist.
    if (IsPlainForm()) {
        layerId = 0;
        sectionCount = 0;
        while (FIniObj->TestSection(LayerSectionName(layerId, sectionCount)))
            ++sectionCount;
    } else {
        layerId = FindLayerNumber(_layer);
        sectionCount = 1;
        if (_layer != nullptr) {
            sectionCount = 0;
            while (sectionCount <= 999998) {
                const QString name = LayerSectionName(layerId, sectionCount);
                if (name.isEmpty() || !FIniObj->TestSection(name))
                    break;
                ++sectionCount;
                // In the project form every index of number 0 names "GIS", so counting stops after
                // one.
                if (layerId == 0)
                    break;
            }
        }
    }
    SetSection(0, false);
}

void TGIS_ConfigIni::SetSubLayer(TGIS_Layer* _layer)
{
    // Like SetLayer, but a sublayer section that exists without keys also ends the count.
    subLayerId = FindSubLayerNumber(_layer);
    subSectionCount = 1;
    if (_layer != nullptr) {
        subSectionCount = 0;
        while (subSectionCount <= 999998) {
            const QString name = SubLayerSectionName(layerId, subLayerId, subSectionCount);
            if (name.isEmpty() || FIniObj->SectionKeyCount(name) == 0)
                break;
            ++subSectionCount;
            if (layerId == 0 && !IsPlainForm())
                break;
        }
    }
    SetSubSection(0, false);
}

void TGIS_ConfigIni::AddSubLayer(TGIS_Layer* _layer, int _layerno, int _sublayer)
{
    GIS_ASSERT(_layer != nullptr);
    const QString section = SubLayerSectionName(_layerno, _sublayer, 0);
    if (section.isEmpty())
        return;
    // Writing the Name gives the sublayer section an identity that the sublayer scans find.
    FIniObj->WriteString(section, sName, ConstructParamString(_layer->Name()));
}

void TGIS_ConfigIni::SetGroup(TGIS_Layer* _layer)
{
    layerId = FindGroupNumber(_layer);
    sectionCount = 1;
    if (_layer != nullptr) {
        sectionCount = 0;
        while (sectionCount <= 999998) {
            const QString name = GroupSectionName(layerId, sectionCount);
            if (name.isEmpty() || !FIniObj->TestSection(name))
                break;
            ++sectionCount;
        }
    }
    SetGroupSection(0);
}

bool TGIS_ConfigIni::SetSection(int _index, bool)
{
    // FSection is set even for an index past the count, so writes there create the section; the
    // result lets callers loop until it turns false. The second parameter is unused.
    sectionSelected = _index;
    SetSection(LayerSectionName(layerId, _index));
    return _index < sectionCount;
}

bool TGIS_ConfigIni::SetSubSection(int _index, bool)
{
    sectionSelected = _index;
    SetSection(SubLayerSectionName(layerId, subLayerId, _index));
    return _index < subSectionCount;
}

bool TGIS_ConfigIni::SetGroupSection(int _index)
{
    sectionSelected = _index;
    SetSection(GroupSectionName(layerId, _index));
    return _index < sectionCount;
}

void TGIS_ConfigIni::ClearNumberedSections(const std::function<QString(int)>& _name)
{
    // Erases name(1), name(2), ... until the first empty or keyless section; index 0 is kept, and
    // FMustSave is set only when something was erased.
    for (int k = 1; k <= kMaxNumber; ++k) {
        const QString section = _name(k);
        if (section.isEmpty() || FIniObj->SectionKeyCount(section) == 0)
            break;
        FIniObj->EraseSection(section);
        FMustSave = true;
    }
}

void TGIS_ConfigIni::ClearSections()
{
    // In the project form, number 0 maps to "GIS", so clearing would reach the viewer's own
    // section.
    if (layerId == 0 && !IsPlainForm())
        return;
    ClearNumberedSections([this](int k) { return LayerSectionName(layerId, k); });
}

void TGIS_ConfigIni::ClearSubSections()
{
    if (layerId == 0 && !IsPlainForm())
        return;
    ClearNumberedSections([this](int k) { return SubLayerSectionName(layerId, subLayerId, k); });
}

void TGIS_ConfigIni::ClearGroups()
{
    ClearNumberedSections([this](int k) { return GroupSectionName(layerId, k); });
}

void TGIS_ConfigIni::ClearActiveSection()
{
    // Erasing may remove a section's identity, so the cached numbers are dropped.
    FIniObj->EraseSection(FSection);
    InvalidateLookups();
    FMustSave = true;
}

void TGIS_ConfigIni::ReadSectionValues(const QString& _name, core::TStringList& _list)
{
    FIniObj->ReadSectionValues(_name, _list);
}

void TGIS_ConfigIni::SetStrings(const core::TStringList& _list)
{
    // Replaces the whole text, so every cached number may now be wrong.
    FIniObj->SetStrings(_list);
    InvalidateLookups();
}

void TGIS_ConfigIni::GetStrings(core::TStringList& _list)
{
    FIniObj->GetStrings(_list);
}

// ---------------------------------------------------------------------------
// TGIS_ConfigProjectIni

TGIS_ConfigProjectIni::TGIS_ConfigProjectIni(TGIS_Layer* _layer, const QString& _path)
    : TGIS_ConfigIni(_path)
{
    // As the XML form refuses elements nested too deeply while it reads, so that
    // the open fails before anything is closed and nothing is saved over.
    TGIS_HierarchyManager::CheckHierarchyDepth(ReadHierarchyGroups().Lines->ToStringList());
    // Runs here rather than in the base constructor, so the project form's section names, with 0
    // meaning "GIS", are used when counting.
    SetLayer(_layer);
}

QString TGIS_ConfigProjectIni::LayerSectionName(int _layerno, int _sectionno)
{
    // Number 0 is the viewer's own "GIS" section for every section index.
    if (_layerno == 0) {
        GIS_ASSERT(_sectionno >= 0 && _sectionno <= 999998);
        return sGis;
    }
    return TGIS_ConfigIni::LayerSectionName(_layerno, _sectionno);
}

QString TGIS_ConfigProjectIni::SubLayerSectionName(int _layerno, int _sublayerno, int _sectionno)
{
    if (_layerno == 0) {
        GIS_ASSERT(_sublayerno >= 0 && _sectionno >= 0 && _sectionno <= 999998);
        return sGis;
    }
    return TGIS_ConfigIni::SubLayerSectionName(_layerno, _sublayerno, _sectionno);
}

bool TGIS_ConfigProjectIni::fget_IsProject() const
{
    return true;
}

int TGIS_ConfigProjectIni::fget_PrjLayersCount()
{
    int count = 0;
    // Counts layers while "GIS Layer<n>" holds a non-empty stored Path: with Path in Layer1 and
    // Layer2 but not Layer3, the count is 2.
    while (count < kMaxNumber &&
           !FIniObj->ReadString(LayerSectionName(count + 1, 0), sPath, QString()).isEmpty())
        ++count;
    return count;
}

QString TGIS_ConfigProjectIni::fget_PrjLayerName(int _index)
{
    if (_index <= 0)
        return QString();
    return ParamString(FIniObj->ReadString(LayerSectionName(_index, 0), sName, QString()),
                       QString());
}

QString TGIS_ConfigProjectIni::fget_PrjLayerPath(int _index)
{
    if (_index <= 0)
        return QString();
    return ParamString(FIniObj->ReadString(LayerSectionName(_index, 0), sPath, QString()),
                       QString());
}

QString TGIS_ConfigProjectIni::fget_PrjLayerConfig(int _index)
{
    if (_index <= 0)
        return QString();
    const QString section = LayerSectionName(_index, 0);
    // The Config value is returned as stored, not decoded; a key present with an empty value gives
    // empty text, and only an absent key falls back to the decoded path.
    if (FIniObj->ValueExists(section, sConfig))
        return FIniObj->ReadString(section, sConfig, QString());
    return fget_PrjLayerPath(_index);
}

TGIS_ConfigHierarchy TGIS_ConfigProjectIni::ReadHierarchyGroups()
{
    TGIS_ConfigHierarchy result;
    result.Lines = std::make_unique<core::TStringList>();
    // The hierarchy section's lines, as key=value text.
    FIniObj->ReadSectionValues(sGisHierarchy, *result.Lines);
    return result;
}

namespace {

/// The lines of a text of CR LF, CR or LF separated lines.
QStringList TextLines(const QString& _text)
{
    core::TStringList lines;
    lines.SetText(_text);
    return lines.ToStringList();
}

} // namespace

// Rebuilds the whole project text: the GIS section first, then layer sections renumbered 1..N,
// then the other sections in stored order without group or layer ones, then the hierarchy taken
// from the viewer. The new text replaces the ini content, and the new numbers of kept entries are
// recorded.
void TGIS_ConfigProjectIni::BuildProject(IGIS_Viewer* _viewer)
{
    GIS_ASSERT(_viewer != nullptr);

    core::TStringList names;
    FIniObj->ReadSections(names);

    core::TStringList text;
    QSet<QString> written; // upper-cased section names in the new text
    core::TStringList lines;
    auto appendSection = [&](const QString& _name, const QStringList& _lines) {
        // A name already written would make the new text unreadable: keep the first.
        const QString key = core::UpperCaseAscii(core::Trim(_name));
        // Names are compared trimmed and upper-cased, so "[gis layer1]" and "[GIS Layer1]" count
        // as one.
        if (written.contains(key))
            return;
        written.insert(key);
        text.Add(QLatin1Char('[') + _name + QLatin1Char(']'));
        text.AddStrings(_lines);
    };
    auto sectionLines = [&](const QString& _name) {
        // The lines buffer is shared; each call returns a copy of one section's lines.
        FIniObj->ReadSectionValues(_name, lines);
        return lines.ToStringList();
    };

    appendSection(sGis, sectionLines(sGis));

    const QString upperGis = sGis.toUpper();
    const QString upperHierarchy = sGisHierarchy.toUpper();
    const QString upperGroup = sGisGroup.toUpper();

    // The sections of each layer number ("GIS LAYER<d>", its numbered sections
    // " k" and its sublayers ".m"), in snapshot order: a project of many layers
    // must not compare every section name for every layer.
    const QString upperLayer = core::UpperCaseAscii(sGisLayer);
    QHash<QString, QVector<int>> sectionsOf;
    for (int i = 0; i < names.Count(); ++i) {
        const QString u = core::UpperCaseAscii(core::Trim(names[i]));
        if (u == upperGis || u == upperHierarchy || u == upperGroup || !u.startsWith(upperLayer))
            continue;
        // The main name runs through the digits after the prefix: "GIS Layer2 1" and "GIS
        // Layer2.0" both fall under "GIS LAYER2", while "GIS Layerx" is skipped because a letter
        // follows.
        int end = int(upperLayer.size());
        while (end < u.size() && u[end].isDigit())
            ++end;
        if (end < u.size() && u[end] != QLatin1Char(' ') && u[end] != QLatin1Char('.'))
            continue;
        sectionsOf[u.left(end)].append(i);
    }

    // The stored entry of each written layer; a kept entry is no layer's even
    // when a layer of the viewer has its name.
    const std::vector<int>& keptBefore = KeptLayerEntries();
    auto isKept = [&](int _d) {
        // Binary search needs KeptLayerEntries to be sorted.
        return std::binary_search(keptBefore.begin(), keptBefore.end(), _d);
    };
    std::vector<TGIS_Layer*> live;
    std::vector<int> liveEntries;
    for (TGIS_Layer* layer : _viewer->Items()) {
        if (layer == nullptr || !layer->IsPersistent())
            continue;
        const int d = FindLayerNumber(layer);
        live.push_back(layer);
        // Number 0 marks a layer without a usable stored entry: unknown names, numbers out of
        // range and kept entries all get a fresh section.
        liveEntries.push_back(d > 0 && d <= kMaxNumber && !isKept(d) ? d : 0);
    }

    int count = 0;
    std::vector<int> keptAfter;
    auto writeKept = [&](int _d) {
        // As it was read: every section of the entry under its new number.
        ++count;
        keptAfter.push_back(count);
        // Every section of stored entry _d is copied with its suffix under the next number, which
        // keptAfter records.
        const QString main = core::UpperCaseAscii(LayerSectionName(_d, 0));
        for (const int i : sectionsOf.value(main)) {
            const QString name = core::Trim(names[i]);
            appendSection(LayerSectionName(count, 0) + name.mid(main.size(), 2048),
                          sectionLines(names[i]));
        }
    };
    auto writeLive = [&](TGIS_Layer* layer, int d) {
        ++count;
        const QString main = d > 0 ? core::UpperCaseAscii(LayerSectionName(d, 0)) : QString();
        const bool withPath = FWriteFull || !layer->Path().isEmpty();
        const TGIS_LayerList* subs = layer->SubLayers();
        bool found = false;
        if (!main.isEmpty()) {
            for (const int i : sectionsOf.value(main)) {
                const QString name = core::Trim(names[i]);
                const QString u = core::UpperCaseAscii(name);
                found = true;
                if (u == main) {
                    // Updating the stored main section first means the copied lines carry the
                    // layer's current Name and Path.
                    FIniObj->WriteString(names[i], sName, ConstructParamString(layer->Name()));
                    if (withPath)
                        FIniObj->WriteString(
                            names[i], sPath,
                            ConstructParamString(RelativeToConfig(layer->PathWithDriver())));
                }
                appendSection(LayerSectionName(count, 0) + name.mid(main.size(), 2048),
                              sectionLines(names[i]));
            }
        }
        if (!found) {
            // A layer with no stored entry gets a main section holding only its Name and, when
            // wanted, Path.
            QStringList own{sName + QLatin1Char('=') + ConstructParamString(layer->Name())};
            if (withPath)
                own << sPath + QLatin1Char('=') +
                           ConstructParamString(RelativeToConfig(layer->PathWithDriver()));
            appendSection(LayerSectionName(count, 0), own);
        }
        // Sublayers that have no section of their own yet get one under the new number.
        if (subs != nullptr) {
            for (int j = 0; j < subs->Count(); ++j) {
                const TGIS_Layer* sub = subs->Items(j);
                const QString section = SubLayerSectionName(count, j, 0);
                // A sublayer index already copied from the stored entry keeps its stored section.
                if (written.contains(core::UpperCaseAscii(section)))
                    continue;
                QStringList own{sName + QLatin1Char('=') + ConstructParamString(sub->Name())};
                const QString path = RelativeToConfig(sub->Path());
                if (FWriteFull || !path.isEmpty())
                    own << sPath + QLatin1Char('=') + ConstructParamString(path);
                appendSection(section, own);
            }
        }
    };
    // RebuiltLayerOrder decides the final order; each step refers either to a live layer by index
    // or to a kept stored entry by number.
    for (const RebuiltEntry& entry : RebuiltLayerOrder(liveEntries)) {
        if (entry.Live >= 0)
            writeLive(live[size_t(entry.Live)], liveEntries[size_t(entry.Live)]);
        else
            writeKept(entry.Kept);
    }

    // The new hierarchy section holds the viewer's hierarchy lines followed by its group lines.
    const QStringList hierarchy = TextLines(_viewer->Hierarchy().GetHierarchy(true)) +
                                  TextLines(_viewer->Hierarchy().GetGroups());
    bool hadHierarchy = false;
    for (int i = 0; i < names.Count(); ++i) {
        const QString name = core::Trim(names[i]);
        const QString u = core::UpperCaseAscii(name);
        if (u == upperGis)
            continue;
        if (u == upperHierarchy) {
            hadHierarchy = true;
            appendSection(name, hierarchy);
            continue;
        }
        // Layer sections were already written and any name containing "GIS GROUP" is dropped;
        // every other section is copied as read.
        if (u.contains(upperGroup) || u.startsWith(core::UpperCaseAscii(sGisLayer)))
            continue;
        appendSection(names[i], sectionLines(names[i]));
    }
    if (!hadHierarchy)
        appendSection(sGisHierarchy, hierarchy);

    // SetStrings replaces the ini text and drops the cached numbers.
    SetStrings(text);
    SetKeptLayerEntries(std::move(keptAfter));
    FMustSave = true;
}

namespace {

/// A stored text the INI form can hold: one read from another form may hold
/// line breaks of its own, which would split the INI line.
QString OneLine(const QString& _stored)
{
    // Text without line breaks is stored as is; otherwise it is decoded and encoded again for one
    // line.
    if (!_stored.contains(QLatin1Char('\r')) && !_stored.contains(QLatin1Char('\n')))
        return _stored;
    return ConstructParamString(ParamString(_stored, QString()));
}

/// The number a zone key gives its entry ("Pixel.TransparentZone3": 3), 0 for
/// a key of no entry of the zone list _zone.
int ZoneEntryNumber(const QString& _key, const QString& _zone)
{
    // For example "Pixel.TransparentZone3" gives 3, while "...Zone0", the bare name and
    // "...Zone3x" give 0; the prefix is compared case-insensitively.
    if (_key.size() <= _zone.size() || !_key.startsWith(_zone, Qt::CaseInsensitive) ||
        _key[_zone.size()] == QLatin1Char('0'))
        return 0;
    bool ok = false;
    const int n = _key.mid(_zone.size()).toInt(&ok);
    return ok && n > 0 ? n : 0;
}

} // namespace

TGIS_ConfigPlace TGIS_ConfigProjectIni::ReadPlace(const QString& _section, bool _identity)
{
    TGIS_ConfigPlace place;
    const QString was = FSection;
    // FSection is switched only for the zone reads, since ReadRawZone works on the current
    // section, and restored afterwards.
    FSection = _section;
    std::vector<int> zoneSizes;
    for (const QString& zone : gis::detail::ZoneKeys()) {
        core::TStringList entries;
        ReadRawZone(zone, entries);
        zoneSizes.push_back(entries.Count());
        if (entries.Count() > 0)
            place.Zones.emplace_back(zone, entries.ToStringList());
    }
    FSection = was;

    core::TStringList lines;
    FIniObj->ReadSectionValues(_section, lines);
    // Zone keys numbered within the count read are left out, so an entry after a gap stays in
    // Keys: with Zone1, Zone2 and Zone4, Zone4 remains a plain key. With _identity, Name, Path and
    // Config are left out too.
    for (int i = 0; i < lines.Count(); ++i) {
        const QString key = lines.Names(i);
        if (_identity && (core::SameText(key, sName) || core::SameText(key, sPath) ||
                          core::SameText(key, sConfig)))
            continue;
        bool zoneEntry = false;
        for (size_t z = 0; z < zoneSizes.size() && !zoneEntry; ++z) {
            const int n = ZoneEntryNumber(key, gis::detail::ZoneKeys()[qsizetype(z)]);
            zoneEntry = n > 0 && n <= zoneSizes[z];
        }
        if (!zoneEntry)
            place.Keys.append(lines[i]);
    }
    return place;
}

void TGIS_ConfigProjectIni::WritePlace(const QString& _section, const TGIS_ConfigPlace& _place)
{
    // The section is made even without keys: numbered sections after it count on it.
    if (!FIniObj->TestSection(_section)) {
        FIniObj->WriteString(_section, sName, QString());
        FIniObj->DeleteKey(_section, sName);
    }
    for (const QString& line : _place.Keys) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without "=", or with an empty key, are skipped.
        if (eq > 0)
            FIniObj->WriteString(_section, line.left(eq), OneLine(line.mid(eq + 1)));
    }
    const QString was = FSection;
    // WriteRawZone writes into FSection, which is set to the target section for the duration.
    FSection = _section;
    for (const auto& [zone, entries] : _place.Zones)
        WriteRawZone(zone, core::TStringList(entries), core::TStringList());
    FSection = was;
}

TGIS_ConfigPlace TGIS_ConfigProjectIni::ReadViewerPlace()
{
    // The viewer's place is read with its identity keys left in.
    return ReadPlace(sGis, false);
}

void TGIS_ConfigProjectIni::WriteViewerPlace(const TGIS_ConfigPlace& _place)
{
    WritePlace(sGis, _place);
    FMustSave = true;
}

TGIS_ConfigEntry TGIS_ConfigProjectIni::ReadLayerEntry(int _index)
{
    TGIS_ConfigEntry entry;
    if (_index <= 0 || _index > kMaxNumber)
        return entry;
    const QString main = LayerSectionName(_index, 0);
    // Name and Path are kept as stored, undecoded, so AppendLayerEntry can write them back
    // unchanged.
    entry.Name = FIniObj->ReadString(main, sName, QString());
    entry.Path = FIniObj->ReadString(main, sPath, QString());
    if (FIniObj->ValueExists(main, sConfig))
        entry.Config = FIniObj->ReadString(main, sConfig, QString());
    // The sections and sublayers a read of the layer finds.
    for (int k = 0; k <= 999998; ++k) {
        const QString section = LayerSectionName(_index, k);
        // Section 0 is always read even when absent; later sections are read while they exist, and
        // only section 0 leaves out the identity keys.
        if (k > 0 && !FIniObj->TestSection(section))
            break;
        entry.Sections.push_back(ReadPlace(section, k == 0));
    }
    for (int m = 0; m <= kMaxNumber; ++m) {
        const QString subMain = SubLayerSectionName(_index, m, 0);
        // Sublayers are read from index 0 until a main sublayer section without keys.
        if (FIniObj->SectionKeyCount(subMain) == 0)
            break;
        TGIS_ConfigEntry& sub = entry.Sublayers.emplace_back();
        sub.Name = FIniObj->ReadString(subMain, sName, QString());
        sub.Path = FIniObj->ReadString(subMain, sPath, QString());
        for (int k = 0; k <= 999998; ++k) {
            const QString section = SubLayerSectionName(_index, m, k);
            if (k > 0 && FIniObj->SectionKeyCount(section) == 0)
                break;
            sub.Sections.push_back(ReadPlace(section, k == 0));
        }
    }
    return entry;
}

void TGIS_ConfigProjectIni::AppendLayerEntry(const TGIS_ConfigEntry& _entry)
{
    // The entry goes after the last layer with a Path: with three layers it becomes number 4.
    const int d = fget_PrjLayersCount() + 1;
    if (d > kMaxNumber)
        return;
    const QString main = LayerSectionName(d, 0);
    if (!_entry.Name.isEmpty())
        FIniObj->WriteString(main, sName, OneLine(_entry.Name));
    // An entry without a path would end the layer list: "@" is the stored empty text.
    FIniObj->WriteString(main, sPath,
                         _entry.Path.isEmpty() ? QStringLiteral("@") : OneLine(_entry.Path));
    if (_entry.Config)
        FIniObj->WriteString(main, sConfig, OneLine(*_entry.Config));
    for (size_t k = 0; k < _entry.Sections.size(); ++k)
        WritePlace(LayerSectionName(d, int(k)), _entry.Sections[k]);
    for (size_t m = 0; m < _entry.Sublayers.size(); ++m) {
        const TGIS_ConfigEntry& sub = _entry.Sublayers[m];
        const QString subMain = SubLayerSectionName(d, int(m), 0);
        // Named, so that the sublayer's section has a key and is found.
        FIniObj->WriteString(subMain, sName, OneLine(sub.Name));
        if (!sub.Path.isEmpty())
            FIniObj->WriteString(subMain, sPath, OneLine(sub.Path));
        for (size_t k = 0; k < sub.Sections.size(); ++k)
            WritePlace(SubLayerSectionName(d, int(m), int(k)), sub.Sections[k]);
    }
    // New sections add identities, so cached numbers are dropped.
    InvalidateLookups();
    FMustSave = true;
}

void TGIS_ConfigProjectIni::WriteHierarchyGroups(IGIS_Viewer* _viewer)
{
    GIS_ASSERT(_viewer != nullptr);
    // Depth first, with a list: groups nest up to MaxDepth levels.
    const TGIS_HierarchyManager& hierarchy = _viewer->Hierarchy();
    std::vector<const TGIS_HierarchyGroup*> pending;
    // Children are pushed in reverse so that they pop in their own order, parents before children:
    // groups A(B, C) and D are written A, B, C, D.
    for (int i = hierarchy.GroupsCount() - 1; i >= 0; --i)
        pending.push_back(hierarchy.Groups(i));
    while (!pending.empty()) {
        const TGIS_HierarchyGroup* g = pending.back();
        pending.pop_back();
        TGIS_LayerGroup group;
        group.SetName(g->Name());
        group.SetCaption(g->Caption());
        group.SetActive(g->Active());
        group.SetCollapsed(g->Collapsed());
        // A temporary group is attached to the viewer only while its configuration is written.
        group.SetViewer(_viewer);
        group.WriteConfig();
        group.SetViewer(nullptr);
        for (int i = g->GroupsCount() - 1; i >= 0; --i)
            pending.push_back(g->Groups(i));
    }
    FMustSave = true;
}
