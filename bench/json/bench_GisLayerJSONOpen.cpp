// Opening GeoJSON into a layer, side by side with GDAL/OGR opening the same
// file and reading every feature: warm medians and a cold first open in a
// fresh process, on canada.json, a generated collection of 100 000 parcels and
// one feature of 200 000 properties. Warm figures are the thread's CPU time
// (the machine is shared: the wall clock counts the other programs' turns);
// the cold ones the wall time of the fresh process, with its CPU time as the
// counter cpu_ms. Freeing the layer is not timed. Each open also reports the
// process's memory above what it held before: its peak during the open and
// what the opened layer keeps, against the file's size.

#include "GisLayerJSON.h"
#include "Parcels.h"
#include "support/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <ogr_api.h>
#include <tuple>
#include <unistd.h>

namespace {

QString CanadaPath()
{
    return QDir::cleanPath(
        QStringLiteral(FPC_CORPUS_DIR "/geojson/nativejson-benchmark/canada.json"));
}

// Generated files live where every cold process of the run finds them, and are
// made only once: making them inside a measured process would show in its memory.
QString GeneratedPath(const char* _name, QByteArray (*_make)())
{
    const QString dir =
        QDir::temp().filePath(QStringLiteral("fpc-bench-json-%1").arg(qulonglong(getuid())));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QString::fromLatin1(_name));
    if (!QFileInfo::exists(path)) {
        const QByteArray x = _make();
        const QString part = path + QStringLiteral(".part");
        QFile f(part);
        if (!f.open(QIODevice::WriteOnly) || f.write(x) != x.size())
            std::fprintf(stderr, "cannot write %s\n", qPrintable(part));
        f.close();
        QFile::rename(part, path);
    }
    return path;
}

/// One point feature whose properties object has 200 000 members.
QByteArray MakeWide()
{
    QByteArray x = "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                   "\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2]},\"properties\":{";
    char buf[64];
    for (int i = 0; i < 200000; ++i)
        x.append(buf, std::snprintf(buf, sizeof buf, "%s\"p%06d\":%d", i ? "," : "", i, i * 7));
    x += "}}]}";
    return x;
}

QString PathOf(int64_t _input)
{
    switch (_input) {
    case 0:
        return CanadaPath();
    case 1:
        return GeneratedPath("parcels.geojson", &bench::MakeParcels);
    default:
        return GeneratedPath("wide.geojson", &MakeWide);
    }
}

void SetLabel(benchmark::State& _state)
{
    static const char* const names[] = {"canada", "parcels", "wide"};
    _state.SetLabel(names[std::min<int64_t>(_state.range(0), 2)]);
}

/// Memory of the process above a starting point: the peak since then and now.
class MemoryProbe
{
public:
    MemoryProbe()
    {
        malloc_trim(0);
        bench::ResetPeakResident();
        FStart = bench::ResidentMiB();
    }
    double PeakMiB() const { return bench::PeakResidentMiB() - FStart; }
    double NowMiB() const
    {
        malloc_trim(0);
        return bench::ResidentMiB() - FStart;
    }

private:
    double FStart = 0;
};

/// CPU time of this thread, page faults included.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void Report(benchmark::State& _state, double _fileMiB, double _peakMiB, double _keptMiB,
            double _cpuSeconds)
{
    _state.counters["cpu_ms"] = _cpuSeconds * 1e3;
    _state.counters["file_MiB"] = _fileMiB;
    _state.counters["peak_x_file"] = _peakMiB / _fileMiB;
    _state.counters["kept_x_file"] = _keptMiB / _fileMiB;
}

void BM_OpenLayer_Gis(benchmark::State& _state)
{
    const QString path = PathOf(_state.range(0));
    SetLabel(_state);
    const double fileMiB = double(QFileInfo(path).size()) / (1 << 20);
    double peak = 0, kept = 0, cpu = 0;
    for (auto _ : _state) {
        _state.PauseTiming();
        const MemoryProbe probe;
        auto l = std::make_unique<TGIS_LayerJSON>();
        l->SetPath(path);
        _state.ResumeTiming();
        const double t0 = ThreadCpuSeconds();
        l->Open();
        benchmark::DoNotOptimize(l->Items().Count());
        cpu = ThreadCpuSeconds() - t0;
        _state.PauseTiming();
        _state.SetIterationTime(cpu);
        peak = probe.PeakMiB();
        kept = probe.NowMiB();
        l.reset();
        _state.ResumeTiming();
    }
    Report(_state, fileMiB, peak, kept, cpu);
}

void BM_OpenLayer_Gdal(benchmark::State& _state)
{
    const QString path = PathOf(_state.range(0));
    SetLabel(_state);
    const QByteArray native = QFile::encodeName(path);
    const double fileMiB = double(QFileInfo(path).size()) / (1 << 20);
    double peak = 0, cpu = 0;
    for (auto _ : _state) {
        _state.PauseTiming();
        const MemoryProbe probe;
        _state.ResumeTiming();
        const double t0 = ThreadCpuSeconds();
        OGRDataSourceH ds = OGROpen(native.constData(), FALSE, nullptr);
        OGRLayerH layer = ds ? OGR_DS_GetLayer(ds, 0) : nullptr;
        qint64 seen = 0;
        if (layer) {
            OGR_L_ResetReading(layer);
            while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
                if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
                    seen += OGR_G_GetGeometryCount(g);
                seen += OGR_F_GetFieldCount(f);
                OGR_F_Destroy(f);
            }
        }
        benchmark::DoNotOptimize(seen);
        cpu = ThreadCpuSeconds() - t0;
        _state.PauseTiming();
        _state.SetIterationTime(cpu);
        peak = probe.PeakMiB();
        if (ds)
            OGR_DS_Destroy(ds);
        _state.ResumeTiming();
    }
    Report(_state, fileMiB, peak, 0, cpu);
}

} // namespace

int main(int argc, char** argv)
{
    OGRRegisterAll();
    std::vector<std::vector<int64_t>> inputs;
    if (QFile::exists(CanadaPath()))
        inputs.push_back({0});
    else
        std::fprintf(stderr, "canada.json not found at %s: its cases are skipped\n",
                     qPrintable(CanadaPath()));
    inputs.push_back({1});
    inputs.push_back({2});
    if (!bench::IsColdProcess()) {
        // Made here, before any measurement, for every process of the run.
        PathOf(1);
        PathOf(2);
    }
    // GDAL takes minutes over one feature of 200 000 fields: the wide file is
    // ours alone, a figure of opening time linear in properties.
    std::vector<std::vector<int64_t>> peerInputs(inputs.begin(), inputs.end() - 1);
    for (auto [name, fn, ins] : {std::tuple{"BM_OpenLayer_Gis", &BM_OpenLayer_Gis, inputs},
                                 std::tuple{"BM_OpenLayer_Gdal", &BM_OpenLayer_Gdal, peerInputs}}) {
        auto* b = benchmark::RegisterBenchmark(name, fn)
                      ->Unit(benchmark::kMillisecond)
                      ->UseManualTime()
                      ->Iterations(1)
                      ->Repetitions(3);
        for (const auto& in : ins)
            b->Args(in);
        bench::RegisterCold(name, fn, peerInputs)->Unit(benchmark::kMillisecond)->Repetitions(3);
    }
    return bench::RunWithRatios(argc, argv, {{"open", "BM_OpenLayer_Gis", "BM_OpenLayer_Gdal"}});
}
