// Opening a JSON layer: where the text comes from, the dispatch on the
// document's kind and the GeoJSON readers.

#include "GisFileJSON.h"
#include "GisLayerJSON.h"
#include "core/Exceptions.h"
#include "core/LargeBlocks.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/Text.h"
#include "gis/GisStreams.h"
#include "gis/GisWebUtils.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using gis::detail::JSONInteger;
using gis::detail::JSONIsArray;
using gis::detail::JSONNumber;

/// The positions of every array element of _lists that is an array (with
/// _depth 2, of every element of those): the room a shape of many parts needs,
/// made once, where making it part by part copied the points of every part
/// before it again.
int CountPositions(const TGIS_JSONObject* _lists, int _depth)
{
    // A non-array gives 0; with _depth 1, [[p,p,p],[p,p,p,p]] gives 3 + 4 = 7, and with _depth 2
    // the count goes one level deeper, into the rings of each polygon.
    if (!JSONIsArray(_lists))
        return 0;
    const TGIS_JSONArray& a = *_lists->AsArray();
    qint64 n = 0;
    for (int i = 0; i < a.Count(); ++i)
        if (JSONIsArray(a[i]))
            n += _depth > 1 ? CountPositions(a[i], _depth - 1) : a[i]->AsArray()->Count();
    // Summed in 64 bits and clamped to the int range, so a huge count cannot wrap to a negative
    // reservation.
    return int(std::min<qint64>(n, std::numeric_limits<int>::max()));
}

QByteArray UpToFirstZero(QByteArray _bytes)
{
    // Text without a zero byte comes back unchanged; everything from the first zero byte on is
    // dropped.
    const qsizetype zero = _bytes.indexOf('\0');
    if (zero >= 0)
        _bytes.truncate(zero);
    return _bytes;
}

} // namespace

bool gis::detail::JSONIsArray(const TGIS_JSONObject* _obj)
{
    return JSONObjectDataType(_obj) == TGIS_JSONType::Array;
}

double gis::detail::JSONNumber(const TGIS_JSONObject* _obj)
{
    // A null value reads as 0.
    return _obj ? _obj->AsDouble() : 0;
}

qint64 gis::detail::JSONInteger(const TGIS_JSONObject* _obj)
{
    // A null value reads as 0; reading 64 bits lets readProperties keep integers beyond the int
    // range.
    return _obj ? _obj->AsInt64() : 0;
}

// ---- the bytes of a file ----

namespace {
// Large files get a room of their own, in large pages (see core::TLargePageRoom).
constexpr qint64 kMappedFrom = 4 * qint64(core::TLargePageRoom::kLargePage);
} // namespace

gis::detail::JSONFileBytes::~JSONFileBytes()
{
    Release();
}

char* gis::detail::JSONFileBytes::Reserve(qint64 _size)
{
    // Any earlier buffer is released first, so a pointer from a previous Reserve is no longer
    // valid.
    Release();
    // Sizes of at least four large pages try the large-page room; when it holds no data the plain
    // byte array below serves instead.
    if (_size >= kMappedFrom) {
        FMap = core::TLargePageRoom(size_t(_size));
        if (FMap.Data())
            return FMap.Data();
    }
    // Left uninitialized because readFileText overwrites it with the file's bytes.
    FOwned = QByteArray(qsizetype(_size), Qt::Uninitialized);
    return FOwned.data();
}

QByteArray gis::detail::JSONFileBytes::View(qint64 _size) const
{
    // fromRawData does not copy: the result views this object's memory and is valid only until
    // Release or the next Reserve; the size is clamped to what is held.
    if (FMap.Data())
        return QByteArray::fromRawData(FMap.Data(),
                                       qsizetype(std::min<qint64>(_size, qint64(FMap.Size()))));
    return QByteArray::fromRawData(FOwned.constData(),
                                   qsizetype(std::min<qint64>(_size, FOwned.size())));
}

void gis::detail::JSONFileBytes::Release()
{
    FMap.Reset();
    FOwned = QByteArray();
}

TGIS_LayerJSON::TGIS_LayerJSON()
{
    TGIS_LayerSubTypeSet sub = SubType();
    sub.Include(TGIS_LayerSubType::Persistent);
    sub.Include(TGIS_LayerSubType::Exportable);
    sub.Include(TGIS_LayerSubType::InMemory);
    SetSubType(sub);
    hasTransform = false;
}

TGIS_LayerJSON::~TGIS_LayerJSON() = default;

// ---- the source of the text ----

TGIS_LayerJSON::SourceKind TGIS_LayerJSON::getSourceKind() const
{
    // The checks run in this order: a URL prefix (case-sensitive), then text holding "{" that
    // names no existing file, then a .GEOJSON or .JSON extension in any case; "roads.geojson" is a
    // File and "roads.txt" is read from Stream().
    const QString& p = FPath;
    if (p.startsWith(QLatin1String("http:")) || p.startsWith(QLatin1String("https:")) ||
        p.startsWith(QLatin1String("ftp:")))
        return SourceKind::Url;
    // A folder or file name may hold "{" too: an existing file is never taken
    // for JSON text.
    if (p.contains(QLatin1Char('{')) && !core::SafeFileExists(p))
        return SourceKind::Text;
    const QString ext = core::UpperCaseAscii(core::PathExtension(p));
    if (ext == QLatin1String(".GEOJSON") || ext == QLatin1String(".JSON"))
        return SourceKind::File;
    return SourceKind::Stream;
}

QByteArray TGIS_LayerJSON::readUrlText() const
{
    TGIS_HttpResponse r = TGIS_WebUtils::HttpFetch(FPath, nullptr, TGIS_HttpBusyEvent(), true,
                                                   40000, GisUserAgent(QStringLiteral("gisWP")),
                                                   QString(), QString(), QString());
    // Any status other than 200, or a missing stream, gives empty text.
    if (r.Status != 200 || !r.Stream)
        return QByteArray();
    r.Stream->SetPosition(0);
    return UpToFirstZero(r.Stream->ReadAll());
}

QByteArray TGIS_LayerJSON::readFileText(gis::detail::JSONFileBytes& _keep) const
{
    TGIS_BufferedFileStream strm(FPath, core::FileMode::OpenRead);
    // Read straight into a buffer of the file's size: reading through a small
    // buffer copied every byte twice, a fifth of a large file's open.
    const qint64 size = std::max<qint64>(strm.Size(), 0);
    char* data = _keep.Reserve(size);
    qint64 got = 0;
    // The loop ends early when a read returns nothing, leaving got smaller than size.
    while (got < size) {
        const qint64 n = strm.Read(data + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    // Only when the whole expected size arrived is the rest read: a file that grew meanwhile is
    // joined into one copied array.
    const QByteArray rest = got == size ? strm.ReadAll() : QByteArray(); // a file still growing
    if (!rest.isEmpty())
        return UpToFirstZero(_keep.View(got) + rest);
    // Otherwise the text is a view of _keep cut at the first zero byte, made without copying, so
    // _keep must outlive the result.
    const char* zero = static_cast<const char*>(std::memchr(data, 0, size_t(got)));
    return _keep.View(zero ? zero - data : got);
}
QByteArray TGIS_LayerJSON::readStreamText() const
{
    // With no stream the text is empty.
    if (!Stream())
        return QByteArray();
    Stream()->SetPosition(0);
    return UpToFirstZero(Stream()->ReadAll());
}

// ---- open ----

void TGIS_LayerJSON::OpenInternal()
{
    TGIS_LayerVector::OpenInternal();
    // Files, answers and streams are tokenized as bytes: only the texts kept
    // are decoded, never the whole file.
    gis::detail::JSONFileBytes fileBytes; // outlives bytes, which may only view it
    QByteArray bytes;
    bool fromPath = false;
    switch (getSourceKind()) {
    case SourceKind::Url:
        bytes = readUrlText();
        break;
    case SourceKind::Text:
        // The path itself is the JSON text and is handed to the tokenizer below, so bytes stays
        // empty.
        fromPath = true;
        break;
    case SourceKind::File:
        bytes = readFileText(fileBytes);
        break;
    case SourceKind::Stream:
        bytes = readStreamText();
        break;
    }

    // Pairs the busy prepare with its release, so an exception during parsing still releases the
    // display.
    struct Busy
    {
        TGIS_LayerJSON* L;
        Busy(TGIS_LayerJSON* _l, const QString& _text) : L(_l) { L->RaiseBusyPrepare(L, _text); }
        ~Busy() { L->RaiseBusyRelease(L); }
    };
    // Its destructor runs on every exit, a throw included, unlocking the layer and dropping the
    // arcs pointer into the parsed tree together with the current shape and the property caches.
    struct LayerLock
    {
        TGIS_LayerJSON* L;
        ~LayerLock()
        {
            L->Unlock();
            L->currShape = nullptr;
            L->arcs = nullptr;
            L->forgetProperties();
        }
    } lock{this};
    Lock();
    // A field-slot cache from an earlier open could name fields of another layout, so it starts
    // empty.
    forgetProperties();

    // The features of a collection become shapes as the tokenizer completes
    // each one, so the whole tree never exists at once. They count only once
    // the whole text proved a document: an open that fails leaves the layer as
    // empty as it found it.
    const bool wasEmpty = Items().IsEmpty() && FieldsCount() == 0;
    // Saved so that discardRead can put the extent back as it was before the open.
    const TGIS_Extent3D extent = Extent3D();
    keptCount = 0;
    FeatureStream stream;
    try {
        std::unique_ptr<TGIS_JSONObject> tree;
        {
            Busy busy(this, core::Format(QStringLiteral("Reading \"%s\""), Name()));
            auto parse = [&](bool _streamed) {
                TGIS_JSONTokenizer tkn;
                // Progress is reported only with a viewer; an abort from the busy display also
                // marks the stream stopped.
                if (Viewer())
                    tkn.SetProgressEvent(
                        [this, &stream](void*, qint64 _pos, qint64 _end, bool& _abort) {
                            _abort = RaiseBusyShake(this, _pos, _end);
                            stream.Stopped = stream.Stopped || _abort;
                        });
                // Only a streamed parse installs the value event, through which streamFeature
                // reads features while the text is still being tokenized.
                if (_streamed)
                    tkn.SetValueEvent(2, [&](int _level, const TGIS_JSONObject* _value) {
                        return streamFeature(tkn, _level, _value, stream);
                    });
                return fromPath ? tkn.Parse(FPath) : tkn.ParseBytes(bytes);
            };
            // While holdShapes is set, newShape keeps shapes in heldShapes instead of adding them
            // to the layer; it is cleared before the tree is read, so those shapes go straight in.
            holdShapes = wasEmpty;
            tree = parse(wasEmpty);
            holdShapes = false;
            // Streamed features cannot stand when the parse stopped or isWholeStream finds the
            // finished root is not the collection they came from; zeroing Count keeps the busy
            // replay below from counting discarded features.
            if (stream.Count > 0 && (stream.Stopped || !isWholeStream(stream, tree.get()))) {
                // A stopped parse leaves the partial tree to read; a collection
                // whose "type" or "features" a later duplicate replaced is read
                // again as a whole tree.
                discardRead(extent);
                if (!stream.Stopped) {
                    tree.reset();
                    stream = FeatureStream();
                    tree = parse(false);
                }
                stream.Count = 0;
            }
        }
        // The text is dropped before shapes are added, bytes first since it may be a view of
        // fileBytes.
        bytes = QByteArray();
        fileBytes.Release();
        // Held shapes join the layer in parse order; the swap frees the vector's memory.
        for (auto& s : heldShapes)
            AddShape(std::move(s));
        std::vector<std::unique_ptr<TGIS_Shape>>().swap(heldShapes);
        Busy busy(this, QStringLiteral("Loading data"));
        // The busy display follows the features read during the parse as it
        // follows those of a tree.
        for (qint64 i = 0; i < stream.Count; i += 100)
            RaiseBusyShake(this, i, stream.Count);
        // The tree is read by its root's type, then its coordinate system is set.
        if (tree) {
            readObject(tree.get());
            readCRS(tree.get());
        }
        // readProperties logs only the first 100 such values one by one; this reports the total
        // when there were more.
        if (keptCount > 100)
            TGIS_Logger::AsWarning(
                QStringLiteral("Value kept as read"),
                QStringLiteral("%1 values in all are not values of their field's type")
                    .arg(keptCount));
    } catch (...) {
        // On any exception the hold is switched off and, for a layer that was empty, everything
        // read is discarded before the exception goes on; a layer that held data keeps what was
        // added.
        holdShapes = false;
        if (wasEmpty)
            discardRead(extent);
        throw;
    }

    SetIsModified(false);
    // The age is taken only when the path names an existing file, not for URLs, text or streams.
    if (core::SafeFileExists(FPath))
        SetAge(QFileInfo(FPath).lastModified());
    SetFileInfo(QStringLiteral("GeoJSON (Vector Product Format)"));
}

bool TGIS_LayerJSON::streamFeature(const TGIS_JSONTokenizer& _tkn, int _level,
                                   const TGIS_JSONObject* _value, FeatureStream& _stream)
{
    static const QString features = QStringLiteral("features");
    const QString member = _tkn.OpenMember(0);
    // A level-1 value is a completed root member: it may have been a new "type", so the cached
    // root kind is dropped, and a completed "features" member is counted.
    if (_level == 1) {
        // Only a root member can change what the root is.
        _stream.RootKind.reset();
        if (member == features)
            ++_stream.Members;
        return false;
    }
    // Members is still 0 while the first "features" array is open, so only elements of that first
    // array are streamed; those of any later "features" member wait for the tree.
    if (member != features || _stream.Members > 0 || !JSONIsArray(_tkn.OpenValue(1)))
        return false;
    // Only the elements of the first "features" array of a root already known
    // as a FeatureCollection; anything else waits for the tree.
    if (!_stream.RootKind)
        _stream.RootKind = geoJsonTypeOf(_tkn.OpenValue(0));
    if (*_stream.RootKind != TGIS_GeoJSONType::FeatureCollection)
        return false;
    // True is returned only for a feature read here, which is also counted.
    readFeature(_value);
    ++_stream.Count;
    return true;
}

bool TGIS_LayerJSON::isWholeStream(const FeatureStream& _stream, const TGIS_JSONObject* _root)
{
    // Duplicate members keep the last: the features read are the document's
    // only while no later "type" or "features" replaced what they came from.
    return _stream.Members == 1 && geoJsonTypeOf(_root) == TGIS_GeoJSONType::FeatureCollection;
}

void TGIS_LayerJSON::forgetProperties()
{
    // The swaps release the vectors' memory, not just their contents.
    std::vector<FieldSlot>().swap(fieldSlots);
    propertyPlaces = 0;
    std::vector<std::pair<int, core::Variant>>().swap(propertyValues);
}

void TGIS_LayerJSON::discardRead(const TGIS_Extent3D& _extent)
{
    forgetProperties();
    currShape = nullptr;
    std::vector<std::unique_ptr<TGIS_Shape>>().swap(heldShapes);
    // Shapes and fields are cleared wholesale, which is why OpenInternal streams only into a layer
    // that was empty.
    ClearShapes();
    ClearFields();
    SetExtent3D(_extent);
    keptCount = 0;
}

// ---- dispatch ----

TGIS_GeoJSONType TGIS_LayerJSON::geoJsonTypeOf(const TGIS_JSONObject* _obj)
{
    using T = TGIS_GeoJSONType;
    // Built once; names match exactly, case included.
    static const QHash<QString, T> types = {
        {QStringLiteral("Point"), T::Point},
        {QStringLiteral("LineString"), T::LineString},
        {QStringLiteral("Polygon"), T::Polygon},
        {QStringLiteral("MultiPoint"), T::MultiPoint},
        {QStringLiteral("MultiLineString"), T::MultiLineString},
        {QStringLiteral("MultiPolygon"), T::MultiPolygon},
        {QStringLiteral("GeometryCollection"), T::GeometryCollection},
        {QStringLiteral("Feature"), T::Feature},
        {QStringLiteral("FeatureCollection"), T::FeatureCollection},
        {QStringLiteral("Topology"), T::Topology},
        {QStringLiteral("CityJSON"), T::CityJSON},
        {QStringLiteral("MultiSurface"), T::MultiSurface},
        {QStringLiteral("CompositeSurface"), T::CompositeSurface},
        {QStringLiteral("Solid"), T::Solid},
        {QStringLiteral("MultiSolid"), T::MultiSolid},
        {QStringLiteral("CompositeSolid"), T::CompositeSolid},
    };
    const TGIS_JSONObject* t = JSONObjectMember(QStringLiteral("type"), _obj);
    // A missing or non-string "type" gives Unknown.
    if (JSONObjectDataType(t) != TGIS_JSONType::String)
        return T::Unknown;
    return types.value(t->AsString(), T::Unknown);
}

void TGIS_LayerJSON::readObject(const TGIS_JSONObject* _obj)
{
    using T = TGIS_GeoJSONType;
    switch (geoJsonTypeOf(_obj)) {
    // Anything without a known type string, Esri JSON among it, goes to the Esri reader.
    case T::Unknown:
        readEsriJSON(_obj);
        break;
    case T::Point:
    case T::LineString:
    case T::Polygon:
    case T::MultiPoint:
    case T::MultiLineString:
    case T::MultiPolygon:
    case T::GeometryCollection:
        readGeometry(_obj);
        break;
    case T::Feature:
        readFeature(_obj);
        break;
    case T::FeatureCollection:
        readFeatureCollection(_obj);
        break;
    case T::Topology:
        readTopology(_obj);
        break;
    case T::CityJSON:
        readCityJSON(_obj);
        break;
    // These types are read only inside CityJSON objects; at the root they make nothing.
    case T::MultiSurface:
    case T::CompositeSurface:
    case T::Solid:
    case T::MultiSolid:
    case T::CompositeSolid:
        break; // CityJSON geometries only
    }
}

void TGIS_LayerJSON::readGeometry(const TGIS_JSONObject* _obj)
{
    using T = TGIS_GeoJSONType;
    switch (geoJsonTypeOf(_obj)) {
    case T::Point:
        readPoint(_obj);
        break;
    case T::LineString:
        readLineString(_obj);
        break;
    case T::Polygon:
        readPolygon(_obj);
        break;
    case T::MultiPoint:
        readMultiPoint(_obj);
        break;
    case T::MultiLineString:
        readMultiLineString(_obj);
        break;
    case T::MultiPolygon:
        readMultiPolygon(_obj);
        break;
    case T::GeometryCollection:
        readGeometryCollection(_obj);
        break;
    // Feature and collection types inside a GeometryCollection are ignored.
    default:
        break;
    }
}

// ---- geometries ----

TGIS_Shape* TGIS_LayerJSON::newShape(TGIS_ShapeType _type, TGIS_DimensionType _dim)
{
    // A held shape is owned by heldShapes and not yet in the layer; either way it becomes
    // currShape, the shape readProperties fills.
    if (holdShapes) {
        heldShapes.push_back(std::make_unique<TGIS_Shape>(_type, _dim, this));
        currShape = heldShapes.back().get();
    } else {
        currShape = CreateShape(_type, _dim);
    }
    return currShape;
}

void TGIS_LayerJSON::readPosition(const TGIS_JSONObject* _pos, TGIS_Shape* _shape) const
{
    if (!JSONIsArray(_pos))
        return;
    const TGIS_JSONArray& a = *_pos->AsArray();
    const int n = a.Count();
    TGIS_Point3D p;
    // With fewer than two numbers X and Y keep the values the point was constructed with.
    if (n >= 2) {
        p.X = JSONNumber(a[0]);
        p.Y = JSONNumber(a[1]);
    }
    if (n >= 3)
        p.Z = JSONNumber(a[2]);
    if (n >= 4)
        p.M = JSONNumber(a[3]);
    // Only X and Y are transformed; Z and M stay as read.
    if (hasTransform) {
        p.X = p.X * transform.scale.x + transform.translate.x;
        p.Y = p.Y * transform.scale.y + transform.translate.y;
    }
    _shape->AddPoint3D(p);
}

void TGIS_LayerJSON::readPositions(const TGIS_JSONObject* _list, TGIS_Shape* _shape) const
{
    if (!JSONIsArray(_list))
        return;
    const TGIS_JSONArray& a = *_list->AsArray();
    _shape->ReservePoints(a.Count());
    for (int i = 0; i < a.Count(); ++i)
        readPosition(a[i], _shape);
}

void TGIS_LayerJSON::readPoint(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONObject* coords;
    // A "coordinates" member makes a shape even when it is no array; readPosition then adds no
    // point.
    if (!JSONObjectHas(QStringLiteral("coordinates"), _obj, coords))
        return;
    TGIS_Shape* s = newShape(TGIS_ShapeType::Point, TGIS_DimensionType::XYZM);
    gis::detail::JSONShapeEdit edit(s);
    s->AddPart();
    readPosition(coords, s);
}

void TGIS_LayerJSON::readMultiPoint(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONObject* coords;
    if (!JSONObjectHas(QStringLiteral("coordinates"), _obj, coords))
        return;
    TGIS_Shape* s = newShape(TGIS_ShapeType::MultiPoint, TGIS_DimensionType::XYZM);
    gis::detail::JSONShapeEdit edit(s);
    // A non-array "coordinates" leaves the shape made but without a part.
    if (JSONIsArray(coords)) {
        s->AddPart();
        readPositions(coords, s);
    }
}

void TGIS_LayerJSON::readLineString(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONObject* coords;
    // Without "coordinates" the object is taken as a TopoJSON geometry built from arcs.
    if (!JSONObjectHas(QStringLiteral("coordinates"), _obj, coords)) {
        readTopoGeometry(_obj, TGIS_GeoJSONType::LineString);
        return;
    }
    TGIS_Shape* s = newShape(TGIS_ShapeType::Arc, TGIS_DimensionType::XYZM);
    gis::detail::JSONShapeEdit edit(s);
    s->AddPart();
    readPositions(coords, s);
}

void TGIS_LayerJSON::readMultiLineString(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONObject* coords;
    if (!JSONObjectHas(QStringLiteral("coordinates"), _obj, coords)) {
        readTopoGeometry(_obj, TGIS_GeoJSONType::MultiLineString);
        return;
    }
    TGIS_Shape* s = newShape(TGIS_ShapeType::Arc, TGIS_DimensionType::XYZM);
    gis::detail::JSONShapeEdit edit(s);
    if (!JSONIsArray(coords))
        return;
    const TGIS_JSONArray& lines = *coords->AsArray();
    for (int i = 0; i < lines.Count(); ++i) {
        s->AddPart();
        // The total of all lines is reserved once, at the first part: lines of 3 and 4 positions
        // reserve 7.
        if (i == 0)
            s->ReservePoints(CountPositions(coords, 1));
        readPositions(lines[i], s);
    }
}

void TGIS_LayerJSON::readPolygon(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONObject* coords;
    if (!JSONObjectHas(QStringLiteral("coordinates"), _obj, coords)) {
        readTopoGeometry(_obj, TGIS_GeoJSONType::Polygon);
        return;
    }
    TGIS_Shape* s = newShape(TGIS_ShapeType::Polygon, TGIS_DimensionType::XYZM);
    gis::detail::JSONShapeEdit edit(s);
    if (!JSONIsArray(coords))
        return;
    const TGIS_JSONArray& rings = *coords->AsArray();
    for (int i = 0; i < rings.Count(); ++i) {
        s->AddPart();
        if (i == 0)
            s->ReservePoints(CountPositions(coords, 1));
        readPositions(rings[i], s);
    }
}

void TGIS_LayerJSON::readMultiPolygon(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONObject* coords;
    if (!JSONObjectHas(QStringLiteral("coordinates"), _obj, coords)) {
        readTopoGeometry(_obj, TGIS_GeoJSONType::MultiPolygon);
        return;
    }
    TGIS_Shape* s = newShape(TGIS_ShapeType::Polygon, TGIS_DimensionType::XYZM);
    gis::detail::JSONShapeEdit edit(s);
    if (!JSONIsArray(coords))
        return;
    const TGIS_JSONArray& polys = *coords->AsArray();
    // Room is reserved at the first ring found, counting every ring of every polygon; all rings of
    // all polygons become parts of one Polygon shape.
    bool reserved = false;
    for (int i = 0; i < polys.Count(); ++i) {
        if (!JSONIsArray(polys[i]))
            continue;
        const TGIS_JSONArray& rings = *polys[i]->AsArray();
        for (int j = 0; j < rings.Count(); ++j) {
            s->AddPart();
            if (!reserved)
                s->ReservePoints(CountPositions(coords, 2));
            reserved = true;
            readPositions(rings[j], s);
        }
    }
}

void TGIS_LayerJSON::readGeometryCollection(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONObject* geoms = JSONObjectMember(QStringLiteral("geometries"), _obj);
    if (!JSONIsArray(geoms))
        return;
    const TGIS_JSONArray& a = *geoms->AsArray();
    // Each member makes its own shape; a nested collection recurses.
    for (int i = 0; i < a.Count(); ++i)
        readGeometry(a[i]);
}

// ---- features ----

void TGIS_LayerJSON::readFeature(const TGIS_JSONObject* _obj)
{
    // Reset so that a feature without geometry sets no values, though readProperties still adds
    // its fields.
    currShape = nullptr;
    const TGIS_JSONObject* v;
    if (JSONObjectHas(QStringLiteral("geometry"), _obj, v))
        readGeometry(v);
    // Properties that are null or not an object are ignored.
    if (JSONObjectHas(QStringLiteral("properties"), _obj, v) &&
        JSONObjectDataType(v) == TGIS_JSONType::Object)
        readProperties(v);
}

void TGIS_LayerJSON::readProperties(const TGIS_JSONObject* _obj)
{
    // The values are stored on the shape together once every field is known.
    std::vector<std::pair<int, core::Variant>>& values = propertyValues;
    values.clear();
    // The first 256 property positions each cache the name and field index last seen there, so
    // features that list the same names in the same order skip the lookup.
    constexpr size_t kSlots = 256;
    size_t ordinal = 0;
    TGIS_JSONIter it;
    for (bool ok = JSONObjectFindFirst(_obj, it); ok; ok = JSONObjectFindNext(it), ++ordinal) {
        const TGIS_JSONObject* v = it.val;
        core::Variant value;
        TGIS_FieldType ft = TGIS_FieldType::String;
        int width = 1;
        int decimals = 0;
        switch (JSONObjectDataType(v)) {
        case TGIS_JSONType::Int: {
            // Integers beyond 32 bits get a 64-bit field, read digit for digit.
            const qint64 i = JSONInteger(v);
            const bool wide =
                i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max();
            // 3000000000 does not fit an int, so its field becomes Int64 of width 20; 42 gives a
            // Number of width 10.
            ft = wide ? TGIS_FieldType::Int64 : TGIS_FieldType::Number;
            width = wide ? 20 : 10;
            value = core::Variant(i);
            break;
        }
        case TGIS_JSONType::Double:
            ft = TGIS_FieldType::Float;
            width = 10;
            decimals = 2;
            value = v->AsDouble();
            break;
        case TGIS_JSONType::Boolean:
            ft = TGIS_FieldType::Boolean;
            // Booleans are passed as the text "True" or "False".
            value = v->AsBoolean() ? QStringLiteral("True") : QStringLiteral("False");
            break;
        case TGIS_JSONType::String:
            value = v->AsString();
            break;
        case TGIS_JSONType::Object:
        case TGIS_JSONType::Array:
            // Nested objects and arrays are stored as an empty string.
            value = QString();
            break;
        case TGIS_JSONType::Null:
            break;
        }
        if (ordinal < kSlots && ordinal >= fieldSlots.size())
            fieldSlots.resize(ordinal + 1);
        FieldSlot* slot = ordinal < kSlots ? &fieldSlots[ordinal] : nullptr;
        // A hit needs the same name at the same position; a miss falls back to a lookup.
        int field = slot && slot->Field >= 0 && slot->Name == it.key ? slot->Field : -1;
        if (field < 0) {
            // Beyond the places of every feature before, a name is most likely
            // new: adding looks it up anyway, so it goes first there.
            const int count = FieldsCount();
            // propertyPlaces is the most properties any earlier feature had; at a position beyond
            // it adding comes first, and if the field count did not grow the name already existed
            // and is looked up.
            if (ordinal >= propertyPlaces) {
                AddFieldInternal(it.key, ft, width, decimals);
                field = FieldsCount() > count ? count : FindField(it.key);
            } else {
                field = FindField(it.key);
                if (field < 0) {
                    AddFieldInternal(it.key, ft, width, decimals);
                    field = FieldsCount() - 1;
                }
            }
            if (slot)
                *slot = FieldSlot{it.key, field};
        }
        // Every property gets a field, but a value is collected only when its pointer is set and a
        // shape exists.
        if (v && currShape)
            values.emplace_back(field, std::move(value));
    }
    JSONObjectFindClose(it);
    // ordinal now counts this object's properties.
    propertyPlaces = std::max(propertyPlaces, ordinal);
    if (!currShape || values.empty())
        return;
    // A field keeps the type of the first value seen; a later value that type
    // cannot hold (a word in a field first seen as a number) is kept as read.
    // The log names the first ones and counts the rest: a large file of mixed
    // values must not flood it.
    constexpr int kNamed = 100;
    // SetFieldsByIndex returns the fields whose value was kept as read; each raises keptCount, and
    // only the first 100 are logged.
    for (int field : currShape->SetFieldsByIndex(values, true)) {
        if (++keptCount > kNamed)
            continue;
        QString text = currShape->GetFieldByIndex(field).AsString();
        if (text.size() > 40)
            text = text.left(40) + QStringLiteral("...");
        TGIS_Logger::AsWarning(
            QStringLiteral("Value kept as read"),
            QStringLiteral("Shape %1, field \"%2\": \"%3\" is not a value of the field's type")
                .arg(currShape->Uid() > 0 ? currShape->Uid()
                                          : GetLastUid() + qint64(heldShapes.size()))
                .arg(FieldInfo(field)->Name, text));
    }
}

void TGIS_LayerJSON::readFeatureCollection(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONObject* features = JSONObjectMember(QStringLiteral("features"), _obj);
    if (!JSONIsArray(features))
        return;
    const TGIS_JSONArray& a = *features->AsArray();
    const int count = a.Count();
    for (int i = 0; i < count; ++i) {
        readFeature(a[i]);
        // The busy display is shaken on features 0, 100, 200 and so on.
        if (i % 100 == 0)
            RaiseBusyShake(this, i, count);
    }
}

// ---- coordinate system ----

void TGIS_LayerJSON::readCRS(const TGIS_JSONObject* _root)
{
    const TGIS_JSONObject* crs;
    const TGIS_JSONObject* sr;
    const bool hasCrs = JSONObjectHas(QStringLiteral("crs"), _root, crs);
    const bool hasSr = JSONObjectHas(QStringLiteral("spatialReference"), _root, sr);
    // "crs" is read only without "spatialReference", and the Esri member only without "crs"; a
    // document with both sets no coordinate system here.
    if (hasCrs && !hasSr) {
        const TGIS_JSONObject* t = JSONObjectMember(QStringLiteral("type"), crs);
        const TGIS_JSONObject* p = JSONObjectMember(QStringLiteral("properties"), crs);
        // Nothing is set when "type" is missing or "properties" is not an object.
        if (!t || JSONObjectDataType(p) != TGIS_JSONType::Object)
            return;
        auto text = [p](const char* _name) {
            const TGIS_JSONObject* v = JSONObjectMember(QString::fromLatin1(_name), p);
            return v ? v->AsString() : QString();
        };
        // The kind is compared in upper case, so "name" and "Name" both match NAME.
        const QString kind = core::UpperCaseAscii(t->AsString());
        if (kind == QLatin1String("NAME")) {
            SetCSByWKT(text("name"));
        } else if (kind == QLatin1String("EPSG")) {
            const TGIS_JSONObject* code = JSONObjectMember(QStringLiteral("code"), p);
            SetCSByEPSG(code ? code->AsInteger() : 0);
        } else if (kind == QLatin1String("URL") || kind == QLatin1String("LINK")) {
            const TGIS_JSONObject* url;
            // The "url" member is preferred, and "href" is read otherwise.
            SetCSByWKT(JSONObjectHas(QStringLiteral("url"), p, url) ? text("url") : text("href"));
        } else if (kind == QLatin1String("OGC")) {
            SetCSByWKT(text("urn"));
        }
    } else if (hasSr && !hasCrs) {
        readEsriCRS(_root);
    }
}
