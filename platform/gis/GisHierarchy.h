#pragma once

// The layer hierarchy of a viewer: nested groups of layers, as legends show
// them and projects store them.

#include "gis/GisTypes.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TGIS_Layer;
class IGIS_Viewer;

/// Names of layers a project lists that did not open, matched ignoring case as
/// the viewer matches layer names.
class TGIS_AbsentLayers
{
public:
    TGIS_AbsentLayers() = default;
    explicit TGIS_AbsentLayers(const QStringList& _names);
    bool Contains(const QString& _name) const;

private:
    QSet<QString> FFolded;
};

/// One group: a name, legend state, layers (non-owning) and nested groups (owned).
class TGIS_HierarchyGroup : public TGIS_Object
{
public:
    explicit TGIS_HierarchyGroup(const QString& _name, TGIS_HierarchyGroup* _parent = nullptr);
    ~TGIS_HierarchyGroup() override;

    QString Name() const { return FName; }
    void SetName(const QString& _value) { FName = _value; }
    /// The name when no caption was set.
    QString Caption() const { return FCaption.isEmpty() ? FName : FCaption; }
    void SetCaption(const QString& _value) { FCaption = _value; }
    bool Collapsed() const { return FCollapsed; }
    void SetCollapsed(bool _value) { FCollapsed = _value; }
    bool Active() const { return FActive; }
    void SetActive(bool _value) { FActive = _value; }
    TGIS_HierarchyGroup* ParentGroup() const { return FParent; }

    int LayersCount() const { return int(FLayers.size()); }
    /// EArgumentOutOfRange for a bad index.
    TGIS_Layer* Layers(int _index) const;
    /// Adds a layer (once).
    void AddLayer(TGIS_Layer* _layer);
    void RemoveLayer(TGIS_Layer* _layer);
    bool HasLayer(const TGIS_Layer* _layer) const;
    /// Keeps the name of a layer the group lists that did not open, so that a save
    /// writes it where it stood: after the layers added so far (once).
    void AddAbsentLayer(const QString& _name);
    /// The names a save writes: the layers with the absent ones in their places.
    QStringList LayerNames() const;

    int GroupsCount() const { return int(FGroups.size()); }
    TGIS_HierarchyGroup* Groups(int _index) const;
    /// The nested group of that name (ignoring case), made when absent.
    TGIS_HierarchyGroup* CreateGroup(const QString& _name);
    /// The first nested group of that name (ignoring case), depth first; null
    /// when none.
    TGIS_HierarchyGroup* FindGroup(const QString& _name) const;
    void DeleteGroup(const QString& _name);

private:
    friend class TGIS_HierarchyManager;
    void RemoveOwnLayer(const TGIS_Layer* _layer);
    /// Calls _visit(group) for each nested group, depth first in order, until it
    /// returns false. Groups nest up to MaxDepth levels: walked with a list, as
    /// every walk of a group tree is, not by recursion.
    template <class Visit>
    void VisitNested(Visit&& _visit) const
    {
        std::vector<TGIS_HierarchyGroup*> pending;
        for (auto g = FGroups.rbegin(); g != FGroups.rend(); ++g)
            pending.push_back(g->get());
        while (!pending.empty()) {
            TGIS_HierarchyGroup* g = pending.back();
            pending.pop_back();
            if (!_visit(*g))
                return;
            for (auto sub = g->FGroups.rbegin(); sub != g->FGroups.rend(); ++sub)
                pending.push_back(sub->get());
        }
    }
    QString FName;
    QString FCaption;
    bool FCollapsed = false;
    bool FActive = true;
    TGIS_HierarchyGroup* FParent;
    std::vector<TGIS_Layer*> FLayers;
    struct AbsentLayer
    {
        size_t Before; // how many of FLayers come before it
        QString Name;
    };
    std::vector<AbsentLayer> FAbsent; // in order
    std::vector<std::unique_ptr<TGIS_HierarchyGroup>> FGroups;
};

/// The hierarchy of one viewer.
class TGIS_HierarchyManager
{
public:
    explicit TGIS_HierarchyManager(IGIS_Viewer& _viewer);
    ~TGIS_HierarchyManager();

    int GroupsCount() const { return FRoot.GroupsCount(); }
    TGIS_HierarchyGroup* Groups(int _index) const { return FRoot.Groups(_index); }
    /// The top-level group of that name, made when absent.
    TGIS_HierarchyGroup* CreateGroup(const QString& _name);
    /// A group of that name at any depth; null when none.
    TGIS_HierarchyGroup* FindGroup(const QString& _name) const;
    void DeleteGroup(const QString& _name);
    /// Layers listed by no group, in the viewer's order, at the top level.
    int LayersCount() const { return FRoot.LayersCount(); }
    TGIS_Layer* Layers(int _index) const { return FRoot.Layers(_index); }
    void Clear();
    /// Lists at the top level every layer of the viewer that no group lists.
    void AddOtherLayers();
    /// Forgets a layer that leaves the viewer.
    void RemoveLayer(TGIS_Layer* _layer);

    /// The hierarchy as key=value lines (keys "Item" and six digits, in order; values
    /// "G|depth|name" for a group, "L|depth|name" for a layer; "\", CR and LF in names
    /// written as "\\", "\r", "\n"). _includeLayers false leaves the layer lines out.
    QString GetHierarchy(bool _includeLayers) const;
    /// One section "GIS Group<n>" per group, numbered from 1 depth first, each with
    /// its "Name" (in the stored text form of configuration values).
    QString GetGroups() const;
    /// Rebuilds the groups from GetHierarchy lines (name=value lines; other keys are
    /// skipped). Layers are found in the viewer by name; a line naming one of
    /// _absent (layers the project lists that did not open) keeps that name in
    /// its group (AddAbsentLayer). Lines that nest groups deeper than MaxDepth
    /// raise (CheckHierarchyDepth) and change nothing.
    void LoadHierarchy(const QStringList& _lines, const TGIS_AbsentLayers& _absent = {});

    /// The deepest nesting of groups a hierarchy holds: as deep as the XML form
    /// reads them back (its 10000 levels of elements less the three above the
    /// groups and the two of the deepest group's layers), so that a project of
    /// either form holds the same trees and no walk of a group tree goes deeper.
    static constexpr int MaxDepth = 9995;
    /// Raises EGIS_Exception when GetHierarchy lines nest groups deeper than
    /// MaxDepth, counted as LoadHierarchy builds them.
    static void CheckHierarchyDepth(const QStringList& _lines);

    bool IsModified() const { return FModified; }
    void SetModified(bool _value) { FModified = _value; }

private:
    IGIS_Viewer& FViewer;
    TGIS_HierarchyGroup FRoot;
    bool FModified = false;
};
