// The GeoJSON layer's open step: sources of the text, geometries, properties
// and their field types, the "crs" member and the busy display.

#include "GisLayerJSON.h"
#include "JsonTestUtil.h"
#include "core/CodePage.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/Streams.h"
#include "gis/GisViewer.h"
#include "support/HttpServer.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Opens a named layer from whatever the path holds (the tests pass file names, addresses and also
// the JSON text itself). Open runs before the return, so an exception from it leaves the helper
// and the caller gets no layer.
std::unique_ptr<TGIS_LayerJSON> OpenPath(const QString& _path)
{
    auto l = std::make_unique<TGIS_LayerJSON>();
    l->SetName(QStringLiteral("test"));
    l->SetPath(_path);
    l->Open();
    return l;
}

// Wraps feature texts in a collection. An empty argument gives an empty "features" array;
// CoordinateSystemFromCrs relies on the text starting with "{" to insert a member right after it.
QString FeatureCollection(const QString& _features)
{
    return QStringLiteral("{\"type\":\"FeatureCollection\",\"features\":[") + _features +
           QStringLiteral("]}");
}

// WriteOnly truncates an existing file, so a shorter text written to the same path leaves no tail
// of the longer one. The ASSERT leaves only this helper on failure, and the QFile closes when it
// goes out of scope, so the bytes are in the file before the caller opens it.
void WriteFile(const QString& _path, const QByteArray& _bytes)
{
    QFile f(_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(_bytes);
}

} // namespace

// The point has no third or fourth coordinate, so Z and M read as 0 while the shape still reports
// the XYZM dimension.
TEST(LayerJSON, PointFeatureWithIdAndFrame)
{
    auto l = OpenPath(FeatureCollection(
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[-46.5,-23.25]},"properties":{"id":7,"frame":"f1"}})"));
    ASSERT_EQ(l->Items().Count(), 1);
    TGIS_Shape* s = l->Items()[0];
    EXPECT_EQ(s->ShapeType(), TGIS_ShapeType::Point);
    EXPECT_EQ(s->Dimension(), TGIS_DimensionType::XYZM);
    EXPECT_EQ(s->GetPoint3D(0, 0), (TGIS_Point3D{-46.5, -23.25, 0, 0}));
    // Each property name becomes one field, so two properties give two fields; the integer 7 gives
    // a Number field of width 10 with no decimals.
    ASSERT_EQ(l->FieldsCount(), 2);
    // "frame" hashes higher than "id", so it is added first.
    EXPECT_EQ(l->FieldInfo(0)->Name, "frame");
    EXPECT_EQ(l->FieldInfo(0)->FieldType, TGIS_FieldType::String);
    EXPECT_EQ(l->FieldInfo(0)->Width, 1);
    EXPECT_EQ(l->FieldInfo(1)->Name, "id");
    EXPECT_EQ(l->FieldInfo(1)->FieldType, TGIS_FieldType::Number);
    EXPECT_EQ(l->FieldInfo(1)->Width, 10);
    EXPECT_EQ(l->FieldInfo(1)->Decimal, 0);
    EXPECT_EQ(s->GetField("id").AsInteger(), 7);
    EXPECT_EQ(s->GetField("frame").AsString(), "f1");
    // Reading the text into the layer does not count as a change, so a freshly opened layer
    // reports no modification.
    EXPECT_FALSE(l->IsModified());
    EXPECT_EQ(l->FileInfo(), "GeoJSON (Vector Product Format)");
    EXPECT_TRUE(l->SubType().Contains(TGIS_LayerSubType::Persistent));
    EXPECT_TRUE(l->SubType().Contains(TGIS_LayerSubType::Exportable));
    EXPECT_TRUE(l->SubType().Contains(TGIS_LayerSubType::InMemory));
}

// The first feature fixes each field's type: "n" from 5, "d" from 1.5, "b" from true. An object
// and a null both give String fields, with the object read as an empty text and the null left
// unassigned.
TEST(LayerJSON, FieldTypesComeFromTheFirstValueSeen)
{
    auto l = OpenPath(FeatureCollection(
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"n":5,"d":1.5,"b":true,"o":{"x":1},"z":null}},)"
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"n":"12","d":7,"b":false}},)"
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[5,6]},"properties":{"n":"word"}})"));
    ASSERT_EQ(l->Items().Count(), 3);
    // Looks a field up by name through its index, so the checks below read the field type wherever
    // the layer placed the field.
    auto field = [&](const char* _name) { return l->FieldInfo(l->FindField(_name)); };
    EXPECT_EQ(field("n")->FieldType, TGIS_FieldType::Number);
    EXPECT_EQ(field("d")->FieldType, TGIS_FieldType::Float);
    EXPECT_EQ(field("d")->Width, 10);
    EXPECT_EQ(field("d")->Decimal, 2);
    EXPECT_EQ(field("b")->FieldType, TGIS_FieldType::Boolean);
    EXPECT_EQ(field("o")->FieldType, TGIS_FieldType::String);
    EXPECT_EQ(field("z")->FieldType, TGIS_FieldType::String);
    TGIS_Shape* a = l->Items()[0];
    TGIS_Shape* b = l->Items()[1];
    TGIS_Shape* c = l->Items()[2];
    EXPECT_EQ(a->GetField("d").AsDouble(), 1.5);
    EXPECT_TRUE(a->GetField("b").AsBoolean());
    EXPECT_EQ(a->GetField("o").AsString(), "");
    EXPECT_TRUE(a->GetField("z").IsUnassigned());
    // A text in a field first seen as a number goes through the shape's conversion.
    EXPECT_EQ(b->GetField("n").AsInteger(), 12);
    EXPECT_EQ(b->GetField("d").AsDouble(), 7);
    EXPECT_FALSE(b->GetField("b").AsBoolean());
    // A word cannot be a number: it is kept as read.
    EXPECT_EQ(c->GetField("n").AsString(), "word");
}

// The log is cleared first so the count below holds only this layer's warnings. "lot" becomes
// Number from 5 and "area" becomes Float from 1.5. Then "A-12", "n/a" and true cannot be held by
// those types. That gives three warnings, and the boolean is kept as the text "True".
TEST(LayerJSON, AValueItsFieldCannotHoldIsKeptWithAWarning)
{
    TGIS_Logger::Clear();
    QTemporaryDir dir;
    const QString path = dir.filePath("lots.geojson");
    WriteFile(
        path,
        FeatureCollection(
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"lot":5,"area":1.5}},)"
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"lot":"A-12","area":"n/a"}},)"
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":[5,6]},"properties":{"lot":true}})")
            .toUtf8());
    auto l = OpenPath(path);
    ASSERT_EQ(l->Items().Count(), 3);
    // The field keeps the type of the first value; the others keep their text.
    EXPECT_EQ(l->FieldInfo(l->FindField("lot"))->FieldType, TGIS_FieldType::Number);
    EXPECT_EQ(l->Items()[0]->GetField("lot").AsInt64(), 5);
    EXPECT_EQ(l->Items()[1]->GetField("lot").AsString(), "A-12");
    EXPECT_EQ(l->Items()[1]->GetField("area").AsString(), "n/a");
    EXPECT_EQ(l->Items()[2]->GetField("lot").AsString(), "True");
    const QStringList warnings = TGIS_Logger::Texts();
    // Shapes are numbered from 1 in the warnings, so "Shape 2" is Items()[1] and "Shape 3" is
    // Items()[2].
    ASSERT_EQ(warnings.size(), 3) << warnings.join('\n').toStdString();
    for (const char* named : {R"(Shape 2, field "lot": "A-12")", R"(Shape 2, field "area": "n/a")",
                              R"(Shape 3, field "lot": "True")"})
        EXPECT_TRUE(warnings.filter(QString::fromUtf8(named)).size() == 1) << named;
    // Saved and read back, nothing is lost either.
    l->SetIsModified(true);
    // SaveData writes to the file path, so the text was written to a temporary file rather than
    // given as the path. The values are checked again afterwards.
    l->SaveData();
    EXPECT_EQ(l->Items()[0]->GetField("lot").AsInt64(), 5);
    EXPECT_EQ(l->Items()[1]->GetField("lot").AsString(), "A-12");
    EXPECT_EQ(l->Items()[1]->GetField("area").AsString(), "n/a");
    EXPECT_EQ(l->Items()[2]->GetField("lot").AsString(), "True");
    // The warnings are cleared so that the following tests start with an empty log.
    TGIS_Logger::Clear();
}

// Builds one feature with 5000 properties. An odd i gives the integer 3*i and an even i gives the
// text "t<i>": i=3 gives "p3":9 and i=4 gives "p4":"t4". Only i=0 is written without a leading
// comma.
TEST(LayerJSON, AFeatureOfManyPropertiesKeepsEveryOne)
{
    // Wide enough that a lookup per property over the fields so far shows.
    const int count = 5000;
    QString props;
    for (int i = 0; i < count; ++i)
        props += QStringLiteral("%1\"p%2\":%3")
                     .arg(i ? "," : "")
                     .arg(i)
                     .arg(i % 2 ? QString::number(3 * i) : QStringLiteral("\"t%1\"").arg(i));
    auto l = OpenPath(QStringLiteral("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
                                     "\"coordinates\":[1,2]},\"properties\":{") +
                      props + QStringLiteral("}}"));
    ASSERT_EQ(l->Items().Count(), 1);
    // Every property name is distinct, so each one must become its own field, with none lost or
    // merged.
    ASSERT_EQ(l->FieldsCount(), count);
    const TGIS_Shape* s = l->Items()[0];
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("p%1").arg(i);
        const core::Variant v = s->GetField(name);
        if (i % 2)
            ASSERT_EQ(v.AsInt64(), 3 * i) << i;
        else
            ASSERT_EQ(v.AsString(), QStringLiteral("t%1").arg(i)) << i;
    }
}

// The first feature makes f0 to f149 Number fields from integers. The second feature gives each of
// them a word of more than 60 characters, which makes 150 values that do not fit their field's
// type.
TEST(LayerJSON, ManyValuesKeptAsReadAreCountedNotEachLogged)
{
    TGIS_Logger::Clear();
    QString first, second;
    for (int i = 0; i < 150; ++i) {
        first += QStringLiteral("%1\"f%2\":%2").arg(i ? "," : "").arg(i);
        second +=
            QStringLiteral("%1\"f%2\":\"w%2%3\"").arg(i ? "," : "").arg(i).arg(QString(60, 'x'));
    }
    auto l = OpenPath(FeatureCollection(
        QStringLiteral(
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{)") +
        first + QStringLiteral("}},") +
        QStringLiteral(
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{)") +
        second + QStringLiteral("}}")));
    ASSERT_EQ(l->Items().Count(), 2);
    EXPECT_EQ(l->Items()[1]->GetField("f149").AsString(),
              QStringLiteral("w149") + QString(60, 'x'));
    const QStringList texts = TGIS_Logger::Texts();
    // The test expects 100 single warnings followed by one summary line counting all 150 values,
    // so the log does not grow with every such value.
    ASSERT_EQ(texts.size(), 101);
    EXPECT_EQ(texts.back(), "150 values in all are not values of their field's type");
    EXPECT_LT(texts.front().size(), 120) << "long values are cut in the log";
    TGIS_Logger::Clear();
}

// 9007199254740993 is 2^53+1, which a double cannot hold exactly. The maximum and minimum 64-bit
// integers test both ends of the range, and 18446744073709551616 is 2^64, one beyond it.
TEST(LayerJSON, IntegersOf64BitsKeepEveryDigitThroughAReadAndAWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ids.geojson");
    WriteFile(
        path,
        FeatureCollection(
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"big":9007199254740993,"max":9223372036854775807,"small":7,"huge":18446744073709551616}},)"
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"big":-9223372036854775808,"small":2147483647}})")
            .toUtf8());
    auto l = OpenPath(path);
    ASSERT_EQ(l->Items().Count(), 2);
    auto field = [&](const char* _name) { return l->FieldInfo(l->FindField(_name)); };
    EXPECT_EQ(field("big")->FieldType, TGIS_FieldType::Int64);
    EXPECT_EQ(field("max")->FieldType, TGIS_FieldType::Int64);
    // 7 and 2147483647 (the largest 32-bit integer) keep the Number type; only values beyond that
    // range make a field Int64.
    EXPECT_EQ(field("small")->FieldType, TGIS_FieldType::Number);
    // Beyond 64 bits an integer is a double.
    EXPECT_EQ(field("huge")->FieldType, TGIS_FieldType::Float);
    EXPECT_EQ(l->Items()[0]->GetField("big").AsInt64(), Q_INT64_C(9007199254740993));
    EXPECT_EQ(l->Items()[0]->GetField("max").AsInt64(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(l->Items()[1]->GetField("big").AsInt64(), std::numeric_limits<qint64>::min());
    // 2^64 is a power of two, so it is exact as a double and the equality comparison is exact too.
    EXPECT_EQ(l->Items()[0]->GetField("huge").AsDouble(), 18446744073709551616.0);
    // The layer is marked modified so that SaveData rewrites the file. The written text is then
    // searched for the exact digits of each large integer.
    l->SetIsModified(true);
    l->SaveData();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    for (const char* digits : {"\"big\":9007199254740993", "\"max\":9223372036854775807",
                               "\"big\":-9223372036854775808", "\"small\":2147483647"})
        EXPECT_TRUE(written.contains(digits)) << digits << "\n" << written.toStdString();
}

// A feature whose geometry is null adds no shape, but its properties still add fields. "extra"
// therefore exists but stays unassigned on the one shape, and that shape's "a" keeps 1 rather than
// 99.
TEST(LayerJSON, FeatureWithoutGeometryAddsFieldsOnly)
{
    auto l = OpenPath(FeatureCollection(
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"a":1}},)"
        R"({"type":"Feature","geometry":null,"properties":{"a":99,"extra":"x"}})"));
    ASSERT_EQ(l->Items().Count(), 1);
    EXPECT_GE(l->FindField("extra"), 0);
    EXPECT_EQ(l->Items()[0]->GetField("a").AsInteger(), 1);
    EXPECT_TRUE(l->Items()[0]->GetField("extra").IsUnassigned());
}

// Each case is a bare Point geometry. One coordinate still gives a shape, at (0,0). A null
// component reads as 0. Exponents are read in both cases: 1.5e2 is 150 and 1E-3 is 0.001.
TEST(LayerJSON, PositionArities)
{
    const struct
    {
        const char* Coords;
        TGIS_Point3D Point;
    } cases[] = {
        {"[10,20]", {10, 20, 0, 0}},      {"[10]", {0, 0, 0, 0}},
        {"[10,20,30]", {10, 20, 30, 0}},  {"[10,20,30,40]", {10, 20, 30, 40}},
        {"[10,null,30]", {10, 0, 30, 0}}, {"[1.5e2,-0.25,1E-3,4]", {150, -0.25, 0.001, 4}},
    };
    for (const auto& c : cases) {
        auto l = OpenPath(QStringLiteral("{\"type\":\"Point\",\"coordinates\":%1}").arg(c.Coords));
        ASSERT_EQ(l->Items().Count(), 1) << c.Coords;
        EXPECT_EQ(l->Items()[0]->GetPoint3D(0, 0), c.Point) << c.Coords;
    }
}

// The expected counts include the closing point of each ring: the Polygon has two rings of 4
// points, 8 in all. In the multi-geometries the null entries add no points, so 2+3=5 for the lines
// and 4+4=8 for the polygons.
TEST(LayerJSON, EveryGeometryType)
{
    const struct
    {
        const char* Geometry;
        TGIS_ShapeType Type;
        int Parts;
        int Points;
    } cases[] = {
        {R"({"type":"MultiPoint","coordinates":[[1,2],[3,4],[5,6]]})", TGIS_ShapeType::MultiPoint,
         1, 3},
        {R"({"type":"LineString","coordinates":[[1,2],[3,4]]})", TGIS_ShapeType::Arc, 1, 2},
        {R"({"type":"MultiLineString","coordinates":[[[1,2],[3,4]],null,[[5,6],[7,8],[9,9]]]})",
         TGIS_ShapeType::Arc, 3, 5},
        {R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]})",
         TGIS_ShapeType::Polygon, 2, 8},
        {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],null,[[[5,5],[6,5],[6,6],[5,5]],null]]})",
         TGIS_ShapeType::Polygon, 3, 8},
    };
    for (const auto& c : cases) {
        auto l = OpenPath(QString::fromUtf8(c.Geometry));
        ASSERT_EQ(l->Items().Count(), 1) << c.Geometry;
        const TGIS_Shape* s = l->Items()[0];
        EXPECT_EQ(s->ShapeType(), c.Type) << c.Geometry;
        EXPECT_EQ(s->GetNumParts(), c.Parts) << c.Geometry;
        EXPECT_EQ(s->GetNumPoints(), c.Points) << c.Geometry;
    }
    auto poly = OpenPath(QString::fromUtf8(cases[3].Geometry));
    // Part 1 is the inner ring, and its point at index 2 is [2,2].
    EXPECT_EQ(poly->Items()[0]->GetPoint(1, 2), (TGIS_Point{2, 2}));
}

// The nested collection is flattened into shapes in text order, a point and then a line. The
// feature's properties are set only on the last of them.
TEST(LayerJSON, GeometryCollectionGivesPropertiesToItsLastShape)
{
    auto l = OpenPath(QStringLiteral(
        R"({"type":"Feature","geometry":{"type":"GeometryCollection","geometries":[)"
        R"({"type":"Point","coordinates":[1,2]},)"
        R"({"type":"GeometryCollection","geometries":[{"type":"LineString","coordinates":[[0,0],[1,1]]}]}]},)"
        R"("properties":{"name":"gc"}})"));
    ASSERT_EQ(l->Items().Count(), 2);
    EXPECT_EQ(l->Items()[0]->ShapeType(), TGIS_ShapeType::Point);
    EXPECT_EQ(l->Items()[1]->ShapeType(), TGIS_ShapeType::Arc);
    EXPECT_TRUE(l->Items()[0]->GetField("name").IsUnassigned());
    EXPECT_EQ(l->Items()[1]->GetField("name").AsString(), "gc");
}

// Open must not raise on any of these texts. Type names are matched as written ("point" is not
// "Point"), and a null type, an unknown type, a bare array and an unknown geometry type all leave
// no shape.
TEST(LayerJSON, UnrecognisedTypesGiveAnEmptyLayer)
{
    for (const char* text : {R"({"type":"point","coordinates":[1,2]})", R"({"type":null})",
                             R"({"type":"MultiSurface","coordinates":[]})", "[1,2,3]",
                             R"({"type":"Feature","geometry":{"type":"Circle"}})"}) {
        auto l = OpenPath(QString::fromUtf8(text));
        EXPECT_EQ(l->Items().Count(), 0) << text;
    }
}

// The "crs" member is placed right after the opening brace of an empty collection. "type" is read
// in either letter case ("EPSG" and "epsg"), and the code is read as a number or a text. For
// "URL", "url" is used before "href", so the result is 4674 and not 1. An unknown type or a
// missing "properties" gives 0.
TEST(LayerJSON, CoordinateSystemFromCrs)
{
    const struct
    {
        const char* Crs;
        int Epsg;
    } cases[] = {
        {R"({"type":"name","properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"}})", 4326},
        {R"({"type":"EPSG","properties":{"code":31983}})", 31983},
        {R"({"type":"epsg","properties":{"code":"3857"}})", 3857},
        {R"({"type":"link","properties":{"href":"EPSG:32723"}})", 32723},
        {R"({"type":"URL","properties":{"url":"urn:ogc:def:crs:EPSG::4674","href":"EPSG:1"}})",
         4674},
        {R"({"type":"OGC","properties":{"urn":"urn:ogc:def:crs:EPSG::3857"}})", 3857},
        {R"({"type":"other","properties":{"name":"EPSG:4326"}})", 0},
        {R"({"type":"name"})", 0},
    };
    for (const auto& c : cases) {
        auto l = OpenPath(
            FeatureCollection(QString()).insert(1, QStringLiteral("\"crs\":%1,").arg(c.Crs)));
        EXPECT_EQ(l->CS()->EPSG(), c.Epsg) << c.Crs;
    }
    // With both "crs" and "spatialReference" neither is read.
    auto both = OpenPath(QStringLiteral(
        R"({"crs":{"type":"EPSG","properties":{"code":3857}},"spatialReference":{"wkid":4326}})"));
    EXPECT_TRUE(GisIsUnknownCS(both->CS()));
}

// 250 features let the progress over features fire at 0, 100 and 200. Shakes whose end is 250 are
// counted as feature progress; the others are text progress.
TEST(LayerJSON, FeatureCollectionShakesTheBusyDisplayEveryHundredFeatures)
{
    QString features;
    for (int i = 0; i < 250; ++i)
        features += QStringLiteral("%1{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
                                   "\"coordinates\":[%2,1]}}")
                        .arg(i ? "," : "")
                        .arg(i);
    TGIS_Viewer viewer;
    QList<qint64> featureShakes;
    int textShakes = 0;
    QStringList captions;
    viewer.OnBusyPrepare = [&](void*, const QString& _caption) { captions << _caption; };
    viewer.OnBusyShake = [&](void*, qint64 _pos, qint64 _end, bool&) {
        if (_end == 250)
            featureShakes << _pos;
        else
            ++textShakes;
    };
    TGIS_LayerJSON l;
    l.SetName("parcels");
    l.SetViewer(&viewer);
    l.SetPath(FeatureCollection(features));
    l.Open();
    EXPECT_EQ(l.Items().Count(), 250);
    EXPECT_EQ(featureShakes, (QList<qint64>{0, 100, 200}));
    // The text shakes are expected once per 100 characters of the path: a text of 12345 characters
    // would give 123.
    EXPECT_EQ(textShakes, int(l.Path().size() / 100));
    // The layer's name appears in the first caption, and the second caption marks the loading step
    // that follows the read.
    EXPECT_EQ(captions, (QStringList{"Reading \"parcels\"", "Loading data"}));
    l.SetViewer(nullptr);
}

// The 50 point geometries make a text of about 1900 characters. The handler asks to stop once the
// position reaches 1000, and Open then returns normally with fewer than 50 shapes.
TEST(LayerJSON, StoppingTheParseKeepsWhatWasRead)
{
    QString features;
    for (int i = 0; i < 50; ++i)
        features += QStringLiteral("%1{\"type\":\"Point\",\"coordinates\":[%2,1]}")
                        .arg(i ? "," : "")
                        .arg(i);
    TGIS_Viewer viewer;
    viewer.OnBusyShake = [&](void*, qint64 _pos, qint64, bool& _abort) { _abort = _pos >= 1000; };
    TGIS_LayerJSON l;
    l.SetViewer(&viewer);
    l.SetPath(QStringLiteral("{\"type\":\"GeometryCollection\",\"geometries\":[") + features +
              QStringLiteral("]}"));
    l.Open();
    // The partial tree is the innermost level reached; nothing of it is a document.
    EXPECT_LT(l.Items().Count(), 50);
    l.SetViewer(nullptr);
}

// The text is 42 "[" and 42 "]" followed by "{}". The test expects the raised error to carry 42 as
// its reference code, and the layer must not stay locked after the failure.
TEST(LayerJSON, ParseErrorLeavesOpen)
{
    TGIS_LayerJSON l;
    l.SetPath(QString(42, QChar('[')) + QString(42, QChar(']')) + QStringLiteral("{}"));
    try {
        l.Open();
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.RefCode(), 42);
    }
    EXPECT_FALSE(l.IsLocked());
}

// The whole text must first give 2 shapes, so any later failure comes from the cut alone. Every
// prefix from 1 byte up to one short of the whole must raise the parse error and unlock the layer;
// none may open with part of the shapes.
TEST(LayerJSON, EveryCutOfAFileRaisesTheParseError)
{
    QTemporaryDir dir;
    const QByteArray whole =
        R"({"type":"FeatureCollection","features":[)"
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1.5,-2]},"properties":{"id":7,"name":"Lote 1"}},)"
        R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[[3,4],[5,6]]},"properties":{"ok":true}}]})";
    const QString path = dir.filePath("cut.geojson");
    WriteFile(path, whole);
    ASSERT_EQ(OpenPath(path)->Items().Count(), 2);
    for (int n = 1; n < whole.size(); ++n) {
        WriteFile(path, whole.left(n));
        TGIS_LayerJSON l;
        l.SetPath(path);
        try {
            l.Open();
            ADD_FAILURE() << "opened with " << l.Items().Count() << " shapes from "
                          << whole.left(n).toStdString();
        } catch (const EGIS_Exception& e) {
            EXPECT_TRUE(e.Message().startsWith("0139 Parse error")) << e.Message().toStdString();
        }
        EXPECT_FALSE(l.IsLocked());
    }
}

namespace {

/// A point feature at (_x, 1) with one property _name = _x.
QString PointFeature(int _x, const char* _name)
{
    // arg fills every "%1" with the same number, so PointFeature(3, "a") gives coordinates [3,1]
    // and properties {"a":3}.
    return QStringLiteral(
               R"({"type":"Feature","geometry":{"type":"Point","coordinates":[%1,1]},"properties":{"%2":%1}})")
        .arg(_x)
        .arg(QLatin1String(_name));
}

// Lists the X of each shape's first point in item order, which is enough to tell which of the
// features were kept.
QList<double> Xs(const TGIS_LayerJSON& _l)
{
    QList<double> xs;
    for (const TGIS_Shape* s : _l.Items())
        xs << s->GetPoint3D(0, 0).X;
    return xs;
}

// Lists the field names in the layer's field order.
QStringList FieldNames(const TGIS_LayerJSON& _l)
{
    QStringList names;
    for (const auto& f : _l.Fields())
        names << f->Name;
    return names;
}

} // namespace

// The cases break the text in four ways. chopped(3) removes the final "}]}", so the text ends
// inside a feature. "True" with a capital is not a literal. "} {" drops the comma between features
// (inside a feature no "}" is followed by ",{"). 5e999 is beyond the double range.
TEST(LayerJSON, ATextBrokenAfterSomeFeaturesLeavesTheLayerEmpty)
{
    // Features are read while the text is parsed: those read before the break
    // must not stay behind.
    const QString two = PointFeature(3, "a") + "," + PointFeature(4, "b") + ",";
    const struct
    {
        QString Text;
        const char* Reason;
    } cases[] = {
        {FeatureCollection(two + PointFeature(5, "c")).chopped(3), "unexpected end of text"},
        {FeatureCollection(two).replace("\"b\":4", "\"b\":True"), "unexpected character"},
        {FeatureCollection(two + PointFeature(5, "c")).replace("},{", "} {"),
         "unexpected character"},
        {FeatureCollection(two + PointFeature(5, "c")).replace("[5,1]", "[5e999,1]"),
         "number out of range"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.geojson");
    for (const auto& c : cases) {
        WriteFile(path, c.Text.toUtf8());
        TGIS_LayerJSON l;
        l.SetPath(path);
        try {
            l.Open();
            ADD_FAILURE() << "opened with " << l.Items().Count()
                          << " shapes: " << c.Text.toStdString();
        } catch (const EGIS_Exception& e) {
            EXPECT_TRUE(e.Message().startsWith("0139 Parse error")) << e.Message().toStdString();
            EXPECT_EQ(e.RefString(), c.Reason) << c.Text.toStdString();
        }
        // After each failure the shapes, fields and extent read from the earlier features must be
        // gone, and the layer must be neither locked nor opened.
        EXPECT_EQ(l.Items().Count(), 0) << c.Text.toStdString();
        EXPECT_EQ(l.FieldsCount(), 0) << c.Text.toStdString();
        EXPECT_TRUE(l.Extent().IsEmpty()) << c.Text.toStdString();
        EXPECT_FALSE(l.IsLocked());
        EXPECT_FALSE(l.IsOpened());
    }
}

// The four features make three shapes, because the null geometry gives none. They make five
// fields: lot, area, owner, ok and extra.
TEST(LayerJSON, ACollectionReadDuringTheParseMatchesOneReadFromItsTree)
{
    // With "type" after "features" the collection is known only at its end
    // and is read from the whole tree; both must give the same layer.
    const QString features =
        R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,3],[0,0]],[[1,1],[2,1],[1,2],[1,1]]]},"properties":{"lot":12,"area":1.5,"owner":"Ana","ok":true}},)"
        R"({"type":"Feature","geometry":null,"properties":{"extra":"x"}},)"
        R"({"type":"Feature","geometry":{"type":"MultiPolygon","coordinates":[[[[5,5],[6,5],[6,6],[5,5]]],[[[7,7],[8,7],[8,8],[7,7]]]]},"properties":{"lot":"B-2","owner":null}},)"
        R"({"type":"Feature","geometry":{"type":"MultiLineString","coordinates":[[[9,9],[10,10]],[[11,11],[12,12],[13,13]]]},"properties":{"lot":9007199254740993}})";
    auto streamed = OpenPath(FeatureCollection(features));
    auto whole =
        OpenPath(QStringLiteral(R"({"features":[%1],"type":"FeatureCollection"})").arg(features));
    ASSERT_EQ(streamed->Items().Count(), 3);
    ASSERT_EQ(whole->Items().Count(), 3);
    // Both layers must add the fields in the same order and with the same types, so the two ways
    // of reading agree field by field.
    EXPECT_EQ(FieldNames(*streamed), FieldNames(*whole));
    EXPECT_EQ(FieldNames(*streamed).size(), 5);
    for (int f = 0; f < streamed->FieldsCount(); ++f)
        EXPECT_EQ(streamed->FieldInfo(f)->FieldType, whole->FieldInfo(f)->FieldType) << f;
    for (int i = 0; i < 3; ++i) {
        const TGIS_Shape* a = streamed->Items()[i];
        const TGIS_Shape* b = whole->Items()[i];
        EXPECT_EQ(a->Uid(), b->Uid());
        EXPECT_EQ(a->ShapeType(), b->ShapeType()) << i;
        ASSERT_EQ(a->GetNumParts(), b->GetNumParts()) << i;
        for (int p = 0; p < a->GetNumParts(); ++p) {
            ASSERT_EQ(a->GetPartSize(p), b->GetPartSize(p)) << i;
            for (int k = 0; k < a->GetPartSize(p); ++k)
                EXPECT_EQ(a->GetPoint3D(p, k), b->GetPoint3D(p, k)) << i;
        }
        for (int f = 0; f < streamed->FieldsCount(); ++f)
            EXPECT_EQ(a->GetFieldByIndex(f).AsString(), b->GetFieldByIndex(f).AsString()) << i;
    }
    // The fourth feature's "lot" is 2^53+1, and it must keep every digit when read during the
    // parse.
    EXPECT_EQ(streamed->Items()[2]->GetField("lot").AsInt64(), 9007199254740993);
    // The polygon's outer and inner rings have 4 points each, closing points included.
    EXPECT_EQ(streamed->Items()[0]->GetNumPoints(), 8);
}

// Each case repeats a member and expects only the last value to count. Features from an overridden
// "features" leave neither shapes nor fields. A later "type" of "Topology" empties the layer, and
// a later "FeatureCollection" restores it.
TEST(LayerJSON, DuplicateMembersOfACollectionReadAsTheirLastValue)
{
    const QString p1 = PointFeature(1, "a"), p2 = PointFeature(2, "b"), p3 = PointFeature(3, "b");
    const struct
    {
        QString Text;
        QList<double> Xs;
        QStringList Fields;
    } cases[] = {
        {QStringLiteral(R"({"type":"FeatureCollection","features":[%1],"features":[%2,%3]})")
             .arg(p1, p2, p3),
         {2, 3},
         {"b"}},
        {QStringLiteral(R"({"type":"FeatureCollection","features":[%1,%2],"features":[%3]})")
             .arg(p1, p2, p3),
         {3},
         {"b"}},
        {QStringLiteral(R"({"type":"FeatureCollection","features":[%1,%2],"type":"Topology"})")
             .arg(p1, p2),
         {},
         {}},
        {QStringLiteral(
             R"({"type":"FeatureCollection","features":[%1],"features":0,"features":[]})")
             .arg(p1),
         {},
         {}},
        {QStringLiteral(R"({"type":"Topology","type":"FeatureCollection","features":[%1,%2]})")
             .arg(p1, p2),
         {1, 2},
         {"a", "b"}},
        {QStringLiteral(R"({"features":{"x":%1},"type":"FeatureCollection","features":[%2]})")
             .arg(p1, p3),
         {3},
         {"b"}},
    };
    for (const auto& c : cases) {
        auto l = OpenPath(c.Text);
        EXPECT_EQ(Xs(*l), c.Xs) << c.Text.toStdString();
        EXPECT_EQ(FieldNames(*l), c.Fields) << c.Text.toStdString();
        if (!c.Xs.isEmpty()) {
            // The first shape's Uid is 1 even when features read earlier were discarded, so
            // discarded features use up no Uids.
            EXPECT_EQ(l->Items()[0]->Uid(), 1) << c.Text.toStdString();
        }
    }
}

// Each feature here is about 95 characters, so about ten are complete when the position reaches
// 1000. Only the value of the level the parse was in is read, which gives at most one shape.
TEST(LayerJSON, StoppingTheParseOfACollectionReadsOnlyThePartialTree)
{
    QString features;
    for (int i = 0; i < 50; ++i)
        features += (i ? "," : "") + PointFeature(i + 1, "n");
    TGIS_Viewer viewer;
    viewer.OnBusyShake = [&](void*, qint64 _pos, qint64, bool& _abort) { _abort = _pos >= 1000; };
    TGIS_LayerJSON l;
    l.SetViewer(&viewer);
    l.SetPath(FeatureCollection(features));
    l.Open();
    // Ten features were complete at the stop; what is read is the value of the
    // level the parse was in, at most one shape.
    EXPECT_LE(l.Items().Count(), 1);
    l.SetViewer(nullptr);
}

TEST(LayerJSON, FilesAreReadAsUtf8WithAnAnsiFallback)
{
    QTemporaryDir dir;
    const QString utf8 = dir.filePath("utf8.geojson");
    const QString ansi = dir.filePath("ansi.json");
    WriteFile(
        utf8,
        "\xEF\xBB\xBF{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2]},"
        "\"properties\":{\"name\":\"S\xC3\xA3o Jo\xC3\xA3o \xE2\x82\xAC\"}}");
    // The name of the second ANSI file replaces the five characters of ".json" in "ansi.json",
    // which gives "ansi2.json".
    WriteFile(ansi.left(ansi.size() - 5) + "2.json",
              "{\"type\":\"Feature\",\"geometry\":"
              "{\"type\":\"Point\",\"coordinates\":[1,2]},\"properties\":{\"name\":\"\xB9\xBF\"}}");
    WriteFile(ansi, "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2]},"
                    "\"properties\":{\"name\":\"S\xE3o Jo\xE3o\"}}");
    // The UTF-8 file starts with a byte-order mark, which must not reach the parse. Its name must
    // come back with the accented letters and the euro sign.
    auto a = OpenPath(utf8);
    ASSERT_EQ(a->Items().Count(), 1);
    EXPECT_EQ(a->Items()[0]->GetField("name").AsString(),
              QStringLiteral("S\u00e3o Jo\u00e3o \u20ac"));
    // A layer read from a file has a valid age.
    EXPECT_TRUE(a->Age().isValid());
    auto b = OpenPath(ansi);
    ASSERT_EQ(b->Items().Count(), 1);
    EXPECT_EQ(b->Items()[0]->GetField("name").AsString(), QStringLiteral("S\u00e3o Jo\u00e3o"));
    // The fallback follows the ANSI code page setting.
    const int saved = core::AnsiCodePage();
    // The code page is set only around this one open and restored right after it, so the later
    // tests read with the previous setting.
    core::SetAnsiCodePage(1250);
    auto pl = OpenPath(ansi.left(ansi.size() - 5) + "2.json");
    core::SetAnsiCodePage(saved);
    ASSERT_EQ(pl->Items().Count(), 1);
    EXPECT_EQ(pl->Items()[0]->GetField("name").AsString(), QStringLiteral("\u0105\u017c"));
    // Text given as the path arrives unchanged.
    auto c = OpenPath(
        QStringLiteral("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
                       "\"coordinates\":[1,2]},\"properties\":{\"n\":\"\u0142\u00f3d\u017a\"}}"));
    EXPECT_EQ(c->Items()[0]->GetField("n").AsString(), QStringLiteral("\u0142\u00f3d\u017a"));
}

// The folder name holds braces, yet the path names an existing file, so it is read as a file
// rather than as JSON text.
TEST(LayerJSON, AnExistingFileWhoseNameHoldsABraceIsAFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("{guid-1234}");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/points.geojson";
    WriteFile(path, R"({"type":"Point","coordinates":[7,8]})");
    auto l = OpenPath(path);
    ASSERT_EQ(l->Items().Count(), 1);
    EXPECT_EQ(l->Items()[0]->GetPoint(0, 0), (TGIS_Point{7, 8}));
}

TEST(LayerJSON, UpperCaseSchemeIsAFileName)
{
    // Not fetched: without "{" and with a ".json" extension it names a file.
    TGIS_LayerJSON l;
    // An upper-case scheme is not taken as an address. Since no file has this name, Open raises.
    l.SetPath(QStringLiteral("HTTP://127.0.0.1:1/missing.json"));
    EXPECT_THROW(l.Open(), core::Exception);
}

TEST(LayerJSON, StreamIsReadUpToItsFirstZeroByte)
{
    // The array length includes the bytes after the zero, so "garbage" does reach the stream. The
    // layer must stop at the zero byte and read only the point.
    core::TMemoryStream strm(QByteArray("{\"type\":\"Point\",\"coordinates\":[3,4]}\0garbage", 45));
    TGIS_LayerJSON l;
    l.SetPath(QStringLiteral("feature-info"));
    l.SetStream(&strm);
    l.Open();
    ASSERT_EQ(l.Items().Count(), 1);
    EXPECT_EQ(l.Items()[0]->GetPoint(0, 0), (TGIS_Point{3, 4}));
    // A path that is neither JSON text nor an existing file, with no stream set, opens without
    // raising and leaves the layer empty.
    TGIS_LayerJSON none;
    none.SetPath(QStringLiteral("nothing"));
    none.Open();
    EXPECT_EQ(none.Items().Count(), 0);
}

TEST(LayerJSON, FilesSmallAndLargeAreReadWholeUpToTheirFirstZeroByte)
{
    // Large files are read into memory of their own: the same bytes must
    // arrive, up to the first zero byte, at every size.
    auto collection = [](int _padding) {
        QByteArray x = R"({"type":"FeatureCollection","features":[)";
        for (int i = 0; i < 3; ++i)
            x +=
                QStringLiteral(
                    R"(%1{"type":"Feature","geometry":{"type":"Point","coordinates":[%2,-%2]},"properties":{"n":%2,"pad":"%3"}})")
                    .arg(i ? "," : "")
                    .arg(i + 7)
                    .arg(QString(_padding, QChar('a' + i)))
                    .toUtf8();
        return x + "]}";
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("sized.geojson");
    // A padding of 3 << 20 is 3145728 characters per feature, about 9 MiB in all, which takes the
    // file through the path for large files.
    for (int padding : {10, 3 << 20}) {
        const QByteArray whole = collection(padding);
        const struct
        {
            QByteArray Bytes;
            int Shapes; // -1: the parse error
        } cases[] = {
            {whole, 3},
            {whole + QByteArray("\0{\"junk", 7), 3},
            {whole.left(whole.size() / 2) + '\0' + whole.mid(whole.size() / 2), -1},
        };
        for (const auto& c : cases) {
            WriteFile(path, c.Bytes);
            TGIS_LayerJSON l;
            l.SetPath(path);
            if (c.Shapes < 0) {
                EXPECT_THROW(l.Open(), EGIS_Exception) << c.Bytes.size();
                continue;
            }
            l.Open();
            ASSERT_EQ(l.Items().Count(), c.Shapes) << c.Bytes.size();
            // The third feature is i=2, so its point is (9,-9) and its pad is made only of "c".
            EXPECT_EQ(l.Items()[2]->GetPoint(0, 0), (TGIS_Point{9, -9}));
            const QString pad = l.Items()[2]->GetField("pad").AsString();
            EXPECT_EQ(pad.size(), padding);
            EXPECT_EQ(pad.count(QChar('c')), padding);
        }
    }
}

// A local server answers both requests. The first body is UTF-8 and must be decoded. The second
// body is a valid point, but its status is 404, so it must give no shape.
TEST(LayerJSON, WebAddresses)
{
    support::HttpServer server;
    server.SetReply(
        "/ok.geojson",
        {200, QByteArray("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
                         "[5,6]},\"properties\":{\"s\":\"\xC3\xA9\"}}")});
    server.SetReply("/missing.geojson",
                    {404, QByteArray("{\"type\":\"Point\",\"coordinates\":[1,1]}")});
    auto ok = OpenPath(server.Url("/ok.geojson"));
    ASSERT_EQ(ok->Items().Count(), 1);
    EXPECT_EQ(ok->Items()[0]->GetField("s").AsString(), QStringLiteral("\u00e9"));
    auto missing = OpenPath(server.Url("/missing.geojson"));
    EXPECT_EQ(missing->Items().Count(), 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2);
    // Both requests are recorded in order, and the first must send a user agent holding the
    // expected name.
    EXPECT_TRUE(requests[0].Headers.value("user-agent").contains("gisWP"));
}

TEST(LayerJSON, ProjectFilesOpenTheLayer)
{
    QTemporaryDir dir;
    WriteFile(
        dir.filePath("lotes.geojson"),
        R"({"type":"FeatureCollection","crs":{"type":"EPSG","properties":{"code":31983}},"features":[)"
        R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[330000,7390000],[330010,7390000],[330010,7390010],[330000,7390000]]]},"properties":{"id":1001}},)"
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[330005,7390005]},"properties":{"id":1002}}]})");
    // The project refers to the GeoJSON file by a path relative to the project's own folder.
    WriteFile(dir.filePath("city.gisgp"),
              "[GIS]\r\n\r\n[GIS Layer1]\r\nName=lotes\r\nPath=lotes.geojson\r\n");
    TGIS_Viewer viewer;
    viewer.SetCanvasSize(QSize(200, 100));
    viewer.Open(dir.filePath("city.gisgp"));
    auto* layer = dynamic_cast<TGIS_LayerJSON*>(viewer.Get("lotes"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->DriverName(), "GP-JSON");
    ASSERT_EQ(layer->Items().Count(), 2);
    EXPECT_EQ(layer->Items()[1]->GetField("id").AsInteger(), 1002);
    // The coordinate system comes from the collection's "crs" member, read through the project
    // just as in a direct open.
    EXPECT_EQ(layer->CS()->EPSG(), 31983);
}
