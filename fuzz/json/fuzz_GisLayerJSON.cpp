// Opens arbitrary bytes as a JSON layer (GeoJSON, TopoJSON, CityJSON or Esri
// JSON, chosen by the document itself) and writes the layer back as GeoJSON
// text; parse and conversion errors are expected, crashes and hangs are not.

#include "GisLayerJSON.h"
#include "core/Exceptions.h"
#include "core/Streams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size)
{
    core::TMemoryStream strm(QByteArray(reinterpret_cast<const char*>(_data), qsizetype(_size)));
    TGIS_LayerJSON layer;
    layer.SetPath(QStringLiteral("fuzz-input"));
    layer.SetStream(&strm);
    try {
        layer.Open();
    } catch (const EGIS_Exception&) {
        return 0;
    }
    qsizetype sum = 0;
    for (const TGIS_Shape* s : layer.Items()) {
        sum += s->ExportToJSON(true).size();
        for (int i = 0; i < layer.FieldsCount(); ++i)
            sum += s->GetFieldByIndex(i).AsString().size();
    }
    volatile qsizetype sink = sum;
    (void)sink;
    return 0;
}
