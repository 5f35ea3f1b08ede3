#pragma once

// The three demo cities as the client finds them in its public documents
// folder: Quabeno and Tessolin as XML projects over GeoJSON files (streets,
// parcels, photo points), Marvelo as a project over the MapServer WMS that
// serves its parcels and photo points, with a GeoJSON street layer beneath.

#include "MarveloWms.h"

#include <QString>

namespace democities {

/// The project file names the client looks for, by project id (1 to 3).
QString ProjectFileName(int _project);

/// Project _project's parcels and photo points where its map shows them.
wmsdemo::CityData DemoCity(const QString& _seedFile, int _project);

/// The middle of a parcel's bounding box: inside the demo's rectangular parcels.
QPointF Centre(const wmsdemo::Parcel& _parcel);

/// Writes the GeoJSON cities (ids 1 and 2) of _seedFile into _docs: their
/// project files and a folder of layers each. Raises std::runtime_error.
void WriteGeoJsonCities(const QString& _docs, const QString& _seedFile);

/// Writes the Marvelo service data and map file into _serviceDir, with the
/// query layer a single click asks (see WriteClickLayer). Returns the city.
wmsdemo::CityData WriteMarveloService(const QString& _serviceDir, const QString& _seedFile);

/// Writes Marvelo's project into _docs: its streets (from _city) at index 0
/// and the WMS at _serviceUrl at index 1.
void WriteMarveloProject(const QString& _docs, const wmsdemo::CityData& _city,
                         const QString& _serviceUrl);

/// The layers the Marvelo project asks the service for; the last one is the
/// query layer.
QString MarveloLayers();

} // namespace democities
