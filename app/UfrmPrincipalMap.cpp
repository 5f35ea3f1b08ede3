// The main window's map: the project load with its work layers, and the mouse
// on the map (drag with the middle button, wheel zoom, and the left click that
// picks a parcel or opens a photo point's panorama).

#include "Application.h"
#include "InputHold.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "UfrmPrincipal.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "gis/GisLayerVector.h"
#include "gis/GisShape.h"
#include "gis/GisViewerWnd.h"

#include <QCoreApplication>
#include <QLabel>
#include <cmath>

namespace {

// Within this many screen pixels of a shape a click finds it.
constexpr double kLocatePixels = 5;
constexpr double kWheelIn = 5.0 / 3.0;
constexpr double kWheelOut = 0.6;

int RoundPixel(double v)
{
    return core::RoundHalfEvenToInt(v);
}

// The parcel id of a parcel shape; an empty or non-numeric "id" is refused
// with a text the operator can act on, before anything changes.
int ParcelIdOf(const TGIS_Shape& shape)
{
    const core::Variant id = shape.GetFieldEx(QStringLiteral("id"));
    const QString text = id.IsEmpty() ? QString() : id.AsString().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw core::Exception(
            QStringLiteral("O lote escolhido não tem um número de lote válido (id \"%1\"). "
                           "Escolha outro lote ou corrija o campo \"id\" da camada \"%2\".")
                .arg(text, shape.Layer() != nullptr ? shape.Layer()->Name() : QString()));
    return value;
}

} // namespace

QString TfrmPrincipal::ProjectFileOf(int ServidorId)
{
    static const char* const files[] = {"\\quabeno3.gisproject", "\\tessolin.gisproject",
                                        "\\marvelo.gisproject"};
    if (ServidorId < 1 || ServidorId > 3)
        return QString();
    return core::CurrentSettings().PublicDocuments() + QLatin1String(files[ServidorId - 1]);
}

void TfrmPrincipal::btnCarregarClick()
{
    app::BusyCursor busy;
    app::InputHold hold;
    CarregarCamadaPrincipal();
}

void TfrmPrincipal::CarregarCamadaPrincipal()
{
    const int id = FDM.ServidorId();
    const QString path = ProjectFileOf(id);
    if (!path.isEmpty() && !core::SafeFileExists(core::ExpandPath(path))) {
        // The map keeps the project it shows, and the combo goes back to it, so
        // that nothing is saved or marked under the project that did not open.
        SelecionarProjetoCarregado();
        throw core::Exception(QStringLiteral("O arquivo do projeto não foi encontrado: %1")
                                  .arg(core::ExpandPath(path)));
    }
    LimparEscolha();
    FDM.CarregarObsLotes();
    FProjetoCarregado = id;
    FDM.FixarProjetoMapa();
    if (!path.isEmpty()) {
        // The viewer frees the layers of the project it closes, the work
        // layers and the located shape among them.
        FLayerAtual = nullptr;
        FLoteMostrado = nullptr;
        slcLayerLotes = nullptr;
        slcLayerPontos = nullptr;
        Mapa->Open(path);
    }
    if (id <= 2)
        return;
    // An id without a project file keeps the map as it is; its work layers
    // are emptied rather than stacked a second time.
    if (slcLayerLotes != nullptr && slcLayerPontos != nullptr) {
        FLayerAtual = nullptr;
        FLoteMostrado = nullptr;
        slcLayerLotes->ClearShapes();
        slcLayerPontos->ClearShapes();
        Mapa->InvalidateWholeMap();
        return;
    }
    slcLayerLotes = AddWorkLayer(QStringLiteral("foto_fachada"), true);
    slcLayerPontos = AddWorkLayer(QStringLiteral("foto_360"), false);
}

void TfrmPrincipal::LimparEscolha()
{
    MostrarAvisoDoClique(QString());
    FLayerAtual = nullptr;
    FLoteMostrado = nullptr;
    if (slcLayerLotes != nullptr)
        slcLayerLotes->ClearShapes();
    if (slcLayerPontos != nullptr)
        slcLayerPontos->ClearShapes();
    FDM.LimparLote();
    Label3->setText(QStringLiteral("LoteID"));
    if (frmFoto360N != nullptr)
        frmFoto360N->LimparImagem();
}

void TfrmPrincipal::SelecionarProjetoCarregado()
{
    TFDMemTable& projetos = *FDM.fdm_projetos;
    if (FProjetoCarregado == 0 || !projetos.Active())
        return;
    for (int rec = 1; rec <= projetos.RecordCount(); ++rec) {
        projetos.SetRecNo(rec);
        if (FDM.ServidorId() == FProjetoCarregado)
            return;
    }
}

TGIS_LayerVector* TfrmPrincipal::AddWorkLayer(const QString& name, bool parcels)
{
    auto layer = std::make_unique<TGIS_LayerVector>();
    layer->SetName(name);
    layer->SetCS(Mapa->CS());
    layer->SetCachedPaint(false);
    if (parcels) {
        layer->Params().Area().SetPattern(TGIS_BrushStyle::Clear);
        layer->Params().Area().SetOutlineColor(TGIS_Color::Red);
    } else {
        layer->Params().Marker().SetColor(TGIS_Color::Red);
    }
    return static_cast<TGIS_LayerVector*>(Mapa->Add(std::move(layer)));
}

void TfrmPrincipal::MapaMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers, double X, double Y)
{
    if (Button == Qt::MiddleButton) {
        Mapa->SetMode(TGIS_ViewerMode::Drag);
        Mapa->SetModeMouseButton(Qt::MiddleButton);
        return;
    }
    if (Button != Qt::LeftButton)
        return;
    if (Mapa->IsEmpty() || Mapa->InPaint() || Mapa->Mode() != TGIS_ViewerMode::Select)
        return;
    QString frame;
    {
        app::InputHold hold;
        if (!LocateStep(X, Y, frame))
            return;
    }
    // The photo loads outside the hold: its download lets input run.
    if (!frmFoto360N->isVisible())
        frmFoto360N->show();
    frmFoto360N->CarregarImagem(frame);
}

bool TfrmPrincipal::LocateStep(double X, double Y, QString& frame)
{
    const QPoint p(RoundPixel(X), RoundPixel(Y));
    if (FDM.ProjetoMapaId() > 2 && !FeatureInfoStep(Mapa->ScreenToMap(p)))
        return false;

    const TGIS_Point g = Mapa->ScreenToMap(QPoint(RoundPixel(X), RoundPixel(Y)));
    TGIS_Shape* shape = Mapa->Locate(g, kLocatePixels / Mapa->Zoom());
    TGIS_Shape* const before = FLayerAtual;
    FLayerAtual = shape;
    if (shape == nullptr)
        return false;
    TGIS_LayerVector* layer = shape->Layer();
    if (layer != nullptr)
        layer->DeselectAll();
    shape->SetIsSelected(!shape->IsSelected());
    if (!shape->IsSelected() || layer == nullptr)
        return false;

    if (layer->Name().contains(QLatin1String("fachada"))) {
        PickParcel(*shape, before);
        return false;
    }
    if (!layer->Name().contains(QLatin1String("360")))
        return false;
    frame = shape->GetFieldEx(QStringLiteral("frame")).AsString();
    return true;
}

void TfrmPrincipal::PickParcel(TGIS_Shape& shape, TGIS_Shape* layerAtualBefore)
{
    app::BusyCursor busy;
    // The screen never shows one parcel's id over another's images: a pick
    // whose images cannot be loaded goes back whole to the parcel before.
    const TDM::EscolhaLote before = FDM.EscolhaAtual();
    const QString label = Label3->text();
    try {
        const int id = ParcelIdOf(shape);
        FDM.SetLoteID(id);
        Label3->setText(QStringLiteral("Lote ID: ") + QString::number(id));
        AtualizarListaImagens(FDM);
        if (!FDM.ListaDoLote())
            throw core::Exception(
                QStringLiteral("O servidor não listou as imagens do lote %1.").arg(id));
    } catch (...) {
        FDM.RestaurarEscolha(before);
        Label3->setText(label);
        shape.SetIsSelected(false);
        if (FLoteMostrado != nullptr)
            FLoteMostrado->SetIsSelected(true);
        FLayerAtual = layerAtualBefore;
        throw;
    }
    FLoteMostrado = &shape;
}

void TfrmPrincipal::EsperarMapa()
{
    // As during the server calls: what the operator does meanwhile is dropped,
    // not run later on a map he did not see; but the wheel over the map zooms
    // at once, and the newer view stops the request that waits.
    app::InputHold hold(Mapa);
    QCoreApplication::processEvents();
}

void TfrmPrincipal::MapaMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers, double, double)
{
    if (Button != Qt::MiddleButton)
        return;
    Mapa->SetMode(TGIS_ViewerMode::Select);
    Mapa->SetModeMouseButton(Qt::LeftButton);
}

void TfrmPrincipal::MapaMouseWheel(Qt::KeyboardModifiers, int WheelDelta, QPoint Pos, bool& Handled)
{
    if (Mapa->IsEmpty())
        return;
    Mapa->ZoomBy(WheelDelta > 0 ? kWheelIn : kWheelOut, Pos.x(), Pos.y());
    Handled = true;
}
