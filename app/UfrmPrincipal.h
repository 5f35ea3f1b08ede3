#pragma once

// The main window: the project list and the user in the top bar, the
// parcel's cut images in the right column, and the map. Its creation logs the
// operator in; its first show loads the project list. Clicks on the map pick
// parcels (their cut images are listed) and photo points (their panorama
// opens); the top bar saves, replaces and deletes cut images and marks the
// parcel done or to revise.

#include "gis/GisTypes.h"

#include <QMainWindow>
#include <QString>

class QComboBox;
class QListWidgetItem;
class QProgressBar;
class TGIS_ControlLegend;
class TGIS_LayerVector;
class TGIS_Shape;
class TGIS_ViewerWnd;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class TDM;
class TLinkListControlToField;

class TfrmPrincipal : public QMainWindow
{
    Q_OBJECT

public:
    /// Builds the window and runs the login (FormCreate). When the login ends
    /// the application, the window is made but must not be shown.
    explicit TfrmPrincipal(TDM& dm, QWidget* AOwner = nullptr);
    ~TfrmPrincipal() override;

    // Top bar.
    QWidget* lytMenuPrincipal;
    QFrame* pnlMenuPrincipal;
    QLabel* Label1;
    QComboBox* cbbProjetos;
    QPushButton* btnCarregar;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QLabel* Label2;
    // Right column.
    QWidget* Informacoes;
    QFrame* pnlInfo;
    QLabel* Label3;
    QLabel* Label4;
    QListWidget* ltwListaImgs;
    QPushButton* Excluir;
    QLabel* imgRecorte;
    // Map area, with the sub-menu column of the parcel to revise.
    QWidget* lytAreaGeral;
    QWidget* lytSubMenu;
    QGroupBox* expObsLote;
    QComboBox* cbbObs;
    QPushButton* Button5;
    // The map, its hidden legend, and the progress of a project that opens.
    TGIS_ViewerWnd* Mapa;
    TGIS_ControlLegend* Legenda;
    QProgressBar* pbProjeto;
    /// Under the map: why the map service's layer could not be drawn; hidden after a good draw.
    QLabel* lblErroMapa;
    /// Under the map: what the last click's feature-info answer lacked; hidden at the next click.
    QLabel* lblAvisoClique;

    void FormCreate();
    void FormShow();

    // Handlers of the window's controls; each runs as the control's event.
    void btnCarregarClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void ExcluirClick();
    void ltwListaImgsItemClick(QListWidgetItem* Item);
    void imgRecorteDblClick();
    void MapaMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, double X, double Y);
    void MapaMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, double X, double Y);
    void MapaMouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, QPoint Pos, bool& Handled);

    /// The project load: observation texts, the project file of the current
    /// project id and, above id 2, the two work layers.
    void CarregarCamadaPrincipal();

    /// The shape the last left click on the map found (not owned); null when none.
    TGIS_Shape* LayerAtual() const { return FLayerAtual; }
    /// The work layers of the current project (owned by the map); null when none.
    TGIS_LayerVector* slcLayerLotes = nullptr;
    TGIS_LayerVector* slcLayerPontos = nullptr;

    /// The project file of a project id in the shared public documents folder;
    /// empty for an id that has none.
    static QString ProjectFileOf(int ServidorId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    /// Closing the main window ends the application, whatever else is open.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildTopBar();
    void BuildInfoColumn();
    void BuildMapArea();
    void BuildBindings();
    void ConnectHandlers();
    void ConfigureMap();
    /// Makes an empty in-memory work layer on top of the map.
    TGIS_LayerVector* AddWorkLayer(const QString& name, bool parcels);
    /// Asks the project's WMS layer for the feature at _ptg and copies it into a
    /// work layer; false when the click must end here.
    bool FeatureInfoStep(const TGIS_Point& _ptg);
    /// Shows a note on the click under the map; empty text hides it.
    void MostrarAvisoDoClique(const QString& _texto);
    /// While the map waits for its service: the window paints, input is dropped.
    void EsperarMapa();
    /// Feature info, Locate, selection and the parcel branch of a left click;
    /// true with the photo's frame when the click goes on to the photo branch.
    bool LocateStep(double X, double Y, QString& frame);
    /// A load starts clean: no parcel, cut image, panorama or work-layer copies.
    void LimparEscolha();
    /// Makes the project the map shows the current one again.
    void SelecionarProjetoCarregado();
    /// Shows under the map the layers that the last paint could not draw.
    void MostrarErrosDoMapa();
    /// The parcel branch; on failure the pick before comes back (parcel,
    /// label, highlight, images, and the located shape layerAtualBefore).
    void PickParcel(TGIS_Shape& shape, TGIS_Shape* layerAtualBefore);
    /// After a change whose answer was lost has been answered: the shown
    /// parcel's images are loaded again, as the server now holds them.
    void RecarregarLoteMostrado();
    void ConnectLateAnswers();
    void ShowProjectProgress(const QString& caption, qint64 pos, qint64 end);

    TDM& FDM;
    bool FShown = false;
    TGIS_Shape* FLayerAtual = nullptr;
    TGIS_Shape* FLoteMostrado = nullptr; // the shape of the parcel shown (not owned)
    int FBusyDepth = 0;
    int FProjetoCarregado = 0; // the project id the last load opened
};

/// Lists the current parcel's cut images, then shows the current one.
void AtualizarListaImagens(TDM& dm);
/// Loads and shows the current cut image.
void AtualizarImagemCortada(TDM& dm);

/// The application's main window (made by the start-up; not owned here).
extern TfrmPrincipal* frmPrincipal;
