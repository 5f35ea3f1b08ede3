#pragma once

// TGIS_LayerJSON: a vector layer read from a JSON document: GeoJSON, TopoJSON,
// CityJSON or Esri JSON, given as a file, a web address, a stream or the JSON
// text itself as the path. It writes GeoJSON and registers itself with the
// layer registry for ".json" and ".geojson".

#include "core/LargeBlocks.h"
#include "gis/GisLayerVector.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class TGIS_JSONObject;
class TGIS_JSONTokenizer;

namespace gis::detail {
/// The bytes of a file read whole: large files in a mapping of their own with
/// large pages asked for, given back whole by Release or the destructor.
class JSONFileBytes
{
public:
    JSONFileBytes() = default;
    JSONFileBytes(const JSONFileBytes&) = delete;
    JSONFileBytes& operator=(const JSONFileBytes&) = delete;
    ~JSONFileBytes();
    /// Room for _size bytes (what was held before is released).
    char* Reserve(qint64 _size);
    /// The first _size bytes, without a copy: valid until Release.
    QByteArray View(qint64 _size) const;
    void Release();

private:
    core::TLargePageRoom FMap;
    QByteArray FOwned;
};
} // namespace gis::detail

/// The kind of a GeoJSON-family object, after its member "type" (compared
/// exactly); Unknown for no "type", a null or non-text one, or any other text.
/// The values are the codes the readers dispatch on.
enum class TGIS_GeoJSONType : quint8
{
    Unknown = 0,
    Point = 1,
    LineString = 2,
    Polygon = 3,
    MultiPoint = 4,
    MultiLineString = 5,
    MultiPolygon = 6,
    GeometryCollection = 7,
    Feature = 8,
    FeatureCollection = 9,
    Topology = 10,
    CityJSON = 11,
    MultiSurface = 12,
    CompositeSurface = 13,
    Solid = 14,
    MultiSolid = 15,
    CompositeSolid = 16,
};

/// The geometry kind of an Esri JSON document.
enum class TGIS_EsriJSONObjectType
{
    Unknown,
    Point,
    MultiPoint,
    Polyline,
    Polygon,
};

/// The quantisation of a TopoJSON or CityJSON document: value x scale + translate.
struct TGIS_TopoJSONTransform
{
    struct Axes
    {
        double x = 0;
        double y = 0;
        double z = 0;
    };
    Axes scale;
    Axes translate;
};

class TGIS_LayerJSON : public TGIS_LayerVector
{
public:
    TGIS_LayerJSON();
    ~TGIS_LayerJSON() override;
    QString ClassName() const override { return QStringLiteral("TGIS_LayerJSON"); }

    /// Rewrites the layer's file from its own shapes when it was modified.
    void SaveData() override;
    /// True for a ".json" or ".geojson" extension (before any "?"), a query value
    /// naming such a file, a connector text whose "Storage" is "JSON", or a
    /// query parameter "f" of "json" or "geojson" (any case).
    bool PreRecognize(const QString& _path, QString& _new_path) const override;
    /// A new, empty GeoJSON file; EGIS_Exception "0033" when the file exists.
    void Build(const QString& _path, const TGIS_Extent& _extent, TGIS_ShapeType _type,
               TGIS_DimensionType _dim) override;
    /// Writes the shapes of _layer as a GeoJSON FeatureCollection into this
    /// layer's file and reopens the layer from it. The file is written beside the
    /// old one and put in its place only when complete; a failed or stopped write
    /// leaves the old file and this layer's shapes as they were.
    void ImportLayerEx(TGIS_LayerVector* _layer, const TGIS_Extent& _extent, TGIS_ShapeType _type,
                       const QString& _scope, const TGIS_Shape* _shape, const QString& _de9im,
                       bool _truncated) override;

    /// Registers the class as driver "GP-JSON" (done once at program start).
    static void SelfRegisterLayer();

protected:
    void OpenInternal() override;

private:
    enum class SourceKind
    {
        Url,
        Text,
        File,
        Stream,
    };
    SourceKind getSourceKind() const;
    QByteArray readUrlText() const;
    /// The file's bytes up to its first zero byte; they may live in _keep.
    QByteArray readFileText(gis::detail::JSONFileBytes& _keep) const;
    QByteArray readStreamText() const;
    /// Features of a collection taken while the text is parsed.
    struct FeatureStream
    {
        qint64 Count = 0; // features read into shapes
        int Members = 0;  // root members named "features" completed so far
        bool Stopped = false;
        // geoJsonTypeOf of the root so far, when known.
        std::optional<TGIS_GeoJSONType> RootKind;
    };
    bool streamFeature(const TGIS_JSONTokenizer& _tkn, int _level, const TGIS_JSONObject* _value,
                       FeatureStream& _stream);
    static bool isWholeStream(const FeatureStream& _stream, const TGIS_JSONObject* _root);
    void discardRead(const TGIS_Extent3D& _extent);

    // GeoJSON
    static TGIS_GeoJSONType geoJsonTypeOf(const TGIS_JSONObject* _obj);
    void readObject(const TGIS_JSONObject* _obj);
    void readGeometry(const TGIS_JSONObject* _obj);
    void readPosition(const TGIS_JSONObject* _pos, TGIS_Shape* _shape) const;
    void readPositions(const TGIS_JSONObject* _list, TGIS_Shape* _shape) const;
    void readPoint(const TGIS_JSONObject* _obj);
    void readMultiPoint(const TGIS_JSONObject* _obj);
    void readLineString(const TGIS_JSONObject* _obj);
    void readMultiLineString(const TGIS_JSONObject* _obj);
    void readPolygon(const TGIS_JSONObject* _obj);
    void readMultiPolygon(const TGIS_JSONObject* _obj);
    void readGeometryCollection(const TGIS_JSONObject* _obj);
    void readFeature(const TGIS_JSONObject* _obj);
    void readProperties(const TGIS_JSONObject* _obj);
    void readFeatureCollection(const TGIS_JSONObject* _obj);
    void readCRS(const TGIS_JSONObject* _root);
    TGIS_Shape* newShape(TGIS_ShapeType _type, TGIS_DimensionType _dim);

    // TopoJSON, CityJSON, Esri JSON
    bool readTopoGeometry(const TGIS_JSONObject* _obj, TGIS_GeoJSONType _type);
    void readTopology(const TGIS_JSONObject* _root);
    void readTopoArcs(const TGIS_JSONObject* _list, TGIS_Shape* _shape) const;
    void readCityJSON(const TGIS_JSONObject* _root);
    void readCityObject(const TGIS_JSONObject* _obj, const QString& _name);
    void readCityGeometry(const TGIS_JSONObject* _obj);
    void readCityRing(const TGIS_JSONObject* _ring, TGIS_Shape* _shape) const;
    void readEsriJSON(const TGIS_JSONObject* _root);
    void readEsriFeature(const TGIS_JSONObject* _obj);
    void readEsriCRS(const TGIS_JSONObject* _root);

    // writer
    QString headerText() const;
    QString featureText(const TGIS_Shape* _shape) const;

    TGIS_Shape* currShape = nullptr;
    TGIS_EsriJSONObjectType esriType = TGIS_EsriJSONObjectType::Unknown;
    TGIS_TopoJSONTransform transform;
    bool hasTransform = false;
    const TGIS_JSONObject* arcs = nullptr;
    qint64 keptCount = 0; // values kept as read in this open
    // Shapes of features read during the parse: they join the layer once the
    // text proved a whole document, so a failed open takes no uid either.
    bool holdShapes = false;
    std::vector<std::unique_ptr<TGIS_Shape>> heldShapes;
    // The features of a file mostly repeat their property names in the same
    // order: the field of the name seen last at each place, and the values of
    // one feature, are kept for the next instead of looked up and grown again.
    // Fields only grow during an open; both are dropped with the fields.
    struct FieldSlot
    {
        QString Name;
        int Field = -1;
    };
    std::vector<FieldSlot> fieldSlots;
    size_t propertyPlaces = 0; // the most properties of one feature so far
    std::vector<std::pair<int, core::Variant>> propertyValues;
    void forgetProperties();
};

/// Escapes a text for a JSON string (RFC 8259): quote, backslash, slash and
/// every control character.
QString JSONEscapeText(const QString& _text);

namespace gis::detail {

/// A value that is an array (a JSON null is none).
bool JSONIsArray(const TGIS_JSONObject* _obj);
/// A value read as a number; a JSON null reads as 0.
double JSONNumber(const TGIS_JSONObject* _obj);
/// The integer of an Int value; a JSON null reads as 0.
qint64 JSONInteger(const TGIS_JSONObject* _obj);

/// Locks a shape for editing for the lifetime of the guard.
class JSONShapeEdit
{
public:
    explicit JSONShapeEdit(TGIS_Shape* _shape) : FShape(_shape)
    {
        FShape->Lock(TGIS_Lock::Projection);
    }
    ~JSONShapeEdit() { FShape->Unlock(); }
    JSONShapeEdit(const JSONShapeEdit&) = delete;
    JSONShapeEdit& operator=(const JSONShapeEdit&) = delete;

private:
    TGIS_Shape* FShape;
};

} // namespace gis::detail
