// INI configuration text: parsing must fail cleanly or give a content that every
// reader walks without harm and that reads back to the same text.

#include "GisConfigIni.h"
#include "core/Exceptions.h"
#include "gis/GisLayer.h"

#include <cstdint>
#include <cstdlib>

namespace {

QStringList Dump(TGIS_Config& cfg)
{
    core::TStringList out;
    cfg.GetStrings(out);
    return out.ToStringList();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::TStringList lines;
    lines.SetText(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));

    TGIS_ConfigProjectIni cfg(nullptr, QString());
    try {
        cfg.SetStrings(lines);
    } catch (const core::Exception&) {
        if (!Dump(cfg).isEmpty())
            std::abort(); // a failed parse must keep the (empty) content
        return 0;
    }

    const int count = std::min(cfg.PrjLayersCount(), 200);
    TGIS_Layer layer;
    for (int i = 1; i <= count; ++i) {
        layer.SetName(cfg.PrjLayerName(i));
        (void)cfg.PrjLayerPath(i);
        (void)cfg.PrjLayerConfig(i);
        cfg.SetLayer(&layer);
        for (int k = 0; k < 50 && cfg.SetSection(k, false); ++k) {
            (void)cfg.ReadColor("Color", TGIS_Color::Red);
            (void)cfg.ReadPosition("Label.Position", {});
            (void)cfg.ReadFloat("MaxScale", 0);
            core::TStringList custom, zone;
            cfg.ReadCustomData("Custom", custom);
            cfg.ReadZone("Pixel.TransparentZone", zone);
        }
        cfg.SetSubLayer(&layer);
        cfg.SetGroup(&layer);
    }
    cfg.SetLayer(nullptr);
    (void)cfg.ReadString("CS.WKT", QString());
    (void)cfg.ReadHierarchyGroups();

    const QStringList text = Dump(cfg);
    TGIS_ConfigProjectIni again(nullptr, QString());
    again.SetStrings(core::TStringList(text)); // must not raise
    if (Dump(again) != text)
        std::abort();
    return 0;
}
