#pragma once

// The three demo cities as the client finds them in its public documents
// folder: Quabeno and Tessolin as XML projects over GeoJSON files (streets,
// parcels, photo points), Marvelo as a project over the MapServer WMS that
// serves its parcels and photo points, with a GeoJSON street layer beneath.

#include "MarveloWms.h"

#include <QSize>
#include <QString>
#include <QVector>
#include <utility>

namespace democities {

/// The project file names the client looks for, by project id (1 to 3).
QString ProjectFileName(int _project);

/// Project _project's parcels, photo points and streets where its map shows
/// them; _blocks (when valid) lays out a city of that many blocks across and
/// down instead of the plan's (a small city for tests).
wmsdemo::CityData DemoCity(const QString& _seedFile, int _project, const QSize& _blocks = QSize());

/// The seed as the server takes it: the demo seed with the three cities'
/// parcels and photo points listed (map coordinates). Raises std::runtime_error.
void WriteServerSeed(const QString& _out, const QString& _seedFile, const QSize& _blocks = QSize());

/// The photo point nearest to a parcel's middle.
const wmsdemo::Photo& NearestPhoto(const wmsdemo::CityData& _city, const wmsdemo::Parcel& _parcel);
/// The parcel of _city with the id, or nullptr.
const wmsdemo::Parcel* ParcelById(const wmsdemo::CityData& _city, int _id);

/// Parcels of the walk: a first pick and the parcel it works on (the seed's
/// "walk" of the project; the city's first two parcels when it names none or
/// they are not in the city).
std::pair<int, int> WalkParcels(const QString& _seedFile, const wmsdemo::CityData& _city);

/// Work done before the demo starts: cut images saved for a parcel and the
/// status it was marked with ("ok", "revisar" with an observation, or none).
struct SurveyEntry
{
    int project = 0;
    int parcel = 0;
    int cuts = 0;
    QString status;
    QString observation;
};
QVector<SurveyEntry> Survey(const QString& _seedFile);

/// The middle of a parcel's bounding box: inside the demo's rectangular parcels.
QPointF Centre(const wmsdemo::Parcel& _parcel);

/// Writes the GeoJSON cities (ids 1 and 2) of _seedFile into _docs: their
/// project files and a folder of layers each. Raises std::runtime_error.
void WriteGeoJsonCities(const QString& _docs, const QString& _seedFile,
                        const QSize& _blocks = QSize());

/// Writes the Marvelo service data and map file into _serviceDir, with the
/// query layer a single click asks (see WriteClickLayer). Returns the city.
wmsdemo::CityData WriteMarveloService(const QString& _serviceDir, const QString& _seedFile,
                                      const QSize& _blocks = QSize());

/// Writes Marvelo's project into _docs: its streets (from _city) at index 0
/// and the WMS at _serviceUrl at index 1.
void WriteMarveloProject(const QString& _docs, const wmsdemo::CityData& _city,
                         const QString& _serviceUrl);

/// The layers the Marvelo project asks the service for; the last one is the
/// query layer.
QString MarveloLayers();

} // namespace democities
