// The WMS client's own cost: reading the 1 000-layer capabilities document
// into the layer tree beside loading the same text as a plain XML document,
// and a map click's GetFeatureInfo and a GetMap drawing against MapServer on
// 127.0.0.1 beside fetching the same addresses with the web fetch alone.
// Ratios and differences come from the medians of every timed iteration of
// all repetitions and are printed whatever the flags.

#include "GisLayerWMS.h"
#include "MarveloWms.h"
#include "core/Streams.h"
#include "gis/GisRenderer.h"
#include "gis/GisViewer.h"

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

std::map<std::string, std::vector<double>> gMs;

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
    static const QByteArray data = [] {
        QFile f(CorpusFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return data;
}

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
    Measure(_state, "caps_xml", [] {
        TGIS_XMLDocument doc;
        doc.SetParseOptions(poPreserveWhiteSpace);
        core::TMemoryStream s(Caps());
        doc.LoadFromStream(s);
        benchmark::DoNotOptimize(doc.DocumentElement());
    });
}

// ---- against MapServer ----

struct Peer
{
    QTemporaryDir dir;
    std::unique_ptr<wmsdemo::MapServerProcess> server;
    wmsdemo::CityData city;
    std::unique_ptr<TGIS_Viewer> viewer;
    TGIS_LayerWMS* layer = nullptr;
    QString why;

    Peer()
    {
        if (!wmsdemo::MapServerProcess::Available(&why))
            return;
        try {
            city = wmsdemo::ReadCity(wmsdemo::DefaultSeedFile());
            wmsdemo::WriteService(dir.path(), city);
            server = std::make_unique<wmsdemo::MapServerProcess>(dir.path());
            server->Start();
            viewer = std::make_unique<TGIS_Viewer>();
            viewer->SetCanvasSize(QSize(1024, 768));
            viewer->SetCS(TGIS_CSFactory::ByEPSG(31983));
            auto l = std::make_unique<TGIS_LayerWMS>();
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
        const QPointF p = city.parcels[1].ring[0];
        return GisPoint(p.x() + 5, p.y() + 10);
    }
    static TGIS_HttpResponse Fetch(const QString& _url)
    {
        return TGIS_WebUtils::HttpFetch(_url, nullptr, {}, true, 40000, QString(), QString(),
                                        QString(), QString());
    }
};

Peer& ThePeer()
{
    static Peer peer;
    return peer;
}

bool NeedPeer(benchmark::State& _state)
{
    if (ThePeer().server && ThePeer().layer)
        return true;
    _state.SkipWithError(("MapServer is not available: " + ThePeer().why.toStdString()).c_str());
    return false;
}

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
    QImage target(p.viewer->CanvasSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    TGIS_Renderer renderer(painter, p.viewer.get(), p.viewer->VisibleExtent(), target.size(), 96);
    Measure(_state, "map_layer", [&] {
        // Each drawing asks anew, as a moved view would.
        p.layer->Service()->ForgetLastGetMap();
        p.layer->SetRenderer(&renderer);
        benchmark::DoNotOptimize(p.layer->DrawEx(p.viewer->VisibleExtent()));
        p.layer->SetRenderer(nullptr);
    });
}

void BM_GetMap_FetchOnly(benchmark::State& _state)
{
    if (!NeedPeer(_state))
        return;
    Peer& p = ThePeer();
    p.layer->Service()->ForgetLastGetMap();
    p.layer->DrawEx(p.viewer->VisibleExtent());
    QString url = p.layer->LastUrl();
    url.replace(QLatin1Char(' '), QStringLiteral("%20"));
    Measure(_state, "map_fetch", [&] {
        TGIS_HttpResponse r = Peer::Fetch(url);
        benchmark::DoNotOptimize(r.Stream->ReadAll());
    });
}

BENCHMARK(BM_Capabilities_Tree)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Capabilities_PlainXml)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FeatureInfo_Layer)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FeatureInfo_FetchOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_GetMap_LayerDraw)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_GetMap_FetchOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    static int qargc = 1;
    static char name[] = "bench_GisWMS";
    static char* qargv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(qargc, qargv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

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
    return 0;
}
