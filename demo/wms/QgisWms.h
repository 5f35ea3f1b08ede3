#pragma once

// A city's parcels and photo points served by QGIS Server, the tests' second
// WMS peer beside MapServer: a GeoPackage in EPSG:31983 made with ogr2ogr from
// the GeoJSON data that WriteService writes, projects written here, and
// qgis_mapserver on 127.0.0.1 and a free port. The layers have MapServer's
// names and colours; the photo points lie above the parcels, so QGIS lists
// them first and answers a click on both with the photo point first.

#include "MarveloWms.h"

#include <QString>
#include <sys/types.h>

namespace wmsdemo {

/// The projects WriteQgisService writes: QGIS Server's defaults, and one that
/// lets GetFeatureInfo answer with the features' geometry when asked for it.
inline const QString QgisProject = QStringLiteral("cidade.qgs");
inline const QString QgisProjectWithGeometry = QStringLiteral("cidade_geometria.qgs");

/// Writes cidade.gpkg and both projects into _dir, which holds the GeoJSON data
/// of WriteService. Raises std::runtime_error when ogr2ogr fails.
void WriteQgisService(const QString& _dir, const CityData& _city);

class QgisServerProcess
{
public:
    /// _dir: a folder written by WriteQgisService; the server's log goes there too.
    explicit QgisServerProcess(QString _dir);
    ~QgisServerProcess();
    QgisServerProcess(const QgisServerProcess&) = delete;
    QgisServerProcess& operator=(const QgisServerProcess&) = delete;

    /// Whether qgis_mapserver and ogr2ogr are installed; _why tells what is missing.
    static bool Available(QString* _why = nullptr);
    /// Starts on a free port and returns when the default project answers;
    /// raises std::runtime_error (with the server's log) when it does not.
    void Start();
    void Stop();
    /// SIGSTOP and SIGCONT: the server keeps its socket but answers nothing.
    void Pause();
    void Resume();
    bool Running() const { return FPid > 0; }
    int Port() const { return FPort; }
    /// The service address of a project of _dir: "http://127.0.0.1:<port>/wms?MAP=<path>&".
    QString Url(const QString& _project = QgisProject) const;

private:
    bool Launch();
    QString Log() const;

    QString FDir;
    pid_t FPid = -1;
    int FPort = 0;
};

} // namespace wmsdemo
