// Frame time of the panorama renderer against cv::remap with precomputed maps of
// the same view (1920 x 1080 out of an 8192 x 4096 photo), on 1, 2 and all
// threads; the PSNR of both against an exact frame (per-pixel mapping and
// bilinear blend in double precision); and the peak memory of the run.

#include "Renderer.h"
#include "Scene.h"
#include "support/BenchSupport.h"

#include <QThread>
#include <benchmark/benchmark.h>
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

pano::RenderView View()
{
    pano::TDummy pivot;
    pano::TCamera3D camera(&pivot);
    camera.SetTarget(&pivot);
    camera.SetPosition({0, 0, -100});
    camera.SetAngleOfView(50);
    pivot.SetRotationAngleY(250);
    pivot.SetRotationAngleX(12);
    pano::TSphere3D sphere;
    sphere.Width = sphere.Height = sphere.Depth = 1000;
    pano::RenderView v = pano::RenderView::From(camera, sphere);
    v.FlipHorizontal = true;
    return v;
}

// The exact frame: red, green and blue of every pixel, from the exact mapping
// and a bilinear blend in double precision with the renderer's wrap and clamp.
const std::vector<double>& ExactFrame()
{
    static const std::vector<double> frame = [] {
        const QImage& photo = Photo();
        const pano::RenderView view = View();
        std::vector<double> out(size_t(kView.width()) * kView.height() * 3);
        const auto texel = [&](int x, int y) {
            return reinterpret_cast<const QRgb*>(photo.constScanLine(y))[x];
        };
        size_t i = 0;
        for (int y = 0; y < kView.height(); ++y) {
            for (int x = 0; x < kView.width(); ++x) {
                const pano::TexelPoint p =
                    pano::SphereRenderer::Map(view, kView, kPhotoW, kPhotoH, x + 0.5, y + 0.5);
                const double fs = std::floor(p.s), ft = std::floor(p.t);
                const double ax = p.s - fs, ay = p.t - ft;
                const int x0 = ((int(fs) % kPhotoW) + kPhotoW) % kPhotoW;
                const int x1 = (x0 + 1) % kPhotoW;
                const int y0 = std::clamp(int(ft), 0, kPhotoH - 1);
                const int y1 = std::min(y0 + 1, kPhotoH - 1);
                for (int shift : {16, 8, 0}) {
                    const auto c = [&](int tx, int ty) { return (texel(tx, ty) >> shift) & 0xFF; };
                    const double top = c(x0, y0) * (1 - ax) + c(x1, y0) * ax;
                    const double bottom = c(x0, y1) * (1 - ax) + c(x1, y1) * ax;
                    out[i++] = top * (1 - ay) + bottom * ay;
                }
            }
        }
        return out;
    }();
    return frame;
}

// PSNR of an ARGB frame (rows of 32-bit pixels) against the exact one, over
// red, green and blue.
double Psnr(const uchar* bits, size_t bytesPerLine)
{
    const std::vector<double>& exact = ExactFrame();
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

// PSNR of each benchmark's last frame, for the summary.
std::map<std::string, double>& Psnrs()
{
    static std::map<std::string, double> psnrs;
    return psnrs;
}

int Threads(int arg)
{
    return arg > 0 ? arg : QThread::idealThreadCount();
}

void BM_PanoramaRender(benchmark::State& state)
{
    const QImage& photo = Photo();
    pano::SphereRenderer renderer(Threads(int(state.range(0))));
    const pano::RenderView view = View();
    QImage out;
    for (auto _ : state) {
        renderer.Render(view, photo, kView, out);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["threads"] = renderer.ThreadCount();
    state.counters["peak_MiB"] = bench::PeakResidentMiB(); // remap's maps come later
    state.counters["PSNR_dB"] = Psnrs()["ours"] = Psnr(out.constBits(), out.bytesPerLine());
}

struct Maps
{
    cv::Mat mapXY;       // CV_32FC2
    cv::Mat fixed, frac; // CV_16SC2 + CV_16UC1
};

const Maps& PrecomputedMaps()
{
    static const Maps maps = [] {
        Maps m;
        m.mapXY.create(kView.height(), kView.width(), CV_32FC2);
        const pano::RenderView view = View();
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
    }();
    return maps;
}

void Remap(benchmark::State& state, bool fixedPoint)
{
    const QImage& photo = Photo();
    const cv::Mat src(photo.height(), photo.width(), CV_8UC4, const_cast<uchar*>(photo.constBits()),
                      size_t(photo.bytesPerLine()));
    const Maps& maps = PrecomputedMaps();
    cv::setNumThreads(Threads(int(state.range(0))));
    cv::Mat dst(kView.height(), kView.width(), CV_8UC4);
    for (auto _ : state) {
        if (fixedPoint)
            cv::remap(src, dst, maps.fixed, maps.frac, cv::INTER_LINEAR, cv::BORDER_WRAP);
        else
            cv::remap(src, dst, maps.mapXY, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
        benchmark::DoNotOptimize(dst.data);
    }
    state.counters["threads"] = Threads(int(state.range(0)));
    state.counters["PSNR_dB"] = Psnrs()[fixedPoint ? "remap s16" : "remap f32"] =
        Psnr(dst.data, dst.step);
}

void BM_CvRemapFloatMap(benchmark::State& state)
{
    Remap(state, false);
}

void BM_CvRemapFixedMap(benchmark::State& state)
{
    Remap(state, true);
}

// 0 stands for one thread per core.
BENCHMARK(BM_PanoramaRender)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvRemapFloatMap)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvRemapFixedMap)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ExactFrame(); // before any timing
    const int result = bench::RunWithRatios(
        argc, argv,
        {{"render / remap f32 map, threads", "BM_PanoramaRender", "BM_CvRemapFloatMap"},
         {"render / remap s16 map, threads", "BM_PanoramaRender", "BM_CvRemapFixedMap"}});
    std::printf("\n(threads 0: one per core)\nPSNR against the exact frame:");
    for (const auto& [name, db] : Psnrs())
        std::printf("  %s %.2f dB", name.c_str(), db);
    std::printf("\nVmHWM %.0f MiB, VmRSS %.0f MiB; photo %d x %d x 4 bytes = %.0f MiB, held once\n",
                bench::PeakResidentMiB(), bench::ResidentMiB(), kPhotoW, kPhotoH,
                double(Photo().sizeInBytes()) / (1024 * 1024));
    return result;
}
