/*
 * Stores and queries the shapes and fields of a vector layer, keeps a spatial index over them, and
 * draws them by parameter section. Shapes enter through Adopt, which gives each one the next uid
 * and its list position and then calls ShapeChanged. ShapeChanged grows the layer extent and marks
 * the index dirty when an already-indexed shape changes. Index() rebuilds the packed R-tree
 * lazily, and Loop combines it with a linear scan of unindexed shapes and then filters by scope
 * and spatial relation. LocateEx, ImportLayerEx and DrawEx are all built on Loop. A mutex-guarded
 * registry of named aggregator creators sits alongside.
 */
#include "gis/GisLayerVector.h"

#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "gis/GisOutlineRun.h"
#include "gis/GisQuery.h"
#include "gis/GisRenderer.h"
#include "gis/GisSectionStyle.h"
#include "gis/GisViewerInterface.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

// ---------------------------------------------------------------------------
// Spatial index: a packed R-tree (sort-tile-recursive) over shape extents,
// rebuilt when indexed shapes change; shapes added since the last build are
// scanned one by one until there are enough of them to rebuild.

namespace gis::detail {

// Holds positions in the shape list, not pointers. Positions from Count() upward are not indexed
// and must be scanned by the caller.
class ShapeIndex
{
public:
    // This is the number of entries per leaf and the number of children per inner node.
    static constexpr int Fanout = 16;

    // Shapes with an empty extent are left out of the tree, but FCount still counts them. Each
    // entry's Index is the shape's list position.
    void Build(const std::vector<TGIS_Shape*>& shapes)
    {
        FEntries.clear();
        FNodes.clear();
        FCount = shapes.size();
        FEntries.reserve(shapes.size());
        for (size_t i = 0; i < shapes.size(); ++i) {
            const TGIS_Extent e = shapes[i]->Extent();
            if (!e.IsEmpty())
                FEntries.push_back({e, int(i)});
        }
        if (FEntries.empty())
            return;
        // Sort-tile-recursive order: slices by X, then Y within each slice.
        const size_t n = FEntries.size();
        // For n = 1000 entries this gives 63 leaves and ceil(sqrt(63)) = 8 slices of 128 entries.
        // Each slice is sorted by Y and then cut into 8 leaves of 16, with the last slice holding
        // 104 entries.
        const size_t leaves = (n + Fanout - 1) / Fanout;
        const size_t slices = size_t(std::ceil(std::sqrt(double(leaves))));
        const size_t perSlice = slices * Fanout;
        // Using the sum of the box edges rather than half of it keeps the same order without a
        // division.
        auto cx = [](const Entry& e) { return e.Box.XMin + e.Box.XMax; };
        auto cy = [](const Entry& e) { return e.Box.YMin + e.Box.YMax; };
        std::sort(FEntries.begin(), FEntries.end(),
                  [&](const Entry& a, const Entry& b) { return cx(a) < cx(b); });
        for (size_t s = 0; s < n; s += perSlice) {
            auto first = FEntries.begin() + ptrdiff_t(s);
            auto last = FEntries.begin() + ptrdiff_t(std::min(n, s + perSlice));
            std::sort(first, last, [&](const Entry& a, const Entry& b) { return cy(a) < cy(b); });
        }
        // Leaves over entries, then levels over nodes until one root remains.
        size_t levelStart = 0;
        // For a leaf, First points into FEntries. For an inner node, it points into FNodes. The
        // last group of a level may be short.
        for (size_t i = 0; i < n; i += Fanout) {
            Node node{GisNoWorld(), int(i), int(std::min<size_t>(Fanout, n - i)), true};
            for (int k = 0; k < node.Count; ++k)
                node.Box = MaxExtent(node.Box, FEntries[size_t(node.First + k)].Box);
            FNodes.push_back(node);
        }
        size_t levelEnd = FNodes.size();
        // Each level groups up to 16 nodes of the level below until one node is left, and that
        // root is always FNodes.back(). For example, 63 leaves give 4 nodes and then the root.
        while (levelEnd - levelStart > 1) {
            for (size_t i = levelStart; i < levelEnd; i += Fanout) {
                Node node{GisNoWorld(), int(i), int(std::min<size_t>(Fanout, levelEnd - i)), false};
                for (int k = 0; k < node.Count; ++k)
                    node.Box = MaxExtent(node.Box, FNodes[size_t(node.First + k)].Box);
                FNodes.push_back(node);
            }
            levelStart = levelEnd;
            levelEnd = FNodes.size();
        }
    }

    /// Number of list positions the index covers (0..Count-1).
    size_t Count() const { return FCount; }
    /// Whether _e holds the extent of every indexed shape (a query visits the whole tree).
    bool CoveredBy(const TGIS_Extent& _e) const
    {
        // An empty tree or an empty extent never counts as covering.
        if (FNodes.empty() || _e.IsEmpty())
            return false;
        const TGIS_Extent& all = FNodes.back().Box;
        return _e.XMin <= all.XMin && _e.YMin <= all.YMin && all.XMax <= _e.XMax &&
               all.YMax <= _e.YMax;
    }

    template <typename F>
    void Query(const TGIS_Extent& e, F&& f) const
    {
        if (FNodes.empty() || e.IsEmpty())
            return;
        // Nodes are visited depth-first from the stack, so the callback receives positions in tree
        // order, not list order.
        int stack[256];
        int top = 0;
        stack[top++] = int(FNodes.size()) - 1;
        while (top > 0) {
            const Node& node = FNodes[size_t(stack[--top])];
            // A node whose box misses e skips its whole subtree.
            if (!node.Box.Intersects(e))
                continue;
            if (node.Leaf) {
                for (int k = 0; k < node.Count; ++k) {
                    const Entry& en = FEntries[size_t(node.First + k)];
                    if (en.Box.Intersects(e))
                        f(en.Index);
                }
            } else {
                for (int k = 0; k < node.Count; ++k)
                    stack[top++] = node.First + k;
            }
        }
    }

private:
    struct Entry
    {
        TGIS_Extent Box;
        int Index;
    };
    struct Node
    {
        TGIS_Extent Box;
        int First;
        int Count;
        bool Leaf;
    };
    std::vector<Entry> FEntries;
    std::vector<Node> FNodes;
    size_t FCount = 0;
};

} // namespace gis::detail

namespace {

// Index() rebuilds once more than this many shapes have been appended past the indexed count.
constexpr size_t RebuildAfterAdded = 512;

// Geometry relations for Loop.
bool SegmentsCross(const TGIS_Point3D& a, const TGIS_Point3D& b, const TGIS_Point3D& c,
                   const TGIS_Point3D& d)
{
    // Returns the sign of the cross product: +1 when r is left of pq, -1 when right, 0 when
    // collinear.
    auto orient = [](const TGIS_Point3D& p, const TGIS_Point3D& q, const TGIS_Point3D& r) {
        double v = (q.X - p.X) * (r.Y - p.Y) - (q.Y - p.Y) * (r.X - p.X);
        return (v > 0) - (v < 0);
    };
    int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    // The test is true when each segment's ends fall on different sides of, or one on, the other's
    // line. Segments lying along one line give equal zero signs and are not counted.
    return o1 != o2 && o3 != o4;
}

// Copies the vertices of each part so the relation tests can walk them.
std::vector<std::vector<TGIS_Point3D>> PartsOf(const TGIS_Shape& s)
{
    std::vector<std::vector<TGIS_Point3D>> parts;
    for (int p = 0; p < s.GetNumParts(); ++p) {
        std::vector<TGIS_Point3D> pts;
        for (int i = 0; i < s.GetPartSize(p); ++i)
            pts.push_back(s.GetPoint3D(p, i));
        parts.push_back(std::move(pts));
    }
    return parts;
}

// Only vertices are tested: each must lie at distance 0 from outer. An empty inner shape is never
// inside.
bool AllPointsInside(const TGIS_Shape& inner, const TGIS_Shape& outer)
{
    if (inner.IsEmpty())
        return false;
    for (const auto& part : PartsOf(inner))
        for (const auto& p : part)
            if (outer.Distance({p.X, p.Y}) > 0)
                return false;
    return true;
}

// The cheap extent test runs first. Then any vertex of one shape lying on the other counts, in
// both directions. Last, every segment pair is checked, which costs the product of the two vertex
// counts.
bool Intersects(const TGIS_Shape& a, const TGIS_Shape& b)
{
    if (!a.Extent().Intersects(b.Extent()))
        return false;
    const auto pa = PartsOf(a), pb = PartsOf(b);
    for (const auto& part : pa)
        for (const auto& p : part)
            if (b.Distance({p.X, p.Y}) == 0)
                return true;
    for (const auto& part : pb)
        for (const auto& p : part)
            if (a.Distance({p.X, p.Y}) == 0)
                return true;
    for (const auto& x : pa)
        for (size_t i = 1; i < x.size(); ++i)
            for (const auto& y : pb)
                for (size_t j = 1; j < y.size(); ++j)
                    if (SegmentsCross(x[i - 1], x[i], y[j - 1], y[j]))
                        return true;
    return false;
}

enum class Relation
{
    None,
    Intersect,
    Disjoint,
    Within,
    Contains,
};

// Without a shape the text is ignored, so even unreadable text gives None. Empty text means
// Intersect. Matching is exact on the trimmed, upper-cased text, and any other value throws.
Relation RelationOf(const QString& de9im, bool hasShape)
{
    const QString r = core::Trim(de9im).toUpper();
    if (!hasShape)
        return Relation::None;
    if (r.isEmpty() || r == QLatin1String("INTERSECT") || r == QLatin1String("INTERSECTS") ||
        r == QLatin1String("T********"))
        return Relation::Intersect;
    if (r == QLatin1String("DISJOINT") || r == QLatin1String("FF*FF****"))
        return Relation::Disjoint;
    if (r == QLatin1String("WITHIN") || r == QLatin1String("T*F**F***"))
        return Relation::Within;
    if (r == QLatin1String("CONTAINS") || r == QLatin1String("T*****FF*"))
        return Relation::Contains;
    throw EGIS_Exception(GIS_RS_ERR_BADPARAM, de9im, 0);
}

} // namespace

// ---------------------------------------------------------------------------

TGIS_Shape* TGIS_ShapeList::Items(int _index) const
{
    // The position is checked against both ends, and out-of-range positions throw rather than read
    // past the vector.
    if (_index < 0 || _index >= Count())
        throw core::EArgumentOutOfRange();
    return FRaw[size_t(_index)];
}

// ---------------------------------------------------------------------------

namespace {
// Items is keyed by the upper-cased name. Names keeps the spelling first registered, in
// registration order.
struct AggregatorRegistry
{
    std::mutex Lock;
    QHash<QString, TGIS_DynamicAggregatorFactory::Creator> Items;
    QStringList Names;
};
AggregatorRegistry& Aggregators()
{
    static AggregatorRegistry r;
    return r;
}
} // namespace

void TGIS_DynamicAggregatorFactory::Register(const QString& _name, Creator _creator)
{
    auto& r = Aggregators();
    std::lock_guard<std::mutex> guard(r.Lock);
    const QString key = _name.toUpper();
    // Registering a name again replaces its creator but does not add the name to Names a second
    // time.
    if (!r.Items.contains(key))
        r.Names.append(_name);
    r.Items.insert(key, std::move(_creator));
}

std::unique_ptr<TGIS_DynamicAggregatorAbstract>
TGIS_DynamicAggregatorFactory::CreateInstance(const QString& _name, TGIS_LayerVector* _layer)
{
    Creator c;
    {
        auto& r = Aggregators();
        std::lock_guard<std::mutex> guard(r.Lock);
        // The creator is copied under the lock and called after it is released. An unknown name
        // returns null.
        c = r.Items.value(core::Trim(_name).toUpper());
    }
    if (!c)
        return nullptr;
    return c(_layer);
}

QStringList TGIS_DynamicAggregatorFactory::Names()
{
    auto& r = Aggregators();
    std::lock_guard<std::mutex> guard(r.Lock);
    return r.Names;
}

// ---------------------------------------------------------------------------

TGIS_LayerVector::TGIS_LayerVector() : TGIS_Layer(std::make_unique<TGIS_ParamsSectionVector>()) {}

TGIS_LayerVector::~TGIS_LayerVector() = default;

TGIS_FieldInfo* TGIS_LayerVector::FieldInfo(int _index) const
{
    if (_index < 0 || _index >= FieldsCount())
        throw core::EArgumentOutOfRange();
    return FFields[size_t(_index)].get();
}

const TGIS_FieldInfo* TGIS_LayerVector::OwnerField(int _index) const
{
    return _index >= 0 && _index < FieldsCount() ? FFields[size_t(_index)].get() : nullptr;
}

// The folded-name map can go stale because a field may be renamed or marked deleted through its
// FieldInfo. A hit is therefore re-checked, and on a mismatch a linear scan over live fields
// decides. The result is -1 when nothing matches.
int TGIS_LayerVector::FindField(const QString& _name) const
{
    const auto hit = FFieldIndex.constFind(core::AnsiFoldedText(_name));
    if (hit == FFieldIndex.cend())
        return -1;
    const TGIS_FieldInfo& fi = *FFields[size_t(*hit)];
    if (!fi.Deleted && core::AnsiSameText(fi.Name, _name))
        return *hit;
    // The field was renamed or deleted through its FieldInfo.
    for (size_t i = 0; i < FFields.size(); ++i)
        if (!FFields[i]->Deleted && core::AnsiSameText(FFields[i]->Name, _name))
            return int(i);
    return -1;
}

// Adds nothing for an existing name and does not mark the layer modified, which is why
// ImportStructure uses it.
void TGIS_LayerVector::AddFieldInternal(const QString& _name, TGIS_FieldType _type, int _width,
                                        int _decimal)
{
    if (FindField(_name) >= 0)
        return;
    auto fi = std::make_unique<TGIS_FieldInfo>();
    fi->Name = _name;
    fi->NewName = _name;
    fi->FieldType = _type;
    fi->Width = _width;
    fi->Decimal = _decimal;
    fi->NewWidth = _width;
    fi->NewDecimal = _decimal;
    FFields.push_back(std::move(fi));
    // The map stores the field's position, which stays valid because fields are only flagged
    // deleted, never erased.
    FFieldIndex.insert(core::AnsiFoldedText(_name), int(FFields.size() - 1));
}

void TGIS_LayerVector::AddField(const QString& _name, TGIS_FieldType _type, int _width,
                                int _decimal)
{
    if (FindField(_name) >= 0)
        return;
    AddFieldInternal(_name, _type, _width, _decimal);
    SetIsModified(true);
}

void TGIS_LayerVector::DeleteField(const QString& _name)
{
    int i = FindField(_name);
    if (i < 0)
        return;
    // The field stays in FFields, so the positions of later fields keep their meaning.
    FFields[size_t(i)]->Deleted = true;
    FFieldIndex.remove(core::AnsiFoldedText(_name));
    SetIsModified(true);
    Touch();
}

void TGIS_LayerVector::ClearFields()
{
    FFields.clear();
    FFieldIndex.clear();
    // Every shape's values are cleared too, since they follow the field list that was just
    // emptied.
    for (TGIS_Shape* s : FItems)
        s->FValues.Clear();
}

TGIS_Shape* TGIS_LayerVector::GetShape(qint64 _uid) const
{
    // Uids are handed out in increasing order as shapes join the end of the
    // list, so the list itself is sorted by uid.
    const auto& raw = FItems.FRaw;
    // The search relies on the uid order described above. It returns null when no shape has that
    // uid.
    auto it = std::lower_bound(raw.begin(), raw.end(), _uid,
                               [](const TGIS_Shape* s, qint64 uid) { return s->FUid < uid; });
    return it != raw.end() && (*it)->FUid == _uid ? *it : nullptr;
}

TGIS_Shape* TGIS_LayerVector::Adopt(std::unique_ptr<TGIS_Shape> _shape)
{
    TGIS_Shape* s = _shape.get();
    s->FLayer = this;
    // The pre-increment makes the first uid 1 after Build resets FLastUid to 0.
    s->FUid = ++FLastUid;
    s->FListIndex = int(FItems.FItems.size());
    FItems.FItems.push_back(std::move(_shape));
    FItems.FRaw.push_back(s);
    ShapeChanged(s);
    return s;
}

TGIS_Shape* TGIS_LayerVector::CreateShape(TGIS_ShapeType _type, TGIS_DimensionType _dim)
{
    return Adopt(std::make_unique<TGIS_Shape>(_type, _dim, this));
}

TGIS_Shape* TGIS_LayerVector::AddShape(std::unique_ptr<TGIS_Shape> _shape)
{
    GIS_ASSERT(_shape != nullptr);
    // A shape coming from another layer loses its values, because they follow that layer's fields.
    if (_shape->FLayer != this)
        _shape->FValues.Clear(); // values followed another layer's fields
    return Adopt(std::move(_shape));
}

TGIS_Shape* TGIS_LayerVector::AddShape(const TGIS_Shape* _shape, bool _copy)
{
    GIS_ASSERT(_shape != nullptr);
    GIS_ASSERT(_copy);
    const TGIS_LayerVector* src = _shape->Layer();
    const TGIS_CSCoordinateSystem* srcCS = src ? src->CS() : TGIS_CSFactory::Unknown();
    const TGIS_CSCoordinateSystem* dstCS = CS();
    // Coordinates are converted only when a conversion exists and the systems differ. Otherwise
    // they are copied as they are.
    const bool convert = srcCS->CanConvert(dstCS) && !srcCS->IsSame(dstCS);

    auto copy = std::make_unique<TGIS_Shape>(_shape->ShapeType(), _shape->Dimension(), this);
    // Geometry is copied, but the selection is not.
    copy->FSelected = false;
    copy->FCoords = _shape->FCoords;
    copy->FPartStarts = _shape->FPartStarts;
    copy->FStride = _shape->FStride;
    if (convert)
        for (size_t i = 0, n = copy->PointCount(); i < n; ++i)
            copy->StorePoint(i, srcCS->ToCS3D(dstCS, copy->PointAt(i)));
    copy->RecalcExtent();

    if (src == this) {
        copy->FValues = _shape->FValues;
        return Adopt(std::move(copy));
    }
    TGIS_Shape* added = Adopt(std::move(copy));
    if (src) {
        // Source fields are matched by name. A missing field is added through AddField, which
        // marks the layer modified. Each value is read by its source position and written by name,
        // and unassigned values are skipped.
        for (int i = 0; i < src->FieldsCount(); ++i) {
            const TGIS_FieldInfo& fi = *src->FieldInfo(i);
            if (fi.Deleted)
                continue;
            if (FindField(fi.Name) < 0)
                AddField(fi.Name, fi.FieldType, fi.Width, fi.Decimal);
            core::Variant v = _shape->GetFieldByIndex(i);
            if (!v.IsUnassigned())
                added->SetField(fi.Name, v);
        }
    }
    return added;
}

void TGIS_LayerVector::ClearShapes()
{
    FItems.FRaw.clear();
    FItems.FItems.clear();
    // The index is dropped, so the next Index() call builds it from scratch.
    FIndex.reset();
    FIndexDirty = true;
    Touch();
}

void TGIS_LayerVector::DeselectAll()
{
    bool any = false;
    for (TGIS_Shape* s : FItems)
        if (s->FSelected) {
            s->FSelected = false;
            any = true;
        }
    // Touch runs only when at least one shape was actually deselected.
    if (any)
        Touch();
}

std::vector<TGIS_Shape*> TGIS_LayerVector::SelectedShapes() const
{
    std::vector<TGIS_Shape*> r;
    for (TGIS_Shape* s : FItems)
        if (s->FSelected && !s->FDeleted)
            r.push_back(s);
    return r;
}

void TGIS_LayerVector::ShapeChanged(TGIS_Shape* _shape)
{
    // Only shapes inside the indexed range make the tree stale. Shapes appended later are scanned
    // linearly by Loop instead.
    if (FIndex && _shape->FListIndex >= 0 && size_t(_shape->FListIndex) < FIndex->Count())
        FIndexDirty = true;
    const TGIS_Extent e = _shape->Extent();
    // The extent only grows, so a shape that shrinks or moves away leaves it as it was. For
    // example, a current extent (0,0,10,10) and a shape at (5,5,12,8) give (0,0,12,10).
    if (!e.IsEmpty()) {
        const TGIS_Extent cur = Extent();
        const TGIS_Extent grown = MaxExtent(cur, e);
        if (!(grown == cur)) {
            TGIS_Extent3D e3 = FExtent3D;
            // An empty 3D extent is first built from the 2D one. The XY edges are then overwritten
            // while any existing Z range is kept.
            if (e3.IsEmpty())
                e3 = GisExtent3DFrom2D(grown);
            e3.XMin = grown.XMin;
            e3.YMin = grown.YMin;
            e3.XMax = grown.XMax;
            e3.YMax = grown.YMax;
            FExtent3D = e3;
            RecalcProjectedExtent();
        }
    }
    SetIsModified(true);
    Touch();
}

void TGIS_LayerVector::ShapeSelectionChanged()
{
    Touch();
}

const gis::detail::ShapeIndex& TGIS_LayerVector::Index() const
{
    const size_t n = FItems.FRaw.size();
    // The subtraction is clamped so it cannot wrap. With Count 1000, a list of 1513 shapes
    // rebuilds (513 > 512) but a list of 1512 does not. A list shorter than Count also rebuilds.
    if (!FIndex || FIndexDirty || n - std::min(n, FIndex->Count()) > RebuildAfterAdded ||
        FIndex->Count() > n) {
        if (!FIndex)
            FIndex = std::make_unique<gis::detail::ShapeIndex>();
        FIndex->Build(FItems.FRaw);
        FIndexDirty = false;
    }
    return *FIndex;
}

void TGIS_LayerVector::SetScope(const QString& _value)
{
    if (FScope == _value)
        return;
    FScope = _value;
    // Projects may carry a scope this reader does not understand: keep the text
    // (it is written back as it came), warn, and do not filter by it.
    try {
        // Building a query here only checks that the text parses. When it fails, the text is still
        // stored, but Loop ignores it as a filter.
        gis::detail::ScopeQuery check(_value);
        FScopeReadable = true;
    } catch (const core::Exception&) {
        FScopeReadable = false;
        TGIS_Logger::AsWarning(QStringLiteral("Bad Scope"), _value);
    }
    Touch();
}

std::vector<TGIS_Shape*> TGIS_LayerVector::Loop(const TGIS_Extent& _extent, const QString& _scope,
                                                const TGIS_Shape* _shape,
                                                const QString& _de9im) const
{
    // The relation text is checked before any work, so an unreadable value together with a shape
    // throws at once.
    const Relation rel = RelationOf(_de9im, _shape != nullptr);
    const gis::detail::ScopeQuery layerScope(FScopeReadable ? FScope : QString());
    const gis::detail::ScopeQuery callScope(_scope);
    const bool scopeExtent = !FScopeExtent.IsEmpty();

    std::vector<int> hits;
    const auto& index = Index();
    // When the tree is covered, a list-order scan finds the same shapes as the tree walk plus the
    // sort, without doing either.
    if (index.CoveredBy(_extent)) {
        // The tree would yield every shape whose extent meets _extent: a scan in
        // list order finds the same without the tree's walk and the sort.
        for (size_t i = 0; i < FItems.FRaw.size(); ++i)
            if (FItems.FRaw[i]->Extent().Intersects(_extent))
                hits.push_back(int(i));
    } else {
        index.Query(_extent, [&](int i) { hits.push_back(i); });
        // Shapes past the indexed count are scanned one by one. The sort puts all hits back into
        // list order.
        for (size_t i = index.Count(); i < FItems.FRaw.size(); ++i)
            if (FItems.FRaw[i]->Extent().Intersects(_extent))
                hits.push_back(int(i));
        std::sort(hits.begin(), hits.end());
    }

    std::vector<TGIS_Shape*> result;
    result.reserve(hits.size());
    // Filters apply in this order: deleted, layer scope extent, layer scope, call scope, then the
    // relation to _shape. Within means s lies inside _shape, and Contains means the reverse.
    for (int i : hits) {
        TGIS_Shape* s = FItems.FRaw[size_t(i)];
        if (s->FDeleted)
            continue;
        if (scopeExtent && !s->Extent().Intersects(FScopeExtent))
            continue;
        if (!layerScope.Matches(*s) || !callScope.Matches(*s))
            continue;
        switch (rel) {
        case Relation::None:
            break;
        case Relation::Intersect:
            if (!Intersects(*s, *_shape))
                continue;
            break;
        case Relation::Disjoint:
            if (Intersects(*s, *_shape))
                continue;
            break;
        case Relation::Within:
            if (!AllPointsInside(*s, *_shape))
                continue;
            break;
        case Relation::Contains:
            if (!AllPointsInside(*_shape, *s))
                continue;
            break;
        }
        result.push_back(s);
    }
    return result;
}

TGIS_Shape* TGIS_LayerVector::LocateEx(const TGIS_Point& _ptg, double _prec,
                                       double* _distance) const
{
    // A negative precision or a non-finite point returns null and leaves *_distance untouched.
    if (_prec < 0 || !std::isfinite(_ptg.X) || !std::isfinite(_ptg.Y))
        return nullptr;
    // The square only gathers candidates. For example, a point at (0,0) with precision 2 keeps a
    // shape at distance 1.5 but drops one at 3 even when its extent meets the square.
    const TGIS_Extent area{_ptg.X - _prec, _ptg.Y - _prec, _ptg.X + _prec, _ptg.Y + _prec};
    TGIS_Shape* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (TGIS_Shape* s : Loop(area)) {
        const double d = s->Distance(_ptg);
        // The strict comparison keeps the earliest shape in list order on ties.
        if (d <= _prec && d < bestDistance) {
            best = s;
            bestDistance = d;
        }
    }
    // When nothing is within precision, the reported distance is infinity.
    if (_distance)
        *_distance = bestDistance;
    return best;
}

void TGIS_LayerVector::SetDynamicAggregator(std::unique_ptr<TGIS_DynamicAggregatorAbstract> _value)
{
    FDynamicAggregator = std::move(_value);
    Touch();
}

bool TGIS_LayerVector::Is3D() const
{
    // Deleted shapes are skipped, and only a non-zero Z makes the layer 3D, so Z values that are
    // all zero give false.
    for (TGIS_Shape* s : FItems) {
        if (s->FDeleted)
            continue;
        // Shapes without a Z or M store none (their Z reads as 0).
        if (s->FStride > 2)
            for (size_t i = 0, n = s->PointCount(); i < n; ++i)
                if (s->PointAt(i).Z != 0)
                    return true;
    }
    return false;
}

void TGIS_LayerVector::Build(const QString& _path, const TGIS_Extent& _extent, TGIS_ShapeType,
                             TGIS_DimensionType)
{
    // Shapes, fields and uids are reset, and the layer is then left opened and unmodified even
    // though ClearShapes touched it.
    ClearShapes();
    FFields.clear();
    FFieldIndex.clear();
    FLastUid = 0;
    FPath = _path;
    SetExtent(_extent);
    FIsOpened = true;
    FIsModified = false;
}

void TGIS_LayerVector::ImportLayer(TGIS_LayerVector* _layer, const TGIS_Extent& _extent,
                                   TGIS_ShapeType _type, const QString& _scope, bool _truncated)
{
    ImportLayerEx(_layer, _extent, _type, _scope, nullptr, QString(), _truncated);
}

void TGIS_LayerVector::ImportLayerEx(TGIS_LayerVector* _layer, const TGIS_Extent& _extent,
                                     TGIS_ShapeType _type, const QString& _scope,
                                     const TGIS_Shape* _shape, const QString& _de9im,
                                     bool _truncated)
{
    if (!_layer)
        return;
    // Importing a layer into itself works from a snapshot of its shapes.
    std::vector<std::unique_ptr<TGIS_Shape>> picked;
    // Shapes are gathered from the overlap of the source extent and _extent. The Unknown type
    // keeps every shape type.
    const TGIS_Extent area = CommonExtent(_layer->Extent(), _extent);
    for (TGIS_Shape* s : _layer->Loop(area, _scope, _shape, _de9im)) {
        if (_type != TGIS_ShapeType::Unknown && s->ShapeType() != _type)
            continue;
        auto exp = s->PrepareExportShape(_layer->CS(), _extent, _truncated);
        if (exp && !exp->IsDeleted())
            picked.push_back(std::move(exp));
    }
    // The exported copies are fully gathered before anything is cleared. That lets a layer import
    // into itself: its shapes are cleared and the copies are added back.
    if (_layer == this) {
        ClearShapes();
    } else {
        ImportStructure(_layer);
    }
    // AddShape with copy converts coordinates and maps fields by name for each picked shape.
    Lock();
    for (const auto& s : picked)
        AddShape(s.get(), true);
    Unlock();
}

void TGIS_LayerVector::ImportStructure(const TGIS_LayerVector* _layer)
{
    // A null source or the layer itself adds nothing. Only live fields that are not yet present
    // are added, and the layer is not marked modified.
    if (!_layer || _layer == this)
        return;
    for (const auto& fi : _layer->Fields())
        if (!fi->Deleted && FindField(fi->Name) < 0)
            AddFieldInternal(fi->Name, fi->FieldType, fi->Width, fi->Decimal);
}

void TGIS_LayerVector::PrepareExportFieldNames(int _maxWidth)
{
    QStringList used;
    auto taken = [&](const QString& n) {
        for (const QString& u : used)
            if (core::AnsiSameText(u, n))
                return true;
        return false;
    };
    for (auto& fi : FFields) {
        if (fi->Deleted)
            continue;
        // A _maxWidth of 0 or less turns off truncation. Names are compared case-insensitively.
        QString name = _maxWidth > 0 ? fi->Name.left(_maxWidth) : fi->Name;
        // For example, with _maxWidth 10, "population_2020" becomes "population". Then
        // "population_2021" collides and becomes "populatio" + "1", which is "populatio1".
        for (int k = 1; taken(name); ++k) {
            const QString suffix = QString::number(k);
            name = (_maxWidth > 0 ? fi->Name.left(std::max(0, _maxWidth - int(suffix.size())))
                                  : fi->Name) +
                   suffix;
        }
        used.append(name);
        fi->NewName = name;
        fi->NewWidth = fi->Width;
        fi->NewDecimal = fi->Decimal;
    }
}

void TGIS_LayerVector::ExportStructureToFLD()
{
    // No file is written for an empty path, a server path or a path containing '{'.
    if (FPath.isEmpty() || core::IsServerPath(FPath) || FPath.contains(QLatin1Char('{')))
        return;
    core::TStringList lines;
    for (const auto& fi : FFields)
        if (!fi->Deleted && fi->NewName != fi->Name)
            lines.Add(fi->Name + QLatin1Char('=') + fi->NewName);
    if (lines.IsEmpty())
        return;
    // Only renamed live fields are written, one "old=new" line each, to a file beside the data
    // with the .fld extension. Nothing is written when no field was renamed.
    lines.SaveToFile(core::PathWithoutExtension(FPath) + QStringLiteral(".fld"));
}

void TGIS_LayerVector::OpenInternal() {}

bool TGIS_LayerVector::DrawsStraight() const
{
    // A colour counts as opaque when it is fully transparent or fully opaque.
    auto opaque = [](TGIS_Color c) { return c.A() == 0 || c.A() == 255; };
    // The result is true only with Transparency 100, an opaque selection colour when a viewer
    // exists, no visible label with a field or value, and opaque fill and outline colours for
    // area, line and marker in every section.
    if (Transparency() != 100 || (Viewer() && !opaque(Viewer()->SelectionColor())))
        return false;
    const TGIS_ParamsList& list = ParamsList();
    for (int i = 0; i < list.Count(); ++i) {
        const auto& section = static_cast<const TGIS_ParamsSectionVector&>(list.Item(i));
        const TGIS_ParamsLabel& labels = section.Labels();
        if (labels.Visible() && (!labels.Field().isEmpty() || !labels.Value().isEmpty()))
            return false;
        for (const TGIS_ParamsFeature* f :
             {static_cast<const TGIS_ParamsFeature*>(&section.Area()),
              static_cast<const TGIS_ParamsFeature*>(&section.Line()),
              static_cast<const TGIS_ParamsFeature*>(&section.Marker())})
            if (!opaque(f->Color()) || !opaque(f->OutlineColor()))
                return false;
    }
    return true;
}

// Returns false without a renderer or when the layer is not visible at _extent. Otherwise it
// returns whether any section matched at least one shape.
bool TGIS_LayerVector::DrawEx(const TGIS_Extent& _extent)
{
    TGIS_Renderer* r = Renderer();
    if (!r || !IsVisible(_extent))
        return false;
    const TGIS_Extent area = UnprojectExtent(_extent);
    const TGIS_CSCoordinateSystem* cs = CS();
    const double zoom = r->Zoom();
    const double scale = Viewer() ? Viewer()->ScaleAsFloat() : 0;
    bool drawn = false;
    const TGIS_ParamsList& list = ParamsList();
    // The shapes are fetched once in layer coordinates and shared by every section.
    std::vector<TGIS_Shape*> shapes = Loop(area);
    // Selected shapes go last, so that a shape drawn over them cannot hide the pick.
    std::stable_partition(shapes.begin(), shapes.end(),
                          [](const TGIS_Shape* s) { return !s->IsSelected(); });
    QPainter& painter = r->Painter();
    painter.save();
    // Transparency 100 gives full opacity.
    painter.setOpacity(Transparency() / 100.0);
    // The destructor restores the painter on every exit, including an exception from a draw call.
    struct Restore
    {
        QPainter& P;
        ~Restore() { P.restore(); }
    } restore{painter};
    for (int i = 0; i < list.Count(); ++i) {
        auto& section = static_cast<TGIS_ParamsSectionVector&>(list.Item(i));
        if (!section.IsVisibleAt(zoom, scale))
            continue;
        // An empty query is built first because the assignment below can throw.
        gis::detail::ScopeQuery query(QString{});
        try {
            query = gis::detail::ScopeQuery(section.Query());
        } catch (const core::Exception&) {
            // A section whose query cannot be read draws nothing.
            TGIS_Logger::AsWarning(QStringLiteral("Bad Query"), section.Query());
            continue;
        }
        const TGIS_SectionStyle style(section, r->SelectionColor(), r->PPI(), zoom);
        std::vector<TGIS_Shape*> matched;
        for (TGIS_Shape* s : shapes)
            if (query.Matches(*s))
                matched.push_back(s);
        // The outline run is used only when the renderer does not convert this CS. Shapes up to
        // the count it returns are skipped, and the rest are drawn one by one.
        const size_t run = r->Converts(cs) ? 0 : gis::detail::DrawOutlineRun(*r, matched, style);
        for (size_t k = run; k < matched.size(); ++k)
            r->DrawShape(*matched[k], style, cs);
        drawn = drawn || !matched.empty();
        // Labels go over every shape of the section.
        TGIS_ParamsLabel& labels = section.Labels();
        // Labels are drawn after all the section's shapes, so no later shape of the section covers
        // them.
        if (labels.Visible() && (!labels.Field().isEmpty() || !labels.Value().isEmpty())) {
            QFont font(labels.FontName());
            // The pixel size is rounded and held at 1 or more, so tiny font sizes still draw.
            font.setPixelSize(std::max(1, int(std::lround(r->SizeToPixels(labels.FontSize())))));
            font.setBold(labels.FontStyle().Contains(TGIS_FontStyle::Bold));
            font.setItalic(labels.FontStyle().Contains(TGIS_FontStyle::Italic));
            painter.setFont(font);
            painter.setPen(GisToQColor(labels.FontColor()));
            for (TGIS_Shape* s : matched) {
                // With no template, the field's value is the label. With a template, text outside
                // the braces is kept, so "{A}-{B}" with A = "x" and B = "7" gives "x-7".
                QString text = labels.Value();
                if (text.isEmpty()) {
                    text = s->GetFieldEx(labels.Field()).AsString();
                } else {
                    // "{field}" in the template stands for the field's value.
                    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]+)\\}"));
                    QString expanded;
                    int last = 0;
                    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
                        const auto m = it.next();
                        expanded += text.mid(last, m.capturedStart() - last);
                        expanded += s->GetFieldEx(m.captured(1)).AsString();
                        last = m.capturedEnd();
                    }
                    text = expanded + text.mid(last);
                }
                // Shapes whose label comes out empty are skipped.
                if (text.isEmpty())
                    continue;
                // The centroid is projected only when a viewer exists, and then mapped to screen
                // coordinates.
                TGIS_Point c = s->Centroid();
                if (Viewer())
                    c = Project(c);
                painter.drawText(r->MapToScreen(c), text);
            }
        }
    }
    return drawn;
}
