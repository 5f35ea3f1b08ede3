/*
 * Builds and combines extents, treating an empty extent (a minimum above its maximum) as absent.
 * Unions skip it, while intersections and 2D-to-3D conversion map it to a fixed result.
 */
#include "gis/GisTypes.h"

#include <algorithm>

TGIS_Extent3D GisExtent3DFrom2D(const TGIS_Extent& e)
{
    if (e.IsEmpty())
        return GisNoWorld3D();
    return {e.XMin, e.YMin, 0, 0, e.XMax, e.YMax, 0, 0};
}

TGIS_Extent CommonExtent(const TGIS_Extent& a, const TGIS_Extent& b)
{
    if (a.IsEmpty() || b.IsEmpty())
        return {0, 0, 0, 0};
    TGIS_Extent r{std::max(a.XMin, b.XMin), std::max(a.YMin, b.YMin), std::min(a.XMax, b.XMax),
                  std::min(a.YMax, b.YMax)};
    // Example: (0,0,2,2) and (3,0,5,2) give XMin 3 above XMax 2, so the intersection counts as no
    // overlap.
    if (r.IsEmpty())
        return {0, 0, 0, 0};
    return r;
}

TGIS_Extent MaxExtent(const TGIS_Extent& a, const TGIS_Extent& b)
{
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    return {std::min(a.XMin, b.XMin), std::min(a.YMin, b.YMin), std::max(a.XMax, b.XMax),
            std::max(a.YMax, b.YMax)};
}

TGIS_Extent3D MaxExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b)
{
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    return {std::min(a.XMin, b.XMin), std::min(a.YMin, b.YMin), std::min(a.ZMin, b.ZMin),
            std::min(a.MMin, b.MMin), std::max(a.XMax, b.XMax), std::max(a.YMax, b.YMax),
            std::max(a.ZMax, b.ZMax), std::max(a.MMax, b.MMax)};
}

TGIS_Extent ExtentWithPoint(const TGIS_Extent& e, const TGIS_Point& p)
{
    // An empty extent becomes the degenerate box of the point itself.
    if (e.IsEmpty())
        return {p.X, p.Y, p.X, p.Y};
    return {std::min(e.XMin, p.X), std::min(e.YMin, p.Y), std::max(e.XMax, p.X),
            std::max(e.YMax, p.Y)};
}
