// A new 8192 x 4096 JPEG photo's road beside its peers, on two threads:
// - decoding: the client's bitmap load (into the memory and format the
//   panorama reads) against TurboJPEG into RGB32 (one buffer, and two in
//   turn as a photo shown beside the next needs);
// - bytes to the first frame: the load, the panorama control's new photo and
//   its first 1920 x 1080 paint, against TurboJPEG and cv::remap over
//   precomputed maps of the same view.
// Each warm (memory from earlier photos) and cold (the first photo of a
// fresh process, five of them), with page faults per photo, and both roads
// photo after photo in turn. Unless the command line says otherwise, three
// repetitions of each warm figure, all in random turn.

#include "Bitmap.h"
#include "Panorama.h"
#include "core/Streams.h"
#include "support/BenchSupport.h"
#include "support/Images.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <turbojpeg.h>
#include <vector>

namespace {

constexpr int kPhotoW = 8192, kPhotoH = 4096;
const QSize kView(1920, 1080);
constexpr int kThreads = 2;

// A street-like photo, made once and kept in the temporary folder for the cold runs.
const QByteArray& PhotoJpeg()
{
    static const QByteArray jpeg = [] {
        const QString path = QDir::temp().filePath(QStringLiteral("fpc_bench_photo_8192x4096.jpg"));
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
        const QImage image = support::StreetLikePhoto(kPhotoW, kPhotoH);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        QFile out(path + QStringLiteral(".part"));
        if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush())
            out.rename(path);
        return bytes;
    }();
    return jpeg;
}

void Counters(benchmark::State& state, long faults)
{
    const double n = double(state.iterations());
    state.counters["faults"] = double(faults) / n;
    state.counters["photo_pages"] = double(kPhotoW) * kPhotoH * 4 / 4096;
    state.counters["jpeg_MiB"] = double(PhotoJpeg().size()) / (1024 * 1024);
}

// ---- ours ------------------------------------------------------------------

void Load(QImage& photo)
{
    core::TMemoryStream stream(PhotoJpeg());
    app::LoadBitmapFromStream(photo, stream);
}

void BM_DecodeOurs(benchmark::State& state)
{
    QImage photo;
    if (!bench::IsColdProcess()) {
        Load(photo); // earlier photos: one shown, one whose memory waits
        Load(photo);
    }
    long faults = 0;
    for (auto _ : state) {
        const long before = bench::MinorFaults();
        Load(photo);
        faults += bench::MinorFaults() - before;
        benchmark::DoNotOptimize(photo.constBits());
    }
    Counters(state, faults);
}

// The panorama control as the panorama window lays it out.
struct Control
{
    QWidget window;
    TPanorama3D* panorama = new TPanorama3D(&window);
    QImage photo; // the data module's bitmap

    Control()
    {
        window.resize(kView);
        panorama->setGeometry(QRect(QPoint(0, 0), kView));
        panorama->SetAutoAnimate(false);
        panorama->ViewPort()->Renderer().SetThreadCount(kThreads);
        window.show();
        QCoreApplication::processEvents();
    }

    // Bytes to the first frame of a new photo.
    bool NewPhoto()
    {
        TViewport3D* viewport = panorama->ViewPort();
        const int frames = viewport->FramesRendered();
        Load(photo);
        panorama->SetBitmap(photo);
        viewport->repaint();
        return viewport->FramesRendered() != frames;
    }
};

std::unique_ptr<Control> gControl; // made once: its first paint is no photo's cost

void BM_FirstFrameOurs(benchmark::State& state)
{
    if (!gControl)
        gControl = std::make_unique<Control>();
    Control& control = *gControl;
    if (!bench::IsColdProcess()) {
        control.NewPhoto();
        control.NewPhoto();
    }
    long faults = 0;
    for (auto _ : state) {
        const long before = bench::MinorFaults();
        if (!control.NewPhoto())
            state.SkipWithError("no frame was painted");
        faults += bench::MinorFaults() - before;
    }
    Counters(state, faults);
}

// ---- peers -----------------------------------------------------------------

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kRgb32 = TJPF_BGRX;
#else
constexpr int kRgb32 = TJPF_XRGB;
#endif

// TurboJPEG into RGB32 rows: the photo's memory is taken once and kept, as
// the peer would keep it from photo to photo (the first photo's is fresh).
struct TurboJpeg
{
    tjhandle handle = tjInitDecompress();
    std::unique_ptr<uchar[]> pixels{new uchar[size_t(kPhotoW) * kPhotoH * 4]};
    ~TurboJpeg() { tjDestroy(handle); }

    bool Decode()
    {
        const QByteArray& jpeg = PhotoJpeg();
        return tjDecompress2(handle, reinterpret_cast<const uchar*>(jpeg.constData()),
                             static_cast<unsigned long>(jpeg.size()), pixels.get(), kPhotoW,
                             kPhotoW * 4, kPhotoH, kRgb32, 0) == 0;
    }
};

void BM_DecodeTurboJpeg(benchmark::State& state)
{
    TurboJpeg peer;
    if (!bench::IsColdProcess())
        peer.Decode();
    long faults = 0;
    for (auto _ : state) {
        const long before = bench::MinorFaults();
        if (!peer.Decode())
            state.SkipWithError(tjGetErrorStr2(peer.handle));
        faults += bench::MinorFaults() - before;
        benchmark::DoNotOptimize(peer.pixels.get());
    }
    Counters(state, faults);
}

// The control's view of a new photo (heading 270, pitch 0, 50 degrees), as
// remap maps made before the photo arrives.
const cv::Mat& RemapMaps(cv::Mat& frac)
{
    static cv::Mat fixed, fracs;
    if (fixed.empty()) {
        pano::TDummy pivot;
        pano::TCamera3D camera(&pivot);
        camera.SetTarget(&pivot);
        camera.SetPosition({0, 0, -100});
        camera.SetAngleOfView(50);
        pivot.SetRotationAngleY(270);
        pano::TSphere3D sphere;
        sphere.Width = sphere.Height = sphere.Depth = 1000;
        pano::RenderView view = pano::RenderView::From(camera, sphere);
        view.FlipHorizontal = true;
        cv::Mat xy(kView.height(), kView.width(), CV_32FC2);
        for (int y = 0; y < kView.height(); ++y) {
            auto* row = xy.ptr<cv::Vec2f>(y);
            for (int x = 0; x < kView.width(); ++x) {
                const pano::TexelPoint p =
                    pano::SphereRenderer::Map(view, kView, kPhotoW, kPhotoH, x + 0.5, y + 0.5);
                row[x] = cv::Vec2f(float(p.s), float(p.t));
            }
        }
        cv::convertMaps(xy, cv::Mat(), fixed, fracs, CV_16SC2);
    }
    frac = fracs;
    return fixed;
}

void BM_FirstFrameTurboJpegRemap(benchmark::State& state)
{
    TurboJpeg peer;
    cv::Mat frac;
    const cv::Mat& fixed = RemapMaps(frac);
    cv::setNumThreads(kThreads);
    const cv::Mat src(kPhotoH, kPhotoW, CV_8UC4, peer.pixels.get(), size_t(kPhotoW) * 4);
    cv::Mat dst; // the frame: made by the first remap, as the control makes its own
    if (!bench::IsColdProcess()) {
        peer.Decode();
        cv::remap(src, dst, fixed, frac, cv::INTER_LINEAR, cv::BORDER_WRAP);
    }
    long faults = 0;
    for (auto _ : state) {
        const long before = bench::MinorFaults();
        if (!peer.Decode())
            state.SkipWithError(tjGetErrorStr2(peer.handle));
        cv::remap(src, dst, fixed, frac, cv::INTER_LINEAR, cv::BORDER_WRAP);
        faults += bench::MinorFaults() - before;
        benchmark::DoNotOptimize(dst.data);
    }
    Counters(state, faults);
}

// Ours and the peer's photo after photo in turn (which goes first alternates):
// on a shared machine whose load drifts, the ratio of their medians holds
// better than that of runs made one after the other. The time reported is
// ours; the table at the end pools the photos of every repetition.
struct InTurn
{
    std::vector<double> ours, peer; // seconds
};

std::map<std::string, InTurn>& Pooled()
{
    static std::map<std::string, InTurn> pooled;
    return pooled;
}

double MedianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <typename Ours, typename Peer>
void InTurnLoop(benchmark::State& state, const char* name, Ours&& ours, Peer&& peer)
{
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto&& work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    InTurn times;
    for (auto _ : state) {
        double o = 0, p = 0;
        if (times.ours.size() % 2 == 0) {
            o = timed(ours);
            p = timed(peer);
        } else {
            p = timed(peer);
            o = timed(ours);
        }
        times.ours.push_back(o);
        times.peer.push_back(p);
        state.SetIterationTime(o);
    }
    state.counters["over_peer"] = MedianOf(times.ours) / MedianOf(times.peer);
    InTurn& pooled = Pooled()[name];
    pooled.ours.insert(pooled.ours.end(), times.ours.begin(), times.ours.end());
    pooled.peer.insert(pooled.peer.end(), times.peer.begin(), times.peer.end());
}

void BM_DecodeInTurn(benchmark::State& state)
{
    QImage photo;
    Load(photo);
    Load(photo);
    TurboJpeg peer;
    peer.Decode();
    InTurnLoop(
        state, "decode / TurboJPEG", [&] { Load(photo); }, [&] { peer.Decode(); });
}

// The same beside TurboJPEG doing the client's job: each photo into memory
// the photo before it (still shown) does not use, two buffers in turn.
void BM_DecodeInTurnTwoBuffers(benchmark::State& state)
{
    QImage photo;
    Load(photo);
    Load(photo);
    TurboJpeg peers[2];
    peers[0].Decode();
    peers[1].Decode();
    int next = 0;
    InTurnLoop(
        state, "decode / TurboJPEG in two buffers", [&] { Load(photo); },
        [&] {
            peers[next].Decode();
            next = 1 - next;
        });
}

void BM_FirstFrameInTurn(benchmark::State& state)
{
    if (!gControl)
        gControl = std::make_unique<Control>();
    Control& control = *gControl;
    control.NewPhoto();
    control.NewPhoto();
    TurboJpeg peer;
    cv::Mat frac;
    const cv::Mat& fixed = RemapMaps(frac);
    cv::setNumThreads(kThreads);
    const cv::Mat src(kPhotoH, kPhotoW, CV_8UC4, peer.pixels.get(), size_t(kPhotoW) * 4);
    cv::Mat dst;
    const auto peerFrame = [&] {
        peer.Decode();
        cv::remap(src, dst, fixed, frac, cv::INTER_LINEAR, cv::BORDER_WRAP);
    };
    peerFrame();
    InTurnLoop(
        state, "first frame / TurboJPEG + remap", [&] { control.NewPhoto(); }, peerFrame);
}

BENCHMARK(BM_DecodeInTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);
BENCHMARK(BM_DecodeInTurnTwoBuffers)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(12);
BENCHMARK(BM_FirstFrameInTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);

// A fresh process's first photo meets whatever memory the machine has free
// at that moment, so each cold figure takes five of them.
const int kColdRepetitions = bench::IsColdProcess() ? 1 : 5;

#define PHOTO_BENCH(function)                                                                      \
    BENCHMARK(function)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);               \
    BENCH_COLD(function)->Unit(benchmark::kMillisecond)->Repetitions(kColdRepetitions)

PHOTO_BENCH(BM_DecodeOurs);
PHOTO_BENCH(BM_DecodeTurboJpeg);
PHOTO_BENCH(BM_FirstFrameOurs);
PHOTO_BENCH(BM_FirstFrameTurboJpegRemap);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    PhotoJpeg();
    bench::DefaultFlags(
        argc, argv, {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=3"});
    const int result = bench::RunWithRatios(
        argc, argv,
        {{"decode / TurboJPEG", "BM_DecodeOurs", "BM_DecodeTurboJpeg"},
         {"first frame / TurboJPEG + remap", "BM_FirstFrameOurs", "BM_FirstFrameTurboJpegRemap"}});
    gControl.reset(); // the window goes before the application object
    if (bench::IsColdProcess() || Pooled().empty())
        return result;
    std::printf("\nours over the peer's, photos in turn (medians over all repetitions):\n");
    for (const auto& [name, times] : Pooled())
        std::printf("%-36s %8.2f ms %8.2f ms %6.2f  (%zu photos each)\n", name.c_str(),
                    MedianOf(times.ours) * 1e3, MedianOf(times.peer) * 1e3,
                    MedianOf(times.ours) / MedianOf(times.peer), times.ours.size());
    return result;
}
