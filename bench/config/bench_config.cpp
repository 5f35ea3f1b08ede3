// Opening, reading every key of, and saving a project of 1000 layers with three
// parameter sections each, in the INI and the XML form.

#include "GisConfigIni.h"
#include "GisConfigXml.h"
#include "gis/GisLayer.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

// Each of the 1000 layers gets kSections sections holding every key in kKeys: 3 × 10 = 30 values a
// layer, 30 000 in all.
constexpr int kLayers = 1000;
constexpr int kSections = 3;
const char* const kKeys[] = {"Visible",      "MinZoom",           "MaxZoom",    "Area.Color",
                             "Area.Pattern", "Area.OutlineWidth", "Line.Width", "Marker.Size",
                             "Label.Field",  "Label.Position"};

// The layers are only named and never placed on a map; SetLayer takes them to choose whose
// sections are written and read.
std::vector<std::unique_ptr<TGIS_Layer>> MakeLayers()
{
    std::vector<std::unique_ptr<TGIS_Layer>> layers;
    for (int i = 0; i < kLayers; ++i) {
        auto layer = std::make_unique<TGIS_Layer>();
        layer->SetName(QStringLiteral("layer_%1").arg(i));
        layers.push_back(std::move(layer));
    }
    return layers;
}

/// Writes the project once; the benchmark then opens, reads and saves it.
void WriteProject(TGIS_Config& cfg, const std::vector<std::unique_ptr<TGIS_Layer>>& layers)
{
    // With no layer selected, the coordinate system text is written outside every layer's
    // sections.
    cfg.SetLayer(nullptr);
    cfg.WriteString("CS.WKT", "GEOGCS[\"WGS 84\"]", "");
    for (const auto& layer : layers) {
        cfg.SetLayer(layer.get());
        for (int k = 0; k < kSections; ++k) {
            // Writing passes true here, while the read loop passes false and stops at the first
            // section for which SetSection reports false.
            cfg.SetSection(k, true);
            for (const char* key : kKeys)
                cfg.WriteString(key, QStringLiteral("value %1 of %2").arg(k).arg(key), "");
        }
    }
    cfg.Save();
}

template <typename Form>
void BuildFile(const QString& path, const std::vector<std::unique_ptr<TGIS_Layer>>& layers)
{
    Form cfg(nullptr, path);
    if constexpr (std::is_same_v<Form, TGIS_ConfigProjectIni>) {
        core::TStringList text;
        // The INI form gets its layer list as raw lines, a "[GIS Layer<n>]" header numbered from
        // 1, a name and a path for each layer; the XML form adds the same layers through its XML
        // object.
        for (int i = 0; i < kLayers; ++i)
            text.AddStrings(QStringList{QStringLiteral("[GIS Layer%1]").arg(i + 1),
                                        QStringLiteral("Name=layer_%1").arg(i),
                                        QStringLiteral("Path=data\\\\l%1.shp").arg(i)});
        cfg.SetStrings(text);
    } else {
        for (int i = 0; i < kLayers; ++i)
            cfg.XmlObj()->AddLayer(QStringLiteral("layer_%1").arg(i),
                                   QStringLiteral("data\\\\l%1.shp").arg(i));
    }
    // The per-layer parameters are written only after the file already lists the layers.
    WriteProject(cfg, layers);
}

template <typename Form>
void BM_OpenReadSave(benchmark::State& state, const char* extension)
{
    // The directory and the project file are built once, outside the timed loop, and the directory
    // is removed when this function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("city") + QLatin1String(extension));
    const auto layers = MakeLayers();
    BuildFile<Form>(path, layers);
    // Each iteration times a whole cycle: a fresh open of the file, the layer list, every key of
    // every section, then a save.
    for (auto _ : state) {
        Form cfg(nullptr, path);
        int read = 0;
        const int count = cfg.PrjLayersCount();
        // Project layers are counted from 1, matching the headers BuildFile numbered from 1.
        for (int i = 1; i <= count; ++i)
            benchmark::DoNotOptimize(cfg.PrjLayerName(i));
        for (const auto& layer : layers) {
            cfg.SetLayer(layer.get());
            // The read walks sections until SetSection fails, so it follows what the file holds
            // rather than kSections.
            for (int k = 0; cfg.SetSection(k, false); ++k)
                for (const char* key : kKeys)
                    read += cfg.ReadString(key, QString()).size();
        }
        cfg.SetLayer(nullptr);
        cfg.WriteString("CS.WKT", "GEOGCS[\"WGS 84\"]", ""); // marks it for saving
        cfg.Save();
        // The summed lengths go through DoNotOptimize so the reads cannot be dropped as unused.
        benchmark::DoNotOptimize(read);
    }
}

// Both forms run the same cycle; only the class and the file extension differ.
void BM_IniProject(benchmark::State& state)
{
    BM_OpenReadSave<TGIS_ConfigProjectIni>(state, ".gisgp");
}

void BM_XmlProject(benchmark::State& state)
{
    BM_OpenReadSave<TGIS_ConfigProjectXml>(state, ".gisproject");
}

} // namespace

// Both forms report in the same unit, so their rows compare directly.
BENCHMARK(BM_IniProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlProject)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
