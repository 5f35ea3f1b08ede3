// Speed of the main window on the three demo cities, with the reference
// server and MapServer on 127.0.0.1: from "Carregar" to the first painted map
// (Quabeno and Tessolin read GeoJSON files; Marvelo asks the WMS for its
// capabilities and its map), from a click on a parcel to its listed cut images
// (Marvelo through GetFeatureInfo), and from a click on a photo point to the
// first painted frame of its 8192 x 4096 panorama; and an operator's whole
// step (pick a parcel, open a photo point, save), warm and cold.

#include "Application.h"
#include "DemoCities.h"
#include "Panorama.h"
#include "Startup.h"
#include "StreetScene.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "UfrmLogin.h"
#include "UfrmPrincipal.h"
#include "core/Settings.h"
#include "gis/GisViewerWnd.h"
#include "support/BenchSupport.h"
#include "support/ServerProcess.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>

namespace {

const QString kSeed = wmsdemo::DefaultSeedFile();

// Each of the three demo cities, 20 times.
void OnEachCity(benchmark::internal::Benchmark* _b)
{
    _b->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
}

// The client logged in on the demo cities, its main window 1280 x 800.
struct Session
{
    support::ServerProcess server;
    QTemporaryDir docs;
    QTemporaryDir serviceDir;
    QTemporaryDir settingsDir;
    std::unique_ptr<wmsdemo::MapServerProcess> mapserver;
    std::unique_ptr<app::Components> components;
    TfrmPrincipal* w = nullptr;

    Session()
    {
        const QString listed = settingsDir.filePath(QStringLiteral("seed.json"));
        democities::WriteServerSeed(listed, kSeed);
        server.Start(listed);
        democities::WriteGeoJsonCities(docs.path(), kSeed);
        const wmsdemo::CityData marvelo = democities::WriteMarveloService(serviceDir.path(), kSeed);
        mapserver = std::make_unique<wmsdemo::MapServerProcess>(serviceDir.path());
        mapserver->Start();
        democities::WriteMarveloProject(docs.path(), marvelo, mapserver->Url());
        // The photo points the benchmarks open, with the demo's street photos:
        // 8192 wide for the photo click, 4096 as the demo makes them for the
        // operator's step.
        const QImage large = demo::StreetScene(1001, 1300).Render(650, 8192);
        Write(large, LastPhoto(1));
        const QImage street = demo::StreetScene(1005, 1300).Render(310, 4096);
        Write(street, StepPhoto(1));
        Write(street, StepPhoto(2));
        qputenv("FPC_SETTINGS_FILE", settingsDir.filePath(QStringLiteral("client.ini")).toUtf8());
        qputenv("FPC_APP_SERVER_PORT", QByteArray::number(server.Port()));
        qputenv("FPC_PHOTO_SERVER_PORT", QByteArray::number(server.PhotoPort()));
        qputenv("FPC_PUBLIC_DOCUMENTS", docs.path().toUtf8());
        core::SetCurrentSettings(core::Settings::Load());
        app::SetMessageHandler([](const QString&) {});
        const support::SeedUser user = server.User(0);
        QTimer::singleShot(0, [user] {
            auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget());
            if (dlg == nullptr)
                return;
            dlg->edtUsuario->setText(user.name);
            dlg->edtSenha->setText(user.password);
            QTest::mouseClick(dlg->btnLogin, Qt::LeftButton);
        });
        components = app::CreateComponents();
        if (app::Application().Terminated())
            throw std::runtime_error("login refused");
        w = components->frmPrincipal.get();
        w->resize(1280, 800);
        w->show();
        QApplication::processEvents();
    }

    static wmsdemo::Photo LastPhoto(int _id)
    {
        return democities::DemoCity(kSeed, _id).photos.last();
    }
    // The operator's step: the walk's parcel and the photo point nearest it.
    static const wmsdemo::Parcel& StepParcel(const wmsdemo::CityData& _city)
    {
        return *democities::ParcelById(_city, democities::WalkParcels(kSeed, _city).second);
    }
    static wmsdemo::Photo StepPhoto(int _id)
    {
        const wmsdemo::CityData city = democities::DemoCity(kSeed, _id);
        return democities::NearestPhoto(city, StepParcel(city));
    }
    void Write(const QImage& _photo, const wmsdemo::Photo& _at)
    {
        QString frame = _at.frame;
        frame.replace(QStringLiteral("deravezuraz"), QStringLiteral("daduvozaduri"));
        const QString file = server.PhotoDir() + QLatin1Char('/') + frame + QStringLiteral(".jpg");
        QDir().mkpath(QFileInfo(file).path());
        if (!_photo.save(file, "JPEG", 90))
            throw std::runtime_error("cannot write a photo");
    }

    void Pick(int _id)
    {
        for (int i = 0; i < w->cbbProjetos->count(); ++i) {
            w->cbbProjetos->setCurrentIndex(i);
            if (DM->ServidorId() == _id)
                return;
        }
        throw std::runtime_error("no such project");
    }
    void Load(int _id)
    {
        Pick(_id);
        w->btnCarregarClick();
        w->Mapa->repaint();
    }
    void Click(const QPointF& _at)
    {
        QTest::mouseClick(w->Mapa, Qt::LeftButton, {},
                          w->Mapa->MapToScreen(GisPoint(_at.x(), _at.y())));
    }
};

std::unique_ptr<Session> gSession;

Session& TheSession()
{
    if (!gSession)
        gSession = std::make_unique<Session>();
    return *gSession;
}

void BM_LoadToFirstPaintedMap(benchmark::State& state)
{
    Session& s = TheSession();
    const int id = int(state.range(0));
    s.Pick(id);
    for (auto _ : state) {
        s.w->btnCarregarClick();
        s.w->Mapa->repaint();
    }
    state.SetLabel(democities::ProjectFileName(id).toStdString());
}
BENCHMARK(BM_LoadToFirstPaintedMap)->Apply(OnEachCity);

void BM_ParcelClickToListedImages(benchmark::State& state)
{
    Session& s = TheSession();
    const int id = int(state.range(0));
    const wmsdemo::CityData city = democities::DemoCity(kSeed, id);
    const wmsdemo::Parcel& parcel = Session::StepParcel(city);
    s.Load(id);
    for (auto _ : state) {
        state.PauseTiming();
        DM->SetLoteID(0);
        state.ResumeTiming();
        s.Click(democities::Centre(parcel));
        state.PauseTiming();
        if (DM->LoteID() != parcel.id)
            state.SkipWithError("the parcel was not picked");
        state.ResumeTiming();
    }
    state.SetLabel(democities::ProjectFileName(id).toStdString());
}
BENCHMARK(BM_ParcelClickToListedImages)->Apply(OnEachCity);

void BM_PhotoClickToFirstFrame8192x4096(benchmark::State& state)
{
    Session& s = TheSession();
    const wmsdemo::Photo photo = Session::LastPhoto(1);
    s.Load(1);
    TViewport3D* viewport = frmFoto360N->Panorama3D1->ViewPort();
    for (auto _ : state) {
        state.PauseTiming();
        DM->SetImagem360(QImage()); // no photo shown before the click
        DM->AdapterBindSource1->Refresh();
        viewport->repaint();
        const int frames = viewport->FramesRendered();
        state.ResumeTiming();

        s.Click(photo.at);
        viewport->repaint();

        state.PauseTiming();
        if (viewport->FramesRendered() == frames || DM->Imagem360().width() != 8192)
            state.SkipWithError("no frame of the photo was painted");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PhotoClickToFirstFrame8192x4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// An operator's whole step on a demo city (GeoJSON, 2 000 parcels): a click
// on a parcel until its cut images are listed, a click on the photo point
// nearest it until the first frame of its 4096 x 2048 street photo (over
// HTTP from the photo server) is painted, and "Salvar Nova" until the
// server's answer and the list with the new image. Cold: the first step in a
// fresh client.
void BM_OperatorStep(benchmark::State& state)
{
    Session& s = TheSession();
    const int id = int(state.range(0));
    const wmsdemo::CityData city = democities::DemoCity(kSeed, id);
    const wmsdemo::Parcel& parcel = Session::StepParcel(city);
    const wmsdemo::Photo photo = Session::StepPhoto(id);
    s.Load(id);
    TViewport3D* viewport = frmFoto360N->Panorama3D1->ViewPort();
    for (auto _ : state) {
        state.PauseTiming();
        DM->SetLoteID(0);
        DM->SetImagem360(QImage());
        DM->AdapterBindSource1->Refresh();
        const int frames = viewport->FramesRendered();
        state.ResumeTiming();

        s.Click(democities::Centre(parcel));
        const int listed = s.w->ltwListaImgs->count();
        s.Click(photo.at);
        viewport->repaint();
        QTest::mouseClick(s.w->Button1, Qt::LeftButton);

        state.PauseTiming();
        if (DM->LoteID() != parcel.id || viewport->FramesRendered() == frames ||
            DM->Imagem360().width() != 4096 || s.w->ltwListaImgs->count() != listed + 1)
            state.SkipWithError("the step did not pick, show and save");
        state.ResumeTiming();
    }
    state.SetLabel(democities::ProjectFileName(id).toStdString());
}
BENCHMARK(BM_OperatorStep)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
static auto* const kColdOperatorStep [[maybe_unused]] =
    bench::RegisterCold("BM_OperatorStep", BM_OperatorStep, {{1}}) -> Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    app::TClientApplication application(argc, argv);
    const int result = bench::RunBenchmarks(argc, argv);
    gSession.reset(); // the windows go before the application object
    return result;
}
