// Reads arbitrary bytes as a capabilities document, then asks the tree every
// question the layer asks and builds the requests (to no address, so nothing
// is sent). Conversion and parse errors are expected; crashes and hangs not.

#include "GisFileWMS.h"
#include "core/Exceptions.h"
#include "core/Streams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size)
{
    TGIS_FileWMS wms(nullptr);
    core::TMemoryStream in(QByteArray(reinterpret_cast<const char*>(_data), qsizetype(_size)));
    try {
        wms.Load(QString(), &in);
    } catch (const core::Exception&) {
        return 0;
    }
    std::unique_ptr<TGIS_WMSLayer> all = wms.GetLayers();
    core::TStringList hierarchy, layers, categories;
    wms.GetHierarchy(hierarchy, layers, categories);
    for (const QString& srs : wms.AllSRS().List()) {
        wms.GetExtent(srs);
        wms.VerifySRS(srs);
    }
    wms.GetExtent(QStringLiteral("EPSG:3857"));
    for (const QString& name : wms.AllLayers().List()) {
        wms.IsLayerQueryAble(name);
        wms.FindLayer(name, TGIS_CSFactory::ByEPSG(4326));
        wms.Reader().GetLayerPath(wms.Reader().oLayersHierarchy.get(), name);
        // The name index finds what a walk of the tree finds.
        if (wms.Reader().LayerByName(name) != gis::detail::T_wmsCapabilities::FindLayerByName(
                                                  wms.Reader().oLayersHierarchy.get(), name))
            __builtin_trap();
    }
    const TGIS_Extent box = GisExtent(-1e-7, 2, 3.5e20, 4);
    wms.GetMap(box, wms.ImageFormats().Count() ? wms.ImageFormats()[0] : QString(), 20, 20, {}, {});
    wms.GetFeatureInfo(box, QString(), 20, 20, wms.AllLayers().List(), QString(), 1, 3, 4);
    gis::detail::RedactCredentials(
        QString::fromUtf8(reinterpret_cast<const char*>(_data), qsizetype(_size)));
    MergeRequestUrl(QString::fromUtf8(reinterpret_cast<const char*>(_data), qsizetype(_size)),
                    QStringLiteral("S?a=1&b"));
    return 0;
}
