#pragma once

// Coordinate systems of the GIS pack, on PROJ and its offline database.
//
// Systems are shared, process-wide objects: the factory hands out non-owning
// pointers that stay valid until the process ends, so layers, the viewer and
// shapes may keep them. Coordinates are always in the traditional GIS order
// (X = easting or longitude, Y = northing or latitude); ReversedCoordinates tells
// whether the system's own axis order puts the northing/latitude first, as
// services that follow the axis order of the definition expect.

#include "gis/GisTypes.h"

#include <QString>
#include <memory>

namespace gis::detail {
struct CsData;
}

/// One coordinate system.
class TGIS_CSCoordinateSystem : public TGIS_Object
{
public:
    ~TGIS_CSCoordinateSystem() override;

    /// EPSG code; 0 when the system has none; 7000000 and above for systems made
    /// from a definition text that names no EPSG code.
    int EPSG() const { return FEPSG; }
    /// The system's name ("WGS 84", "SIRGAS 2000 / UTM zone 23S"); "Unknown" for the
    /// unknown system.
    QString Description() const { return FDescription; }
    /// Full WKT text (WKT1 as older files store it); empty for the unknown system.
    QString FullWKT() const { return FWKT; }
    /// Same as FullWKT.
    QString WKT() const { return FWKT; }
    /// True when the definition's first axis is the northing or latitude (EPSG 4326).
    bool ReversedCoordinates() const { return FReversed; }
    /// Geographic (degrees) rather than projected.
    bool IsGeographic() const { return FGeographic; }
    /// True for the unknown system.
    virtual bool IsUnknown() const { return false; }

    /// Same system (same pointer, or same EPSG code when both have one).
    bool IsSame(const TGIS_CSCoordinateSystem* other) const;
    /// True when points can be converted between this system and other (both known).
    bool CanConvert(const TGIS_CSCoordinateSystem* other) const;

    /// A point of this system in target's. Unchanged when either system is unknown
    /// or they are the same; infinite coordinates when PROJ cannot convert it.
    TGIS_Point ToCS(const TGIS_CSCoordinateSystem* target, const TGIS_Point& pt) const;
    TGIS_Point3D ToCS3D(const TGIS_CSCoordinateSystem* target, const TGIS_Point3D& pt) const;
    /// A point of source's system in this one.
    TGIS_Point FromCS(const TGIS_CSCoordinateSystem* source, const TGIS_Point& pt) const;
    TGIS_Point3D FromCS3D(const TGIS_CSCoordinateSystem* source, const TGIS_Point3D& pt) const;
    /// An extent of source's system as the extent that holds it in this one (edges
    /// densified). Unchanged when either system is unknown; empty when it cannot be
    /// converted. A geographic extent beyond this system's area of use is first cut
    /// to that area.
    TGIS_Extent ExtentFromCS(const TGIS_CSCoordinateSystem* source, const TGIS_Extent& e) const;
    /// An extent of this system in target's.
    TGIS_Extent ExtentToCS(const TGIS_CSCoordinateSystem* target, const TGIS_Extent& e) const;
    /// The area of use in geographic degrees (longitude, latitude); empty when unknown.
    TGIS_Extent AreaOfUse() const { return FAreaOfUse; }

protected:
    TGIS_CSCoordinateSystem();

    friend class TGIS_CSFactory;
    friend struct gis::detail::CsData;
    int FEPSG = 0;
    QString FDescription;
    QString FWKT;
    QByteArray FDefinition; // what PROJ is given to make the system
    bool FReversed = false;
    bool FGeographic = false;
    TGIS_Extent FAreaOfUse;
};

/// The system of data whose coordinate system is not known: conversions leave
/// coordinates as they are.
class TGIS_CSUnknownCoordinateSystem : public TGIS_CSCoordinateSystem
{
public:
    bool IsUnknown() const override { return true; }

private:
    friend class TGIS_CSFactory;
    TGIS_CSUnknownCoordinateSystem();
};

/// Lookup of coordinate systems. Thread-safe.
class TGIS_CSFactory
{
public:
    /// The system of an EPSG code; the unknown system when the database does not
    /// know the code (or it is 0 or less).
    static const TGIS_CSCoordinateSystem* ByEPSG(int code);
    /// The system of a definition text: WKT (1 or 2), "EPSG:n", an OGC URN such as
    /// "urn:ogc:def:crs:EPSG::31983" or "urn:ogc:def:crs:OGC:1.3:CRS84" (EPSG 4326), or a
    /// PROJ string. The unknown system for an empty or unreadable text.
    static const TGIS_CSCoordinateSystem* ByWKT(const QString& text);
    /// The unknown system (one shared instance).
    static const TGIS_CSCoordinateSystem* Unknown();
};

/// True when cs is null or the unknown system.
inline bool GisIsUnknownCS(const TGIS_CSCoordinateSystem* cs)
{
    return cs == nullptr || cs->IsUnknown();
}
