// Questions on the layer tree: names, queryable layers, paths, boxes, extents,
// descriptions and the hierarchy lists.

#include "WmsTestUtil.h"

#include <gtest/gtest.h>

using gis::detail::T_wmsCapabilities;
using gis::detail::T_wmsLayer;
using wmstest::Caps111;
using wmstest::FromText;

namespace {

// Root → group "Cidade" (queryable) → group "Orla" (no attribute) → layers.
const QString kTree = QStringLiteral(
    "<Layer queryable=\"1\"><Title>Cidade</Title><SRS>EPSG:4326</SRS>"
    "<LatLonBoundingBox minx=\"-46.7\" miny=\"-23.7\" maxx=\"-46.6\" maxy=\"-23.6\"/>"
    "<BoundingBox SRS=\"EPSG:4326\" minx=\"-46.7\" miny=\"-23.7\" maxx=\"-46.6\" maxy=\"-23.6\"/>"
    "<Layer><Title>Orla</Title>"
    "<Layer><Name>lotes_fachada</Name><Title>Lotes</Title><SRS>EPSG:4326</SRS><SRS>EPSG:31983</SRS>"
    "<LatLonBoundingBox minx=\"-46.65\" miny=\"-23.65\" maxx=\"-46.64\" maxy=\"-23.64\"/>"
    "<BoundingBox SRS=\"EPSG:4326\" minx=\"-46.65\" miny=\"-23.65\" maxx=\"-46.64\" "
    "maxy=\"-23.64\"/>"
    "<BoundingBox SRS=\"EPSG:31983\" minx=\"333000\" miny=\"7394000\" maxx=\"333045\" "
    "maxy=\"7394035\"/><Style><Name>cheio</Name></Style><Style><Name>contorno</Name></Style>"
    "<Layer><Name>lotes_numeros</Name><Title>Numeros</Title></Layer></Layer>"
    "<Layer queryable=\"0\"><Name>fotos_360</Name><Title>Fotos</Title><SRS>CRS:84</SRS>"
    "<LatLonBoundingBox minx=\"-46.69\" miny=\"-23.69\" maxx=\"-46.68\" maxy=\"-23.68\"/>"
    "<BoundingBox SRS=\"CRS:84\" minx=\"-46.69\" miny=\"-23.69\" maxx=\"-46.68\" maxy=\"-23.68\"/>"
    "</Layer></Layer></Layer>");

} // namespace

// Name lookup is case sensitive. A layer's path joins the titles of its ancestors with
// backslashes, without its own title. An unknown name gives an empty path. The default layer is
// lotes_numeros, the deepest named layer of the first branch, and not its named parent. A tree
// without names has no default.
TEST(WmsTree, NamesPathsAndTheDefaultLayer)
{
    auto wms = FromText(Caps111(kTree));
    T_wmsCapabilities& r = wms->Reader();
    EXPECT_EQ(
        T_wmsCapabilities::FindLayerByName(r.oLayersHierarchy.get(), QStringLiteral("fotos_360"))
            ->title,
        QStringLiteral("Fotos"));
    EXPECT_EQ(
        T_wmsCapabilities::FindLayerByName(r.oLayersHierarchy.get(), QStringLiteral("FOTOS_360")),
        nullptr);
    EXPECT_EQ(r.GetLayerPath(r.oLayersHierarchy.get(), QStringLiteral("lotes_fachada")),
              QStringLiteral("Cidade\\Orla"));
    EXPECT_EQ(r.GetLayerPath(r.oLayersHierarchy.get(), QStringLiteral("nope")), QString());
    EXPECT_EQ(wms->DefaultLayer(), QStringLiteral("lotes_numeros"));
    EXPECT_EQ(FromText(Caps111(QStringLiteral("<Layer><Title>x</Title></Layer>")))->DefaultLayer(),
              QString());
}

TEST(WmsTree, ANameRepeatedInTheTreeFindsItsFirstLayerInDocumentOrder)
{
    // "rio" stands first deep inside the first group, then at the top level; the
    // service's name finds the root.
    auto wms = FromText(
        Caps111(QStringLiteral("<Layer><Title>G1</Title><Layer queryable=\"1\"><Title>G2</Title>"
                               "<Layer><Name>rio</Name><Title>deep</Title></Layer></Layer>"
                               "<Layer queryable=\"0\"><Name>rio</Name><Title>top</Title></Layer>"
                               "<Layer><Title>unnamed</Title></Layer></Layer>")));
    // The reader stays owned by wms, and root is borrowed from it for the lookups below.
    T_wmsCapabilities& r = wms->Reader();
    T_wmsLayer* root = r.oLayersHierarchy.get();
    // LayerByName must agree with the free search for a repeated name, the service name, an empty
    // name and an unknown one.
    for (const char* name : {"rio", "OGC:WMS", "", "none"}) {
        const QString n = QLatin1String(name);
        EXPECT_EQ(r.LayerByName(n), T_wmsCapabilities::FindLayerByName(root, n)) << name;
    }
    EXPECT_EQ(r.LayerByName(QStringLiteral("rio"))->title, QStringLiteral("deep"));
    EXPECT_EQ(r.LayerByName(QStringLiteral("OGC:WMS")), root);
    // The first "rio" sits under the group G2, whose queryable="1" it inherits. The later
    // top-level "0" does not count.
    EXPECT_TRUE(wms->IsLayerQueryAble(QStringLiteral("rio")));
    EXPECT_EQ(r.GetLayerPath(root, QStringLiteral("rio")), QStringLiteral("G1\\G2"));
    EXPECT_EQ(wms->FindLayer(QStringLiteral("rio"), nullptr)->Title, QStringLiteral("deep"));

    // Port 9 on the loopback address gets no capabilities. The tree then comes from the preset
    // LAYERS, and the first "b" must be the root's first child.
    TGIS_FileWMS preset(nullptr);
    preset.Load(QStringLiteral("http://127.0.0.1:9/wms?REQUEST=GetMap&LAYERS=b,a,b"), nullptr);
    EXPECT_EQ(preset.Reader().LayerByName(QStringLiteral("b")),
              preset.Reader().oLayersHierarchy->subLayers[0].get());
}

// Missing names are never queryable.
TEST(WmsTree, ALayersOwnQueryableAttributeDecides)
{
    auto wms = FromText(Caps111(kTree));
    struct Case
    {
        const char* name;
        bool queryable;
    } cases[] = {
        {"lotes_fachada", true}, // no attribute: inherits the group's "1"
        {"lotes_numeros", true},
        {"fotos_360", false}, // its own "0" beats the group's "1"
        {"missing", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wms->IsLayerQueryAble(QLatin1String(c.name)), c.queryable) << c.name;
}

// Texts that read as a non-zero number are queryable, even with blanks around them or in exponent
// form. Zero in any form is not queryable, and neither is "1.0.0" or an empty text. Among the
// other words, only "yes" counts in this table.
TEST(WmsTree, AnyNonZeroNumberIsQueryable)
{
    struct Case
    {
        const char* text;
        bool queryable;
    } cases[] = {
        {"1.0", true}, {"2.5", true},  {"-3", true},     {" 7 ", true},
        {"1e2", true}, {"0.0", false}, {"0", false},     {"-0.0", false},
        {"yes", true}, {"F", false},   {"1.0.0", false}, {"", false},
    };
    for (const Case& c : cases) {
        auto wms = FromText(Caps111(QStringLiteral("<Layer queryable=\"%1\"><Name>z</Name></Layer>")
                                        .arg(QLatin1String(c.text))));
        EXPECT_EQ(wms->IsLayerQueryAble(QStringLiteral("z")), c.queryable) << c.text;
    }
}

// The SRS is matched without regard to case. The root's own 4326 box is the answer, even where
// deeper layers carry their own. VerifySRS also finds 31983, which only a child declares.
TEST(WmsTree, BoxesAndExtents)
{
    auto wms = FromText(Caps111(kTree));
    const T_wmsCapabilities& r = wms->Reader();
    // The group's own box hides the larger ones below it.
    EXPECT_EQ(r.GetMaxBndBox(r.oLayersHierarchy.get(), QStringLiteral("epsg:4326")),
              GisExtent(-46.7, -23.7, -46.6, -23.6));
    EXPECT_TRUE(wms->VerifySRS(QStringLiteral("epsg:4326")));
    EXPECT_TRUE(wms->VerifySRS(QStringLiteral("EPSG:31983")));
    EXPECT_FALSE(wms->VerifySRS(QStringLiteral("EPSG:3857")));
    EXPECT_EQ(wms->GetExtent(QStringLiteral("EPSG:31983")),
              GisExtent(333000, 7394000, 333045, 7394035));

    // No 3857 box: the geographic union converted from EPSG 4326.
    const TGIS_Extent geo = r.GetMaxLatLonBndBox(r.oLayersHierarchy.get());
    EXPECT_EQ(geo, GisExtent(-46.7, -23.7, -46.6, -23.6));
    const TGIS_Extent merc = wms->GetExtent(QStringLiteral("EPSG:3857"));
    const TGIS_Extent expected =
        TGIS_CSFactory::ByEPSG(3857)->ExtentFromCS(TGIS_CSFactory::ByEPSG(4326), geo);
    EXPECT_NEAR(merc.XMin, expected.XMin, 1e-6);
    EXPECT_NEAR(merc.YMax, expected.YMax, 1e-6);
    // -46.7 degrees converts to about -5198620.2 metres in 3857, which checks the conversion
    // against a fixed number.
    EXPECT_NEAR(merc.XMin, -5198620.2, 1);
    // A name that is no system: the geographic union as it is.
    EXPECT_EQ(wms->GetExtent(QStringLiteral("local")), geo);

    // A preset box limits the extent.
    wms->Reader().ePredefinedBBox = GisExtent(-46.65, -23.8, -46.0, -23.65);
    // The preset box is intersected with the extent. (-46.65,-23.8,-46.0,-23.65) cut with
    // (-46.7,-23.7,-46.6,-23.6) gives (-46.65,-23.7,-46.6,-23.65). An unknown EPSG code gets the
    // same limit.
    EXPECT_EQ(wms->GetExtent(QStringLiteral("EPSG:4326")), GisExtent(-46.65, -23.7, -46.6, -23.65));
    EXPECT_EQ(wms->GetExtent(QStringLiteral("EPSG:9999999")),
              GisExtent(-46.65, -23.7, -46.6, -23.65));
}

// The tree that GetLayers returns has the service name "OGC:WMS" at its root. A layer with two
// styles becomes two sibling entries, cheio and contorno. Its child lotes_numeros hangs only under
// the last of them, and fotos_360 follows as the third entry.
TEST(WmsTree, OneEntryPerStyleWithChildrenUnderTheLastStyle)
{
    auto wms = FromText(Caps111(kTree));
    std::unique_ptr<TGIS_WMSLayer> root = wms->GetLayers();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Name, QStringLiteral("OGC:WMS"));
    ASSERT_EQ(root->SubLayers.size(), 1u);
    const TGIS_WMSLayer& cidade = *root->SubLayers[0];
    EXPECT_EQ(cidade.Style, QString());
    ASSERT_EQ(cidade.SubLayers.size(), 1u);
    const TGIS_WMSLayer& orla = *cidade.SubLayers[0];
    // Orla has neither systems nor boxes: it takes its parent's first ones.
    EXPECT_EQ(orla.CRS, QStringLiteral("EPSG:4326"));
    EXPECT_EQ(orla.LatLonBBox, GisExtent(-46.7, -23.7, -46.6, -23.6));
    ASSERT_EQ(orla.SubLayers.size(), 3u);
    EXPECT_EQ(orla.SubLayers[0]->Style, QStringLiteral("cheio"));
    EXPECT_EQ(orla.SubLayers[1]->Style, QStringLiteral("contorno"));
    EXPECT_TRUE(orla.SubLayers[0]->SubLayers.empty());
    ASSERT_EQ(orla.SubLayers[1]->SubLayers.size(), 1u);
    EXPECT_EQ(orla.SubLayers[1]->SubLayers[0]->Name, QStringLiteral("lotes_numeros"));
    EXPECT_EQ(orla.SubLayers[2]->Name, QStringLiteral("fotos_360"));
}

// With a system given, the entry takes that SRS and its box. With none, it takes the first SRS and
// its box. The style is the first style in either case. fotos_360 offers only CRS:84, so asking
// for 31983 gives an empty CRS and an empty box.
TEST(WmsTree, FindLayerPicksTheSystemOfTheCode)
{
    auto wms = FromText(Caps111(kTree));
    auto lotes = wms->FindLayer(QStringLiteral("lotes_fachada"), TGIS_CSFactory::ByEPSG(31983));
    ASSERT_TRUE(lotes);
    EXPECT_EQ(lotes->CRS, QStringLiteral("EPSG:31983"));
    EXPECT_EQ(lotes->CRSBBox, GisExtent(333000, 7394000, 333045, 7394035));
    EXPECT_EQ(lotes->Style, QStringLiteral("cheio"));
    auto first = wms->FindLayer(QStringLiteral("lotes_fachada"), nullptr);
    EXPECT_EQ(first->CRS, QStringLiteral("EPSG:4326"));
    EXPECT_EQ(first->CRSBBox, GisExtent(-46.65, -23.65, -46.64, -23.64));
    auto fotos = wms->FindLayer(QStringLiteral("fotos_360"), TGIS_CSFactory::ByEPSG(31983));
    ASSERT_TRUE(fotos);
    EXPECT_EQ(fotos->CRS, QString());
    EXPECT_TRUE(fotos->CRSBBox.IsEmpty());
    EXPECT_EQ(wms->FindLayer(QStringLiteral("none"), nullptr), nullptr);
}

// The second box has no SRS attribute. It pairs with the second SRS, EPSG:31983, by position.
TEST(WmsTree, BoxesWithoutASystemPairByPosition)
{
    auto wms = FromText(Caps111(QStringLiteral(
        "<Layer><Name>p</Name><SRS>EPSG:4326</SRS><SRS>EPSG:31983</SRS>"
        "<BoundingBox SRS=\"EPSG:4326\" minx=\"1\" miny=\"1\" maxx=\"2\" maxy=\"2\"/>"
        "<BoundingBox minx=\"10\" miny=\"10\" maxx=\"20\" maxy=\"20\"/></Layer>")));
    auto p = wms->FindLayer(QStringLiteral("p"), TGIS_CSFactory::ByEPSG(31983));
    EXPECT_EQ(p->CRS, QStringLiteral("EPSG:31983"));
    EXPECT_EQ(p->CRSBBox, GisExtent(10, 10, 20, 20));
}

// categories lists the leaves in document order, and layers maps each name to its title. hierarchy
// maps each path to the names under it, each followed by ';'. lotes_numeros lies under the named
// layer titled Lotes, so that title becomes part of its path. lotes_fachada has a child, so it
// appears in no list.
TEST(WmsTree, HierarchyListsLeavesByTheirPath)
{
    auto wms = FromText(Caps111(kTree));
    core::TStringList hierarchy, layers, categories;
    wms->GetHierarchy(hierarchy, layers, categories);
    EXPECT_EQ(categories.List(), (QStringList{"lotes_numeros", "fotos_360"}));
    EXPECT_EQ(layers.Values(QStringLiteral("fotos_360")), QStringLiteral("Fotos"));
    EXPECT_EQ(hierarchy.Values(QStringLiteral("Cidade\\Orla")), QStringLiteral("fotos_360;"));
    EXPECT_EQ(hierarchy.Values(QStringLiteral("Cidade\\Orla\\Lotes")),
              QStringLiteral("lotes_numeros;"));
}
