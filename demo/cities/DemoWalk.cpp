// Walks the client through the demo cities without anybody at the screen:
// logs in, and for each city loads its project, picks a parcel, opens a photo
// point's panorama, saves the view as a new cut image and marks the parcel
// done, all through the real windows with mouse events. Each step leaves a
// screenshot in the folder given and a line of what it showed; the exit code
// is the number of failed steps (0 when all passed).
//
//   fpc-demo-walk <screenshot folder> <user> <password> [seed file [server database]]
//   fpc-demo-walk --survey <user> <password> [seed file]
//
// With --survey it does the seed's survey instead (cut images saved from the
// photo point nearest each parcel, statuses marked), as an operator would
// have before the demo starts, and takes no screenshots.
//
// The servers are the caller's: the client settings (FPC_APP_SERVER_PORT,
// FPC_PHOTO_SERVER_PORT, FPC_PUBLIC_DOCUMENTS, ...) point at them. With the
// server's database named, the parcel's stored status is read back from it.

#include "Application.h"
#include "DemoCities.h"
#include "Panorama.h"
#include "Startup.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "UfrmLogin.h"
#include "UfrmPrincipal.h"
#include "core/Settings.h"
#include "gis/GisLayerVector.h"
#include "gis/GisRenderer.h"
#include "gis/GisViewerWnd.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>

namespace {

// The control's heading that shows the photo's centre column.
constexpr double kHeadingOfPhotoCentre = 0;

class Walk
{
public:
    Walk(QString _shots, QString _seed, QString _database)
        : FShots(std::move(_shots)), FSeed(std::move(_seed)), FDatabase(std::move(_database))
    {
    }

    int Run(const QString& _user, const QString& _password);
    int RunSurvey(const QString& _user, const QString& _password);

private:
    // Records one step: its screenshot (the main window, with the panorama
    // window over its lower left corner when that is open) and its line.
    void Step(const QString& _name, bool _passed, const QString& _showed);
    QImage Screen() const;
    void Settle() const;
    bool PickProject(int _id);
    void ClickMap(const QPointF& _at);
    void WheelMap(const QPointF& _at, int _notches);
    void City(int _id);
    bool LogIn(const QString& _user, const QString& _password);
    /// Saves _cuts views of the photo point nearest the parcel, turned to it.
    bool Cut(const wmsdemo::CityData& _city, const wmsdemo::Parcel& _parcel, int _cuts);

    QString StoredStatus(int _project, int _parcel) const;
    /// The parcel's box in the window, with a pixel around it for the outline.
    QRect BoxOf(const wmsdemo::Parcel& _parcel) const;
    /// Pixels of the map's selection colour over a parcel in a screenshot,
    /// leaving out where a neighbour's box lies (their outlines touch).
    int PickPixels(const QImage& _shot, const wmsdemo::Parcel& _parcel,
                   const wmsdemo::Parcel& _neighbour) const;

    QString FShots;
    QString FSeed;
    QString FDatabase;
    int FStep = 0;
    int FFailed = 0;
    QStringList FMessages;
    QStringList FErrors;
    TfrmPrincipal* w = nullptr;
    std::unique_ptr<app::Components> FComponents;
};

void Walk::Settle() const
{
    // Paints and queued work run; the map paints in its own timer.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(20);
    }
}

QImage Walk::Screen() const
{
    // What the screen holds of the window, as last painted: a fresh paint
    // forced here would show a pick that the map never painted.
    QImage shot = w->screen()->grabWindow(w->winId()).toImage();
    if (frmFoto360N != nullptr && frmFoto360N->isVisible()) {
        // The panorama's layout as a save paints it, whatever the window's size.
        const QImage pano = frmFoto360N->lytGeral->grab().toImage();
        const QSize box(shot.width() * 9 / 20, shot.height() * 9 / 20);
        const QImage small = pano.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter p(&shot);
        const QPoint at(8, shot.height() - small.height() - 8);
        p.drawImage(at, small);
        p.setPen(QPen(Qt::black, 2));
        p.drawRect(QRect(at, small.size()));
    }
    return shot;
}

void Walk::Step(const QString& _name, bool _passed, const QString& _showed)
{
    Settle();
    ++FStep;
    const QString file = QStringLiteral("%1-%2.png").arg(FStep, 2, 10, QLatin1Char('0')).arg(_name);
    Screen().save(QDir(FShots).filePath(file));
    QString line =
        QStringLiteral("%1 %2: %3")
            .arg(_passed ? QStringLiteral("ok  ") : QStringLiteral("FAIL"), file, _showed);
    if (!FErrors.isEmpty())
        line += QStringLiteral(" [error: %1]").arg(FErrors.join(QStringLiteral("; ")));
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    if (!_passed || !FErrors.isEmpty())
        ++FFailed;
    FErrors.clear();
    FMessages.clear();
}

bool Walk::PickProject(int _id)
{
    for (int i = 0; i < w->cbbProjetos->count(); ++i) {
        w->cbbProjetos->setCurrentIndex(i);
        if (DM->ServidorId() == _id)
            return true;
    }
    return false;
}

void Walk::ClickMap(const QPointF& _at)
{
    const QPoint p = w->Mapa->MapToScreen(GisPoint(_at.x(), _at.y()));
    QTest::mouseClick(w->Mapa, Qt::LeftButton, {}, p);
}

void Walk::WheelMap(const QPointF& _at, int _notches)
{
    const QPointF p = w->Mapa->MapToScreen(GisPoint(_at.x(), _at.y()));
    for (int i = 0; i < _notches; ++i) {
        QWheelEvent wheel(p, w->Mapa->mapToGlobal(p), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w->Mapa, &wheel);
    }
}

bool Walk::Cut(const wmsdemo::CityData& _city, const wmsdemo::Parcel& _parcel, int _cuts)
{
    const wmsdemo::Photo& photo = democities::NearestPhoto(_city, _parcel);
    if (!frmFoto360N->isVisible())
        frmFoto360N->show();
    frmFoto360N->CarregarImagem(photo.frame);
    if (DM->Imagem360().isNull())
        return false;
    // The photo's heading 0 looks along the street (east on the map), 90 to
    // the right; the parcel lies to one side.
    const QPointF d = democities::Centre(_parcel) - photo.at;
    const double toward = std::atan2(-d.y(), d.x()) * 180 / M_PI;
    for (int i = 0; i < _cuts; ++i) {
        frmFoto360N->Panorama3D1->SetCameraY(float(toward + kHeadingOfPhotoCentre + 20 * i));
        QApplication::processEvents();
        const int before = FMessages.size();
        frmFoto360N->SalvarImagem(0, _parcel.id);
        if (FMessages.size() == before)
            return false;
    }
    return true;
}

void Walk::City(int _id)
{
    const wmsdemo::CityData city = democities::DemoCity(FSeed, _id);
    const QString name = city.name.toLower();
    if (!PickProject(_id)) {
        Step(name + QStringLiteral("-project"), false,
             QStringLiteral("project %1 is not in the project list").arg(_id));
        return;
    }
    // The operator closes the last city's panorama before loading the next.
    if (frmFoto360N->isVisible())
        frmFoto360N->close();
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
    const qint64 loadMs = t.elapsed();
    QStringList layers;
    for (TGIS_Layer* l : w->Mapa->Items())
        layers << l->Name();
    Step(name + QStringLiteral("-load"), layers.size() >= 2,
         QStringLiteral("%1 loaded in %2 ms, layers %3")
             .arg(city.name)
             .arg(loadMs)
             .arg(layers.join(QStringLiteral(", "))));

    // A first pick, then the parcel the walk works on: the map must show the
    // second. The operator wheels in on them first, to see blocks and streets.
    const auto [firstId, parcelId] = democities::WalkParcels(FSeed, city);
    const wmsdemo::Parcel& first = *democities::ParcelById(city, firstId);
    const wmsdemo::Parcel& parcel = *democities::ParcelById(city, parcelId);
    WheelMap(democities::Centre(parcel), 2);
    Settle();
    ClickMap(democities::Centre(first));
    Settle();
    ClickMap(democities::Centre(parcel));
    const int listed = w->ltwListaImgs->count();
    QString through;
    if (w->slcLayerLotes != nullptr)
        through = QStringLiteral(" (through GetFeatureInfo: %1 parcel shape(s) in \"%2\")")
                      .arg(w->slcLayerLotes->Items().Count())
                      .arg(w->slcLayerLotes->Name());
    Settle();
    const QImage painted = Screen();
    const int onPick = PickPixels(painted, parcel, first);
    const int onFirst = &first == &parcel ? 0 : PickPixels(painted, first, parcel);
    Step(name + QStringLiteral("-parcel"), DM->LoteID() == parcel.id && onPick > 0 && onFirst == 0,
         QStringLiteral("\"%1\", %2 cut image(s) listed%3; painted in the pick's colour: %4 "
                        "pixel(s) on parcel %5, %6 on the first pick %7")
             .arg(w->Label3->text())
             .arg(listed)
             .arg(through)
             .arg(onPick)
             .arg(parcel.id)
             .arg(onFirst)
             .arg(first.id));

    const wmsdemo::Photo& photo = democities::NearestPhoto(city, parcel);
    // The last city's photo stays in the data module: this one must replace it.
    const qint64 previous = DM->Imagem360().cacheKey();
    ClickMap(photo.at);
    const bool shown = frmFoto360N->isVisible() && !DM->Imagem360().isNull() &&
                       DM->Imagem360().cacheKey() != previous;
    Step(name + QStringLiteral("-photo"), shown,
         QStringLiteral("panorama of %1 %2 (%3 x %4)")
             .arg(photo.frame, shown ? QStringLiteral("shown") : QStringLiteral("not shown"))
             .arg(DM->Imagem360().width())
             .arg(DM->Imagem360().height()));

    QTest::mouseClick(w->Button1, Qt::LeftButton);
    const QString answer = FMessages.join(QStringLiteral(" / "));
    const int after = w->ltwListaImgs->count();
    Step(name + QStringLiteral("-save"), after == listed + 1 && !DM->ImagemCortada().isNull(),
         QStringLiteral("\"Salvar Nova\": server said \"%1\", %2 -> %3 cut image(s) listed")
             .arg(answer)
             .arg(listed)
             .arg(after));

    const QString was = FDatabase.isEmpty() ? QString() : StoredStatus(_id, DM->LoteID());
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    if (FDatabase.isEmpty()) {
        Step(name + QStringLiteral("-status"), true,
             QStringLiteral("\"Lote OK\" sent for parcel %1").arg(DM->LoteID()));
    } else {
        const QString status = StoredStatus(_id, DM->LoteID());
        Step(name + QStringLiteral("-status"), status == QLatin1String("ok"),
             QStringLiteral("\"Lote OK\": the server holds status \"%1\" (was \"%2\") for "
                            "parcel %3")
                 .arg(status, was)
                 .arg(DM->LoteID()));
    }
}

QRect Walk::BoxOf(const wmsdemo::Parcel& _parcel) const
{
    QRect box;
    for (const QPointF& p : _parcel.ring) {
        const QPoint at = w->Mapa->mapTo(w, w->Mapa->MapToScreen(GisPoint(p.x(), p.y())));
        box = box.isNull() ? QRect(at, QSize(1, 1)) : box.united(QRect(at, QSize(1, 1)));
    }
    return box.adjusted(-1, -1, 1, 1);
}

int Walk::PickPixels(const QImage& _shot, const wmsdemo::Parcel& _parcel,
                     const wmsdemo::Parcel& _neighbour) const
{
    const QRect box = BoxOf(_parcel), other = BoxOf(_neighbour);
    const QRgb pick = GisToQColor(w->Mapa->SelectionColor()).rgb();
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            n += !other.contains(x, y) && _shot.valid(x, y) && _shot.pixel(x, y) == pick;
    return n;
}

QString Walk::StoredStatus(int _project, int _parcel) const
{
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(FDatabase.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT status FROM lotes WHERE projeto_id = ?1 AND id = ?2", -1,
                               &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, _project);
            sqlite3_bind_int(st, 2, _parcel);
            if (sqlite3_step(st) == SQLITE_ROW)
                out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

bool Walk::LogIn(const QString& _user, const QString& _password)
{
    app::SetMessageHandler([this](const QString& t) { FMessages << t; });
    app::SetExceptionHandler([this](std::exception_ptr e) { FErrors << app::ExceptionMessage(e); });
    QTimer::singleShot(0, [_user, _password] {
        auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget());
        if (dlg == nullptr)
            return;
        dlg->edtUsuario->setText(_user);
        dlg->edtSenha->setText(_password);
        QTest::mouseClick(dlg->btnLogin, Qt::LeftButton);
    });
    FComponents = app::CreateComponents();
    if (app::Application().Terminated() || !FComponents->frmPrincipal) {
        std::printf("FAIL login as %s: the client ended\n", _user.toLocal8Bit().constData());
        return false;
    }
    w = FComponents->frmPrincipal.get();
    w->resize(1280, 800);
    w->show();
    return true;
}

int Walk::Run(const QString& _user, const QString& _password)
{
    if (!LogIn(_user, _password))
        return 1;
    Step(QStringLiteral("login"), w->cbbProjetos->count() > 0,
         QStringLiteral("%1, %2 project(s) listed")
             .arg(w->Label2->text())
             .arg(w->cbbProjetos->count()));
    for (int id : {1, 2, 3})
        City(id);
    std::printf("%d step(s), %d failed; screenshots in %s\n", FStep, FFailed,
                QDir(FShots).absolutePath().toLocal8Bit().constData());
    return FFailed;
}

int Walk::RunSurvey(const QString& _user, const QString& _password)
{
    if (!LogIn(_user, _password))
        return 1;
    int failed = 0, cuts = 0, marked = 0;
    const QVector<democities::SurveyEntry> survey = democities::Survey(FSeed);
    for (int id : {1, 2, 3}) {
        if (!PickProject(id))
            return 1;
        QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
        const wmsdemo::CityData city = democities::DemoCity(FSeed, id);
        for (const democities::SurveyEntry& e : survey) {
            const wmsdemo::Parcel* parcel =
                e.project == id ? democities::ParcelById(city, e.parcel) : nullptr;
            if (parcel == nullptr)
                continue;
            DM->SetLoteID(parcel->id);
            FErrors.clear();
            bool ok = Cut(city, *parcel, e.cuts);
            cuts += ok ? e.cuts : 0;
            if (e.status == QLatin1String("ok")) {
                QTest::mouseClick(w->Button3, Qt::LeftButton);
                ++marked;
            } else if (e.status == QLatin1String("revisar")) {
                const int obs = w->cbbObs->findText(e.observation);
                ok = ok && obs >= 0;
                w->cbbObs->setCurrentIndex(obs);
                QTest::mouseClick(w->Button5, Qt::LeftButton);
                ++marked;
            }
            if (!ok || !FErrors.isEmpty()) {
                std::printf("FAIL survey of parcel %d of %s %s\n", parcel->id,
                            city.name.toLocal8Bit().constData(),
                            FErrors.join(QStringLiteral("; ")).toLocal8Bit().constData());
                ++failed;
            }
        }
    }
    std::printf("survey: %d cut image(s) saved, %d parcel(s) marked, %d failed\n", cuts, marked,
                failed);
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    const bool survey = argc > 1 && std::strcmp(argv[1], "--survey") == 0;
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: fpc-demo-walk <screenshot folder> <user> <password> [seed file "
                     "[server database]]\n"
                     "       fpc-demo-walk --survey <user> <password> [seed file]\n");
        return 2;
    }
    app::TClientApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vestrila de Voridiz"));
    const QString shots = survey ? QString() : QString::fromLocal8Bit(argv[1]);
    if (!survey)
        QDir().mkpath(shots);
    core::SetCurrentSettings(core::Settings::Load());
    Walk walk(shots, argc > 4 ? QString::fromLocal8Bit(argv[4]) : wmsdemo::DefaultSeedFile(),
              argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString());
    const QString user = QString::fromLocal8Bit(argv[2]),
                  password = QString::fromLocal8Bit(argv[3]);
    return std::min(survey ? walk.RunSurvey(user, password) : walk.Run(user, password), 125);
}
