// The GeoJSON writer: headers, features and properties, atomic replacement of
// the file, Build, SaveData, path recognition and registration, and what it
// writes read back by a strict JSON parser and by GDAL/OGR.

#include "GisFileJSON.h"
#include "GisLayerJSON.h"
#include "core/CodePage.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "gis/GisCS.h"
#include "gis/GisLayerRegistry.h"
#include "gis/GisViewer.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

#if FPC_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#if FPC_HAVE_GDAL
#include <ogr_api.h>
#include <ogr_srs_api.h>
#endif

namespace {

// Reads a whole file; a file that cannot be opened gives an empty array, so the comparisons that
// follow simply fail.
QByteArray ReadAll(const QString& _path)
{
    QFile f(_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// A layer with three shapes of three kinds and a field of each type.
std::unique_ptr<TGIS_LayerVector> SampleLayer()
{
    auto src = std::make_unique<TGIS_LayerVector>();
    src->SetName("sample");
    src->AddField("name", TGIS_FieldType::String, 20, 0);
    src->AddField("count", TGIS_FieldType::Number, 10, 0);
    src->AddField("area", TGIS_FieldType::Float, 12, 4);
    src->AddField("ok", TGIS_FieldType::Boolean, 1, 0);
    src->AddField("day", TGIS_FieldType::Date, 10, 0);

    // The point sets every field, the arc only name and count, and the polygon only ok and area,
    // so each type also appears unset in the output.
    TGIS_Shape* p = src->CreateShape(TGIS_ShapeType::Point);
    p->AddPoint({-46.633308333333336, -23.550519999999999});
    // The name mixes non-ASCII letters, a quote, a slash, a backslash, a newline, a tab and
    // U+0001, each with its own escape in the file.
    p->SetField("name", QStringLiteral("Pra\u00e7a \"S\u00e9\" / centro\\\n\ttab\u0001"));
    p->SetField("count", 41);
    p->SetField("area", 0.1 + 0.2);
    // 0.1 + 0.2 is 0.30000000000000004 as a double, which checks that the shortest round-trip
    // digits are written.
    p->SetField("ok", true);
    // A time of day is set so the output shows it dropped: only 2024-02-29 is written.
    p->SetField("day", QDateTime(QDate(2024, 2, 29), QTime(13, 5)));

    TGIS_Shape* a = src->CreateShape(TGIS_ShapeType::Arc);
    // 1.0000000000000002 is the double just above 1; only all 17 significant digits keep it
    // distinct from 1.
    a->AddPoint({1.0000000000000002, 2});
    a->AddPoint({3, 4.5});
    a->SetField("name", QStringLiteral("line"));
    a->SetField("count", 7);

    TGIS_Shape* g = src->CreateShape(TGIS_ShapeType::Polygon);
    for (TGIS_Point pt :
         {TGIS_Point{10, 10}, TGIS_Point{20, 10}, TGIS_Point{20, 20}, TGIS_Point{10, 10}})
        g->AddPoint(pt);
    g->SetField("ok", false);
    g->SetField("area", 1e-7);
    return src;
}

/// Exports _src into a new GeoJSON file at _path and returns the layer.
std::unique_ptr<TGIS_LayerJSON> Export(TGIS_LayerVector& _src, const QString& _path,
                                       TGIS_ShapeType _type = TGIS_ShapeType::Unknown)
{
    auto out = std::make_unique<TGIS_LayerJSON>();
    out->SetName("out");
    out->SetPath(_path);
    // GisWholeWorld() as the extent keeps every shape, type Unknown keeps every type and the empty
    // QString is the scope; after import the layer holds what it reads back from the file, which
    // the round-trip tests inspect.
    out->ImportLayer(&_src, GisWholeWorld(), _type, QString(), false);
    return out;
}

} // namespace

// Each case writes an empty source layer, so the file is the header plus "]}": no CS gives crs
// type none, EPSG 4326 the CRS84 URN and 3857 its EPSG URN.
TEST(LayerJSONWriter, HeaderFollowsTheCoordinateSystem)
{
    QTemporaryDir dir;
    const struct
    {
        int Epsg;
        const char* Header;
    } cases[] = {
        {0, R"({"type":"FeatureCollection","crs":{"type":"none","properties":{}},"features":[)"},
        {4326,
         R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"}},"features":[)"},
        {3857,
         R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::3857"}},"features":[)"},
    };
    for (const auto& c : cases) {
        TGIS_LayerVector src;
        const QString path = dir.filePath(QStringLiteral("h%1.geojson").arg(c.Epsg));
        TGIS_LayerJSON out;
        out.SetPath(path);
        if (c.Epsg)
            out.SetCSByEPSG(c.Epsg);
        out.ImportLayer(&src, GisWholeWorld(), TGIS_ShapeType::Unknown, QString(), false);
        EXPECT_EQ(ReadAll(path), QByteArray(c.Header) + "]}") << c.Epsg;
        // The layer's CS after export comes from re-reading the header, so 4326 must come back
        // from the CRS84 name.
        EXPECT_EQ(out.CS()->EPSG(), c.Epsg) << "read back from its own header";
    }
}

TEST(LayerJSONWriter, FeaturesAndProperties)
{
    QTemporaryDir dir;
    auto src = SampleLayer();
    const QString path = dir.filePath("sample.geojson");
    Export(*src, path);
    const QByteArray bytes = ReadAll(path);
    // One line, UTF-8, ids as strings of the uid.
    EXPECT_FALSE(bytes.contains('\n'));
    // Ids are the source uids written as text: "1" for the point and "3" for the polygon.
    EXPECT_TRUE(bytes.contains("\"id\":\"1\""));
    EXPECT_TRUE(bytes.contains("\"id\":\"3\""));
    EXPECT_TRUE(bytes.contains("Pra\xC3\xA7"
                               "a \\\"S\xC3\xA9\\\" \\/ centro\\\\\\n\\ttab\\u0001"));
    EXPECT_TRUE(bytes.contains("\"count\":41,"));
    EXPECT_TRUE(bytes.contains("\"area\":0.30000000000000004,"));
    // The Date field is written as a date only, without the time.
    EXPECT_TRUE(bytes.contains("\"ok\":true,\"day\":\"2024-02-29\""));
    // Unset numbers are null, an unset text is empty.
    EXPECT_TRUE(
        bytes.contains("\"name\":\"\",\"count\":null,\"area\":1e-07,\"ok\":false,\"day\":null"));
    // The arc's x keeps all 17 significant digits.
    EXPECT_TRUE(bytes.contains("[1.0000000000000002,2]"));
}

TEST(LayerJSONWriter, IntegerFieldsKeepTheirDigitsAndRoundToTheirDecimals)
{
    QTemporaryDir dir;
    // Number fields round to Decimals and drop trailing zeros: 3.14159 to 2 gives 3.14, the ties
    // 0.125 and 2.5 go to the even neighbours 0.12 and 2, and -20.5 with 3 decimals stays -20.5;
    // 1e15+0.25 is exact in a double and keeps both decimals, 1e20 takes exponent form, text
    // digits such as 2^53+1, which no double holds, stay as given, and Int64 extremes keep every
    // digit.
    const struct
    {
        TGIS_FieldType Type;
        int Decimals;
        core::Variant Value;
        const char* Written;
    } cases[] = {
        {TGIS_FieldType::Number, 2, core::Variant(3.14159), "3.14"},
        {TGIS_FieldType::Number, 0, core::Variant(2.5), "2"}, // halves to even
        {TGIS_FieldType::Number, 0, core::Variant(3.5), "4"},
        {TGIS_FieldType::Number, 2, core::Variant(0.125), "0.12"},
        {TGIS_FieldType::Number, 2, core::Variant(1e15 + 0.25), "1000000000000000.25"},
        {TGIS_FieldType::Number, 3, core::Variant(-20.5), "-20.5"},
        {TGIS_FieldType::Number, 2, core::Variant(1e20), "1e+20"},
        {TGIS_FieldType::Number, 0, core::Variant(QStringLiteral("9007199254740993")),
         "9007199254740993"},
        {TGIS_FieldType::Int64, 0, core::Variant(std::numeric_limits<qint64>::max()),
         "9223372036854775807"},
        {TGIS_FieldType::Int64, 0, core::Variant(std::numeric_limits<qint64>::min()),
         "-9223372036854775808"},
        {TGIS_FieldType::Int64, 0, core::Variant(QStringLiteral("-9007199254740995")),
         "-9007199254740995"},
    };
    int k = 0;
    for (const auto& c : cases) {
        TGIS_LayerVector src;
        src.AddField("v", c.Type, 20, c.Decimals);
        TGIS_Shape* s = src.CreateShape(TGIS_ShapeType::Point);
        s->AddPoint({1, 2});
        s->SetField("v", c.Value);
        const QString path = dir.filePath(QStringLiteral("n%1.geojson").arg(k++));
        Export(src, path);
        // v is the only property, so its value is followed directly by the braces closing
        // properties and feature.
        const QByteArray expected = QByteArray("\"properties\":{\"v\":") + c.Written + "}}";
        EXPECT_TRUE(ReadAll(path).contains(expected)) << c.Written << "\n"
                                                      << ReadAll(path).toStdString();
    }
}

// Deleting "b" after values were set leaves "a" the last property, and the writer must close the
// object right after it.
TEST(LayerJSONWriter, DeletedLastFieldLeavesNoTrailingComma)
{
    QTemporaryDir dir;
    TGIS_LayerJSON l;
    l.SetPath(dir.filePath("d.geojson"));
    l.AddField("a", TGIS_FieldType::Number, 10, 0);
    l.AddField("b", TGIS_FieldType::String, 5, 0);
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Point);
    s->AddPoint({1, 2});
    s->SetField("a", 5);
    s->SetField("b", QStringLiteral("x"));
    l.DeleteField("b");
    // SaveData writes the in-memory layer to the path set at the start.
    l.SaveData();
    EXPECT_TRUE(ReadAll(l.Path()).contains("\"properties\":{\"a\":5}}"));
}

TEST(LayerJSONWriter, OnlyTheAskedShapeTypeIsWritten)
{
    QTemporaryDir dir;
    TGIS_LayerVector src;
    for (int i = 0; i < 5; ++i) {
        // Even i gives a Point and odd i a Polygon, so the polygons are the shapes with uids 2 and
        // 4.
        TGIS_Shape* s = src.CreateShape(i % 2 ? TGIS_ShapeType::Polygon : TGIS_ShapeType::Point);
        s->AddPoint({double(i), 0});
        s->AddPoint({double(i), 1});
        s->AddPoint({double(i) + 1, 1});
    }
    const QString path = dir.filePath("poly.geojson");
    auto out = Export(src, path, TGIS_ShapeType::Polygon);
    const QByteArray bytes = ReadAll(path);
    EXPECT_EQ(bytes.count("\"type\":\"Feature\""), 2);
    // Skipped points leave no empty separator: feature 2 is followed directly by feature 4.
    EXPECT_TRUE(bytes.contains("}},{\"type\":\"Feature\",\"id\":\"4\""));
    EXPECT_FALSE(bytes.contains(",,"));
    // The layer read back holds only the two written polygons.
    EXPECT_EQ(out->Items().Count(), 2);
}

TEST(LayerJSONWriter, ReadBackGivesTheFieldKindsOfTheValues)
{
    QTemporaryDir dir;
    auto src = SampleLayer();
    auto back = Export(*src, dir.filePath("rt.geojson"));
    ASSERT_EQ(back->Items().Count(), 3);
    // Field kinds come from the written values: the date is text, so day reads back as a String,
    // while true and false restore Boolean.
    auto type = [&](const char* _n) { return back->FieldInfo(back->FindField(_n))->FieldType; };
    EXPECT_EQ(type("name"), TGIS_FieldType::String);
    EXPECT_EQ(type("count"), TGIS_FieldType::Number);
    EXPECT_EQ(type("area"), TGIS_FieldType::Float);
    EXPECT_EQ(type("ok"), TGIS_FieldType::Boolean);
    EXPECT_EQ(type("day"), TGIS_FieldType::String);
    const TGIS_Shape* p = back->Items()[0];
    // Coordinates and 0.1 + 0.2 must come back bit for bit, not only close.
    EXPECT_EQ(p->GetPoint(0, 0), (TGIS_Point{-46.633308333333336, -23.550519999999999}));
    EXPECT_EQ(p->GetField("name").AsString(),
              QStringLiteral("Pra\u00e7a \"S\u00e9\" / centro\\\n\ttab\u0001"));
    EXPECT_EQ(p->GetField("area").AsDouble(), 0.1 + 0.2);
    EXPECT_EQ(back->Items()[1]->GetPoint(0, 0).X, 1.0000000000000002);
    EXPECT_EQ(back->Items()[2]->GetField("area").AsDouble(), 1e-7);
    EXPECT_EQ(back->Items()[2]->ShapeType(), TGIS_ShapeType::Polygon);
}

TEST(LayerJSONWriter, OutputIsUtf8WhateverTheAnsiCodePage)
{
    QTemporaryDir dir;
    // The ANSI code page is global; Windows-1252 cannot hold these Polish or Japanese letters, and
    // the saved page is restored right after the export so later tests see it.
    const int saved = core::AnsiCodePage();
    core::SetAnsiCodePage(core::CpWindows1252);
    TGIS_LayerVector src;
    src.AddField("name", TGIS_FieldType::String, 10, 0);
    TGIS_Shape* s = src.CreateShape(TGIS_ShapeType::Point);
    s->AddPoint({1, 1});
    const QString text = QStringLiteral("\u0141\u00f3d\u017a \u6771\u4eac");
    s->SetField("name", text);
    auto back = Export(src, dir.filePath("u.geojson"));
    core::SetAnsiCodePage(saved);
    // The raw file must contain the text's UTF-8 bytes, and reading it back must give the same
    // string.
    EXPECT_TRUE(ReadAll(back->Path()).contains(text.toUtf8()));
    EXPECT_EQ(back->Items()[0]->GetField("name").AsString(), text);
}

TEST(LayerJSONWriter, BuildWritesAnEmptyCollectionAndRefusesAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.geojson");
    TGIS_LayerJSON l;
    // Build on a new path writes an empty collection at once, with crs type none since no CS is
    // set.
    l.Build(path, GisWholeWorld(), TGIS_ShapeType::Polygon, TGIS_DimensionType::XY);
    EXPECT_EQ(
        ReadAll(path),
        QByteArray(
            R"({"type":"FeatureCollection","crs":{"type":"none","properties":{}},"features":[]})"));
    TGIS_LayerJSON again;
    try {
        again.Build(path, GisWholeWorld(), TGIS_ShapeType::Polygon, TGIS_DimensionType::XY);
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        // A second Build on the now existing file is refused with this message.
        EXPECT_EQ(e.Message(), QStringLiteral("0033 File \"%1\" already exist").arg(path));
    }
}

TEST(LayerJSONWriter, SaveDataKeepsABackupAndReadsTheNewFileBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("edit.geojson");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray original =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"label":"old"}},{"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"label":"two"}}]})";
    f.write(original);
    f.close();
    TGIS_LayerJSON l;
    l.SetPath(path);
    l.Open();
    ASSERT_EQ(l.Items().Count(), 2);
    l.Items()[0]->SetField("label", QStringLiteral("new"));
    // A changed field marks the layer as needing a save.
    EXPECT_TRUE(l.MustSave());
    l.SaveData();
    EXPECT_FALSE(l.IsModified());
    // The file as it was is kept under the backup name, byte for byte, and the temporary file used
    // while writing is gone.
    EXPECT_EQ(ReadAll(core::BackupFileName(path)), original);
    EXPECT_FALSE(QFile::exists(core::TempFileName(path)));
    // After saving, the layer is read again from the new file: both shapes, the edited label and
    // the untouched one.
    ASSERT_EQ(l.Items().Count(), 2);
    EXPECT_EQ(l.Items()[0]->GetField("label").AsString(), "new");
    EXPECT_EQ(l.Items()[1]->GetField("label").AsString(), "two");
}

TEST(LayerJSONWriter, AStoppedSaveKeepsTheFileAndTheEdits)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.geojson");
    const QByteArray original = R"({"type":"Point","coordinates":[1,2]})";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    // The viewer supplies the OnBusyShake callback that the save calls; setting _abort stops it.
    TGIS_Viewer viewer;
    TGIS_LayerJSON l;
    l.SetPath(path);
    l.SetViewer(&viewer);
    l.Open();
    for (int i = 0; i < 3; ++i)
        l.CreateShape(TGIS_ShapeType::Point)->AddPoint({double(10 + i), 5});
    bool stop = true;
    // While stop is true every progress call asks to abort, so the first SaveData stops before
    // replacing the file.
    viewer.OnBusyShake = [&](void*, qint64, qint64, bool& _abort) { _abort = stop; };
    l.SaveData();
    // A stopped save leaves the original file and no temporary file, and keeps the one read shape
    // plus three new ones, still modified.
    EXPECT_EQ(ReadAll(path), original);
    EXPECT_FALSE(QFile::exists(core::TempFileName(path)));
    EXPECT_EQ(l.Items().Count(), 4);
    EXPECT_TRUE(l.IsModified());
    stop = false;
    // With stop cleared the same save completes and the layer is no longer modified.
    l.SaveData();
    EXPECT_EQ(l.Items().Count(), 4);
    EXPECT_FALSE(l.IsModified());
    l.SetViewer(nullptr);
}

TEST(LayerJSONWriter, AFailedWriteNamesTheFileAndLosesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("busy.geojson");
    const QByteArray original = R"({"type":"Point","coordinates":[1,2]})";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    TGIS_LayerJSON l;
    l.SetPath(path);
    l.Open();
    l.CreateShape(TGIS_ShapeType::Point)->AddPoint({5, 6});
    // The loop over the shapes fails half-way (a scope that cannot be read).
    try {
        // The layer is imported into its own file with the scope "((", which cannot be parsed; the
        // error comes while the shapes are being written.
        l.ImportLayer(&l, GisWholeWorld(), TGIS_ShapeType::Unknown, QStringLiteral("(("), false);
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        // The message names the failed write and the file and then carries the cause; any other
        // exception type fails the test.
        EXPECT_TRUE(e.Message().startsWith("0032 Error during writing file \""))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("busy.geojson")) << e.Message().toStdString();
        // The cause follows: the scope that could not be read.
        EXPECT_TRUE(e.Message().contains("0110 Invalid parameter \"((\""))
            << e.Message().toStdString();
    } catch (const core::Exception& e) {
        FAIL() << e.Message().toStdString();
    }
    // The file is untouched, the temporary file removed, and both shapes and the modified flag
    // remain.
    EXPECT_EQ(ReadAll(path), original);
    EXPECT_FALSE(QFile::exists(core::TempFileName(path)));
    EXPECT_EQ(l.Items().Count(), 2);
    EXPECT_TRUE(l.IsModified());
}

TEST(LayerJSONWriter, ReadOnlyPathsAreRefused)
{
    TGIS_LayerJSON l;
    // A directory that cannot exist under /proc makes the target unwritable.
    l.SetPath(QStringLiteral("/proc/fpc-no-such-dir/x.geojson"));
    TGIS_LayerVector src;
    try {
        l.ImportLayer(&src, GisWholeWorld(), TGIS_ShapeType::Unknown, QString(), false);
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        // ImportLayer refuses with 0086, naming the layer path.
        EXPECT_TRUE(e.Message().startsWith(
            "0086 Layer \"/proc/fpc-no-such-dir/x.geojson\" can not be saved"));
    }
}

// True for .json or .geojson in any case, for f=json or f=geojson in a query, for %2E in place of
// the dot and for a Storage=JSON configuration text; json in a folder name, in another parameter
// or in a longer extension does not count, nor the lower-case Storage=json even with a .json path,
// nor f=pjson.
TEST(LayerJSONWriter, PreRecognize)
{
    const struct
    {
        const char* Path;
        bool Json;
    } cases[] = {
        {"C:\\data\\lotes.GeoJson", true},
        {"/srv/x.json", true},
        {"/srv/x.json?SERVICE=x", true},
        {"http://host/api/query?where=1&f=GeoJSON", true},
        {"http://host/api/query?f=json", true},
        {"http://host/get?file=parcels%2Ejson", true},
        {"Storage=JSON\r\nPath=x", true},
        {"/srv/x.xml", false},
        {"http://host/json/layer.xml?SERVICE=WMS", false},
        {"http://host/wms?INFO_FORMAT=application/json", false},
        {"http://host/x.geojsonx", false},
        {"Storage=json\r\nPath=x.json", false},
        {"http://host/api?f=pjson", false},
    };
    TGIS_LayerJSON l;
    for (const auto& c : cases) {
        QString np = QStringLiteral("unchanged");
        EXPECT_EQ(l.PreRecognize(QString::fromUtf8(c.Path), np), c.Json) << c.Path;
        // Recognition never changes the second argument.
        EXPECT_EQ(np, "unchanged");
    }
}

TEST(LayerJSONWriter, RegistryMakesTheLayerForJsonPaths)
{
    // The layer is found in the registry by its driver name.
    const auto regs = RegisteredLayers();
    auto reg = std::find_if(regs.begin(), regs.end(), [](const TGIS_RegisteredLayer& r) {
        return r.DriverName == "GP-JSON";
    });
    ASSERT_NE(reg, regs.end());
    EXPECT_EQ(reg->Description, "GeoJSON");
    // Extensions are listed with their dots, and Create is among the supported operations.
    EXPECT_EQ(reg->Extensions, (QStringList{".json", ".geojson"}));
    EXPECT_EQ(reg->Priority, 110);
    EXPECT_EQ(reg->LayerType, TGIS_RegisteredLayerType::Vector);
    EXPECT_EQ(reg->FormatType, TGIS_RegisteredFormatType::Local);
    EXPECT_TRUE(reg->Operations.Contains(TGIS_RegisteredOperationType::Create));
    for (const char* p :
         {"/data/lotes.geojson", "/data/fotos360.JSON", "http://host/x?f=geojson"}) {
        // Each path, by extension in any case or by f=geojson in a query, makes a TGIS_LayerJSON.
        auto layer = CreateLayerForPath("l", QString::fromUtf8(p));
        ASSERT_TRUE(layer) << p;
        EXPECT_EQ(layer->ClassName(), "TGIS_LayerJSON") << p;
    }
    auto other = CreateLayerForPath("l", QStringLiteral("/data/lotes.shpx"));
    // A .shpx path must give no layer or one of another class.
    EXPECT_TRUE(!other || other->ClassName() != "TGIS_LayerJSON");
}

// ---- peers ----

TEST(LayerJSONWriter, StrictParserReadsWhatIsWritten)
{
#if FPC_HAVE_NLOHMANN
    QTemporaryDir dir;
    auto src = SampleLayer();
    // A field name with a quote and a newline must be escaped as an object key as well.
    src->AddField("weird \"name\"\n", TGIS_FieldType::String, 5, 0);
    src->Items()[1]->SetField("weird \"name\"\n", QStringLiteral("v"));
    const QString path = dir.filePath("strict.geojson");
    Export(*src, path);
    const QByteArray bytes = ReadAll(path);
    nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end()); // throws on invalid JSON
    ASSERT_EQ(j["features"].size(), 3u);
    const auto& p0 = j["features"][0];
    // Ids are strings, feature 2's unset count is null, and the odd key reads back as written.
    EXPECT_EQ(p0["id"], "1");
    EXPECT_EQ(p0["properties"]["name"].get<std::string>(),
              QStringLiteral("Pra\u00e7a \"S\u00e9\" / centro\\\n\ttab\u0001").toStdString());
    EXPECT_EQ(p0["properties"]["area"].get<double>(), 0.1 + 0.2);
    EXPECT_EQ(p0["geometry"]["coordinates"][0].get<double>(), -46.633308333333336);
    EXPECT_TRUE(j["features"][2]["properties"]["count"].is_null());
    EXPECT_EQ(j["features"][1]["properties"]["weird \"name\"\n"], "v");
#else
    GTEST_SKIP() << "nlohmann-json3-dev is not installed";
#endif
}

TEST(LayerJSONWriter, StrictParserReadsEveryControlCharacterBack)
{
#if FPC_HAVE_NLOHMANN
    QTemporaryDir dir;
    TGIS_LayerVector src;
    src.AddField("t", TGIS_FieldType::String, 5, 0);
    std::vector<char16_t> chars;
    // All 32 C0 control characters, U+0000 to U+001F, plus U+2028.
    for (char16_t c = 0; c < 0x20; ++c)
        chars.push_back(c);
    chars.push_back(u'\u2028'); // a line separator, valid in JSON text as it stands
    std::vector<QString> texts;
    for (char16_t c : chars) {
        // Distinct neighbours on both sides show a character that swallows or adds one.
        texts.push_back(QStringLiteral("<%1").arg(int(c)) + QChar(c) + QStringLiteral(">"));
        TGIS_Shape* s = src.CreateShape(TGIS_ShapeType::Point);
        // The x coordinate is the character's code, giving each feature its own point.
        s->AddPoint({double(c), 1});
        s->SetField("t", texts.back());
    }
    const QString path = dir.filePath("controls.geojson");
    Export(src, path);
    const QByteArray bytes = ReadAll(path);
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end());
    // Features keep the order of the shapes, so feature i carries texts[i].
    ASSERT_EQ(j["features"].size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(j["features"][i]["properties"]["t"].get<std::string>(), texts[i].toStdString())
            << "U+" << std::hex << int(chars[i]);
#else
    GTEST_SKIP() << "nlohmann-json3-dev is not installed";
#endif
}

TEST(LayerJSONWriter, GdalReadsTheSameFeaturesFieldsAndCoordinates)
{
#if FPC_HAVE_GDAL
    QTemporaryDir dir;
    auto src = SampleLayer();
    const QString path = dir.filePath("ogr.geojson");
    auto out = std::make_unique<TGIS_LayerJSON>();
    out->SetPath(path);
    // EPSG 4326 is written as the CRS84 name in the header, which GDAL must map back to authority
    // code 4326.
    out->SetCSByEPSG(4326);
    out->ImportLayer(src.get(), GisWholeWorld(), TGIS_ShapeType::Unknown, QString(), false);

    OGRRegisterAll();
    const QByteArray native = QFile::encodeName(path);
    // Opened read-only; the features are read from the layer at index 0.
    OGRDataSourceH ds = OGROpen(native.constData(), FALSE, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRLayerH layer = OGR_DS_GetLayer(ds, 0);
    ASSERT_NE(layer, nullptr);
    // TRUE forces a full count rather than an estimate.
    EXPECT_EQ(OGR_L_GetFeatureCount(layer, TRUE), 3);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    auto fieldIndex = [&](const char* _n) { return OGR_FD_GetFieldIndex(defn, _n); };
    ASSERT_GE(fieldIndex("name"), 0);
    // GDAL infers count as Integer and area as Real from the written values.
    EXPECT_EQ(OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, fieldIndex("count"))), OFTInteger);
    EXPECT_EQ(OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, fieldIndex("area"))), OFTReal);
    OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer);
    ASSERT_NE(srs, nullptr);
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "4326");

    OGR_L_ResetReading(layer);
    OGRFeatureH f = OGR_L_GetNextFeature(layer);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(QString::fromUtf8(OGR_F_GetFieldAsString(f, fieldIndex("name"))),
              QStringLiteral("Pra\u00e7a \"S\u00e9\" / centro\\\n\ttab\u0001"));
    EXPECT_EQ(OGR_F_GetFieldAsInteger(f, fieldIndex("count")), 41);
    EXPECT_EQ(OGR_F_GetFieldAsDouble(f, fieldIndex("area")), 0.1 + 0.2);
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    EXPECT_EQ(wkbFlatten(OGR_G_GetGeometryType(g)), wkbPoint);
    EXPECT_EQ(OGR_G_GetX(g, 0), -46.633308333333336);
    EXPECT_EQ(OGR_G_GetY(g, 0), -23.550519999999999);
    OGR_F_Destroy(f);

    f = OGR_L_GetNextFeature(layer);
    g = OGR_F_GetGeometryRef(f);
    EXPECT_EQ(wkbFlatten(OGR_G_GetGeometryType(g)), wkbLineString);
    EXPECT_EQ(OGR_G_GetX(g, 0), 1.0000000000000002);
    EXPECT_EQ(OGR_G_GetY(g, 1), 4.5);
    // The arc has no area, written as null, which GDAL reads as a null field.
    EXPECT_TRUE(OGR_F_IsFieldNull(f, fieldIndex("area")));
    OGR_F_Destroy(f);

    f = OGR_L_GetNextFeature(layer);
    g = OGR_F_GetGeometryRef(f);
    EXPECT_EQ(wkbFlatten(OGR_G_GetGeometryType(g)), wkbPolygon);
    OGRGeometryH ring = OGR_G_GetGeometryRef(g, 0);
    // The polygon's ring keeps all four points, the closing one included; its point 1 is (20,10).
    EXPECT_EQ(OGR_G_GetPointCount(ring), 4);
    EXPECT_EQ(OGR_G_GetX(ring, 1), 20);
    EXPECT_EQ(OGR_F_GetFieldAsDouble(f, fieldIndex("area")), 1e-7);
    OGR_F_Destroy(f);
    // Each feature is released with OGR_F_Destroy, and the data source last.
    OGR_DS_Destroy(ds);
#else
    GTEST_SKIP() << "libgdal-dev is not installed";
#endif
}
