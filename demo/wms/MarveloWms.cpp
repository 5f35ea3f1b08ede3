/*
 * Builds the demo city and serves it as a MapServer WMS behind lighttpd over FastCGI. ReadCity
 * gathers one project's parcels, photo points and streets from a seed file, planned by CityPlan,
 * listed in the seed, or both, and computes a rounded extent. WriteService writes the parcels and
 * photos as GeoJSON with a mapfile over them. WriteClickLayer must come after it, because it edits
 * that mapfile's text to add a click layer. LighttpdMapServer tells PeerProcess how to start,
 * probe, log and stop the server, and MapServerProcess wraps it with an availability check and the
 * service URL.
 */
#include "MarveloWms.h"

#include "CityPlan.h"
#include "WmsProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace wmsdemo {

namespace {

using detail::ChildrenOf;
using detail::Fail;
using detail::Program;
using detail::WriteFile;

QString Mapserv()
{
    return Program("mapserv", "/usr/lib/cgi-bin/mapserv");
}

QString Lighttpd()
{
    return Program("lighttpd", "/usr/sbin/lighttpd");
}

// Two decimals, for the extent in the mapfile.
QString Number(double _v)
{
    return QString::number(_v, 'f', 2);
}

} // namespace

QString DefaultSeedFile()
{
    return QStringLiteral(FPC_DEMO_SEED_FILE);
}

// The project is picked by "id"; if several match, the last one's name and plan are used. _blocks
// replaces the plan's grid only when it is valid and non-empty. Listed parcels and photos, shifted
// by CityOrigin, follow any planned ones. A city with no parcels or no photos fails.
CityData ReadCity(const QString& _seedFile, int _project, const QSize& _blocks)
{
    QFile f(_seedFile);
    if (!f.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read the seed %1").arg(_seedFile));
    // Unreadable JSON yields an empty object, so it ends in the "no parcels" failure below rather
    // than here.
    const QJsonObject seed = QJsonDocument::fromJson(f.readAll()).object();
    CityData city;
    city.project = _project;
    QJsonObject plan;
    for (const QJsonValue p : seed.value(QStringLiteral("projects")).toArray())
        if (p.toObject().value(QStringLiteral("id")).toInt() == _project) {
            city.name = p.toObject().value(QStringLiteral("nome")).toString();
            plan = p.toObject().value(QStringLiteral("plan")).toObject();
        }
    const QPointF o = CityOrigin;
    if (!plan.isEmpty()) {
        CityPlan layout = PlanOf(plan);
        if (_blocks.isValid() && !_blocks.isEmpty()) {
            layout.blocksAcross = _blocks.width();
            layout.blocksDown = _blocks.height();
        }
        LayOut(layout, o, city);
    }
    for (const QJsonValue v : seed.value(QStringLiteral("parcels")).toArray()) {
        const QJsonObject p = v.toObject();
        if (p.value(QStringLiteral("project")).toInt() != _project)
            continue;
        Parcel parcel;
        parcel.id = p.value(QStringLiteral("id")).toInt();
        for (const QJsonValue xy : p.value(QStringLiteral("ring")).toArray())
            parcel.ring.append(
                o + QPointF(xy.toArray().at(0).toDouble(), xy.toArray().at(1).toDouble()));
        city.parcels.append(parcel);
    }
    for (const QJsonValue v : seed.value(QStringLiteral("photos360")).toArray()) {
        const QJsonObject p = v.toObject();
        if (p.value(QStringLiteral("project")).toInt() != _project)
            continue;
        city.photos.append({p.value(QStringLiteral("frame")).toString(),
                            o + QPointF(p.value(QStringLiteral("x")).toDouble(),
                                        p.value(QStringLiteral("y")).toDouble())});
    }
    if (city.parcels.isEmpty() || city.photos.isEmpty())
        Fail(QStringLiteral("the seed holds no parcels or photo points for project %1")
                 .arg(_project));
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    auto grow = [&](const QPointF& _pt) {
        minX = std::min(minX, _pt.x());
        minY = std::min(minY, _pt.y());
        maxX = std::max(maxX, _pt.x());
        maxY = std::max(maxY, _pt.y());
    };
    for (const Parcel& p : city.parcels)
        for (const QPointF& pt : p.ring)
            grow(pt);
    for (const Photo& p : city.photos)
        grow(p.at);
    for (const Street& st : city.streets)
        for (const QPointF& pt : st.line)
            grow(pt);
    // A margin, and edges on multiples of 10 m.
    const double x0 = std::floor((minX - 10) / 10) * 10;
    const double y0 = std::floor((minY - 10) / 10) * 10;
    const double x1 = std::ceil((maxX + 10) / 10) * 10;
    const double y1 = std::ceil((maxY + 10) / 10) * 10;
    city.extent = QRectF(QPointF(x0, y0), QPointF(x1, y1));
    // Streets are made here only when no plan laid any out.
    if (city.streets.isEmpty()) {
        // A listed city: the street the photo car drove along, a few metres
        // below the photo points (so that a click on a point never finds the
        // street first), and the cross streets at the ends of the block.
        const QRectF e = city.extent;
        // Taken from the first photo's y, so all listed photos are expected to lie on one street.
        // The cross streets run from it to the extent's larger-y edge, 4 m inside each side.
        const double y = city.photos.first().at.y() - 3;
        city.streets = {
            {QStringLiteral("Avenida da Orla"), {{e.left(), y}, {e.right(), y}}},
            {QStringLiteral("Rua do Porto"), {{e.left() + 4, y}, {e.left() + 4, e.bottom()}}},
            {QStringLiteral("Rua da Matriz"), {{e.right() - 4, y}, {e.right() - 4, e.bottom()}}},
        };
    }
    return city;
}

void WriteService(const QString& _dir, const CityData& _city)
{
    QDir().mkpath(_dir);
    QJsonArray parcels;
    for (const Parcel& p : _city.parcels) {
        QJsonArray ring;
        for (const QPointF& pt : p.ring)
            ring.append(QJsonArray{pt.x(), pt.y()});
        // A GeoJSON Polygon's coordinates are a list of rings, hence the ring wrapped in one more
        // array.
        parcels.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("Feature")},
                        {QStringLiteral("properties"), QJsonObject{{QStringLiteral("id"), p.id}}},
                        {QStringLiteral("geometry"),
                         QJsonObject{{QStringLiteral("type"), QStringLiteral("Polygon")},
                                     {QStringLiteral("coordinates"), QJsonArray{ring}}}}});
    }
    QJsonArray photos;
    for (const Photo& p : _city.photos)
        photos.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("Feature")},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("frame"), p.frame}}},
            {QStringLiteral("geometry"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("Point")},
                         {QStringLiteral("coordinates"), QJsonArray{p.at.x(), p.at.y()}}}}});
    auto collection = [](const QJsonArray& _features) {
        return QJsonDocument(
                   QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                               {QStringLiteral("features"), _features}})
            .toJson();
    };
    WriteFile(_dir + QStringLiteral("/parcels.geojson"), collection(parcels));
    WriteFile(_dir + QStringLiteral("/photos.geojson"), collection(photos));

    // The city name fills both %6 markers. The nine-argument call replaces %1 to %9, leaving %10
    // as the lowest marker for the second arg.
    const QRectF e = _city.extent;
    // GetFeatureInfo answers only for layers with a template and their items
    // listed; the OGR GeoJSON format answers one query layer per request.
    const QString map =
        QStringLiteral(
            "MAP\n"
            "  NAME \"marvelo\"\n"
            "  EXTENT %1 %2 %3 %4\n"
            "  SIZE 800 800\n"
            "  UNITS METERS\n"
            "  IMAGECOLOR 255 255 255\n"
            "  SHAPEPATH \"%5\"\n"
            "  PROJECTION \"init=epsg:31983\" END\n"
            "  OUTPUTFORMAT NAME \"png\" DRIVER \"AGG/PNG\" MIMETYPE \"image/png\" IMAGEMODE RGB "
            "EXTENSION \"png\" END\n"
            "  OUTPUTFORMAT NAME \"geojson\" DRIVER \"OGR/GEOJSON\" MIMETYPE \"application/json\"\n"
            "    FORMATOPTION \"STORAGE=stream\" FORMATOPTION \"FORM=SIMPLE\" END\n"
            "  SYMBOL NAME \"circle\" TYPE ELLIPSE FILLED TRUE POINTS 1 1 END END\n"
            "  WEB\n"
            "    METADATA\n"
            "      \"wms_title\" \"%6\"\n"
            "      \"wms_abstract\" \"Parcels and 360-degree photo points of %6\"\n"
            "      \"wms_srs\" \"EPSG:31983 EPSG:4326 EPSG:3857 CRS:84\"\n"
            "      \"wms_enable_request\" \"*\"\n"
            "      \"wms_allow_getmap_without_styles\" \"true\"\n"
            "      \"wms_getfeatureinfo_formatlist\" \"application/json\"\n"
            "    END\n"
            "  END\n"
            "  LAYER\n"
            "    NAME \"%7\"\n"
            "    TYPE POLYGON\n"
            "    STATUS ON\n"
            "    CONNECTIONTYPE OGR\n"
            "    CONNECTION \"parcels.geojson\"\n"
            "    TEMPLATE \"none\"\n"
            "    METADATA \"wms_title\" \"Lotes\" \"wms_include_items\" \"all\" "
            "\"gml_include_items\" \"all\" END\n"
            "    CLASS STYLE COLOR %9 OUTLINECOLOR 0 0 0 END END\n"
            "  END\n"
            "  LAYER\n"
            "    NAME \"%8\"\n"
            "    TYPE POINT\n"
            "    STATUS ON\n"
            "    CONNECTIONTYPE OGR\n"
            "    CONNECTION \"photos.geojson\"\n"
            "    TEMPLATE \"none\"\n"
            "    TOLERANCE 6\n"
            "    METADATA \"wms_title\" \"Fotos 360\" \"wms_include_items\" \"all\" "
            "\"gml_include_items\" \"all\" END\n"
            "    CLASS STYLE SYMBOL \"circle\" SIZE 10 COLOR %10 END END\n"
            "  END\n"
            "END\n")
            .arg(Number(e.left()), Number(e.top()), Number(e.right()), Number(e.bottom()),
                 QDir(_dir).absolutePath(),
                 _city.name.isEmpty() ? QStringLiteral("Marvelo") : _city.name, ParcelLayer,
                 PhotoLayer,
                 QStringLiteral("%1 %2 %3")
                     .arg(ParcelColour.red())
                     .arg(ParcelColour.green())
                     .arg(ParcelColour.blue()))
            .arg(QStringLiteral("%1 %2 %3")
                     .arg(PhotoColour.red())
                     .arg(PhotoColour.green())
                     .arg(PhotoColour.blue()));
    WriteFile(_dir + QStringLiteral("/marvelo.map"), map.toUtf8());
}

void WriteClickLayer(const QString& _dir, const CityData& _city)
{
    // Each feature is a polygon tagged with "tipo", so one layer answers clicks on both parcels
    // and photo points.
    auto feature = [](const QJsonObject& _properties, const QVector<QPointF>& _ring) {
        QJsonArray ring;
        for (const QPointF& pt : _ring)
            ring.append(QJsonArray{pt.x(), pt.y()});
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("Feature")},
                           {QStringLiteral("properties"), _properties},
                           {QStringLiteral("geometry"),
                            QJsonObject{{QStringLiteral("type"), QStringLiteral("Polygon")},
                                        {QStringLiteral("coordinates"), QJsonArray{ring}}}}};
    };
    QJsonArray features;
    for (const Parcel& p : _city.parcels)
        features.append(
            feature(QJsonObject{{QStringLiteral("id"), p.id},
                                {QStringLiteral("tipo"), QStringLiteral("lote_fachada")}},
                    p.ring));
    for (const Photo& p : _city.photos) {
        QVector<QPointF> ring;
        // A regular octagon of radius ClickRadius; i = 8 wraps to angle 0, which closes the ring.
        for (int i = 0; i <= 8; ++i) {
            const double a = (i % 8) * M_PI / 4;
            ring.append(p.at + QPointF(ClickRadius * std::cos(a), ClickRadius * std::sin(a)));
        }
        features.append(feature(QJsonObject{{QStringLiteral("frame"), p.frame},
                                            {QStringLiteral("tipo"), QStringLiteral("foto_360")}},
                                ring));
    }
    WriteFile(
        _dir + QStringLiteral("/clique.geojson"),
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                  {QStringLiteral("features"), features}})
            .toJson());

    // Reads back the mapfile WriteService wrote; the edits below match its exact text, and a
    // replace that finds nothing changes nothing without any error.
    QFile f(_dir + QStringLiteral("/marvelo.map"));
    if (!f.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1: write the service first").arg(f.fileName()));
    QString map = QString::fromUtf8(f.readAll());
    f.close();
    // Removes the template from both of the project's layers, so that only the click layer added
    // below answers GetFeatureInfo.
    map.remove(QStringLiteral("    TEMPLATE \"none\"\n"));
    // Drawn over the project's own layers: only the features cover them.
    map.replace(QStringLiteral("IMAGEMODE RGB "), QStringLiteral("IMAGEMODE RGBA TRANSPARENT ON "));
    // Light parcels, so that the red outline of a picked one shows on them.
    map.replace(QStringLiteral("COLOR %1 %2 %3 OUTLINECOLOR")
                    .arg(ParcelColour.red())
                    .arg(ParcelColour.green())
                    .arg(ParcelColour.blue()),
                QStringLiteral("COLOR 243 221 176 OUTLINECOLOR"));
    // The last "END\n" is the one closing MAP, so the new layer goes in as the map's last layer.
    const int end = map.lastIndexOf(QStringLiteral("END\n"));
    if (end < 0)
        Fail(QStringLiteral("%1 has no end").arg(f.fileName()));
    map.insert(end, QStringLiteral("  LAYER\n"
                                   "    NAME \"%1\"\n"
                                   "    TYPE POLYGON\n"
                                   "    STATUS ON\n"
                                   "    CONNECTIONTYPE OGR\n"
                                   "    CONNECTION \"clique.geojson\"\n"
                                   "    TEMPLATE \"none\"\n"
                                   "    METADATA \"wms_title\" \"Clique\" \"wms_include_items\" "
                                   "\"all\" \"gml_include_items\" \"all\" END\n"
                                   "    CLASS END\n"
                                   "  END\n")
                        .arg(ClickLayer));
    WriteFile(f.fileName(), map.toUtf8());
}

namespace {

class LighttpdMapServer final : public PeerProgram
{
public:
    QString Name() const override { return QStringLiteral("MapServer"); }
    bool Installed(QString* _why) const override { return MapServerProcess::Available(_why); }

    // mapserver.conf points MapServer at the mapfile; lighttpd.conf listens on loopback at _port
    // and sends /wms to one mapserv process through a socket in _dir. -D keeps lighttpd in the
    // foreground, so the returned pid is the server itself.
    pid_t Spawn(const QString& _dir, int _port) const override
    {
        const QString config = _dir + QStringLiteral("/mapserver.conf");
        WriteFile(config,
                  QStringLiteral("CONFIG\n  ENV\n    MS_MAPFILE \"%1/marvelo.map\"\n  END\nEND\n")
                      .arg(_dir)
                      .toUtf8());
        const QString conf = _dir + QStringLiteral("/lighttpd.conf");
        WriteFile(conf, QStringLiteral(
                            "server.document-root = \"%1\"\n"
                            "server.bind = \"127.0.0.1\"\n"
                            "server.port = %2\n"
                            "server.modules = (\"mod_fastcgi\")\n"
                            "server.errorlog = \"%1/error.log\"\n"
                            "fastcgi.server = ( \"/wms\" => (( \"socket\" => \"%1/mapserv.sock\",\n"
                            "  \"bin-path\" => \"%3\",\n"
                            "  \"bin-environment\" => ( \"MAPSERVER_CONFIG_FILE\" => \"%4\" ),\n"
                            "  \"max-procs\" => 1, \"check-local\" => \"disable\" )) )\n")
                            .arg(_dir)
                            .arg(_port)
                            .arg(Mapserv(), config)
                            .toUtf8());
        return detail::Spawn(Lighttpd(), {QStringLiteral("-D"), QStringLiteral("-f"), conf},
                             _dir + QStringLiteral("/lighttpd.out"));
    }

    Probe ReadyProbe(const QString&) const override
    {
        // The FastCGI program starts a little after lighttpd listens.
        return {"/wms?SERVICE=WMS&REQUEST=GetCapabilities", "Capabilities", 500};
    }

    // Empty when lighttpd has written no error log yet.
    QString Log(const QString& _dir) const override
    {
        QFile f(_dir + QStringLiteral("/error.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The FastCGI program gets SIGKILL (it ignores SIGTERM until its next
    // request), lighttpd SIGTERM.
    void End(pid_t _leader) const override
    {
        // The children are listed once, before any is killed, and the wait below checks those pids
        // only.
        const QVector<pid_t> children = ChildrenOf(_leader);
        for (const pid_t child : children)
            ::kill(child, SIGKILL);
        // Let lighttpd reap them before it goes, so that none is left behind.
        for (int i = 0; i < 100; ++i) {
            bool left = false;
            for (const pid_t child : children)
                left = left || QFile::exists(QStringLiteral("/proc/%1").arg(child));
            if (!left)
                break;
            detail::Pause(10);
        }
        // lighttpd restarts a FastCGI program that dies while it runs: one
        // started after the children above were killed is still in its
        // group, which is killed after this.
        detail::Terminate(_leader, 2000);
    }
};

} // namespace

// _dir holds the GeoJSON, the mapfile and the generated server configs.
MapServerProcess::MapServerProcess(const QString& _dir)
    : PeerProcess(_dir, std::make_unique<LighttpdMapServer>())
{
}

// Both programs must be present; _why names what is missing.
bool MapServerProcess::Available(QString* _why)
{
    return detail::AllInstalled({{Mapserv(), QStringLiteral("mapserv (cgi-mapserver)")},
                                 {Lighttpd(), QStringLiteral("lighttpd")}},
                                _why);
}

// Ends in "?", so callers can append the WMS query parameters directly.
QString MapServerProcess::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1/wms?").arg(Port());
}

} // namespace wmsdemo
