// The WMS client's own cost: reading the 1 000-layer capabilities document
// into the layer tree beside loading the same text as a plain XML document,
// opening a layer on a generated service of 60 000 layers beside loading its
// document as plain XML (warm and in a fresh process), the memory taken by an
// answer past the document limit,
// and a map click's GetFeatureInfo and a GetMap drawing against MapServer on
// 127.0.0.1 beside fetching the same addresses with the web fetch alone.
// Ratios and differences come from the medians of every timed iteration of
// all repetitions and are printed whatever the flags.

#include "GisLayerWMS.h"
#include "MarveloWms.h"
#include "core/Streams.h"
#include "gis/GisRenderer.h"
#include "gis/GisViewer.h"
#include "support/BenchSupport.h"
#include "support/HttpServer.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Milliseconds of every timed iteration, keyed by the name given to Measure; it is never cleared,
// so all repetitions of a benchmark in this process pile up in one list that main() reads after
// the run.
std::map<std::string, std::vector<double>> gMs;

// Times only the call of _f with steady_clock and appends the result in milliseconds under _name,
// so the figures main() prints come from every iteration whatever the reporting flags.
template <typename F>
void Measure(benchmark::State& _state, const char* _name, F&& _f)
{
    for (auto _ : _state) {
        const auto t0 = std::chrono::steady_clock::now();
        _f();
        const auto t1 = std::chrono::steady_clock::now();
        gMs[_name].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
}

// Returns -1 when the name never ran (skipped or filtered out), which main() uses to leave out a
// line; sorts a copy and, for an even count, averages the two middle values: {4, 1, 3, 2} sorts to
// 1 2 3 4 and gives (2 + 3) / 2 = 2.5.
double Median(const char* _name)
{
    auto it = gMs.find(_name);
    if (it == gMs.end() || it->second.empty())
        return -1;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- capabilities ----

QString CorpusFile()
{
    // Tries the two corpus locations in order and takes the first file that exists; an empty
    // string when neither has it.
    const QString root = QStringLiteral(FPC_PROJECT_SOURCE_DIR);
    for (const QString& c : {root + QStringLiteral("/../shared/corpus"),
                             root + QStringLiteral("/../../shared/corpus")}) {
        const QString f = c + QStringLiteral("/wms/owslib/wms_mass_gis-caps.xml");
        if (QFile::exists(f))
            return f;
    }
    return QString();
}

const QByteArray& Caps()
{
    // Read once on first use; an empty array when the file is missing or cannot be opened, which
    // the capability benchmarks turn into a skip.
    static const QByteArray data = [] {
        QFile f(CorpusFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return data;
}

// Each iteration builds a fresh client from the bytes already in memory, so no file reading is
// timed; the layer count goes to DoNotOptimize so the tree is really built. Its median is
// "caps_tree" in main() and its instance is paired with BM_Capabilities_PlainXml.
void BM_Capabilities_Tree(benchmark::State& _state)
{
    if (Caps().isEmpty()) {
        _state.SkipWithError("the 1 000-layer document of the shared corpus is not here");
        return;
    }
    Measure(_state, "caps_tree", [] {
        TGIS_FileWMS wms(nullptr);
        core::TMemoryStream s(Caps());
        wms.Load(QString(), &s);
        benchmark::DoNotOptimize(wms.AllLayers().Count());
    });
}

void BM_Capabilities_PlainXml(benchmark::State& _state)
{
    if (Caps().isEmpty()) {
        _state.SkipWithError("the 1 000-layer document of the shared corpus is not here");
        return;
    }
    // The baseline: the same bytes parsed as a plain document with white space preserved, and
    // nothing built from it.
    Measure(_state, "caps_xml", [] {
        TGIS_XMLDocument doc;
        doc.SetParseOptions(poPreserveWhiteSpace);
        core::TMemoryStream s(Caps());
        doc.LoadFromStream(s);
        benchmark::DoNotOptimize(doc.DocumentElement());
    });
}

// ---- a service of 60 000 layers ----

constexpr int kBigLayers = 60000;

// 60 groups of 1 000 layers, each with the systems, boxes, style and scale
// limits a real service writes: about 1 KiB a layer.
const QByteArray& BigCaps()
{
    // Built once: the reserve of 60 000 × 1 100 bytes covers the roughly 1 KiB per layer so the
    // array does not regrow. Layer numbers run on across groups as g * 1000 + i, so group 2, layer
    // 5 is "layer_2005".
    static const QByteArray data = [] {
        QByteArray d;
        d.reserve(qsizetype(kBigLayers) * 1100);
        d += "<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>"
             "OGC:WMS</Name><Title>Big</Title></Service><Capability><Request><GetMap><Format>"
             "image/png</Format></GetMap><GetFeatureInfo><Format>application/json</Format>"
             "</GetFeatureInfo></Request><Layer><Title>Big</Title><SRS>EPSG:4326</SRS>"
             "<SRS>EPSG:31983</SRS><LatLonBoundingBox minx=\"-47\" miny=\"-24\" maxx=\"-46\" "
             "maxy=\"-23\"/>";
        for (int g = 0; g < kBigLayers / 1000; ++g) {
            d += "<Layer><Title>Group " + QByteArray::number(g) + "</Title>";
            for (int i = 0; i < 1000; ++i) {
                const QByteArray n = QByteArray::number(g * 1000 + i);
                d += "<Layer queryable=\"1\"><Name>layer_" + n + "</Name><Title>Layer " + n +
                     "</Title><Abstract>Parcels, blocks and lots of the district " + n +
                     " as surveyed, with their numbers and street fronts.</Abstract>"
                     "<SRS>EPSG:4326</SRS><SRS>EPSG:31983</SRS><SRS>EPSG:3857</SRS>"
                     "<LatLonBoundingBox minx=\"-46.65\" miny=\"-23.65\" maxx=\"-46.64\" "
                     "maxy=\"-23.64\"/><BoundingBox SRS=\"EPSG:4326\" minx=\"-46.65\" "
                     "miny=\"-23.65\" maxx=\"-46.64\" maxy=\"-23.64\"/><BoundingBox "
                     "SRS=\"EPSG:31983\" minx=\"333000\" miny=\"7394000\" maxx=\"333045\" "
                     "maxy=\"7394035\"/><BoundingBox SRS=\"EPSG:3857\" minx=\"-5193000\" "
                     "miny=\"-2708000\" maxx=\"-5192000\" maxy=\"-2707000\"/><Style><Name>"
                     "default</Name><Title>default</Title></Style><ScaleHint min=\"0\" "
                     "max=\"5000\"/><MinScaleDenominator>100</MinScaleDenominator>"
                     "<MaxScaleDenominator>50000</MaxScaleDenominator></Layer>\n";
            }
            // Closes the group; the line after closes the outer layer, the capability and the
            // root.
            d += "</Layer>";
        }
        d += "</Layer></Capability></WMT_MS_Capabilities>";
        return d;
    }();
    return data;
}

// The generated document on a local HTTP server.
support::HttpServer& BigService()
{
    // One server for the whole process; the static bool makes its default reply (status 200, the
    // generated text, text/xml) be set only on the first call.
    static support::HttpServer server;
    static const bool set = [] {
        server.SetDefaultReply({200, BigCaps(), -1, {}, {{"Content-Type", "text/xml"}}});
        return true;
    }();
    (void)set;
    return server;
}

TGIS_Viewer& BigViewer()
{
    // One viewer for every iteration, sized and given EPSG:31983 once.
    static TGIS_Viewer viewer;
    static const bool set = [] {
        viewer.SetCanvasSize(QSize(1024, 768));
        viewer.SetCS(TGIS_CSFactory::ByEPSG(31983));
        return true;
    }();
    (void)set;
    return viewer;
}

// Not timed through Measure: its time is what the library reports, one iteration per repetition.
// Only creating and adding the layer is timed; the check and Close run with timing paused, and
// Close empties the viewer so each iteration adds to an empty one. The check fails the benchmark
// unless the layer has exactly kBigLayers sub-layers.
void BM_BigCapabilities_LayerOpen(benchmark::State& _state)
{
    const QString url = BigService().Url(QStringLiteral("/wms"));
    TGIS_Viewer& viewer = BigViewer();
    for (auto _ : _state) {
        auto l = std::make_unique<TGIS_LayerWMS>();
        l->SetPath(url);
        l->SetName(QStringLiteral("big"));
        TGIS_Layer* added = viewer.Add(std::move(l));
        _state.PauseTiming();
        if (!added->SubLayers() || added->SubLayers()->Count() != kBigLayers)
            _state.SkipWithError("the big service did not open whole");
        viewer.Close();
        _state.ResumeTiming();
    }
}

// The plain-XML side of the 60 000-layer comparison, one parse per iteration.
void BM_BigCapabilities_PlainXml(benchmark::State& _state)
{
    for (auto _ : _state) {
        TGIS_XMLDocument doc;
        doc.SetParseOptions(poPreserveWhiteSpace);
        core::TMemoryStream s(BigCaps());
        doc.LoadFromStream(s);
        benchmark::DoNotOptimize(doc.DocumentElement());
    }
}

// ---- an answer past the document limit ----

constexpr qint64 kHugeAnswer = qint64(100) * 1000 * 1000;

// A valid document padded to 100 MB, so that only the limit refuses it.
const QByteArray& HugeAnswer()
{
    // The padding is sized so the whole answer is exactly kHugeAnswer bytes: a prefix of 200 bytes
    // gets 100 000 000 - 200 - 3 = 99 999 797 'x', then the 3 bytes of "-->", which keeps the
    // comment and so the document well formed.
    static const QByteArray data = [] {
        QByteArray d =
            "<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>"
            "WMS</Name></Service><Capability><Layer><Name>a</Name></Layer></Capability>"
            "</WMT_MS_Capabilities><!--";
        d += QByteArray(kHugeAnswer - d.size() - 3, 'x');
        d += "-->";
        return d;
    }();
    return data;
}

// Peak resident memory above the process at rest while the answer is refused;
// the answer itself (the server's copy, or the caller's stream) is at rest.
void BM_HugeAnswer_PeakMemory(benchmark::State& _state)
{
    // 0: a stream; 1: over HTTP with its length announced; 2: without.
    const bool overHttp = _state.range(0) > 0;
    // Built in every mode but given the answer only over HTTP; argument 2 asks it to send no
    // length.
    support::HttpServer server;
    if (overHttp)
        server.SetDefaultReply({200,
                                HugeAnswer(),
                                -1,
                                {},
                                {{"Content-Type", "text/xml"}},
                                _state.range(0) == 2 ? support::HttpReply::kNoLength : -1});
    // Made before the loop so its copy of the answer is already counted in the memory at rest.
    core::TMemoryStream stream(HugeAnswer());
    double above = 0;
    for (auto _ : _state) {
        // Rewinds the stream, which a previous Load has read.
        stream.SetPosition(0);
        // The memory at rest is taken before the peak is restarted, so the peak minus it is what
        // refusing the answer adds.
        const double rest = bench::ResidentMiB();
        bench::ResetPeakResident();
        TGIS_FileWMS wms(nullptr);
        // Load is expected to throw core::Exception; reaching the line after it means the answer
        // was taken, and the benchmark is failed.
        try {
            if (overHttp)
                wms.Load(server.Url(QStringLiteral("/wms")), nullptr);
            else
                wms.Load(QString(), &stream);
            _state.SkipWithError("the answer was not refused");
        } catch (const core::Exception&) {
        }
        // The largest rise over the iterations; with one iteration, that iteration's rise.
        above = std::max(above, bench::PeakResidentMiB() - rest);
    }
    _state.counters["peak_above_rest_MiB"] = above;
    static const char* const labels[] = {"100 MB stream", "100 MB over HTTP, length announced",
                                         "100 MB over HTTP, length unannounced"};
    // The label is chosen by the argument, 0 to 2, matching the three registered arguments.
    _state.SetLabel(labels[_state.range(0)]);
}

// ---- against MapServer ----

struct Peer
{
    // Members are destroyed in reverse order, so the MapServer process stops before the temporary
    // directory holding its files is removed; layer points into the viewer, which owns it, and why
    // holds the reason the peer is unavailable.
    QTemporaryDir dir;
    std::unique_ptr<wmsdemo::MapServerProcess> server;
    wmsdemo::CityData city;
    std::unique_ptr<TGIS_Viewer> viewer;
    TGIS_LayerWMS* layer = nullptr;
    QString why;

    Peer()
    {
        // When MapServer cannot run, the constructor stops here with server still null, so
        // NeedPeer skips every peer benchmark with the reason.
        if (!wmsdemo::MapServerProcess::Available(&why))
            return;
        // Any std::exception during setup keeps its message and drops the server, which also makes
        // NeedPeer skip.
        try {
            city = wmsdemo::ReadCity(wmsdemo::DefaultSeedFile());
            wmsdemo::WriteService(dir.path(), city);
            server = std::make_unique<wmsdemo::MapServerProcess>(dir.path());
            server->Start();
            viewer = std::make_unique<TGIS_Viewer>();
            viewer->SetCanvasSize(QSize(1024, 768));
            viewer->SetCS(TGIS_CSFactory::ByEPSG(31983));
            auto l = std::make_unique<TGIS_LayerWMS>();
            // The layer asks for version 1.3.0 and only the parcel layer.
            l->SetPath(server->Url() + QStringLiteral("VERSION=1.3.0&LAYERS=") +
                       wmsdemo::ParcelLayer);
            layer = static_cast<TGIS_LayerWMS*>(viewer->Add(std::move(l)));
            const QRectF e = city.extent;
            viewer->SetVisibleExtent(GisExtent(e.left(), e.top(), e.right(), e.bottom()));
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
            server.reset();
        }
    }
    TGIS_Point Click() const
    {
        // A point beside the second parcel's first vertex, 5 and 10 map units off: a vertex at
        // (333000, 7394000) gives (333005, 7394010).
        const QPointF p = city.parcels[1].ring[0];
        return GisPoint(p.x() + 5, p.y() + 10);
    }
    static TGIS_HttpResponse Fetch(const QString& _url)
    {
        // Both fetch-only benchmarks use this one call, so they time the web fetch alone.
        return TGIS_WebUtils::HttpFetch(_url, nullptr, {}, true, 40000, QString(), QString(),
                                        QString(), QString());
    }
};

Peer& ThePeer()
{
    // Built on first use, so MapServer starts once and is shared by all peer benchmarks until the
    // process ends.
    static Peer peer;
    return peer;
}

bool NeedPeer(benchmark::State& _state)
{
    // Both the running server and the added layer are needed.
    if (ThePeer().server && ThePeer().layer)
        return true;
    _state.SkipWithError(("MapServer is not available: " + ThePeer().why.toStdString()).c_str());
    return false;
}

// The whole client path of a click: building the request, fetching it and reading the answer.
void BM_FeatureInfo_Layer(benchmark::State& _state)
{
    if (!NeedPeer(_state))
        return;
    Peer& p = ThePeer();
    Measure(_state, "gfi_layer",
            [&] { benchmark::DoNotOptimize(p.layer->GetFeatureInfo(p.Click())); });
}

void BM_FeatureInfo_FetchOnly(benchmark::State& _state)
{
    if (!NeedPeer(_state))
        return;
    Peer& p = ThePeer();
    // One untimed call leaves behind the address the layer asks for; only fetching and reading it
    // is timed, and main() prints gfi_layer minus gfi_fetch as the client's overhead.
    p.layer->GetFeatureInfo(p.Click());
    const QString url = p.layer->LastUrl();
    Measure(_state, "gfi_fetch", [&] {
        TGIS_HttpResponse r = Peer::Fetch(url);
        benchmark::DoNotOptimize(r.Stream->ReadAll());
    });
}

void BM_GetMap_LayerDraw(benchmark::State& _state)
{
    if (!NeedPeer(_state))
        return;
    Peer& p = ThePeer();
    // The image, painter and renderer are made once, outside the timed part.
    QImage target(p.viewer->CanvasSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    TGIS_Renderer renderer(painter, p.viewer.get(), p.viewer->VisibleExtent(), target.size(), 96);
    Measure(_state, "map_layer", [&] {
        // Each drawing asks anew, as a moved view would.
        p.layer->Service()->ForgetLastGetMap();
        p.layer->SetRenderer(&renderer);
        benchmark::DoNotOptimize(p.layer->DrawEx(p.viewer->VisibleExtent()));
        // The renderer is detached after each drawing so the layer keeps no pointer to it once
        // this function returns.
        p.layer->SetRenderer(nullptr);
    });
}

void BM_GetMap_FetchOnly(benchmark::State& _state)
{
    if (!NeedPeer(_state))
        return;
    Peer& p = ThePeer();
    // An untimed drawing makes the layer record its GetMap address; spaces in it are escaped
    // before it is fetched.
    p.layer->Service()->ForgetLastGetMap();
    p.layer->DrawEx(p.viewer->VisibleExtent());
    QString url = p.layer->LastUrl();
    url.replace(QLatin1Char(' '), QStringLiteral("%20"));
    Measure(_state, "map_fetch", [&] {
        TGIS_HttpResponse r = Peer::Fetch(url);
        benchmark::DoNotOptimize(r.Stream->ReadAll());
    });
}

// Each repetition runs for at least one second of iterations and is timed on the wall clock.
BENCHMARK(BM_Capabilities_Tree)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Capabilities_PlainXml)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_BigCapabilities_LayerOpen)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
// The cold twin, shown beside the warm median in the warm and cold table.
BENCH_COLD(BM_BigCapabilities_LayerOpen)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_BigCapabilities_PlainXml)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCH_COLD(BM_BigCapabilities_PlainXml)->Unit(benchmark::kMillisecond)->Repetitions(3);
// One iteration per argument; the figure that matters is the peak_above_rest_MiB counter, not the
// time.
BENCHMARK(BM_HugeAnswer_PeakMemory)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatureInfo_Layer)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FeatureInfo_FetchOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_GetMap_LayerDraw)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_GetMap_FetchOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Qt gets its own argument list, kept static because QGuiApplication holds on to argc and argv
    // while it lives, so the benchmark flags are left to the library.
    static int qargc = 1;
    static char name[] = "bench_GisWMS";
    static char* qargv[] = {name, nullptr};
    // Without a platform named in the environment, the offscreen one lets the program run with no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(qargc, qargv);
    const int result =
        bench::RunWithRatios(argc, argv,
                             {{"capabilities 1 018 layers: tree / plain XML",
                               "BM_Capabilities_Tree", "BM_Capabilities_PlainXml"},
                              {"60 000 layers: layer open / plain XML (target <= 3.00)",
                               "BM_BigCapabilities_LayerOpen", "BM_BigCapabilities_PlainXml"}});
    // A cold benchmark's fresh process hands back its figures and prints no summary.
    if (bench::IsColdProcess())
        return result;

    // Each line prints only when both sides ran: a tree median of 30 ms and a plain XML median of
    // 20 ms give a ratio of 1.50, and GetFeatureInfo medians of 12.4 and 10.1 ms give an overhead
    // of 2.3 ms.
    const double tree = Median("caps_tree"), xml = Median("caps_xml");
    if (tree >= 0 && xml >= 0)
        std::printf("capabilities: tree %.2f ms, plain XML %.2f ms, ratio %.2f (target <= 50 ms, "
                    "<= 1.50)\n",
                    tree, xml, tree / xml);
    const double gfi = Median("gfi_layer"), gfiFetch = Median("gfi_fetch");
    if (gfi >= 0 && gfiFetch >= 0)
        std::printf("GetFeatureInfo: layer %.3f ms, fetch %.3f ms, client overhead %.3f ms "
                    "(target <= 5 ms)\n",
                    gfi, gfiFetch, gfi - gfiFetch);
    const double map = Median("map_layer"), mapFetch = Median("map_fetch");
    if (map >= 0 && mapFetch >= 0)
        std::printf("GetMap: layer draw %.3f ms, fetch %.3f ms, client overhead %.3f ms "
                    "(target <= 10 ms)\n",
                    map, mapFetch, map - mapFetch);
    return result;
}
