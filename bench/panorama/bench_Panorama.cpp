// Frame time of the panorama renderer against cv::remap with precomputed maps of
// the same view (1920 x 1080 out of an 8192 x 4096 photo), on 1, 2 and all
// threads, and the peak memory of the run.

#include "Renderer.h"
#include "Scene.h"

#include <QFile>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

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

double PeakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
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
    state.counters["peak_MiB"] = PeakMiB(); // photo and frames only: remap's maps come later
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

// Prints the usual table, then our time over remap's for each thread count.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                FTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %12s %14s %14s %10s %10s\n", "threads", "ours ms", "remap f32 ms",
                    "remap s16 ms", "ours/f32", "ours/s16");
        for (const char* arg : {"1", "2", "0"}) {
            const auto key = [&](const char* name) {
                return std::string(name) + "/" + arg + "/real_time";
            };
            const double ours = FTimes[key("BM_PanoramaRender")];
            const double f32 = FTimes[key("BM_CvRemapFloatMap")];
            const double s16 = FTimes[key("BM_CvRemapFixedMap")];
            if (ours > 0 && f32 > 0 && s16 > 0)
                std::printf("%-8s %12.2f %14.2f %14.2f %10.2f %10.2f\n",
                            std::string(arg) == "0" ? "all" : arg, ours, f32, s16, ours / f32,
                            ours / s16);
        }
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM") || line.startsWith("VmRSS"))
                    std::printf("%s\n", line.simplified().constData());
        std::printf("photo: %d x %d x 4 bytes = %.0f MiB, held once\n", kPhotoW, kPhotoH,
                    double(Photo().sizeInBytes()) / (1024 * 1024));
    }

private:
    std::map<std::string, double> FTimes;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
