#pragma once

// TGIS_LayerVector: an in-memory vector layer: fields, shapes with a spatial
// index, selection, import and export, and drawing with the layer's parameters.
// File-based vector layers (GeoJSON ...) derive from it and fill it in
// OpenInternal.

#include "gis/GisLayer.h"
#include "gis/GisShape.h"

#include <QHash>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TGIS_LayerVector;

namespace gis::detail {
class ShapeIndex;
}

/// The shapes of a layer, in the order they were added (deleted ones included).
/// Index access outside the list raises core::EArgumentOutOfRange.
class TGIS_ShapeList
{
public:
    int Count() const { return int(FRaw.size()); }
    bool IsEmpty() const { return FRaw.empty(); }
    TGIS_Shape* operator[](int _index) const { return Items(_index); }
    TGIS_Shape* Items(int _index) const;
    auto begin() const { return FRaw.begin(); }
    auto end() const { return FRaw.end(); }

private:
    friend class TGIS_LayerVector;
    std::vector<std::unique_ptr<TGIS_Shape>> FItems;
    std::vector<TGIS_Shape*> FRaw;
};

/// Groups nearby points into one drawn symbol; concrete kinds register with the
/// factory.
class TGIS_DynamicAggregatorAbstract : public TGIS_Object
{
public:
    explicit TGIS_DynamicAggregatorAbstract(TGIS_LayerVector* _layer) : FLayer(_layer) {}
    virtual QString Name() const = 0;
    TGIS_LayerVector* Layer() const { return FLayer; }
    /// Integer size of the grouping radius.
    int Radius() const { return FRadius; }
    virtual void SetRadius(int _value) { FRadius = _value; }
    int Threshold() const { return FThreshold; }
    virtual void SetThreshold(int _value) { FThreshold = _value; }
    /// Makes the aggregator ready after its properties were set.
    virtual void SetUp() {}
    /// "Aggregator.Radius" and "Aggregator.Threshold" (configuration units).
    virtual void ReadConfigProperties(TGIS_ConfigAbstract* _cfg);
    virtual void WriteConfigProperties(TGIS_ConfigAbstract* _cfg);

protected:
    TGIS_LayerVector* FLayer;
    int FRadius = 0;
    int FThreshold = 0;
};

class TGIS_DynamicAggregatorFactory
{
public:
    using Creator =
        std::function<std::unique_ptr<TGIS_DynamicAggregatorAbstract>(TGIS_LayerVector*)>;
    /// Registers a kind by name (ignoring case; a later registration replaces).
    static void Register(const QString& _name, Creator _creator);
    /// A new aggregator of the registered kind for the layer; null when unknown.
    static std::unique_ptr<TGIS_DynamicAggregatorAbstract> CreateInstance(const QString& _name,
                                                                          TGIS_LayerVector* _layer);
    static QStringList Names();
};

class TGIS_LayerVector : public TGIS_Layer, public IGIS_ShapeOwner
{
public:
    TGIS_LayerVector();
    ~TGIS_LayerVector() override;
    QString ClassName() const override { return QStringLiteral("TGIS_LayerVector"); }

    TGIS_ParamsSectionVector& Params() const
    {
        return static_cast<TGIS_ParamsSectionVector&>(TGIS_Layer::Params());
    }

    // ---- fields ----
    int FieldsCount() const { return int(FFields.size()); }
    /// EArgumentOutOfRange for a bad index.
    TGIS_FieldInfo* FieldInfo(int _index) const;
    const std::vector<std::unique_ptr<TGIS_FieldInfo>>& Fields() const { return FFields; }
    /// Index of the field named _name ignoring case (deleted fields excluded); -1.
    int FindField(const QString& _name) const;
    /// Adds a field; does nothing when a live field of that name exists. Marks the
    /// layer modified.
    void AddField(const QString& _name, TGIS_FieldType _type, int _width, int _decimal);
    /// Adds a field without marking the layer modified (readers use it).
    void AddFieldInternal(const QString& _name, TGIS_FieldType _type, int _width, int _decimal);
    /// Marks a field deleted.
    void DeleteField(const QString& _name);
    /// Removes every field and every shape's values.
    void ClearFields();

    // ---- shapes ----
    const TGIS_ShapeList& Items() const { return FItems; }
    /// The highest uid given so far (0 when none).
    qint64 GetLastUid() const { return FLastUid; }
    TGIS_Shape* GetShape(qint64 _uid) const;
    /// A new empty shape, already in the layer.
    TGIS_Shape* CreateShape(TGIS_ShapeType _type, TGIS_DimensionType _dim = TGIS_DimensionType::XY);
    /// Adds a copy of _shape: geometry converted from the shape's layer's coordinate
    /// system to this layer's when both are known; the source layer's fields that
    /// this layer lacks are added; the shape's values are copied. Returns the copy.
    /// _copy must be true (the pack never takes over a shape through this call).
    TGIS_Shape* AddShape(const TGIS_Shape* _shape, bool _copy = true);
    /// Takes over a shape made outside the layer.
    TGIS_Shape* AddShape(std::unique_ptr<TGIS_Shape> _shape);
    /// Removes every shape.
    void ClearShapes();
    void DeselectAll();
    /// Selected shapes, in list order.
    std::vector<TGIS_Shape*> SelectedShapes() const;

    /// The live shapes whose extent meets _extent (layer's system), passing the
    /// scope query _scope (and the layer's Scope) and, with _shape, the relation
    /// _de9im to it ("" or "INTERSECT": share a point; "DISJOINT"; "WITHIN": inside
    /// _shape; "CONTAINS": holds _shape; or a DE-9IM matrix of these). In list order.
    std::vector<TGIS_Shape*> Loop(const TGIS_Extent& _extent, const QString& _scope = QString(),
                                  const TGIS_Shape* _shape = nullptr,
                                  const QString& _de9im = QString()) const;
    /// The live shape nearest to _ptg within _prec (both in the layer's system);
    /// null when none. _distance receives its distance. Ties keep the first found
    /// in list order.
    TGIS_Shape* LocateEx(const TGIS_Point& _ptg, double _prec, double* _distance = nullptr) const;

    // ---- properties stored in projects ----
    /// A query that limits the shapes loops and drawing give (see Loop). A text that
    /// cannot be read is kept, logged as "Bad Scope" and does not filter.
    QString Scope() const { return FScope; }
    void SetScope(const QString& _value);
    TGIS_Extent ScopeExtent() const { return FScopeExtent; }
    void SetScopeExtent(const TGIS_Extent& _value) { FScopeExtent = _value; }
    bool MultipassRendering() const { return FMultipassRendering; }
    void SetMultipassRendering(bool _value) { FMultipassRendering = _value; }
    bool IgnoreShapeParams() const { return FIgnoreShapeParams; }
    void SetIgnoreShapeParams(bool _value) { FIgnoreShapeParams = _value; }
    QString JoinPrimary() const { return FJoinPrimary; }
    virtual void SetJoinPrimary(const QString& _value) { FJoinPrimary = _value; }
    QString JoinForeign() const { return FJoinForeign; }
    virtual void SetJoinForeign(const QString& _value) { FJoinForeign = _value; }
    TGIS_DynamicAggregatorAbstract* DynamicAggregator() const { return FDynamicAggregator.get(); }
    void SetDynamicAggregator(std::unique_ptr<TGIS_DynamicAggregatorAbstract> _value);
    /// True when a shape has Z values (the 3D layer kind).
    bool Is3D() const;

    // ---- saving and export ----
    bool MustSave() const { return IsModified(); }
    /// Writes the layer's data where it came from; nothing for an in-memory layer.
    virtual void SaveData() {}
    /// Makes a new, empty layer for _path.
    virtual void Build(const QString& _path, const TGIS_Extent& _extent, TGIS_ShapeType _type,
                       TGIS_DimensionType _dim);
    void ImportLayer(TGIS_LayerVector* _layer, const TGIS_Extent& _extent, TGIS_ShapeType _type,
                     const QString& _scope, bool _truncated);
    /// Copies the shapes of _layer (Loop of _extent, _scope, _shape, _de9im) of type
    /// _type (Unknown: all) into this layer with _layer's field structure.
    virtual void ImportLayerEx(TGIS_LayerVector* _layer, const TGIS_Extent& _extent,
                               TGIS_ShapeType _type, const QString& _scope,
                               const TGIS_Shape* _shape, const QString& _de9im, bool _truncated);
    /// Adds the fields of _layer this layer lacks (same names, types and sizes).
    void ImportStructure(const TGIS_LayerVector* _layer);
    /// Export names: each live field's NewName becomes its name cut to _maxWidth
    /// characters, made unique (a numeric suffix) ignoring case.
    void PrepareExportFieldNames(int _maxWidth);
    /// Writes "<path without extension>.fld" listing NAME=NEWNAME for fields whose
    /// export name differs; removes a stale one when none differs. Nothing for a
    /// layer without a file path.
    void ExportStructureToFLD();

    // ---- drawing ----
    bool DrawEx(const TGIS_Extent& _extent) override;
    /// Without labels (their smoothed edges overlap), at full opacity and in
    /// colours either opaque or clear.
    bool DrawsStraight() const override;

    // ---- configuration (defined by the configuration units) ----
    void ReadConfigProperties(TGIS_ConfigAbstract* _cfg) override;
    void WriteConfigProperties(TGIS_ConfigAbstract* _cfg) override;

protected:
    void OpenInternal() override;

private:
    // What its shapes ask of the layer.
    TGIS_LayerVector* OwnerLayer() override { return this; }
    int OwnerFindField(const QString& _name) const override { return FindField(_name); }
    const TGIS_FieldInfo* OwnerField(int _index) const override;
    const TGIS_CSCoordinateSystem* OwnerCS() const override { return CS(); }
    void OwnerShapeChanged(TGIS_Shape* _shape) override { ShapeChanged(_shape); }
    void OwnerSelectionChanged() override { ShapeSelectionChanged(); }
    void OwnerValuesChanged() override { SetIsModified(true); }

    void ShapeChanged(TGIS_Shape* _shape);
    void ShapeSelectionChanged();
    TGIS_Shape* Adopt(std::unique_ptr<TGIS_Shape> _shape);
    const gis::detail::ShapeIndex& Index() const;
    bool PassesScope(const TGIS_Shape* _shape, const QString& _scope) const;

    std::vector<std::unique_ptr<TGIS_FieldInfo>> FFields;
    // Live field of each case-folded name: readers look a field up per value, and
    // a linear search made a feature of many properties quadratic.
    QHash<QString, int> FFieldIndex;
    TGIS_ShapeList FItems;
    qint64 FLastUid = 0;
    mutable std::unique_ptr<gis::detail::ShapeIndex> FIndex;
    mutable bool FIndexDirty = true;
    QString FScope;
    bool FScopeReadable = true;
    TGIS_Extent FScopeExtent;
    bool FMultipassRendering = false;
    bool FIgnoreShapeParams = false;
    QString FJoinPrimary;
    QString FJoinForeign;
    std::unique_ptr<TGIS_DynamicAggregatorAbstract> FDynamicAggregator;
};
