/*
 * Holds a shape's geometry as one flat coordinate vector plus part start indexes, and its
 * attribute values as one packed byte block. Points take two doubles each until a point with Z or
 * M bits arrives, then four. Each part runs from its start in FPartStarts to the next start or to
 * the point count. AddPoint3D, Reset and Unlock tell the owning layer of changes only when the
 * shape sits in the layer's list and is not locked. Attribute writes convert values to the field's
 * type and rebuild the block in one pass. PrepareExportShape copies, reprojects and clips a shape
 * for export.
 */
#include "gis/GisShape.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Text.h"
#include "gis/GisCS.h"

#include <QVarLengthArray>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

QString GisFloatToJSON(double _value)
{
    // JSON has no literal for NaN or infinity. Plain to_chars writes the shortest text that reads
    // back to the same double (0.1 gives "0.1"), which fits in 32 characters.
    if (!std::isfinite(_value))
        return QStringLiteral("null");
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, _value);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

namespace {

double SegmentDistance(const TGIS_Point& p, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = 0;
    // A zero-length segment leaves t at 0, so the distance is taken to a. For p (2,1) on a (0,0)–b
    // (4,0), t = 8/16 = 0.5; the nearest point is (2,0) and the distance is 1.
    if (len2 > 0)
        t = std::clamp(((p.X - ax) * dx + (p.Y - ay) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.X - (ax + t * dx), p.Y - (ay + t * dy));
}

template <typename Ring>
bool RingContains(const Ring& ring, const TGIS_Point& p)
{
    bool inside = false;
    const size_t n = ring.N;
    // j starts at the last vertex, so the closing edge is tested even when the ring does not
    // repeat its first point. The crossing condition guarantees ay ≠ by before dividing. Each edge
    // crossed by a ray running right from p flips the result.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double ax = ring.X(i), ay = ring.Y(i), bx = ring.X(j), by = ring.Y(j);
        if ((ay > p.Y) != (by > p.Y) && p.X < (bx - ax) * (p.Y - ay) / (by - ay) + ax)
            inside = !inside;
    }
    return inside;
}

template <typename Ring>
double RingArea(const Ring& ring)
{
    double a = 0;
    const size_t n = ring.N;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        a += (ring.X(j) + ring.X(i)) * (ring.Y(j) - ring.Y(i));
    return std::abs(a) / 2;
}

bool HasBits(double _v)
{
    // The test is on the bit pattern, so −0.0 and NaN count as present and widen a shape to ZM,
    // while +0.0 does not.
    return std::bit_cast<quint64>(_v) != 0;
}

bool HasZ(TGIS_DimensionType d)
{
    return d == TGIS_DimensionType::XYZ || d == TGIS_DimensionType::XYZM;
}

QString Position(const TGIS_Point3D& p, bool z, bool exact)
{
    // Exact output uses the round-trip form of GisFloatToJSON; otherwise core::DotFloatToStr
    // formats the number.
    const auto num = exact ? &GisFloatToJSON : &core::DotFloatToStr;
    QString s = QLatin1Char('[') + num(p.X) + QLatin1Char(',') + num(p.Y);
    if (z)
        s += QLatin1Char(',') + num(p.Z);
    return s + QLatin1Char(']');
}

template <typename Part>
QString Positions(const Part& pts, bool z, bool closeRing, bool exact)
{
    QString s = QStringLiteral("[");
    const size_t n = pts.N;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += QLatin1Char(',');
        s += Position(pts.At(i), z, exact);
    }
    // Only rings of three or more points are closed, and the test compares X and Y only.
    if (closeRing && n > 2 && !(pts.X(0) == pts.X(n - 1) && pts.Y(0) == pts.Y(n - 1)))
        s += QLatin1Char(',') + Position(pts.At(0), z, exact);
    return s + QLatin1Char(']');
}

// The same reading of a list of points as of a stored part.
struct PointsView
{
    const std::vector<TGIS_Point3D>& P;
    size_t N;
    double X(size_t _i) const { return P[_i].X; }
    double Y(size_t _i) const { return P[_i].Y; }
    TGIS_Point3D At(size_t _i) const { return P[_i]; }
};

// Cuts a ring to a rectangle (Sutherland-Hodgman).
std::vector<TGIS_Point3D> ClipRing(const std::vector<TGIS_Point3D>& ring, const TGIS_Extent& e)
{
    // Each half-plane pass consumes the previous pass's output, starting from a copy of the ring.
    std::vector<TGIS_Point3D> out = ring;
    auto clip = [&](auto inside, auto cross) {
        std::vector<TGIS_Point3D> in = std::move(out);
        out.clear();
        if (in.empty())
            return;
        // prev starts at the last vertex, so the ring's closing edge is clipped too.
        TGIS_Point3D prev = in.back();
        for (const auto& cur : in) {
            // For edge prev→cur: an edge entering the half-plane adds the crossing and cur, one
            // staying inside adds cur, one leaving adds only the crossing, and one staying outside
            // adds nothing.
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
             // cross runs only when one end is inside and the other outside, so b.X ≠ a.X.
             // Clipping (−2,0)→(2,4) at XMin 0 gives t = 0.5 and the point (0,2); Z and M are
             // interpolated alike.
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
    // The result may hold fewer than three points; PrepareExportShape drops such rings.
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
    // Each segment is clipped alone; consecutive visible pieces are then joined into one part.
    for (size_t i = 1; i < line.size(); ++i) {
        const auto& a = line[i - 1];
        const auto& b = line[i];
        double t0 = 0, t1 = 1;
        const double dx = b.X - a.X, dy = b.Y - a.Y;
        bool visible = true;
        auto test = [&](double p, double q) {
            // A segment parallel to this boundary is visible only when it lies on the inner side
            // (q ≥ 0).
            if (p == 0)
                return q >= 0;
            double r = q / p;
            // Entering the boundary (p < 0) raises t0, leaving it lowers t1. An empty interval
            // makes the segment invisible.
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
        // For the box 0..2 × 0..1 and (−1,0.5)→(3,0.5), dx = 4: the XMin test gives t0 = 0.25 and
        // the XMax test gives t1 = 0.75, so the kept piece runs from (0,0.5) to (2,0.5).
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
        // A segment that starts where the current piece ends continues it; any other starts a new
        // piece.
        if (cur.empty() || !(cur.back() == p0)) {
            flush();
            cur.push_back(p0);
        }
        cur.push_back(p1);
        // t1 < 1 means the segment leaves the box, so the piece ends here.
        if (t1 < 1)
            flush();
    }
    // Pieces with fewer than two points are dropped.
    flush();
    return parts;
}

} // namespace

// ---- packed values ----

namespace gis::detail {

namespace {

// Layout: uint32 count, uint32 size of the block, count type bytes (padded to 8), count
// 8-byte cells, then the UTF-16 texts, then the texts of one byte per character
// (most attribute texts are Latin-1 and take half the room so). A text's cell
// holds its byte offset and length; a date's cell owns a heap QDateTime (dates
// are rare).
enum Tag : unsigned char
{
    TagUnassigned,
    TagNull,
    TagBoolean,
    TagInteger,
    TagInt64,
    TagDouble,
    TagString,
    // A null QString, stored apart from an empty text so a read gives it back null. It takes no
    // text bytes.
    TagNullString,
    TagDateTime,
    // One byte per character in the second text area, after the UTF-16 texts.
    TagLatin1,
};

bool IsLatin1(const QString& _text)
{
    // Any UTF-16 code unit above 0xff, surrogate halves included, rules a text out. An empty text
    // counts as Latin-1.
    for (QChar c : _text)
        if (c.unicode() > 0xff)
            return false;
    return true;
}

size_t CellsAt(size_t _count)
{
    // The tag bytes are padded to a multiple of 8 so the cells start 8-aligned: 3 values put the
    // cells at 16, 9 values at 24.
    return 8 + ((_count + 7) & ~size_t(7));
}

quint64 CellOf(const unsigned char* _data, size_t _count, size_t _i)
{
    quint64 c;
    // memcpy reads the cell without relying on alignment or type punning.
    std::memcpy(&c, _data + CellsAt(_count) + _i * 8, 8);
    return c;
}

quint32 CountOf(const unsigned char* _data)
{
    quint32 n = 0;
    // A block that was never built reads as holding zero values.
    if (_data)
        std::memcpy(&n, _data, 4);
    return n;
}

QDateTime* DateOf(quint64 _cell)
{
    // A date cell holds the address of its heap QDateTime.
    return reinterpret_cast<QDateTime*>(std::uintptr_t(_cell));
}

} // namespace

ShapeValues::ShapeValues(const ShapeValues& _other)
{
    *this = _other;
}

ShapeValues& ShapeValues::operator=(const ShapeValues& _other)
{
    if (this == &_other)
        return *this;
    Clear();
    const unsigned char* src = _other.FData.get();
    if (!src)
        return *this;
    const size_t n = CountOf(src);
    quint32 size = 0;
    std::memcpy(&size, src + 4, 4);
    // The size comes from the header, and the whole block is copied with its texts. Text offsets
    // are relative to the block start, so they stay valid in the copy.
    auto data = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::memcpy(data.get(), src, size);
    for (size_t i = 0; i < n; ++i)
        if (src[8 + i] == TagDateTime) {
            const quint64 c = quint64(std::uintptr_t(new QDateTime(*DateOf(CellOf(src, n, i)))));
            std::memcpy(data.get() + CellsAt(n) + i * 8, &c, 8);
        }
    FData = std::move(data);
    return *this;
}

ShapeValues& ShapeValues::operator=(ShapeValues&& _other) noexcept
{
    if (this != &_other) {
        // The current block's dates are freed before the other's block is taken; the other is left
        // empty.
        FreeDates();
        FData = std::move(_other.FData);
    }
    return *this;
}

ShapeValues::~ShapeValues()
{
    FreeDates();
}

void ShapeValues::FreeDates()
{
    const unsigned char* d = FData.get();
    const size_t n = CountOf(d);
    for (size_t i = 0; i < n; ++i)
        if (d[8 + i] == TagDateTime)
            delete DateOf(CellOf(d, n, i));
}

void ShapeValues::Clear()
{
    FreeDates();
    FData.reset();
}

size_t ShapeValues::Count() const
{
    return CountOf(FData.get());
}

core::Variant ShapeValues::Get(size_t _index) const
{
    const unsigned char* d = FData.get();
    const size_t n = CountOf(d);
    // An index at or past the stored count, such as a field no value was written to, reads as
    // unassigned rather than null.
    if (_index >= n)
        return core::Variant();
    const quint64 c = CellOf(d, n, _index);
    switch (Tag(d[8 + _index])) {
    case TagUnassigned:
        return core::Variant();
    case TagNull:
        return core::Variant::MakeNull();
    case TagBoolean:
        return core::Variant(c != 0);
    case TagInteger:
        // Integers are stored through AsInt64 and narrowed back to int here.
        return core::Variant(int(qint64(c)));
    case TagInt64:
        return core::Variant(qint64(c));
    case TagDouble:
        return core::Variant(std::bit_cast<double>(c));
    case TagString:
        // The low 32 bits of the cell hold the byte offset and the high 32 bits the length in
        // QChars.
        return core::Variant(
            QString(reinterpret_cast<const QChar*>(d + (c & 0xffffffffu)), qsizetype(c >> 32)));
    case TagNullString:
        return core::Variant(QString());
    case TagDateTime:
        return core::Variant(*DateOf(c));
    case TagLatin1:
        // For Latin-1 texts the stored length is in bytes, one per character.
        return core::Variant(QString::fromLatin1(
            reinterpret_cast<const char*>(d + (c & 0xffffffffu)), qsizetype(c >> 32)));
    }
    return core::Variant();
}

void ShapeValues::Set(size_t _index, const core::Variant& _value)
{
    // A single value goes through the same block rebuild as a batch.
    const std::pair<size_t, core::Variant> one{_index, _value};
    SetMany(std::span(&one, 1));
}

void ShapeValues::SetMany(std::span<const std::pair<size_t, core::Variant>> _values)
{
    if (_values.empty())
        return;
    struct Cell
    {
        unsigned char T;
        quint64 C;
        const QChar* Text;          // UTF-16 (a new Latin-1 text too, narrowed when stored)
        const unsigned char* Bytes; // a Latin-1 text of the old block
        size_t Length;
        bool Fresh; // a date made here, not owned by the old block
    };
    const unsigned char* old = FData.get();
    const size_t oldCount = CountOf(old);
    // The block grows to the highest index written: with 3 stored values and index 5, cells 3 and
    // 4 become unassigned.
    size_t n = oldCount;
    for (const auto& v : _values)
        n = std::max(n, v.first + 1);
    QVarLengthArray<Cell, 16> cells(qsizetype(n),
                                    Cell{TagUnassigned, 0, nullptr, nullptr, 0, false});
    // Old values keep pointers into the old block, which stays alive until FData is replaced
    // below.
    for (size_t i = 0; i < oldCount; ++i) {
        Cell& cell = cells[qsizetype(i)];
        cell.T = old[8 + i];
        cell.C = CellOf(old, oldCount, i);
        if (cell.T == TagString)
            cell.Text = reinterpret_cast<const QChar*>(old + (cell.C & 0xffffffffu));
        else if (cell.T == TagLatin1)
            cell.Bytes = old + (cell.C & 0xffffffffu);
        if (cell.T == TagString || cell.T == TagLatin1)
            cell.Length = size_t(cell.C >> 32);
    }

    // Texts and dates of the new values live until the block is built.
    std::vector<QString> texts;
    texts.reserve(_values.size());
    std::vector<std::unique_ptr<QDateTime>> dates;
    std::vector<QDateTime*> replacedDates;
    for (const auto& [index, value] : _values) {
        Cell& cell = cells[qsizetype(index)];
        // A date this call already made for the same index is freed at once. A date owned by the
        // old block is queued and deleted only once the new block is in place.
        if (cell.T == TagDateTime) {
            if (cell.Fresh) {
                for (auto& d : dates)
                    if (d.get() == DateOf(cell.C))
                        d.reset();
            } else {
                replacedDates.push_back(DateOf(cell.C));
            }
        }
        cell = Cell{TagUnassigned, 0, nullptr, nullptr, 0, false};
        switch (value.Type()) {
        case core::VariantType::Unassigned:
            break;
        case core::VariantType::Null:
            cell.T = TagNull;
            break;
        case core::VariantType::Boolean:
            cell.T = TagBoolean;
            cell.C = value.AsBoolean() ? 1 : 0;
            break;
        case core::VariantType::Integer:
            cell.T = TagInteger;
            cell.C = quint64(value.AsInt64());
            break;
        case core::VariantType::Int64:
            cell.T = TagInt64;
            cell.C = quint64(value.AsInt64());
            break;
        case core::VariantType::Double:
            cell.T = TagDouble;
            cell.C = std::bit_cast<quint64>(value.AsDouble());
            break;
        case core::VariantType::String:
            texts.push_back(value.AsString());
            // A null QString is kept apart from an empty one.
            if (texts.back().isNull()) {
                cell.T = TagNullString;
            } else {
                cell.T = IsLatin1(texts.back()) ? TagLatin1 : TagString;
                // The reserve above fits one text per value, so the vector never reallocates while
                // cells point into its texts.
                cell.Text = texts.back().constData();
                cell.Length = size_t(texts.back().size());
            }
            break;
        case core::VariantType::DateTime:
            dates.push_back(std::make_unique<QDateTime>(value.AsDateTime()));
            cell.T = TagDateTime;
            cell.C = quint64(std::uintptr_t(dates.back().get()));
            cell.Fresh = true;
            break;
        }
    }

    // Offsets and lengths share one 64-bit cell, 32 bits each, so a text over 2^31 units or a
    // block over 4 GiB throws. Since this happens before any change, the stored values stay as
    // they were.
    size_t size = CellsAt(n) + n * 8;
    for (const Cell& c : cells)
        if (c.T == TagString || c.T == TagLatin1) {
            const size_t bytes = c.T == TagString ? c.Length * 2 : c.Length;
            if (c.Length > 0x7fffffffu || size + bytes > 0xffffffffu)
                throw core::EArgumentOutOfRange();
            size += bytes;
        }
    // make_unique zero-fills the block, so the tag padding bytes are zero.
    auto data = std::make_unique<unsigned char[]>(size);
    const quint32 head[2] = {quint32(n), quint32(size)};
    std::memcpy(data.get(), head, 8);
    // The UTF-16 texts first, where they stay aligned.
    size_t at = CellsAt(n) + n * 8;
    for (size_t i = 0; i < n; ++i) {
        Cell& c = cells[qsizetype(i)];
        data[8 + i] = c.T;
        if (c.T != TagString)
            continue;
        if (c.Length)
            std::memcpy(data.get() + at, c.Text, c.Length * 2);
        // Offset in the low half, length in the high half, matching what Get reads.
        c.C = quint64(at) | (quint64(c.Length) << 32);
        at += c.Length * 2;
    }
    for (size_t i = 0; i < n; ++i) {
        Cell& c = cells[qsizetype(i)];
        if (c.T == TagLatin1) {
            unsigned char* out = data.get() + at;
            // Old Latin-1 bytes are copied as they are. New texts are narrowed one code unit at a
            // time, each of which IsLatin1 found to be at most 0xff.
            if (c.Bytes)
                std::memcpy(out, c.Bytes, c.Length);
            else
                for (size_t k = 0; k < c.Length; ++k)
                    out[k] = static_cast<unsigned char>(c.Text[k].unicode());
            c.C = quint64(at) | (quint64(c.Length) << 32);
            at += c.Length;
        }
        // Every cell is written here, including the UTF-16 offsets set in the first loop and the
        // carried date pointers.
        std::memcpy(data.get() + CellsAt(n) + i * 8, &c.C, 8);
    }
    // The new block owns the dates carried over; the old block goes without them.
    FData = std::move(data);
    // The new block now owns the fresh dates. The old array was released without FreeDates,
    // because its kept dates moved over.
    for (auto& d : dates)
        (void)d.release();
    for (QDateTime* d : replacedDates)
        delete d;
}

} // namespace gis::detail

TGIS_Shape::TGIS_Shape(TGIS_ShapeType _type, TGIS_DimensionType _dim, IGIS_ShapeOwner* _layer)
    : FLayer(_layer), FShapeType(_type), FDimension(_dim)
{
}

TGIS_Shape::~TGIS_Shape() = default;

void TGIS_Shape::SetIsSelected(bool _value)
{
    // Setting the same state again sends no notification.
    if (FSelected == _value)
        return;
    FSelected = _value;
    // Only a shape in the layer's list tells the layer.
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
    // A part begins at the current point count, so two AddPart calls in a row leave an empty part.
    FPartStarts.push_back(int(PointCount()));
}

size_t TGIS_Shape::PartEnd(int _part) const
{
    // With starts [0,3] and 5 points, part 0 covers points 0..2 and part 1 covers points 3..4.
    return qsizetype(_part) + 1 < FPartStarts.size() ? size_t(FPartStarts[qsizetype(_part) + 1])
                                                     : PointCount();
}

TGIS_Shape::PartView TGIS_Shape::View(int _part) const
{
    const size_t b = PartBegin(_part);
    // No range check; callers pass valid part indexes.
    return {FCoords.data() + b * FStride, FStride, PartEnd(_part) - b};
}

TGIS_Shape::PartView TGIS_Shape::CheckedView(int _part) const
{
    if (_part < 0 || _part >= GetNumParts())
        throw core::EArgumentOutOfRange();
    return View(_part);
}

TGIS_Point3D TGIS_Shape::PointAt(size_t _i) const
{
    const double* c = FCoords.data() + _i * FStride;
    // A two-double point reads back with Z and M as 0.
    return FStride > 2 ? TGIS_Point3D{c[0], c[1], c[2], c[3]} : TGIS_Point3D{c[0], c[1], 0, 0};
}

void TGIS_Shape::WidenToZM()
{
    if (FStride > 2)
        return;
    const size_t n = PointCount();
    // Z and M are padded with zeros: points (1,2),(3,4) become 1,2,0,0,3,4,0,0.
    std::vector<double> wide(n * 4, 0.0);
    for (size_t i = 0; i < n; ++i) {
        wide[i * 4] = FCoords[i * 2];
        wide[i * 4 + 1] = FCoords[i * 2 + 1];
    }
    FCoords = std::move(wide);
    FStride = 4;
}

void TGIS_Shape::StorePoint(size_t _i, const TGIS_Point3D& _ptg)
{
    // Storing a point does not touch FExtent; callers recalculate it.
    if (FStride == 2 && (HasBits(_ptg.Z) || HasBits(_ptg.M)))
        WidenToZM();
    double* c = FCoords.data() + _i * FStride;
    c[0] = _ptg.X;
    c[1] = _ptg.Y;
    if (FStride > 2) {
        c[2] = _ptg.Z;
        c[3] = _ptg.M;
    }
}

std::vector<std::vector<TGIS_Point3D>> TGIS_Shape::AllParts3D() const
{
    // One vector per part, empty parts included.
    std::vector<std::vector<TGIS_Point3D>> parts(size_t(FPartStarts.size()));
    for (int p = 0; p < GetNumParts(); ++p) {
        const PartView v = View(p);
        parts[size_t(p)].reserve(v.N);
        for (size_t i = 0; i < v.N; ++i)
            parts[size_t(p)].push_back(v.At(i));
    }
    return parts;
}

void TGIS_Shape::SetParts(const std::vector<std::vector<TGIS_Point3D>>& _parts)
{
    FCoords.clear();
    FPartStarts.clear();
    // The stride is chosen from all points before any is stored, so one point with Z or M bits
    // makes the whole shape four-wide.
    FStride = 2;
    size_t n = 0;
    for (const auto& part : _parts) {
        n += part.size();
        for (const auto& p : part)
            if (HasBits(p.Z) || HasBits(p.M))
                FStride = 4;
    }
    FCoords.reserve(n * FStride);
    FPartStarts.reserve(qsizetype(_parts.size()));
    for (const auto& part : _parts) {
        FPartStarts.push_back(int(PointCount()));
        for (const auto& p : part) {
            FCoords.push_back(p.X);
            FCoords.push_back(p.Y);
            if (FStride > 2) {
                FCoords.push_back(p.Z);
                FCoords.push_back(p.M);
            }
        }
    }
}

void TGIS_Shape::ReservePoints(int _count)
{
    // Nothing is reserved before the first part exists.
    if (_count <= 0 || FPartStarts.empty())
        return;
    FCoords.reserve(FCoords.size() + size_t(_count) * FStride);
}

void TGIS_Shape::AddPoint(const TGIS_Point& _ptg)
{
    AddPoint3D({_ptg.X, _ptg.Y, 0, 0});
}

void TGIS_Shape::AddPoint3D(const TGIS_Point3D& _ptg)
{
    // The first point opens part 0 when no part exists.
    if (FPartStarts.empty())
        AddPart();
    if (FStride == 2 && (HasBits(_ptg.Z) || HasBits(_ptg.M)))
        WidenToZM();
    FCoords.push_back(_ptg.X);
    FCoords.push_back(_ptg.Y);
    if (FStride > 2) {
        FCoords.push_back(_ptg.Z);
        FCoords.push_back(_ptg.M);
    }
    // The extent only grows here, which is enough because points are only added.
    FExtent = ExtentWithPoint(FExtent, {_ptg.X, _ptg.Y});
    // A locked shape defers notification until Unlock.
    if (FLockLevel == 0 && FLayer && FListIndex >= 0)
        FLayer->OwnerShapeChanged(this);
}

void TGIS_Shape::Reset()
{
    FCoords.clear();
    FPartStarts.clear();
    // A reset shape returns to the narrow two-double layout.
    FStride = 2;
    FExtent = GisNoWorld();
    if (FLockLevel == 0 && FLayer && FListIndex >= 0)
        FLayer->OwnerShapeChanged(this);
}

int TGIS_Shape::GetPartSize(int _part) const
{
    if (_part < 0 || _part >= GetNumParts())
        throw core::EArgumentOutOfRange();
    return int(PartEnd(_part) - PartBegin(_part));
}

int TGIS_Shape::GetNumPoints() const
{
    return int(PointCount());
}

TGIS_Point3D TGIS_Shape::GetPoint3D(int _part, int _index) const
{
    if (_part < 0 || _part >= GetNumParts())
        throw core::EArgumentOutOfRange();
    const size_t b = PartBegin(_part);
    // The index is checked against this part's size, not the whole shape's.
    if (_index < 0 || size_t(_index) >= PartEnd(_part) - b)
        throw core::EArgumentOutOfRange();
    return PointAt(b + size_t(_index));
}

TGIS_Point TGIS_Shape::GetPoint(int _part, int _index) const
{
    return GisPoint2DFrom3D(GetPoint3D(_part, _index));
}

void TGIS_Shape::SetPoint3D(int _part, int _index, const TGIS_Point3D& _ptg)
{
    if (_part < 0 || _part >= GetNumParts())
        throw core::EArgumentOutOfRange();
    const size_t b = PartBegin(_part);
    if (_index < 0 || size_t(_index) >= PartEnd(_part) - b)
        throw core::EArgumentOutOfRange();
    StorePoint(b + size_t(_index), _ptg);
    // The extent is rebuilt in full, since the moved point may have been an extreme; under a lock
    // Unlock does it.
    if (FLockLevel == 0)
        RecalcExtent();
}

TGIS_Extent3D TGIS_Shape::Extent3D() const
{
    TGIS_Extent3D e;
    const size_t n = PointCount();
    for (size_t i = 0; i < n; ++i) {
        const TGIS_Point3D p = PointAt(i);
        // The first point seeds every bound; a shape without points returns a default
        // TGIS_Extent3D.
        if (i == 0) {
            e = {p.X, p.Y, p.Z, p.M, p.X, p.Y, p.Z, p.M};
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
    // A point shape uses its first point; every other shape, or a point shape without points, uses
    // the extent's centre.
    if (FShapeType == TGIS_ShapeType::Point && GetNumParts() > 0 && PartEnd(0) > 0)
        return GisPoint2DFrom3D(PointAt(0));
    return FExtent.Center();
}

void TGIS_Shape::RecalcExtent()
{
    FExtent = GisNoWorld();
    const size_t n = PointCount();
    for (size_t i = 0; i < n; ++i)
        FExtent = ExtentWithPoint(FExtent, {FCoords[i * FStride], FCoords[i * FStride + 1]});
}

void TGIS_Shape::Lock(TGIS_Lock)
{
    // Locks nest; only the last Unlock recalculates the extent.
    ++FLockLevel;
}

void TGIS_Shape::Unlock()
{
    // An Unlock with no lock held still recalculates the extent and notifies the layer.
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
    // The extent test rejects most far points before any ring is walked.
    if (!FExtent.Contains(_ptg))
        return false;
    bool inside = false;
    for (int p = 0; p < GetNumParts(); ++p) {
        const PartView ring = View(p);
        // Each ring containing the point flips the result, so a point inside both an outer ring
        // and a hole is outside. Rings of fewer than three points are skipped.
        if (ring.N >= 3 && RingContains(ring, _ptg))
            inside = !inside;
    }
    return inside;
}

double TGIS_Shape::Distance(const TGIS_Point& _ptg) const
{
    // A shape without points is at infinite distance.
    double best = std::numeric_limits<double>::infinity();
    switch (FShapeType) {
    case TGIS_ShapeType::Point:
    case TGIS_ShapeType::MultiPoint:
        for (size_t i = 0, n = PointCount(); i < n; ++i)
            best = std::min(
                best, std::hypot(FCoords[i * FStride] - _ptg.X, FCoords[i * FStride + 1] - _ptg.Y));
        return best;
    case TGIS_ShapeType::Polygon:
    case TGIS_ShapeType::MultiPatch:
        // A point inside a polygon is at distance 0; outside, the distance to the nearest edge
        // counts.
        if (PointInside(_ptg))
            return 0;
        [[fallthrough]];
    default:
        for (int pi = 0; pi < GetNumParts(); ++pi) {
            const PartView part = View(pi);
            // A one-point part has no segment, so the distance is measured to that point.
            if (part.N == 1)
                best = std::min(best, std::hypot(part.X(0) - _ptg.X, part.Y(0) - _ptg.Y));
            for (size_t i = 1; i < part.N; ++i)
                best = std::min(best, SegmentDistance(_ptg, part.X(i - 1), part.Y(i - 1), part.X(i),
                                                      part.Y(i)));
            // Rings are closed whether or not their last point repeats the first.
            if ((FShapeType == TGIS_ShapeType::Polygon ||
                 FShapeType == TGIS_ShapeType::MultiPatch) &&
                part.N > 2)
                best = std::min(best, SegmentDistance(_ptg, part.X(part.N - 1), part.Y(part.N - 1),
                                                      part.X(0), part.Y(0)));
        }
        return best;
    }
}

// ---- attributes ----

int TGIS_Shape::FieldIndex(const QString& _name) const
{
    // Without a layer no field can be found.
    return FLayer ? FLayer->OwnerFindField(_name) : -1;
}

namespace {

// A value as a field of _fi's type holds it; core::EConvertError when it cannot.
core::Variant ConvertedForField(const TGIS_FieldInfo& fi, const core::Variant& _value)
{
    // A blank text in a non-text field stores null: "  " written to a number field gives null, not
    // an error.
    if (_value.IsEmpty() || (fi.FieldType != TGIS_FieldType::String && _value.IsString() &&
                             core::Trim(_value.AsString()).isEmpty()))
        return core::Variant::MakeNull();
    switch (fi.FieldType) {
    case TGIS_FieldType::String:
        return core::Variant(_value.AsString());
    case TGIS_FieldType::Number:
    case TGIS_FieldType::Int64:
        if (_value.IsString()) {
            const QString t = core::Trim(_value.AsString());
            qint64 i = 0;
            double d = 0;
            // An integer is tried first: "12" gives Int64 12, "12.5" gives Double 12.5, and "abc"
            // throws EConvertError.
            if (core::TryStrToInt64(t, i))
                return core::Variant(i);
            if (core::TryDotStrToFloat(t, d))
                return core::Variant(d);
            throw core::EConvertError(core::Format(core::MsgInvalidFloat, t));
        }
        if (_value.Type() == core::VariantType::Double)
            return core::Variant(_value.AsDouble());
        // Integers, booleans and other non-double values are stored as Int64.
        return core::Variant(_value.AsInt64());
    case TGIS_FieldType::Float:
        return core::Variant(_value.AsDouble());
    case TGIS_FieldType::Boolean:
        return core::Variant(_value.AsBoolean());
    case TGIS_FieldType::Date:
        return core::Variant(_value.AsDateTime());
    }
    return core::Variant::MakeNull();
}

} // namespace

void TGIS_Shape::SetFieldByIndex(int _index, const core::Variant& _value)
{
    // An index the layer has no field for throws, as does a shape without a layer.
    const TGIS_FieldInfo* field = FLayer ? FLayer->OwnerField(_index) : nullptr;
    if (!field)
        throw core::EArgumentOutOfRange();
    // Conversion happens before storing, so a conversion error leaves the stored values unchanged.
    FValues.Set(size_t(_index), ConvertedForField(*field, _value));
    if (FListIndex >= 0)
        FLayer->OwnerValuesChanged();
}

std::vector<int>
TGIS_Shape::SetFieldsByIndex(std::span<const std::pair<int, core::Variant>> _values,
                             bool _keepAsRead)
{
    std::vector<std::pair<size_t, core::Variant>> cells;
    cells.reserve(_values.size());
    std::vector<int> kept;
    // Every value is checked and converted before anything is stored, so an unknown index or a
    // conversion error changes nothing.
    for (const auto& [index, value] : _values) {
        const TGIS_FieldInfo* field = FLayer ? FLayer->OwnerField(index) : nullptr;
        if (!field)
            throw core::EArgumentOutOfRange();
        try {
            cells.emplace_back(size_t(index), ConvertedForField(*field, value));
        } catch (const core::EConvertError&) {
            // With _keepAsRead an unconvertible value is stored as given, and its index is
            // returned in the list.
            if (!_keepAsRead)
                throw;
            cells.emplace_back(size_t(index), value);
            kept.push_back(index);
        }
    }
    // All values go into one block rebuild, and the layer is told once.
    FValues.SetMany(cells);
    if (FListIndex >= 0 && !cells.empty())
        FLayer->OwnerValuesChanged();
    return kept;
}

void TGIS_Shape::SetField(const QString& _name, const core::Variant& _value)
{
    int i = FieldIndex(_name);
    // An unknown field name throws the bad-parameter error naming the field.
    if (i < 0)
        throw EGIS_Exception(GIS_RS_ERR_BADPARAM, _name, 0);
    SetFieldByIndex(i, _value);
}

core::Variant TGIS_Shape::GetFieldByIndex(int _index) const
{
    // An unknown index reads as null; a known field without a stored value reads as unassigned.
    if (!FLayer || !FLayer->OwnerField(_index))
        return core::Variant::MakeNull();
    return FValues.Get(size_t(_index));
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
    // The dimension alone decides whether Z is written; a two-double shape then writes Z as 0.
    const bool z = HasZ(FDimension);
    std::vector<PartView> parts;
    for (int p = 0; p < GetNumParts(); ++p)
        if (const PartView v = View(p); v.N > 0)
            parts.push_back(v);

    switch (FShapeType) {
    case TGIS_ShapeType::Point:
        // A point shape without points exports with an empty coordinate array.
        if (parts.empty())
            return QStringLiteral("{\"type\":\"Point\",\"coordinates\":[]}");
        return QStringLiteral("{\"type\":\"Point\",\"coordinates\":") +
               Position(parts.front().At(0), z, _exact) + QLatin1Char('}');
    case TGIS_ShapeType::MultiPoint: {
        // All parts of a multipoint are flattened into one list of positions.
        const std::vector<TGIS_Point3D> all = [&] {
            std::vector<TGIS_Point3D> r;
            for (const PartView& p : parts)
                for (size_t i = 0; i < p.N; ++i)
                    r.push_back(p.At(i));
            return r;
        }();
        return QStringLiteral("{\"type\":\"MultiPoint\",\"coordinates\":") +
               Positions(PointsView{all, all.size()}, z, false, _exact) + QLatin1Char('}');
    }
    case TGIS_ShapeType::Arc: {
        // One part makes a LineString; any other count, zero included, makes a MultiLineString.
        if (parts.size() == 1)
            return QStringLiteral("{\"type\":\"LineString\",\"coordinates\":") +
                   Positions(parts.front(), z, false, _exact) + QLatin1Char('}');
        QString s = QStringLiteral("{\"type\":\"MultiLineString\",\"coordinates\":[");
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i)
                s += QLatin1Char(',');
            s += Positions(parts[i], z, false, _exact);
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
        // Multipatches skip hole detection, so every part becomes its own polygon.
        if (FShapeType == TGIS_ShapeType::Polygon) {
            for (size_t i = 0; i < n; ++i) {
                // The ring's first vertex stands for the whole ring when testing which rings
                // contain it.
                const TGIS_Point probe{parts[i].X(0), parts[i].Y(0)};
                int depth = 0;
                double bestArea = std::numeric_limits<double>::infinity();
                for (size_t j = 0; j < n; ++j) {
                    if (i == j || parts[j].N < 3 || !RingContains(parts[j], probe))
                        continue;
                    ++depth;
                    double a = RingArea(parts[j]);
                    if (a < bestArea) {
                        bestArea = a;
                        owner[i] = int(j);
                    }
                }
                // A ring inside one other ring has depth 1 and is a hole of it; a ring inside
                // three has depth 3 and belongs to the smallest of them.
                isHole[i] = depth % 2 == 1;
            }
        }
        std::vector<QString> polygons;
        // Each outer ring starts a polygon and collects the holes whose smallest container it is.
        for (size_t i = 0; i < n; ++i) {
            if (isHole[i])
                continue;
            QString poly = QLatin1Char('[') + Positions(parts[i], z, true, _exact);
            for (size_t h = 0; h < n; ++h)
                if (isHole[h] && owner[h] == int(i))
                    poly += QLatin1Char(',') + Positions(parts[h], z, true, _exact);
            polygons.push_back(poly + QLatin1Char(']'));
        }
        // Exactly one polygon gives a Polygon; zero or several give a MultiPolygon.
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
    // The copy keeps the layer pointer but not the list index or lock level.
    auto copy = std::make_unique<TGIS_Shape>(FShapeType, FDimension, FLayer);
    copy->FUid = FUid;
    copy->FSelected = FSelected;
    copy->FDeleted = FDeleted;
    copy->FCoords = FCoords;
    copy->FPartStarts = FPartStarts;
    copy->FStride = FStride;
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
    // Points are converted only when the layer's system is known, convertible to _cs and not
    // equivalent to it; the extent is then rebuilt from the converted points.
    if (src && _cs && src->CanConvert(_cs) && !src->IsSame(_cs)) {
        for (size_t i = 0, n = copy->PointCount(); i < n; ++i)
            copy->StorePoint(i, src->ToCS3D(_cs, copy->PointAt(i)));
        copy->RecalcExtent();
    }
    // Without truncation, or with an empty extent, the whole converted copy is returned.
    if (!_truncated || _extent.IsEmpty())
        return copy;
    const TGIS_Extent e = copy->FExtent;
    // A shape wholly outside the extent gives null.
    if (!e.Intersects(_extent))
        return nullptr;
    // A shape wholly inside is returned without clipping.
    if (e.XMin >= _extent.XMin && e.XMax <= _extent.XMax && e.YMin >= _extent.YMin &&
        e.YMax <= _extent.YMax)
        return copy;

    const std::vector<std::vector<TGIS_Point3D>> source = copy->AllParts3D();
    std::vector<std::vector<TGIS_Point3D>> parts;
    switch (FShapeType) {
    case TGIS_ShapeType::Point:
    case TGIS_ShapeType::MultiPoint:
        for (const auto& part : source) {
            std::vector<TGIS_Point3D> kept;
            for (const auto& p : part)
                if (_extent.Contains({p.X, p.Y}))
                    kept.push_back(p);
            if (!kept.empty())
                parts.push_back(std::move(kept));
        }
        break;
    case TGIS_ShapeType::Arc:
        for (const auto& part : source)
            for (auto& piece : ClipLine(part, _extent))
                parts.push_back(std::move(piece));
        break;
    default:
        for (const auto& part : source) {
            auto ring = ClipRing(part, _extent);
            // Rings left with fewer than three points are dropped.
            if (ring.size() >= 3)
                parts.push_back(std::move(ring));
        }
        break;
    }
    // Nothing left after clipping gives null, as for a shape outside.
    if (parts.empty())
        return nullptr;
    // SetParts picks the stride anew from the clipped points, and the extent is recalculated after
    // it.
    copy->SetParts(parts);
    copy->RecalcExtent();
    return copy;
}
