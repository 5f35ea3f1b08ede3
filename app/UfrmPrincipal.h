#pragma once

// The main window: the project list and the user in the top bar, the
// parcel's cut images in the right column, and the map area. Its creation
// logs the operator in; its first show loads the project list.

#include <QMainWindow>

class QComboBox;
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

    void FormCreate();
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    /// Closing the main window ends the application, whatever else is open.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildTopBar();
    void BuildInfoColumn();
    void BuildMapArea();
    void BuildBindings();

    TDM& FDM;
    bool FShown = false;
};

/// The application's main window (made by the start-up; not owned here).
extern TfrmPrincipal* frmPrincipal;
