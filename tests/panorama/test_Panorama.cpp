// The panorama control's view model, photo, layout and painting.

#include "PanoTestSupport.h"
#include "Panorama.h"

#include <QSignalSpy>
#include <cmath>
#include <numbers>
#include <ostream>

namespace {

struct WrapCase
{
    float given;
    float expected;
};

std::ostream& operator<<(std::ostream& os, const WrapCase& c)
{
    return os << c.given << " -> " << c.expected;
}

class CameraYWrap : public ::testing::TestWithParam<WrapCase>
{
};

TEST_P(CameraYWrap, ReadsBackInRange)
{
    TPanorama3D pano;
    pano.SetCameraY(GetParam().given);
    EXPECT_FLOAT_EQ(pano.CameraY(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Panorama, CameraYWrap,
                         ::testing::Values(WrapCase{370, 10}, WrapCase{-90, 270}, WrapCase{360, 0},
                                           WrapCase{-360, 0}, WrapCase{725, 5},
                                           WrapCase{45.5f, 45.5f},
                                           // a tiny negative value must not read 360
                                           WrapCase{-1e-6f, 0}));

TEST(Panorama, FreshControlDefaults)
{
    TPanorama3D pano;
    EXPECT_EQ(pano.size(), QSize(200, 200));
    EXPECT_FLOAT_EQ(pano.Zoom(), 50);
    EXPECT_DOUBLE_EQ(pano.Camera()->AngleOfView(), 50);
    EXPECT_TRUE(pano.AutoAnimate());
    EXPECT_FALSE(pano.Playing());
    EXPECT_EQ(pano.Fill().color(), QColor::fromRgba(0xFF000000));
    EXPECT_EQ(pano.Fill().style(), Qt::SolidPattern);
    EXPECT_TRUE(pano.ViewPort()->isHidden());
    EXPECT_DOUBLE_EQ(pano.SkyBox()->Radius(), 500);
    EXPECT_EQ(pano.Camera()->Position(), (pano::Vec3{0, 0, -100}));
    EXPECT_EQ(pano.Camera()->Parent(), pano.CenterDummy());
}

TEST(Panorama, SettersFireOnChangeOnlyWhenTheValueChanges)
{
    TPanorama3D pano;
    QSignalSpy spy(&pano, &TCustomPanorama3D::OnChange);
    pano.SetZoom(50);
    pano.SetCameraZ(pano.CameraZ());
    pano.SetCameraX(0);
    pano.SetCameraY(360); // wraps to the current heading 0
    EXPECT_EQ(spy.count(), 0);

    pano.SetZoom(0);
    EXPECT_DOUBLE_EQ(pano.Camera()->AngleOfView(), 25);
    pano.SetZoom(100);
    EXPECT_DOUBLE_EQ(pano.Camera()->AngleOfView(), 75);
    pano.SetCameraX(12.5f);
    pano.SetCameraY(33);
    pano.SetCameraZ(4);
    EXPECT_EQ(spy.count(), 5);
    EXPECT_FLOAT_EQ(pano.CameraX(), 12.5f);
    EXPECT_FLOAT_EQ(pano.CameraY(), 33);
    EXPECT_FLOAT_EQ(pano.CameraZ(), 4);
    EXPECT_EQ(spy.at(0).at(0).value<QObject*>(), &pano);
}

TEST(Panorama, PitchIsNotWrapped)
{
    TPanorama3D pano;
    pano.SetCameraX(-45);
    EXPECT_FLOAT_EQ(pano.CameraX(), -45);
    pano.SetCameraX(400);
    EXPECT_FLOAT_EQ(pano.CameraX(), 400);
}

// The roll that keeps the horizon level comes out 0 for every heading and pitch
// the setters produce, heading 270 (a new photo's) included.
TEST(Panorama, RollStaysLevel)
{
    TPanorama3D pano;
    pano.SetBitmap(panotest::CodedPhoto(64, 32));
    EXPECT_FLOAT_EQ(pano.CameraY(), 270);
    EXPECT_FLOAT_EQ(pano.CameraX(), 0);
    EXPECT_EQ(std::round(pano.CameraZ() * 100) / 100, 0.0);
    const float headings[] = {0, 45, 90, 135, 180, 225, 269.99f, 270, 315};
    const float pitches[] = {-80, -30, 0, 30, 80};
    for (float h : headings) {
        for (float p : pitches) {
            pano.SetCameraX(p);
            pano.SetCameraY(h);
            EXPECT_EQ(pano.CameraZ(), 0) << h << " " << p;
            // The picture's horizontal axis lies in the horizontal plane.
            const pano::Vec3 right = pano.Camera()->LocalToAbsoluteVector({1, 0, 0});
            EXPECT_NEAR(right.y, 0, 1e-12) << h << " " << p;
        }
    }
}

TEST(Panorama, ViewExtentsFollowThePickedCornerRays)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 400, 300);
    // At one origin length (100) along each corner ray, in the pivot's frame.
    const double t = std::tan(25 * std::numbers::pi / 180);
    const double tx = t * 4 / 3;
    const double len = std::sqrt(tx * tx + t * t + 1);
    EXPECT_NEAR(pano.ViewWidth(), 200 * tx / len, 1e-3);
    EXPECT_NEAR(pano.ViewHeight(), 200 * t / len, 1e-3);
    // Independent of where the view looks.
    pano.SetCameraY(123);
    pano.SetCameraX(20);
    EXPECT_NEAR(pano.ViewWidth(), 200 * tx / len, 1e-3);
    // Wider with a larger zoom value.
    const float before = pano.ViewWidth();
    pano.SetZoom(100);
    EXPECT_GT(pano.ViewWidth(), before);
}

TEST(Panorama, ViewWidthIsOneWhileLoading)
{
    TPanorama3D pano;
    pano.BeginLoading();
    EXPECT_FLOAT_EQ(pano.ViewWidth(), 1);
    EXPECT_FLOAT_EQ(pano.ViewHeight(), 1);
    pano.Loaded();
    EXPECT_GT(pano.ViewWidth(), 1);
}

TEST(Panorama, NewPhotoResetsTheViewKeepsZoomAndPlays)
{
    TPanorama3D pano;
    pano.SetCameraY(10);
    pano.SetCameraX(30);
    pano.SetZoom(20);
    QSignalSpy spy(&pano, &TCustomPanorama3D::OnChange);
    const QImage photo = panotest::CodedPhoto(256, 128);
    pano.SetBitmap(photo);
    EXPECT_FLOAT_EQ(pano.CameraY(), 270);
    EXPECT_FLOAT_EQ(pano.CameraX(), 0);
    EXPECT_FLOAT_EQ(pano.Zoom(), 20);
    EXPECT_EQ(pano.Camera()->Position(), (pano::Vec3{0, 0, -100}));
    EXPECT_FALSE(pano.ViewPort()->isHidden());
    EXPECT_TRUE(pano.SkyMat()->FlipHorizontal());
    EXPECT_TRUE(pano.Playing());
    EXPECT_EQ(spy.count(), 0); // a new photo is not a view change
    // The photo is held once: control, material and caller share its pixels.
    EXPECT_EQ(pano.Bitmap().constBits(), photo.constBits());
    EXPECT_EQ(pano.SkyMat()->Texture().constBits(), photo.constBits());
}

TEST(Panorama, PhotoWithoutAutoAnimateDoesNotPlay)
{
    TPanorama3D pano;
    pano.SetAutoAnimate(false);
    pano.SetBitmap(panotest::CodedPhoto(64, 32));
    EXPECT_FALSE(pano.Playing());
    EXPECT_FALSE(pano.ViewPort()->isHidden());
}

TEST(Panorama, EmptyPhotoHidesTheViewportAndNeverPlays)
{
    TPanorama3D pano;
    pano.SetAutoAnimate(false);
    pano.SetBitmap(panotest::CodedPhoto(64, 32));
    pano.SetAutoAnimate(true);
    pano.SetBitmap(QImage());
    EXPECT_TRUE(pano.ViewPort()->isHidden());
    EXPECT_FALSE(pano.Playing());
    EXPECT_TRUE(pano.SkyMat()->Texture().isNull());
}

TEST(Panorama, PaintsTheFillWithoutAPhoto)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 64, 48);
    QImage img(64, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    pano.render(&img);
    EXPECT_EQ(img.pixel(32, 24), qRgb(0, 0, 0));
    pano.SetFill(QBrush(QColor(10, 200, 30)));
    pano.render(&img);
    EXPECT_EQ(img.pixel(32, 24), qRgb(10, 200, 30));
}

// The window that saves the view paints the control into a 1920 x 1080 bitmap:
// the picture is the current view, rendered at that size during the paint.
TEST(Panorama, PaintIntoABitmapShowsTheCurrentView)
{
    TPanorama3D pano;
    pano.SetAutoAnimate(false);
    pano.Radar()->SetVisible(false);
    pano.Controller()->SetVisible(false);
    panotest::ShowAt(pano, 1920, 1080);
    pano.SetBitmap(panotest::CodedPhoto(2048, 1024));
    QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    pano.render(&img);
    // Heading 270 looks at the column a quarter across the photo, the horizon
    // at mid height.
    EXPECT_NEAR(panotest::CodedU(img.pixel(960, 540)), 0.25, 1.5 / 255);
    EXPECT_NEAR(panotest::CodedV(img.pixel(960, 540)), 0.5, 1.5 / 255);
    const int frames = pano.ViewPort()->FramesRendered();

    pano.SetCameraY(0);
    pano.render(&img);
    EXPECT_EQ(pano.ViewPort()->FramesRendered(), frames + 1);
    EXPECT_NEAR(panotest::CodedU(img.pixel(960, 540)), 0.5, 1.5 / 255);

    // Nothing changed: the same frame is painted again without rendering.
    pano.render(&img);
    EXPECT_EQ(pano.ViewPort()->FramesRendered(), frames + 1);
    // A new size renders at that size.
    panotest::ShowAt(pano, 640, 360);
    QImage small(640, 360, QImage::Format_ARGB32_Premultiplied);
    pano.render(&small);
    EXPECT_EQ(pano.ViewPort()->FramesRendered(), frames + 2);
    EXPECT_NEAR(panotest::CodedU(small.pixel(320, 180)), 0.5, 1.5 / 255);
}

// The next photo is rendered into the frame of the last: a session touches
// fresh memory for its first frame only.
TEST(Panorama, NextPhotoIsRenderedIntoTheSameFrame)
{
    TPanorama3D pano;
    pano.SetAutoAnimate(false);
    panotest::ShowAt(pano, 320, 180);
    pano.SetBitmap(panotest::CodedPhoto(1024, 512));
    QImage img(320, 180, QImage::Format_ARGB32_Premultiplied);
    pano.render(&img);
    // The serial number of the image data (the key's high half) tells a
    // frame kept from a new one at the same address.
    const uchar* const frame = pano.ViewPort()->LastFrame().constBits();
    const qint64 serial = pano.ViewPort()->LastFrame().cacheKey() >> 32;
    const int frames = pano.ViewPort()->FramesRendered();
    QImage gray(1024, 512, QImage::Format_RGB32);
    gray.fill(qRgb(70, 70, 70));
    pano.SetBitmap(gray);
    pano.render(&img);
    EXPECT_EQ(pano.ViewPort()->FramesRendered(), frames + 1);
    EXPECT_EQ(pano.ViewPort()->LastFrame().constBits(), frame);
    EXPECT_EQ(pano.ViewPort()->LastFrame().cacheKey() >> 32, serial);
    EXPECT_EQ(img.pixel(160, 90), qRgb(70, 70, 70));
}

TEST(Panorama, ResizeRealignsAndFiresOnChange)
{
    TPanorama3D pano;
    QSignalSpy spy(&pano, &TCustomPanorama3D::OnChange);
    panotest::ShowAt(pano, 400, 300);
    EXPECT_GE(spy.count(), 1);
    EXPECT_EQ(pano.ViewPort()->geometry(), QRect(0, 0, 400, 300));
}

TEST(Panorama, BitmapPropertyWorksByName)
{
    TPanorama3D pano;
    pano.SetAutoAnimate(false);
    const QImage photo = panotest::CodedPhoto(64, 32);
    ASSERT_TRUE(pano.setProperty("Bitmap", QVariant::fromValue(photo)));
    EXPECT_EQ(pano.Bitmap().size(), QSize(64, 32));
    EXPECT_FALSE(pano.ViewPort()->isHidden());
}

} // namespace
