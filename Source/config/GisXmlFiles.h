#pragma once

// TGIS_XmlFile: the file object of XML project and layer-configuration files.
// It owns one XML document and keeps a cursor (the active node) among whose
// children keys are read and written; it knows the layout of project files:
//
//   GIS > Viewer                      the viewer keys
//       > Layers > Layer(Name, Path)  > Config, Sections > Section..., Sublayers, zones
//       > Hierarchy > Groups > Group(Name, Caption, Collapsed, Active) > Layers, Group...
//       > Layer                       the single layer of a layer-configuration file
//
// A dotted key ("Line.SmartSizeEx.Field") is a path of nested elements. Element
// names match exactly; the Name attributes of layers, sublayers and groups match
// ignoring ASCII case. Layers, sublayers and sections are counted and indexed by
// their elements only, so comments and white space never shift an index.
//
// Changes go through this object: nodes handed out are for reading, since the
// layer lookup remembers the layer elements.

#include "core/StringList.h"
#include "gis/GisTypes.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class IXMLDocument;
class IXMLNode;
class TGIS_HierarchyGroup;

class TGIS_XmlFile : public TGIS_ObjectDisposable
{
public:
    /// Loads the file when it exists; a document without a root gets "GIS". A file
    /// that cannot be parsed raises the document model's error.
    explicit TGIS_XmlFile(const QString& _fileName);
    ~TGIS_XmlFile() override;

    QString FileName() const { return FFileName; }
    /// The cursor (non-owning; may be null).
    IXMLNode* ActiveNode() const { return FActiveNode; }
    IXMLNode* ActiveLayer() const { return FActiveLayer; }
    IXMLNode* ActiveSubLayer() const { return FActiveSubLayer; }
    IXMLNode* ActiveGroup() const { return FActiveGroup; }
    IXMLNode* Root() const { return FRoot; }

    // ---- whole document ----
    /// Saves the document to the file (written beside it and renamed into place).
    void UpdateFile();
    /// The document's XML text, split into lines, appended to _list.
    void GetStrings(core::TStringList& _list) const;
    /// Replaces the document by the text of _list; all references become null. A
    /// text that cannot be parsed raises and leaves the document as it was.
    void SetStrings(const core::TStringList& _list);

    // ---- cursor ----
    void SetRoot();
    void SetViewer();
    /// The "Hierarchy" element (nothing is created); null when missing.
    void SetHierarchy();
    /// Empty name: no cursor; otherwise the root child of that name (made when missing).
    void SetActiveNode(const QString& _name);
    void AddSection(const QString& _name);
    void AddSubSection(const QString& _section, const QString& _name);

    // ---- layers, sublayers, sections ----
    /// Number of "Layer" elements of the layer list.
    int GetLayersCount();
    void SetLayer(const QString& _name);
    void SetLayer(int _index);
    void AddLayer(const QString& _name, const QString& _path);
    void ClearLayers();
    /// Takes the "Layer" elements at these positions (from 0, ascending) out of
    /// the layer list, whole, so that ClearLayers and AddLayer do not see them.
    void SetAsideLayers(const std::vector<int>& _indices);
    /// Puts the elements set aside back, the n-th as the _positions[n]-th "Layer"
    /// element of the list (ascending; beyond the end: appended).
    void PutBackLayers(const std::vector<int>& _positions);
    /// A new "Layer" element at the end of the list, whatever its name; it
    /// becomes the current layer.
    void AppendLayer(const QString& _name, const QString& _path);
    void SetSubLayer(const QString& _name);
    void AddSubLayer(const QString& _name, const QString& _path);
    /// A new "Sublayer" of the current layer, whatever its name.
    void AppendSubLayer(const QString& _name, const QString& _path);
    /// Selects "Section" _index of the current layer; true when it exists. With
    /// _force one new "Section" is appended when it does not (the result stays false).
    bool SetSection(int _index, bool _force);
    bool SetSubSection(int _index, bool _force);
    /// Removes every "Section" of the current layer but the first.
    void ClearSections();
    void ClearSubSections();
    void ClearActiveNode();

    // ---- groups ----
    void SetGroup(const QString& _name);
    /// The "Group" element of _group (found by name or appended under _root, or under
    /// "Groups" when _root is null) with its attributes set; it becomes the cursor.
    IXMLNode* AddGroup(IXMLNode* _root, const TGIS_HierarchyGroup* _group);
    void AddGroupLayer(const QString& _name);
    void ClearGroups();

    // ---- keys and attributes (relative to the cursor) ----
    QString ReadString(const QString& _name, const QString& _value) const;
    void WriteString(const QString& _name, const QString& _value);
    void WriteXML(const QString& _name, const QString& _xml);
    void DeleteKey(const QString& _name);
    /// The dotted paths of the element _name's descendants, depth first.
    void GetNodes(const QString& _name, core::TStringList& _list) const;
    /// The descendants GetNodes lists, in its order, each with its path and what
    /// ReadString(_base + "." + path) of the cursor _from finds (null when it
    /// finds no element). One walk: its cost is linear in the subtree, however
    /// deep, where a ReadString per path would cost the square of the depth.
    void VisitNodeValues(const QString& _name, const QString& _base, const IXMLNode* _from,
                         const std::function<void(const QString&, const QString*)>& _visit) const;
    QString ReadAttribute(const QString& _name, const QString& _value) const;
    void WriteAttribute(const QString& _name, const QString& _value);

    // ---- reading an element as it is (nothing is made) ----
    /// The "Section" elements of a layer or sublayer element, in order.
    std::vector<IXMLNode*> SectionElements(const IXMLNode* _owner) const;
    /// The "Sublayer" elements of a layer element, in order.
    std::vector<IXMLNode*> SubLayerElements(const IXMLNode* _layer) const;
    /// "path=value" for each element below _node without element children, its
    /// dotted path from _node; the subtrees at the paths _skip names are left out.
    QStringList LeafValues(const IXMLNode* _node, const QStringList& _skip) const;
    /// The stored entries of the zone list _name (a dotted path) below _owner.
    QStringList ZoneValuesOf(const IXMLNode* _owner, const QString& _name) const;

    // ---- zones ----
    // A zone list belongs to the selected section: the first section's lists sit
    // below its layer (or the root without one), where files always kept them;
    // a later section's lists sit inside its "Section" element.
    /// Finds or makes the list _name; AddZoneValue appends to it. The cursor stays.
    void AddZone(const QString& _name);
    void AddZoneValue(int _id, const QString& _value);
    void ReadZoneValues(const QString& _name, core::TStringList& _list) const;
    void ClearZones(const QString& _name);

private:
    void ResetReferences();
    static bool IsWithin(const IXMLNode* _node, const IXMLNode* _ancestor);
    /// Nulls the references into _node's subtree (and to _node itself when asked).
    void ForgetReferencesWithin(const IXMLNode* _node, bool _includeNode);
    IXMLNode* FindChild(IXMLNode* _node, const QString& _name) const;
    IXMLNode* FindOrAddChild(IXMLNode* _node, const QString& _name);
    IXMLNode* FindLayer(const QString& _name);
    IXMLNode* FindSubLayer(const QString& _name);
    IXMLNode* FindGroup(const QString& _name);
    IXMLNode* FindGroupLayer(const QString& _name);
    IXMLNode* ZoneOwner() const;
    IXMLNode* ZoneElement(const QString& _name) const;
    bool SelectSection(IXMLNode* _owner, int _index, bool _force);
    void ClearSectionsOf(IXMLNode* _owner);

    /// The layer list element and its layers by upper-cased name (first of each),
    /// built on the first lookup and forgotten on every change of the list.
    IXMLNode* oIndexedLayers = nullptr;
    QHash<QString, IXMLNode*> oLayerIndex;
    /// The "Layer" elements in document order, indexed together with the names.
    std::vector<IXMLNode*> oLayerOrder;
    void IndexLayers(IXMLNode* _layers);
    void ForgetLayerIndex();
    /// Appends an element, forgetting the layer index when it joins the layer list.
    IXMLNode* AppendChild(IXMLNode* _parent, const QString& _name);

    QString FFileName;
    std::unique_ptr<IXMLDocument> FDoc;
    /// A free element of the document holding the layers set aside; made once.
    IXMLNode* oAside = nullptr;
    IXMLNode* FRoot = nullptr;
    IXMLNode* FActiveNode = nullptr;
    IXMLNode* FActiveLayer = nullptr;
    IXMLNode* FActiveSubLayer = nullptr;
    IXMLNode* FActiveGroup = nullptr;
    IXMLNode* FActiveZone = nullptr; // the list AddZone chose

    /// The last first part of a dotted key found (the group of "Line.Color"):
    /// keys of one group come one after another. Forgotten with its subtree.
    IXMLNode* GroupChild(const IXMLNode* _parent, QStringView _part) const;
    mutable const IXMLNode* oGroupParent = nullptr;
    mutable QString oGroupName;
    mutable IXMLNode* oGroupChild = nullptr;
};
