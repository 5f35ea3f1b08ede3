// Drawing-parameter sections of a large project: 1000 layers of three vector
// sections with every group away from its defaults, loaded from the parsed
// configuration and saved back through the parameter layer, side by side with
// reading and writing exactly the same keys raw through the configuration
// object. Ratios come from the medians of all iterations of all repetitions and
// are printed whatever the reporting mode.

#include "GisConfig.h"
#include "GisConfigIni.h"
#include "GisConfigXml.h"
#include "gis/GisLayer.h"
#include "gis/GisParams.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fill builds this many sections per list, and LoadRaw and SaveRaw split the recorded reads and
// writes into this many equal slices. Each section must therefore record the same number of keys,
// or the slices misalign.
constexpr int kLayers = 1000;
constexpr int kSections = 3;

/// Records the key names the parameter layer reads and the writes it makes,
/// so that the raw run repeats exactly them.
template <typename Base>
class Recording : public Base
{
public:
    using Base::Base;
    // One WriteRawValue call, kept with all three arguments so SaveRaw can replay it in the order
    // the parameter layer made it.
    struct Write
    {
        QString Name, Value, Default;
    };
    // Off by default, so the timed runs push nothing. Only the constructor of Bench switches it
    // on, and it switches it off again before any benchmark runs.
    bool On = false;
    std::vector<QString> Reads;
    std::vector<Write> Writes;
    // The name is logged before forwarding, and the base result is returned unchanged, so
    // recording never alters what the parameter layer sees.
    QString ReadRawValue(const QString& _name) override
    {
        if (On)
            Reads.push_back(_name);
        return Base::ReadRawValue(_name);
    }
    // Every write reaches the base whether or not it is recorded, so the recording pass also saves
    // the values.
    void WriteRawValue(const QString& _name, const QString& _value,
                       const QString& _default) override
    {
        if (On)
            Writes.push_back({_name, _value, _default});
        Base::WriteRawValue(_name, _value, _default);
    }
};

/// Three sections with every group changed; later sections differ from 0.
void Fill(TGIS_ParamsList& _list, int _layer)
{
    for (int i = 0; i < kSections; ++i) {
        // Section 0 is the one the list is built with (see NewList); the later sections are
        // appended with Add.
        auto& s = static_cast<TGIS_ParamsSectionVector&>(i == 0 ? _list.Item(0) : _list.Add());
        // Unique across the project, so layers differ from one another: layer 2, section 1 gives v
        // = 2 * 3 + 1 = 7, hence style7 and max zoom 107.
        const int v = _layer * kSections + i;
        s.SetStyle(QStringLiteral("style%1").arg(v));
        s.SetMaxZoom(100 + v);
        s.SetLegend(QStringLiteral("legend %1").arg(v));
        s.SetScaleZ(2 + i);
        s.SetFalseZ(0.5 + i);
        s.SetQuery(QStringLiteral("TYPE=%1").arg(v));
        s.SetScaleM(3 + i);
        auto& r = s.Render();
        r.SetExpression(QStringLiteral("POP*%1").arg(i + 1));
        r.SetZones(4 + i);
        r.SetMinVal(i);
        r.SetMaxVal(100 + i);
        r.SetStartSize(40 + i);
        r.SetEndColor(TGIS_Color(0xFF102030u + quint32(i)));
        auto& l = s.Line();
        l.SetStyle(TGIS_PenStyle(1 + i));
        l.SetWidth(-3 - i);
        l.SetColor(TGIS_Color(0xFF203040u + quint32(v)));
        l.SetSymbolRotate(0.5 + i);
        l.SetOutlineWidth(20 + i);
        l.WidthEx().Bind(QStringLiteral("W%1").arg(i), 2 + i, true);
        auto& a = s.Area();
        a.SetColor(TGIS_Color(0xFF405060u + quint32(v)));
        a.SetPattern(TGIS_BrushStyle(2 + i));
        a.SetOutlineColor(TGIS_Color(0xFF506070u + quint32(i)));
        a.SetSymbolGap(60 + i);
        auto& m = s.Marker();
        m.SetStyle(TGIS_MarkerStyle(1 + i));
        m.SetSize(-5 - i);
        m.SetColor(TGIS_Color(0xFF607080u + quint32(v)));
        auto& b = s.Labels();
        b.SetValue(QStringLiteral("Lote {id} %1").arg(i));
        b.SetFontSize(200 + 20 * i);
        b.SetFontColor(TGIS_Color(0xFF708090u + quint32(i)));
        b.SetRotate(0.25 * (i + 1));
        b.SetPosition({TGIS_LabelPosition(2 + i)});
        auto& c = s.Chart();
        c.SetStyle(i % 2 ? TGIS_ChartStyle::Pie : TGIS_ChartStyle::Bar);
        c.SetSize(300 + i);
        c.SetValues(QStringLiteral("1:%1").arg(i));
    }
}

/// A project of one form: the layers with their sections saved into it, then
/// parsed once into the object every run reads and writes.
template <typename Form>
class Bench
{
public:
    using Write = typename Recording<Form>::Write;

    // Writes the layer list, builds and fills every layer's list, and saves them all to the file.
    // It then reparses that file into FCfg and records one layer's reads and every layer's writes.
    explicit Bench(const char* _ext)
    {
        const QString path = FDir.filePath(QStringLiteral("city") + QLatin1String(_ext));
        WriteLayerList(path, _ext);
        for (int i = 0; i < kLayers; ++i) {
            auto layer = std::make_unique<TGIS_Layer>();
            layer->SetName(QStringLiteral("layer%1").arg(i));
            layer->SetSubType({TGIS_LayerSubType::Persistent});
            FLayers.push_back(std::move(layer));
            FLists.push_back(NewList());
            Fill(*FLists.back(), i);
        }
        {
            // Scoped so that this writer is saved and gone before FCfg parses the same path.
            Recording<Form> cfg(nullptr, path);
            for (int i = 0; i < kLayers; ++i) {
                cfg.SetLayer(FLayers[size_t(i)].get());
                FLists[size_t(i)]->SaveToConfig(&cfg);
            }
            cfg.Save();
        }
        FCfg = std::make_unique<Recording<Form>>(nullptr, path);
        // What the parameter layer reads and writes, recorded once.
        FCfg->On = true;
        FCfg->SetLayer(FLayers[0].get());
        // A throwaway list is loaded, so FLists keep the values Fill gave them. Only layer 0's
        // reads are recorded; LoadRaw reuses those names for every layer after SetLayer.
        NewList()->LoadFromConfig(FCfg.get());
        FReads = FCfg->Reads;
        for (int i = 0; i < kLayers; ++i) {
            // Cleared per layer, so FWrites[i] holds only the writes of layer i, whose values
            // differ from those of other layers.
            FCfg->Writes.clear();
            FCfg->SetLayer(FLayers[size_t(i)].get());
            FLists[size_t(i)]->SaveToConfig(FCfg.get());
            FWrites.push_back(FCfg->Writes);
        }
        FCfg->On = false;
    }

    // Goes through the parameter layer for every layer, against the same parsed object each
    // iteration.
    void LoadParams()
    {
        for (int i = 0; i < kLayers; ++i) {
            FCfg->SetLayer(FLayers[size_t(i)].get());
            FLists[size_t(i)]->LoadFromConfig(FCfg.get());
        }
    }
    void LoadRaw()
    {
        // With 90 recorded reads, each section gets 30: section 2 reads names 60 to 89. Any
        // remainder from an uneven split would be dropped.
        const size_t perSection = FReads.size() / kSections;
        // Holds the last value read so DoNotOptimize can keep the reads from being discarded.
        QString last;
        for (int i = 0; i < kLayers; ++i) {
            FCfg->SetLayer(FLayers[size_t(i)].get());
            for (int s = 0; s < kSections; ++s) {
                // The section is selected before its slice of names is read, as the parameter
                // layer does per section.
                FCfg->SetSection(s, false);
                for (size_t k = 0; k < perSection; ++k)
                    last = FCfg->ReadRawValue(FReads[size_t(s) * perSection + k]);
            }
        }
        benchmark::DoNotOptimize(last);
    }
    void SaveParams()
    {
        for (int i = 0; i < kLayers; ++i) {
            FCfg->SetLayer(FLayers[size_t(i)].get());
            FLists[size_t(i)]->SaveToConfig(FCfg.get());
        }
    }
    void SaveRaw()
    {
        for (int i = 0; i < kLayers; ++i) {
            FCfg->SetLayer(FLayers[size_t(i)].get());
            // The layer's sections are cleared first, then the recorded writes are replayed
            // section by section with the same names, values and defaults.
            FCfg->ClearSections();
            const std::vector<Write>& writes = FWrites[size_t(i)];
            // Same even split as LoadRaw, per layer, since each layer has its own recorded writes.
            const size_t perSection = writes.size() / kSections;
            for (int s = 0; s < kSections; ++s) {
                FCfg->SetSection(s, true);
                for (size_t k = 0; k < perSection; ++k) {
                    const Write& w = writes[size_t(s) * perSection + k];
                    FCfg->WriteRawValue(w.Name, w.Value, w.Default);
                }
            }
        }
    }
    size_t ReadsPerLayer() const { return FReads.size(); }

private:
    // One vector section at construction; Fill casts it and every added section to
    // TGIS_ParamsSectionVector.
    static std::unique_ptr<TGIS_ParamsList> NewList()
    {
        return std::make_unique<TGIS_ParamsList>(std::make_unique<TGIS_ParamsSectionVector>());
    }
    // Lists kLayers layers in the project file. It uses XML when the extension is .gisproject and
    // CRLF-separated INI sections otherwise.
    static void WriteLayerList(const QString& _path, const char* _ext)
    {
        QByteArray text;
        const bool xml = QByteArray(_ext) == ".gisproject";
        text += xml ? "<GIS><Viewer/><Layers>" : "\r\n[GIS]\r\n\r\n";
        for (int i = 0; i < kLayers; ++i)
            text +=
                xml ? QStringLiteral("<Layer Name=\"layer%1\" Path=\"layer%1.shp\"/>")
                          .arg(i)
                          .toUtf8()
                    : QStringLiteral("[GIS Layer%1]\r\nName=layer%2\r\nPath=layer%2.shp\r\n\r\n")
                          .arg(i + 1)
                          .arg(i)
                          .toUtf8();
        text += xml ? "</Layers><Hierarchy/></GIS>" : "";
        QFile f(_path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    }

    // Declared first, so it exists before the constructor body writes into it. QTemporaryDir
    // removes the directory with the Bench.
    QTemporaryDir FDir;
    std::vector<std::unique_ptr<TGIS_Layer>> FLayers;
    std::vector<std::unique_ptr<TGIS_ParamsList>> FLists;
    // The parsed project that every timed run reads and writes; its recording stays off after
    // construction.
    std::unique_ptr<Recording<Form>> FCfg;
    // Key names of one layer's load across all its sections, in the order the parameter layer read
    // them.
    std::vector<QString> FReads;
    std::vector<std::vector<Write>> FWrites;
};

// A function-local static, so the project is built and parsed once, on the first benchmark that
// asks for it, and shared by all four ini benchmarks.
Bench<TGIS_ConfigProjectIni>& Ini()
{
    static Bench<TGIS_ConfigProjectIni> b(".gisgp");
    return b;
}

Bench<TGIS_ConfigProjectXml>& Xml()
{
    static Bench<TGIS_ConfigProjectXml> b(".gisproject");
    return b;
}

// Never cleared, so times pool across all repetitions and every benchmark name.
std::map<std::string, std::vector<double>> gTimes; // seconds of every iteration

// Times each iteration itself, around _run only, so the medians printed by PrintRatios come from
// every iteration rather than from the library's aggregates.
template <typename F>
void Measure(benchmark::State& _state, const std::string& _name, F&& _run)
{
    for (auto _ : _state) {
        const auto t0 = std::chrono::steady_clock::now();
        _run();
        gTimes[_name].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_IniLoadParams(benchmark::State& _s)
{
    auto& b = Ini(); // built outside the timed runs
    Measure(_s, "ini load params", [&b] { b.LoadParams(); });
}
void BM_IniLoadRaw(benchmark::State& _s)
{
    auto& b = Ini(); // built outside the timed runs
    Measure(_s, "ini load raw", [&b] { b.LoadRaw(); });
}
void BM_IniSaveParams(benchmark::State& _s)
{
    auto& b = Ini(); // built outside the timed runs
    Measure(_s, "ini save params", [&b] { b.SaveParams(); });
}
void BM_IniSaveRaw(benchmark::State& _s)
{
    auto& b = Ini(); // built outside the timed runs
    Measure(_s, "ini save raw", [&b] { b.SaveRaw(); });
}
void BM_XmlLoadParams(benchmark::State& _s)
{
    auto& b = Xml(); // built outside the timed runs
    Measure(_s, "xml load params", [&b] { b.LoadParams(); });
}
void BM_XmlLoadRaw(benchmark::State& _s)
{
    auto& b = Xml(); // built outside the timed runs
    Measure(_s, "xml load raw", [&b] { b.LoadRaw(); });
}
void BM_XmlSaveParams(benchmark::State& _s)
{
    auto& b = Xml(); // built outside the timed runs
    Measure(_s, "xml save params", [&b] { b.SaveParams(); });
}
void BM_XmlSaveRaw(benchmark::State& _s)
{
    auto& b = Xml(); // built outside the timed runs
    Measure(_s, "xml save raw", [&b] { b.SaveRaw(); });
}

BENCHMARK(BM_IniLoadParams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniLoadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniSaveParams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniSaveRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLoadParams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLoadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSaveParams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSaveRaw)->Unit(benchmark::kMillisecond);

// An even count averages the two middle values: {1, 2, 3, 4} gives 2.5. The vector must not be
// empty; PrintRatios checks before calling.
double Median(std::vector<double> _v)
{
    std::sort(_v.begin(), _v.end());
    const size_t n = _v.size();
    return n % 2 ? _v[n / 2] : (_v[n / 2 - 1] + _v[n / 2]) / 2;
}

// For each form it prints load and save medians in milliseconds with params over raw. For example,
// 120 ms params over 100 ms raw prints 1.20.
void PrintRatios()
{
    std::printf("\n%d layers x %d sections; medians of all iterations\n", kLayers, kSections);
    for (const char* form : {"ini", "xml"}) {
        double params = 0, raw = 0;
        bool complete = true;
        for (const char* dir : {"load", "save"}) {
            const std::string p = std::string(form) + " " + dir + " params";
            const std::string r = std::string(form) + " " + dir + " raw";
            // A filter that left out either side of a pair skips that line. It also suppresses the
            // total, which would otherwise mix one direction only.
            if (gTimes[p].empty() || gTimes[r].empty()) {
                complete = false;
                continue;
            }
            const double mp = Median(gTimes[p]) * 1e3, mr = Median(gTimes[r]) * 1e3;
            params += mp;
            raw += mr;
            std::printf("%s %s: params %8.1f ms  raw %8.1f ms  ratio %.2f\n", form, dir, mp, mr,
                        mp / mr);
        }
        if (complete)
            std::printf("%s total: params %8.1f ms  raw %8.1f ms  ratio %.2f\n", form, params, raw,
                        params / raw);
    }
}

} // namespace

// A custom main so the ratios print after all benchmarks have run, whatever reporter the flags
// select.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Leftover flags end the run with status 1 before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after Shutdown, so it follows the library's own output.
    PrintRatios();
    return 0;
}
