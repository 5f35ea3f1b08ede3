// Opening and saving a project of 1000 layers (small local point files) through
// the viewer, in the INI and the XML form, side by side with parsing the same
// project file alone. After the runs the ratios of the medians (client CPU time
// of every iteration of every repetition) are printed to stderr, whatever the
// output format.

#include "GisConfig.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "gis/GisLayerRegistry.h"
#include "gis/GisLayerVector.h"
#include "gis/GisViewer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

// Used as the layer count written by the fixture, the count that `BM_Open` checks after each open,
// and the figure in the printed header.
constexpr int kLayers = 1000;

/// A vector layer read from "x y" lines.
class PointsLayer : public TGIS_LayerVector
{
public:
    PointsLayer() { SetSubType({TGIS_LayerSubType::Persistent}); }

protected:
    void OpenInternal() override
    {
        TGIS_LayerVector::OpenInternal();
        QFile f(Path());
        if (!f.open(QIODevice::ReadOnly))
            throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, Path(), 0);
        QTextStream in(&f);
        while (!in.atEnd()) {
            const QStringList xy = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (xy.size() != 2)
                continue;
            TGIS_Shape* s = CreateShape(TGIS_ShapeType::Point);
            s->AddPart();
            s->AddPoint({xy[0].toDouble(), xy[1].toDouble()});
        }
    }
};

// Counts CPU time of the calling thread only, so waits and work on other threads are left out. For
// example, 2 s and 500000000 ns gives 2.5.
double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

/// CPU seconds of every timed iteration, by measurement name.
std::map<std::string, std::vector<double>>& Samples()
{
    // Filled by every benchmark run and read only by `PrintRatios` after all runs. Samples from
    // all repetitions of one measurement pool under the same key.
    static std::map<std::string, std::vector<double>> s;
    return s;
}

/// One folder with the layer files and a project of each form.
struct Fixture
{
    QTemporaryDir dir;
    // For example, `Project(".gisgp")` gives `<dir>/city.gisgp`.
    QString Project(const char* _ext) const { return dir.filePath(QStringLiteral("city") + _ext); }

    Fixture()
    {
        // Registers ".pts" with the `PointsLayer` factory. It runs once, when `TheFixture` is
        // first called, which each benchmark does before opening anything.
        RegisterLayer(
            QStringLiteral("BENCH-POINTS"), QStringLiteral("points"),
            [] { return std::make_unique<PointsLayer>(); }, QStringLiteral(".pts"),
            TGIS_RegisteredLayerType::Vector, TGIS_RegisteredFormatType::Local, {}, true);
        QDir().mkpath(dir.filePath("data"));
        // Both forms describe the same layers with the same caption, transparency, EPSG code and
        // relative path. INI sections count from 1, so layer 0 is "[GIS Layer1]".
        QByteArray xml = "<GIS><Viewer><CS><EPSG>31983</EPSG></CS></Viewer><Layers>";
        QByteArray ini = "\r\n[GIS]\r\nCS.EPSG=31983\r\n\r\n";
        for (int i = 0; i < kLayers; ++i) {
            const QByteArray n = QByteArray::number(i);
            QFile f(dir.filePath("data/l" + n + ".pts"));
            f.open(QIODevice::WriteOnly);
            // Each layer file holds two points. For i = 5 these are "330005 7390000" and "330015
            // 7390020".
            f.write(QByteArray::number(330000 + i) + " 7390000\n" + QByteArray::number(330010 + i) +
                    " 7390020\n");
            xml += "<Layer Name=\"layer_" + n + "\" Path=\"data\\\\l" + n +
                   ".pts\"><Sections><Section><Caption>Layer " + n +
                   "</Caption><Transparency>80</Transparency><CS><EPSG>31983</EPSG></CS>"
                   "</Section></Sections></Layer>";
            ini += "[GIS Layer" + QByteArray::number(i + 1) + "]\r\nCaption=Layer " + n +
                   "\r\nCS.EPSG=31983\r\nName=layer_" + n + "\r\nPath=data\\\\l" + n +
                   ".pts\r\nTransparency=80\r\n\r\n";
        }
        xml += "</Layers></GIS>";
        // The XML text goes to "city.gisproject" and the INI text to "city.gisgp".
        for (const auto& [ext, text] : {std::pair{".gisproject", xml}, std::pair{".gisgp", ini}}) {
            QFile f(Project(ext));
            f.open(QIODevice::WriteOnly);
            f.write(text);
        }
    }
};

// Built on the first call and kept until exit. Every benchmark reads the same folder.
Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

// For example, `Key("open", ".gisgp")` gives "open .gisgp", the key `PrintRatios` looks up.
std::string Key(const char* _what, const char* _ext)
{
    return std::string(_what) + " " + _ext;
}

// Only the config creation and its layer count fall inside the sample. The config is destroyed
// after the sample is pushed.
void BM_Parse(benchmark::State& state, const char* _ext)
{
    const QString path = TheFixture().Project(_ext);
    auto& samples = Samples()[Key("parse", _ext)];
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        auto cfg = CreateConfigForFile(nullptr, path);
        benchmark::DoNotOptimize(cfg->PrjLayersCount());
        samples.push_back(ThreadSeconds() - t0);
    }
}

void BM_Open(benchmark::State& state, const char* _ext)
{
    const QString path = TheFixture().Project(_ext);
    auto& samples = Samples()[Key("open", _ext)];
    for (auto _ : state) {
        // A new viewer each iteration, built before `t0`, so its construction is in the library's
        // time but not in the sample.
        TGIS_Viewer viewer;
        viewer.SetCanvasSize(QSize(800, 600));
        const double t0 = ThreadSeconds();
        viewer.Open(path);
        samples.push_back(ThreadSeconds() - t0);
        if (viewer.Items().Count() != kLayers)
            state.SkipWithError("layers missing");
        // Pausing affects only the library's own timer; the sample was already taken before the
        // close.
        state.PauseTiming(); // closing the viewer is not part of the open
        viewer.Close();
        state.ResumeTiming();
    }
}

// The project and all layer files are copied side by side, so the relative "data" paths resolve
// inside the copy. The project is opened once, and every iteration saves that same open viewer.
void BM_Save(benchmark::State& state, const char* _ext)
{
    // A copy of its own, so that the other benchmarks read an unchanged file.
    QTemporaryDir copy;
    const QString path = copy.filePath(QStringLiteral("city") + _ext);
    QFile::copy(TheFixture().Project(_ext), path);
    QDir().mkpath(copy.filePath("data"));
    for (int i = 0; i < kLayers; ++i)
        QFile::copy(TheFixture().dir.filePath(QStringLiteral("data/l%1.pts").arg(i)),
                    copy.filePath(QStringLiteral("data/l%1.pts").arg(i)));
    TGIS_Viewer viewer;
    viewer.SetCanvasSize(QSize(800, 600));
    viewer.Open(path);
    auto& samples = Samples()[Key("save", _ext)];
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        viewer.SaveProject();
        samples.push_back(ThreadSeconds() - t0);
    }
}

BENCHMARK_CAPTURE(BM_Parse, xml, ".gisproject")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Open, xml, ".gisproject")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Save, xml, ".gisproject")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Parse, ini, ".gisgp")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Open, ini, ".gisgp")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Save, ini, ".gisgp")->Unit(benchmark::kMillisecond)->Repetitions(5);

// With an even count it averages the middle two, so {1, 2, 3, 4} gives 2.5. An empty set gives 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Open or save entries with no samples, such as runs left out by a filter, are skipped. A parse
// median of 0 prints the ratio as 0 instead of dividing by it.
void PrintRatios()
{
    std::fprintf(stderr,
                 "\nmedian client CPU time of %d-layer projects (targets: open <= 300 ms, "
                 "save <= 200 ms, each <= 3x the parse)\n",
                 kLayers);
    for (const char* ext : {".gisproject", ".gisgp"}) {
        const double parse = Median(Samples()[Key("parse", ext)]);
        for (const char* what : {"open", "save"}) {
            const auto& s = Samples()[Key(what, ext)];
            if (s.empty())
                continue;
            const double m = Median(s);
            std::fprintf(stderr,
                         "  %-5s %-11s %8.1f ms  parse %7.1f ms  ratio %5.2f  (%zu samples)\n",
                         what, ext, m * 1e3, parse * 1e3, parse > 0 ? m / parse : 0.0, s.size());
        }
    }
}

} // namespace

// Unrecognized arguments end the program before any run. The ratios are printed after `Shutdown`,
// and 0 is returned even when iterations were skipped with errors.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
