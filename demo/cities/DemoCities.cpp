#include "DemoCities.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <algorithm>
#include <stdexcept>

namespace democities {

namespace {

[[noreturn]] void Fail(const QString& _text)
{
    throw std::runtime_error(_text.toStdString());
}

// Written whole or not at all: a project the client is reading is never half new.
void WriteFile(const QString& _path, const QByteArray& _data)
{
    QSaveFile f(_path);
    if (!f.open(QIODevice::WriteOnly) || f.write(_data) != _data.size() || !f.commit())
        Fail(QStringLiteral("cannot write %1").arg(_path));
}

// Where the GeoJSON cities lie: Marvelo keeps the WMS's origin; the other two
// are moved to their own town centres a few kilometres away.
QPointF CityShift(int _project)
{
    switch (_project) {
    case 1:
        return QPointF(1480, 920);
    case 2:
        return QPointF(-2210, 3140);
    default:
        return QPointF();
    }
}

wmsdemo::CityData Moved(wmsdemo::CityData _city)
{
    const QPointF d = CityShift(_city.project);
    for (wmsdemo::Parcel& p : _city.parcels)
        for (QPointF& pt : p.ring)
            pt += d;
    for (wmsdemo::Photo& p : _city.photos)
        p.at += d;
    _city.extent.translate(d);
    return _city;
}

QJsonArray Xy(const QPointF& _p)
{
    return QJsonArray{_p.x(), _p.y()};
}

QByteArray Collection(const QJsonArray& _features)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                     {QStringLiteral("features"), _features}})
        .toJson();
}

QJsonObject Feature(const QJsonObject& _properties, const QString& _type,
                    const QJsonArray& _coordinates)
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("Feature")},
        {QStringLiteral("properties"), _properties},
        {QStringLiteral("geometry"), QJsonObject{{QStringLiteral("type"), _type},
                                                 {QStringLiteral("coordinates"), _coordinates}}}};
}

// The street the photo car drove along (its centre line a few metres below
// the photo points, which were taken from its kerb side, so that a click on a
// point never finds the street first) and the two cross streets at the ends
// of the block.
QByteArray Streets(const wmsdemo::CityData& _city)
{
    const QRectF e = _city.extent;
    const double y = _city.photos.first().at.y() - 3;
    const QJsonArray features{
        Feature({{QStringLiteral("nome"), QStringLiteral("Avenida da Orla")}},
                QStringLiteral("LineString"), QJsonArray{Xy({e.left(), y}), Xy({e.right(), y})}),
        Feature({{QStringLiteral("nome"), QStringLiteral("Rua do Porto")}},
                QStringLiteral("LineString"),
                QJsonArray{Xy({e.left() + 4, y}), Xy({e.left() + 4, e.bottom()})}),
        Feature({{QStringLiteral("nome"), QStringLiteral("Rua da Matriz")}},
                QStringLiteral("LineString"),
                QJsonArray{Xy({e.right() - 4, y}), Xy({e.right() - 4, e.bottom()})}),
    };
    return Collection(features);
}

QByteArray Parcels(const wmsdemo::CityData& _city)
{
    QJsonArray features;
    for (const wmsdemo::Parcel& p : _city.parcels) {
        QJsonArray ring;
        for (const QPointF& pt : p.ring)
            ring.append(Xy(pt));
        features.append(
            Feature({{QStringLiteral("id"), p.id}}, QStringLiteral("Polygon"), QJsonArray{ring}));
    }
    return Collection(features);
}

QByteArray Photos(const wmsdemo::CityData& _city)
{
    QJsonArray features;
    for (const wmsdemo::Photo& p : _city.photos)
        features.append(
            Feature({{QStringLiteral("frame"), p.frame}}, QStringLiteral("Point"), Xy(p.at)));
    return Collection(features);
}

// One layer of a project: its name, path and drawing keys of section 0.
struct LayerEntry
{
    QString name;
    QString path;
    QList<std::pair<QString, QList<std::pair<QString, QString>>>> groups;
};

QByteArray Project(const wmsdemo::CityData& _city, const QList<LayerEntry>& _layers)
{
    QByteArray out;
    QXmlStreamWriter x(&out);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    x.writeStartElement(QStringLiteral("GIS"));
    x.writeStartElement(QStringLiteral("Viewer"));
    x.writeStartElement(QStringLiteral("CS"));
    x.writeTextElement(QStringLiteral("EPSG"), QStringLiteral("31983"));
    x.writeEndElement();
    const QRectF e = _city.extent;
    x.writeStartElement(QStringLiteral("VisibleExtent"));
    x.writeTextElement(QStringLiteral("XMin"), QString::number(e.left(), 'f', 2));
    x.writeTextElement(QStringLiteral("XMax"), QString::number(e.right(), 'f', 2));
    x.writeTextElement(QStringLiteral("YMin"), QString::number(e.top(), 'f', 2));
    x.writeTextElement(QStringLiteral("YMax"), QString::number(e.bottom(), 'f', 2));
    x.writeEndElement();
    x.writeEndElement();
    x.writeStartElement(QStringLiteral("Layers"));
    for (const LayerEntry& l : _layers) {
        x.writeStartElement(QStringLiteral("Layer"));
        x.writeAttribute(QStringLiteral("Name"), l.name);
        x.writeAttribute(QStringLiteral("Path"), l.path);
        x.writeStartElement(QStringLiteral("Sections"));
        x.writeStartElement(QStringLiteral("Section"));
        x.writeStartElement(QStringLiteral("CS"));
        x.writeTextElement(QStringLiteral("EPSG"), QStringLiteral("31983"));
        x.writeEndElement();
        for (const auto& [group, keys] : l.groups) {
            x.writeStartElement(group);
            for (const auto& [key, value] : keys)
                x.writeTextElement(key, value);
            x.writeEndElement();
        }
        x.writeEndElement();
        x.writeEndElement();
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndElement();
    x.writeEndDocument();
    return out;
}

const char* const kFiles[] = {"quabeno3.gisproject", "tessolin.gisproject", "marvelo.gisproject"};
const char* const kFolders[] = {"quabeno", "tessolin", "marvelo"};

LayerEntry StreetLayer(const QString& _folder)
{
    return {QStringLiteral("ruas"),
            _folder + QStringLiteral("/ruas.geojson"),
            {{QStringLiteral("Line"),
              {{QStringLiteral("Color"), QStringLiteral("ARGB:FFB0B0B0")},
               {QStringLiteral("Width"), QStringLiteral("SIZE:6 px")}}}}};
}

} // namespace

QString ProjectFileName(int _project)
{
    if (_project < 1 || _project > 3)
        return QString();
    return QString::fromLatin1(kFiles[_project - 1]);
}

QPointF Centre(const wmsdemo::Parcel& _parcel)
{
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const QPointF& pt : _parcel.ring) {
        x0 = std::min(x0, pt.x());
        y0 = std::min(y0, pt.y());
        x1 = std::max(x1, pt.x());
        y1 = std::max(y1, pt.y());
    }
    return QPointF((x0 + x1) / 2, (y0 + y1) / 2);
}

wmsdemo::CityData DemoCity(const QString& _seedFile, int _project)
{
    return Moved(wmsdemo::ReadCity(_seedFile, _project));
}

void WriteGeoJsonCities(const QString& _docs, const QString& _seedFile)
{
    for (int project : {1, 2}) {
        const wmsdemo::CityData city = DemoCity(_seedFile, project);
        const QString folder = QString::fromLatin1(kFolders[project - 1]);
        if (!QDir().mkpath(_docs + QLatin1Char('/') + folder))
            Fail(QStringLiteral("cannot make %1/%2").arg(_docs, folder));
        const QString base = _docs + QLatin1Char('/') + folder + QLatin1Char('/');
        WriteFile(base + QStringLiteral("ruas.geojson"), Streets(city));
        WriteFile(base + QStringLiteral("lotes_fachada.geojson"), Parcels(city));
        WriteFile(base + QStringLiteral("fotos_360.geojson"), Photos(city));
        const QList<LayerEntry> layers{
            StreetLayer(folder),
            {QStringLiteral("lotes_fachada"),
             folder + QStringLiteral("/lotes_fachada.geojson"),
             {{QStringLiteral("Area"),
               {{QStringLiteral("Color"), QStringLiteral("ARGB:FFF3DDB0")},
                {QStringLiteral("OutlineColor"), QStringLiteral("ARGB:FF8A5A2B")}}}}},
            {QStringLiteral("fotos_360"),
             folder + QStringLiteral("/fotos_360.geojson"),
             {{QStringLiteral("Marker"),
               {{QStringLiteral("Color"), QStringLiteral("ARGB:FF1565C0")},
                {QStringLiteral("Size"), QStringLiteral("SIZE:12 px")}}}}},
        };
        WriteFile(_docs + QLatin1Char('/') + ProjectFileName(project), Project(city, layers));
    }
}

QString MarveloLayers()
{
    return wmsdemo::ParcelLayer + QLatin1Char(',') + wmsdemo::PhotoLayer + QLatin1Char(',') +
           wmsdemo::ClickLayer;
}

wmsdemo::CityData WriteMarveloService(const QString& _serviceDir, const QString& _seedFile)
{
    const wmsdemo::CityData city = wmsdemo::ReadCity(_seedFile, 3);
    wmsdemo::WriteService(_serviceDir, city);
    wmsdemo::WriteClickLayer(_serviceDir, city);
    return city;
}

void WriteMarveloProject(const QString& _docs, const wmsdemo::CityData& _city,
                         const QString& _serviceUrl)
{
    const QString folder = QString::fromLatin1(kFolders[2]);
    if (!QDir().mkpath(_docs + QLatin1Char('/') + folder))
        Fail(QStringLiteral("cannot make %1/%2").arg(_docs, folder));
    WriteFile(_docs + QLatin1Char('/') + folder + QStringLiteral("/ruas.geojson"), Streets(_city));
    const QList<LayerEntry> layers{
        StreetLayer(folder),
        {QStringLiteral("marvelo_wms"),
         _serviceUrl + QStringLiteral("VERSION=1.1.1&LAYERS=") + MarveloLayers(),
         {}},
    };
    WriteFile(_docs + QLatin1Char('/') + ProjectFileName(3), Project(_city, layers));
}

} // namespace democities
