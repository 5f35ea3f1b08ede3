/*
 * Stores configuration in XML through a TGIS_XmlFile (FXmlObj) that keeps a cursor on one element:
 * SetLayer, SetSubLayer, SetGroup and the section calls move that cursor, and every later read or
 * write acts on the element it points at, so callers select first and then read or write. Writes
 * set FMustSave, and Save writes the file out. TGIS_ConfigProjectXml adds the project's numbered
 * layer entries. BuildProject rebuilds that list from the viewer's layers while kept entries stay
 * in their places. WriteHierarchyGroups stores the group tree, and LoadHierarchyFromXml reads it
 * back. ReadLayerEntry, AppendLayerEntry and the viewer-place calls move entries as plain keys and
 * zone lists when a project is saved into the other form.
 */
#include "GisConfigXml.h"

#include "GisXmlDoc.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "gis/GisHierarchy.h"
#include "gis/GisLayer.h"
#include "gis/GisViewerInterface.h"

#include <QHash>
#include <algorithm>
#include <typeinfo>
#include <vector>

// GIS > Hierarchy > Groups > Group... > Layers > Layer: a save of the deepest
// hierarchy must read back.
static_assert(TGIS_HierarchyManager::MaxDepth + 5 == TGIS_SAXContentHandler::MaxDepth);

namespace {

// Default for reads and fallback for decoding, so that a missing key comes back as this text
// rather than an empty one.
const QString sNil = QStringLiteral("nil");
const QString sName = QStringLiteral("Name");
const QString sPath = QStringLiteral("Path");
const QString sConfig = QStringLiteral("Config");

QString Decoded(const QString& _stored)
{
    // Passes the stored text itself as the fallback, so text that does not decode comes back
    // unchanged.
    return ParamString(_stored, _stored);
}

} // namespace

// ---------------------------------------------------------------------------
// TGIS_ConfigXml

TGIS_ConfigXml::TGIS_ConfigXml(const QString& _path) : TGIS_Config(_path)
{
    // A file that gives no version is taken as 11000; the viewer's ReadConfig divides by 1000 and
    // gets 11 > 10, so it accepts the background colour as read.
    if (FVersion == 0)
        FVersion = 11000;
    FUseRelativePath = true;
    FWriteFull = false;
    FConfigFormat = TGIS_ConfigFormat::Xml;
    FXmlObj = std::make_unique<TGIS_XmlFile>(FConfigPath);
    SetSection(QString());
}

TGIS_ConfigXml::TGIS_ConfigXml(TGIS_Layer* _layer, const QString& _path) : TGIS_ConfigXml(_path)
{
    SetLayer(_layer);
}

TGIS_ConfigXml::~TGIS_ConfigXml() = default;

bool TGIS_ConfigXml::IsPlainForm() const
{
    // True only when the dynamic type is exactly TGIS_ConfigXml; a TGIS_ConfigProjectXml, or any
    // other subclass, is not the plain form.
    return typeid(*this) == typeid(TGIS_ConfigXml);
}

QString TGIS_ConfigXml::ReadRawValue(const QString& _name)
{
    GIS_ASSERT(FXmlObj != nullptr);
    // A key that is not there comes back as "nil", which callers can tell apart from a stored
    // empty value.
    return ParamString(FXmlObj->ReadString(_name, sNil), sNil);
}

void TGIS_ConfigXml::ReadNodeValues(const QString& _name, core::TStringList& _list)
{
    ReadNodeValuesFrom(_name, FXmlObj->ActiveNode(), _list);
}

void TGIS_ConfigXml::ReadNodeValuesFrom(const QString& _name, const IXMLNode* _from,
                                        core::TStringList& _list)
{
    // As ReadString(_name + "." + path) for every path, in one walk.
    FXmlObj->VisitNodeValues(_name, _name, _from, [&](const QString& _path, const QString* _raw) {
        // Stays empty when the node has no value; a stored "nil" is cleared too, so both count as
        // empty.
        QString value;
        if (_raw != nullptr) {
            value = ParamString(*_raw, sNil);
            if (value == sNil)
                value.clear();
        }
        // An empty value only removes an entry of that name.
        if (!value.isEmpty() || _list.Count() > 0)
            _list.SetValues(_path, value);
    });
}

void TGIS_ConfigXml::ReadRawCustomData(const QString& _name, core::TStringList& _list)
{
    ReadNodeValues(_name, _list);
}

void TGIS_ConfigXml::WriteRawValue(const QString& _name, const QString& _value,
                                   const QString& _default)
{
    GIS_ASSERT(FXmlObj != nullptr);
    // A value that matches the default, compared without case, is deleted instead of written
    // unless FWriteFull is set; the constructor clears FWriteFull. FMustSave is set in both cases.
    const QString value = StoredParamString(_value, _default);
    const QString def = ConstructParamString(_default);
    if (!FSection.isEmpty())
        FXmlObj->AddSection(FSection);
    if (FWriteFull || !core::SameText(value, def))
        FXmlObj->WriteString(_name, value);
    else
        FXmlObj->DeleteKey(_name);
    FMustSave = true;
}

void TGIS_ConfigXml::WriteRawCustomData(const QString& _name, const core::TStringList& _list)
{
    // The list is stored as one key per entry under "_name.<entry name>", after an empty write to
    // _name itself.
    WriteRawValue(_name, QString(), QString());
    for (int i = 0; i < _list.Count(); ++i)
        WriteRawValue(_name + QLatin1Char('.') + _list.Names(i), _list.ValueFromIndex(i),
                      QString());
}

QString TGIS_ConfigXml::fget_FileName() const
{
    return FXmlObj->FileName();
}

void TGIS_ConfigXml::fset_Section(const QString& _value)
{
    // The base records the name first; then the XML cursor moves to that element so reads and
    // writes follow it.
    TGIS_Config::fset_Section(_value);
    FXmlObj->SetActiveNode(_value);
}

void TGIS_ConfigXml::ClearRawZone(const QString& _name)
{
    FXmlObj->ClearZones(_name);
}

void TGIS_ConfigXml::ReadRawZone(const QString& _name, core::TStringList& _list)
{
    FXmlObj->ReadZoneValues(_name, _list);
    // Entries are stored encoded: decode them so that a backslash does not double on
    // every save.
    core::TStringList decoded;
    for (int i = 0; i < _list.Count(); ++i)
        decoded.Add(Decoded(_list[i]));
    // When nothing was read, _list is left as the caller passed it.
    if (decoded.Count() > 0)
        _list.Assign(decoded.ToStringList());
}

void TGIS_ConfigXml::WriteRawZone(const QString& _name, const core::TStringList& _list,
                                  const core::TStringList&)
{
    // An empty list writes nothing and does not mark the file for saving.
    if (_list.Count() == 0)
        return;
    FXmlObj->AddZone(_name);
    for (int i = 0; i < _list.Count(); ++i) {
        // An empty entry ends the written list: entries after it are not stored. Values are
        // numbered from 1.
        if (_list[i].isEmpty())
            break;
        FXmlObj->AddZoneValue(i + 1, ConstructParamString(_list[i]));
    }
    FMustSave = true;
}

void TGIS_ConfigXml::Reread()
{
    if (!FXmlObj)
        return;
    // Made before the old one goes: a file that no longer parses keeps the content.
    FXmlObj = std::make_unique<TGIS_XmlFile>(FXmlObj->FileName());
}

void TGIS_ConfigXml::Save()
{
    // The file is written through SaveWithBackup, under the name the XML object holds.
    SaveWithBackup(fget_FileName(), [this] { FXmlObj->UpdateFile(); });
}

void TGIS_ConfigXml::Lock() {}

void TGIS_ConfigXml::Unlock() {}

void TGIS_ConfigXml::SetLayer(TGIS_Layer* _layer)
{
    // A selection replaces a named top-level section, as in the INI form; otherwise
    // writes would still go to that section while reads follow the selection.
    FSection.clear();
    // In the plain form _layer is not consulted: the cursor goes to the layer element with empty
    // name and path. A null layer in the project form selects the viewer element.
    if (IsPlainForm())
        FXmlObj->AddLayer(QString(), QString());
    else if (_layer != nullptr) {
        // Project entries hold the encoded name (BuildProject writes it so); a file
        // written by hand may hold the plain one.
        FXmlObj->SetLayer(ConstructParamString(_layer->Name()));
        if (FXmlObj->ActiveLayer() == nullptr)
            FXmlObj->SetLayer(_layer->Name());
    } else
        FXmlObj->SetViewer();
    // Whatever was selected, the cursor ends on section 0 without forcing it to exist.
    SetSection(0, false);
}

void TGIS_ConfigXml::SetSubLayer(TGIS_Layer* _layer)
{
    FSection.clear();
    if (_layer != nullptr) {
        // The encoded name is tried first and the plain one second, as in SetLayer. A null layer
        // leaves the sublayer cursor where it was.
        FXmlObj->SetSubLayer(ConstructParamString(_layer->Name()));
        if (FXmlObj->ActiveSubLayer() == nullptr)
            FXmlObj->SetSubLayer(_layer->Name());
    }
    SetSubSection(0, false);
}

void TGIS_ConfigXml::AddSubLayer(TGIS_Layer*, int, int) {}

void TGIS_ConfigXml::SetGroup(TGIS_Layer* _layer)
{
    FSection.clear();
    // Looks the group up by its plain name, not the encoded one.
    if (_layer != nullptr)
        FXmlObj->SetGroup(_layer->Name());
}

bool TGIS_ConfigXml::SetSection(int _index, bool _force)
{
    return FXmlObj->SetSection(_index, _force);
}

bool TGIS_ConfigXml::SetSubSection(int _index, bool _force)
{
    return FXmlObj->SetSubSection(_index, _force);
}

bool TGIS_ConfigXml::SetGroupSection(int)
{
    // Groups have no numbered sections here: the group element stays the cursor.
    return false;
}

void TGIS_ConfigXml::ClearSections()
{
    FXmlObj->ClearSections();
    FMustSave = true;
}

void TGIS_ConfigXml::ClearSubSections()
{
    FXmlObj->ClearSubSections();
    FMustSave = true;
}

void TGIS_ConfigXml::ClearGroups()
{
    GIS_ASSERT(false);
}

void TGIS_ConfigXml::ClearActiveSection()
{
    FXmlObj->ClearActiveNode();
    FMustSave = true;
}

void TGIS_ConfigXml::ReadSectionValues(const QString& _name, core::TStringList& _list)
{
    FXmlObj->SetActiveNode(_name);
    // The paths start at the section; their values are looked up from the root.
    ReadNodeValuesFrom(_name, FXmlObj->Root(), _list);
    // The cursor ends at the root, not at the element selected before, so a caller reselects
    // before the next read.
    FXmlObj->SetRoot();
}

void TGIS_ConfigXml::SetStrings(const core::TStringList& _list)
{
    // Replaces the whole document with text lines; SaveProjectAs uses this and GetStrings to copy
    // a project kept in the same form.
    FXmlObj->SetStrings(_list);
}

void TGIS_ConfigXml::GetStrings(core::TStringList& _list)
{
    FXmlObj->GetStrings(_list);
}

// ---------------------------------------------------------------------------
// TGIS_ConfigProjectXml

TGIS_ConfigProjectXml::TGIS_ConfigProjectXml(TGIS_Layer* _layer, const QString& _path)
    : TGIS_ConfigXml(_path)
{
    SetLayer(_layer);
}

int TGIS_ConfigProjectXml::fget_PrjLayersCount()
{
    return FXmlObj->GetLayersCount();
}

QString TGIS_ConfigProjectXml::fget_PrjLayerName(int _index)
{
    // Entries are numbered from 1 here and from 0 in the XML object. The cursor stays on that
    // entry after the call.
    FXmlObj->SetLayer(_index - 1);
    return ParamString(FXmlObj->ReadAttribute(sName, QString()), QString());
}

QString TGIS_ConfigProjectXml::fget_PrjLayerPath(int _index)
{
    FXmlObj->SetLayer(_index - 1);
    return ParamString(FXmlObj->ReadAttribute(sPath, QString()), QString());
}

QString TGIS_ConfigProjectXml::fget_PrjLayerConfig(int _index)
{
    const QString path = fget_PrjLayerPath(_index);
    // Without a "Config" key this returns the layer's path. For example, "data/roads.shp?SHP" with
    // driver SHP is cut back to "data/roads.shp" by the viewer's ReadProject.
    return FXmlObj->ReadString(sConfig, path);
}

bool TGIS_ConfigProjectXml::fget_IsProject() const
{
    return true;
}

void TGIS_ConfigProjectXml::BuildProject(IGIS_Viewer* _viewer)
{
    GIS_ASSERT(_viewer != nullptr);
    // Starts from the root and makes sure the Viewer, Layers and Hierarchy elements exist before
    // anything is written under them.
    SetSection(QString());
    FXmlObj->AddSection(QStringLiteral("Viewer"));
    FXmlObj->AddSection(QStringLiteral("Layers"));
    FXmlObj->AddSection(QStringLiteral("Hierarchy"));

    // A layer's "Config" entry points at its own style file and nothing writes it
    // again: carry it over to the rebuilt entry of the same name.
    QHash<QString, QString> configs; // upper-cased stored name -> Config text
    // The first stored entry (from 1) of each upper-cased name that is not kept.
    QHash<QString, int> entries;
    const std::vector<int>& kept = KeptLayerEntries();
    const int count = FXmlObj->GetLayersCount();
    // A key cannot hold this text, so it marks "no Config entry" apart from an empty one.
    const QString absent = QStringLiteral("\x01");
    for (int i = 0; i < count; ++i) {
        FXmlObj->SetLayer(i);
        const QString key = core::UpperCaseAscii(FXmlObj->ReadAttribute(sName, QString()));
        // Needs KeptLayerEntries sorted ascending for binary_search. Kept entries give neither a
        // slot nor a Config entry.
        if (std::binary_search(kept.begin(), kept.end(), i + 1))
            continue;
        if (!entries.contains(key))
            entries.insert(key, i + 1);
        const QString config = FXmlObj->ReadString(sConfig, absent);
        if (config != absent && !configs.contains(key))
            configs.insert(key, config);
    }

    std::vector<TGIS_Layer*> live;
    std::vector<int> liveEntries;
    for (TGIS_Layer* layer : _viewer->Items()) {
        if (layer == nullptr || !layer->IsPersistent())
            continue;
        live.push_back(layer);
        // Looked up as SetLayer looks: the stored form of the name, else the plain one.
        int entry = entries.value(core::UpperCaseAscii(ConstructParamString(layer->Name())), 0);
        if (entry == 0)
            entry = entries.value(core::UpperCaseAscii(layer->Name()), 0);
        liveEntries.push_back(entry);
    }

    // Kept entries stay aside while the layers are written, so that a layer of
    // the same name does not write into one of them.
    std::vector<int> asideIndices;
    // Kept numbers beyond the current count have no element to set aside.
    for (const int k : kept)
        if (k <= count)
            asideIndices.push_back(k - 1);
    FXmlObj->SetAsideLayers(asideIndices);
    // Should a write below fail, the entries set aside still go back (at the end).
    struct PutBackOnError
    {
        TGIS_XmlFile& Xml;
        bool Done = false;
        // Runs during unwinding as well, so any error from putting the entries back is swallowed
        // instead of thrown from the destructor.
        ~PutBackOnError()
        {
            if (!Done)
                try {
                    Xml.PutBackLayers({});
                } catch (...) {
                }
        }
    } putBack{*FXmlObj};
    // Removes the layer elements not set aside; the layers are then written again from scratch.
    FXmlObj->ClearLayers();

    std::vector<int> keptPositions; // from 0, in the rebuilt list
    for (const RebuiltEntry& entry : RebuiltLayerOrder(liveEntries)) {
        if (entry.Live < 0) {
            if (entry.Kept <= count)
                keptPositions.push_back(FXmlObj->GetLayersCount() + int(keptPositions.size()));
            continue;
        }
        TGIS_Layer* layer = live[size_t(entry.Live)];
        const QString name = ConstructParamString(layer->Name());
        // The layer path is stored with its driver suffix, relative to this file, and encoded.
        FXmlObj->AddLayer(name, ConstructParamString(RelativeToConfig(layer->PathWithDriver())));
        const auto config = configs.constFind(core::UpperCaseAscii(name));
        // Copies the old Config only when the new element has none, so a value the layer wrote
        // itself takes precedence.
        if (config != configs.constEnd() && FXmlObj->ReadString(sConfig, absent) == absent)
            FXmlObj->WriteString(sConfig, *config);
        if (const TGIS_LayerList* subs = layer->SubLayers()) {
            for (int j = 0; j < subs->Count(); ++j) {
                const TGIS_Layer* sub = subs->Items(j);
                FXmlObj->AddSubLayer(ConstructParamString(sub->Name()),
                                     ConstructParamString(RelativeToConfig(sub->Path())));
            }
        }
    }
    // Set before PutBackLayers, so the destructor does not put the entries back a second time if
    // that call throws.
    putBack.Done = true;
    FXmlObj->PutBackLayers(keptPositions);
    std::vector<int> keptAfter;
    for (const int p : keptPositions)
        keptAfter.push_back(p + 1);
    // The kept entries are renumbered to their places in the rebuilt list, so AddHierarchy and the
    // next save still name the right elements.
    SetKeptLayerEntries(std::move(keptAfter));
    FMustSave = true;
}

TGIS_ConfigHierarchy TGIS_ConfigProjectXml::ReadHierarchyGroups()
{
    FXmlObj->SetHierarchy();
    TGIS_ConfigHierarchy result;
    // Only Node is filled; with Lines left empty, the viewer's AddHierarchy reads the groups
    // through LoadHierarchyFromXml.
    result.Node = FXmlObj->ActiveNode();
    return result;
}

void TGIS_ConfigProjectXml::WriteHierarchyGroups(IGIS_Viewer* _viewer)
{
    GIS_ASSERT(_viewer != nullptr);
    FXmlObj->ClearGroups();
    // Depth first, with a list: groups nest up to MaxDepth levels.
    struct Pending
    {
        const TGIS_HierarchyGroup* Group;
        IXMLNode* Parent; // null for a top-level group
    };
    std::vector<Pending> pending;
    const TGIS_HierarchyManager& hierarchy = _viewer->Hierarchy();
    // Pushed in reverse so that groups are popped, and written, in their stored order.
    for (int i = hierarchy.GroupsCount() - 1; i >= 0; --i)
        pending.push_back({hierarchy.Groups(i), nullptr});
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        // The element is created before its children are pushed, so each child is added under a
        // parent that already exists. The layer names are added right after their group and before
        // any nested group.
        IXMLNode* element = FXmlObj->AddGroup(p.Parent, p.Group);
        for (const QString& name : p.Group->LayerNames())
            FXmlObj->AddGroupLayer(name);
        for (int i = p.Group->GroupsCount() - 1; i >= 0; --i)
            pending.push_back({p.Group->Groups(i), element});
    }
    FMustSave = true;
}

// ---------------------------------------------------------------------------
// Entries as stored, for a save into the other form

namespace {

const QString sSections = QStringLiteral("Sections");
const QString sSublayers = QStringLiteral("Sublayers");

QString StoredAttribute(const IXMLNode* _node, const QString& _name)
{
    if (!_node->HasAttribute(_name))
        return QString();
    // The raw attribute text, not decoded. A missing attribute or an empty variant gives an empty
    // string.
    const core::Variant v = _node->fget_Attribute(_name);
    return v.IsEmpty() ? QString() : v.AsString();
}

} // namespace

std::vector<TGIS_ConfigPlace> TGIS_ConfigProjectXml::ReadPlaces(const IXMLNode* _owner,
                                                                const IXMLNode* _zones)
{
    const QStringList& zoneKeys = gis::detail::ZoneKeys();
    auto zonesOf = [&](const IXMLNode* _from, TGIS_ConfigPlace& _place) {
        if (_from == nullptr)
            return;
        for (const QString& zone : zoneKeys) {
            QStringList entries;
            for (const QString& stored : FXmlObj->ZoneValuesOf(_from, zone))
                entries.append(Decoded(stored));
            if (!entries.isEmpty())
                _place.Zones.emplace_back(zone, entries);
        }
    };
    std::vector<TGIS_ConfigPlace> places;
    // Returns one place per section element; section 0's zone lists come from _zones and the lists
    // of every later section from its own element.
    const std::vector<IXMLNode*> sections = FXmlObj->SectionElements(_owner);
    if (sections.empty()) {
        // Without sections, section 0 is read from the element itself.
        TGIS_ConfigPlace& place = places.emplace_back();
        // The element's own keys become section 0, without the zone lists and the Config, Sections
        // and Sublayers children.
        place.Keys =
            FXmlObj->LeafValues(_owner, zoneKeys + QStringList{sConfig, sSections, sSublayers});
        zonesOf(_zones, place);
        return places;
    }
    for (size_t k = 0; k < sections.size(); ++k) {
        TGIS_ConfigPlace& place = places.emplace_back();
        place.Keys = FXmlObj->LeafValues(sections[k], zoneKeys);
        zonesOf(k == 0 ? _zones : sections[k], place);
    }
    return places;
}

void TGIS_ConfigProjectXml::WritePlace(const TGIS_ConfigPlace& _place, bool _zones)
{
    for (const QString& line : _place.Keys) {
        // Only "key=value" lines with a non-empty key are written; "=x" and lines without "=" are
        // skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            FXmlObj->WriteString(line.left(eq), line.mid(eq + 1));
    }
    if (_zones)
        for (const auto& [zone, entries] : _place.Zones)
            WriteRawZone(zone, core::TStringList(entries), core::TStringList());
}

TGIS_ConfigPlace TGIS_ConfigProjectXml::ReadViewerPlace()
{
    FXmlObj->SetViewer();
    TGIS_ConfigPlace place;
    // Only plain keys are read here: the viewer place carries no zone lists.
    place.Keys = FXmlObj->LeafValues(FXmlObj->ActiveNode(), {});
    return place;
}

void TGIS_ConfigProjectXml::WriteViewerPlace(const TGIS_ConfigPlace& _place)
{
    FXmlObj->SetViewer();
    WritePlace(_place, true);
    FMustSave = true;
}

TGIS_ConfigEntry TGIS_ConfigProjectXml::ReadLayerEntry(int _index)
{
    TGIS_ConfigEntry entry;
    // The index counts from 1. A missing entry returns an empty TGIS_ConfigEntry.
    FXmlObj->SetLayer(_index - 1);
    const IXMLNode* layer = FXmlObj->ActiveLayer();
    if (layer == nullptr)
        return entry;
    // Name and path stay in their stored, encoded form here, unlike PrjLayerName and PrjLayerPath.
    entry.Name = FXmlObj->ReadAttribute(sName, QString());
    entry.Path = FXmlObj->ReadAttribute(sPath, QString());
    const QString absent = QStringLiteral("\x01");
    // Config is set only when the key exists, so an empty stored value is kept apart from a
    // missing one.
    if (const QString config = FXmlObj->ReadString(sConfig, absent); config != absent)
        entry.Config = config;
    entry.Sections = ReadPlaces(layer, layer);
    for (const IXMLNode* element : FXmlObj->SubLayerElements(layer)) {
        TGIS_ConfigEntry& sub = entry.Sublayers.emplace_back();
        sub.Name = StoredAttribute(element, sName);
        sub.Path = StoredAttribute(element, sPath);
        // A sublayer's section 0 shares its layer's zone lists.
        sub.Sections = ReadPlaces(element, nullptr);
    }
    return entry;
}

void TGIS_ConfigProjectXml::AppendLayerEntry(const TGIS_ConfigEntry& _entry)
{
    // Clears the section name, so the following writes go to the element the cursor is on and do
    // not recreate a named section.
    FSection.clear();
    FXmlObj->AppendLayer(_entry.Name, _entry.Path);
    if (_entry.Config)
        FXmlObj->WriteString(sConfig, *_entry.Config);
    for (size_t k = 0; k < _entry.Sections.size(); ++k) {
        // Forced, so the sections are created in order starting from 0.
        FXmlObj->SetSection(int(k), true);
        WritePlace(_entry.Sections[k], true);
    }
    for (const TGIS_ConfigEntry& sub : _entry.Sublayers) {
        FXmlObj->AppendSubLayer(sub.Name, sub.Path);
        for (size_t k = 0; k < sub.Sections.size(); ++k) {
            FXmlObj->SetSubSection(int(k), true);
            // Section 0's lists would land in the layer's: this form has no place for them.
            WritePlace(sub.Sections[k], k > 0);
        }
    }
    FMustSave = true;
}

// ---------------------------------------------------------------------------
// Hierarchy reading

namespace {

QString AttributeOf(const IXMLNode* _node, const QString& _name)
{
    if (!_node->HasAttribute(_name))
        return QString();
    const core::Variant v = _node->fget_Attribute(_name);
    return v.IsEmpty() ? QString() : v.AsString();
}

void ReadGroupState(TGIS_HierarchyGroup& _group, const IXMLNode* _element)
{
    if (_element->HasAttribute(QStringLiteral("Caption")))
        _group.SetCaption(AttributeOf(_element, QStringLiteral("Caption")));
    if (_element->HasAttribute(QStringLiteral("Collapsed")))
        _group.SetCollapsed(
            ParamBoolean(AttributeOf(_element, QStringLiteral("Collapsed")), _group.Collapsed()));
    if (_element->HasAttribute(QStringLiteral("Active")))
        _group.SetActive(
            ParamBoolean(AttributeOf(_element, QStringLiteral("Active")), _group.Active()));
}

/// Calls _visit(child) for each element child of _node, in order.
template <class Visit>
void ForEachElement(const IXMLNode* _node, Visit&& _visit)
{
    const IXMLNodeList* children = _node->ChildNodes();
    for (int i = 0; i < children->Count(); ++i)
        if (const IXMLNode* child = children->Get(i); child->NodeType() == ntElement)
            _visit(child);
}

void ReadGroupLayers(TGIS_HierarchyGroup& _group, const IXMLNode* _layers,
                     const IGIS_Viewer& _viewer, const TGIS_AbsentLayers& _absent)
{
    ForEachElement(_layers, [&](const IXMLNode* _entry) {
        const QString name = AttributeOf(_entry, sName);
        // A name without an open layer is kept only when it belongs to an entry that did not open;
        // any other name is dropped.
        if (TGIS_Layer* layer = _viewer.Get(name))
            _group.AddLayer(layer);
        else if (_absent.Contains(name))
            _group.AddAbsentLayer(name);
    });
}

/// Reads a group element into _group: its state, then its children in order, a
/// nested group wholly before the next child. Groups nest up to MaxDepth
/// levels: walked with a stack, not by recursion.
void ReadGroup(TGIS_HierarchyGroup& _group, const IXMLNode* _element, const IGIS_Viewer& _viewer,
               const TGIS_AbsentLayers& _absent)
{
    struct Frame
    {
        TGIS_HierarchyGroup* Group;
        const IXMLNodeList* Children;
        // The children are read in document order, one per step, so a nested group is read wholly
        // before the next sibling.
        int Next; // child to read next
    };
    ReadGroupState(_group, _element);
    std::vector<Frame> stack{{&_group, _element->ChildNodes(), 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Once a frame's children are all read, its parent group resumes at the child it had
        // reached.
        if (top.Next >= top.Children->Count()) {
            stack.pop_back();
            continue;
        }
        const IXMLNode* child = top.Children->Get(top.Next++);
        if (child->NodeType() != ntElement)
            continue;
        if (child->NodeName() == QLatin1String("Group")) {
            const QString name = AttributeOf(child, sName);
            // An unnamed group is skipped together with everything inside it.
            if (name.isEmpty())
                continue;
            TGIS_HierarchyGroup* nested = top.Group->CreateGroup(name);
            ReadGroupState(*nested, child);
            stack.push_back({nested, child->ChildNodes(), 0}); // top is stale from here
        } else if (child->NodeName() == QLatin1String("Layers")) {
            // Other elements, such as the state attributes' own children, are ignored.
            ReadGroupLayers(*top.Group, child, _viewer, _absent);
        }
    }
}

} // namespace

void LoadHierarchyFromXml(TGIS_HierarchyManager& _hierarchy, const IXMLNode* _element,
                          const IGIS_Viewer& _viewer, const TGIS_AbsentLayers& _absent)
{
    // No element means no groups are read; the hierarchy stays as the caller left it.
    if (_element == nullptr)
        return;
    const IXMLNodeList* children = _element->ChildNodes();
    for (int i = 0; i < children->Count(); ++i) {
        const IXMLNode* groups = children->Get(i);
        if (groups->NodeType() != ntElement || groups->NodeName() != QLatin1String("Groups"))
            continue;
        ForEachElement(groups, [&](const IXMLNode* _item) {
            const QString name = AttributeOf(_item, sName);
            if (!name.isEmpty())
                ReadGroup(*_hierarchy.CreateGroup(name), _item, _viewer, _absent);
        });
        // Only the first Groups element is read; any later one is ignored.
        break;
    }
}
