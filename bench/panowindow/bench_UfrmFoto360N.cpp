// Speed of the panorama window against the reference server on loopback:
// saving a 1920 x 1080 view (paint, PNG, Base64, upload, answer) and loading
// an 8192 x 4096 JPEG from the photo server until its first frame is painted,
// into a window that shows no photo yet and into one that shows another. The
// memory counters are MiB above the resident memory of the window before the
// load (peak during it, and what stays once the photo shows), and the same
// over the decoded photo's size. The photo's bytes to its first frame also
// run cold, each in a fresh process.

#include "Application.h"
#include "Bitmap.h"
#include "ClientModuleUnit1.h"
#include "Panorama.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "core/Settings.h"
#include "support/BenchSupport.h"
#include "support/Images.h"
#include "support/ServerProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

struct Session
{
    support::ServerProcess server;
    std::unique_ptr<TClientModule1> client;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfrmFoto360N> window;

    Session()
    {
        server.Start();
        support::StreetLikePhoto(8192, 4096)
            .save(server.PhotoDir() + QStringLiteral("/pano8k.jpg"), "JPEG", 90);
        core::Settings settings;
        settings.SetAppServerHost(server.Host());
        settings.SetAppServerPort(server.Port());
        settings.SetPhotoServerHost(QStringLiteral("127.0.0.1"));
        settings.SetPhotoServerPort(server.PhotoPort());
        core::SetCurrentSettings(settings);
        app::SetMessageHandler([](const QString&) {});
        client = std::make_unique<TClientModule1>();
        dm = std::make_unique<TDM>(*client);
        if (dm->FazerLogin(server.User().name, server.User().password) != "OK")
            throw std::runtime_error("login refused");
        dm->CarregarProjetos();
        dm->fdm_projetos->First(); // project 1: photos over HTTP
        window = std::make_unique<TfrmFoto360N>(*dm, *client);
        window->show();
        QCoreApplication::processEvents();
    }
};

std::unique_ptr<Session> gSession;

Session& TheSession()
{
    if (!gSession)
        gSession = std::make_unique<Session>();
    return *gSession;
}

// The photo's first frame in a window without a photo, and what it costs in memory.
void BM_FirstPhoto8192x4096(benchmark::State& state)
{
    Session& s = TheSession();
    TViewport3D* viewport = s.window->Panorama3D1->ViewPort();
    double peak = 0, shown = 0, photo = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.dm->SetImagem360(QImage()); // back to no photo: its memory goes
        s.dm->AdapterBindSource1->Refresh();
        viewport->repaint();
        QCoreApplication::processEvents();
        const double before = bench::ResidentMiB();
        bench::ResetPeakResident();
        state.ResumeTiming();

        const int frames = viewport->FramesRendered();
        s.window->CarregarImagem(QStringLiteral("pano8k"));
        viewport->repaint();

        state.PauseTiming();
        if (viewport->FramesRendered() == frames)
            state.SkipWithError("no frame was painted");
        peak += bench::PeakResidentMiB() - before;
        shown += bench::ResidentMiB() - before;
        photo += double(s.dm->Imagem360().sizeInBytes()) / (1024 * 1024);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["photo_MiB"] = photo / n;
    state.counters["peak_MiB"] = peak / n;
    state.counters["shown_MiB"] = shown / n;
    state.counters["peak/photo"] = peak / photo;
    state.counters["shown/photo"] = shown / photo;
}
BENCHMARK(BM_FirstPhoto8192x4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The photo file's bytes, read once.
const QByteArray& PhotoBytes(Session& s)
{
    static const QByteArray jpeg = [&] {
        QFile file(s.server.PhotoDir() + QStringLiteral("/pano8k.jpg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return jpeg;
}

// From the photo's bytes in memory to its first frame: decode, hand over to
// the control and paint, into a window that shows no photo (`replacing`
// false) or another photo of the same size. faults: page faults per photo,
// which the first touch of fresh memory costs.
void PhotoBytesToFrame(benchmark::State& state, bool replacing)
{
    Session& s = TheSession();
    TViewport3D* viewport = s.window->Panorama3D1->ViewPort();
    const QByteArray& jpeg = PhotoBytes(s);
    if (jpeg.isEmpty()) {
        state.SkipWithError("no photo file");
        return;
    }
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (replacing) {
            core::TMemoryStream before(jpeg);
            app::LoadBitmapFromStream(s.dm->Imagem360(), before);
        } else {
            s.dm->SetImagem360(QImage());
        }
        s.dm->AdapterBindSource1->Refresh();
        viewport->repaint();
        core::TMemoryStream bytes(jpeg);
        const int frames = viewport->FramesRendered();
        const long faultsBefore = bench::MinorFaults();
        state.ResumeTiming();

        app::LoadBitmapFromStream(s.dm->Imagem360(), bytes);
        s.dm->AdapterBindSource1->Refresh();
        viewport->repaint();

        state.PauseTiming();
        faults += bench::MinorFaults() - faultsBefore;
        if (viewport->FramesRendered() == frames)
            state.SkipWithError("no frame was painted");
        state.ResumeTiming();
    }
    state.counters["jpeg_MiB"] = double(jpeg.size()) / (1024 * 1024);
    state.counters["faults"] = double(faults) / double(state.iterations());
}

void BM_PhotoBytesToFirstFrame8192x4096(benchmark::State& state)
{
    PhotoBytesToFrame(state, false);
}
BENCHMARK(BM_PhotoBytesToFirstFrame8192x4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCH_COLD(BM_PhotoBytesToFirstFrame8192x4096)->Unit(benchmark::kMillisecond);

void BM_PhotoBytesToSecondFrame8192x4096(benchmark::State& state)
{
    PhotoBytesToFrame(state, true);
}
BENCHMARK(BM_PhotoBytesToSecondFrame8192x4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCH_COLD(BM_PhotoBytesToSecondFrame8192x4096)->Unit(benchmark::kMillisecond);

void BM_SalvarImagem(benchmark::State& state)
{
    Session& s = TheSession();
    s.window->CarregarImagem(QStringLiteral("pano8k"));
    s.window->SalvarImagem(0, 101);
    s.dm->SetLoteID(101);
    s.dm->CarregarListaFotoFachada();
    s.dm->fdm_fotos_fachada->SetRecNo(s.dm->fdm_fotos_fachada->RecordCount());
    const int id = s.dm->ImgID();
    float heading = 0;
    for (auto _ : state) {
        // A new view each time, as the operator turns before saving.
        heading += 7;
        s.window->Panorama3D1->SetCameraY(heading);
        s.window->SalvarImagem(id, 101);
    }
}
BENCHMARK(BM_SalvarImagem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_LoadPhoto8192x4096(benchmark::State& state)
{
    Session& s = TheSession();
    TViewport3D* viewport = s.window->Panorama3D1->ViewPort();
    for (auto _ : state) {
        const int frames = viewport->FramesRendered();
        s.window->CarregarImagem(QStringLiteral("pano8k"));
        viewport->repaint();
        if (viewport->FramesRendered() == frames)
            state.SkipWithError("no frame was painted");
    }
}
BENCHMARK(BM_LoadPhoto8192x4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int result = bench::RunBenchmarks(argc, argv);
    gSession.reset(); // the windows go before the application object
    return result;
}
