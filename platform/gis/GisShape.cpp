#include "gis/GisShape.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Text.h"
#include "gis/GisCS.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

QString GisFloatToJSON(double _value)
{
    if (!std::isfinite(_value))
        return QStringLiteral("null");
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, _value);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

namespace {

double SegmentDistance(const TGIS_Point& p, const TGIS_Point3D& a, const TGIS_Point3D& b)
{
    const double dx = b.X - a.X;
    const double dy = b.Y - a.Y;
    const double len2 = dx * dx + dy * dy;
    double t = 0;
    if (len2 > 0)
        t = std::clamp(((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.X - (a.X + t * dx), p.Y - (a.Y + t * dy));
}

bool RingContains(const std::vector<TGIS_Point3D>& ring, const TGIS_Point& p)
{
    bool inside = false;
    const size_t n = ring.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const auto& a = ring[i];
        const auto& b = ring[j];
        if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X)
            inside = !inside;
    }
    return inside;
}

double RingArea(const std::vector<TGIS_Point3D>& ring)
{
    double a = 0;
    const size_t n = ring.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        a += (ring[j].X + ring[i].X) * (ring[j].Y - ring[i].Y);
    return std::abs(a) / 2;
}

bool HasZ(TGIS_DimensionType d)
{
    return d == TGIS_DimensionType::XYZ || d == TGIS_DimensionType::XYZM;
}

QString Position(const TGIS_Point3D& p, bool z, bool exact)
{
    const auto num = exact ? &GisFloatToJSON : &core::DotFloatToStr;
    QString s = QLatin1Char('[') + num(p.X) + QLatin1Char(',') + num(p.Y);
    if (z)
        s += QLatin1Char(',') + num(p.Z);
    return s + QLatin1Char(']');
}

QString Positions(const std::vector<TGIS_Point3D>& pts, bool z, bool closeRing, bool exact)
{
    QString s = QStringLiteral("[");
    for (size_t i = 0; i < pts.size(); ++i) {
        if (i)
            s += QLatin1Char(',');
        s += Position(pts[i], z, exact);
    }
    if (closeRing && pts.size() > 2 &&
        !(pts.front().X == pts.back().X && pts.front().Y == pts.back().Y))
        s += QLatin1Char(',') + Position(pts.front(), z, exact);
    return s + QLatin1Char(']');
}

// Cuts a ring to a rectangle (Sutherland-Hodgman).
std::vector<TGIS_Point3D> ClipRing(const std::vector<TGIS_Point3D>& ring, const TGIS_Extent& e)
{
    std::vector<TGIS_Point3D> out = ring;
    auto clip = [&](auto inside, auto cross) {
        std::vector<TGIS_Point3D> in = std::move(out);
        out.clear();
        if (in.empty())
            return;
        TGIS_Point3D prev = in.back();
        for (const auto& cur : in) {
            const bool ci = inside(cur), pi = inside(prev);
            if (ci) {
                if (!pi)
                    out.push_back(cross(prev, cur));
                out.push_back(cur);
            } else if (pi) {
                out.push_back(cross(prev, cur));
            }
            prev = cur;
        }
    };
    auto lerp = [](const TGIS_Point3D& a, const TGIS_Point3D& b, double t) {
        return TGIS_Point3D{a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, a.Z + (b.Z - a.Z) * t,
                            a.M + (b.M - a.M) * t};
    };
    clip([&](const TGIS_Point3D& p) { return p.X >= e.XMin; },
         [&](const TGIS_Point3D& a, const TGIS_Point3D& b) {
             return lerp(a, b, (e.XMin - a.X) / (b.X - a.X));
         });
    clip([&](const TGIS_Point3D& p) { return p.X <= e.XMax; },
         [&](const TGIS_Point3D& a, const TGIS_Point3D& b) {
             return lerp(a, b, (e.XMax - a.X) / (b.X - a.X));
         });
    clip([&](const TGIS_Point3D& p) { return p.Y >= e.YMin; },
         [&](const TGIS_Point3D& a, const TGIS_Point3D& b) {
             return lerp(a, b, (e.YMin - a.Y) / (b.Y - a.Y));
         });
    clip([&](const TGIS_Point3D& p) { return p.Y <= e.YMax; },
         [&](const TGIS_Point3D& a, const TGIS_Point3D& b) {
             return lerp(a, b, (e.YMax - a.Y) / (b.Y - a.Y));
         });
    return out;
}

// Cuts a line to a rectangle (Liang-Barsky per segment); pieces become parts.
std::vector<std::vector<TGIS_Point3D>> ClipLine(const std::vector<TGIS_Point3D>& line,
                                                const TGIS_Extent& e)
{
    std::vector<std::vector<TGIS_Point3D>> parts;
    std::vector<TGIS_Point3D> cur;
    auto flush = [&] {
        if (cur.size() >= 2)
            parts.push_back(cur);
        cur.clear();
    };
    for (size_t i = 1; i < line.size(); ++i) {
        const auto& a = line[i - 1];
        const auto& b = line[i];
        double t0 = 0, t1 = 1;
        const double dx = b.X - a.X, dy = b.Y - a.Y;
        bool visible = true;
        auto test = [&](double p, double q) {
            if (p == 0)
                return q >= 0;
            double r = q / p;
            if (p < 0) {
                if (r > t1)
                    return false;
                t0 = std::max(t0, r);
            } else {
                if (r < t0)
                    return false;
                t1 = std::min(t1, r);
            }
            return true;
        };
        visible = test(-dx, a.X - e.XMin) && test(dx, e.XMax - a.X) && test(-dy, a.Y - e.YMin) &&
                  test(dy, e.YMax - a.Y);
        if (!visible) {
            flush();
            continue;
        }
        auto at = [&](double t) {
            return TGIS_Point3D{a.X + dx * t, a.Y + dy * t, a.Z + (b.Z - a.Z) * t,
                                a.M + (b.M - a.M) * t};
        };
        TGIS_Point3D p0 = at(t0), p1 = at(t1);
        if (cur.empty() || !(cur.back() == p0)) {
            flush();
            cur.push_back(p0);
        }
        cur.push_back(p1);
        if (t1 < 1)
            flush();
    }
    flush();
    return parts;
}

} // namespace

TGIS_Shape::TGIS_Shape(TGIS_ShapeType _type, TGIS_DimensionType _dim, IGIS_ShapeOwner* _layer)
    : FLayer(_layer), FShapeType(_type), FDimension(_dim)
{
}

TGIS_Shape::~TGIS_Shape() = default;

void TGIS_Shape::SetIsSelected(bool _value)
{
    if (FSelected == _value)
        return;
    FSelected = _value;
    if (FLayer && FListIndex >= 0)
        FLayer->OwnerSelectionChanged();
}

void TGIS_Shape::Delete()
{
    if (FDeleted)
        return;
    FDeleted = true;
    if (FLayer && FListIndex >= 0)
        FLayer->OwnerShapeChanged(this);
}

void TGIS_Shape::AddPart()
{
    FParts.emplace_back();
}

void TGIS_Shape::ReservePoints(int _count)
{
    if (_count <= 0 || FParts.empty())
        return;
    FParts.back().reserve(FParts.back().size() + size_t(_count));
}

void TGIS_Shape::AddPoint(const TGIS_Point& _ptg)
{
    AddPoint3D({_ptg.X, _ptg.Y, 0, 0});
}

void TGIS_Shape::AddPoint3D(const TGIS_Point3D& _ptg)
{
    if (FParts.empty())
        FParts.emplace_back();
    FParts.back().push_back(_ptg);
    FExtent = ExtentWithPoint(FExtent, {_ptg.X, _ptg.Y});
    if (FLockLevel == 0 && FLayer && FListIndex >= 0)
        FLayer->OwnerShapeChanged(this);
}

void TGIS_Shape::Reset()
{
    FParts.clear();
    FExtent = GisNoWorld();
    if (FLockLevel == 0 && FLayer && FListIndex >= 0)
        FLayer->OwnerShapeChanged(this);
}

int TGIS_Shape::GetPartSize(int _part) const
{
    if (_part < 0 || _part >= GetNumParts())
        throw core::EArgumentOutOfRange();
    return int(FParts[size_t(_part)].size());
}

int TGIS_Shape::GetNumPoints() const
{
    size_t n = 0;
    for (const auto& p : FParts)
        n += p.size();
    return int(n);
}

TGIS_Point3D TGIS_Shape::GetPoint3D(int _part, int _index) const
{
    if (_part < 0 || _part >= GetNumParts())
        throw core::EArgumentOutOfRange();
    const auto& p = FParts[size_t(_part)];
    if (_index < 0 || _index >= int(p.size()))
        throw core::EArgumentOutOfRange();
    return p[size_t(_index)];
}

TGIS_Point TGIS_Shape::GetPoint(int _part, int _index) const
{
    return GisPoint2DFrom3D(GetPoint3D(_part, _index));
}

void TGIS_Shape::SetPoint3D(int _part, int _index, const TGIS_Point3D& _ptg)
{
    if (_part < 0 || _part >= GetNumParts())
        throw core::EArgumentOutOfRange();
    auto& p = FParts[size_t(_part)];
    if (_index < 0 || _index >= int(p.size()))
        throw core::EArgumentOutOfRange();
    p[size_t(_index)] = _ptg;
    if (FLockLevel == 0)
        RecalcExtent();
}

TGIS_Extent3D TGIS_Shape::Extent3D() const
{
    TGIS_Extent3D e;
    bool first = true;
    for (const auto& part : FParts)
        for (const auto& p : part) {
            if (first) {
                e = {p.X, p.Y, p.Z, p.M, p.X, p.Y, p.Z, p.M};
                first = false;
                continue;
            }
            e.XMin = std::min(e.XMin, p.X);
            e.YMin = std::min(e.YMin, p.Y);
            e.ZMin = std::min(e.ZMin, p.Z);
            e.MMin = std::min(e.MMin, p.M);
            e.XMax = std::max(e.XMax, p.X);
            e.YMax = std::max(e.YMax, p.Y);
            e.ZMax = std::max(e.ZMax, p.Z);
            e.MMax = std::max(e.MMax, p.M);
        }
    return e;
}

TGIS_Point TGIS_Shape::Centroid() const
{
    if (FShapeType == TGIS_ShapeType::Point && !FParts.empty() && !FParts.front().empty())
        return GisPoint2DFrom3D(FParts.front().front());
    return FExtent.Center();
}

void TGIS_Shape::RecalcExtent()
{
    FExtent = GisNoWorld();
    for (const auto& part : FParts)
        for (const auto& p : part)
            FExtent = ExtentWithPoint(FExtent, {p.X, p.Y});
}

void TGIS_Shape::Lock(TGIS_Lock)
{
    ++FLockLevel;
}

void TGIS_Shape::Unlock()
{
    if (FLockLevel > 0)
        --FLockLevel;
    if (FLockLevel == 0) {
        RecalcExtent();
        if (FLayer && FListIndex >= 0)
            FLayer->OwnerShapeChanged(this);
    }
}

bool TGIS_Shape::PointInside(const TGIS_Point& _ptg) const
{
    if (!FExtent.Contains(_ptg))
        return false;
    bool inside = false;
    for (const auto& ring : FParts)
        if (ring.size() >= 3 && RingContains(ring, _ptg))
            inside = !inside;
    return inside;
}

double TGIS_Shape::Distance(const TGIS_Point& _ptg) const
{
    double best = std::numeric_limits<double>::infinity();
    switch (FShapeType) {
    case TGIS_ShapeType::Point:
    case TGIS_ShapeType::MultiPoint:
        for (const auto& part : FParts)
            for (const auto& p : part)
                best = std::min(best, std::hypot(p.X - _ptg.X, p.Y - _ptg.Y));
        return best;
    case TGIS_ShapeType::Polygon:
    case TGIS_ShapeType::MultiPatch:
        if (PointInside(_ptg))
            return 0;
        [[fallthrough]];
    default:
        for (const auto& part : FParts) {
            if (part.size() == 1)
                best = std::min(best, std::hypot(part[0].X - _ptg.X, part[0].Y - _ptg.Y));
            for (size_t i = 1; i < part.size(); ++i)
                best = std::min(best, SegmentDistance(_ptg, part[i - 1], part[i]));
            // Rings are closed whether or not their last point repeats the first.
            if ((FShapeType == TGIS_ShapeType::Polygon ||
                 FShapeType == TGIS_ShapeType::MultiPatch) &&
                part.size() > 2)
                best = std::min(best, SegmentDistance(_ptg, part.back(), part.front()));
        }
        return best;
    }
}

// ---- attributes ----

int TGIS_Shape::FieldIndex(const QString& _name) const
{
    return FLayer ? FLayer->OwnerFindField(_name) : -1;
}

void TGIS_Shape::SetFieldByIndex(int _index, const core::Variant& _value)
{
    const TGIS_FieldInfo* field = FLayer ? FLayer->OwnerField(_index) : nullptr;
    if (!field)
        throw core::EArgumentOutOfRange();
    const TGIS_FieldInfo& fi = *field;
    core::Variant v;
    if (_value.IsEmpty() || (fi.FieldType != TGIS_FieldType::String && _value.IsString() &&
                             core::Trim(_value.AsString()).isEmpty())) {
        v = core::Variant::MakeNull();
    } else {
        switch (fi.FieldType) {
        case TGIS_FieldType::String:
            v = core::Variant(_value.AsString());
            break;
        case TGIS_FieldType::Number:
            if (_value.IsString()) {
                const QString t = core::Trim(_value.AsString());
                qint64 i = 0;
                double d = 0;
                if (core::TryStrToInt64(t, i))
                    v = core::Variant(i);
                else if (core::TryDotStrToFloat(t, d))
                    v = core::Variant(d);
                else
                    throw core::EConvertError(core::Format(core::MsgInvalidFloat, t));
            } else if (_value.Type() == core::VariantType::Double) {
                v = core::Variant(_value.AsDouble());
            } else {
                v = core::Variant(_value.AsInt64());
            }
            break;
        case TGIS_FieldType::Float:
            v = core::Variant(_value.AsDouble());
            break;
        case TGIS_FieldType::Boolean:
            v = core::Variant(_value.AsBoolean());
            break;
        case TGIS_FieldType::Date:
            v = core::Variant(_value.AsDateTime());
            break;
        }
    }
    if (FValues.size() <= size_t(_index))
        FValues.resize(size_t(_index) + 1);
    FValues[size_t(_index)] = std::move(v);
    if (FListIndex >= 0)
        FLayer->OwnerValuesChanged();
}

void TGIS_Shape::SetField(const QString& _name, const core::Variant& _value)
{
    int i = FieldIndex(_name);
    if (i < 0)
        throw EGIS_Exception(GIS_RS_ERR_BADPARAM, _name, 0);
    SetFieldByIndex(i, _value);
}

core::Variant TGIS_Shape::GetFieldByIndex(int _index) const
{
    if (!FLayer || !FLayer->OwnerField(_index))
        return core::Variant::MakeNull();
    if (size_t(_index) >= FValues.size())
        return core::Variant();
    return FValues[size_t(_index)];
}

core::Variant TGIS_Shape::GetFieldEx(const QString& _name) const
{
    return GetFieldByIndex(FieldIndex(_name));
}

core::Variant TGIS_Shape::GetField(const QString& _name) const
{
    return GetFieldEx(_name);
}

// ---- export ----

QString TGIS_Shape::ExportToJSON(bool _exact) const
{
    const bool z = HasZ(FDimension);
    std::vector<const std::vector<TGIS_Point3D>*> parts;
    for (const auto& p : FParts)
        if (!p.empty())
            parts.push_back(&p);

    switch (FShapeType) {
    case TGIS_ShapeType::Point:
        if (parts.empty())
            return QStringLiteral("{\"type\":\"Point\",\"coordinates\":[]}");
        return QStringLiteral("{\"type\":\"Point\",\"coordinates\":") +
               Position(parts.front()->front(), z, _exact) + QLatin1Char('}');
    case TGIS_ShapeType::MultiPoint: {
        std::vector<TGIS_Point3D> all;
        for (auto* p : parts)
            all.insert(all.end(), p->begin(), p->end());
        return QStringLiteral("{\"type\":\"MultiPoint\",\"coordinates\":") +
               Positions(all, z, false, _exact) + QLatin1Char('}');
    }
    case TGIS_ShapeType::Arc: {
        if (parts.size() == 1)
            return QStringLiteral("{\"type\":\"LineString\",\"coordinates\":") +
                   Positions(*parts.front(), z, false, _exact) + QLatin1Char('}');
        QString s = QStringLiteral("{\"type\":\"MultiLineString\",\"coordinates\":[");
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i)
                s += QLatin1Char(',');
            s += Positions(*parts[i], z, false, _exact);
        }
        return s + QStringLiteral("]}");
    }
    case TGIS_ShapeType::Polygon:
    case TGIS_ShapeType::MultiPatch: {
        // Rings inside an odd number of other rings are holes of the smallest outer
        // ring around them; a multipatch keeps each part as a polygon of its own.
        const size_t n = parts.size();
        std::vector<int> owner(n, -1);
        std::vector<bool> isHole(n, false);
        if (FShapeType == TGIS_ShapeType::Polygon) {
            for (size_t i = 0; i < n; ++i) {
                const TGIS_Point probe = GisPoint2DFrom3D(parts[i]->front());
                int depth = 0;
                double bestArea = std::numeric_limits<double>::infinity();
                for (size_t j = 0; j < n; ++j) {
                    if (i == j || parts[j]->size() < 3 || !RingContains(*parts[j], probe))
                        continue;
                    ++depth;
                    double a = RingArea(*parts[j]);
                    if (a < bestArea) {
                        bestArea = a;
                        owner[i] = int(j);
                    }
                }
                isHole[i] = depth % 2 == 1;
            }
        }
        std::vector<QString> polygons;
        for (size_t i = 0; i < n; ++i) {
            if (isHole[i])
                continue;
            QString poly = QLatin1Char('[') + Positions(*parts[i], z, true, _exact);
            for (size_t h = 0; h < n; ++h)
                if (isHole[h] && owner[h] == int(i))
                    poly += QLatin1Char(',') + Positions(*parts[h], z, true, _exact);
            polygons.push_back(poly + QLatin1Char(']'));
        }
        if (polygons.size() == 1)
            return QStringLiteral("{\"type\":\"Polygon\",\"coordinates\":") + polygons.front() +
                   QLatin1Char('}');
        QString s = QStringLiteral("{\"type\":\"MultiPolygon\",\"coordinates\":[");
        for (size_t i = 0; i < polygons.size(); ++i) {
            if (i)
                s += QLatin1Char(',');
            s += polygons[i];
        }
        return s + QStringLiteral("]}");
    }
    default:
        return QStringLiteral("null");
    }
}

std::unique_ptr<TGIS_Shape> TGIS_Shape::CreateCopy() const
{
    auto copy = std::make_unique<TGIS_Shape>(FShapeType, FDimension, FLayer);
    copy->FUid = FUid;
    copy->FSelected = FSelected;
    copy->FDeleted = FDeleted;
    copy->FParts = FParts;
    copy->FExtent = FExtent;
    copy->FValues = FValues;
    return copy;
}

std::unique_ptr<TGIS_Shape> TGIS_Shape::PrepareExportShape(const TGIS_CSCoordinateSystem* _cs,
                                                           const TGIS_Extent& _extent,
                                                           bool _truncated) const
{
    auto copy = CreateCopy();
    const TGIS_CSCoordinateSystem* src = FLayer ? FLayer->OwnerCS() : nullptr;
    if (src && _cs && src->CanConvert(_cs) && !src->IsSame(_cs)) {
        for (auto& part : copy->FParts)
            for (auto& p : part)
                p = src->ToCS3D(_cs, p);
        copy->RecalcExtent();
    }
    if (!_truncated || _extent.IsEmpty())
        return copy;
    const TGIS_Extent e = copy->FExtent;
    if (!e.Intersects(_extent))
        return nullptr;
    if (e.XMin >= _extent.XMin && e.XMax <= _extent.XMax && e.YMin >= _extent.YMin &&
        e.YMax <= _extent.YMax)
        return copy;

    std::vector<std::vector<TGIS_Point3D>> parts;
    switch (FShapeType) {
    case TGIS_ShapeType::Point:
    case TGIS_ShapeType::MultiPoint:
        for (const auto& part : copy->FParts) {
            std::vector<TGIS_Point3D> kept;
            for (const auto& p : part)
                if (_extent.Contains({p.X, p.Y}))
                    kept.push_back(p);
            if (!kept.empty())
                parts.push_back(std::move(kept));
        }
        break;
    case TGIS_ShapeType::Arc:
        for (const auto& part : copy->FParts)
            for (auto& piece : ClipLine(part, _extent))
                parts.push_back(std::move(piece));
        break;
    default:
        for (const auto& part : copy->FParts) {
            auto ring = ClipRing(part, _extent);
            if (ring.size() >= 3)
                parts.push_back(std::move(ring));
        }
        break;
    }
    if (parts.empty())
        return nullptr;
    copy->FParts = std::move(parts);
    copy->RecalcExtent();
    return copy;
}
