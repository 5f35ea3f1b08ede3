// The map click of a WMS-backed project: the service is asked for the feature
// under the click, and its shape is copied into a work layer, where the
// Locate step that follows finds it.

#include "GisLayerJSON.h"
#include "GisLayerWMS.h"
#include "UfrmPrincipal.h"
#include "gis/GisLayerVector.h"
#include "gis/GisViewerWnd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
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

bool IsParcelText(const QString& _text)
{
    return _text.contains(QLatin1String("fachada"));
}

// The first feature of an answer, as the GeoJSON text of a collection of its own.
struct AnsweredFeature
{
    QString Text;
    /// Its work layer is "foto_fachada" (else "foto_360").
    bool Parcel = false;
    /// The service sent no geometry: the feature stands at the click.
    bool AtClick = false;
    /// The answer held a feature (known only for answers read as JSON here).
    bool Found = false;
};

AnsweredFeature FirstAnsweredFeature(const QString& _answer, const TGIS_Point& _click)
{
    AnsweredFeature first;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(_answer.toUtf8(), &error);
    const QJsonObject root = doc.object();
    const QJsonArray features = root.value(QLatin1String("features")).toArray();
    // A text this reader cannot split (lenient JSON, a single Feature) is taken
    // whole, as the GeoJSON layer reads it.
    if (error.error != QJsonParseError::NoError || features.isEmpty()) {
        first.Text = _answer;
        first.Parcel = IsParcelText(_answer);
        return first;
    }
    first.Found = true;
    QJsonObject feature = features.at(0).toObject();
    // A service may answer several layers at once (one feature each): the work
    // layer follows the feature itself, and the name of a single-layer answer.
    first.Parcel =
        IsParcelText(QString::fromUtf8(QJsonDocument(feature).toJson(QJsonDocument::Compact))) ||
        IsParcelText(root.value(QLatin1String("name")).toString());
    const QJsonObject geometry = feature.value(QLatin1String("geometry")).toObject();
    if (geometry.isEmpty()) {
        // Found there by the service: the click is where it lies.
        first.AtClick = true;
        feature.insert(QLatin1String("geometry"),
                       QJsonObject{{QLatin1String("type"), QLatin1String("Point")},
                                   {QLatin1String("coordinates"), QJsonArray{_click.X, _click.Y}}});
    }
    QJsonObject collection = root;
    collection.insert(QLatin1String("features"), QJsonArray{feature});
    first.Text = QString::fromUtf8(QJsonDocument(collection).toJson(QJsonDocument::Compact));
    return first;
}

} // namespace

bool TfrmPrincipal::FeatureInfoStep(const TGIS_Point& _ptg)
{
    MostrarAvisoDoClique(QString());
    std::optional<QString> answer = AskLayer(*Mapa, 1, _ptg);
    if (!answer)
        answer = AskLayer(*Mapa, 2, _ptg);
    if (!answer)
        return false;
    // No feature under the click: it ends as quietly as on the other cities' maps.
    if (answer->trimmed().isEmpty())
        return true;

    const AnsweredFeature feature = FirstAnsweredFeature(*answer, _ptg);
    auto json = std::make_unique<TGIS_LayerJSON>();
    json->SetPath(feature.Text);
    json->Open();
    if (json->Items().IsEmpty()) {
        if (feature.Found)
            MostrarAvisoDoClique(
                QStringLiteral("O serviço de mapas respondeu ao clique com um elemento que não "
                               "pode ser colocado no mapa; nada foi escolhido."));
        return true;
    }
    TGIS_LayerVector* target = feature.Parcel ? slcLayerLotes : slcLayerPontos;
    if (target != nullptr)
        target->AddShape(json->Items().Items(0), true);
    if (feature.AtClick)
        MostrarAvisoDoClique(
            QStringLiteral("O serviço de mapas não enviou a geometria do elemento clicado; a "
                           "escolha está marcada no ponto do clique."));
    return true;
}

void TfrmPrincipal::MostrarAvisoDoClique(const QString& _texto)
{
    // After the click: showing the note resizes the map, which would move the
    // map point under the pointer before the Locate step.
    QMetaObject::invokeMethod(
        this,
        [this, _texto] {
            lblAvisoClique->setText(_texto);
            lblAvisoClique->setVisible(!_texto.isEmpty());
        },
        Qt::QueuedConnection);
}
