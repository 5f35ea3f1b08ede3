// The main window's buttons and its cut-image list: saving, replacing and
// deleting cut images, and the parcel's status.

#include "Application.h"
#include "InputHold.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "UfrmPrincipal.h"
#include "UfrmRecorte.h"
#include "gis/GisViewerWnd.h"
#include "remote/RemoteError.h"

#include <QListWidget>
#include <exception>

void AtualizarListaImagens(TDM& dm)
{
    dm.CarregarListaFotoFachada();
    AtualizarImagemCortada(dm);
}

void AtualizarImagemCortada(TDM& dm)
{
    dm.CarregarFotoFachada();
}

namespace {

// "Salvar Nova" and "Substituir" show their own failures instead of the
// application's handler.
template <class F>
void ShowingFailures(F&& work)
{
    try {
        work();
    } catch (...) {
        ShowMessage(app::ExceptionMessage(std::current_exception()));
    }
}

} // namespace

void TfrmPrincipal::Button1Click()
{
    app::BusyCursor busy;
    app::InputHold hold;
    ShowingFailures([this] {
        frmFoto360N->SalvarImagem(0, FDM.LoteID());
        AtualizarListaImagens(FDM);
    });
}

void TfrmPrincipal::Button2Click()
{
    app::BusyCursor busy;
    app::InputHold hold;
    ShowingFailures([this] {
        FDM.ConferirImagemDoLote();
        frmFoto360N->SalvarImagem(FDM.ImgID(), FDM.LoteID());
        AtualizarListaImagens(FDM);
    });
}

void TfrmPrincipal::Button3Click()
{
    app::BusyCursor busy;
    app::InputHold hold;
    FDM.AtualizarLoteStatus(1);
    Mapa->InvalidateWholeMap();
    // One pixel per map unit more makes the map repaint at once.
    Mapa->SetZoom(Mapa->Zoom() + 1);
}

void TfrmPrincipal::Button4Click()
{
    lytSubMenu->setVisible(!lytSubMenu->isVisible());
}

void TfrmPrincipal::Button5Click()
{
    app::InputHold hold;
    FDM.AtualizarLoteStatus(2);
    Mapa->InvalidateWholeMap();
    Mapa->SetZoom(Mapa->Zoom() + 1);
}

void TfrmPrincipal::ExcluirClick()
{
    app::BusyCursor busy;
    app::InputHold hold;
    FDM.ExcluirImagemCordata();
    AtualizarListaImagens(FDM);
}

void TfrmPrincipal::ltwListaImgsItemClick(QListWidgetItem* /*Item*/)
{
    // The binding has made the clicked item the current row already.
    app::BusyCursor busy;
    app::InputHold hold;
    AtualizarImagemCortada(FDM);
}

void TfrmPrincipal::ConnectLateAnswers()
{
    // Queued: the answer is read inside the event loop, perhaps inside the
    // message box that tells of the lost answer.
    connect(
        &FDM, &TDM::LateChangeAnswered, this,
        [this] { app::Guarded([this] { RecarregarLoteMostrado(); }); }, Qt::QueuedConnection);
}

void TfrmPrincipal::RecarregarLoteMostrado()
{
    if (FDM.LoteID() == 0)
        return;
    app::BusyCursor busy;
    app::InputHold hold;
    try {
        AtualizarListaImagens(FDM);
    } catch (const remote::EConnectionError&) {
        // The operator asked for nothing here: a server that fell silent
        // again is told by the next action, and the list stays as it was.
    }
}

void TfrmPrincipal::imgRecorteDblClick()
{
    if (frmRecorte != nullptr)
        frmRecorte->show();
}
