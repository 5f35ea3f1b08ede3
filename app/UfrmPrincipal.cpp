#include "UfrmPrincipal.h"

#include "Application.h"
#include "UDM.h"
#include "UfrmLogin.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

TfrmPrincipal* frmPrincipal = nullptr;

namespace {

template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

TfrmPrincipal::TfrmPrincipal(TDM& dm, QWidget* AOwner) : QMainWindow(AOwner), FDM(dm)
{
    setObjectName(QStringLiteral("frmPrincipal"));
    setWindowTitle(QStringLiteral("Vestrila de Voridiz"));

    auto* central = new QWidget(this);
    auto* rows = new QVBoxLayout(central);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    setCentralWidget(central);

    BuildTopBar();
    rows->addWidget(lytMenuPrincipal);
    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    rows->addLayout(body, 1);
    BuildMapArea();
    body->addWidget(lytAreaGeral, 1);
    BuildInfoColumn();
    body->addWidget(Informacoes);
    BuildBindings();

    FormCreate();
}

TfrmPrincipal::~TfrmPrincipal() = default;

void TfrmPrincipal::BuildTopBar()
{
    lytMenuPrincipal = Named(new QWidget(this), "lytMenuPrincipal");
    lytMenuPrincipal->setFixedHeight(65);
    auto* outer = new QHBoxLayout(lytMenuPrincipal);
    outer->setContentsMargins(0, 0, 0, 0);
    pnlMenuPrincipal = Named(new QFrame(lytMenuPrincipal), "pnlMenuPrincipal");
    pnlMenuPrincipal->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(pnlMenuPrincipal);

    auto* bar = new QHBoxLayout(pnlMenuPrincipal);
    Label1 = Named(new QLabel(QStringLiteral("Projeto"), pnlMenuPrincipal), "Label1");
    cbbProjetos = Named(new QComboBox(pnlMenuPrincipal), "cbbProjetos");
    cbbProjetos->setFixedWidth(431);
    btnCarregar =
        Named(new QPushButton(QStringLiteral("Carregar"), pnlMenuPrincipal), "btnCarregar");
    Button1 = Named(new QPushButton(QStringLiteral("Salvar Nova"), pnlMenuPrincipal), "Button1");
    Button2 = Named(new QPushButton(QStringLiteral("Substituir"), pnlMenuPrincipal), "Button2");
    Button3 = Named(new QPushButton(QStringLiteral("Lote OK"), pnlMenuPrincipal), "Button3");
    Button4 = Named(new QPushButton(QStringLiteral("Lote Revisar"), pnlMenuPrincipal), "Button4");
    Button4->setCheckable(true);
    Label2 = Named(new QLabel(QStringLiteral("Usuario: "), pnlMenuPrincipal), "Label2");
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, cbbProjetos, btnCarregar, Button1,
                                                      Button2, Button3, Button4})
        bar->addWidget(w);
    bar->addStretch();
    bar->addWidget(Label2);
}

void TfrmPrincipal::BuildInfoColumn()
{
    Informacoes = Named(new QWidget(this), "Informacoes");
    Informacoes->setFixedWidth(257);
    auto* outer = new QVBoxLayout(Informacoes);
    outer->setContentsMargins(0, 0, 0, 0);
    pnlInfo = Named(new QFrame(Informacoes), "pnlInfo");
    pnlInfo->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(pnlInfo);

    auto* stack = new QVBoxLayout(pnlInfo);
    Label3 = Named(new QLabel(QStringLiteral("LoteID"), pnlInfo), "Label3");
    Label4 = Named(new QLabel(QStringLiteral("Imagens Cortadas:"), pnlInfo), "Label4");
    ltwListaImgs = Named(new QListWidget(pnlInfo), "ltwListaImgs");
    Excluir = Named(new QPushButton(QStringLiteral("Excluir"), pnlInfo), "Excluir");
    imgRecorte = Named(new QLabel(pnlInfo), "imgRecorte");
    imgRecorte->setFixedHeight(156);
    imgRecorte->setAlignment(Qt::AlignCenter);
    stack->addWidget(Label3);
    stack->addWidget(Label4);
    stack->addWidget(ltwListaImgs, 1);
    stack->addWidget(Excluir, 0, Qt::AlignRight);
    stack->addWidget(imgRecorte);
}

void TfrmPrincipal::BuildMapArea()
{
    lytAreaGeral = Named(new QWidget(this), "lytAreaGeral");
    auto* row = new QHBoxLayout(lytAreaGeral);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    lytSubMenu = Named(new QWidget(lytAreaGeral), "lytSubMenu");
    lytSubMenu->setFixedWidth(249);
    lytSubMenu->setVisible(false);
    row->addWidget(lytSubMenu);
    auto* sub = new QVBoxLayout(lytSubMenu);
    expObsLote = Named(new QGroupBox(QStringLiteral("Observações"), lytSubMenu), "expObsLote");
    auto* content = new QVBoxLayout(expObsLote);
    cbbObs = Named(new QComboBox(expObsLote), "cbbObs");
    Button5 = Named(new QPushButton(QStringLiteral("Lote Revisar"), expObsLote), "Button5");
    content->addWidget(cbbObs);
    content->addWidget(Button5);
    sub->addWidget(expObsLote);
    sub->addStretch();
}

void TfrmPrincipal::BuildBindings()
{
    new TLinkListControlToField(*FDM.fdm_projetos, QStringLiteral("nome"), cbbProjetos, this);
    new TLinkListControlToField(*FDM.fdm_fotos_fachada, QStringLiteral("nome_foto"), ltwListaImgs,
                                this);
    new TLinkListControlToField(*FDM.fdm_obs_lotes, QStringLiteral("obs"), cbbObs, this);
    FDM.AdapterBindSource1->Bind(
        QStringLiteral("ImagemCortada"), imgRecorte, [this](const QVariant& v) {
            const QImage image = v.value<QImage>();
            imgRecorte->setPixmap(image.isNull() ? QPixmap()
                                                 : QPixmap::fromImage(image.scaled(
                                                       imgRecorte->size(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation)));
        });
    FDM.AdapterBindSource1->Bind(QStringLiteral("UsuarioNome"), Label2, [this](const QVariant& v) {
        Label2->setText(QStringLiteral("Usuario: ") + v.toString());
    });
}

void TfrmPrincipal::FormCreate()
{
    int result = QDialog::Rejected;
    {
        TfrmLogin frmLogin(FDM, this);
        result = frmLogin.exec();
    }
    // Any way out of the dialog but a good login ends the application.
    if (result != QDialog::Accepted) {
        app::Application().Terminate();
        return;
    }
    FDM.AdapterBindSource1->Refresh();
}

void TfrmPrincipal::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (FShown)
        return;
    FShown = true;
    app::Guarded([this] { FormShow(); });
}

void TfrmPrincipal::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}

void TfrmPrincipal::FormShow()
{
    FDM.CarregarProjetos();
}
