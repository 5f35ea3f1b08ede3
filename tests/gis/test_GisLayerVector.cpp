/*
 * Exercises vector layers and their shapes: typed fields with value conversion and
 * case-insensitive lookup, spatial and query-filtered Loop, nearest-shape location, copying shapes
 * across coordinate systems, GeoJSON export, clipping for export, import and field renaming,
 * selection, Z and M values, and uid lookup. The helpers AddSquare and AddPoint create shapes
 * through the layer and return raw pointers into it. Uids are handed out in creation order from 1
 * and are not reused after ClearShapes, which several expected uid lists rely on.
 */
#include "core/Exceptions.h"
#include "gis/GisLayerVector.h"
#include "gis/GisQuery.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Adds one open four-corner ring going anticlockwise with Y up, with its corners added between
// Lock and Unlock of the extent. The ring is not closed explicitly; the JSON export test shows the
// export closes it.
TGIS_Shape* AddSquare(TGIS_LayerVector& l, double x, double y, double size)
{
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Polygon);
    s->Lock(TGIS_Lock::Extent);
    s->AddPart();
    s->AddPoint({x, y});
    s->AddPoint({x + size, y});
    s->AddPoint({x + size, y + size});
    s->AddPoint({x, y + size});
    s->Unlock();
    return s;
}

// A single-point part, with no extent lock around it.
TGIS_Shape* AddPoint(TGIS_LayerVector& l, double x, double y)
{
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Point);
    s->AddPart();
    s->AddPoint({x, y});
    return s;
}

} // namespace

TEST(GisLayerVector, FieldsConvertValuesToTheirType)
{
    TGIS_LayerVector l;
    l.AddField(QStringLiteral("id"), TGIS_FieldType::Number, 10, 0);
    l.AddField(QStringLiteral("frame"), TGIS_FieldType::String, 1, 0);
    l.AddField(QStringLiteral("area"), TGIS_FieldType::Float, 10, 2);
    l.AddField(QStringLiteral("done"), TGIS_FieldType::Boolean, 1, 0);
    // Field names compare without letter case, so "ID" repeats "id" and is dropped, leaving 4
    // fields.
    l.AddField(QStringLiteral("ID"), TGIS_FieldType::String, 1, 0); // same name: ignored
    EXPECT_EQ(l.FieldsCount(), 4);
    // Lookup also ignores letter case and returns the zero-based index, 1 for "frame".
    EXPECT_EQ(l.FindField(QStringLiteral("FRAME")), 1);

    TGIS_Shape* s = AddPoint(l, 1, 2);
    // Text values are converted to each field's type on write: "42" becomes a number, "12.5" a
    // float, and "True" a boolean.
    s->SetField(QStringLiteral("id"), core::Variant(QStringLiteral("42")));
    s->SetField(QStringLiteral("frame"), core::Variant(QStringLiteral("f-001")));
    s->SetField(QStringLiteral("area"), core::Variant(QStringLiteral("12.5")));
    s->SetField(QStringLiteral("done"), core::Variant(QStringLiteral("True")));
    EXPECT_EQ(s->GetFieldEx(QStringLiteral("id")).AsInteger(), 42);
    EXPECT_TRUE(s->GetFieldEx(QStringLiteral("id")).IsNumeric());
    EXPECT_EQ(s->GetFieldEx(QStringLiteral("frame")).AsString(), QStringLiteral("f-001"));
    EXPECT_DOUBLE_EQ(s->GetFieldEx(QStringLiteral("area")).AsDouble(), 12.5);
    EXPECT_TRUE(s->GetFieldEx(QStringLiteral("done")).AsBoolean());
    // Reading an unknown field gives null, while writing one (below) throws EGIS_Exception.
    EXPECT_TRUE(s->GetFieldEx(QStringLiteral("nothing")).IsNull());

    TGIS_Shape* t = AddPoint(l, 3, 4);
    // A field never written reads as unassigned, which is a different state from null.
    EXPECT_TRUE(t->GetFieldEx(QStringLiteral("id")).IsUnassigned());
    // Text that cannot convert to a number throws EConvertError.
    EXPECT_THROW(t->SetField(QStringLiteral("id"), core::Variant(QStringLiteral("one"))),
                 core::EConvertError);
    EXPECT_THROW(t->SetField(QStringLiteral("missing"), core::Variant(1)), EGIS_Exception);
    // An empty string written to a number field stores null, not zero.
    t->SetField(QStringLiteral("id"), core::Variant(QString()));
    EXPECT_TRUE(t->GetFieldEx(QStringLiteral("id")).IsNull());
}

TEST(GisLayerVector, LoopGivesLiveShapesOfTheExtentInListOrder)
{
    TGIS_LayerVector l;
    std::vector<TGIS_Shape*> shapes;
    // More shapes than are scanned without the index, in scattered order.
    for (int i = 0; i < 2000; ++i)
        shapes.push_back(AddSquare(l, (i * 37) % 100, (i * 53) % 100, 0.5));
    shapes[5]->Delete();
    // The expected list is built by brute force over the shapes in list order. Loop must match it
    // exactly, order included, even when it answers from its spatial index.
    const TGIS_Extent area = GisExtent(10, 10, 20, 20);
    std::vector<TGIS_Shape*> expected;
    for (TGIS_Shape* s : shapes)
        if (!s->IsDeleted() && s->Extent().Intersects(area))
            expected.push_back(s);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(l.Loop(area), expected);
    // Shapes added after the index was built are found too.
    TGIS_Shape* late = AddSquare(l, 15, 15, 1);
    // The late square is last in the list, so it must also come last in the result.
    expected.push_back(late);
    EXPECT_EQ(l.Loop(area), expected);
    // Moving an indexed shape away takes it out of the result.
    expected.front()->Lock(TGIS_Lock::Extent);
    // All four corners move far outside the area while the extent is locked. Unlock must then
    // refresh both the index and the layer extent.
    expected.front()->SetPoint3D(0, 0, {500, 500, 0, 0});
    expected.front()->SetPoint3D(0, 1, {501, 500, 0, 0});
    expected.front()->SetPoint3D(0, 2, {501, 501, 0, 0});
    expected.front()->SetPoint3D(0, 3, {500, 501, 0, 0});
    expected.front()->Unlock();
    expected.erase(expected.begin());
    EXPECT_EQ(l.Loop(area), expected);
    // The layer extent grows to include the moved square, whose right edge is at 501.
    EXPECT_EQ(l.Extent().XMax, 501);

    // Views that hold every shape (the layer's extent itself among them) scan
    // the list instead of walking the index: the same shapes in the same order.
    shapes.push_back(late);
    // A shape with no points has no extent and must never be returned. It still sits in the list
    // between other shapes.
    shapes.push_back(l.CreateShape(TGIS_ShapeType::Polygon)); // no points, no extent
    for (int i = 0; i < 600; ++i) // more than are scanned without rebuilding the index
        shapes.push_back(AddSquare(l, (i * 29) % 100, (i * 31) % 100, 0.25));
    // The views cover several cases: the exact layer extent, a larger one, one trimmed by 0.5 on
    // the right, one that only touches the moved square's corner, and an inner window. Each view
    // is compared with the same brute-force Intersects filter.
    const TGIS_Extent all = l.Extent();
    for (const TGIS_Extent& view :
         {all, GisExtent(all.XMin - 1, all.YMin - 1, all.XMax + 1, all.YMax + 1),
          GisExtent(all.XMin, all.YMin, all.XMax - 0.5, all.YMax), GisExtent(501, 501, 600, 600),
          GisExtent(40, 40, 60, 60)}) {
        SCOPED_TRACE(view.XMax);
        std::vector<TGIS_Shape*> inside;
        for (TGIS_Shape* s : shapes)
            if (!s->IsDeleted() && s->Extent().Intersects(view))
                inside.push_back(s);
        EXPECT_EQ(l.Loop(view), inside);
    }
}

TEST(GisLayerVector, ScopeQueries)
{
    TGIS_LayerVector l;
    l.AddField(QStringLiteral("status"), TGIS_FieldType::String, 10, 0);
    l.AddField(QStringLiteral("area"), TGIS_FieldType::Float, 10, 2);
    struct Row
    {
        const char* Status;
        double Area;
    };
    // These rows get uids 1 to 4 in order. The extra point added below is uid 5 and has no values,
    // so it is null in both fields.
    const Row rows[] = {{"OK", 50}, {"REVISE", 150}, {"OK", 250}, {"o'k", 10}};
    for (const Row& r : rows) {
        TGIS_Shape* s = AddPoint(l, 1, 1);
        s->SetField(QStringLiteral("status"), core::Variant(QLatin1String(r.Status)));
        s->SetField(QStringLiteral("area"), core::Variant(r.Area));
    }
    AddPoint(l, 1, 1); // no values
    struct Case
    {
        const char* Query;
        std::vector<int> Uids;
    };
    // Trace of the rules shown: equality is case-sensitive ('ok' finds nothing), but LIKE here is
    // not, since 'o%' matches "OK" and "o'k". NOT applies to the whole comparison after it. Null
    // fields never satisfy a comparison, so uid 5 appears only for IS NULL and the empty query. A
    // doubled quote stands for one quote, and brackets may wrap a field name.
    const Case cases[] = {
        {"", {1, 2, 3, 4, 5}},
        {"status = 'OK'", {1, 3}},
        {"status = 'ok'", {}},
        {"status LIKE 'o%'", {1, 3, 4}},
        {"area >= 150 AND NOT status = 'REVISE'", {3}},
        {"(area < 20 OR area > 200) AND status <> 'X'", {3, 4}},
        {"status IN ('REVISE', 'o''k')", {2, 4}},
        {"status IS NULL", {5}},
        {"[area] > 100", {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Query);
        std::vector<int> uids;
        for (TGIS_Shape* s : l.Loop(GisWholeWorld(), QLatin1String(c.Query)))
            uids.push_back(int(s->Uid()));
        EXPECT_EQ(uids, c.Uids);
    }
    // The scope is combined with the query by AND: of the "OK" rows, areas 50 and 250, only 250
    // exceeds 100, giving 1 shape.
    l.SetScope(QStringLiteral("status = 'OK'"));
    EXPECT_EQ(l.Loop(GisWholeWorld(), QStringLiteral("area > 100")).size(), 1u);
    // Each of these, a missing operand, an unknown operator, an open parenthesis and an unclosed
    // string, must fail while parsing.
    for (const char* bad : {"status = ", "area >> 3", "(status = 'OK'", "status = 'open"})
        EXPECT_THROW(gis::detail::ScopeQuery(QLatin1String(bad)), EGIS_Exception) << bad;
    // An unreadable scope from a project is kept but does not filter.
    l.SetScope(QStringLiteral("status = frobnicate(1)"));
    // An unreadable scope is kept as text so it can be saved again, but the loop returns all 5
    // shapes.
    EXPECT_EQ(l.Scope(), QStringLiteral("status = frobnicate(1)"));
    EXPECT_EQ(l.Loop(GisWholeWorld()).size(), 5u);
    // A bad query passed directly to Loop still throws, unlike a bad stored scope.
    EXPECT_THROW(l.Loop(GisWholeWorld(), QStringLiteral("status =")), EGIS_Exception);
    // Deep nesting from a file is refused, not a crash.
    QString deep = QString(5000, QLatin1Char('(')) + QStringLiteral("area > 1") +
                   QString(5000, QLatin1Char(')'));
    // Five thousand nested parentheses must be refused with an exception rather than exhausting
    // the stack.
    EXPECT_THROW(gis::detail::ScopeQuery{deep}, EGIS_Exception);
}

TEST(GisLayerVector, LocateTakesTheNearestWithinPrecision)
{
    TGIS_LayerVector l;
    TGIS_Shape* far = AddPoint(l, 10, 0);
    TGIS_Shape* nearPt = AddPoint(l, 0, 3);
    TGIS_Shape* lot = AddSquare(l, 100, 100, 10);
    double d = 0;
    // nearPt lies at distance 3 and far at 10, so with precision 5 only nearPt qualifies, and d
    // receives 3.
    EXPECT_EQ(l.LocateEx({0, 0}, 5, &d), nearPt);
    EXPECT_DOUBLE_EQ(d, 3);
    // Precision 2.9 is below the nearest distance of 3, so nothing is found.
    EXPECT_EQ(l.LocateEx({0, 0}, 2.9), nullptr);
    // From (10,4), far is 4 away and nearPt is sqrt(100 + 1), about 10.05, so far wins.
    EXPECT_EQ(l.LocateEx({10, 4}, 5), far);
    // Inside a polygon the distance is 0; outside, the distance to its edge.
    EXPECT_EQ(l.LocateEx({105, 105}, 0.1, &d), lot);
    EXPECT_EQ(d, 0);
    // (112,105) is 2 units right of the square's edge at x = 110, inside the precision of 2.5.
    EXPECT_EQ(l.LocateEx({112, 105}, 2.5, &d), lot);
    EXPECT_DOUBLE_EQ(d, 2);
    // Equal distances keep the first shape of the list.
    TGIS_Shape* twin = AddPoint(l, 0, -3);
    // twin is also 3 away. On a tie the shape earlier in the list wins, and deleted shapes are
    // skipped, so twin wins once nearPt is deleted.
    EXPECT_EQ(l.LocateEx({0, 0}, 5), nearPt);
    nearPt->Delete();
    EXPECT_EQ(l.LocateEx({0, 0}, 5), twin);
}

TEST(GisLayerVector, AddShapeCopiesGeometryFieldsAndConvertsCoordinates)
{
    TGIS_LayerVector src;
    src.SetCSByEPSG(4326);
    src.AddField(QStringLiteral("id"), TGIS_FieldType::Number, 10, 0);
    src.AddField(QStringLiteral("frame"), TGIS_FieldType::String, 1, 0);
    TGIS_Shape* s = src.CreateShape(TGIS_ShapeType::Polygon, TGIS_DimensionType::XYZM);
    s->AddPart();
    s->AddPoint3D({-46.633, -23.55, 760, 1});
    s->AddPoint3D({-46.62, -23.55, 0, 0});
    s->AddPoint3D({-46.62, -23.56, 0, 0});
    s->SetField(QStringLiteral("id"), core::Variant(7));
    s->SetField(QStringLiteral("frame"), core::Variant(QStringLiteral("f1")));
    s->SetIsSelected(true);

    TGIS_LayerVector dst;
    dst.SetName(QStringLiteral("foto_fachada"));
    dst.SetCSByEPSG(31983);
    // Adding with the flag true copies fields as well. The copy belongs to dst, is not selected,
    // and gets its points reprojected from EPSG 4326 to EPSG 31983. Z and M pass through
    // unchanged.
    TGIS_Shape* c = dst.AddShape(s, true);
    ASSERT_NE(c, s);
    EXPECT_EQ(c->Layer(), &dst);
    EXPECT_EQ(dst.Items().Count(), 1);
    EXPECT_FALSE(c->IsSelected());
    EXPECT_EQ(c->ShapeType(), TGIS_ShapeType::Polygon);
    ASSERT_EQ(c->GetNumParts(), 1);
    ASSERT_EQ(c->GetPartSize(0), 3);
    // cs2cs EPSG:4326 EPSG:31983: (-23.55 -46.633) -> 333317.9113 7394644.0367,
    // (-23.56 -46.62) -> 334657.5948 7393551.7153
    TGIS_Point3D p0 = c->GetPoint3D(0, 0);
    EXPECT_NEAR(p0.X, 333317.9113, 0.001);
    EXPECT_NEAR(p0.Y, 7394644.0367, 0.001);
    EXPECT_NEAR(p0.Z, 760, 1e-6);
    EXPECT_EQ(p0.M, 1);
    TGIS_Point p2 = c->GetPoint(0, 2);
    EXPECT_NEAR(p2.X, 334657.5948, 0.001);
    EXPECT_NEAR(p2.Y, 7393551.7153, 0.001);
    // Missing fields are created in dst with the source type and in the source order.
    EXPECT_EQ(dst.FindField(QStringLiteral("id")), 0);
    EXPECT_EQ(dst.FieldInfo(0)->FieldType, TGIS_FieldType::Number);
    EXPECT_EQ(c->GetFieldEx(QStringLiteral("id")).AsInteger(), 7);
    EXPECT_EQ(c->GetFieldEx(QStringLiteral("frame")).AsString(), QStringLiteral("f1"));
    // The layer extent follows the projected coordinates, not the source degrees.
    EXPECT_NEAR(dst.Extent().XMin, 333317.9113, 0.001);

    // Into a layer without a known system the coordinates stay as they are.
    TGIS_LayerVector plain;
    // With no coordinate system on the target, the source degrees are copied as they are.
    TGIS_Shape* p = plain.AddShape(s, true);
    EXPECT_EQ(p->GetPoint(0, 0), (TGIS_Point{-46.633, -23.55}));
    // Every call adds another copy.
    dst.AddShape(s, true);
    EXPECT_EQ(dst.Items().Count(), 2);
    // A second copy reuses the fields already created instead of adding them again.
    EXPECT_EQ(dst.FieldsCount(), 2);
    // Indexing past the last item throws instead of returning null.
    EXPECT_THROW(dst.Items()[2], core::EArgumentOutOfRange);
}

TEST(GisShape, ExportToJSON)
{
    TGIS_LayerVector l;
    struct Case
    {
        TGIS_ShapeType Type;
        TGIS_DimensionType Dim;
        std::vector<std::vector<TGIS_Point3D>> Parts;
        const char* Json;
    };
    // The cases cover these export rules. Z is written only for XYZ shapes. One Arc part becomes a
    // LineString and several become a MultiLineString. Each ring is closed by repeating its first
    // point, unless it is already closed like the third ring. A ring inside the previous outer
    // ring becomes its hole, while a separate outer ring turns the result into a MultiPolygon.
    // Numbers have no trailing ".0", and 0.000001 is written as 1E-6.
    const Case cases[] = {
        {TGIS_ShapeType::Point,
         TGIS_DimensionType::XY,
         {{{1.5, -2, 0, 0}}},
         R"({"type":"Point","coordinates":[1.5,-2]})"},
        {TGIS_ShapeType::Point,
         TGIS_DimensionType::XYZ,
         {{{1, 2, 3, 0}}},
         R"({"type":"Point","coordinates":[1,2,3]})"},
        {TGIS_ShapeType::MultiPoint,
         TGIS_DimensionType::XY,
         {{{1, 2, 0, 0}, {3, 4, 0, 0}}},
         R"({"type":"MultiPoint","coordinates":[[1,2],[3,4]]})"},
        {TGIS_ShapeType::Arc,
         TGIS_DimensionType::XY,
         {{{0, 0, 0, 0}, {1, 1, 0, 0}}},
         R"({"type":"LineString","coordinates":[[0,0],[1,1]]})"},
        {TGIS_ShapeType::Arc,
         TGIS_DimensionType::XY,
         {{{0, 0, 0, 0}, {1, 1, 0, 0}}, {{5, 5, 0, 0}, {6, 6, 0, 0}}},
         R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[5,5],[6,6]]]})"},
        // An outer ring with a hole, and a second outer ring: two polygons.
        {TGIS_ShapeType::Polygon,
         TGIS_DimensionType::XY,
         {{{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}, {0, 10, 0, 0}},
          {{2, 2, 0, 0}, {4, 2, 0, 0}, {4, 4, 0, 0}},
          {{20, 0, 0, 0}, {30, 0, 0, 0}, {30, 10, 0, 0}, {20, 0, 0, 0}}},
         R"({"type":"MultiPolygon","coordinates":[[[[0,0],[10,0],[10,10],[0,10],[0,0]],)"
         R"([[2,2],[4,2],[4,4],[2,2]]],[[[20,0],[30,0],[30,10],[20,0]]]]})"},
        {TGIS_ShapeType::Polygon,
         TGIS_DimensionType::XY,
         {{{0, 0, 0, 0}, {0.1, 0, 0, 0}, {0, 0.000001, 0, 0}}},
         R"({"type":"Polygon","coordinates":[[[0,0],[0.1,0],[0,1E-6],[0,0]]]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Json);
        TGIS_Shape* s = l.CreateShape(c.Type, c.Dim);
        for (const auto& part : c.Parts) {
            s->AddPart();
            for (const auto& p : part)
                s->AddPoint3D(p);
        }
        EXPECT_EQ(s->ExportToJSON(), QLatin1String(c.Json));
    }
}

TEST(GisShape, PrepareExportShapeCutsToTheExtent)
{
    TGIS_LayerVector l;
    TGIS_Shape* lot = AddSquare(l, 0, 0, 10);
    // A box holding the whole square returns a copy with the same uid and the 4 stored points,
    // with no closing point added.
    auto inside = lot->PrepareExportShape(nullptr, GisExtent(-5, -5, 20, 20), true);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->GetNumPoints(), 4);
    EXPECT_EQ(inside->Uid(), lot->Uid());
    auto cut = lot->PrepareExportShape(nullptr, GisExtent(5, 5, 20, 20), true);
    ASSERT_TRUE(cut);
    // Clipping to a box starting at (5,5) leaves the square's upper-right quarter.
    EXPECT_EQ(cut->Extent(), GisExtent(5, 5, 10, 10));
    // A box that misses the shape gives null instead of an empty shape.
    EXPECT_FALSE(lot->PrepareExportShape(nullptr, GisExtent(50, 50, 60, 60), true));
    // Without truncation the whole shape comes back.
    auto whole = lot->PrepareExportShape(nullptr, GisExtent(5, 5, 20, 20), false);
    EXPECT_EQ(whole->Extent(), GisExtent(0, 0, 10, 10));

    TGIS_Shape* line = l.CreateShape(TGIS_ShapeType::Arc);
    line->AddPart();
    for (double x : {0.0, 10.0, 20.0, 30.0})
        line->AddPoint({x, x == 10.0 || x == 20.0 ? 10.0 : 0.0});
    // The line runs (0,0), (10,10), (20,10), (30,0), and the box cuts at y = 5. The rising and
    // falling stretches stay as two separate parts, while the top between them is cut away.
    auto pieces = line->PrepareExportShape(nullptr, GisExtent(-1, -1, 40, 5), true);
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->GetNumParts(), 2);
}

TEST(GisLayerVector, ImportAndExportNames)
{
    TGIS_LayerVector src;
    src.AddField(QStringLiteral("description_long"), TGIS_FieldType::String, 50, 0);
    src.AddField(QStringLiteral("description_longer"), TGIS_FieldType::String, 50, 0);
    src.AddField(QStringLiteral("kind"), TGIS_FieldType::Number, 5, 0);
    AddPoint(src, 1, 1)->SetField(QStringLiteral("kind"), core::Variant(1));
    AddSquare(src, 0, 0, 2)->SetField(QStringLiteral("kind"), core::Variant(2));

    TGIS_LayerVector dst;
    // The Polygon filter keeps only the square, whose kind is 2. All three fields are still
    // copied.
    dst.ImportLayer(&src, GisWholeWorld(), TGIS_ShapeType::Polygon, QString(), false);
    ASSERT_EQ(dst.Items().Count(), 1);
    EXPECT_EQ(dst.Items()[0]->ShapeType(), TGIS_ShapeType::Polygon);
    EXPECT_EQ(dst.Items()[0]->GetFieldEx(QStringLiteral("kind")).AsInteger(), 2);
    EXPECT_EQ(dst.FieldsCount(), 3);

    // Names are cut to 10 characters. When a cut name clashes, its last character is replaced by a
    // counter: "description_longer" also cuts to "descriptio", so it becomes "descripti1".
    dst.PrepareExportFieldNames(10);
    EXPECT_EQ(dst.FieldInfo(0)->NewName, QStringLiteral("descriptio"));
    EXPECT_EQ(dst.FieldInfo(1)->NewName, QStringLiteral("descripti1"));
    EXPECT_EQ(dst.FieldInfo(2)->NewName, QStringLiteral("kind"));

    QTemporaryDir dir;
    // ExportStructureToFLD writes next to the layer path with the same base name, so "lots.json"
    // gives "lots.fld".
    dst.SetPath(dir.filePath(QStringLiteral("lots.json")));
    dst.ExportStructureToFLD();
    QFile fld(dir.filePath(QStringLiteral("lots.fld")));
    ASSERT_TRUE(fld.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(fld.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("description_long=descriptio")));
    // Only renamed fields are listed as old=new. "kind" fits in 10 characters, so it has no entry.
    EXPECT_FALSE(text.contains(QStringLiteral("kind=")));

    // A layer imported into itself keeps one copy of each shape.
    src.ImportLayer(&src, GisWholeWorld(), TGIS_ShapeType::Unknown, QString(), false);
    EXPECT_EQ(src.Items().Count(), 2);
}

TEST(GisLayerVector, SelectionAndDeselectAll)
{
    TGIS_LayerVector l;
    TGIS_Shape* a = AddPoint(l, 0, 0);
    TGIS_Shape* b = AddPoint(l, 1, 1);
    const quint64 s0 = l.ChangeSerial();
    a->SetIsSelected(true);
    b->SetIsSelected(true);
    // Changing a shape's selection raises the layer's change serial.
    EXPECT_GT(l.ChangeSerial(), s0);
    EXPECT_EQ(l.SelectedShapes().size(), 2u);
    l.DeselectAll();
    EXPECT_FALSE(a->IsSelected());
    EXPECT_FALSE(b->IsSelected());
    b->SetIsSelected(!b->IsSelected());
    EXPECT_EQ(l.SelectedShapes(), std::vector<TGIS_Shape*>{b});
}

TEST(GisShape, PointsKeepZAndMOnceAnyPointHasThem)
{
    TGIS_LayerVector l;
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Arc, TGIS_DimensionType::XYZM);
    s->AddPart();
    // Plain 2D points added to an XYZM shape are stored with Z and M of 0.
    s->AddPoint({1, 2});
    s->AddPoint({3, 4});
    s->AddPart();
    s->AddPoint3D({5, 6, 7, -8});
    // Empty parts stay in place and count as parts but add no points.
    s->AddPart(); // an empty part between two full ones
    s->AddPart();
    s->AddPoint3D({9, 10, -0.0, 0});

    ASSERT_EQ(s->GetNumParts(), 4);
    EXPECT_EQ(s->GetPartSize(0), 2);
    EXPECT_EQ(s->GetPartSize(1), 1);
    EXPECT_EQ(s->GetPartSize(2), 0);
    EXPECT_EQ(s->GetPartSize(3), 1);
    EXPECT_EQ(s->GetNumPoints(), 4);
    EXPECT_EQ(s->GetPoint3D(0, 0), (TGIS_Point3D{1, 2, 0, 0}));
    EXPECT_EQ(s->GetPoint3D(0, 1), (TGIS_Point3D{3, 4, 0, 0}));
    EXPECT_EQ(s->GetPoint3D(1, 0), (TGIS_Point3D{5, 6, 7, -8}));
    // A Z of -0.0 keeps its sign through storage.
    EXPECT_TRUE(std::signbit(s->GetPoint3D(3, 0).Z));
    // Part 2 is empty, so its point 0 is out of range, as is point 2 of the two-point part 0.
    EXPECT_THROW(s->GetPoint3D(2, 0), core::EArgumentOutOfRange);
    EXPECT_THROW(s->GetPoint3D(0, 2), core::EArgumentOutOfRange);
    // The 3D extent spans all points: Z from 0 to 7 and M down to -8. Having any Z makes the layer
    // report Is3D.
    const TGIS_Extent3D e = s->Extent3D();
    EXPECT_EQ(e.ZMin, 0);
    EXPECT_EQ(e.ZMax, 7);
    EXPECT_EQ(e.MMin, -8);
    EXPECT_TRUE(l.Is3D());

    // A measure set later on a plain shape is kept, the other points stay as they were.
    TGIS_Shape* flat = AddSquare(l, 10, 20, 1);
    // Setting an M value on one corner of a 2D square keeps it there. The other corners still read
    // Z and M as 0, and a copy keeps the value too.
    flat->SetPoint3D(0, 2, {11, 21, 0, 4});
    EXPECT_EQ(flat->GetPoint3D(0, 1), (TGIS_Point3D{11, 20, 0, 0}));
    EXPECT_EQ(flat->GetPoint3D(0, 2), (TGIS_Point3D{11, 21, 0, 4}));
    EXPECT_EQ(flat->CreateCopy()->GetPoint3D(0, 2), (TGIS_Point3D{11, 21, 0, 4}));
    // Reset removes all parts, leaving an empty shape.
    flat->Reset();
    EXPECT_EQ(flat->GetNumParts(), 0);
    EXPECT_TRUE(flat->IsEmpty());
}

TEST(GisLayerVector, GetShapeFindsEveryUidGiven)
{
    TGIS_LayerVector l;
    AddPoint(l, 0, 0);
    AddPoint(l, 1, 1);
    l.ClearShapes();
    EXPECT_EQ(l.GetShape(1), nullptr);
    TGIS_Shape* c = AddPoint(l, 2, 2);
    TGIS_Shape* d = AddPoint(l, 3, 3);
    TGIS_Shape* e = AddPoint(l, 4, 4);
    d->Delete();
    // ClearShapes used uids 1 and 2, so c, d and e get 3, 4 and 5.
    EXPECT_EQ(c->Uid(), 3);
    EXPECT_EQ(l.GetShape(3), c);
    EXPECT_EQ(l.GetShape(4), d); // deleted shapes stay in the list
    EXPECT_EQ(l.GetShape(5), e);
    // Uid 2 went with ClearShapes. Uid 6 was never given out, and negative uids find nothing.
    EXPECT_EQ(l.GetShape(2), nullptr);
    EXPECT_EQ(l.GetShape(6), nullptr);
    EXPECT_EQ(l.GetShape(-1), nullptr);
}

TEST(GisShape, ValuesKeepTheirKindThroughOverwritesAndCopies)
{
    TGIS_LayerVector l;
    l.AddField(QStringLiteral("name"), TGIS_FieldType::String, 1, 0);
    l.AddField(QStringLiteral("n"), TGIS_FieldType::Number, 10, 0);
    l.AddField(QStringLiteral("x"), TGIS_FieldType::Float, 10, 2);
    l.AddField(QStringLiteral("when"), TGIS_FieldType::Date, 1, 0);
    l.AddField(QStringLiteral("ok"), TGIS_FieldType::Boolean, 1, 0);
    const QDateTime d1(QDate(2024, 2, 29), QTime(13, 5, 7, 250), Qt::UTC);
    const QDateTime d2(QDate(1999, 12, 31), QTime(23, 59), Qt::OffsetFromUTC, -3 * 3600);

    TGIS_Shape* s = AddPoint(l, 1, 2);
    // The last field first: the ones before it read as never set.
    s->SetFieldByIndex(4, core::Variant(false));
    EXPECT_TRUE(s->GetFieldByIndex(0).IsUnassigned());
    EXPECT_TRUE(s->GetFieldByIndex(3).IsUnassigned());
    s->SetFieldByIndex(3, core::Variant(d1));
    s->SetFieldByIndex(0, core::Variant(QStringLiteral("Lote \u00e7 001")));
    // This magnitude is above 2^53, so reading it back exactly shows it is stored as a 64-bit
    // integer, not through a double.
    s->SetFieldByIndex(1, core::Variant(QStringLiteral("-9007199254740993")));
    s->SetFieldByIndex(2, core::Variant(QStringLiteral("-0.125")));

    // The copy must keep its own values; the writes to s after this line must not reach it.
    auto copy = s->CreateCopy();
    s->SetFieldByIndex(3, core::Variant(d2)); // the copy keeps its own date
    // An empty string into a string field stays an empty string, while a blank into a float field
    // (next line) becomes null.
    s->SetFieldByIndex(0, core::Variant(QString()));
    s->SetFieldByIndex(2, core::Variant(QStringLiteral(" ")));

    EXPECT_EQ(copy->GetFieldByIndex(0), core::Variant(QStringLiteral("Lote \u00e7 001")));
    EXPECT_EQ(copy->GetFieldByIndex(1).Type(), core::VariantType::Int64);
    EXPECT_EQ(copy->GetFieldByIndex(1).AsInt64(), Q_INT64_C(-9007199254740993));
    EXPECT_EQ(copy->GetFieldByIndex(2).AsDouble(), -0.125);
    EXPECT_EQ(copy->GetFieldByIndex(3).AsDateTime(), d1);
    EXPECT_EQ(copy->GetFieldByIndex(4).Type(), core::VariantType::Boolean);
    EXPECT_FALSE(copy->GetFieldByIndex(4).AsBoolean());

    EXPECT_TRUE(s->GetFieldByIndex(0).IsString());
    EXPECT_TRUE(s->GetFieldByIndex(0).AsString().isEmpty());
    EXPECT_EQ(s->GetFieldByIndex(1).AsInt64(), Q_INT64_C(-9007199254740993));
    EXPECT_TRUE(s->GetFieldByIndex(2).IsNull());
    EXPECT_EQ(s->GetFieldByIndex(3).AsDateTime(), d2);
    // The date keeps its UTC offset of minus three hours, not only the instant.
    EXPECT_EQ(s->GetFieldByIndex(3).AsDateTime().offsetFromUtc(), -3 * 3600);

    l.ClearFields();
    // After ClearFields no index is valid, so reads give null.
    EXPECT_TRUE(s->GetFieldByIndex(0).IsNull());
}

TEST(GisLayerVector, FieldLookupFollowsAddingDeletingAndClearing)
{
    TGIS_LayerVector l;
    l.AddField(QStringLiteral("Stra\u00dfe"), TGIS_FieldType::String, 1, 0);
    l.AddField(QStringLiteral("\u00c9tage"), TGIS_FieldType::Number, 10, 0);
    l.AddField(QStringLiteral("lot"), TGIS_FieldType::Number, 10, 0);
    // Case folding also covers non-ASCII letters, so "éTAGE" finds "Étage".
    EXPECT_EQ(l.FindField(QStringLiteral("\u00e9TAGE")), 1);
    EXPECT_EQ(l.FindField(QStringLiteral("LOT")), 2);
    // Only whole names match; a prefix finds nothing.
    EXPECT_EQ(l.FindField(QStringLiteral("lo")), -1);
    // A deleted field is not found; a new one of its name is the one found.
    l.DeleteField(QStringLiteral("LOT"));
    EXPECT_EQ(l.FindField(QStringLiteral("lot")), -1);
    l.AddField(QStringLiteral("Lot"), TGIS_FieldType::String, 1, 0);
    // The deleted field still holds index 2, so the new "Lot" gets index 3.
    EXPECT_EQ(l.FindField(QStringLiteral("lot")), 3);
    // Marking a field deleted through its own record hides it from lookup the same way DeleteField
    // does.
    l.FieldInfo(0)->Deleted = true; // through the field's own record
    EXPECT_EQ(l.FindField(QStringLiteral("stra\u00dfe")), -1);
    l.ClearFields();
    EXPECT_EQ(l.FindField(QStringLiteral("lot")), -1);
    l.AddField(QStringLiteral("lot"), TGIS_FieldType::Float, 10, 2);
    // After ClearFields indices start again at 0.
    EXPECT_EQ(l.FindField(QStringLiteral("Lot")), 0);
}

TEST(GisShape, SeveralValuesAtOnce)
{
    TGIS_LayerVector l;
    l.AddField(QStringLiteral("name"), TGIS_FieldType::String, 1, 0);
    l.AddField(QStringLiteral("n"), TGIS_FieldType::Number, 10, 0);
    l.AddField(QStringLiteral("when"), TGIS_FieldType::Date, 1, 0);
    const QDateTime d1(QDate(2024, 2, 29), QTime(13, 5), Qt::UTC);
    const QDateTime d2(QDate(1999, 12, 31), QTime(23, 59), Qt::UTC);
    const QDateTime d3(QDate(2001, 1, 2), QTime(3, 4), Qt::UTC);
    TGIS_Shape* s = AddPoint(l, 1, 2);
    s->SetFieldByIndex(2, core::Variant(d1));
    // Converted like single values; a later value of an index wins, also over a
    // date given earlier in the same call.
    const std::pair<int, core::Variant> values[] = {
        {1, core::Variant(QStringLiteral("41"))},
        {2, core::Variant(d2)},
        {0, core::Variant(QStringLiteral("first"))},
        {2, core::Variant(d3)},
    };
    // The values are written in order, so the later value for index 2 (d3) wins over d2 and over
    // the earlier d1. The returned list names the indices kept as given, which is empty here.
    EXPECT_TRUE(s->SetFieldsByIndex(values).empty());
    EXPECT_EQ(s->GetFieldByIndex(0).AsString(), QStringLiteral("first"));
    EXPECT_EQ(s->GetFieldByIndex(1).AsInt64(), 41);
    EXPECT_EQ(s->GetFieldByIndex(2).AsDateTime(), d3);

    // A value the type cannot hold sets nothing, or is kept as given when asked.
    const std::pair<int, core::Variant> bad[] = {
        {0, core::Variant(QStringLiteral("second"))},
        {1, core::Variant(QStringLiteral("A-12"))},
    };
    // The conversion failure at index 1 stops the call before index 0 changes, so "first" stays.
    EXPECT_THROW(s->SetFieldsByIndex(bad), core::EConvertError);
    EXPECT_EQ(s->GetFieldByIndex(0).AsString(), QStringLiteral("first"));
    // In lenient mode every value is written, and the indices that could not be converted ({1})
    // are returned and stored as the given text.
    EXPECT_EQ(s->SetFieldsByIndex(bad, true), std::vector<int>{1});
    EXPECT_EQ(s->GetFieldByIndex(0).AsString(), QStringLiteral("second"));
    EXPECT_EQ(s->GetFieldByIndex(1), core::Variant(QStringLiteral("A-12")));
    const std::pair<int, core::Variant> outside[] = {{3, core::Variant(1)}};
    // Index 3 is past the three fields and throws rather than being ignored.
    EXPECT_THROW(s->SetFieldsByIndex(outside), core::EArgumentOutOfRange);
}

TEST(GisShape, TextsOfOneAndTwoBytesPerCharacterLiveSideBySide)
{
    TGIS_LayerVector l;
    for (const char* n : {"a", "b", "c", "d"})
        l.AddField(QString::fromLatin1(n), TGIS_FieldType::String, 1, 0);
    TGIS_Shape* s = AddPoint(l, 1, 2);
    const QString latin = QStringLiteral("Lote \u00e7\u00ff 001");
    const QString wide = QStringLiteral("\u0142\u00f3d\u017a");
    const QString odd = QStringLiteral("abc"); // an odd length before a UTF-16 text
    s->SetFieldByIndex(0, core::Variant(odd));
    s->SetFieldByIndex(1, core::Variant(wide));
    s->SetFieldByIndex(2, core::Variant(latin));
    s->SetFieldByIndex(3, core::Variant(QStringLiteral("\u20ac")));
    // Overwriting field 0 with a longer text must leave the other fields intact, whether they hold
    // one-byte or two-byte texts.
    s->SetFieldByIndex(0, core::Variant(latin + odd)); // old texts carried over again
    EXPECT_EQ(s->GetFieldByIndex(0).AsString(), latin + odd);
    EXPECT_EQ(s->GetFieldByIndex(1).AsString(), wide);
    EXPECT_EQ(s->GetFieldByIndex(2).AsString(), latin);
    EXPECT_EQ(s->GetFieldByIndex(3).AsString(), QStringLiteral("\u20ac"));
    // A copy must read the same texts of both kinds.
    auto copy = s->CreateCopy();
    EXPECT_EQ(copy->GetFieldByIndex(2).AsString(), latin);
    EXPECT_EQ(copy->GetFieldByIndex(1).AsString(), wide);
}
