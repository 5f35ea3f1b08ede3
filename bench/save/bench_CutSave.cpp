// The cut's save against libpng, on views of the demo's street photos as the
// panorama window paints them (1920 x 1080): the PNG alone (ours beside
// libpng at zlib level 1 with its adaptive filters, and the files' sizes),
// and the whole save up to the remote call (paint, PNG, Base64 lines, the
// text the call takes) beside the same paint, libpng and a one-pass Base64
// of lines of 76 characters with CR LF. The Base64 of ours is the class
// library's. faults: page faults per PNG (first touches of fresh memory).

#include "Panorama.h"
#include "PngEncoder.h"
#include "StreetScene.h"
#include "core/Base64.h"
#include "core/Streams.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <csetjmp>
#include <memory>
#include <png.h>
#include <vector>

namespace {

constexpr int kViews = 4;

// The panorama control of the window, at the size its layout has.
struct Views
{
    TPanorama3D control;
    std::vector<QImage> photos;

    Views()
    {
        control.SetAutoAnimate(false);
        control.Radar()->SetVisible(false);
        control.Controller()->SetVisible(false);
        control.resize(1920, 1080);
        // Two places on two streets of a city's plan, 4096 x 2048 as the demo makes them.
        photos.push_back(demo::StreetScene(1003, 1300).Render(310, 4096));
        photos.push_back(demo::StreetScene(2005, 1300).Render(735, 4096));
        control.show();
    }
    // View v: a photo and a heading, from the facades on either side to
    // along the street.
    void Show(int _v)
    {
        static const float kHeadings[kViews] = {90, 270, 0, 45};
        control.SetBitmap(photos[size_t(_v % 2)]);
        control.SetCameraY(kHeadings[_v]);
        QCoreApplication::processEvents();
    }
    // The save's paint: the layout into a bitmap of its size.
    QImage Paint()
    {
        QImage bitmap(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        bitmap.fill(Qt::transparent);
        QPainter canvas(&bitmap);
        control.render(&canvas, QPoint(0, 0), QRegion(QRect(0, 0, 1920, 1080)),
                       QWidget::DrawChildren);
        canvas.end();
        return bitmap;
    }
};

std::unique_ptr<Views> gViews;

Views& TheViews()
{
    if (!gViews)
        gViews = std::make_unique<Views>();
    return *gViews;
}

const QImage& View(int _v)
{
    static std::vector<QImage> views(kViews);
    if (views[size_t(_v)].isNull()) {
        TheViews().Show(_v);
        views[size_t(_v)] = TheViews().Paint();
    }
    return views[size_t(_v)];
}

// The peer: libpng writing an opaque 32-bit bitmap as RGB (the filler byte
// dropped by libpng), zlib level 1, its adaptive filter choice.
QByteArray LibPng(const QImage& _image)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp _p, png_bytep _data, png_size_t _n) {
            static_cast<QByteArray*>(png_get_io_ptr(_p))
                ->append(reinterpret_cast<const char*>(_data), qsizetype(_n));
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(_image.width()), png_uint_32(_image.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < _image.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(_image.constScanLine(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The peer's Base64: lines of 76 characters with CR LF between them, written
// in one pass into the bytes that travel.
QByteArray OnePassBase64(const QByteArray& _data)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype chars = (_data.size() + 2) / 3 * 4;
    QByteArray out(chars + (chars > 0 ? (chars - 1) / 76 * 2 : 0), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const uchar*>(_data.constData());
    char* o = out.data();
    qsizetype i = 0;
    int column = 0;
    auto put = [&](char _c) {
        if (column == 76) {
            *o++ = '\r';
            *o++ = '\n';
            column = 0;
        }
        *o++ = _c;
        ++column;
    };
    for (; i + 2 < _data.size(); i += 3) {
        const quint32 v = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (i < _data.size()) {
        const quint32 v =
            quint32(in[i]) << 16 | (i + 1 < _data.size() ? quint32(in[i + 1]) << 8 : 0);
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(i + 1 < _data.size() ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

void BM_PngOurs(benchmark::State& state)
{
    const QImage& view = View(int(state.range(0)));
    qsizetype bytes = 0;
    const long faults = bench::MinorFaults();
    for (auto _ : state) {
        const QByteArray png = app::EncodePng(view);
        bytes = png.size();
        benchmark::DoNotOptimize(png.constData());
    }
    state.counters["faults"] = double(bench::MinorFaults() - faults) / double(state.iterations());
    state.counters["KiB"] = double(bytes) / 1024;
    state.counters["ratio_to_libpng"] = double(bytes) / double(LibPng(view).size());
}
BENCHMARK(BM_PngOurs)->DenseRange(0, kViews - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
static auto* const kColdPngOurs [[maybe_unused]] =
    bench::RegisterCold("BM_PngOurs", BM_PngOurs, {{0}}) -> Unit(benchmark::kMillisecond);

void BM_PngLibpng(benchmark::State& state)
{
    const QImage& view = View(int(state.range(0)));
    qsizetype bytes = 0;
    const long faults = bench::MinorFaults();
    for (auto _ : state) {
        const QByteArray png = LibPng(view);
        bytes = png.size();
        benchmark::DoNotOptimize(png.constData());
    }
    state.counters["faults"] = double(bench::MinorFaults() - faults) / double(state.iterations());
    state.counters["KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_PngLibpng)->DenseRange(0, kViews - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
static auto* const kColdPngLibpng [[maybe_unused]] =
    bench::RegisterCold("BM_PngLibpng", BM_PngLibpng, {{0}}) -> Unit(benchmark::kMillisecond);

// As the panorama window's save runs up to its remote call: the paint, the
// PNG, the Base64 text in its stream and the two arguments made from it.
void BM_SaveUpToTheCall(benchmark::State& state)
{
    Views& v = TheViews();
    v.Show(int(state.range(0)));
    for (auto _ : state) {
        const QImage bitmap = v.Paint();
        core::TStringStream text;
        text.SetData(core::EncodeBase64Text(app::EncodePng(bitmap)));
        text.SetPosition(0);
        const qint64 size = text.Size();
        const QString argument = text.DataString();
        benchmark::DoNotOptimize(size);
        benchmark::DoNotOptimize(argument.constData());
    }
}
BENCHMARK(BM_SaveUpToTheCall)
    ->DenseRange(0, kViews - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
static auto* const kColdSaveUpToTheCall [[maybe_unused]] =
    bench::RegisterCold("BM_SaveUpToTheCall", BM_SaveUpToTheCall, {{0}})
        -> Unit(benchmark::kMillisecond);

void BM_SaveLibpngOnePassBase64(benchmark::State& state)
{
    Views& v = TheViews();
    v.Show(int(state.range(0)));
    for (auto _ : state) {
        const QImage bitmap = v.Paint();
        const QByteArray text = OnePassBase64(LibPng(bitmap));
        benchmark::DoNotOptimize(text.constData());
    }
}
BENCHMARK(BM_SaveLibpngOnePassBase64)
    ->DenseRange(0, kViews - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
static auto* const kColdSaveLibpngOnePassBase64 [[maybe_unused]] =
    bench::RegisterCold("BM_SaveLibpngOnePassBase64", BM_SaveLibpngOnePassBase64, {{0}})
        -> Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bench::DefaultFlags(
        argc, argv, {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=3"});
    const int result = bench::RunWithRatios(
        argc, argv,
        {{"PNG of a view", "BM_PngOurs", "BM_PngLibpng"},
         {"save up to the call", "BM_SaveUpToTheCall", "BM_SaveLibpngOnePassBase64"},
         {"PNG of a view, cold", "BM_PngOurs/cold", "BM_PngLibpng/cold"},
         {"save up to the call, cold", "BM_SaveUpToTheCall/cold",
          "BM_SaveLibpngOnePassBase64/cold"}});
    gViews.reset(); // the control goes before the application object
    return result;
}
