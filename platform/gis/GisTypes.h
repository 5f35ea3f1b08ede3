#pragma once

// Value records and enumerations of the GIS pack: colours, points, extents, the
// value types that drawing parameters and configuration files use, and the base
// of the pack's objects.

#include <QString>
#include <QtGlobal>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <type_traits>

// ---------------------------------------------------------------------------
// Object base

/// Base of the pack's objects. Owned members are freed by the destructors of
/// their owners (the pack's release step).
class TGIS_Object
{
public:
    TGIS_Object() = default;
    TGIS_Object(const TGIS_Object&) = delete;
    TGIS_Object& operator=(const TGIS_Object&) = delete;
    virtual ~TGIS_Object() = default;
};

/// Objects that own other objects; the same base in C++.
using TGIS_ObjectDisposable = TGIS_Object;

// ---------------------------------------------------------------------------
// Sets of enumeration members

/// A set of members of an enumeration whose members are numbered 0..31.
template <typename E>
class TGIS_Set
{
    static_assert(std::is_enum_v<E>);

public:
    constexpr TGIS_Set() = default;
    constexpr TGIS_Set(std::initializer_list<E> members)
    {
        for (E e : members)
            FBits |= Bit(e);
    }
    constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
    constexpr void Include(E e) { FBits |= Bit(e); }
    constexpr void Exclude(E e) { FBits &= ~Bit(e); }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr quint32 Bits() const { return FBits; }
    static constexpr TGIS_Set FromBits(quint32 bits)
    {
        TGIS_Set s;
        s.FBits = bits;
        return s;
    }
    constexpr TGIS_Set operator+(TGIS_Set o) const { return FromBits(FBits | o.FBits); }
    constexpr TGIS_Set operator-(TGIS_Set o) const { return FromBits(FBits & ~o.FBits); }
    constexpr TGIS_Set operator*(TGIS_Set o) const { return FromBits(FBits & o.FBits); }
    constexpr bool operator==(const TGIS_Set&) const = default;

private:
    static constexpr quint32 Bit(E e) { return quint32(1) << quint32(e); }
    quint32 FBits = 0;
};

// ---------------------------------------------------------------------------
// Colour

/// One 32-bit ARGB value: alpha in bits 24..31, red 16..23, green 8..15, blue 0..7.
struct TGIS_Color
{
    quint32 ARGB = 0xFF000000u;

    constexpr TGIS_Color() = default;
    constexpr explicit TGIS_Color(quint32 argb) : ARGB(argb) {}

    static constexpr TGIS_Color FromARGB(int a, int r, int g, int b)
    {
        return TGIS_Color((quint32(a & 0xFF) << 24) | (quint32(r & 0xFF) << 16) |
                          (quint32(g & 0xFF) << 8) | quint32(b & 0xFF));
    }
    static constexpr TGIS_Color FromRGB(int r, int g, int b) { return FromARGB(255, r, g, b); }

    constexpr int A() const { return int((ARGB >> 24) & 0xFF); }
    constexpr int R() const { return int((ARGB >> 16) & 0xFF); }
    constexpr int G() const { return int((ARGB >> 8) & 0xFF); }
    constexpr int B() const { return int(ARGB & 0xFF); }

    constexpr bool operator==(const TGIS_Color&) const = default;

    static const TGIS_Color Aqua;
    static const TGIS_Color Black;
    static const TGIS_Color Blue;
    static const TGIS_Color Fuchsia;
    static const TGIS_Color Gray;
    static const TGIS_Color Green;
    static const TGIS_Color Lime;
    static const TGIS_Color Maroon;
    static const TGIS_Color Navy;
    static const TGIS_Color Olive;
    static const TGIS_Color Purple;
    static const TGIS_Color Red;
    static const TGIS_Color Silver;
    static const TGIS_Color Teal;
    static const TGIS_Color White;
    static const TGIS_Color Yellow;
    /// Orange-red: the map's selection colour.
    static const TGIS_Color OrangeRed;
    /// Fully transparent.
    static const TGIS_Color None;
    /// The colour that value-driven rendering supplies (text "RENDER").
    static const TGIS_Color RenderColor;
};

inline constexpr TGIS_Color TGIS_Color::Aqua{0xFF00FFFFu};
inline constexpr TGIS_Color TGIS_Color::Black{0xFF000000u};
inline constexpr TGIS_Color TGIS_Color::Blue{0xFF0000FFu};
inline constexpr TGIS_Color TGIS_Color::Fuchsia{0xFFFF00FFu};
inline constexpr TGIS_Color TGIS_Color::Gray{0xFF808080u};
inline constexpr TGIS_Color TGIS_Color::Green{0xFF008000u};
inline constexpr TGIS_Color TGIS_Color::Lime{0xFF00FF00u};
inline constexpr TGIS_Color TGIS_Color::Maroon{0xFF800000u};
inline constexpr TGIS_Color TGIS_Color::Navy{0xFF000080u};
inline constexpr TGIS_Color TGIS_Color::Olive{0xFF808000u};
inline constexpr TGIS_Color TGIS_Color::Purple{0xFF800080u};
inline constexpr TGIS_Color TGIS_Color::Red{0xFFFF0000u};
inline constexpr TGIS_Color TGIS_Color::Silver{0xFFC0C0C0u};
inline constexpr TGIS_Color TGIS_Color::Teal{0xFF008080u};
inline constexpr TGIS_Color TGIS_Color::White{0xFFFFFFFFu};
inline constexpr TGIS_Color TGIS_Color::Yellow{0xFFFFFF00u};
inline constexpr TGIS_Color TGIS_Color::OrangeRed{0xFFFF4500u};
inline constexpr TGIS_Color TGIS_Color::None{0x00000000u};
inline constexpr TGIS_Color TGIS_Color::RenderColor{0x00FF9933u};

/// The integer that stands for "RENDER" in integer keys (F0000001 hexadecimal).
inline constexpr int GIS_RENDER_SIZE = -268435455;

// ---------------------------------------------------------------------------
// Points and extents

struct TGIS_Point
{
    double X = 0;
    double Y = 0;
    constexpr bool operator==(const TGIS_Point&) const = default;
};

struct TGIS_Point3D
{
    double X = 0;
    double Y = 0;
    double Z = 0;
    double M = 0;
    constexpr bool operator==(const TGIS_Point3D&) const = default;
};

/// A rectangle in map units; empty when XMin > XMax or YMin > YMax.
struct TGIS_Extent
{
    double XMin = 1;
    double YMin = 1;
    double XMax = -1;
    double YMax = -1;

    constexpr bool IsEmpty() const { return XMin > XMax || YMin > YMax; }
    constexpr double Width() const { return XMax - XMin; }
    constexpr double Height() const { return YMax - YMin; }
    constexpr TGIS_Point Center() const { return {(XMin + XMax) / 2, (YMin + YMax) / 2}; }
    constexpr bool Contains(const TGIS_Point& p) const
    {
        return p.X >= XMin && p.X <= XMax && p.Y >= YMin && p.Y <= YMax;
    }
    /// True when the two (non-empty) extents share at least one point.
    constexpr bool Intersects(const TGIS_Extent& o) const
    {
        return !IsEmpty() && !o.IsEmpty() && XMin <= o.XMax && o.XMin <= XMax && YMin <= o.YMax &&
               o.YMin <= YMax;
    }
    constexpr bool operator==(const TGIS_Extent&) const = default;
};

/// A box in map units with Z and M ranges; empty as its 2D part.
struct TGIS_Extent3D
{
    double XMin = 1;
    double YMin = 1;
    double ZMin = 1;
    double MMin = 1;
    double XMax = -1;
    double YMax = -1;
    double ZMax = -1;
    double MMax = -1;

    constexpr bool IsEmpty() const { return XMin > XMax || YMin > YMax; }
    constexpr bool operator==(const TGIS_Extent3D&) const = default;
};

constexpr TGIS_Point GisPoint(double x, double y)
{
    return {x, y};
}
constexpr TGIS_Point3D GisPoint3D(double x, double y, double z, double m = 0)
{
    return {x, y, z, m};
}
constexpr TGIS_Point GisPoint2DFrom3D(const TGIS_Point3D& p)
{
    return {p.X, p.Y};
}
constexpr TGIS_Extent GisExtent(double xmin, double ymin, double xmax, double ymax)
{
    return {xmin, ymin, xmax, ymax};
}
/// The empty extent (1, 1, -1, -1).
constexpr TGIS_Extent GisNoWorld()
{
    return {};
}
constexpr TGIS_Extent3D GisNoWorld3D()
{
    return {};
}
/// The whole-world extent used to select everything (-8.5E307 .. 8.5E307).
constexpr TGIS_Extent GisWholeWorld()
{
    return {-8.5E307, -8.5E307, 8.5E307, 8.5E307};
}
constexpr TGIS_Extent GisExtent2DFrom3D(const TGIS_Extent3D& e)
{
    return {e.XMin, e.YMin, e.XMax, e.YMax};
}
/// A 3D box from a 2D extent with Z and M ranges 0..0 (or empty for an empty extent).
TGIS_Extent3D GisExtent3DFrom2D(const TGIS_Extent& e);

/// The intersection of two extents; all four values 0 when they do not overlap or
/// either is empty.
TGIS_Extent CommonExtent(const TGIS_Extent& a, const TGIS_Extent& b);
/// The union of two extents; an empty one is skipped.
TGIS_Extent MaxExtent(const TGIS_Extent& a, const TGIS_Extent& b);
TGIS_Extent3D MaxExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b);
/// An extent grown to hold a point.
TGIS_Extent ExtentWithPoint(const TGIS_Extent& e, const TGIS_Point& p);

// ---------------------------------------------------------------------------
// Shapes and fields

enum class TGIS_ShapeType
{
    Unknown,
    Point,
    MultiPoint,
    Arc,
    Polygon,
    MultiPatch,
};

enum class TGIS_DimensionType
{
    Unknown,
    XY,
    XYZ,
    XYM,
    XYZM,
};

enum class TGIS_FieldType
{
    String,
    Number,
    Float,
    Boolean,
    Date,
    /// Integers of 64 bits (a Number field holds them too; this type says so).
    Int64,
};

/// How far a shape is opened for editing; Unlock recomputes what the level allows.
enum class TGIS_Lock
{
    None,
    Extent,
    Projection,
    Internal,
};

// ---------------------------------------------------------------------------
// Layers, registry, viewer

enum class TGIS_LayerSubType
{
    Persistent,
    Exportable,
    InMemory,
};
using TGIS_LayerSubTypeSet = TGIS_Set<TGIS_LayerSubType>;

enum class TGIS_RegisteredLayerType
{
    Unknown,
    Vector,
    Pixel,
    Grid,
};

enum class TGIS_RegisteredFormatType
{
    Unknown,
    Local,
    Protocol,
};

enum class TGIS_RegisteredOperationType
{
    Read,
    Write,
    Create,
};
using TGIS_RegisteredOperations = TGIS_Set<TGIS_RegisteredOperationType>;

enum class TGIS_ViewerMode
{
    Select,
    Drag,
    Zoom,
};

// ---------------------------------------------------------------------------
// Value types of drawing parameters and configuration files (members in the
// order the files number them).

enum class TGIS_LabelAlignment
{
    Single,
    LeftJustify,
    Center,
    RightJustify,
    Follow,
};

enum class TGIS_LabelPosition
{
    Undefined,
    UpLeft,
    UpCenter,
    UpRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    DownLeft,
    DownCenter,
    DownRight,
    Flow,
};
using TGIS_LabelPositions = TGIS_Set<TGIS_LabelPosition>;

enum class TGIS_BrushStyle
{
    Solid,
    Clear,
    Horizontal,
    Vertical,
    FDiagonal,
    BDiagonal,
    Cross,
    DiagCross,
};

enum class TGIS_PenStyle
{
    Solid,
    Dash,
    Dot,
    DashDot,
    DashDotDot,
    Clear,
};

enum class TGIS_MarkerStyle
{
    Box,
    Circle,
    Cross,
    DiagCross,
    TriangleUp,
    TriangleDown,
    TriangleLeft,
    TriangleRight,
};

enum class TGIS_ChartStyle
{
    Pie,
    Bar,
};

enum class TGIS_LayerDormantMode
{
    Off,
    Standard,
    Agressive,
};

enum class TGIS_FontStyle
{
    Bold,
    Italic,
    Underline,
    StrikeOut,
};
using TGIS_FontStyles = TGIS_Set<TGIS_FontStyle>;

enum class TGIS_3DGroundType
{
    AboveZero,
    AboveDem,
    OnDem,
};

enum class TGIS_3DNormalizationType
{
    Off,
    Max,
    Range,
};

enum class TGIS_3DBasementType
{
    Off,
    Lowest,
};

enum class TGIS_3DLayerType
{
    Off,
    Dem,
    Shapes,
};

enum class TGIS_LayerPixelInterpretation
{
    Default,
    Pixel,
    Grid,
};

enum class TGIS_MultiUser
{
    Default,
    SingleUser,
    MultiUser,
};

enum class TGIS_ControlNorthArrowStyle
{
    Arrow1,
    Arrow2,
    Needle1,
    Needle2,
    Needle3,
    Rose1,
    Rose2,
    Rose3,
    Disk1,
    Disk2,
    Disk3,
    Triangle1,
};

/// A pair of integers (the largest tile of a pixel layer, ...).
struct TGIS_IntPair
{
    int X = 0;
    int Y = 0;
    constexpr bool operator==(const TGIS_IntPair&) const = default;
};
