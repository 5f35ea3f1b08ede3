#pragma once

// A city's parcels and photo points served by QGIS Server, the tests' second
// WMS peer beside MapServer: a GeoPackage in EPSG:31983 made with ogr2ogr from
// the GeoJSON data that WriteService writes, projects written here, and
// qgis_mapserver on 127.0.0.1 and a free port. The layers have MapServer's
// names and colours; the photo points lie above the parcels, so QGIS lists
// them first and answers a click on both with the photo point first.

#include "MarveloWms.h"

#include <QString>

namespace wmsdemo {

/// The projects WriteQgisService writes: QGIS Server's defaults, and one that
/// lets GetFeatureInfo answer with the features' geometry when asked for it.
inline const QString QgisProject = QStringLiteral("cidade.qgs");
inline const QString QgisProjectWithGeometry = QStringLiteral("cidade_geometria.qgs");

/// Writes cidade.gpkg and both projects into _dir, which holds the GeoJSON data
/// of WriteService. Raises std::runtime_error when ogr2ogr fails.
void WriteQgisService(const QString& _dir, const CityData& _city);

class QgisServerProcess final : public PeerProcess
{
public:
    /// _dir: a folder written by WriteQgisService.
    explicit QgisServerProcess(const QString& _dir);

    /// Whether qgis_mapserver and ogr2ogr are installed; _why tells what is missing.
    static bool Available(QString* _why = nullptr);
    /// The service address of a project of _dir: "http://127.0.0.1:<port>/wms?MAP=<path>&".
    QString Url(const QString& _project = QgisProject) const;
};

} // namespace wmsdemo
