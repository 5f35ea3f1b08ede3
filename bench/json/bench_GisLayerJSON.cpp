// The JSON tokenizer, the GeoJSON layer's open step and its writer, side by
// side with nlohmann-json and RapidJSON (DOM parses), simdjson (the limit)
// and GDAL/OGR (reading every feature, and its GeoJSON writer), on
// canada.json and a generated FeatureCollection of 100 000 parcels. Ratios
// come from the medians of all repetitions and are printed whatever the
// output mode.

#include "GisFileJSON.h"
#include "GisLayerJSON.h"
#include "Parcels.h"
#include "core/Paths.h"
#include "support/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <map>
#include <nlohmann/json.hpp>
#include <ogr_api.h>
#include <rapidjson/document.h>
#ifdef FPC_HAVE_SIMDJSON
#include <simdjson.h>
#endif
#include <string>
#include <vector>

namespace {

// Holds the generated parcels file and both writers' outputs for the whole run; QTemporaryDir
// removes the directory and its contents when the static is destroyed at exit.
QTemporaryDir& WorkDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString CanadaPath()
{
    return QDir::cleanPath(
        QStringLiteral(FPC_CORPUS_DIR "/geojson/nativejson-benchmark/canada.json"));
}

/// The parcel collection, written once per run.
QString ParcelsPath()
{
    // The lambda runs only on the first call, so the 100 000 parcels are generated and written
    // once per process. A failed write is only reported: the path is still returned, and later
    // reads of it yield empty or partial bytes.
    static const QString path = [] {
        const QString p = WorkDir().filePath(QStringLiteral("parcels.geojson"));
        const QByteArray x = bench::MakeParcels();
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) || f.write(x) != x.size())
            std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
        return p;
    }();
    return path;
}

// An unopenable file gives an empty array rather than an error. PrintTokenizerMemory skips empty
// inputs.
QByteArray ReadAll(const QString& _path)
{
    QFile f(_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each path is read from disk once per process, so file I/O stays out of the timed runs. The
// returned reference stays valid across later inserts because std::map never moves its nodes.
const QByteArray& Bytes(const QString& _path)
{
    static std::map<QString, QByteArray> cache;
    auto it = cache.find(_path);
    if (it == cache.end())
        it = cache.emplace(_path, ReadAll(_path)).first;
    return it->second;
}

// Keyed by the benchmark's full name, for example "tokenize_gis/parcels". Measure appends to it
// and PrintSummary reads the medians from it.
std::map<std::string, std::vector<double>> gTimes; // CPU seconds of every iteration

/// CPU time of this thread, page faults included: on a shared machine the
/// wall clock also counts the other programs' turns.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs _run once per benchmark iteration and records that iteration's thread CPU time under _name.
// The bytes per iteration feed Google Benchmark's throughput column. Google Benchmark calls the
// benchmark function again for each repetition, so a name with 15 repetitions collects 15 samples.
template <typename F>
void Measure(benchmark::State& _state, const std::string& _name, qint64 _bytes, F&& _run)
{
    // One untimed run first: whoever runs first would otherwise pay alone for
    // growing the process's heap.
    if (gTimes[_name].empty() && !bench::IsColdProcess())
        _run();
    // Iterations(1) is set at registration, so this loop body runs once per repetition.
    for (auto _ : _state) {
        const double t0 = ThreadCpuSeconds();
        _run();
        gTimes[_name].push_back(ThreadCpuSeconds() - t0);
    }
    _state.SetBytesProcessed(int64_t(_state.iterations()) * _bytes);
}

// Takes a copy so that sorting leaves gTimes in recording order. Example: {3,1,2} sorts to 1,2,3
// and gives 2; {4,1,3,2} gives (2+3)/2 = 2.5. The med lambda in PrintSummary never passes an empty
// vector.
double Median(std::vector<double> _v)
{
    std::sort(_v.begin(), _v.end());
    const size_t n = _v.size();
    return n % 2 ? _v[n / 2] : (_v[n / 2 - 1] + _v[n / 2]) / 2;
}

// Name is the suffix of the benchmark names and the summary label. Path is a function, so the
// parcels file is only generated when a case first asks for it.
struct Input
{
    const char* Name;
    QString (*Path)();
};
// Index 0 is canada and index 1 is parcels. The loop in main and the cold argument lists both
// depend on this order.
const Input kInputs[] = {{"canada", &CanadaPath}, {"parcels", &ParcelsPath}};

// ---- tokenize ----

void BM_Tokenize_Gis(benchmark::State& _state, int _input)
{
    // The bytes are fetched before Measure, so only parsing is timed. The tokenizer is constructed
    // inside the lambda, so its setup is timed on every run.
    const QByteArray& data = Bytes(kInputs[_input].Path());
    Measure(_state, std::string("tokenize_gis/") + kInputs[_input].Name, data.size(), [&] {
        TGIS_JSONTokenizer tkn;
        auto root = tkn.ParseBytes(data);
        benchmark::DoNotOptimize(root.get());
    });
}

void BM_Tokenize_Nlohmann(benchmark::State& _state, int _input)
{
    const QByteArray& data = Bytes(kInputs[_input].Path());
    Measure(_state, std::string("tokenize_nlohmann/") + kInputs[_input].Name, data.size(), [&] {
        auto j = nlohmann::json::parse(data.begin(), data.end());
        benchmark::DoNotOptimize(j.size());
    });
}

void BM_Tokenize_Rapid(benchmark::State& _state, int _input)
{
    const QByteArray& data = Bytes(kInputs[_input].Path());
    Measure(_state, std::string("tokenize_rapidjson/") + kInputs[_input].Name, data.size(), [&] {
        rapidjson::Document d;
        d.Parse(data.constData(), size_t(data.size()));
        benchmark::DoNotOptimize(d.IsObject());
    });
}

#ifdef FPC_HAVE_SIMDJSON
void BM_Tokenize_Simdjson(benchmark::State& _state, int _input)
{
    const QByteArray& data = Bytes(kInputs[_input].Path());
    // simdjson needs padded input. The copy is made once, outside the timed lambda, so copying is
    // not counted against it.
    const simdjson::padded_string padded(data.constData(), size_t(data.size()));
    simdjson::dom::parser parser; // reused, as it is meant to be
    Measure(_state, std::string("tokenize_simdjson/") + kInputs[_input].Name, data.size(), [&] {
        simdjson::dom::element root;
        // A parse failure is only printed, and its time is still recorded.
        if (parser.parse(padded).get(root) != simdjson::SUCCESS)
            std::fprintf(stderr, "simdjson could not parse\n");
        benchmark::DoNotOptimize(root.is_object());
    });
}
#endif

// The first parse in a fresh process (argument: the input), beside the peers'.
void BM_TokenizeCold_Gis(benchmark::State& _state)
{
    // The input index arrives as the benchmark argument from coldInputs in main, where 0 is canada
    // and 1 is parcels.
    BM_Tokenize_Gis(_state, int(_state.range(0)));
}

void BM_TokenizeCold_Nlohmann(benchmark::State& _state)
{
    BM_Tokenize_Nlohmann(_state, int(_state.range(0)));
}

void BM_TokenizeCold_Rapid(benchmark::State& _state)
{
    BM_Tokenize_Rapid(_state, int(_state.range(0)));
}

/// Peak resident memory while the tokenizer reads each input (above the
/// process before it, the input's bytes already in memory), against the file.
void PrintTokenizerMemory()
{
    for (const Input& in : kInputs) {
        const QByteArray& data = Bytes(in.Path());
        if (data.isEmpty())
            continue;
        // Returns freed heap to the system first, so the baseline does not include pages left over
        // from earlier benchmarks.
        malloc_trim(0);
        const double before = bench::ResidentMiB();
        // If the peak cannot be reset, no peak would be meaningful, so the whole report stops.
        if (!bench::ResetPeakResident())
            return;
        {
            TGIS_JSONTokenizer tkn;
            auto root = tkn.ParseBytes(data);
            benchmark::DoNotOptimize(root.get());
        }
        // The peak is a high-water mark, so freeing the tree at the end of the block does not
        // lower it. Example: 50 MiB before and a peak of 250 MiB over a 40 MiB file prints 200.0
        // MiB and 5.00 x.
        const double peak = bench::PeakResidentMiB() - before;
        const double file = data.size() / 1048576.0;
        std::printf(
            "  tokenizer peak memory %-10s %7.1f MiB for a %6.1f MiB file (%.2f x the file)\n",
            in.Name, peak, file, peak / file);
    }
}

// ---- open ----

void BM_Open_Gis(benchmark::State& _state, int _input)
{
    const QString path = kInputs[_input].Path();
    // The layer reads the file itself. Bytes(path) only supplies the size for the throughput
    // figure.
    Measure(_state, std::string("open_gis/") + kInputs[_input].Name, Bytes(path).size(), [&] {
        TGIS_LayerJSON l;
        l.SetPath(path);
        l.Open();
        benchmark::DoNotOptimize(l.Items().Count());
    });
}

void BM_Open_Gdal(benchmark::State& _state, int _input)
{
    const QString path = kInputs[_input].Path();
    const QByteArray native = QFile::encodeName(path);
    Measure(_state, std::string("open_gdal/") + kInputs[_input].Name, Bytes(path).size(), [&] {
        // The datasource is opened read-only. The geometry and field counts are summed so that
        // GDAL must materialise every feature, and the sum is passed to DoNotOptimize.
        OGRDataSourceH ds = OGROpen(native.constData(), FALSE, nullptr);
        OGRLayerH layer = OGR_DS_GetLayer(ds, 0);
        OGR_L_ResetReading(layer);
        qint64 points = 0;
        while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
                points += OGR_G_GetGeometryCount(g);
            points += OGR_F_GetFieldCount(f);
            OGR_F_Destroy(f);
        }
        benchmark::DoNotOptimize(points);
        OGR_DS_Destroy(ds);
    });
}

// ---- write ----

void BM_Write_Gis(benchmark::State& _state)
{
    // The source layer is opened once per repetition, outside the timed lambda, so only the import
    // into the new layer is timed.
    TGIS_LayerJSON src;
    src.SetPath(ParcelsPath());
    src.Open();
    const QString out = WorkDir().filePath(QStringLiteral("out_gis.geojson"));
    Measure(_state, "write_gis/parcels", Bytes(ParcelsPath()).size(), [&] {
        // The previous output is removed so that every run creates the file anew.
        QFile::remove(out);
        TGIS_LayerJSON dst;
        dst.SetPath(out);
        // The layer reads the file it wrote back in: that is part of its write.
        dst.ImportLayer(&src, GisWholeWorld(), TGIS_ShapeType::Unknown, QString(), false);
        benchmark::DoNotOptimize(dst.Items().Count());
    });
}

void BM_Write_Gdal(benchmark::State& _state)
{
    // The source is opened outside the timing. OGR_L_ResetReading inside the lambda rewinds it for
    // each run.
    const QByteArray native = QFile::encodeName(ParcelsPath());
    OGRDataSourceH srcDs = OGROpen(native.constData(), FALSE, nullptr);
    OGRLayerH srcLayer = OGR_DS_GetLayer(srcDs, 0);
    const QByteArray out =
        QFile::encodeName(WorkDir().filePath(QStringLiteral("out_gdal.geojson")));
    OGRSFDriverH drv = OGRGetDriverByName("GeoJSON");
    Measure(_state, "write_gdal/parcels", Bytes(ParcelsPath()).size(), [&] {
        QFile::remove(QFile::decodeName(out));
        OGRDataSourceH ds = OGR_Dr_CreateDataSource(drv, out.constData(), nullptr);
        OGRLayerH layer = OGR_DS_CreateLayer(ds, "parcels", nullptr, wkbPolygon, nullptr);
        OGRFeatureDefnH defn = OGR_L_GetLayerDefn(srcLayer);
        // The output layer copies every field definition of the source, so SetFrom below can match
        // fields by name.
        for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
            OGR_L_CreateField(layer, OGR_FD_GetFieldDefn(defn, i), TRUE);
        OGR_L_ResetReading(srcLayer);
        while (OGRFeatureH f = OGR_L_GetNextFeature(srcLayer)) {
            OGRFeatureH g = OGR_F_Create(OGR_L_GetLayerDefn(layer));
            OGR_F_SetFrom(g, f, TRUE);
            if (OGR_L_CreateFeature(layer, g) != OGRERR_NONE)
                std::fprintf(stderr, "GDAL could not write a feature\n");
            OGR_F_Destroy(g);
            OGR_F_Destroy(f);
        }
        OGR_DS_Destroy(ds);
    });
    OGR_DS_Destroy(srcDs);
}

void PrintSummary()
{
    // Returns -1 when a name has no samples: a skipped canada, an absent simdjson or a case left
    // out by a filter. ratio prints nothing for such pairs.
    auto med = [](const std::string& _n) {
        auto it = gTimes.find(_n);
        return it == gTimes.end() || it->second.empty() ? -1.0 : Median(it->second);
    };
    std::printf("\nMedians of all repetitions, thread CPU time (ratio > 1: ours is faster)\n");
    // The ratio is peer / ours. Example: ours 20 ms and peer 50 ms prints 2.50.
    auto ratio = [&](const std::string& _ours, const std::string& _peer) {
        const double a = med(_ours), b = med(_peer);
        if (a > 0 && b > 0)
            std::printf("  %-26s %9.1f ms   %-26s %9.1f ms   ratio %.2f\n", _ours.c_str(), a * 1e3,
                        _peer.c_str(), b * 1e3, b / a);
    };
    for (const Input& in : kInputs) {
        const std::string n = in.Name;
        ratio("tokenize_gis/" + n, "tokenize_nlohmann/" + n);
        ratio("tokenize_gis/" + n, "tokenize_rapidjson/" + n);
        ratio("tokenize_gis/" + n, "tokenize_simdjson/" + n);
        ratio("open_gis/" + n, "open_gdal/" + n);
    }
    ratio("write_gis/parcels", "write_gdal/parcels");
    PrintTokenizerMemory();

    // Memory the opened parcel layer keeps (heap in use after the open step,
    // when the JSON tree is gone), against the file's size.
    malloc_trim(0);
    // uordblks counts heap bytes currently allocated, so this measures what the layer holds rather
    // than resident pages.
    const size_t before = mallinfo2().uordblks;
    {
        TGIS_LayerJSON l;
        l.SetPath(ParcelsPath());
        l.Open();
        malloc_trim(0);
        const size_t after = mallinfo2().uordblks;
        const double file = double(Bytes(ParcelsPath()).size());
        std::printf("  opened parcel layer: %d shapes, %.1f MB in memory for a %.1f MB file "
                    "(%.2f x the file)\n",
                    l.Items().Count(), (after - before) / 1e6, file / 1e6, (after - before) / file);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Registers the GDAL drivers, without which neither OGROpen nor OGRGetDriverByName("GeoJSON")
    // can find the GeoJSON driver.
    OGRRegisterAll();
    const bool haveCanada = QFile::exists(CanadaPath());
    if (!haveCanada)
        std::fprintf(stderr, "canada.json not found at %s: its cases are skipped\n",
                     qPrintable(CanadaPath()));
    // i indexes kInputs and becomes the benchmark argument. Canada is skipped when its file is
    // missing.
    for (int i = 0; i < 2; ++i) {
        if (i == 0 && !haveCanada)
            continue;
        const std::string n = kInputs[i].Name;
        for (auto [name, fn] :
             {std::pair{"tokenize_gis/", &BM_Tokenize_Gis},
              std::pair{"tokenize_nlohmann/", &BM_Tokenize_Nlohmann},
              std::pair{"tokenize_rapidjson/", &BM_Tokenize_Rapid},
#ifdef FPC_HAVE_SIMDJSON
              std::pair{"tokenize_simdjson/", &BM_Tokenize_Simdjson},
#endif
              std::pair{"open_gis/", &BM_Open_Gis}, std::pair{"open_gdal/", &BM_Open_Gdal}})
            benchmark::RegisterBenchmark((name + n).c_str(), fn, i)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                // Parses are short: more of them steady the medians on a busy machine.
                ->Repetitions(std::string(name).rfind("tokenize", 0) == 0 ? 15 : 5);
    }
    benchmark::RegisterBenchmark("write_gis/parcels", &BM_Write_Gis)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(5);
    benchmark::RegisterBenchmark("write_gdal/parcels", &BM_Write_Gdal)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(5);
    // Each inner vector is one argument list. Parcels (1) is always present, and canada (0) is put
    // in front only when its file exists.
    std::vector<std::vector<int64_t>> coldInputs = {{1}};
    if (haveCanada)
        coldInputs.insert(coldInputs.begin(), {0});
    bench::RegisterCold("tokenize_gis", &BM_TokenizeCold_Gis, coldInputs)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    bench::RegisterCold("tokenize_nlohmann", &BM_TokenizeCold_Nlohmann, coldInputs)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    bench::RegisterCold("tokenize_rapidjson", &BM_TokenizeCold_Rapid, coldInputs)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    // Each triple is a label, then our benchmark's name, then the peer's, for the ratio lines that
    // are printed whatever the output mode.
    const int rc = bench::RunWithRatios(
        argc, argv,
        {{"tokenize cold, nlohmann", "tokenize_gis/cold", "tokenize_nlohmann/cold"},
         {"tokenize cold, RapidJSON", "tokenize_gis/cold", "tokenize_rapidjson/cold"}});
    // A cold process runs one measurement only, so it has no warm samples to summarise and no
    // summary to print.
    if (bench::IsColdProcess())
        return rc;
    PrintSummary();
    return rc;
}
