#pragma once

// TGIS_Shape: one feature of a vector layer: its geometry (parts of 2D or 3D
// points with measures), its attribute values and its selection state.

#include "core/Variant.h"
#include "gis/GisTypes.h"

#include <QString>
#include <QVarLengthArray>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class TGIS_LayerVector;
class TGIS_CSCoordinateSystem;

/// A double as a JSON number: the shortest text that reads back as the same
/// value (at most 17 significant digits, "." whatever the locale); "null" for
/// NaN and infinities, which JSON cannot hold.
QString GisFloatToJSON(double _value);

/// The description of one attribute field of a vector layer.
struct TGIS_FieldInfo
{
    QString Name;
    /// The name used when exporting (see PrepareExportFieldNames).
    QString NewName;
    TGIS_FieldType FieldType = TGIS_FieldType::String;
    int Width = 1;
    int Decimal = 0;
    int NewWidth = 1;
    int NewDecimal = 0;
    bool Deleted = false;
    /// The field holds the shape's unique id.
    bool IsUID = false;
};

class TGIS_Shape;

namespace gis::detail {

/// A shape's field values packed in one block: a type byte and eight bytes
/// per field, texts after them; a few hundred thousand shapes would otherwise
/// spend most of their memory on variant cells and text headers.
class ShapeValues
{
public:
    ShapeValues() = default;
    ShapeValues(const ShapeValues& _other);
    ShapeValues& operator=(const ShapeValues& _other);
    ShapeValues(ShapeValues&& _other) noexcept = default;
    ShapeValues& operator=(ShapeValues&& _other) noexcept;
    ~ShapeValues();

    size_t Count() const;
    /// Unassigned past the end.
    core::Variant Get(size_t _index) const;
    /// Grows with Unassigned values up to _index.
    void Set(size_t _index, const core::Variant& _value);
    /// Several values at once (a later one for the same index wins): the block
    /// is built once, where one Set per value would copy it each time.
    void SetMany(std::span<const std::pair<size_t, core::Variant>> _values);
    void Clear();

private:
    void FreeDates();
    std::unique_ptr<unsigned char[]> FData;
};

} // namespace gis::detail

/// What a shape asks of the vector layer whose fields its values follow: the
/// fields, the layer's coordinate system, and to be told when the shape changes.
/// The vector layer implements it; shapes know no more of the layer than this.
class IGIS_ShapeOwner
{
public:
    /// The layer itself (what TGIS_Shape::Layer gives).
    virtual TGIS_LayerVector* OwnerLayer() = 0;
    /// The live field named _name ignoring case; -1 when none.
    virtual int OwnerFindField(const QString& _name) const = 0;
    /// The field at _index; null outside the field list.
    virtual const TGIS_FieldInfo* OwnerField(int _index) const = 0;
    /// Never null: the unknown system when none is set.
    virtual const TGIS_CSCoordinateSystem* OwnerCS() const = 0;
    /// A listed shape's geometry or deleted state changed.
    virtual void OwnerShapeChanged(TGIS_Shape* _shape) = 0;
    /// A listed shape's selection changed.
    virtual void OwnerSelectionChanged() = 0;
    /// A listed shape's values changed.
    virtual void OwnerValuesChanged() = 0;

protected:
    ~IGIS_ShapeOwner() = default;
};

class TGIS_Shape : public TGIS_Object
{
public:
    /// A shape outside any layer, or of _layer (which then refers to the layer's
    /// fields but is not in its list until added). A TGIS_LayerVector* converts.
    TGIS_Shape(TGIS_ShapeType _type, TGIS_DimensionType _dim, IGIS_ShapeOwner* _layer = nullptr);
    ~TGIS_Shape() override;

    /// The layer whose fields the shape's values follow; may be null.
    TGIS_LayerVector* Layer() const { return FLayer ? FLayer->OwnerLayer() : nullptr; }
    qint64 Uid() const { return FUid; }
    TGIS_ShapeType ShapeType() const { return FShapeType; }
    TGIS_DimensionType Dimension() const { return FDimension; }
    void SetDimension(TGIS_DimensionType _value) { FDimension = _value; }
    bool IsSelected() const { return FSelected; }
    void SetIsSelected(bool _value);
    bool IsDeleted() const { return FDeleted; }
    /// Marks the shape deleted (it stays in the list, loops skip it).
    void Delete();

    // ---- geometry ----
    /// Starts a new part; later points go into it.
    void AddPart();
    /// Appends to the last part (a first part is made when there is none).
    void AddPoint(const TGIS_Point& _ptg);
    void AddPoint3D(const TGIS_Point3D& _ptg);
    /// Makes room for _count more points in the last part, when there is one
    /// (readers that know how many follow keep the part's storage exact).
    void ReservePoints(int _count);
    /// Removes every part.
    void Reset();
    int GetNumParts() const { return int(FPartStarts.size()); }
    /// EArgumentOutOfRange for a bad part.
    int GetPartSize(int _part) const;
    int GetNumPoints() const;
    TGIS_Point GetPoint(int _part, int _index) const;
    TGIS_Point3D GetPoint3D(int _part, int _index) const;
    /// Calls _visit(x, y) for each point of a part in order: a drawing loop reads
    /// a part so without a bounds check per point. EArgumentOutOfRange for a bad part.
    template <class Visit>
    void VisitPart2D(int _part, Visit&& _visit) const
    {
        const PartView v = CheckedView(_part);
        for (size_t i = 0; i < v.N; ++i)
            _visit(v.X(i), v.Y(i));
    }
    void SetPoint3D(int _part, int _index, const TGIS_Point3D& _ptg);
    bool IsEmpty() const { return GetNumPoints() == 0; }
    /// Extent in the layer's coordinate system (empty for a shape without points).
    TGIS_Extent Extent() const { return FExtent; }
    TGIS_Extent3D Extent3D() const;
    /// The centre of the extent for areas and lines, the first point for points.
    TGIS_Point Centroid() const;

    /// Editing brackets: Unlock recomputes the extent and tells the layer.
    void Lock(TGIS_Lock _level);
    void Unlock();

    /// Distance from _ptg (layer's system) to the shape: 0 inside a polygon, else to
    /// the nearest point or segment.
    double Distance(const TGIS_Point& _ptg) const;
    /// True when the polygon (any part, even-odd rule) holds the point.
    bool PointInside(const TGIS_Point& _ptg) const;

    // ---- attributes ----
    /// Sets a field's value, converted to the field's type (text to number and so
    /// on); a Null or Unassigned value, or an empty text for a field that is not a
    /// String field, clears it. EGIS_Exception "0110 Invalid parameter"
    /// naming the field when the layer has no such field; core::EConvertError when
    /// the value does not fit the type.
    void SetField(const QString& _name, const core::Variant& _value);
    /// The value as the layer shows it (same as GetFieldEx: the pack has no joins).
    core::Variant GetField(const QString& _name) const;
    /// The shape's own value; Null for an unknown field, Unassigned when never set.
    core::Variant GetFieldEx(const QString& _name) const;
    core::Variant GetFieldByIndex(int _index) const;
    void SetFieldByIndex(int _index, const core::Variant& _value);
    /// Sets several values by field index, each converted as SetFieldByIndex does,
    /// storing them once (a reader of features with many fields would otherwise
    /// copy the values per field). A value the field's type cannot hold raises
    /// core::EConvertError and nothing is set; with _keepAsRead it is stored as
    /// given instead and its index is among those returned.
    std::vector<int> SetFieldsByIndex(std::span<const std::pair<int, core::Variant>> _values,
                                      bool _keepAsRead = false);

    // ---- export ----
    /// The geometry as a GeoJSON geometry object (one line, "." decimals, 15 digits;
    /// Z written when the shape has it). With _exact every coordinate is written in
    /// the shortest form that reads back as the same double (GisFloatToJSON).
    QString ExportToJSON(bool _exact = false) const;
    /// A copy of the shape in _cs (converted from the layer's system when both are
    /// known), cut to _extent when _truncated; null when nothing remains (a shape
    /// wholly outside _extent when truncating). The copy keeps Uid, values and layer.
    std::unique_ptr<TGIS_Shape> PrepareExportShape(const TGIS_CSCoordinateSystem* _cs,
                                                   const TGIS_Extent& _extent,
                                                   bool _truncated) const;
    /// A detached copy (same layer reference, uid, geometry and values).
    std::unique_ptr<TGIS_Shape> CreateCopy() const;

private:
    friend class TGIS_LayerVector;

    /// The points of one part as they are stored.
    struct PartView
    {
        const double* C;
        size_t Stride;
        size_t N;
        double X(size_t _i) const { return C[_i * Stride]; }
        double Y(size_t _i) const { return C[_i * Stride + 1]; }
        double Z(size_t _i) const { return Stride > 2 ? C[_i * Stride + 2] : 0; }
        double M(size_t _i) const { return Stride > 2 ? C[_i * Stride + 3] : 0; }
        TGIS_Point3D At(size_t _i) const { return {X(_i), Y(_i), Z(_i), M(_i)}; }
    };

    void RecalcExtent();
    int FieldIndex(const QString& _name) const;
    size_t PartBegin(int _part) const { return size_t(FPartStarts[qsizetype(_part)]); }
    size_t PartEnd(int _part) const;
    PartView View(int _part) const;
    /// View of a part that exists; EArgumentOutOfRange otherwise.
    PartView CheckedView(int _part) const;
    size_t PointCount() const { return FCoords.size() / FStride; }
    TGIS_Point3D PointAt(size_t _i) const;
    /// Stores _ptg at flat position _i, widening the storage when it has Z or M.
    void StorePoint(size_t _i, const TGIS_Point3D& _ptg);
    /// Keeps Z and M for every point from now on (their values so far are 0).
    void WidenToZM();
    std::vector<std::vector<TGIS_Point3D>> AllParts3D() const;
    void SetParts(const std::vector<std::vector<TGIS_Point3D>>& _parts);

    IGIS_ShapeOwner* FLayer;
    qint64 FUid = -1;
    int FListIndex = -1; // position in the layer's list; -1 outside it
    TGIS_ShapeType FShapeType;
    TGIS_DimensionType FDimension;
    bool FSelected = false;
    bool FDeleted = false;
    unsigned char FStride = 2; // doubles per point in FCoords: 2 or 4
    int FLockLevel = 0;
    // Points of every part one after another: X,Y each, or X,Y,Z,M each once a
    // point has a Z or M (most shapes are plain 2-D and need half the room).
    std::vector<double> FCoords;
    // First point of each part; most shapes have one part, kept in place.
    QVarLengthArray<int, 1> FPartStarts;
    TGIS_Extent FExtent;
    gis::detail::ShapeValues FValues;
};
