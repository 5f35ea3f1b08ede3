// Painting and locating among 100 000 parcel polygons on a 1920 x 1080 map,
// the painting at the full extent and at 1:2000 side by side with MapServer's
// map2img over the same parcels in an indexed shapefile (one map's drawing
// and its PNG, without the process's start; skipped when map2img, shptree or
// ogr2ogr is missing). A pan paints the map as the map control does after a
// drag: the layer cached, the last frame still shown; cold, the first paint
// of a fresh process beside map2img's first map less its start.

#include "gis/GisLayerVector.h"
#include "gis/GisViewer.h"
#include "support/BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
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

// The map's extent: 0 the parcels' whole, 1 a view at 1:2000 (0.529 m a
// pixel at 96 dpi) in their middle.
TGIS_Extent ExtentOf(int _view)
{
    const double x0 = 330000, y0 = 7390000, x1 = x0 + Columns * 12.0, y1 = y0 + Rows * 22.0;
    if (_view == 0) {
        // The viewer's full extent keeps the aspect of the canvas: so does the peer's.
        const double w = std::max(x1 - x0, (y1 - y0) * 1920 / 1080);
        const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        return GisExtent(cx - w / 2, cy - w * 1080 / 1920 / 2, cx + w / 2,
                         cy + w * 1080 / 1920 / 2);
    }
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hw = 1920 * 0.5292 / 2,
                 hh = 1080 * 0.5292 / 2;
    return GisExtent(cx - hw, cy - hh, cx + hw, cy + hh);
}

void BM_Paint100kParcels(benchmark::State& state)
{
    Map& m = TheMap();
    m.Lots->SetCachedPaint(false); // paint every time, not from the layer's cache
    m.Viewer.SetVisibleExtent(ExtentOf(int(state.range(0))));
    for (auto _ : state) {
        QImage img = m.Viewer.PaintToImage();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_Paint100kParcels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pan100kParcels(benchmark::State& state)
{
    Map& m = TheMap();
    m.Lots->SetCachedPaint(true);
    m.Viewer.SetVisibleExtent(ExtentOf(int(state.range(0))));
    QImage shown;
    if (bench::IsColdProcess())
        m.Lots->Loop(GisExtent(0, 0, 1, 1)); // the index is built when the layer opens
    else
        shown = m.Viewer.PaintToImage();
    int step = 0;
    for (auto _ : state) {
        m.Viewer.MoveViewportBy(step++ % 2 == 0 ? 40 : -40, 0);
        QImage img = m.Viewer.PaintToImage();
        benchmark::DoNotOptimize(img.constBits());
        shown = std::move(img);
    }
}
BENCHMARK(BM_Pan100kParcels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
[[maybe_unused]] auto* const gColdPan =
    bench::RegisterCold("BM_Pan100kParcels", BM_Pan100kParcels, {{0}, {1}})
        -> Unit(benchmark::kMillisecond) -> Repetitions(bench::IsColdProcess() ? 1 : 3);

// The peer's data: the same parcels as an ESRI shapefile with its quadtree
// index, and a map file drawing their red outlines on white.
struct Peer
{
    QTemporaryDir dir;
    QString why;

    Peer()
    {
        for (const char* program : {"map2img", "shptree", "ogr2ogr"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                why += QStringLiteral("%1 is not installed. ").arg(QLatin1String(program));
        if (!why.isEmpty())
            return;
        QByteArray json = "{\"type\":\"FeatureCollection\",\"features\":[";
        int id = 0;
        for (int c = 0; c < Columns; ++c)
            for (int r = 0; r < Rows; ++r) {
                const double x = 330000 + c * 12.0, y = 7390000 + r * 22.0;
                json += QStringLiteral("%1{\"type\":\"Feature\",\"properties\":{\"id\":%2},"
                                       "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":"
                                       "[[[%3,%4],[%5,%4],[%5,%6],[%7,%8],[%3,%6],[%3,%4]]]}}")
                            .arg(id == 0 ? QString() : QStringLiteral(","))
                            .arg(id + 1)
                            .arg(x, 0, 'f', 1)
                            .arg(y, 0, 'f', 1)
                            .arg(x + 10, 0, 'f', 1)
                            .arg(y + 20, 0, 'f', 1)
                            .arg(x + 5, 0, 'f', 1)
                            .arg(y + 21, 0, 'f', 1)
                            .toUtf8();
                ++id;
            }
        json += "]}";
        QFile f(dir.filePath(QStringLiteral("lotes.geojson")));
        if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size()) {
            why = QStringLiteral("cannot write the parcels");
            return;
        }
        f.close();
        if (!Run(QStringLiteral("ogr2ogr"), {QStringLiteral("-f"), QStringLiteral("ESRI Shapefile"),
                                             dir.filePath(QStringLiteral("lotes.shp")),
                                             dir.filePath(QStringLiteral("lotes.geojson"))}) ||
            !Run(QStringLiteral("shptree"), {dir.filePath(QStringLiteral("lotes.shp"))}))
            return;
        const TGIS_Extent e = ExtentOf(0);
        QFile map(dir.filePath(QStringLiteral("lotes.map")));
        const QByteArray text =
            QStringLiteral("MAP\n  SIZE 1920 1080\n  EXTENT %1 %2 %3 %4\n  UNITS METERS\n"
                           "  IMAGECOLOR 255 255 255\n  SHAPEPATH \"%5\"\n"
                           "  OUTPUTFORMAT NAME \"png\" DRIVER \"AGG/PNG\" IMAGEMODE RGB "
                           "EXTENSION \"png\" FORMATOPTION \"COMPRESSION=0\" END\n"
                           "  LAYER NAME \"lotes\" TYPE POLYGON STATUS DEFAULT DATA \"lotes\"\n"
                           "    CLASS STYLE OUTLINECOLOR 255 0 0 END END\n  END\nEND\n")
                .arg(e.XMin, 0, 'f', 2)
                .arg(e.YMin, 0, 'f', 2)
                .arg(e.XMax, 0, 'f', 2)
                .arg(e.YMax, 0, 'f', 2)
                .arg(dir.path())
                .toUtf8();
        if (!map.open(QIODevice::WriteOnly) || map.write(text) != text.size())
            why = QStringLiteral("cannot write the map file");
    }

    /// The arguments of map2img that draw the map of a view into out.png.
    QStringList MapOf(int _view) const
    {
        const TGIS_Extent e = ExtentOf(_view);
        return {QStringLiteral("-m"),
                dir.filePath(QStringLiteral("lotes.map")),
                QStringLiteral("-o"),
                dir.filePath(QStringLiteral("out.png")),
                QStringLiteral("-e"),
                QString::number(e.XMin, 'f', 2),
                QString::number(e.YMin, 'f', 2),
                QString::number(e.XMax, 'f', 2),
                QString::number(e.YMax, 'f', 2)};
    }

    bool Run(const QString& _program, const QStringList& _args)
    {
        QProcess p;
        p.start(_program, _args);
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            why = _program + QStringLiteral(" failed: ") +
                  QString::fromLocal8Bit(p.readAllStandardError());
            return false;
        }
        return true;
    }
};

Peer& ThePeer()
{
    static Peer peer;
    return peer;
}

void BM_Map2imgShapefile(benchmark::State& state)
{
    Peer& p = ThePeer();
    if (!p.why.isEmpty()) {
        state.SkipWithError(p.why.toStdString().c_str());
        return;
    }
    const QStringList args = p.MapOf(int(state.range(0)));
    // One map of the eleven that "-c 11" draws beyond the one of "-c 1": the
    // drawing and its PNG without the process's start and the map file's read.
    const QStringList once = args + QStringList{QStringLiteral("-c"), QStringLiteral("1")};
    const QStringList more = args + QStringList{QStringLiteral("-c"), QStringLiteral("11")};
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const bool ran = p.Run(QStringLiteral("map2img"), more);
        const qint64 eleven = t.nsecsElapsed();
        t.restart();
        if (!ran || !p.Run(QStringLiteral("map2img"), once)) {
            state.SkipWithError(p.why.toStdString().c_str());
            break;
        }
        state.SetIterationTime(std::max<double>(0, double(eleven - t.nsecsElapsed())) / 10 / 1e9);
    }
}
BENCHMARK(BM_Map2imgShapefile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Every run of map2img is a fresh process: its first map, the cold twin of
// the pan's first paint in a fresh process, is one "-c 1" run less a run that
// only starts (no arguments: it loads its libraries, prints its usage, ends).
void BM_Map2imgShapefileFirst(benchmark::State& state)
{
    Peer& p = ThePeer();
    if (!p.why.isEmpty()) {
        state.SkipWithError(p.why.toStdString().c_str());
        return;
    }
    const QStringList once =
        p.MapOf(int(state.range(0))) + QStringList{QStringLiteral("-c"), QStringLiteral("1")};
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const bool ran = p.Run(QStringLiteral("map2img"), once);
        const qint64 first = t.nsecsElapsed();
        t.restart();
        if (!ran || !p.Run(QStringLiteral("map2img"), {})) {
            state.SkipWithError(p.why.toStdString().c_str());
            break;
        }
        state.SetIterationTime(std::max<double>(0, double(first - t.nsecsElapsed())) / 1e9);
    }
}
// Named as the cold twin of BM_Map2imgShapefile, so that it pairs with the
// pan's cold instances.
[[maybe_unused]] auto* const gColdPeer =
    benchmark::RegisterBenchmark((std::string("BM_Map2imgShapefile") + bench::kColdSuffix).c_str(),
                                 BM_Map2imgShapefileFirst) -> Arg(0) -> Arg(1)
        -> Unit(benchmark::kMillisecond) -> UseManualTime() -> Iterations(1) -> Repetitions(3);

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
    QGuiApplication application(argc, argv);
    bench::DefaultFlags(
        argc, argv, {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=3"});
    return bench::RunWithRatios(argc, argv,
                                {{"paint 100 000 parcels, map2img over an indexed shapefile",
                                  "BM_Paint100kParcels", "BM_Map2imgShapefile"},
                                 {"pan over 100 000 parcels, map2img over an indexed shapefile",
                                  "BM_Pan100kParcels", "BM_Map2imgShapefile"}});
}
