#pragma once

// The demo city Marvelo served as a WMS: its parcels (polygons) and 360-degree
// photo points (points) in EPSG:31983, taken from the demo seed, written as
// GeoJSON data with a MapServer map file, and a MapServer behind lighttpd with
// FastCGI on 127.0.0.1 and a free port. Tests and the demo start the service
// through MapServerProcess and stop it when the object goes away.

#include "PeerProcess.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

namespace wmsdemo {

struct Parcel
{
    int id = 0;
    QVector<QPointF> ring; ///< EPSG:31983, closed
};

struct Photo
{
    QString frame;
    QPointF at; ///< EPSG:31983
};

struct Street
{
    QString name;
    QVector<QPointF> line; ///< EPSG:31983
};

/// One city's service data.
struct CityData
{
    int project = 0;
    QString name;
    QVector<Parcel> parcels;
    QVector<Photo> photos;
    QVector<Street> streets;
    /// The map's extent in EPSG:31983 (multiples of 10 m: the capabilities
    /// write boxes with six significant digits).
    QRectF extent;
};

/// Names of the service's layers and the colours it draws them in.
inline const QString ParcelLayer = QStringLiteral("lotes_fachada");
inline const QString PhotoLayer = QStringLiteral("fotos_360");
inline const QColor ParcelColour = QColor(200, 40, 40);
inline const QColor PhotoColour = QColor(20, 20, 220);

/// Where the seed's local coordinates of the demo cities lie in EPSG:31983.
inline const QPointF CityOrigin = QPointF(333000, 7394000);

/// The demo seed of the source tree.
QString DefaultSeedFile();
/// Project _project's parcels, photo points and streets, moved to CityOrigin:
/// laid out from the project's "plan" (see CityPlan.h), with _blocks (when
/// valid) in place of the plan's blocks across and down, or else listed in
/// the seed's "parcels" and "photos360". Raises std::runtime_error when the
/// seed cannot be read or holds none.
CityData ReadCity(const QString& _seedFile, int _project = 3, const QSize& _blocks = QSize());
/// Writes parcels.geojson, photos.geojson and marvelo.map into _dir.
void WriteService(const QString& _dir, const CityData& _city);

/// The layer that answers a click for both parcels and photo points.
inline const QString ClickLayer = QStringLiteral("marvelo_clique");
/// Radius in metres of the area around a photo point that a click finds.
constexpr double ClickRadius = 1.0;
/// Turns a service written by WriteService into one that a single
/// GetFeatureInfo asks for parcels and photo points at once: the OGR GeoJSON
/// answer holds one layer only, so the drawn layers stop being queryable and
/// ClickLayer (clique.geojson) answers instead. It holds the parcels (with
/// "tipo" "lote_fachada") and each photo point as a small polygon of
/// ClickRadius (with "tipo" "foto_360"), since a MapServer layer queries one
/// kind of geometry. Ask it with LAYERS ending in ClickLayer.
void WriteClickLayer(const QString& _dir, const CityData& _city);

/// lighttpd with MapServer's FastCGI program on 127.0.0.1.
class MapServerProcess final : public PeerProcess
{
public:
    /// _dir: a folder holding marvelo.map (see WriteService).
    explicit MapServerProcess(const QString& _dir);

    /// Whether the programs are installed; _why tells what is missing.
    static bool Available(QString* _why = nullptr);
    /// The service address, "http://127.0.0.1:<port>/wms?".
    QString Url() const;
};

} // namespace wmsdemo
