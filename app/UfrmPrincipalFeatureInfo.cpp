// The map click of a WMS-backed project: the service is asked for the feature
// under the click, and its shape is copied into a work layer, where the
// Locate step that follows finds it.

#include "GisLayerJSON.h"
#include "GisLayerWMS.h"
#include "UfrmPrincipal.h"
#include "gis/GisLayerVector.h"
#include "gis/GisViewerWnd.h"

#include <memory>
#include <optional>

namespace {

// The answer of the layer at _index; nothing when that layer cannot answer
// (too few layers, not a WMS layer, a failing request).
std::optional<QString> AskLayer(const TGIS_Viewer& _viewer, int _index, const TGIS_Point& _ptg)
{
    try {
        auto* wms = dynamic_cast<TGIS_LayerWMS*>(_viewer.Items().Items(_index));
        if (wms == nullptr)
            return std::nullopt;
        return wms->GetFeatureInfo(_ptg);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

bool TfrmPrincipal::FeatureInfoStep(const TGIS_Point& _ptg)
{
    std::optional<QString> answer = AskLayer(*Mapa, 1, _ptg);
    if (!answer)
        answer = AskLayer(*Mapa, 2, _ptg);
    if (!answer)
        return false;
    // No feature under the click: it ends as quietly as on the other cities' maps.
    if (answer->trimmed().isEmpty())
        return true;

    auto json = std::make_unique<TGIS_LayerJSON>();
    json->SetPath(*answer);
    json->Open();
    if (json->Items().IsEmpty())
        return true;
    TGIS_LayerVector* target =
        answer->contains(QLatin1String("fachada")) ? slcLayerLotes : slcLayerPontos;
    if (target != nullptr)
        target->AddShape(json->Items().Items(0), true);
    return true;
}
