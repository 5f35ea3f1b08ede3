/*
 * Backs an XML configuration with one document whose root, created as "GIS" when absent, holds
 * "Viewer", "Layers", "Hierarchy" and free sections. A cursor, FActiveNode, is placed by the Set
 * and Add methods, and every key read or write is relative to it, with dotted keys becoming nested
 * elements. FActiveLayer, FActiveSubLayer, FActiveGroup and FActiveZone remember further
 * positions. Each removal goes through ForgetReferencesWithin, so neither they nor the group-child
 * cache point into a removed subtree. Layer lookups by name and by position use an index of the
 * "Layers" element, built on demand by IndexLayers and dropped by ForgetLayerIndex whenever its
 * children may change.
 */
#include "GisXmlFiles.h"

#include "GisXmlDoc.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "gis/GisHierarchy.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <vector>

namespace {

const QString sGis = QStringLiteral("GIS");
const QString sViewer = QStringLiteral("Viewer");
const QString sLayers = QStringLiteral("Layers");
const QString sLayer = QStringLiteral("Layer");
const QString sSections = QStringLiteral("Sections");
const QString sSection = QStringLiteral("Section");
const QString sSublayers = QStringLiteral("Sublayers");
const QString sSublayer = QStringLiteral("Sublayer");
const QString sHierarchy = QStringLiteral("Hierarchy");
const QString sGroups = QStringLiteral("Groups");
const QString sGroup = QStringLiteral("Group");
const QString sZone = QStringLiteral("Zone");
const QString sName = QStringLiteral("Name");
const QString sPath = QStringLiteral("Path");

bool IsElement(const IXMLNode* _node, QStringView _name)
{
    return _node != nullptr && _node->NodeType() == ntElement && _node->NodeName() == _name;
}

bool IsElement(const IXMLNode* _node)
{
    return _node != nullptr && _node->NodeType() == ntElement;
}

/// A single-level key: no "." or only a leading one.
bool IsSingleLevel(const QString& _name)
{
    // A dot index of -1 means no dot and 0 a leading one, so ".a" is looked up as one element
    // literally named ".a" while "a.b" is split.
    const qsizetype dot = _name.indexOf(QLatin1Char('.'));
    return dot <= 0;
}

QString AttributeText(const IXMLNode* _node, const QString& _name, const QString& _default)
{
    // A missing attribute gives _default, while a present but empty one gives the empty string.
    if (_node == nullptr || _node->NodeType() != ntElement || !_node->HasAttribute(_name))
        return _default;
    const core::Variant v = _node->fget_Attribute(_name);
    return v.IsEmpty() ? QString() : v.AsString();
}

bool NameMatches(const IXMLNode* _node, const QString& _name)
{
    // An element without a "Name" attribute matches only an empty _name.
    return IsElement(_node) && core::SameText(AttributeText(_node, sName, QString()), _name);
}

/// The first element child named _name of _node (null when none).
IXMLNode* ChildElement(const IXMLNode* _node, QStringView _name)
{
    if (_node == nullptr)
        return nullptr;
    const IXMLNodeList* children = _node->ChildNodes();
    for (int i = 0; i < children->Count(); ++i) {
        IXMLNode* child = children->Get(i);
        if (IsElement(child, _name))
            return child;
    }
    return nullptr;
}

/// The _index-th element child named _name (null when there are fewer).
IXMLNode* NthChildElement(const IXMLNode* _node, const QString& _name, int _index)
{
    if (_node == nullptr || _index < 0)
        return nullptr;
    const IXMLNodeList* children = _node->ChildNodes();
    for (int i = 0; i < children->Count(); ++i) {
        IXMLNode* child = children->Get(i);
        // The count goes down only on matching elements: _index 1 skips the first "Section"
        // element and returns the second.
        if (IsElement(child, _name) && _index-- == 0)
            return child;
    }
    return nullptr;
}

// Unlike AppendChild, this does not drop the layer index; AddLayer updates the index itself after
// using it on "Layers".
IXMLNode* AppendElement(IXMLNode* _parent, const QString& _name)
{
    return _parent->AddChild(_name, -1);
}

/// Splits a dotted key as QString::split(".") would, without copying its parts:
/// Next gives each part but the last, Last the rest.
class KeyParts
{
public:
    explicit KeyParts(const QString& _name) : FRest(_name) {}
    // For "a.b.c", Next gives "a" and then "b", and Last gives "c"; the parts are views into the
    // key, which must outlive this object.
    bool Next(QStringView& _part)
    {
        const qsizetype dot = FRest.indexOf(u'.');
        if (dot < 0)
            return false;
        _part = FRest.left(dot);
        FRest = FRest.mid(dot + 1);
        return true;
    }
    QStringView Last() const { return FRest; }

private:
    QStringView FRest;
};

// Only a CDATA section as the first child is taken as the value; otherwise the element's Text is
// used.
QString KeyValue(const IXMLNode* _element)
{
    const IXMLNodeList* children = _element->ChildNodes();
    if (children->Count() > 0) {
        const IXMLNode* first = children->Get(0);
        if (first->NodeType() == ntCData) {
            const core::Variant v = first->NodeValue();
            return v.IsEmpty() ? QString() : v.AsString();
        }
    }
    return _element->Text();
}

std::unique_ptr<IXMLDocument> DocumentOf(const QString& _xml)
{
    std::unique_ptr<IXMLDocument> doc = NewXMLDocument();
    // Blank text is a new, empty configuration: there is nothing it could lose.
    if (!core::Trim(_xml).isEmpty())
        doc->LoadFromXML(_xml);
    return doc;
}

void EnsureRoot(IXMLDocument& _doc)
{
    // An empty or blank document gets a "GIS" root, so FRoot is never null after construction or
    // SetStrings.
    if (_doc.DocumentElement() == nullptr)
        _doc.SetDocumentElement(_doc.CreateNode(sGis, ntElement, QString()));
}

} // namespace

TGIS_XmlFile::TGIS_XmlFile(const QString& _fileName) : FFileName(_fileName), FDoc(NewXMLDocument())
{
    // Whatever is there must load, so that it is never saved over: an empty file
    // has no root element, and a pipe or a device is refused before it is opened.
    if (core::SafePathExists(_fileName))
        FDoc->LoadFromFile(_fileName);
    EnsureRoot(*FDoc);
    // FRoot belongs to FDoc and has to be taken again whenever the document is replaced, as
    // SetStrings does.
    FRoot = FDoc->DocumentElement();
}

TGIS_XmlFile::~TGIS_XmlFile() = default;

// A node counts as within itself.
bool TGIS_XmlFile::IsWithin(const IXMLNode* _node, const IXMLNode* _ancestor)
{
    for (const IXMLNode* n = _node; n != nullptr; n = n->ParentNode())
        if (n == _ancestor)
            return true;
    return false;
}

// With _includeNode true the node itself is being removed; with false only its children go, so
// references to the node itself stay valid.
void TGIS_XmlFile::ForgetReferencesWithin(const IXMLNode* _node, bool _includeNode)
{
    // Every removal passes here: the layer index may hold a removed element when
    // the removal takes a layer or the list itself (not for keys within a layer).
    if (oIndexedLayers != nullptr && ((_includeNode && _node->ParentNode() == oIndexedLayers) ||
                                      IsWithin(oIndexedLayers, _node)))
        ForgetLayerIndex();
    // A reference into a removed subtree would dangle.
    for (IXMLNode** ref :
         {&FActiveNode, &FActiveLayer, &FActiveSubLayer, &FActiveGroup, &FActiveZone, &oGroupChild})
        if (*ref != nullptr && (_includeNode || *ref != _node) && IsWithin(*ref, _node))
            *ref = nullptr;
}

void TGIS_XmlFile::ResetReferences()
{
    // Only the cursor and remembered positions are cleared; the layer index and oAside are handled
    // by the caller.
    FActiveNode = nullptr;
    FActiveLayer = nullptr;
    FActiveSubLayer = nullptr;
    FActiveGroup = nullptr;
    FActiveZone = nullptr;
    oGroupChild = nullptr;
}

void TGIS_XmlFile::UpdateFile()
{
    FDoc->SaveToFile(FFileName);
}

void TGIS_XmlFile::GetStrings(core::TStringList& _list) const
{
    // The document text is appended to _list, which is not cleared.
    core::TStringList lines;
    lines.SetText(FDoc->SaveToXML());
    _list.AddStrings(lines);
}

void TGIS_XmlFile::SetStrings(const core::TStringList& _list)
{
    // Parse into a new document first: a failing parse keeps the old one.
    std::unique_ptr<IXMLDocument> doc = DocumentOf(_list.Text());
    EnsureRoot(*doc);
    // The index holds elements of the old document, so it goes before that document does.
    ForgetLayerIndex();
    FDoc = std::move(doc);
    oAside = nullptr; // it went with the old document
    FRoot = FDoc->DocumentElement();
    ResetReferences();
}

// ---- lookups ----------------------------------------------------------------

IXMLNode* TGIS_XmlFile::FindChild(IXMLNode* _node, const QString& _name) const
{
    // A null _node means the root.
    return ChildElement(_node ? _node : FRoot, _name);
}

// A one-entry cache of the last child found for the first step of a dotted key from the cursor:
// "Brush.Color" then "Brush.Style" scans for "Brush" once. Misses are not cached, so a lookup that
// finds nothing scans again.
IXMLNode* TGIS_XmlFile::GroupChild(const IXMLNode* _parent, QStringView _part) const
{
    if (oGroupChild != nullptr && _parent == oGroupParent && _part == oGroupName)
        return oGroupChild;
    IXMLNode* child = ChildElement(_parent, _part);
    if (child != nullptr) {
        oGroupParent = _parent;
        oGroupName = _part.toString();
        oGroupChild = child;
    }
    return child;
}

IXMLNode* TGIS_XmlFile::FindOrAddChild(IXMLNode* _node, const QString& _name)
{
    IXMLNode* parent = _node ? _node : FRoot;
    if (parent == nullptr)
        return nullptr;
    IXMLNode* found = ChildElement(parent, _name);
    return found ? found : AppendChild(parent, _name);
}

// Only appends under the indexed "Layers" element can change names or positions the index holds.
IXMLNode* TGIS_XmlFile::AppendChild(IXMLNode* _parent, const QString& _name)
{
    if (_parent == oIndexedLayers)
        ForgetLayerIndex();
    return AppendElement(_parent, _name);
}

void TGIS_XmlFile::ForgetLayerIndex()
{
    oIndexedLayers = nullptr;
    oLayerIndex.clear();
    oLayerOrder.clear();
}

// The key is the ASCII upper case of "Name", and the first element of a name wins. Every element
// child is indexed by name, but only "Layer" elements get a position. Example: Layer(a), Foo(b),
// Layer(A) gives names A → first Layer, B → Foo, and order [Layer a, Layer A].
void TGIS_XmlFile::IndexLayers(IXMLNode* _layers)
{
    // Projects look every layer up by name and by position on open and on save:
    // index them once.
    if (_layers == oIndexedLayers)
        return;
    oLayerIndex.clear();
    oLayerOrder.clear();
    const IXMLNodeList* children = _layers->ChildNodes();
    for (int i = 0; i < children->Count(); ++i) {
        IXMLNode* child = children->Get(i);
        if (!IsElement(child))
            continue;
        const QString key = core::UpperCaseAscii(AttributeText(child, sName, QString()));
        if (!oLayerIndex.contains(key))
            oLayerIndex.insert(key, child);
        if (IsElement(child, sLayer))
            oLayerOrder.push_back(child);
    }
    oIndexedLayers = _layers;
}

IXMLNode* TGIS_XmlFile::FindLayer(const QString& _name)
{
    // The lookup creates "Layers" under the root when it is missing.
    IndexLayers(FindOrAddChild(nullptr, sLayers));
    return oLayerIndex.value(core::UpperCaseAscii(_name), nullptr);
}

IXMLNode* TGIS_XmlFile::FindSubLayer(const QString& _name)
{
    if (FActiveLayer == nullptr)
        return nullptr;
    // Looking up a sublayer creates the current layer's "Sublayers" element when it is missing.
    const IXMLNode* subs = FindOrAddChild(FActiveLayer, sSublayers);
    const IXMLNodeList* children = subs->ChildNodes();
    for (int i = 0; i < children->Count(); ++i)
        if (IXMLNode* child = children->Get(i); NameMatches(child, _name))
            return child;
    return nullptr;
}

IXMLNode* TGIS_XmlFile::FindGroup(const QString& _name)
{
    // Also creates "Hierarchy" and "Groups" when missing.
    IXMLNode* groups = FindOrAddChild(FindOrAddChild(nullptr, sHierarchy), sGroups);
    // Depth first, with a list: groups nest up to MaxDepth levels.
    std::vector<IXMLNode*> pending;
    auto pushGroups = [&](const IXMLNode* _parent) {
        const IXMLNodeList* children = _parent->ChildNodes();
        // Children are pushed last to first, so they pop in document order: the search is
        // pre-order and the first match in the document wins.
        for (int i = children->Count() - 1; i >= 0; --i)
            if (IXMLNode* child = children->Get(i); IsElement(child, sGroup))
                pending.push_back(child);
    };
    pushGroups(groups);
    while (!pending.empty()) {
        IXMLNode* group = pending.back();
        pending.pop_back();
        if (NameMatches(group, _name))
            return group;
        pushGroups(group);
    }
    return nullptr;
}

IXMLNode* TGIS_XmlFile::FindGroupLayer(const QString& _name)
{
    if (FActiveGroup == nullptr)
        return nullptr;
    // Creates the active group's "Layers" element when it is missing.
    const IXMLNode* layers = FindOrAddChild(FActiveGroup, sLayers);
    const IXMLNodeList* children = layers->ChildNodes();
    for (int i = 0; i < children->Count(); ++i)
        if (IXMLNode* child = children->Get(i); NameMatches(child, _name))
            return child;
    return nullptr;
}

// ---- cursor -------------------------------------------------------------------

void TGIS_XmlFile::SetRoot()
{
    // Only the cursor moves; the current layer stays.
    FActiveNode = FRoot;
}

void TGIS_XmlFile::SetViewer()
{
    FActiveNode = FindOrAddChild(nullptr, sViewer);
    // Clearing the layer makes section calls fail and makes zones fall back to the root.
    FActiveLayer = nullptr;
}

void TGIS_XmlFile::SetHierarchy()
{
    // No element is created: without "Hierarchy" the cursor is null, reads give their defaults and
    // writes are dropped.
    FActiveNode = FindChild(nullptr, sHierarchy);
    FActiveLayer = nullptr;
}

void TGIS_XmlFile::SetActiveNode(const QString& _name)
{
    // An empty name leaves no cursor, so later keys are ignored.
    FActiveNode = _name.isEmpty() ? nullptr : FindOrAddChild(nullptr, _name);
}

void TGIS_XmlFile::AddSection(const QString& _name)
{
    FActiveNode = FindOrAddChild(nullptr, _name);
}

void TGIS_XmlFile::AddSubSection(const QString& _section, const QString& _name)
{
    // A new element is appended each call, even when one of that name already exists under the
    // section.
    FActiveNode = AppendChild(FindOrAddChild(nullptr, _section), _name);
}

// ---- layers, sublayers, sections ------------------------------------------------

int TGIS_XmlFile::GetLayersCount()
{
    // Counts only "Layer" elements, the positions SetLayer(int) accepts.
    IndexLayers(FindOrAddChild(nullptr, sLayers));
    return int(oLayerOrder.size());
}

void TGIS_XmlFile::SetLayer(const QString& _name)
{
    FActiveLayer = FindLayer(_name);
    FActiveNode = FActiveLayer;
}

void TGIS_XmlFile::SetLayer(int _index)
{
    IndexLayers(FindOrAddChild(nullptr, sLayers));
    FActiveLayer =
        _index >= 0 && _index < int(oLayerOrder.size()) ? oLayerOrder[size_t(_index)] : nullptr;
    FActiveNode = FActiveLayer;
}

void TGIS_XmlFile::AddLayer(const QString& _name, const QString& _path)
{
    // An empty name selects or creates a "Layer" element directly under the root, not under
    // "Layers", and ignores _path.
    if (_name.isEmpty()) {
        FActiveLayer = FindOrAddChild(nullptr, sLayer);
    } else {
        SetLayer(_name);
        // A layer found by name keeps its existing "Path"; only a new one gets _path.
        if (FActiveLayer == nullptr) {
            FActiveLayer = AppendElement(FindOrAddChild(nullptr, sLayers), sLayer);
            FActiveLayer->fset_Attribute(sName, _name);
            FActiveLayer->fset_Attribute(sPath, _path);
            // AppendElement left the index in place, so the new layer is added to it rather than
            // forcing a rebuild.
            if (oIndexedLayers != nullptr) {
                oLayerIndex.insert(core::UpperCaseAscii(_name), FActiveLayer);
                oLayerOrder.push_back(FActiveLayer);
            }
        }
    }
    FActiveNode = FActiveLayer;
}

void TGIS_XmlFile::ClearLayers()
{
    // "Layers" itself stays. IsWithin counts it as within itself, so the layer index is dropped
    // too.
    IXMLNode* layers = FindOrAddChild(nullptr, sLayers);
    ForgetReferencesWithin(layers, false);
    layers->ChildNodes()->Clear();
}

// Positions count "Layer" elements, and out-of-range ones are skipped. The elements taken go to
// the detached oAside node in the order of _indices, for PutBackLayers to return. The index is
// dropped first because positions change.
void TGIS_XmlFile::SetAsideLayers(const std::vector<int>& _indices)
{
    IXMLNode* layers = FindOrAddChild(nullptr, sLayers);
    IndexLayers(layers);
    std::vector<IXMLNode*> taken;
    for (const int i : _indices)
        if (i >= 0 && i < int(oLayerOrder.size()))
            taken.push_back(oLayerOrder[size_t(i)]);
    if (taken.empty())
        return;
    if (oAside == nullptr)
        oAside = FDoc->CreateNode(sLayers);
    ForgetLayerIndex();
    for (IXMLNode* layer : taken) {
        ForgetReferencesWithin(layer, true);
        oAside->ChildNodes()->Add(layer);
    }
}

// Each position takes oAside's first element and inserts it before the position-th "Layer" of the
// list as it now stands, or appends it. Example: [A,B,C] with aside [X,Y] and positions {1,3}
// gives [A,X,B,C], then [A,X,B,Y,C].
void TGIS_XmlFile::PutBackLayers(const std::vector<int>& _positions)
{
    if (oAside == nullptr)
        return;
    IXMLNode* layers = FindOrAddChild(nullptr, sLayers);
    IXMLNodeList* children = layers->ChildNodes();
    ForgetLayerIndex();
    for (const int position : _positions) {
        if (oAside->ChildNodes()->Count() == 0)
            break;
        IXMLNode* layer = oAside->ChildNodes()->Get(0);
        // The child index of the position-th "Layer" element, if there is one.
        int at = -1;
        for (int i = 0, n = 0; i < children->Count(); ++i)
            if (IsElement(children->Get(i), sLayer) && n++ == position) {
                at = i;
                break;
            }
        if (at >= 0)
            children->Insert(at, layer);
        else
            children->Add(layer);
    }
    // Any left over (fewer positions than layers) still belong to the list.
    while (oAside->ChildNodes()->Count() > 0)
        children->Add(oAside->ChildNodes()->Get(0));
}

void TGIS_XmlFile::AppendLayer(const QString& _name, const QString& _path)
{
    // Always a new element, even for a name already present; AppendChild drops the index.
    FActiveLayer = AppendChild(FindOrAddChild(nullptr, sLayers), sLayer);
    FActiveLayer->fset_Attribute(sName, _name);
    FActiveLayer->fset_Attribute(sPath, _path);
    FActiveNode = FActiveLayer;
}

void TGIS_XmlFile::AppendSubLayer(const QString& _name, const QString& _path)
{
    // Without a current layer nothing changes, the cursor included.
    if (FActiveLayer == nullptr)
        return;
    FActiveSubLayer = AppendChild(FindOrAddChild(FActiveLayer, sSublayers), sSublayer);
    FActiveSubLayer->fset_Attribute(sName, _name);
    FActiveSubLayer->fset_Attribute(sPath, _path);
    FActiveNode = FActiveSubLayer;
}

void TGIS_XmlFile::SetSubLayer(const QString& _name)
{
    FActiveSubLayer = FindSubLayer(_name);
    FActiveNode = FActiveSubLayer;
}

void TGIS_XmlFile::AddSubLayer(const QString& _name, const QString& _path)
{
    SetSubLayer(_name);
    // Without a current layer there is no sublayer list to add to.
    if (FActiveSubLayer == nullptr && FActiveLayer != nullptr) {
        FActiveSubLayer = AppendChild(FindOrAddChild(FActiveLayer, sSublayers), sSublayer);
        FActiveSubLayer->fset_Attribute(sName, _name);
        FActiveSubLayer->fset_Attribute(sPath, _path);
    }
    // Without a current layer the sublayer and the cursor both end up null.
    FActiveNode = FActiveSubLayer;
}

// A null owner leaves the cursor unchanged. A missing section with _force appends exactly one
// "Section" however far _index lies beyond the count, and still returns false. Without _force the
// cursor stays where it was.
bool TGIS_XmlFile::SelectSection(IXMLNode* _owner, int _index, bool _force)
{
    if (_owner == nullptr)
        return false;
    IXMLNode* sections = FindOrAddChild(_owner, sSections);
    if (IXMLNode* section = NthChildElement(sections, sSection, _index)) {
        FActiveNode = section;
        return true;
    }
    if (_force)
        FActiveNode = AppendChild(sections, sSection);
    return false;
}

bool TGIS_XmlFile::SetSection(int _index, bool _force)
{
    return SelectSection(FActiveLayer, _index, _force);
}

bool TGIS_XmlFile::SetSubSection(int _index, bool _force)
{
    return SelectSection(FActiveSubLayer, _index, _force);
}

// Every "Section" after the first is deleted, scanning from the end and stopping at the first, and
// other children stay. Example: [S0, X, S1, S2] becomes [S0, X].
void TGIS_XmlFile::ClearSectionsOf(IXMLNode* _owner)
{
    IXMLNode* sections = ChildElement(_owner, sSections);
    if (sections == nullptr)
        return;
    IXMLNodeList* children = sections->ChildNodes();
    const IXMLNode* first = ChildElement(sections, sSection);
    for (int i = children->Count() - 1; i >= 0; --i) {
        IXMLNode* child = children->Get(i);
        if (child == first)
            break;
        if (IsElement(child, sSection)) {
            ForgetReferencesWithin(child, true);
            children->Delete(i);
        }
    }
}

void TGIS_XmlFile::ClearSections()
{
    ClearSectionsOf(FActiveLayer);
}

void TGIS_XmlFile::ClearSubSections()
{
    ClearSectionsOf(FActiveSubLayer);
}

void TGIS_XmlFile::ClearActiveNode()
{
    if (FActiveNode == nullptr)
        return;
    // The cursor itself stays valid and is left on the now empty element.
    ForgetReferencesWithin(FActiveNode, false);
    IXMLNodeList* children = FActiveNode->ChildNodes();
    for (int i = children->Count() - 1; i >= 0; --i)
        children->Delete(i);
}

// ---- groups -----------------------------------------------------------------------

void TGIS_XmlFile::SetGroup(const QString& _name)
{
    FActiveGroup = FindGroup(_name);
    FActiveNode = FActiveGroup;
}

// FindGroup searches the whole hierarchy, so an existing group of that name is updated where it
// is, whatever _root says. Only a new group goes under _root, or under "Groups" when _root is
// null. Caption, Collapsed and Active are rewritten on every call.
IXMLNode* TGIS_XmlFile::AddGroup(IXMLNode* _root, const TGIS_HierarchyGroup* _group)
{
    SetGroup(_group->Name());
    if (FActiveGroup == nullptr) {
        IXMLNode* parent =
            _root ? _root : FindOrAddChild(FindOrAddChild(nullptr, sHierarchy), sGroups);
        FActiveGroup = AppendChild(parent, sGroup);
        FActiveGroup->fset_Attribute(sName, _group->Name());
    }
    FActiveGroup->fset_Attribute(QStringLiteral("Caption"), _group->Caption());
    FActiveGroup->fset_Attribute(QStringLiteral("Collapsed"), core::Variant(_group->Collapsed()));
    FActiveGroup->fset_Attribute(QStringLiteral("Active"), core::Variant(_group->Active()));
    FActiveNode = FActiveGroup;
    return FActiveGroup;
}

void TGIS_XmlFile::AddGroupLayer(const QString& _name)
{
    // Without an active group the cursor ends up null.
    FActiveNode = FindGroupLayer(_name);
    if (FActiveNode == nullptr && FActiveGroup != nullptr) {
        FActiveNode = AppendChild(FindOrAddChild(FActiveGroup, sLayers), sLayer);
        FActiveNode->fset_Attribute(sName, _name);
    }
}

void TGIS_XmlFile::ClearGroups()
{
    IXMLNode* groups = FindOrAddChild(FindOrAddChild(nullptr, sHierarchy), sGroups);
    ForgetReferencesWithin(groups, false);
    groups->ChildNodes()->Clear();
}

// ---- keys and attributes ------------------------------------------------------------

QString TGIS_XmlFile::ReadString(const QString& _name, const QString& _value) const
{
    // Without a cursor every read gives _value. For "Brush.Color" the first step goes through
    // GroupChild and the rest through first element children; any missing step gives _value.
    if (FActiveNode == nullptr)
        return _value;
    const IXMLNode* node = FActiveNode;
    QStringView last = _name;
    if (!IsSingleLevel(_name)) {
        KeyParts parts(_name);
        for (QStringView part; parts.Next(part);) {
            // The cache serves only the step leaving the cursor, which is the one repeated across
            // keys of one section.
            node = node == FActiveNode ? GroupChild(node, part) : ChildElement(node, part);
            if (node == nullptr)
                return _value;
        }
        last = parts.Last();
    }
    const IXMLNode* element = ChildElement(node, last);
    return element ? KeyValue(element) : _value;
}

// Missing elements along a dotted key are created, so writing "Brush.Color" to an empty section
// makes <Brush><Color> and sets its text.
void TGIS_XmlFile::WriteString(const QString& _name, const QString& _value)
{
    if (FActiveNode == nullptr)
        return;
    IXMLNode* node = FActiveNode;
    QStringView last = _name;
    if (!IsSingleLevel(_name)) {
        KeyParts parts(_name);
        for (QStringView part; parts.Next(part);) {
            IXMLNode* child =
                node == FActiveNode ? GroupChild(node, part) : ChildElement(node, part);
            node = child ? child : AppendChild(node, part.toString());
        }
        last = parts.Last();
    }
    IXMLNode* element = ChildElement(node, last);
    if (element == nullptr)
        element = AppendChild(node, last.toString());
    // A text replaces the element's children: the remembered group may be one.
    if (oGroupChild != nullptr && oGroupChild != element && IsWithin(oGroupChild, element))
        oGroupChild = nullptr;
    element->SetText(_value);
}

void TGIS_XmlFile::WriteXML(const QString& _name, const QString& _xml)
{
    if (FActiveNode == nullptr)
        return;
    // The name is used as it stands, without splitting at dots.
    IXMLNode* element = ChildElement(FActiveNode, _name);
    if (element == nullptr)
        element = AppendChild(FActiveNode, _name);
    if (oGroupChild != nullptr && oGroupChild != element && IsWithin(oGroupChild, element))
        oGroupChild = nullptr;
    element->SetText(_xml);
}

// Only one element is deleted: the last child of that name. Reads take the first, so with
// duplicates the one read stays.
void TGIS_XmlFile::DeleteKey(const QString& _name)
{
    if (FActiveNode == nullptr)
        return;
    IXMLNode* node = FActiveNode;
    QStringView last = _name;
    if (!IsSingleLevel(_name)) {
        KeyParts parts(_name);
        for (QStringView part; parts.Next(part);) {
            node = node == FActiveNode ? GroupChild(node, part) : ChildElement(node, part);
            if (node == nullptr)
                return;
        }
        last = parts.Last();
    }
    IXMLNodeList* children = node->ChildNodes();
    for (int i = children->Count() - 1; i >= 0; --i) {
        const IXMLNode* child = children->Get(i);
        if (child->NodeType() == ntElement && child->NodeName() == last) {
            ForgetReferencesWithin(children->Get(i), true);
            children->Delete(i);
            return;
        }
    }
}

// The start is the root's child _name without a cursor, otherwise the cursor itself when so named,
// else its child. Every descendant element is listed pre-order as a dotted path:
// <A><B><C/></B><D/></A> gives "B", "B.C", "D".
void TGIS_XmlFile::GetNodes(const QString& _name, core::TStringList& _list) const
{
    _list.Clear();
    const IXMLNode* start = nullptr;
    if (FActiveNode == nullptr)
        start = FindChild(nullptr, _name);
    else if (FActiveNode->NodeName() == _name)
        start = FActiveNode;
    else
        start = ChildElement(FActiveNode, _name);
    if (start == nullptr)
        return;
    std::function<void(const IXMLNode*, const QString&)> visit = [&](const IXMLNode* _node,
                                                                     const QString& _prefix) {
        const IXMLNodeList* children = _node->ChildNodes();
        for (int i = 0; i < children->Count(); ++i) {
            const IXMLNode* child = children->Get(i);
            if (!IsElement(child))
                continue;
            const QString path = _prefix.isEmpty() ? child->NodeName()
                                                   : _prefix + QLatin1Char('.') + child->NodeName();
            _list.Add(path);
            visit(child, path);
        }
    };
    visit(start, QString());
}

// Lists the same paths as GetNodes from the same start. Each path is also looked up from the
// element reached by walking _base from _from, and _visit gets that element's value, or null where
// the lookup finds nothing.
void TGIS_XmlFile::VisitNodeValues(
    const QString& _name, const QString& _base, const IXMLNode* _from,
    const std::function<void(const QString&, const QString*)>& _visit) const
{
    const IXMLNode* start = nullptr;
    if (FActiveNode == nullptr)
        start = FindChild(nullptr, _name);
    else if (FActiveNode->NodeName() == _name)
        start = FActiveNode;
    else
        start = ChildElement(FActiveNode, _name);
    if (start == nullptr)
        return;

    // The first element child of each name, per element asked (ReadString's
    // lookup, without scanning the children again for every path).
    QHash<const IXMLNode*, QHash<QString, const IXMLNode*>> firsts;
    auto firstChild = [&](const IXMLNode* _node, const QString& _child) -> const IXMLNode* {
        auto it = firsts.find(_node);
        if (it == firsts.end()) {
            QHash<QString, const IXMLNode*> map;
            const IXMLNodeList* children = _node->ChildNodes();
            for (int i = 0; i < children->Count(); ++i) {
                const IXMLNode* c = children->Get(i);
                if (IsElement(c) && !map.contains(c->NodeName()))
                    map.insert(c->NodeName(), c);
            }
            it = firsts.insert(_node, std::move(map));
        }
        return it->value(_child, nullptr);
    };
    // ReadString splits the whole key at every ".", names with a "." included.
    auto walk = [&](const IXMLNode* _node, const QString& _part) -> const IXMLNode* {
        if (_node == nullptr)
            return nullptr;
        if (!_part.contains(QLatin1Char('.')))
            return firstChild(_node, _part);
        for (const QString& p : _part.split(QLatin1Char('.'))) {
            _node = firstChild(_node, p);
            if (_node == nullptr)
                return nullptr;
        }
        return _node;
    };
    // With a null _from every lookup is null, so _visit only sees the paths.
    const IXMLNode* base = _from ? walk(_from, _base) : nullptr;

    struct Frame
    {
        const IXMLNode* node;
        const IXMLNode* found; // what the lookup of the node's path finds
        int next;
        qsizetype pathSize; // length of the path to the node
    };
    // Each frame records its own path length; a child's path is the parent's prefix, restored by
    // truncate. After "B.C", returning to B's sibling D truncates to "" and gives "D".
    std::vector<Frame> stack{Frame{start, base, 0, 0}};
    QString path;
    while (!stack.empty()) {
        Frame& f = stack.back();
        const IXMLNodeList* children = f.node->ChildNodes();
        if (f.next >= children->Count()) {
            stack.pop_back();
            continue;
        }
        const IXMLNode* child = children->Get(f.next++);
        if (!IsElement(child))
            continue;
        path.truncate(f.pathSize);
        if (!path.isEmpty())
            path.append(QLatin1Char('.'));
        path.append(child->NodeName());
        // Each step walks from the parent's found element, so a missing ancestor makes every path
        // below it null without further scans.
        const IXMLNode* found = walk(f.found, child->NodeName());
        const QString raw = found ? KeyValue(found) : QString();
        _visit(path, found ? &raw : nullptr);
        stack.push_back(Frame{child, found, 0, path.size()});
    }
}

QString TGIS_XmlFile::ReadAttribute(const QString& _name, const QString& _value) const
{
    return AttributeText(FActiveNode, _name, _value);
}

void TGIS_XmlFile::WriteAttribute(const QString& _name, const QString& _value)
{
    if (FActiveNode != nullptr && FActiveNode->NodeType() == ntElement) {
        // A "Name" keys the layer index, so writing one on any element drops it.
        if (_name == sName)
            ForgetLayerIndex();
        FActiveNode->fset_Attribute(_name, _value);
    }
}

// ---- reading an element as it is ------------------------------------------------------

namespace {

std::vector<IXMLNode*> ElementsNamed(const IXMLNode* _parent, const QString& _name)
{
    std::vector<IXMLNode*> out;
    if (_parent == nullptr)
        return out;
    const IXMLNodeList* children = _parent->ChildNodes();
    for (int i = 0; i < children->Count(); ++i)
        if (IsElement(children->Get(i), _name))
            out.push_back(children->Get(i));
    return out;
}

bool HasElementChild(const IXMLNode* _node)
{
    const IXMLNodeList* children = _node->ChildNodes();
    for (int i = 0; i < children->Count(); ++i)
        if (IsElement(children->Get(i)))
            return true;
    return false;
}

} // namespace

// Nothing is created: a missing "Sections" element gives an empty list.
std::vector<IXMLNode*> TGIS_XmlFile::SectionElements(const IXMLNode* _owner) const
{
    return ElementsNamed(ChildElement(_owner, sSections), sSection);
}

std::vector<IXMLNode*> TGIS_XmlFile::SubLayerElements(const IXMLNode* _layer) const
{
    return ElementsNamed(ChildElement(_layer, sSublayers), sSublayer);
}

// Gives path=value lines for the leaf elements below _node, that is, elements without element
// children. Paths in _skip are left out together with everything below them. Children are pushed
// last to first, so the output follows document order, and _node itself is never listed.
QStringList TGIS_XmlFile::LeafValues(const IXMLNode* _node, const QStringList& _skip) const
{
    QStringList out;
    if (_node == nullptr)
        return out;
    // Depth first with a list: elements nest deeply in files made by hand.
    struct Frame
    {
        const IXMLNode* node;
        QString path;
    };
    std::vector<Frame> pending{{_node, QString()}};
    QSet<QString> seen;
    while (!pending.empty()) {
        const Frame f = std::move(pending.back());
        pending.pop_back();
        const IXMLNodeList* children = f.node->ChildNodes();
        for (int i = children->Count() - 1; i >= 0; --i) {
            const IXMLNode* child = children->Get(i);
            if (!IsElement(child))
                continue;
            QString path = f.path.isEmpty() ? child->NodeName()
                                            : f.path + QLatin1Char('.') + child->NodeName();
            if (!_skip.contains(path))
                pending.push_back({child, std::move(path)});
        }
        // A read finds the first element of a path.
        if (f.node != _node && !HasElementChild(f.node) && !seen.contains(f.path)) {
            seen.insert(f.path);
            out.append(f.path + QLatin1Char('=') + KeyValue(f.node));
        }
    }
    return out;
}

QStringList TGIS_XmlFile::ZoneValuesOf(const IXMLNode* _owner, const QString& _name) const
{
    const IXMLNode* zone = _owner;
    // The lookup starts at _owner, not at ZoneOwner; a missing step stays null because
    // ChildElement accepts null.
    for (const QString& part : _name.split(QLatin1Char('.')))
        zone = ChildElement(zone, part);
    QStringList out;
    if (zone == nullptr)
        return out;
    // As ReadZoneValues reads them.
    const IXMLNodeList* children = zone->ChildNodes();
    for (int i = 0; i < children->Count(); ++i)
        if (IsElement(children->Get(i)))
            out.append(AttributeText(children->Get(i), QStringLiteral("v"), QString()));
    return out;
}

// ---- zones ----------------------------------------------------------------------------

IXMLNode* TGIS_XmlFile::ZoneOwner() const
{
    // Sections of one layer may hold different lists; the first section keeps
    // the place files written before stored every list in.
    if (IsElement(FActiveNode, sSection)) {
        IXMLNode* sections = FActiveNode->ParentNode();
        IXMLNode* owner = sections ? sections->ParentNode() : nullptr;
        if (IsElement(sections, sSections) && owner != nullptr &&
            (owner == FActiveLayer || owner == FActiveSubLayer) &&
            ChildElement(sections, sSection) != FActiveNode)
            return FActiveNode;
    }
    return FActiveLayer ? FActiveLayer : FRoot;
}

IXMLNode* TGIS_XmlFile::ZoneElement(const QString& _name) const
{
    // Nothing is created: a missing step gives null.
    IXMLNode* node = ZoneOwner();
    for (const QString& part : _name.split(QLatin1Char('.'))) {
        node = ChildElement(node, part);
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

void TGIS_XmlFile::AddZone(const QString& _name)
{
    // The cursor stays on the section: keys written after the list belong there.
    IXMLNode* node = ZoneOwner();
    for (const QString& part : _name.split(QLatin1Char('.')))
        node = FindOrAddChild(node, part);
    FActiveZone = node;
}

void TGIS_XmlFile::AddZoneValue(int _id, const QString& _value)
{
    // Without a zone from AddZone the value is dropped.
    if (FActiveZone == nullptr)
        return;
    IXMLNode* zone = AppendChild(FActiveZone, sZone);
    // Reads use only "v" in document order; the "id" is written but not read here.
    zone->fset_Attribute(QStringLiteral("id"), core::Variant(_id));
    zone->fset_Attribute(QStringLiteral("v"), _value);
}

void TGIS_XmlFile::ReadZoneValues(const QString& _name, core::TStringList& _list) const
{
    const IXMLNode* zone = ZoneElement(_name);
    if (zone == nullptr)
        return;
    _list.Clear();
    const IXMLNodeList* children = zone->ChildNodes();
    for (int i = 0; i < children->Count(); ++i) {
        const IXMLNode* child = children->Get(i);
        if (IsElement(child))
            _list.Add(AttributeText(child, QStringLiteral("v"), QString()));
    }
}

void TGIS_XmlFile::ClearZones(const QString& _name)
{
    if (IXMLNode* zone = ZoneElement(_name)) {
        // The list element itself stays, now empty, so the zone reference to it remains valid.
        ForgetReferencesWithin(zone, false);
        zone->ChildNodes()->Clear();
    }
}
