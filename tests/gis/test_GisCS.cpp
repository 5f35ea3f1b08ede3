/*
 * Tests the coordinate system factory and its conversions, starting with lookups by EPSG code and
 * by definition text. These lookups return one shared object per system and the unknown system for
 * codes or texts they do not recognise. Systems known only by their WKT get private codes from
 * 7000000 up, and their text must read back as the same system. Point and extent conversions are
 * compared with cs2cs reference values, and the last test runs lookups and conversions from four
 * threads at once.
 */
#include "gis/GisCS.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(GisCS, AxisOrderOfTheDefinition)
{
    struct Case
    {
        int Code;
        bool Reversed;
        bool Geographic;
    };
    // The geographic systems 4326 and 4674 report reversed axes, latitude first; the projected
    // 3857 and 31983 do not.
    const Case cases[] = {
        {4326, true, true}, {3857, false, false}, {31983, false, false}, {4674, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        const TGIS_CSCoordinateSystem* cs = TGIS_CSFactory::ByEPSG(c.Code);
        ASSERT_FALSE(cs->IsUnknown());
        EXPECT_EQ(cs->EPSG(), c.Code);
        EXPECT_EQ(cs->ReversedCoordinates(), c.Reversed);
        EXPECT_EQ(cs->IsGeographic(), c.Geographic);
        EXPECT_FALSE(cs->FullWKT().isEmpty());
    }
}

TEST(GisCS, LookupsShareOneObjectAndUnknownCodesGiveTheUnknownSystem)
{
    // Pointer equality: repeated lookups return the same object.
    EXPECT_EQ(TGIS_CSFactory::ByEPSG(31983), TGIS_CSFactory::ByEPSG(31983));
    // An unrecognised code, zero, an empty text and unreadable text all give the one unknown
    // system, whose code is zero or below.
    EXPECT_EQ(TGIS_CSFactory::ByEPSG(999999), TGIS_CSFactory::Unknown());
    EXPECT_EQ(TGIS_CSFactory::ByEPSG(0), TGIS_CSFactory::Unknown());
    EXPECT_TRUE(TGIS_CSFactory::Unknown()->IsUnknown());
    EXPECT_LE(TGIS_CSFactory::Unknown()->EPSG(), 0);
    EXPECT_EQ(TGIS_CSFactory::ByWKT(QString()), TGIS_CSFactory::Unknown());
    EXPECT_EQ(TGIS_CSFactory::ByWKT(QStringLiteral("not a system")), TGIS_CSFactory::Unknown());
}

TEST(GisCS, DefinitionTexts)
{
    struct Case
    {
        const char* Text;
        int Code;
    };
    // The prefix matches in any case, URNs with or without a version, and both OGC CRS84 forms
    // give 4326.
    const Case cases[] = {
        {"EPSG:31983", 31983},
        {"epsg:3857", 3857},
        {"urn:ogc:def:crs:EPSG::31983", 31983},
        {"urn:ogc:def:crs:EPSG:6.6:4326", 4326},
        {"urn:ogc:def:crs:OGC:1.3:CRS84", 4326},
        {"CRS:84", 4326},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(TGIS_CSFactory::ByWKT(QLatin1String(c.Text))->EPSG(), c.Code);
    }
    // The WKT of a system names its code; a WKT without one gets a private code.
    const QString wkt = TGIS_CSFactory::ByEPSG(31983)->FullWKT();
    // The system's own WKT reads back to its EPSG code.
    EXPECT_EQ(TGIS_CSFactory::ByWKT(wkt)->EPSG(), 31983);
    const QString custom = QStringLiteral(
        "PROJCS[\"local tm\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
        "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
        "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
        "PARAMETER[\"central_meridian\",-45],PARAMETER[\"scale_factor\",1],"
        "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]");
    const TGIS_CSCoordinateSystem* cs = TGIS_CSFactory::ByWKT(custom);
    EXPECT_FALSE(cs->IsUnknown());
    // A system without a code gets a private one from 7000000 up, and reading the same text again
    // returns the same object.
    EXPECT_GE(cs->EPSG(), 7000000);
    EXPECT_EQ(TGIS_CSFactory::ByWKT(custom), cs);
}

// Projects store a system without a code as its text, which must read back as
// that system in the next session too. PROJ's own text is kept where reading
// it gives it back; else the text the system was made from.
TEST(GisCS, TheTextOfASystemReadsBackAsItself)
{
    const QString tm = QStringLiteral(
        "PROJCS[\"Local grid\",GEOGCS[\"GRS 1980 based\",DATUM[\"unknown\",SPHEROID[\"GRS80\","
        "6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
        "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
        "PARAMETER[\"central_meridian\",-51],PARAMETER[\"%1\",0.9996],"
        "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",10000000],"
        "UNIT[\"metre\",1]]");
    struct Case
    {
        const char* Why;
        QString Text;
        bool KeepsTheTextGiven;
    };
    // A text that PROJ reads whole is replaced by PROJ's own text; a text whose rewrite would
    // change on a later read is kept as given.
    const Case cases[] = {
        {"read whole", tm.arg(QStringLiteral("scale_factor")), false},
        // Dropped on the first read, written as its default 1 on the next.
        {"a parameter it does not know", tm.arg(QStringLiteral("scale_fa\uFFFD\uFFFD")), true},
        // Each read moves the meridian by the unit's error.
        {"a prime meridian in an odd degree",
         QStringLiteral("GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378137,298.3]],"
                        "PRIMEM[\"p\",1],UNIT[\"degree\",0.01745329251433]]"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        // Two leading spaces make the text passed differ from c.Text, so a kept text must equal
        // the input with the spaces trimmed.
        const TGIS_CSCoordinateSystem* cs = TGIS_CSFactory::ByWKT(QLatin1String("  ") + c.Text);
        ASSERT_GE(cs->EPSG(), 7000000);
        EXPECT_EQ(cs->FullWKT() == c.Text, c.KeepsTheTextGiven) << cs->FullWKT().toStdString();
        // Reading the stored text once more must give the same text, which a saved project relies
        // on in the next session.
        EXPECT_EQ(TGIS_CSFactory::ByWKT(cs->FullWKT())->FullWKT(), cs->FullWKT());
    }
}

TEST(GisCS, PointConversionMatchesCs2cs)
{
    // cs2cs EPSG:4326 EPSG:31983 of (-23.55, -46.633): 333317.9113 7394644.0367
    const auto* wgs = TGIS_CSFactory::ByEPSG(4326);
    const auto* utm = TGIS_CSFactory::ByEPSG(31983);
    // Points are passed as X longitude and Y latitude even for 4326; the result must match cs2cs
    // to a millimetre.
    TGIS_Point p = wgs->ToCS(utm, {-46.633, -23.55});
    EXPECT_NEAR(p.X, 333317.9113, 0.001);
    EXPECT_NEAR(p.Y, 7394644.0367, 0.001);
    // cs2cs EPSG:31983 EPSG:4326 of (333000, 7395000): -23.546753238 -46.636073838
    TGIS_Point g = utm->ToCS(wgs, {333000, 7395000});
    // Back in degrees the tolerance is 1e-8, about a millimetre on the ground.
    EXPECT_NEAR(g.X, -46.636073838, 1e-8);
    EXPECT_NEAR(g.Y, -23.546753238, 1e-8);
    // cs2cs EPSG:4326 EPSG:3857 of (-23.55, -46.633): -5191161.8142 -2698668.7393
    TGIS_Point m = wgs->ToCS(TGIS_CSFactory::ByEPSG(3857), {-46.633, -23.55});
    // Web Mercator x is the radius times the longitude in radians: 6378137 × -46.633 × π / 180 ≈
    // -5191161.8.
    EXPECT_NEAR(m.X, -5191161.8142, 0.001);
    EXPECT_NEAR(m.Y, -2698668.7393, 0.001);
    // Unknown systems leave points as they are.
    EXPECT_EQ(TGIS_CSFactory::Unknown()->ToCS(utm, {1, 2}), (TGIS_Point{1, 2}));
    EXPECT_EQ(utm->ToCS(TGIS_CSFactory::Unknown(), {1, 2}), (TGIS_Point{1, 2}));
}

TEST(GisCS, ExtentConversion)
{
    const auto* wgs = TGIS_CSFactory::ByEPSG(4326);
    const auto* merc = TGIS_CSFactory::ByEPSG(3857);
    // The whole world reaches the poles, where the projection has no values: it is
    // cut to the area the projection covers.
    TGIS_Extent world = merc->ExtentFromCS(wgs, {-180, -90, 180, 90});
    ASSERT_FALSE(world.IsEmpty());
    EXPECT_NEAR(world.XMax, 20037508.34, 1);
    EXPECT_TRUE(std::isfinite(world.YMax));
    TGIS_Extent box = merc->ExtentFromCS(wgs, {-46.7, -23.6, -46.6, -23.5});
    // -46.7 × π / 180 × 6378137 ≈ -5198620.22.
    EXPECT_NEAR(box.XMin, -5198620.2200, 0.01);
    EXPECT_LT(box.YMin, box.YMax);
    // Converting back recovers the input box to within 1e-6 degrees.
    TGIS_Extent back = wgs->ExtentFromCS(merc, box);
    EXPECT_NEAR(back.XMin, -46.7, 1e-6);
    EXPECT_NEAR(back.YMax, -23.5, 1e-6);
    // Converting GisNoWorld() must give an empty extent.
    EXPECT_TRUE(merc->ExtentFromCS(wgs, GisNoWorld()).IsEmpty());
}

TEST(GisCS, ConcurrentLookupsAndConversions)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and all are joined before the checks, so no lock
    // guards xs.
    std::vector<double> xs(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &xs] {
            const auto* wgs = TGIS_CSFactory::ByEPSG(4326);
            const auto* utm = TGIS_CSFactory::ByEPSG(31983);
            double sum = 0;
            // All 200 results feed the mean compared below, so the shared system objects are
            // converted through many times from four threads at once.
            for (int i = 0; i < 200; ++i)
                sum += wgs->ToCS(utm, {-46.633, -23.55}).X;
            xs[size_t(t)] = sum / 200;
        });
    for (auto& t : threads)
        t.join();
    for (double x : xs)
        EXPECT_NEAR(x, 333317.9113, 0.001);
}
