// XML configuration text: parsing must fail cleanly (keeping the previous
// content) or give a document that every reader walks without harm and whose
// text parses again.

#include "GisConfigXml.h"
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

    TGIS_ConfigProjectXml cfg(nullptr, QString());
    const QStringList empty = Dump(cfg);
    try {
        cfg.SetStrings(lines);
    } catch (const core::Exception&) {
        if (Dump(cfg) != empty)
            std::abort(); // a failed parse must keep the previous document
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
            (void)cfg.ReadFontStyle("Label.Font.Style", {});
            (void)cfg.ReadInteger("Line.Width", 0);
            core::TStringList custom, zone;
            cfg.ReadCustomData("Custom", custom);
            cfg.ReadZone("Pixel.GrayMapZone", zone);
        }
        cfg.SetSubLayer(&layer);
        (void)cfg.SetSubSection(1, false);
        cfg.SetGroup(&layer);
    }
    cfg.SetLayer(nullptr);
    (void)cfg.ReadString("VisibleExtent.XMin", QString());
    core::TStringList values;
    cfg.ReadSectionValues(QStringLiteral("Viewer"), values);
    (void)cfg.ReadHierarchyGroups();

    QStringList text;
    try {
        text = Dump(cfg);
    } catch (const core::Exception&) {
        return 0; // the document model refuses to write what XML cannot hold
    }
    TGIS_ConfigProjectXml again(nullptr, QString());
    try {
        again.SetStrings(core::TStringList(text));
    } catch (const core::Exception&) {
        std::abort(); // what was written must read again
    }
    return 0;
}
