/*
 * Builds the files of the demo cities from a seed. A city comes from wmsdemo::ReadCity and goes
 * through Moved, which adds a fixed offset to projects 1 and 2 and none to 3. The GeoJSON cities
 * then get their streets, parcels and photo points written as FeatureCollections, plus an XML
 * project that lists those layers by relative path. Marvelo's project has only the street file
 * plus a layer whose path is the WMS address. The server seed and the lookups (nearest photo,
 * walk, survey) read the same seed. Every file goes through WriteFile, and every failure becomes a
 * std::runtime_error raised by Fail.
 */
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
    // The message is converted to std::string for runtime_error; the command-line callers catch
    // std::exception and print what().
    throw std::runtime_error(_text.toStdString());
}

// Written whole or not at all: a project the client is reading is never half new.
void WriteFile(const QString& _path, const QByteArray& _data)
{
    QSaveFile f(_path);
    // QSaveFile writes to a temporary file and commit() puts it in place of _path. Because the
    // conditions short-circuit, commit() is never reached after a failed open or a short write, so
    // the old file stays as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(_data) != _data.size() || !f.commit())
        Fail(QStringLiteral("cannot write %1").arg(_path));
}

// Where the GeoJSON cities lie: Marvelo keeps the WMS's origin; the other two
// are moved to their own town centres a few kilometres away.
QPointF CityShift(int _project)
{
    // The offsets are in map units: project 1 moves a point at (1000, 2000) to (4600, 3900).
    // Project 3, and any other id, gets a zero shift.
    switch (_project) {
    case 1:
        return QPointF(3600, 1900);
    case 2:
        return QPointF(-2900, 4100);
    default:
        return QPointF();
    }
}

wmsdemo::CityData Moved(wmsdemo::CityData _city)
{
    // _city is taken by value, so the caller's data is not moved. Rings, photo points, street
    // lines and the extent all get the same offset, so the extent still bounds the features.
    const QPointF d = CityShift(_city.project);
    for (wmsdemo::Parcel& p : _city.parcels)
        for (QPointF& pt : p.ring)
            pt += d;
    for (wmsdemo::Photo& p : _city.photos)
        p.at += d;
    for (wmsdemo::Street& st : _city.streets)
        for (QPointF& pt : st.line)
            pt += d;
    _city.extent.translate(d);
    return _city;
}

QJsonObject ReadSeed(const QString& _seedFile)
{
    QFile f(_seedFile);
    if (!f.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read the seed %1").arg(_seedFile));
    // A file that parses but holds a top-level array also fails isObject() here; in that case
    // error holds no parse error.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (!doc.isObject())
        Fail(QStringLiteral("the seed %1 is not a JSON object (%2)")
                 .arg(_seedFile, error.errorString()));
    return doc.object();
}

// A GeoJSON position lists x first, then y.
QJsonArray Xy(const QPointF& _p)
{
    return QJsonArray{_p.x(), _p.y()};
}

QJsonArray Line(const QVector<QPointF>& _points)
{
    QJsonArray line;
    for (const QPointF& pt : _points)
        line.append(Xy(pt));
    return line;
}

QByteArray Collection(const QJsonArray& _features)
{
    // QJsonDocument::toJson with no argument writes indented JSON.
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

QByteArray Streets(const wmsdemo::CityData& _city)
{
    QJsonArray features;
    for (const wmsdemo::Street& st : _city.streets)
        features.append(Feature({{QStringLiteral("nome"), st.name}}, QStringLiteral("LineString"),
                                Line(st.line)));
    return Collection(features);
}

QByteArray Parcels(const wmsdemo::CityData& _city)
{
    QJsonArray features;
    for (const wmsdemo::Parcel& p : _city.parcels)
        features.append(Feature({{QStringLiteral("id"), p.id}}, QStringLiteral("Polygon"),
                                QJsonArray{Line(p.ring)}));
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
    // Each pair is an element written inside the Section (for example "Line"), holding its
    // key/value pairs as text child elements, all in list order.
    QList<std::pair<QString, QList<std::pair<QString, QString>>>> groups;
};

QByteArray Project(const wmsdemo::CityData& _city, const QList<LayerEntry>& _layers)
{
    QByteArray out;
    // QXmlStreamWriter writes UTF-8 into out.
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
    // Bounds are written with two decimals. YMin takes top(), which in QRectF is the smaller y, so
    // a rectangle with a positive height gives YMin <= YMax.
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
        // These three ends close Section, Sections and Layer; the end at 612 then closes Layers.
        x.writeEndElement();
        x.writeEndElement();
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndElement();
    x.writeEndDocument();
    return out;
}

// Both tables are indexed by project id minus 1. ProjectFileName checks the range;
// WriteGeoJsonCities and WriteMarveloProject index only 0 to 2.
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
    // Starting at ±1e300 lets the first point set all four bounds. For a ring (0,0) (10,0) (10,4)
    // (0,4) the result is (5,2). An empty ring gives (0,0).
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const QPointF& pt : _parcel.ring) {
        x0 = std::min(x0, pt.x());
        y0 = std::min(y0, pt.y());
        x1 = std::max(x1, pt.x());
        y1 = std::max(y1, pt.y());
    }
    return QPointF((x0 + x1) / 2, (y0 + y1) / 2);
}

wmsdemo::CityData DemoCity(const QString& _seedFile, int _project, const QSize& _blocks)
{
    return Moved(wmsdemo::ReadCity(_seedFile, _project, _blocks));
}

void WriteServerSeed(const QString& _out, const QString& _seedFile, const QSize& _blocks)
{
    QJsonObject seed = ReadSeed(_seedFile);
    QJsonArray parcels, photos;
    // The cities go through DemoCity, so the listed coordinates match the moved GeoJSON files for
    // ids 1 and 2 and the unmoved WMS data for 3.
    for (int project : {1, 2, 3}) {
        const wmsdemo::CityData city = DemoCity(_seedFile, project, _blocks);
        for (const wmsdemo::Parcel& p : city.parcels)
            parcels.append(QJsonObject{{QStringLiteral("project"), project},
                                       {QStringLiteral("id"), p.id},
                                       {QStringLiteral("ring"), Line(p.ring)}});
        for (const wmsdemo::Photo& p : city.photos)
            photos.append(QJsonObject{{QStringLiteral("project"), project},
                                      {QStringLiteral("frame"), p.frame},
                                      {QStringLiteral("x"), p.at.x()},
                                      {QStringLiteral("y"), p.at.y()}});
    }
    // insert replaces any "parcels" or "photos360" the seed already had.
    seed.insert(QStringLiteral("parcels"), parcels);
    seed.insert(QStringLiteral("photos360"), photos);
    WriteFile(_out, QJsonDocument(seed).toJson(QJsonDocument::Compact));
}

const wmsdemo::Photo& NearestPhoto(const wmsdemo::CityData& _city, const wmsdemo::Parcel& _parcel)
{
    const QPointF c = Centre(_parcel);
    // The squared distance orders photos the same way as the true distance, without a square root.
    const auto distance = [&c](const wmsdemo::Photo& _p) {
        const QPointF d = _p.at - c;
        return QPointF::dotProduct(d, d);
    };
    // When distances tie, min_element returns the earliest photo in the list.
    return *std::min_element(_city.photos.begin(), _city.photos.end(),
                             [&](const wmsdemo::Photo& _a, const wmsdemo::Photo& _b) {
                                 return distance(_a) < distance(_b);
                             });
}

const wmsdemo::Parcel* ParcelById(const wmsdemo::CityData& _city, int _id)
{
    // The scan returns the first parcel whose id matches. The pointer points into _city.parcels,
    // so it stays valid only while _city is unchanged.
    for (const wmsdemo::Parcel& p : _city.parcels)
        if (p.id == _id)
            return &p;
    return nullptr;
}

std::pair<int, int> WalkParcels(const QString& _seedFile, const wmsdemo::CityData& _city)
{
    // The seed is read again on every call. Entries whose id differs from the city's project are
    // skipped.
    for (const QJsonValue v : ReadSeed(_seedFile).value(QStringLiteral("projects")).toArray()) {
        const QJsonObject p = v.toObject();
        if (p.value(QStringLiteral("id")).toInt() != _city.project)
            continue;
        const QJsonObject walk = p.value(QStringLiteral("walk")).toObject();
        const int first = walk.value(QStringLiteral("first")).toInt();
        const int parcel = walk.value(QStringLiteral("parcel")).toInt();
        // A "walk" without these keys gives 0 through toInt, which is accepted only if some parcel
        // has id 0.
        if (ParcelById(_city, first) && ParcelById(_city, parcel))
            return {first, parcel};
    }
    // With a single parcel, value(1, ...) returns that same parcel, so the pair holds its id
    // twice.
    return {_city.parcels.at(0).id, _city.parcels.value(1, _city.parcels.at(0)).id};
}

QVector<SurveyEntry> Survey(const QString& _seedFile)
{
    QVector<SurveyEntry> out;
    // Entries keep the seed's order. A missing key gives 0 or an empty string, and "obs" fills
    // observation.
    for (const QJsonValue v : ReadSeed(_seedFile).value(QStringLiteral("survey")).toArray()) {
        const QJsonObject o = v.toObject();
        out.append(
            {o.value(QStringLiteral("project")).toInt(), o.value(QStringLiteral("parcel")).toInt(),
             o.value(QStringLiteral("cuts")).toInt(), o.value(QStringLiteral("status")).toString(),
             o.value(QStringLiteral("obs")).toString()});
    }
    return out;
}

void WriteGeoJsonCities(const QString& _docs, const QString& _seedFile, const QSize& _blocks)
{
    // Only ids 1 and 2 are written here; Marvelo's files come from WriteMarveloService and
    // WriteMarveloProject.
    for (int project : {1, 2}) {
        const wmsdemo::CityData city = DemoCity(_seedFile, project, _blocks);
        const QString folder = QString::fromLatin1(kFolders[project - 1]);
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(_docs + QLatin1Char('/') + folder))
            Fail(QStringLiteral("cannot make %1/%2").arg(_docs, folder));
        const QString base = _docs + QLatin1Char('/') + folder + QLatin1Char('/');
        WriteFile(base + QStringLiteral("ruas.geojson"), Streets(city));
        WriteFile(base + QStringLiteral("lotes_fachada.geojson"), Parcels(city));
        WriteFile(base + QStringLiteral("fotos_360.geojson"), Photos(city));
        // Layer paths are relative to _docs, matching the files written above. The list order
        // (streets, parcels, photos) becomes the order of Layer elements.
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
        // The project is written after its layers, so a complete project file never names a layer
        // file that is not yet there.
        WriteFile(_docs + QLatin1Char('/') + ProjectFileName(project), Project(city, layers));
    }
}

QString MarveloLayers()
{
    // Order matters: ClickLayer comes last because the query layer is the last one in this list.
    return wmsdemo::ParcelLayer + QLatin1Char(',') + wmsdemo::PhotoLayer + QLatin1Char(',') +
           wmsdemo::ClickLayer;
}

wmsdemo::CityData WriteMarveloService(const QString& _serviceDir, const QString& _seedFile,
                                      const QSize& _blocks)
{
    // Id 3 is read without Moved; its shift is zero in any case, so this data matches DemoCity(…,
    // 3, …).
    const wmsdemo::CityData city = wmsdemo::ReadCity(_seedFile, 3, _blocks);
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
    // The WMS layer has no drawing groups, so its Section holds only the CS. The streets stay at
    // index 0 and the WMS at index 1.
    WriteFile(_docs + QLatin1Char('/') + ProjectFileName(3), Project(_city, layers));
}

} // namespace democities
