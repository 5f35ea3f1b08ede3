// The scene layer and the sphere renderer against the view geometry.

#include "PanoTestSupport.h"
#include "Renderer.h"
#include "Scene.h"

#include <array>
#include <cmath>
#include <numbers>
#include <ostream>

namespace {

using pano::Vec3;

constexpr double kDeg = std::numbers::pi / 180;

void ExpectNear(Vec3 a, Vec3 b, double tol = 1e-12)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Scene, RotationsComposeInTheOrderSet)
{
    pano::TDummy node;
    node.SetRotationAngleY(90);
    node.SetRotationAngleX(30);
    // Turned right a quarter, then tilted up about its own (turned) X axis.
    ExpectNear(node.LocalToAbsolute3D({0, 0, 1}), {std::cos(30 * kDeg), -0.5, 0});
    ExpectNear(node.LocalToAbsolute3D({1, 0, 0}), {0, 0, -1});
    node.ResetRotationAngle();
    EXPECT_EQ(node.RotationAngleY(), 0);
    node.SetRotationAngleX(30);
    node.SetRotationAngleY(90);
    // The other order turns about the tilted Y axis instead.
    ExpectNear(node.LocalToAbsolute3D({1, 0, 0}), {0, 0.5, -std::cos(30 * kDeg)});
}

TEST(Scene, SettingAnAngleRotatesByTheDifference)
{
    pano::TDummy a, b;
    a.SetRotationAngleY(30);
    a.SetRotationAngleY(75);
    b.SetRotationAngleY(75);
    ExpectNear(a.LocalToAbsolute3D({0, 0, 1}), b.LocalToAbsolute3D({0, 0, 1}));
    EXPECT_EQ(a.RotationAngleY(), 75);
}

TEST(Scene, QuarterTurnsAreExact)
{
    pano::TDummy node;
    node.SetRotationAngleY(270);
    const Vec3 v = node.LocalToAbsolute3D({1, 0, 0});
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.z, 1);
}

TEST(Scene, LocalAndAbsoluteRoundTrip)
{
    pano::TDummy root;
    root.SetPosition({5, -2, 7});
    root.SetRotationAngleY(33);
    root.SetRotationAngleX(-12);
    pano::TDummy child(&root);
    child.SetPosition({1, 2, 3});
    child.SetRotationAngleZ(40);
    const Vec3 p{3, -4, 11};
    ExpectNear(child.AbsoluteToLocal3D(child.LocalToAbsolute3D(p)), p, 1e-12);
    ExpectNear(child.LocalToAbsolute3D({}), root.LocalToAbsolute3D({1, 2, 3}), 1e-12);
}

// The panorama's rig: a pivot at the centre and a camera 100 units behind it.
struct Rig
{
    pano::TDummy pivot;
    pano::TCamera3D camera{&pivot};
    pano::TSphere3D sphere;
    pano::TTextureMaterialSource material;

    Rig(double heading, double pitch, double angleOfView)
    {
        camera.SetTarget(&pivot);
        camera.SetPosition({0, 0, -100});
        camera.SetAngleOfView(angleOfView);
        sphere.Width = sphere.Height = sphere.Depth = 1000;
        sphere.MaterialSource = &material;
        material.SetFlipHorizontal(true);
        pivot.SetRotationAngleY(heading);
        pivot.SetRotationAngleX(pitch);
    }
    pano::RenderView View() const { return pano::RenderView::From(camera, sphere); }
};

TEST(Scene, CameraLooksAtThePivotAndPicks)
{
    Rig rig(0, 0, 50);
    const pano::TRay3D centre = rig.camera.Pick(200, 100, 400, 200);
    ExpectNear(centre.Origin, {0, 0, -100});
    ExpectNear(centre.Direction, {0, 0, 1});
    const pano::TRay3D corner = rig.camera.Pick(400, 0, 400, 200);
    const double t = std::tan(25 * kDeg);
    const Vec3 d = Vec3{2 * t, -t, 1}.Normalized();
    ExpectNear(corner.Direction, d);
    Rig turned(90, 0, 50);
    ExpectNear(turned.camera.Pick(200, 100, 400, 200).Direction, {1, 0, 0});
    ExpectNear(turned.camera.Pick(200, 100, 400, 200).Origin, {-100, 0, 0});
}

// Where the ray through a viewport point meets the sphere, worked out from the
// stated geometry alone: forward (sin h cos p, -sin p, cos h cos p), right
// (cos h, 0, -sin h), the camera 100 units behind the centre, radius 500;
// u = 0.5 + longitude / 360 (the flip), v = 0.5 - latitude / 180.
struct Expected
{
    double u, v;
};

Expected Geometry(double h, double p, double aov, double w, double hgt, double x, double y,
                  double cameraDistance = 100)
{
    h *= kDeg;
    p *= kDeg;
    const Vec3 fwd{std::sin(h) * std::cos(p), -std::sin(p), std::cos(h) * std::cos(p)};
    const Vec3 right{std::cos(h), 0, -std::sin(h)};
    const Vec3 down{std::sin(h) * std::sin(p), std::cos(p), std::cos(h) * std::sin(p)};
    const double ty = std::tan(aov / 2 * kDeg);
    const double tx = ty * w / hgt;
    const Vec3 d =
        (right * (tx * (2 * x / w - 1)) + down * (ty * (2 * y / hgt - 1)) + fwd).Normalized();
    const Vec3 o = fwd * -cameraDistance;
    const double b = o.Dot(d);
    const double t = -b + std::sqrt(b * b - (o.Dot(o) - 500.0 * 500.0));
    const Vec3 q = o + d * t;
    const double lon = std::atan2(q.x, q.z) / kDeg;
    const double lat = std::asin(-q.y / 500) / kDeg;
    double u = 0.5 + lon / 360;
    if (u >= 1)
        u -= 1;
    if (u < 0)
        u += 1;
    return {u, 0.5 - lat / 180};
}

struct ViewCase
{
    double heading, pitch, aov;
    int w, h;
};

std::ostream& operator<<(std::ostream& os, const ViewCase& c)
{
    return os << "heading " << c.heading << " pitch " << c.pitch << " angle " << c.aov;
}

class RenderedGeometry : public ::testing::TestWithParam<ViewCase>
{
};

TEST_P(RenderedGeometry, MapMatchesTheGeometry)
{
    const ViewCase& c = GetParam();
    Rig rig(c.heading, c.pitch, c.aov);
    const QSize size(c.w, c.h);
    const double w = c.w, h = c.h;
    const double points[][2] = {{w / 2, h / 2}, {0, 0}, {w, 0}, {0, h}, {w, h}, {w * 0.3, h * 0.8}};
    for (const auto& pt : points) {
        const pano::TexelPoint m =
            pano::SphereRenderer::Map(rig.View(), size, 4000, 2000, pt[0], pt[1]);
        const Expected e = Geometry(c.heading, c.pitch, c.aov, c.w, c.h, pt[0], pt[1]);
        ASSERT_TRUE(m.hit);
        EXPECT_NEAR((m.s + 0.5) / 4000, e.u, 1e-9) << pt[0] << "," << pt[1];
        EXPECT_NEAR((m.t + 0.5) / 2000, e.v, 1e-9) << pt[0] << "," << pt[1];
    }
}

// The rendered pixels: centre and corners against the geometry, read back from a
// photo whose colours encode the column and row.
TEST_P(RenderedGeometry, PixelsShowTheRightPartOfThePhoto)
{
    const ViewCase& c = GetParam();
    Rig rig(c.heading, c.pitch, c.aov);
    rig.material.SetTexture(panotest::CodedPhoto(1024, 512));
    pano::SphereRenderer renderer(2);
    QImage out;
    renderer.Render(rig.View(), rig.material.Texture(), QSize(c.w, c.h), out);
    ASSERT_EQ(out.size(), QSize(c.w, c.h));
    const int pixels[][2] = {
        {c.w / 2, c.h / 2}, {0, 0}, {c.w - 1, 0}, {0, c.h - 1}, {c.w - 1, c.h - 1}};
    for (const auto& px : pixels) {
        const Expected e = Geometry(c.heading, c.pitch, c.aov, c.w, c.h, px[0] + 0.5, px[1] + 0.5);
        const QRgb got = out.pixel(px[0], px[1]);
        EXPECT_NEAR(panotest::CodedU(got), e.u, 2.0 / 255) << px[0] << "," << px[1];
        EXPECT_NEAR(panotest::CodedV(got), e.v, 2.0 / 255) << px[0] << "," << px[1];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Panorama, RenderedGeometry,
    ::testing::Values(ViewCase{270, 0, 50, 320, 180}, ViewCase{0, 0, 50, 320, 180},
                      ViewCase{60, 20, 50, 200, 200}, ViewCase{300, -30, 65, 240, 160},
                      ViewCase{90, 45, 25, 200, 120}, ViewCase{10, -10, 75, 160, 90}));

TEST(Renderer, OffCentreCameraMatters)
{
    // The corner check above can tell the camera's 100-unit offset from a
    // centred camera: the two differ by far more than its tolerance.
    const Expected off = Geometry(0, 0, 75, 320, 180, 0, 0);
    const Expected centred = Geometry(0, 0, 75, 320, 180, 0, 0, 0);
    EXPECT_GT(std::abs(off.u - centred.u), 6.0 / 255);
}

TEST(Renderer, FlipDecidesWhichWayThePhotoRuns)
{
    Rig rig(0, 0, 50);
    rig.material.SetTexture(panotest::CodedPhoto(1024, 512));
    pano::SphereRenderer renderer(1);
    QImage out;
    renderer.Render(rig.View(), rig.material.Texture(), QSize(200, 100), out);
    // Seen from inside with the flip: columns grow to the right, as in the photo.
    EXPECT_LT(qRed(out.pixel(20, 50)), qRed(out.pixel(180, 50)));
    EXPECT_NEAR(panotest::CodedU(out.pixel(100, 50)), 0.5, 2.0 / 255);
    rig.material.SetFlipHorizontal(false);
    renderer.Render(rig.View(), rig.material.Texture(), QSize(200, 100), out);
    EXPECT_GT(qRed(out.pixel(20, 50)), qRed(out.pixel(180, 50)));
    // Up in the view is up in the photo (smaller rows).
    EXPECT_LT(qGreen(out.pixel(100, 5)), qGreen(out.pixel(100, 95)));
}

// A smooth photo that repeats across the seam (so the seam has no edge of its own).
QImage SmoothPhoto(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const double v = (y + 0.5) / h;
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w;
            const auto c = [](double a) { return int(std::lround(127.5 + 127 * std::sin(a))); };
            line[x] = qRgb(c(2 * std::numbers::pi * 6 * u), c(2 * std::numbers::pi * 5 * v),
                           c(2 * std::numbers::pi * (3 * u + 2 * v)));
        }
    }
    return img;
}

// Bilinear sample in floating point with the same wrap and clamp rules:
// red, green and blue, unrounded.
std::array<double, 3> ReferenceChannels(const QImage& tex, double s, double t)
{
    const int w = tex.width(), h = tex.height();
    const double fs = std::floor(s), ft = std::floor(t);
    const double ax = s - fs, ay = t - ft;
    int x0 = int(fs) % w;
    if (x0 < 0)
        x0 += w;
    const int x1 = (x0 + 1) % w;
    int y0 = int(ft), y1 = y0 + 1;
    double by = ay;
    if (t < 0) {
        y0 = y1 = 0;
        by = 0;
    } else if (y0 >= h - 1) {
        y0 = y1 = h - 1;
        by = 0;
    }
    const auto ch = [&](int shift) {
        const auto g = [&](int x, int y) { return (tex.pixel(x, y) >> shift) & 0xFF; };
        const double top = g(x0, y0) * (1 - ax) + g(x1, y0) * ax;
        const double bottom = g(x0, y1) * (1 - ax) + g(x1, y1) * ax;
        return top * (1 - by) + bottom * by;
    };
    return {ch(16), ch(8), ch(0)};
}

QRgb Reference(const QImage& tex, double s, double t)
{
    const std::array<double, 3> c = ReferenceChannels(tex, s, t);
    return qRgb(int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2])));
}

struct AccuracyCase
{
    const char* name;
    double heading, pitch, aov;
};

std::ostream& operator<<(std::ostream& os, const AccuracyCase& c)
{
    return os << c.name;
}

class RenderAccuracy : public ::testing::TestWithParam<AccuracyCase>
{
};

// Every pixel against an exact per-pixel mapping: the grid interpolation, the
// fixed-point blend, the seam and the poles stay within one level.
TEST_P(RenderAccuracy, EveryPixelMatchesExactMapping)
{
    const AccuracyCase& c = GetParam();
    Rig rig(c.heading, c.pitch, c.aov);
    rig.material.SetTexture(SmoothPhoto(2048, 1024));
    const QImage& tex = rig.material.Texture();
    const QSize size(256, 160);
    pano::SphereRenderer renderer(3);
    QImage out;
    renderer.Render(rig.View(), tex, size, out);
    int worst = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const pano::TexelPoint m = pano::SphereRenderer::Map(rig.View(), size, tex.width(),
                                                                 tex.height(), x + 0.5, y + 0.5);
            ASSERT_TRUE(m.hit);
            const QRgb want = Reference(tex, m.s, m.t);
            const QRgb got = out.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(got) - qRed(want)),
                              std::abs(qGreen(got) - qGreen(want)),
                              std::abs(qBlue(got) - qBlue(want))});
        }
    }
    EXPECT_LE(worst, 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Panorama, RenderAccuracy,
                         ::testing::Values(AccuracyCase{"level", 270, 0, 50},
                                           AccuracyCase{"seam", 180, 0, 50},
                                           AccuracyCase{"wide", 30, 10, 75},
                                           AccuracyCase{"north_pole", 0, 85, 60},
                                           AccuracyCase{"south_pole", 100, -90, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rounding, not truncation: over a whole frame the blend neither darkens nor
// brightens, and each level lies within one step of the exact value.
TEST(Renderer, BlendIsUnbiased)
{
    Rig rig(270, 0, 50);
    rig.material.SetTexture(SmoothPhoto(2048, 1024));
    const QImage& tex = rig.material.Texture();
    const QSize size(240, 150);
    pano::SphereRenderer renderer(2);
    QImage out;
    renderer.Render(rig.View(), tex, size, out);
    double sum = 0, sumSquares = 0;
    int n = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const pano::TexelPoint m = pano::SphereRenderer::Map(rig.View(), size, tex.width(),
                                                                 tex.height(), x + 0.5, y + 0.5);
            const std::array<double, 3> want = ReferenceChannels(tex, m.s, m.t);
            const QRgb got = out.pixel(x, y);
            const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
            for (int c = 0; c < 3; ++c) {
                const double e = channels[c] - want[c];
                sum += e;
                sumSquares += e * e;
                ++n;
            }
        }
    }
    EXPECT_LT(std::abs(sum / n), 0.05) << "mean error " << sum / n;
    EXPECT_LT(std::sqrt(sumSquares / n), 0.3) << "RMS error " << std::sqrt(sumSquares / n);
}

// A photo with detail at the scale of single texels, where a mapping that
// strays by a hundredth of a texel shows: the frame stays close to the exact
// one (PSNR over red, green and blue).
TEST(Renderer, SharpPhotoStaysCloseToTheExactFrame)
{
    QImage photo(4096, 2048, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb((x >> 2) & 0xFF, (y >> 2) & 0xFF, ((x ^ y) * 7) & 0xFF);
    }
    Rig rig(250, 12, 50);
    rig.material.SetTexture(photo);
    const QSize size(480, 270);
    pano::SphereRenderer renderer(2);
    QImage out;
    renderer.Render(rig.View(), photo, size, out);
    double squares = 0;
    int n = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const pano::TexelPoint m = pano::SphereRenderer::Map(rig.View(), size, photo.width(),
                                                                 photo.height(), x + 0.5, y + 0.5);
            const std::array<double, 3> want = ReferenceChannels(photo, m.s, m.t);
            const QRgb got = out.pixel(x, y);
            const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
            for (int c = 0; c < 3; ++c, ++n)
                squares += (channels[c] - want[c]) * (channels[c] - want[c]);
        }
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / n));
    EXPECT_GT(psnr, 59.0);
}

TEST(Renderer, SeamLeavesNoLine)
{
    // A photo of one colour stays one colour across the seam (heading 180).
    QImage photo(512, 256, QImage::Format_RGB32);
    photo.fill(qRgb(90, 140, 200));
    Rig rig(180, 0, 50);
    rig.material.SetTexture(photo);
    pano::SphereRenderer renderer(2);
    QImage out;
    renderer.Render(rig.View(), photo, QSize(300, 200), out);
    for (int y = 0; y < 200; y += 7)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(out.pixel(x, y), qRgb(90, 140, 200)) << x << "," << y;
}

TEST(Renderer, ThreadCountDoesNotChangeThePicture)
{
    Rig rig(45, 30, 60);
    rig.material.SetTexture(SmoothPhoto(1024, 512));
    pano::SphereRenderer one(1), many(5);
    QImage a, b;
    one.Render(rig.View(), rig.material.Texture(), QSize(333, 207), a);
    many.Render(rig.View(), rig.material.Texture(), QSize(333, 207), b);
    EXPECT_EQ(a, b);
    EXPECT_GT(many.Cells(), 0);
}

// Where the processor can, points are mapped and spans inside the photo drawn
// four at a time. Every pixel must come out as on the one-by-one road: every
// channel, alpha included, with spans of every width the grid makes (16, 8 and
// 4 near the pole, and a cut one at the right edge), across the seam, and for
// a ray straight up the axis, whose longitude comes from two zeros.
TEST(Renderer, WideStepsDrawTheSamePixels)
{
    const bool before = pano::detail::AllowWideSteps(true);
    if (!pano::detail::AllowWideSteps(true)) {
        pano::detail::AllowWideSteps(before);
        GTEST_SKIP() << "the processor has no wider steps";
    }
    // Premultiplied texels that differ from each neighbour in every channel.
    QImage photo(2048, 1024, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            const uint32_t k = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u);
            const int a = 64 + int(k >> 25);
            line[x] = qRgba(int(k & 0xFF) * a / 255, int((k >> 8) & 0xFF) * a / 255,
                            int((k >> 16) & 0xFF) * a / 255, a);
        }
    }
    struct Case
    {
        const char* name;
        double heading, pitch, aov;
        QSize size;
    };
    const Case cases[] = {{"horizon, cut right edge", 30, 0, 60, {333, 207}},
                          {"near the pole", 200, 85, 70, {320, 240}},
                          {"straight up", 10, 90, 90, {257, 190}},
                          {"across the seam", 180, 10, 50, {300, 200}},
                          {"down, wide angle", 120, -80, 100, {401, 303}},
                          {"magnified", 75, 20, 3, {64, 48}},
                          {"up the axis through a pixel centre", 0, 90, 60, {201, 151}}};
    pano::SphereRenderer renderer(3);
    for (const Case& c : cases) {
        Rig rig(c.heading, c.pitch, c.aov);
        rig.material.SetTexture(photo);
        QImage wide, narrow;
        pano::detail::AllowWideSteps(true);
        renderer.Render(rig.View(), rig.material.Texture(), c.size, wide);
        pano::detail::AllowWideSteps(false);
        renderer.Render(rig.View(), rig.material.Texture(), c.size, narrow);
        int differing = 0;
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                differing += wide.pixel(x, y) != narrow.pixel(x, y);
        EXPECT_EQ(differing, 0) << c.name;
    }
    pano::detail::AllowWideSteps(before);
}

TEST(Renderer, OnlyCellsNearThePoleAreMappedExactly)
{
    pano::SphereRenderer renderer(2);
    QImage out;
    Rig level(270, 0, 50);
    QImage photo(4096, 2048, QImage::Format_RGB32); // the grid depends on the size only
    photo.fill(Qt::gray);
    level.material.SetTexture(photo);
    renderer.Render(level.View(), level.material.Texture(), QSize(1920, 1080), out);
    EXPECT_LT(renderer.ExactCells(), renderer.Cells() / 20);
    Rig pole(270, 90, 50);
    renderer.Render(pole.View(), level.material.Texture(), QSize(1920, 1080), out);
    EXPECT_GT(renderer.ExactCells(), 0);
    EXPECT_LT(renderer.ExactCells(), renderer.Cells() / 2);
}

TEST(Renderer, UnusableInputGivesATransparentPicture)
{
    Rig rig(0, 0, 50);
    pano::SphereRenderer renderer(1);
    QImage out;
    renderer.Render(rig.View(), QImage(), QSize(40, 30), out);
    EXPECT_EQ(out.size(), QSize(40, 30));
    EXPECT_EQ(out.pixel(20, 15), 0u);
    const QImage gray = QImage(64, 32, QImage::Format_Grayscale8);
    renderer.Render(rig.View(), gray, QSize(40, 30), out); // not a 32-bit texture
    EXPECT_EQ(out.pixel(20, 15), 0u);
    // A broken view (NaN angles, absurd angles of view) renders without crashing.
    Rig broken(std::nan(""), 0, 50);
    rig.material.SetTexture(SmoothPhoto(64, 32));
    renderer.Render(broken.View(), rig.material.Texture(), QSize(40, 30), out);
    EXPECT_EQ(out.pixel(20, 15), 0u);
    Rig wide(0, 0, 500);
    renderer.Render(wide.View(), rig.material.Texture(), QSize(40, 30), out);
    EXPECT_EQ(qAlpha(out.pixel(20, 15)), 255);
}

TEST(TextureMaterial, SharesThirtyTwoBitPhotosAndConvertsOthers)
{
    pano::TTextureMaterialSource m;
    const QImage rgb32 = panotest::CodedPhoto(16, 8);
    m.SetTexture(rgb32);
    EXPECT_EQ(m.Texture().constBits(), rgb32.constBits());
    const QImage rgb888 = rgb32.convertToFormat(QImage::Format_RGB888);
    m.SetTexture(rgb888);
    EXPECT_EQ(m.Texture().format(), QImage::Format_RGB32);
    EXPECT_EQ(m.Texture().pixel(5, 3), rgb32.pixel(5, 3));
    const QImage argb = QImage(4, 4, QImage::Format_ARGB32);
    m.SetTexture(argb);
    EXPECT_EQ(m.Texture().format(), QImage::Format_ARGB32_Premultiplied);
}

} // namespace
