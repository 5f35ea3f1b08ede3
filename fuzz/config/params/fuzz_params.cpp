// Project text whose layers carry drawing-parameter sections: whatever the
// text holds, reading the sections, writing them back and reading them again
// must neither fail nor touch memory it should not; a text that cannot be
// parsed is refused cleanly.

#include "GisConfigIni.h"
#include "GisConfigXml.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "gis/GisLayer.h"
#include "gis/GisParams.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

#if FUZZ_PARAMS_XML
using Form = TGIS_ConfigProjectXml;
#else
using Form = TGIS_ConfigProjectIni;
#endif

void RoundTrip(TGIS_Config& _cfg, TGIS_Layer& _layer, std::unique_ptr<TGIS_ParamsSection> _kind)
{
    TGIS_ParamsList list(_kind->CreateDefault());
    _cfg.SetLayer(&_layer);
    list.LoadFromConfig(&_cfg);
    _cfg.SetLayer(&_layer);
    list.SaveToConfig(&_cfg);
    TGIS_ParamsList again(std::move(_kind));
    _cfg.SetLayer(&_layer);
    again.LoadFromConfig(&_cfg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TGIS_Logger::SetEchoToQt(false);
    core::TStringList lines;
    lines.SetText(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    Form cfg(nullptr, QString());
    try {
        cfg.SetStrings(lines);
    } catch (const core::Exception&) {
        return 0;
    }
    const int count = std::min(cfg.PrjLayersCount(), 20);
    for (int i = 1; i <= count; ++i) {
        TGIS_Layer layer;
        layer.SetName(cfg.PrjLayerName(i));
        RoundTrip(cfg, layer, std::make_unique<TGIS_ParamsSectionVector>());
        RoundTrip(cfg, layer, std::make_unique<TGIS_ParamsSectionPixel>());
    }
    TGIS_Logger::Clear();
    return 0;
}
