/*
 * Builds the main window in a fixed order: the top bar, the map area with its progress bar and its
 * error and click-note labels, and then the info column. It then binds lists and labels to the
 * data module, connects every control to a guarded handler, and finally runs the login modally
 * inside the constructor. The map's busy callbacks drive pbProjeto through the nesting counter
 * FBusyDepth, so only the outermost phase sets and moves the bar. Its paint-done callback queues
 * MostrarErrosDoMapa until after the paint. The project list loads at the first show, not at
 * construction.
 */
#include "UfrmPrincipal.h"

#include "Application.h"
#include "UDM.h"
#include "UfrmLogin.h"
#include "WholeTextCombo.h"
#include "gis/GisViewerWnd.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

TfrmPrincipal* frmPrincipal = nullptr;

namespace {

// Sets the object name and hands back the same pointer with its own type, so a widget is made,
// named and stored in one expression.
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
    // Bindings and handlers come after all three Build steps, because they use widgets from each,
    // such as cbbObs and Button5 of the map area.
    BuildBindings();
    ConnectHandlers();
    ConnectLateAnswers();

    // The login runs here, modally. When it ends the application, the constructor still returns a
    // fully built window.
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
    // Checkable, so each click flips its checked state, while Button4Click flips the sub-menu's
    // visibility.
    Button4->setCheckable(true);
    Label2 = Named(new QLabel(QStringLiteral("Usuario: "), pnlMenuPrincipal), "Label2");
    // The list type is spelled out because the braces mix QLabel, QComboBox and QPushButton
    // pointers, which would not deduce one type.
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, cbbProjetos, btnCarregar, Button1,
                                                      Button2, Button3, Button4})
        bar->addWidget(w);
    // The stretch pushes Label2, the user's name, to the right end of the bar.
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
    // The bound ImagemCortada is scaled to this label's size, so its fixed height bounds the
    // preview.
    imgRecorte->setFixedHeight(156);
    imgRecorte->setAlignment(Qt::AlignCenter);
    stack->addWidget(Label3);
    stack->addWidget(Label4);
    // Stretch factor 1 gives the image list all spare height of the column.
    stack->addWidget(ltwListaImgs, 1);
    stack->addWidget(Excluir, 0, Qt::AlignRight);
    stack->addWidget(imgRecorte);
}

void TfrmPrincipal::BuildMapArea()
{
    lytAreaGeral = Named(new QWidget(this), "lytAreaGeral");
    auto* column = new QVBoxLayout(lytAreaGeral);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Mapa = Named(new TGIS_ViewerWnd(lytAreaGeral), "Mapa");
    column->addWidget(Mapa, 1);
    lblErroMapa = Named(new QLabel(lytAreaGeral), "lblErroMapa");
    lblErroMapa->setWordWrap(true);
    lblErroMapa->setStyleSheet(QStringLiteral("color: #b00000; padding: 2px;"));
    lblErroMapa->setVisible(false);
    column->addWidget(lblErroMapa);
    lblAvisoClique = Named(new QLabel(lytAreaGeral), "lblAvisoClique");
    lblAvisoClique->setWordWrap(true);
    lblAvisoClique->setStyleSheet(QStringLiteral("color: #8a5a00; padding: 2px;"));
    lblAvisoClique->setVisible(false);
    column->addWidget(lblAvisoClique);
    pbProjeto = Named(new QProgressBar(lytAreaGeral), "pbProjeto");
    // The range is a percentage, matching the value ShowProjectProgress computes.
    pbProjeto->setRange(0, 100);
    pbProjeto->setTextVisible(true);
    pbProjeto->setVisible(false);
    column->addWidget(pbProjeto);
    // Runs after pbProjeto and lblErroMapa exist, because the callbacks it installs use them.
    ConfigureMap();

    // The legend is bound to the map but nothing shows it.
    Legenda = Named(new TGIS_ControlLegend(Mapa), "Legenda");
    Legenda->SetGIS_Viewer(Mapa);
    Legenda->SetMode(TGIS_ControlLegend::TGIS_ControlLegendMode::Layers);
    Legenda->setVisible(false);

    // The sub-menu of the parcel to revise sits inside the map, on its right.
    auto* row = new QHBoxLayout(Mapa);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the left part of the map, so the sub-menu sits against the right edge.
    row->addStretch(1);
    lytSubMenu = Named(new QWidget(Mapa), "lytSubMenu");
    lytSubMenu->setFixedWidth(249);
    // Filling its background keeps the map from showing through the sub-menu.
    lytSubMenu->setAutoFillBackground(true);
    // Hidden until Button4 toggles it.
    lytSubMenu->setVisible(false);
    row->addWidget(lytSubMenu);
    auto* sub = new QVBoxLayout(lytSubMenu);
    expObsLote = Named(new QGroupBox(QStringLiteral("Observações"), lytSubMenu), "expObsLote");
    expObsLote->setCheckable(false);
    auto* content = new QVBoxLayout(expObsLote);
    cbbObs = Named(new QComboBox(expObsLote), "cbbObs");
    app::ShowWholeTexts(*cbbObs);
    Button5 = Named(new QPushButton(QStringLiteral("Lote Revisar"), expObsLote), "Button5");
    content->addWidget(cbbObs);
    content->addWidget(Button5);
    // The box gets 64 pixels for its content plus its own frame and title, measured as the box's
    // size hint minus the content's. With hints of 90 and 60, the box is 64 + 30 = 94 high.
    expObsLote->setFixedHeight(64 + expObsLote->sizeHint().height() - content->sizeHint().height());
    sub->addWidget(expObsLote);
    sub->addStretch();
}

void TfrmPrincipal::ConfigureMap()
{
    Mapa->SetTouchGestures(true);
    Mapa->setCursor(Qt::ArrowCursor);
    Mapa->SetKeepScale(false);
    Mapa->SetIncrementalPaint(false);
    Mapa->SetDelayedUpdate(0);
    Mapa->SetProgressiveUpdate(2500);
    Mapa->SetColor(TGIS_Color::White);
    Mapa->SetHighResolution(true);
    Mapa->SetSelectionColor(TGIS_Color::OrangeRed);
    // A large project takes a while to open: its busy display shows here.
    // Phases nest (each layer that opens may have its own); the bar follows
    // the outermost one.
    Mapa->OnBusyPrepare = [this](void*, const QString& caption) {
        // Only the outermost prepare sets the caption, starting at 0 of 100. Inner phases only
        // deepen the count.
        if (FBusyDepth++ == 0)
            ShowProjectProgress(caption, 0, 100);
    };
    Mapa->OnBusyShake = [this](void*, qint64 pos, qint64 end, bool&) {
        // Positions from nested phases are ignored, so the bar never jumps between phases.
        if (FBusyDepth == 1)
            ShowProjectProgress(QString(), pos, end);
    };
    Mapa->OnBusyRelease = [this](void*) {
        // A release without a matching prepare leaves the count at 0 instead of going negative.
        // The bar hides only when the outermost phase ends.
        if (FBusyDepth > 0 && --FBusyDepth == 0)
            pbProjeto->setVisible(false);
    };
    Mapa->OnRequestWait = [this] { EsperarMapa(); };
    // Shown after the paint: changing the layout inside it would resize the map
    // that is painting.
    Mapa->OnPaintDone = [this](TGIS_Viewer*) {
        QMetaObject::invokeMethod(
            this, [this] { MostrarErrosDoMapa(); }, Qt::QueuedConnection);
    };
}

void TfrmPrincipal::MostrarErrosDoMapa()
{
    const QStringList& errors = Mapa->PaintErrors();
    if (errors.isEmpty()) {
        lblErroMapa->clear();
        lblErroMapa->setVisible(false);
        return;
    }
    lblErroMapa->setText(
        QStringLiteral("O serviço de mapas não respondeu; o mapa está incompleto. ") +
        errors.join(QStringLiteral("; ")));
    lblErroMapa->setVisible(true);
}

void TfrmPrincipal::ShowProjectProgress(const QString& caption, qint64 pos, qint64 end)
{
    // A phase without a caption or a position (a single web request) shows nothing.
    if (!caption.isEmpty())
        pbProjeto->setFormat(caption + QStringLiteral(" %p%"));
    else if (pbProjeto->format().isEmpty() || end <= 0)
        return;
    // The position becomes a percentage clamped to 0..100: pos 250 of end 1000 shows 25. An end of
    // 0 or less, possible only with a caption, shows 0.
    pbProjeto->setValue(end > 0 ? int(std::clamp<qint64>(pos * 100 / end, 0, 100)) : 0);
    pbProjeto->setVisible(true);
    // The open runs on this thread, so the event loop cannot paint the bar:
    // paint it now, unless the map is painting (a repaint then would paint the
    // map inside its own paint).
    if (!Mapa->InPaint())
        pbProjeto->repaint();
}

void TfrmPrincipal::BuildBindings()
{
    // Each list control shows one field of a data module data set: project names, facade photo
    // names and observation texts.
    new TLinkListControlToField(*FDM.fdm_projetos, QStringLiteral("nome"), cbbProjetos, this);
    new TLinkListControlToField(*FDM.fdm_fotos_fachada, QStringLiteral("nome_foto"), ltwListaImgs,
                                this);
    new TLinkListControlToField(*FDM.fdm_obs_lotes, QStringLiteral("obs"), cbbObs, this);
    // A null image clears the preview. Otherwise the image is scaled to fit the label and keeps
    // its aspect ratio, so 800 x 600 into 240 x 156 becomes 208 x 156.
    FDM.AdapterBindSource1->Bind(
        QStringLiteral("ImagemCortada"), imgRecorte, [this](const QVariant& v) {
            const QImage image = v.value<QImage>();
            imgRecorte->setPixmap(image.isNull() ? QPixmap()
                                                 : QPixmap::fromImage(image.scaled(
                                                       imgRecorte->size(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation)));
        });
    // Keeps the "Usuario: " prefix the label was built with.
    FDM.AdapterBindSource1->Bind(QStringLiteral("UsuarioNome"), Label2, [this](const QVariant& v) {
        Label2->setText(QStringLiteral("Usuario: ") + v.toString());
    });
}

void TfrmPrincipal::ConnectHandlers()
{
    // Every handler runs guarded: what escapes it goes to the application's
    // exception handler, which shows its message.
    auto on = [this](auto* sender, auto signal, auto handler) {
        connect(sender, signal, this,
                [this, handler]() { app::Guarded([this, handler] { (this->*handler)(); }); });
    };
    on(btnCarregar, &QPushButton::clicked, &TfrmPrincipal::btnCarregarClick);
    on(Button1, &QPushButton::clicked, &TfrmPrincipal::Button1Click);
    on(Button2, &QPushButton::clicked, &TfrmPrincipal::Button2Click);
    on(Button3, &QPushButton::clicked, &TfrmPrincipal::Button3Click);
    on(Button4, &QPushButton::clicked, &TfrmPrincipal::Button4Click);
    on(Button5, &QPushButton::clicked, &TfrmPrincipal::Button5Click);
    on(Excluir, &QPushButton::clicked, &TfrmPrincipal::ExcluirClick);
    connect(ltwListaImgs, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { app::Guarded([&] { ltwListaImgsItemClick(item); }); });
    // A QLabel has no double-click signal, so eventFilter catches the double click on imgRecorte.
    imgRecorte->installEventFilter(this);
    connect(Mapa, &TGIS_ViewerWnd::MouseDown, this,
            [this](Qt::MouseButton b, Qt::KeyboardModifiers k, double x, double y) {
                app::Guarded([&] { MapaMouseDown(b, k, x, y); });
            });
    connect(Mapa, &TGIS_ViewerWnd::MouseUp, this,
            [this](Qt::MouseButton b, Qt::KeyboardModifiers k, double x, double y) {
                app::Guarded([&] { MapaMouseUp(b, k, x, y); });
            });
    connect(Mapa, &TGIS_ViewerWnd::MouseWheel, this,
            [this](Qt::KeyboardModifiers k, int delta, QPoint pos, bool* handled) {
                // The handler sets Handled by reference, and that value is written back to the
                // map's flag through the pointer.
                app::Guarded([&] { MapaMouseWheel(k, delta, pos, *handled); });
            });
}

bool TfrmPrincipal::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgRecorte && event->type() == QEvent::MouseButtonDblClick) {
        app::Guarded([this] { imgRecorteDblClick(); });
        // Returning true stops the double click here, so it goes no further.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmPrincipal::FormCreate()
{
    // Starts as Rejected, so only an explicit accept counts as a login.
    int result = QDialog::Rejected;
    {
        // The dialog lives only in this block and is destroyed, leaving the window's children,
        // before its result is acted on.
        TfrmLogin frmLogin(FDM, this);
        result = frmLogin.exec();
    }
    // Any way out of the dialog but a good login ends the application.
    if (result != QDialog::Accepted) {
        app::Application().Terminate();
        return;
    }
    // Re-reads the bound fields, such as UsuarioNome for Label2, now that the login has succeeded.
    FDM.AdapterBindSource1->Refresh();
}

void TfrmPrincipal::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // showEvent also runs on later shows, such as after a restore. FShown limits FormShow to the
    // first.
    if (FShown)
        return;
    FShown = true;
    // Guarded, so a failure while loading the project list goes to the exception handler instead
    // of out of showEvent.
    app::Guarded([this] { FormShow(); });
}

void TfrmPrincipal::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // Runs after the base handler has taken the close, and ends the event loop itself.
    QCoreApplication::quit();
}

void TfrmPrincipal::FormShow()
{
    // Fills the project list that cbbProjetos is bound to.
    FDM.CarregarProjetos();
}
