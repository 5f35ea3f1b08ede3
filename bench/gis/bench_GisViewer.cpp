// Painting and locating among 100 000 parcel polygons on a 1920 x 1080 map.

#include "gis/GisLayerVector.h"
#include "gis/GisViewer.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

constexpr int Columns = 400;
constexpr int Rows = 250; // 100 000 parcels of 10 x 20 m with 2 m gaps

struct Map
{
    TGIS_Viewer Viewer;
    TGIS_LayerVector* Lots = nullptr;

    Map()
    {
        Viewer.SetCanvasSize(QSize(1920, 1080));
        auto lots = std::make_unique<TGIS_LayerVector>();
        lots->SetName(QStringLiteral("lotes"));
        lots->SetCSByEPSG(31983);
        lots->Params().Area().SetPattern(TGIS_BrushStyle::Clear);
        lots->Params().Area().SetOutlineColor(TGIS_Color::Red);
        lots->AddField(QStringLiteral("id"), TGIS_FieldType::Number, 10, 0);
        int id = 0;
        for (int c = 0; c < Columns; ++c)
            for (int r = 0; r < Rows; ++r) {
                const double x = 330000 + c * 12.0, y = 7390000 + r * 22.0;
                TGIS_Shape* s = lots->CreateShape(TGIS_ShapeType::Polygon);
                s->Lock(TGIS_Lock::Extent);
                s->AddPart();
                s->AddPoint({x, y});
                s->AddPoint({x + 10, y});
                s->AddPoint({x + 10, y + 20});
                s->AddPoint({x + 5, y + 21});
                s->AddPoint({x, y + 20});
                s->Unlock();
                s->SetField(QStringLiteral("id"), core::Variant(++id));
            }
        Lots = static_cast<TGIS_LayerVector*>(Viewer.Add(std::move(lots)));
        Viewer.FullExtent();
    }
};

Map& TheMap()
{
    static Map map;
    return map;
}

void BM_Paint100kParcels(benchmark::State& state)
{
    Map& m = TheMap();
    m.Lots->SetCachedPaint(false); // paint every time, not from the layer's cache
    for (auto _ : state) {
        QImage img = m.Viewer.PaintToImage();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_Paint100kParcels)->Unit(benchmark::kMillisecond);

void BM_Locate100kParcels(benchmark::State& state)
{
    Map& m = TheMap();
    m.Lots->Loop(GisExtent(0, 0, 1, 1)); // build the index before timing
    int i = 0;
    for (auto _ : state) {
        const QPoint px(97 + (i * 193) % 1700, 53 + (i * 131) % 1000);
        const TGIS_Point g = m.Viewer.ScreenToMap(px);
        benchmark::DoNotOptimize(m.Viewer.Locate(g, 5 / m.Viewer.Zoom()));
        ++i;
    }
}
BENCHMARK(BM_Locate100kParcels)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
