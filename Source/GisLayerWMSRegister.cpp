// Registers the WMS layer with the layer registry when the program starts.
// This file is compiled into every program that links the GIS library, so the
// registration is there even when nothing names the class directly.

#include "GisLayerWMS.h"
#include "gis/GisLayerRegistry.h"

namespace {

const bool registered = [] {
    RegisterLayer(
        QStringLiteral("GP-GISWP"), QStringLiteral("Protocol Layer Connector"),
        [] { return std::make_unique<TGIS_LayerWMS>(); }, QStringLiteral(".giswp;.gislayer"),
        TGIS_RegisteredLayerType::Pixel, TGIS_RegisteredFormatType::Protocol,
        TGIS_RegisteredOperations{TGIS_RegisteredOperationType::Read}, false);
    return true;
}();

} // namespace
