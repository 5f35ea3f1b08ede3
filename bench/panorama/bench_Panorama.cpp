// Frame time of the panorama renderer against cv::remap with precomputed maps of
// the same view (1920 x 1080 out of an 8192 x 4096 photo), over a table of view
// directions from the horizon up to the pole, on 1, 2 and all threads; the PSNR
// of each against an exact frame (per-pixel mapping and bilinear blend in double
// precision); the same frames in turn, for ratios that hold while the load of
// a shared machine drifts; the first frame in a fresh process beside the warm
// median; and the peak memory of the run. Unless the command line says
// otherwise, each benchmark runs three repetitions, all of them in random
// turn, and the tables give the median over them.

#include "Renderer.h"
#include "Scene.h"
#include "support/BenchSupport.h"

#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kPhotoW = 8192, kPhotoH = 4096;
const QSize kView(1920, 1080);
constexpr int kHeading = 250;
// Pitches in degrees up from the horizon; 12 is the view of the earlier notes.
const std::vector<int64_t> kPitches = {0, 12, 45, 70, 85, 90};

const QImage& Photo()
{
    static const QImage photo = [] {
        QImage img(kPhotoW, kPhotoH, QImage::Format_RGB32);
        for (int y = 0; y < kPhotoH; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < kPhotoW; ++x)
                line[x] = qRgb((x >> 3) & 0xFF, (y >> 3) & 0xFF, ((x ^ y) * 7) & 0xFF);
        }
        return img;
    }();
    return photo;
}

pano::RenderView View(int pitch)
{
    pano::TDummy pivot;
    pano::TCamera3D camera(&pivot);
    camera.SetTarget(&pivot);
    camera.SetPosition({0, 0, -100});
    camera.SetAngleOfView(50);
    pivot.SetRotationAngleY(kHeading);
    pivot.SetRotationAngleX(pitch);
    pano::TSphere3D sphere;
    sphere.Width = sphere.Height = sphere.Depth = 1000;
    pano::RenderView v = pano::RenderView::From(camera, sphere);
    v.FlipHorizontal = true;
    return v;
}

// The exact frame of a pitch: red, green and blue of every pixel, from the
// exact mapping and a bilinear blend in double precision with the renderer's
// wrap and clamp (kept as float: the error it leaves is far below a level).
const std::vector<float>& ExactFrame(int pitch)
{
    static std::map<int, std::vector<float>> frames;
    std::vector<float>& out = frames[pitch];
    if (!out.empty())
        return out;
    const QImage& photo = Photo();
    const pano::RenderView view = View(pitch);
    out.resize(size_t(kView.width()) * kView.height() * 3);
    const auto texel = [&](int x, int y) {
        return reinterpret_cast<const QRgb*>(photo.constScanLine(y))[x];
    };
    size_t i = 0;
    for (int y = 0; y < kView.height(); ++y) {
        for (int x = 0; x < kView.width(); ++x) {
            const pano::TexelPoint p =
                pano::SphereRenderer::Map(view, kView, kPhotoW, kPhotoH, x + 0.5, y + 0.5);
            const double fs = std::floor(p.s), ft = std::floor(p.t);
            const double ax = p.s - fs;
            double ay = p.t - ft;
            const int x0 = ((int(fs) % kPhotoW) + kPhotoW) % kPhotoW;
            const int x1 = (x0 + 1) % kPhotoW;
            int y0 = int(ft), y1 = y0 + 1;
            if (p.t < 0 || y0 >= kPhotoH - 1) {
                y0 = y1 = std::clamp(y0, 0, kPhotoH - 1);
                ay = 0;
            }
            for (int shift : {16, 8, 0}) {
                const auto c = [&](int tx, int ty) { return (texel(tx, ty) >> shift) & 0xFF; };
                const double top = c(x0, y0) * (1 - ax) + c(x1, y0) * ax;
                const double bottom = c(x0, y1) * (1 - ax) + c(x1, y1) * ax;
                out[i++] = float(top * (1 - ay) + bottom * ay);
            }
        }
    }
    return out;
}

// PSNR of an ARGB frame (rows of 32-bit pixels) against the exact one, over
// red, green and blue.
double Psnr(int pitch, const uchar* bits, size_t bytesPerLine)
{
    const std::vector<float>& exact = ExactFrame(pitch);
    double squares = 0;
    size_t i = 0;
    for (int y = 0; y < kView.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(bits + y * bytesPerLine);
        for (int x = 0; x < kView.width(); ++x)
            for (int shift : {16, 8, 0}) {
                const double e = double((line[x] >> shift) & 0xFF) - exact[i++];
                squares += e * e;
            }
    }
    const double mse = squares / double(exact.size());
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 999;
}

// PSNR of each side's last frame at each pitch, for the summary.
std::map<int, std::map<std::string, double>>& Psnrs()
{
    static std::map<int, std::map<std::string, double>> psnrs;
    return psnrs;
}

int Threads(int arg)
{
    return arg > 0 ? arg : QThread::idealThreadCount();
}

// Arguments: threads (0: one per core), pitch.
void BM_PanoramaRender(benchmark::State& state)
{
    const QImage& photo = Photo();
    pano::SphereRenderer renderer(Threads(int(state.range(0))));
    const int pitch = int(state.range(1));
    const pano::RenderView view = View(pitch);
    QImage out;
    for (auto _ : state) {
        renderer.Render(view, photo, kView, out);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["threads"] = renderer.ThreadCount();
    state.counters["exact_%"] = 100.0 * renderer.ExactCells() / std::max(1, renderer.Cells());
    state.counters["peak_MiB"] = bench::PeakResidentMiB();
    if (!bench::IsColdProcess())
        state.counters["PSNR_dB"] = Psnrs()[pitch]["ours"] =
            Psnr(pitch, out.constBits(), out.bytesPerLine());
}

struct Maps
{
    cv::Mat mapXY;       // CV_32FC2
    cv::Mat fixed, frac; // CV_16SC2 + CV_16UC1
};

const Maps& PrecomputedMaps(int pitch)
{
    static std::map<int, Maps> all;
    Maps& m = all[pitch];
    if (!m.mapXY.empty())
        return m;
    m.mapXY.create(kView.height(), kView.width(), CV_32FC2);
    const pano::RenderView view = View(pitch);
    for (int y = 0; y < kView.height(); ++y) {
        auto* row = m.mapXY.ptr<cv::Vec2f>(y);
        for (int x = 0; x < kView.width(); ++x) {
            const pano::TexelPoint p =
                pano::SphereRenderer::Map(view, kView, kPhotoW, kPhotoH, x + 0.5, y + 0.5);
            row[x] = cv::Vec2f(float(p.s), float(p.t));
        }
    }
    cv::convertMaps(m.mapXY, cv::Mat(), m.fixed, m.frac, CV_16SC2);
    return m;
}

void Remap(benchmark::State& state, bool fixedPoint)
{
    const QImage& photo = Photo();
    const cv::Mat src(photo.height(), photo.width(), CV_8UC4, const_cast<uchar*>(photo.constBits()),
                      size_t(photo.bytesPerLine()));
    const int pitch = int(state.range(1));
    const Maps& maps = PrecomputedMaps(pitch);
    cv::setNumThreads(Threads(int(state.range(0))));
    cv::Mat dst; // allocated by the first call, as our frame is
    for (auto _ : state) {
        if (fixedPoint)
            cv::remap(src, dst, maps.fixed, maps.frac, cv::INTER_LINEAR, cv::BORDER_WRAP);
        else
            cv::remap(src, dst, maps.mapXY, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
        benchmark::DoNotOptimize(dst.data);
    }
    state.counters["threads"] = Threads(int(state.range(0)));
    if (!bench::IsColdProcess())
        state.counters["PSNR_dB"] = Psnrs()[pitch][fixedPoint ? "remap s16" : "remap f32"] =
            Psnr(pitch, dst.data, dst.step);
}

void BM_CvRemapFloatMap(benchmark::State& state)
{
    Remap(state, false);
}

void BM_CvRemapFixedMap(benchmark::State& state)
{
    Remap(state, true);
}

void Table(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"threads", "pitch"})
        ->ArgsProduct({{1, 2, 0}, kPitches})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

BENCHMARK(BM_PanoramaRender)->Apply(Table);
BENCHMARK(BM_CvRemapFloatMap)->Apply(Table);
BENCHMARK(BM_CvRemapFixedMap)->Apply(Table);

// Ours and both remaps frame after frame in turn: on a shared machine whose
// load drifts, the ratio of their medians holds better than that of runs
// made one after the other. The time reported is ours; the table pools the
// frames of every repetition.
struct FramesInTurn
{
    std::vector<double> ours, s16, f32; // seconds
};

// By pitch and threads argument.
std::map<std::pair<int, int>, FramesInTurn>& Interleaved()
{
    static std::map<std::pair<int, int>, FramesInTurn> frames;
    return frames;
}

double MedianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RenderBesideRemap(benchmark::State& state)
{
    const QImage& photo = Photo();
    const int threads = Threads(int(state.range(0)));
    const int pitch = int(state.range(1));
    pano::SphereRenderer renderer(threads);
    const pano::RenderView view = View(pitch);
    const cv::Mat src(photo.height(), photo.width(), CV_8UC4, const_cast<uchar*>(photo.constBits()),
                      size_t(photo.bytesPerLine()));
    const Maps& maps = PrecomputedMaps(pitch);
    cv::setNumThreads(threads);
    QImage out;
    cv::Mat dst;
    std::vector<double> ours, s16, f32;
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        renderer.Render(view, photo, kView, out);
        const auto t1 = Clock::now();
        cv::remap(src, dst, maps.fixed, maps.frac, cv::INTER_LINEAR, cv::BORDER_WRAP);
        const auto t2 = Clock::now();
        cv::remap(src, dst, maps.mapXY, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(out.constBits());
        benchmark::DoNotOptimize(dst.data);
        ours.push_back(seconds(t0, t1));
        s16.push_back(seconds(t1, t2));
        f32.push_back(seconds(t2, t3));
        state.SetIterationTime(ours.back());
    }
    const double oursMedian = MedianOf(ours);
    state.counters["threads"] = threads;
    state.counters["over_s16"] = oursMedian / MedianOf(s16);
    state.counters["over_f32"] = oursMedian / MedianOf(f32);
    FramesInTurn& pooled = Interleaved()[{pitch, int(state.range(0))}];
    pooled.ours.insert(pooled.ours.end(), ours.begin(), ours.end());
    pooled.s16.insert(pooled.s16.end(), s16.begin(), s16.end());
    pooled.f32.insert(pooled.f32.end(), f32.begin(), f32.end());
}
BENCHMARK(BM_RenderBesideRemap)
    ->ArgNames({"threads", "pitch"})
    ->ArgsProduct({{1, 2, 0}, kPitches})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(24)
    ->UseManualTime();

// The first frame of a fresh process, at the horizon and at the pole. Fresh
// processes start at different moments of a drifting load, so each takes five
// (the fresh process itself runs one).
const std::vector<std::vector<int64_t>> kColdViews = {{1, 0}, {1, 90}};
const int kColdRepetitions = bench::IsColdProcess() ? 1 : 5;
[[maybe_unused]] auto* const gColdRender =
    bench::RegisterCold("BM_PanoramaRender", BM_PanoramaRender, kColdViews)
        -> ArgNames({"threads", "pitch"}) -> Unit(benchmark::kMillisecond)
            -> Repetitions(kColdRepetitions);
[[maybe_unused]] auto* const gColdRemap =
    bench::RegisterCold("BM_CvRemapFixedMap", BM_CvRemapFixedMap, kColdViews)
        -> ArgNames({"threads", "pitch"}) -> Unit(benchmark::kMillisecond)
            -> Repetitions(kColdRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // Repetitions of ours and the peer's taken in random turn give ratios that
    // hold on a shared machine, where runs one after the other meet different
    // loads.
    bench::DefaultFlags(argc, argv,
                        {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=3",
                         "--benchmark_display_aggregates_only=true"});
    const int result = bench::RunWithRatios(
        argc, argv,
        // Cold instances pair too: "BM_PanoramaRender/cold/..." with the peer's.
        {{"render / remap f32 map,", "BM_PanoramaRender", "BM_CvRemapFloatMap"},
         {"render / remap s16 map,", "BM_PanoramaRender", "BM_CvRemapFixedMap"}});
    if (bench::IsColdProcess())
        return result;
    std::printf("\n(threads 0: one per core; heading %d, angle of view 50)\n", kHeading);
    std::printf("PSNR against the exact frame, dB:\n%8s", "pitch");
    const char* sides[] = {"ours", "remap f32", "remap s16"};
    for (const char* side : sides)
        std::printf(" %10s", side);
    std::printf("\n");
    for (const auto& [pitch, bySide] : Psnrs()) {
        std::printf("%8d", pitch);
        for (const char* side : sides) {
            const auto it = bySide.find(side);
            if (it != bySide.end())
                std::printf(" %10.2f", it->second);
            else
                std::printf(" %10s", "-");
        }
        std::printf("\n");
    }
    if (!Interleaved().empty()) {
        std::printf("ours over remap, frames in turn (median of each over all repetitions), s16 / "
                    "f32 map:\n%8s",
                    "pitch");
        for (const char* threads : {"0", "1", "2"}) // as the keys sort
            std::printf("   threads %s ", threads);
        std::printf("\n");
        int row = -1;
        for (const auto& [key, frames] : Interleaved()) {
            if (key.first != row) {
                std::printf(row < 0 ? "%8d" : "\n%8d", key.first);
                row = key.first;
            }
            const double ours = MedianOf(frames.ours);
            std::printf("  %4.2f / %4.2f", ours / MedianOf(frames.s16),
                        ours / MedianOf(frames.f32));
        }
        std::printf("\n");
    }
    std::printf("VmHWM %.0f MiB, VmRSS %.0f MiB; photo %d x %d x 4 bytes = %.0f MiB, held once\n",
                bench::PeakResidentMiB(), bench::ResidentMiB(), kPhotoW, kPhotoH,
                double(Photo().sizeInBytes()) / (1024 * 1024));
    return result;
}
