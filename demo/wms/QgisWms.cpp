/*
 * Builds and runs the QGIS Server peer. WriteQgisService turns the GeoJSON files that WriteService
 * left in the folder into one GeoPackage with two layers through ogr2ogr. It then writes two QGIS
 * project XML files that point at that GeoPackage and differ only in WMSAddWktGeometry.
 * QgisServerProcess gives PeerProcess a QgisMapserverProgram, which starts qgis_mapserver with its
 * configuration kept in the folder, polls a GetCapabilities of cidade.qgs until it answers, and
 * ends it with SIGTERM. WriteQgisService must therefore run before Start, since the readiness
 * probe asks for that project.
 */
#include "QgisWms.h"

#include "WmsProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

namespace wmsdemo {

namespace {

using detail::Fail;
using detail::Program;
using detail::WriteFile;

// This is the path found on PATH, or else the fixed fallback if that is executable, or empty when
// neither exists; Available reports an empty path as missing.
QString QgisMapserver()
{
    return Program("qgis_mapserver", "/usr/bin/qgis_mapserver");
}

QString Ogr2ogr()
{
    return Program("ogr2ogr", "/usr/bin/ogr2ogr");
}

// The WKT of EPSG:31983, which is embedded in every spatialrefsys element the projects write.
const char* const kWkt31983 =
    "PROJCRS[\"SIRGAS 2000 / UTM zone 23S\",BASEGEOGCRS[\"SIRGAS 2000\",DATUM[\"Sistema de "
    "Referencia Geocentrico para las AmericaS 2000\",ELLIPSOID[\"GRS "
    "1980\",6378137,298.257222101,LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,ANGLEUNIT["
    "\"degree\",0.0174532925199433]],ID[\"EPSG\",4674]],CONVERSION[\"UTM zone "
    "23S\",METHOD[\"Transverse Mercator\",ID[\"EPSG\",9807]],PARAMETER[\"Latitude of natural "
    "origin\",0,ANGLEUNIT[\"degree\",0.0174532925199433],ID[\"EPSG\",8801]],PARAMETER[\"Longitude "
    "of natural "
    "origin\",-45,ANGLEUNIT[\"degree\",0.0174532925199433],ID[\"EPSG\",8802]],PARAMETER[\"Scale "
    "factor at natural origin\",0.9996,SCALEUNIT[\"unity\",1],ID[\"EPSG\",8805]],PARAMETER[\"False "
    "easting\",500000,LENGTHUNIT[\"metre\",1],ID[\"EPSG\",8806]],PARAMETER[\"False "
    "northing\",10000000,LENGTHUNIT[\"metre\",1],ID[\"EPSG\",8807]]],CS[Cartesian,2],AXIS[\"(E)\","
    "east,ORDER[1],LENGTHUNIT[\"metre\",1]],AXIS[\"(N)\",north,ORDER[2],LENGTHUNIT[\"metre\",1]],"
    "USAGE[SCOPE[\"Engineering survey, topographic mapping.\"],AREA[\"Brazil - between 48°W and "
    "42°W, northern and southern hemispheres, onshore and "
    "offshore.\"],BBOX[-33.5,-48,5.13,-42]],ID[\"EPSG\",31983]]";

// The same element serves as the project's projectCrs and as each layer's srs. The WKT is
// HTML-escaped because its quotes would otherwise break the XML attribute and element text.
QString SpatialRefSys()
{
    return QStringLiteral("<spatialrefsys><wkt>%1</wkt><srid>31983</srid>"
                          "<authid>EPSG:31983</authid></spatialrefsys>")
        .arg(QString::fromUtf8(kWkt31983).toHtmlEscaped());
}

// QGIS symbol colour property "r,g,b,a", always fully opaque: ParcelColour gives "200,40,40,255".
QString Rgba(const QColor& _c)
{
    return QStringLiteral("%1,%2,%3,255").arg(_c.red()).arg(_c.green()).arg(_c.blue());
}

// One layer of the GeoPackage. Its id differs from its name: QGIS Server
// loses a layer whose id is its name.
QString MapLayer(const QString& _name, const QString& _geometry, const QString& _symbol)
{
    // The multi-argument arg fills %1 to %4, and %2 appears twice (geometry and wkbType). The
    // datasource is relative to the project's folder, which is where WriteQgisService puts
    // cidade.gpkg.
    return QStringLiteral("<maplayer type=\"vector\" geometry=\"%2\" wkbType=\"%2\">"
                          "<id>camada_%1</id><datasource>./cidade.gpkg|layername=%1</datasource>"
                          "<layername>%1</layername><srs>%3</srs>"
                          "<provider encoding=\"UTF-8\">ogr</provider>"
                          "<renderer-v2 type=\"singleSymbol\"><symbols>%4</symbols></renderer-v2>"
                          "</maplayer>")
        .arg(_name, _geometry, SpatialRefSys(), _symbol);
}

// Its id must equal MapLayer's "camada_<name>" so that the tree entry refers to that layer.
QString TreeLayer(const QString& _name)
{
    return QStringLiteral("<layer-tree-layer id=\"camada_%1\" name=\"%1\" "
                          "source=\"./cidade.gpkg|layername=%1\" providerKey=\"ogr\" "
                          "checked=\"Qt::Checked\" expanded=\"1\"/>")
        .arg(_name);
}

// Writes the whole project. The photo layer precedes the parcel layer both in the tree and in
// projectlayers.
QString Project(const CityData& _city, bool _withGeometry)
{
    // An empty city name falls back to "Marvelo" for the project name, title and WMS service
    // title.
    const QString title = _city.name.isEmpty() ? QStringLiteral("Marvelo") : _city.name;
    // Photo points draw as 10-pixel circles with no outline; parcels draw as a solid fill with a
    // 1-pixel black outline.
    const QString photoSymbol =
        QStringLiteral("<symbol name=\"0\" type=\"marker\" alpha=\"1\"><layer "
                       "class=\"SimpleMarker\" enabled=\"1\"><prop k=\"name\" v=\"circle\"/>"
                       "<prop k=\"color\" v=\"%1\"/><prop k=\"outline_style\" v=\"no\"/>"
                       "<prop k=\"size\" v=\"10\"/><prop k=\"size_unit\" v=\"Pixel\"/>"
                       "</layer></symbol>")
            .arg(Rgba(PhotoColour));
    const QString parcelSymbol =
        QStringLiteral("<symbol name=\"0\" type=\"fill\" alpha=\"1\"><layer class=\"SimpleFill\" "
                       "enabled=\"1\"><prop k=\"color\" v=\"%1\"/><prop k=\"style\" v=\"solid\"/>"
                       "<prop k=\"outline_color\" v=\"0,0,0,255\"/>"
                       "<prop k=\"outline_style\" v=\"solid\"/><prop k=\"outline_width\" v=\"1\"/>"
                       "<prop k=\"outline_width_unit\" v=\"Pixel\"/></layer></symbol>")
            .arg(Rgba(ParcelColour));
    const QRectF e = _city.extent;
    // The extent is written with two decimals, for example 333000 becomes "333000.00".
    auto number = [](double _v) { return QString::number(_v, 'f', 2); };
    // The multi-argument arg takes at most nine strings, so it fills %1 to %9 and the second arg
    // call fills %10 and %11. WMSExtent gets left, top, right and bottom. For QRectF(333000,
    // 7394000, 1000, 800) these are 333000.00, 7394000.00, 334000.00 and 7394800.00, that is,
    // minimum x and y, then maximum x and y.
    return QStringLiteral("<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
                          "<qgis version=\"3.22\" projectname=\"%1\"><title>%1</title>"
                          "<projectCrs>%2</projectCrs>"
                          "<layer-tree-group>%3%4</layer-tree-group>"
                          "<projectlayers>%5%6</projectlayers>"
                          "<properties>"
                          "<SpatialRefSys><ProjectionsEnabled type=\"int\">1</ProjectionsEnabled>"
                          "</SpatialRefSys>"
                          "<WMSServiceCapabilities type=\"bool\">true</WMSServiceCapabilities>"
                          "<WMSServiceTitle type=\"QString\">%1</WMSServiceTitle>"
                          "<WMSCrsList type=\"QStringList\"><value>EPSG:31983</value>"
                          "<value>EPSG:4326</value><value>EPSG:3857</value></WMSCrsList>"
                          "<WMSExtent type=\"QStringList\"><value>%7</value><value>%8</value>"
                          "<value>%9</value><value>%10</value></WMSExtent>%11"
                          "</properties></qgis>\n")
        .arg(title.toHtmlEscaped(), SpatialRefSys(), TreeLayer(PhotoLayer), TreeLayer(ParcelLayer),
             MapLayer(PhotoLayer, QStringLiteral("Point"), photoSymbol),
             MapLayer(ParcelLayer, QStringLiteral("Polygon"), parcelSymbol), number(e.left()),
             number(e.top()), number(e.right()))
        .arg(number(e.bottom()), _withGeometry
                                     ? QStringLiteral("<WMSAddWktGeometry type=\"QString\">true"
                                                      "</WMSAddWktGeometry>")
                                     : QString());
}

// Output channels are merged so that a failure message carries ogr2ogr's own text. A timeout after
// 120 s, a crash or a non-zero exit code all raise.
void RunOgr2ogr(const QStringList& _arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Ogr2ogr(), _arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        Fail(QStringLiteral("ogr2ogr %1 failed: %2")
                 .arg(_arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll())));
}

} // namespace

void WriteQgisService(const QString& _dir, const CityData& _city)
{
    const QDir dir(_dir);
    const QString gpkg = dir.filePath(QStringLiteral("cidade.gpkg"));
    // The first conversion creates the GeoPackage, so an old one is deleted. The second conversion
    // uses -update to add the photo layer to the same file instead of replacing it. -a_srs assigns
    // EPSG:31983 without reprojecting.
    QFile::remove(gpkg);
    RunOgr2ogr({QStringLiteral("-f"), QStringLiteral("GPKG"), gpkg,
                dir.filePath(QStringLiteral("parcels.geojson")), QStringLiteral("-nln"),
                ParcelLayer, QStringLiteral("-a_srs"), QStringLiteral("EPSG:31983")});
    RunOgr2ogr({QStringLiteral("-f"), QStringLiteral("GPKG"), QStringLiteral("-update"), gpkg,
                dir.filePath(QStringLiteral("photos.geojson")), QStringLiteral("-nln"), PhotoLayer,
                QStringLiteral("-a_srs"), QStringLiteral("EPSG:31983")});
    // Both projects are always written. A caller picks one through Url's _project.
    WriteFile(dir.filePath(QgisProject), Project(_city, false).toUtf8());
    WriteFile(dir.filePath(QgisProjectWithGeometry), Project(_city, true).toUtf8());
}

namespace {

// The PeerProgram that PeerProcess drives for qgis_mapserver. Its log file, configuration path and
// runtime directory all lie in the service folder.
class QgisMapserverProgram final : public PeerProgram
{
public:
    QString Name() const override { return QStringLiteral("QGIS Server"); }
    bool Installed(QString* _why) const override { return QgisServerProcess::Available(_why); }

    // QT_QPA_PLATFORM=offscreen lets the server run without a display. The extra variables are
    // appended after the parent's environment, and the log receives both stdout and stderr.
    pid_t Spawn(const QString& _dir, int _port) const override
    {
        // Its settings and caches stay in the service's folder, away from the user's.
        return detail::Spawn(QgisMapserver(), {QStringLiteral("127.0.0.1:%1").arg(_port)},
                             _dir + QStringLiteral("/qgis_mapserver.log"),
                             {QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                              QStringLiteral("QGIS_SERVER_LOG_LEVEL=1"),
                              QStringLiteral("QGIS_CUSTOM_CONFIG_PATH=") + _dir,
                              QStringLiteral("XDG_RUNTIME_DIR=") + _dir});
    }

    // 3000 tries with 20 ms pauses give at least 60 s before Launch gives up. The probe checks the
    // default project, not the one with geometry.
    Probe ReadyProbe(const QString& _dir) const override
    {
        // QGIS takes seconds to start on a loaded machine.
        return {"/wms?MAP=" + QDir(_dir).filePath(QgisProject).toUtf8() +
                    "&SERVICE=WMS&VERSION=1.3.0&REQUEST=GetCapabilities",
                "WMS_Capabilities", 3000};
    }

    // Returns the last 4000 bytes of the log, or empty when the log cannot be opened.
    QString Log(const QString& _dir) const override
    {
        QFile f(_dir + QStringLiteral("/qgis_mapserver.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
    }

    // Sends SIGTERM and waits up to 3000 ms before SIGKILL. PeerProcess::Stop then kills the rest
    // of the group.
    void End(pid_t _leader) const override { detail::Terminate(_leader, 3000); }
};

} // namespace

QgisServerProcess::QgisServerProcess(const QString& _dir)
    : PeerProcess(_dir, std::make_unique<QgisMapserverProgram>())
{
}

// ogr2ogr counts as required too, because WriteQgisService cannot build the GeoPackage without it.
bool QgisServerProcess::Available(QString* _why)
{
    return detail::AllInstalled({{QgisMapserver(), QStringLiteral("qgis_mapserver (qgis-server)")},
                                 {Ogr2ogr(), QStringLiteral("ogr2ogr (gdal-bin)")}},
                                _why);
}

// Dir() is absolute, so MAP carries a full path. The trailing & lets callers append WMS parameters
// directly.
QString QgisServerProcess::Url(const QString& _project) const
{
    return QStringLiteral("http://127.0.0.1:%1/wms?MAP=%2&")
        .arg(Port())
        .arg(QDir(Dir()).filePath(_project));
}

} // namespace wmsdemo
