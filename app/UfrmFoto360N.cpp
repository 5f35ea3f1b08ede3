#include "UfrmFoto360N.h"

#include "Application.h"
#include "Bitmap.h"
#include "ClientModuleUnit1.h"
#include "InputHold.h"
#include "Panorama.h"
#include "PngEncoder.h"
#include "UDM.h"
#include "core/Base64.h"
#include "core/Settings.h"
#include "core/Streams.h"
#include "core/Text.h"

#include <QCoreApplication>
#include <QPainter>
#include <QProgressBar>
#include <QUrl>
#include <limits>
#include <optional>

TfrmFoto360N* frmFoto360N = nullptr;

namespace {

constexpr int kBarHeight = 9;
constexpr int kOverlaySize = 72;

// The progress bar counts in int; bodies beyond that range stop at its end.
int BarCount(qint64 bytes)
{
    return static_cast<int>(qBound(qint64(0), bytes, qint64(std::numeric_limits<int>::max())));
}

} // namespace

TfrmFoto360N::TfrmFoto360N(TDM& dm, TClientModule1& clientModule, QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FDM(dm), FClientModule(clientModule)
{
    setObjectName(QStringLiteral("frmFoto360N"));
    setWindowTitle(QStringLiteral("Foto 360"));
    setWindowModality(Qt::NonModal);
    resize(776, 480);

    // A plain child of fixed size, not in a layout: it keeps its size and only
    // its middle shows in a smaller window.
    lytGeral = new QWidget(this);
    lytGeral->setObjectName(QStringLiteral("lytGeral"));
    lytGeral->setFixedSize(LayoutWidth, LayoutHeight);

    Panorama3D1 = new TPanorama3D(lytGeral);
    Panorama3D1->setObjectName(QStringLiteral("Panorama3D1"));
    Panorama3D1->setGeometry(lytGeral->rect());
    Panorama3D1->SetAutoAnimate(false);
    TPanoControlSettings* radar = Panorama3D1->Radar();
    radar->SetPlacement(TPanoPlacement::CenterRight);
    radar->SetSize(kOverlaySize);
    radar->SetVisible(false);
    TPanoControlSettings* controller = Panorama3D1->Controller();
    controller->SetSize(kOverlaySize);
    controller->SetVisible(false);

    // Made after the layout so that it stays above it.
    pbFoto360 = new QProgressBar(this);
    pbFoto360->setObjectName(QStringLiteral("pbFoto360"));
    pbFoto360->setProperty("StyleLookup", QStringLiteral("pbFoto360Style1"));
    pbFoto360->setTextVisible(false);
    pbFoto360->setOrientation(Qt::Horizontal);
    pbFoto360->setRange(0, 100);
    pbFoto360->setValue(0);

    PlaceComponents();

    IdHTTP1.Request().Accept =
        QStringLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    IdHTTP1.Request().UserAgent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");
    IdHTTP1.Request().BasicAuthentication = false;
    IdHTTP1.SetForceEncodeParams(true);
    IdHTTP1.OnWorkBegin = [this](http::HttpClient& sender, http::WorkMode mode, qint64 max) {
        IdHTTP1WorkBegin(sender, mode, max);
    };
    IdHTTP1.OnWork = [this](http::HttpClient& sender, http::WorkMode mode, qint64 count) {
        IdHTTP1Work(sender, mode, count);
    };
    IdHTTP1.OnWorkEnd = [this](http::HttpClient& sender, http::WorkMode mode) {
        IdHTTP1WorkEnd(sender, mode);
    };

    // Every refresh hands the control the current photo again, which resets its view.
    dm.AdapterBindSource1->Bind(
        QStringLiteral("Imagem360"), Panorama3D1,
        [this](const QVariant& value) { Panorama3D1->SetBitmap(value.value<QImage>()); });
}

TfrmFoto360N::~TfrmFoto360N() = default;

void TfrmFoto360N::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceComponents();
}

void TfrmFoto360N::PlaceComponents()
{
    const int x = core::RoundHalfEvenToInt((width() - LayoutWidth) / 2.0);
    const int y = core::RoundHalfEvenToInt((height() - LayoutHeight) / 2.0);
    lytGeral->move(x, y);
    pbFoto360->setGeometry(0, 0, width(), kBarHeight);
}

QString TfrmFoto360N::PhotoUrl(const QString& Imagem, int projectId)
{
    const core::Settings& settings = core::CurrentSettings();
    // The frame is one query value: characters that would end it or change
    // its meaning ("&", "+", "#", "%") travel encoded; "/" of folder names stays.
    const QString frame = QString::fromLatin1(QUrl::toPercentEncoding(Imagem, "/"));
    QString url = QStringLiteral("http://") + settings.PhotoServerHost() + QLatin1Char(':') +
                  QString::number(settings.PhotoServerPort()) + QStringLiteral("/?foto=") + frame;
    if (projectId == 2)
        url.replace(QStringLiteral("deravezuraz"), QStringLiteral("daduvozaduri"),
                    Qt::CaseSensitive);
    return url;
}

void TfrmFoto360N::CarregarImagem(const QString& Imagem)
{
    // A second click on the point whose photo is downloading starts nothing.
    if (FLoads > 0 && Imagem == FLoadingFrame)
        return;
    struct Loading
    {
        int& Count;
        QString& Frame;
        QString Outer;
        Loading(int& count, QString& frame, const QString& imagem)
            : Count(count), Frame(frame), Outer(frame)
        {
            ++Count;
            Frame = imagem;
        }
        ~Loading()
        {
            --Count;
            Frame = Outer;
        }
    } loading(FLoads, FLoadingFrame, Imagem);

    // The photo source is the map's project, whatever the combo shows.
    const int projectId = FDM.ProjetoMapaId();
    // A download lets input run (see the work events); the local load blocks
    // and must not leave input queued behind it.
    std::optional<app::InputHold> hold;
    if (projectId >= 3)
        hold.emplace();
    try {
        if (projectId < 3)
            FDM.CarregarFotoPanoramica(PhotoUrl(Imagem, projectId), IdHTTP1);
        else
            FDM.CarregarFotoPanoramicaLocal(Imagem);
    } catch (...) {
        ShowMessage(QStringLiteral("Erro ao carregar imagem 360!"));
    }
    pbFoto360->hide();
    QCoreApplication::processEvents();
}

void TfrmFoto360N::LimparImagem()
{
    hide();
    FDM.LimparFotoPanoramica();
}

void TfrmFoto360N::IdHTTP1WorkBegin(http::HttpClient&, http::WorkMode, qint64 AWorkCountMax)
{
    pbFoto360->setValue(0);
    pbFoto360->setMaximum(BarCount(AWorkCountMax));
    pbFoto360->setValue(0);
    pbFoto360->show();
}

void TfrmFoto360N::IdHTTP1Work(http::HttpClient&, http::WorkMode, qint64 AWorkCount)
{
    pbFoto360->setValue(qMin(BarCount(AWorkCount), pbFoto360->maximum()));
    // Repaints and the operator's input run during the download; a photo
    // asked for here is loaded to its end before this download goes on.
    QCoreApplication::processEvents();
}

void TfrmFoto360N::IdHTTP1WorkEnd(http::HttpClient&, http::WorkMode)
{
    pbFoto360->setValue(pbFoto360->maximum());
}

void TfrmFoto360N::SalvarImagem(int ImgId, int LtId)
{
    // The view would still be the previous photo's.
    if (Carregando())
        throw core::Exception(
            QStringLiteral("A foto 360 ainda está carregando. Aguarde e tente de novo."));
    // The empty control would be stored as a blank facade.
    if (FDM.Imagem360().isNull())
        throw core::Exception(
            QStringLiteral("Nenhuma foto 360 aberta: clique num ponto de foto no mapa antes de "
                           "salvar."));
    const QSize size(core::RoundHalfEvenToInt(lytGeral->width()),
                     core::RoundHalfEvenToInt(lytGeral->height()));
    QImage bitmap(size, QImage::Format_ARGB32_Premultiplied);
    if (!bitmap.isNull())
        bitmap.fill(Qt::transparent);
    {
        QPainter canvas;
        if (!canvas.begin(&bitmap))
            throw core::Exception(QStringLiteral("Erro ao desenhar a imagem 360!"));
        try {
            lytGeral->render(&canvas, QPoint(0, 0), QRegion(QRect(QPoint(0, 0), size)),
                             QWidget::DrawChildren);
        } catch (...) {
            canvas.end();
            throw;
        }
        canvas.end();
    }

    // The lines of 76 and CR LF made once, straight into the bytes that travel.
    core::TStringStream text;
    text.SetData(core::EncodeBase64Text(app::EncodePng(bitmap)));
    text.SetPosition(0);

    const QString answer = FClientModule.ServerMethods2Client()->SubirImagemCortada3(
        FDM.ProjetoMapaAt(), ImgId, LtId, FDM.UsuarioID(), FDM.ProjetoMapaId(), text.Size(),
        text.DataString());
    ShowMessage(answer);
}
