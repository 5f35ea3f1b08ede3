// TopoJSON, CityJSON and Esri JSON read into the layer, and the GeoJSON,
// TopoJSON, CityJSON and Esri JSON files of the shared corpus.

#include "GisLayerJSON.h"
#include "JsonTestUtil.h"
#include "core/Streams.h"

#include <gtest/gtest.h>

namespace {

// Hands the JSON document itself to SetPath and opens the layer, so each test reads its input from
// a string with no file on disk; the caller owns the returned layer.
std::unique_ptr<TGIS_LayerJSON> OpenText(const QString& _text)
{
    auto l = std::make_unique<TGIS_LayerJSON>();
    l->SetPath(_text);
    l->Open();
    return l;
}

// Collects the 3D points of one part in order, part 0 by default; a part with no points gives an
// empty vector, so a whole part is compared with one EXPECT_EQ.
std::vector<TGIS_Point3D> Points(const TGIS_Shape* _s, int _part = 0)
{
    std::vector<TGIS_Point3D> pts;
    for (int i = 0; i < _s->GetPartSize(_part); ++i)
        pts.push_back(_s->GetPoint3D(_part, i));
    return pts;
}

// Builds a Topology object from raw JSON fragments, adding the transform member only when one is
// given and closing the brace last; for example Topology("[]", "{}") yields
// {"type":"Topology","arcs":[],"objects":{}}.
QString Topology(const char* _arcs, const char* _objects, const char* _transform = nullptr)
{
    QString t = QStringLiteral("{\"type\":\"Topology\",\"arcs\":%1,\"objects\":%2")
                    .arg(QString::fromUtf8(_arcs), QString::fromUtf8(_objects));
    if (_transform)
        t += QStringLiteral(",\"transform\":") + QString::fromUtf8(_transform);
    return t + QLatin1Char('}');
}

} // namespace

// ---- TopoJSON ----------------------------------------------------------------

TEST(TopoJSON, ReversedArcFollowsAForwardOne)
{
    // Index -2 stands for arc 1 taken backwards (one's complement, ~(-2) = 1), so arc 1's points
    // (1,0),(1,1),(2,1) follow arc 0's (0,0),(1,0) as (2,1),(1,1),(1,0); the five expected points
    // show that no point at the joint is dropped.
    auto l = OpenText(Topology("[[[0,0],[1,0]],[[1,0],[1,1],[2,1]]]",
                               R"({"o":{"type":"LineString","arcs":[0,-2],"id":"road"}})"));
    ASSERT_EQ(l->Items().Count(), 1);
    const TGIS_Shape* s = l->Items()[0];
    EXPECT_EQ(s->ShapeType(), TGIS_ShapeType::Arc);
    EXPECT_EQ(Points(s),
              (std::vector<TGIS_Point3D>{
                  {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}}));
    // The object's "id" member is read into a field of that name.
    EXPECT_EQ(s->GetField("id").AsString(), "road");
}

TEST(TopoJSON, TransformDecodesDeltas)
{
    // Arc positions are deltas from the previous one: [2,3],[1,1] give quantized (2,3),(3,4), and
    // x*0.5+10, y*2+20 turn them into (11,26) and (11.5,28).
    auto l = OpenText(Topology("[[[2,3],[1,1]]]", R"({"o":{"type":"LineString","arcs":[0]}})",
                               R"({"scale":[0.5,2],"translate":[10,20]})"));
    ASSERT_EQ(l->Items().Count(), 1);
    EXPECT_EQ(Points(l->Items()[0]), (std::vector<TGIS_Point3D>{{11, 26, 0, 0}, {11.5, 28, 0, 0}}));
    // Each arc starts its deltas afresh: the second one is not offset by the first.
    auto two = OpenText(Topology("[[[2,3],[1,1]],[[4,0],[0,2]]]",
                                 R"({"o":{"type":"LineString","arcs":[0,-2]}})",
                                 R"({"scale":[0.5,2],"translate":[10,20]})"));
    ASSERT_EQ(two->Items().Count(), 1);
    // Arc 1 [4,0],[0,2] decodes to (4,0),(4,2), then to (12,20),(12,24); taken backwards by -2 it
    // adds (12,24),(12,20) after arc 0's points.
    EXPECT_EQ(Points(two->Items()[0]),
              (std::vector<TGIS_Point3D>{
                  {11, 26, 0, 0}, {11.5, 28, 0, 0}, {12, 24, 0, 0}, {12, 20, 0, 0}}));
    // Without "scale" every position maps to the translation.
    auto t = OpenText(Topology("[[[2,3],[1,1]]]", R"({"o":{"type":"LineString","arcs":[0]}})",
                               R"({"translate":[10,20]})"));
    EXPECT_EQ(Points(t->Items()[0]), (std::vector<TGIS_Point3D>{{10, 20, 0, 0}, {10, 20, 0, 0}}));
    // Points take the transform but no delta decoding.
    auto p = OpenText(Topology("[]", R"({"a":{"type":"Point","coordinates":[4,5]}})",
                               R"({"scale":[2,3],"translate":[1,1]})"));
    // The point [4,5] maps directly: 4*2+1 = 9 and 5*3+1 = 16.
    EXPECT_EQ(Points(p->Items()[0]), (std::vector<TGIS_Point3D>{{9, 16, 0, 0}}));
}

TEST(TopoJSON, AnIndexBeyondTheArcsEndsTheList)
{
    auto l = OpenText(
        Topology("[[[0,0],[1,0]],[[5,5],[6,6]]]", R"({"o":{"type":"LineString","arcs":[0,2,1]}})"));
    // Arc index 2 is past the two arcs, so reading stops there: only arc 0's two points remain,
    // and arc 1, listed after it, is not read either.
    EXPECT_EQ(l->Items()[0]->GetNumPoints(), 2);
}

TEST(TopoJSON, PolygonsAndCollections)
{
    // Arc 0 runs (0,0) to (4,4), arc 1 runs (4,4) back to (0,0), and arc 2 is a closed four-point
    // ring; each member of the collection becomes its own shape, giving three shapes.
    auto l =
        OpenText(Topology("[[[0,0],[4,0],[4,4]],[[4,4],[0,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]",
                          R"({"layer":{"type":"GeometryCollection","geometries":[)"
                          R"({"type":"Polygon","arcs":[[0,1],[2]],"id":7},)"
                          R"({"type":"MultiPolygon","arcs":[[[0,1]],null,[[2],null]]},)"
                          R"({"type":"MultiLineString","arcs":[[0],null,[1]]}]}})"));
    ASSERT_EQ(l->Items().Count(), 3);
    EXPECT_EQ(l->Items()[0]->ShapeType(), TGIS_ShapeType::Polygon);
    // Ring [0,1] is one part of 3+3 points and ring [2] a second part.
    EXPECT_EQ(l->Items()[0]->GetNumParts(), 2);
    EXPECT_EQ(l->Items()[0]->GetPartSize(0), 6); // the shared point twice
    // A numeric id, 7, reads back as the text "7".
    EXPECT_EQ(l->Items()[0]->GetField("id").AsString(), "7");
    // By the expected counts, the null polygon adds no part while the null ring inside the last
    // polygon adds an empty one, giving parts [0,1], [2] and an empty third.
    EXPECT_EQ(l->Items()[1]->GetNumParts(), 3);
    EXPECT_EQ(l->Items()[1]->GetPartSize(2), 0);
    // In a MultiLineString the null line keeps its place as an empty part 1 between arcs 0 and 1.
    EXPECT_EQ(l->Items()[2]->ShapeType(), TGIS_ShapeType::Arc);
    EXPECT_EQ(l->Items()[2]->GetNumParts(), 3);
    EXPECT_EQ(l->Items()[2]->GetPartSize(1), 0);
}

// ---- CityJSON ----------------------------------------------------------------

TEST(CityJSON, RingsAreReadBackwardsThroughTheTransform)
{
    // Vertices are integers scaled and shifted per axis: vertex 2 [4,8,2] becomes (4*0.5+100,
    // 8*0.25+200, 2*2+10) = (102,202,14), vertex 1 becomes (102,200,12) and vertex 0 (100,200,10).
    // Each entry of an object's geometry array becomes its own shape.
    auto l = OpenText(QStringLiteral(
        R"({"type":"CityJSON","transform":{"scale":[0.5,0.25,2],"translate":[100,200,10]},)"
        R"("vertices":[[0,0,0],[4,0,1],[4,8,2]],"metadata":{"geographicalExtent":[1,2,3,7,8,9],"referenceSystem":"urn:ogc:def:crs:EPSG::7415"},)"
        R"("CityObjects":{"b1":{"type":"Building","attributes":{"h":12.5},)"
        R"("geometry":[{"type":"MultiSurface","boundaries":[[[0,1,2]]]},{"type":"Solid","boundaries":[[[[2,1,0]],[[0,1,2]]]]}]}}})"));
    ASSERT_EQ(l->Items().Count(), 2);
    const TGIS_Shape* a = l->Items()[0];
    EXPECT_EQ(a->ShapeType(), TGIS_ShapeType::MultiPatch);
    EXPECT_EQ(a->Dimension(), TGIS_DimensionType::XYZ);
    // Ring [0,1,2] comes out as vertices 2, 1, 0.
    EXPECT_EQ(Points(a),
              (std::vector<TGIS_Point3D>{{102, 202, 14, 0}, {102, 200, 12, 0}, {100, 200, 10, 0}}));
    const TGIS_Shape* b = l->Items()[1];
    // The Solid's shell holds two surfaces, each one a part of the same shape.
    EXPECT_EQ(b->GetNumParts(), 2);
    // Both shapes carry the object's name; type and attributes only the last.
    EXPECT_EQ(a->GetField("id").AsString(), "b1");
    EXPECT_EQ(b->GetField("id").AsString(), "b1");
    EXPECT_TRUE(a->GetField("type").IsUnassigned());
    EXPECT_EQ(b->GetField("type").AsString(), "Building");
    EXPECT_TRUE(a->GetField("h").IsUnassigned());
    EXPECT_EQ(b->GetField("h").AsDouble(), 12.5);
    // The EPSG code is taken from the referenceSystem URN, and the Z range from the third and
    // sixth values of geographicalExtent.
    EXPECT_EQ(l->CS()->EPSG(), 7415);
    EXPECT_EQ(l->Extent3D().ZMin, 3);
    EXPECT_EQ(l->Extent3D().ZMax, 9);
}

TEST(CityJSON, GeometryKindsAndBadIndexes)
{
    // No transform here, so vertices are used as they stand, and the CRS comes from
    // metadata.crs.epsg; object x with its LineString type and object n with no geometry add no
    // shape, leaving three shapes for p, l and s.
    auto l = OpenText(QStringLiteral(
        R"({"type":"CityJSON","vertices":[[0,0,0],[1,0,0],[1,1,0],[0,1,5]],"metadata":{"crs":{"epsg":28992}},)"
        R"("CityObjects":{"p":{"geometry":[{"type":"MultiPoint","boundaries":[0,3]}]},)"
        R"("l":{"geometry":[{"type":"MultiLineString","boundaries":[[0,1],null,[2,3]]}]},)"
        R"("s":{"geometry":[{"type":"CompositeSolid","boundaries":[[[[[0,1,2]]],null],[[[[3,9,1]]]]]}]},)"
        R"("x":{"geometry":[{"type":"LineString","boundaries":[0,1]}]},)"
        R"("n":{"type":"Bridge"}}})"));
    ASSERT_EQ(l->Items().Count(), 3);
    EXPECT_EQ(l->CS()->EPSG(), 28992);
    int multipoint = 0, patches = 0;
    // Shape order is not assumed: each shape is recognised by its type or its id.
    for (const TGIS_Shape* s : l->Items()) {
        if (s->ShapeType() == TGIS_ShapeType::MultiPoint) {
            ++multipoint;
            // MultiPoint [0,3] is also read backwards: vertex 3 (0,1,5) first, then vertex 0.
            EXPECT_EQ(Points(s), (std::vector<TGIS_Point3D>{{0, 1, 5, 0}, {0, 0, 0, 0}}));
        } else if (s->GetField("id").AsString() == "l") {
            ++patches;
            // Unlike TopoJSON, the null line here is skipped rather than kept as an empty part, so
            // two parts remain.
            EXPECT_EQ(s->GetNumParts(), 2);
        } else {
            ++patches;
            EXPECT_EQ(s->GetField("id").AsString(), "s");
            // The CompositeSolid's first solid holds one surface and a null, the second holds ring
            // [3,9,1]; two parts result.
            ASSERT_EQ(s->GetNumParts(), 2);
            // Index 9 is past the vertices: the ring stops there (read backwards).
            EXPECT_EQ(s->GetPartSize(1), 1);
        }
    }
    EXPECT_EQ(multipoint, 1);
    EXPECT_EQ(patches, 2);
}

// ---- Esri JSON ---------------------------------------------------------------

TEST(EsriJSON, FieldsAndTheirTypes)
{
    // Seven field entries give five fields: the null entry and "untyped", which has no type, are
    // dropped, and the attribute "other" has no declaration, so it adds no field.
    auto l = OpenText(QStringLiteral(
        R"({"geometryType":"esriGeometryPoint","spatialReference":{"wkid":31983},)"
        R"("fields":[{"name":"OBJECTID","type":"esriFieldTypeOID"},{"name":"nome","type":"esriFieldTypeString","length":50},)"
        R"({"name":"area","type":"esriFieldTypeDouble"},{"name":"small","type":"esriFieldTypeSmallInteger"},)"
        R"({"name":"when","type":"esriFieldTypeDate"},null,{"name":"untyped"}],)"
        R"("features":[{"geometry":{"x":333000.5,"y":7394000.25},"attributes":{"OBJECTID":12,"nome":"Lote 1","area":"99.5","small":3,"when":1700000000000,"other":"x"}}]})"));
    ASSERT_EQ(l->FieldsCount(), 5);
    const TGIS_FieldInfo* oid = l->FieldInfo(0);
    EXPECT_EQ(oid->Name, "OBJECTID");
    EXPECT_EQ(oid->FieldType, TGIS_FieldType::Number);
    // An OID field becomes a Number of width 10 marked as the unique id; a length member sets a
    // string's width, here 50.
    EXPECT_EQ(oid->Width, 10);
    EXPECT_TRUE(oid->IsUID);
    EXPECT_EQ(l->FieldInfo(1)->Width, 50);
    EXPECT_EQ(l->FieldInfo(2)->FieldType, TGIS_FieldType::Float);
    // SmallInteger gets width 5, and a Date field is kept as a String.
    EXPECT_EQ(l->FieldInfo(3)->Width, 5);
    EXPECT_EQ(l->FieldInfo(4)->FieldType, TGIS_FieldType::String);
    EXPECT_EQ(l->FindField("other"), -1);
    ASSERT_EQ(l->Items().Count(), 1);
    const TGIS_Shape* s = l->Items()[0];
    EXPECT_EQ(s->ShapeType(), TGIS_ShapeType::Point);
    EXPECT_EQ(s->GetPoint(0, 0), (TGIS_Point{333000.5, 7394000.25}));
    EXPECT_EQ(s->GetField("OBJECTID").AsInteger(), 12);
    // The text "99.5" is converted because "area" is a Float field, while the date's millisecond
    // count stays as its digits.
    EXPECT_EQ(s->GetField("area").AsDouble(), 99.5);
    EXPECT_EQ(s->GetField("when").AsString(), "1700000000000");
    // The wkid of spatialReference gives the EPSG code.
    EXPECT_EQ(l->CS()->EPSG(), 31983);
}

TEST(EsriJSON, FieldAliasesWhenThereAreNoFields)
{
    // With no "fields", each key of fieldAliases becomes a field; the null ring is skipped, so the
    // parts are the square and [[5,5],[6]].
    auto l = OpenText(QStringLiteral(
        R"({"geometryType":"esriGeometryPolygon","fieldAliases":{"a":"A","b":"B"},)"
        R"("features":[{"geometry":{"rings":[[[0,0],[1,0],[1,1],[0,0]],null,[[5,5],[6]]]},"attributes":{"a":"x","b":null}}]})"));
    EXPECT_EQ(l->FieldsCount(), 2);
    ASSERT_EQ(l->Items().Count(), 1);
    const TGIS_Shape* s = l->Items()[0];
    EXPECT_EQ(s->GetNumParts(), 2);
    EXPECT_EQ(s->GetPoint(1, 1), (TGIS_Point{0, 0})); // a short position reads as (0, 0)
    EXPECT_EQ(s->GetField("a").AsString(), "x");
    // A null attribute leaves the field unassigned.
    EXPECT_TRUE(s->GetField("b").IsUnassigned());
}

TEST(EsriJSON, GeometryKinds)
{
    // Each row gives a geometryType, its geometry and the shape type, parts and points expected;
    // the polyline's paths of 2 and 3 points make one Arc of 2 parts and 5 points.
    const struct
    {
        const char* Type;
        const char* Geometry;
        TGIS_ShapeType Shape;
        int Parts;
        int Points;
    } cases[] = {
        {"esriGeometryPolyline", R"({"paths":[[[0,0],[1,1]],[[2,2],[3,3],[4,4]]]})",
         TGIS_ShapeType::Arc, 2, 5},
        {"esriGeometryMultiPoint", R"({"points":[[1,2],[3,4]]})", TGIS_ShapeType::MultiPoint, 1, 2},
        // Services write this spelling; type names are matched ignoring case.
        {"esriGeometryMultipoint", R"({"points":[[1,2],[3,4],[5,6]]})", TGIS_ShapeType::MultiPoint,
         1, 3},
        {"ESRIGEOMETRYPOINT", R"({"x":1,"y":2})", TGIS_ShapeType::Point, 1, 1},
    };
    for (const auto& c : cases) {
        // Type and geometry are spliced into a document with a single feature; each assertion
        // streams the type so a failure names its row.
        auto l = OpenText(QStringLiteral(R"({"geometryType":"%1","features":[{"geometry":%2}]})")
                              .arg(c.Type, c.Geometry));
        ASSERT_EQ(l->Items().Count(), 1) << c.Type;
        EXPECT_EQ(l->Items()[0]->ShapeType(), c.Shape) << c.Type;
        EXPECT_EQ(l->Items()[0]->GetNumParts(), c.Parts) << c.Type;
        EXPECT_EQ(l->Items()[0]->GetNumPoints(), c.Points) << c.Type;
    }
    auto unknown = OpenText(QStringLiteral(
        R"({"geometryType":"esriGeometryEnvelope","features":[{"geometry":{"x":1,"y":2}}]})"));
    // An envelope geometryType is not read, so its feature gives no shape even though its geometry
    // has x and y.
    EXPECT_EQ(unknown->Items().Count(), 0);
}

// ---- the shared corpus -------------------------------------------------------

namespace {

// One expected result per corpus file: shape count, EPSG code (0 for none), and the type, parts,
// point count and first point of item 0.
struct CorpusCase
{
    const char* File;
    int Shapes;
    TGIS_ShapeType FirstType;
    int FirstParts;
    int FirstPoints;
    TGIS_Point3D FirstPoint;
    int Epsg;
};

// Reads a corpus file into a new layer, by path for extensions the layer knows and through a
// memory stream for .topojson.
std::unique_ptr<TGIS_LayerJSON> OpenCorpusFile(const QString& _path)
{
    // ".topojson" is no extension of the layer: such files come as a stream.
    auto l = std::make_unique<TGIS_LayerJSON>();
    if (_path.endsWith(".topojson")) {
        auto strm = std::make_unique<core::TMemoryStream>(jsontest::ReadBytes(_path));
        // The path "topology" is given in place of the file name while the stream supplies the
        // bytes.
        l->SetPath(QStringLiteral("topology"));
        // The stream is owned by strm and freed at the end of this block, so it is set only around
        // Open and cleared before strm goes away.
        l->SetStream(strm.get());
        l->Open();
        l->SetStream(nullptr);
    } else {
        l->SetPath(_path);
        l->Open();
    }
    return l;
}

} // namespace

TEST(JSONCorpus, FilesGiveTheShapesTheyHold)
{
    // corpus names the root folder that the file names below are appended to.
    JSON_REQUIRE_CORPUS(corpus);
    using T = TGIS_ShapeType;
    // FirstType T::Unknown skips every check of item 0, and FirstParts 0 keeps the type check but
    // skips parts, points and first point, so files with many or varied shapes are checked by
    // count alone.
    const CorpusCase cases[] = {
        {"geojson/gdal/point.geojson", 1, T::Point, 1, 1, {100, 0, 0, 0}, 0},
        {"geojson/gdal/pointz.json", 1, T::Point, 1, 1, {1, 2, 3, 0}, 0},
        {"geojson/gdal/point_with_utf8bom.json", 1, T::Point, 1, 1, {100, 0, 0, 0}, 0},
        {"geojson/gdal/linestring.geojson", 1, T::Arc, 1, 2, {100, 0, 0, 0}, 0},
        {"geojson/gdal/multilinestring.geojson", 1, T::Arc, 2, 4, {100, 0, 0, 0}, 0},
        {"geojson/gdal/multipoint.geojson", 1, T::MultiPoint, 1, 2, {100, 0, 0, 0}, 0},
        {"geojson/gdal/polygon.geojson", 1, T::Polygon, 1, 5, {100, 0, 0, 0}, 0},
        {"geojson/gdal/multipolygon.geojson", 1, T::Polygon, 3, 15, {102, 2, 0, 0}, 0},
        {"geojson/gdal/geometrycollection.geojson", 2, T::Point, 1, 1, {100, 0, 0, 0}, 0},
        {"geojson/gdal/srs_name.geojson", 2, T::Point, 1, 1, {100, 0, 0, 0}, 26915},
        {"geojson/gdal/grenada.geojson",
         1,
         T::Polygon,
         1,
         426,
         {-61.173214300000005, 12.516654800000001, 0, 0},
         0},
        {"geojson/gdal/featuretype.json",
         1,
         T::Arc,
         1,
         2,
         {10.618902721, 59.949950678, 0, 0},
         4326},
        {"geojson/gdal/ogr_geojson_14.geojson", 20, T::Unknown, 0, 0, {}, 0},
        {"geojson/gdal/nullvalues.geojson", 0, T::Unknown, 0, 0, {}, 0},
        {"geojson/nativejson-benchmark/canada.json",
         1,
         T::Polygon,
         480,
         55563,
         {-65.61361699999998, 43.42027300000001, 0, 0},
         0},
        {"geojson/gdal/topojson/topojson2.topojson", 2, T::Arc, 1, 3, {100, 1000, 0, 0}, 0},
        {"geojson/gdal/topojson/topojson3.topojson", 2, T::Arc, 1, 6, {0, 0, 0, 0}, 0},
        {"geojson/gdal/topojson/topojson_with_crs.topojson",
         2,
         T::Arc,
         1,
         3,
         {100, 1000, 0, 0},
         4326},
        {"geojson/gdal/esrijson/esripoint.json", 1, T::Point, 1, 1, {2, 49, 0, 0}, 4326},
        {"geojson/gdal/esrijson/esrilinestring.json", 1, T::Arc, 1, 2, {2, 49, 0, 0}, 0},
        {"geojson/gdal/esrijson/esripolygon.json", 1, T::Polygon, 3, 15, {2, 49, 0, 0}, 0},
        {"geojson/gdal/esrijson/esrimultipoint.json", 1, T::MultiPoint, 1, 2, {2, 49, 0, 0}, 4326},
        {"geojson/gdal/esrijson/esrihasmnozmultipoint.json",
         1,
         T::MultiPoint,
         1,
         2,
         {2, 49, 0, 0},
         4326},
        {"cityjson/cube.json", 1, T::MultiPatch, 6, 24, {1, 0, 0, 0}, 0},
        {"cityjson/delft_1b.json", 1, T::MultiPatch, 229, 687, {85040.633, 447504.6, 6, 0}, 7415},
        {"cityjson/DH_01_subs.city.json", 9, T::MultiPatch, 0, 0, {}, 0},
        {"cityjson/multi_lod.json", 30, T::MultiPatch, 0, 0, {}, 0},
        {"cityjson/rotterdam/rotterdam_subset.json", 16, T::MultiPatch, 0, 0, {}, 0},
        {"cityjson/minimal.json", 0, T::Unknown, 0, 0, {}, 0},
    };
    for (const CorpusCase& c : cases) {
        SCOPED_TRACE(c.File);
        auto l = OpenCorpusFile(corpus + "/" + c.File);
        ASSERT_EQ(l->Items().Count(), c.Shapes);
        // The EPSG code is checked for every file, before either skip.
        EXPECT_EQ(l->CS()->EPSG(), c.Epsg);
        if (c.FirstType == T::Unknown)
            continue;
        const TGIS_Shape* s = l->Items()[0];
        EXPECT_EQ(s->ShapeType(), c.FirstType);
        if (c.FirstParts == 0)
            continue;
        EXPECT_EQ(s->GetNumParts(), c.FirstParts);
        EXPECT_EQ(s->GetNumPoints(), c.FirstPoints);
        const TGIS_Point3D p = s->GetPoint3D(0, 0);
        // Coordinates are compared within 1e-9 rather than exactly.
        EXPECT_NEAR(p.X, c.FirstPoint.X, 1e-9);
        EXPECT_NEAR(p.Y, c.FirstPoint.Y, 1e-9);
        EXPECT_NEAR(p.Z, c.FirstPoint.Z, 1e-9);
    }
}

TEST(JSONCorpus, MixedGeometriesAndFieldsOfGdalSamples)
{
    JSON_REQUIRE_CORPUS(corpus);
    auto l = OpenCorpusFile(corpus + "/geojson/gdal/ogr_geojson_14.geojson");
    // Counts shapes per type, indexing six counters by the enum's integer value; 2+3+7+8 = 20
    // matches this file's shape count in the table above.
    int kinds[6] = {};
    for (const TGIS_Shape* s : l->Items())
        ++kinds[int(s->ShapeType())];
    EXPECT_EQ(kinds[int(TGIS_ShapeType::Point)], 2);
    EXPECT_EQ(kinds[int(TGIS_ShapeType::MultiPoint)], 3);
    EXPECT_EQ(kinds[int(TGIS_ShapeType::Arc)], 7);
    EXPECT_EQ(kinds[int(TGIS_ShapeType::Polygon)], 8);

    auto types = OpenCorpusFile(corpus + "/geojson/gdal/testdatatypes.geojson");
    auto type = [&](const char* _n) { return types->FieldInfo(types->FindField(_n))->FieldType; };
    EXPECT_EQ(type("int"), TGIS_FieldType::Number);
    EXPECT_EQ(type("double"), TGIS_FieldType::Float);
    EXPECT_EQ(type("string"), TGIS_FieldType::String);
    // Field types follow the values: a date-time comes back as a String.
    EXPECT_EQ(type("datetime"), TGIS_FieldType::String);

    // Features without geometry still add their fields.
    auto sparse = OpenCorpusFile(corpus + "/geojson/gdal/sparse_fields.geojson");
    EXPECT_EQ(sparse->Items().Count(), 0);
    for (const char* f : {"A", "B", "C", "D", "E", "F", "X"})
        EXPECT_GE(sparse->FindField(f), 0) << f;
    // A root "GeometryCollection" reads "geometries", not "features".
    auto nulls = OpenCorpusFile(corpus + "/geojson/gdal/nullvalues.geojson");
    EXPECT_EQ(nulls->FieldsCount(), 0);

    auto dummy = OpenCorpusFile(corpus + "/cityjson/dummy/dummy.json");
    // The dummy city model gives two shapes, and an object attribute becomes a field.
    EXPECT_EQ(dummy->Items().Count(), 2);
    EXPECT_GE(dummy->FindField("yearOfConstruction"), 0);
}
