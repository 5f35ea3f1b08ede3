// Overlay settings, placement, the radar's wedge and the controller's regions.

#include "PanoTestSupport.h"
#include "Panorama.h"

#include <QMouseEvent>
#include <QPainter>
#include <ostream>
#include <vector>

namespace {

// Counts the settings' change notifications.
struct SettingsProbe
{
    // Declared before settings so the panorama exists when settings is constructed from its
    // address, since members are initialised in declaration order.
    TPanorama3D pano;
    TPanoControlSettings settings{&pano, TPanoPlacement::TopRight};
    // Number of OnChange calls seen since the handler was attached.
    int changes = 0;
    SettingsProbe()
    {
        // Attached in the constructor body, after settings is built, so only setter calls made by
        // a test are counted.
        settings.OnChange = [this](TPanoControlSettings*) { ++changes; };
    }
};

TEST(PanoControlSettings, Defaults)
{
    SettingsProbe p;
    EXPECT_EQ(p.settings.Placement(), TPanoPlacement::TopRight);
    // Placement equals the placement given to the constructor, and PlacementStored is expected to
    // be false in that state.
    EXPECT_FALSE(p.settings.PlacementStored());
    EXPECT_EQ(p.settings.OffsetX(), 32);
    EXPECT_EQ(p.settings.OffsetY(), 32);
    EXPECT_EQ(p.settings.Size(), 72);
    EXPECT_TRUE(p.settings.Visible());
    // The panorama's own overlays start with the radar at TopRight and the controller at
    // BottomRight, separate from the probe's settings object.
    EXPECT_EQ(p.pano.Radar()->Placement(), TPanoPlacement::TopRight);
    EXPECT_EQ(p.pano.Controller()->Placement(), TPanoPlacement::BottomRight);
}

// One setter check: apply calls a single setter, read fetches the affected property as an int,
// stored is the value expected back, and changes is the expected number of OnChange calls.
struct SetterCase
{
    const char* name;
    void (*apply)(TPanoControlSettings&);
    int (*read)(const TPanoControlSettings&);
    int stored;
    int changes;
};

// Gives gtest a readable parameter in failure messages.
std::ostream& operator<<(std::ostream& os, const SetterCase& c)
{
    return os << c.name;
}

class SettingsSetters : public ::testing::TestWithParam<SetterCase>
{
};

// Each case starts from fresh defaults (size 72, offsets 32, visible, TopRight). A setter given
// the current value must fire no notification, and a clamped value that differs from the old one
// still counts as one change.
TEST_P(SettingsSetters, ClampAndNotifyOnlyChanges)
{
    SettingsProbe p;
    GetParam().apply(p.settings);
    EXPECT_EQ(GetParam().read(p.settings), GetParam().stored);
    EXPECT_EQ(p.changes, GetParam().changes);
}

int ReadSize(const TPanoControlSettings& s)
{
    return s.Size();
}
int ReadOffsetX(const TPanoControlSettings& s)
{
    return s.OffsetX();
}
int ReadOffsetY(const TPanoControlSettings& s)
{
    return s.OffsetY();
}
// The bool converts to 1 or 0, so visibility fits the int-based SetterCase.
int ReadVisible(const TPanoControlSettings& s)
{
    return s.Visible();
}
int ReadPlacement(const TPanoControlSettings& s)
{
    return int(s.Placement());
}

// Worked example: SetSize(20) is below the minimum and is stored as 48, which differs from 72, so
// one notification fires. SetOffsetX(-5) is stored as 0. The final lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Panorama, SettingsSetters,
    ::testing::Values(
        SetterCase{"SizeClampsTo48", [](TPanoControlSettings& s) { s.SetSize(20); }, ReadSize, 48,
                   1},
        SetterCase{"SizeSame", [](TPanoControlSettings& s) { s.SetSize(72); }, ReadSize, 72, 0},
        SetterCase{"SizeLarger", [](TPanoControlSettings& s) { s.SetSize(100); }, ReadSize, 100, 1},
        SetterCase{"OffsetXClampsTo0", [](TPanoControlSettings& s) { s.SetOffsetX(-5); },
                   ReadOffsetX, 0, 1},
        SetterCase{"OffsetXSame", [](TPanoControlSettings& s) { s.SetOffsetX(32); }, ReadOffsetX,
                   32, 0},
        SetterCase{"OffsetYClampsTo0", [](TPanoControlSettings& s) { s.SetOffsetY(-1); },
                   ReadOffsetY, 0, 1},
        SetterCase{"OffsetY", [](TPanoControlSettings& s) { s.SetOffsetY(7); }, ReadOffsetY, 7, 1},
        SetterCase{"VisibleOff", [](TPanoControlSettings& s) { s.SetVisible(false); }, ReadVisible,
                   0, 1},
        SetterCase{"VisibleSame", [](TPanoControlSettings& s) { s.SetVisible(true); }, ReadVisible,
                   1, 0},
        SetterCase{"PlacementSame",
                   [](TPanoControlSettings& s) { s.SetPlacement(TPanoPlacement::TopRight); },
                   ReadPlacement, int(TPanoPlacement::TopRight), 0},
        SetterCase{"PlacementNew",
                   [](TPanoControlSettings& s) { s.SetPlacement(TPanoPlacement::CenterLeft); },
                   ReadPlacement, int(TPanoPlacement::CenterLeft), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Assign copies every property, including the source's default placement (BottomLeft here). The
// expected count of zero shows that it does not go through OnChange.
TEST(PanoControlSettings, AssignCopiesWithoutNotifying)
{
    SettingsProbe p;
    TPanoControlSettings source(&p.pano, TPanoPlacement::BottomLeft);
    source.SetPlacement(TPanoPlacement::CenterRight);
    source.SetOffsetX(5);
    source.SetOffsetY(6);
    source.SetSize(90);
    source.SetVisible(false);
    p.settings.Assign(&source);
    EXPECT_EQ(p.changes, 0);
    EXPECT_EQ(p.settings.DefaultPlacement(), TPanoPlacement::BottomLeft);
    EXPECT_EQ(p.settings.Placement(), TPanoPlacement::CenterRight);
    EXPECT_EQ(p.settings.OffsetX(), 5);
    EXPECT_EQ(p.settings.OffsetY(), 6);
    EXPECT_EQ(p.settings.Size(), 90);
    EXPECT_FALSE(p.settings.Visible());
}

// Assign accepts only another TPanoControlSettings. A null pointer and an unrelated TPersistent
// subclass both throw EConvertError.
TEST(PanoControlSettings, AssignFromAnythingElseFails)
{
    SettingsProbe p;
    try {
        p.settings.Assign(nullptr);
        FAIL() << "no exception";
    } catch (const core::EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a nil to a TPanoControlSettings");
    }
    // A minimal TPersistent subclass with ClassName overridden, used as a source of the wrong
    // type.
    class TOther : public TPersistent
    {
    public:
        QString ClassName() const override { return QStringLiteral("TOther"); }
    } other;
    EXPECT_THROW(p.settings.Assign(&other), core::EConvertError);
    // The failed Assign leaves the default size of 72 in place.
    EXPECT_EQ(p.settings.Size(), 72);
}

struct PlacementCase
{
    TPanoPlacement placement;
    QRectF rect;
};

std::ostream& operator<<(std::ostream& os, const PlacementCase& c)
{
    return os << "placement " << int(c.placement);
}

class Placement : public ::testing::TestWithParam<PlacementCase>
{
};

// Each expected rectangle follows from the 400x300 view, 32-pixel offsets and 72-pixel size. Right
// x = 400 - 32 - 72 = 296, centred x = (400 - 72) / 2 = 164, centred y = (300 - 72) / 2 = 114, and
// bottom y = 300 - 32 - 72 = 196.
TEST_P(Placement, At400x300)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 400, 300);
    pano.Radar()->SetPlacement(GetParam().placement);
    EXPECT_EQ(pano.GetControlRect(pano.Radar()), GetParam().rect);
    // These rectangles are all whole numbers, so the widget's integer geometry matches them
    // exactly.
    EXPECT_EQ(QRectF(pano.RadarControl()->geometry()), GetParam().rect); // realigned at once
}

INSTANTIATE_TEST_SUITE_P(
    Panorama, Placement,
    ::testing::Values(PlacementCase{TPanoPlacement::TopLeft, QRectF(32, 32, 72, 72)},
                      PlacementCase{TPanoPlacement::TopCenter, QRectF(164, 32, 72, 72)},
                      PlacementCase{TPanoPlacement::TopRight, QRectF(296, 32, 72, 72)},
                      PlacementCase{TPanoPlacement::CenterLeft, QRectF(32, 114, 72, 72)},
                      PlacementCase{TPanoPlacement::CenterRight, QRectF(296, 114, 72, 72)},
                      PlacementCase{TPanoPlacement::BottomLeft, QRectF(32, 196, 72, 72)},
                      PlacementCase{TPanoPlacement::BottomCenter, QRectF(164, 196, 72, 72)},
                      PlacementCase{TPanoPlacement::BottomRight, QRectF(296, 196, 72, 72)}));

// With size 49 the centred coordinates land on halves: (400 - 49) / 2 = 175.5 and (300 - 49) / 2 =
// 125.5. Bottom y is 300 - 32 - 49 = 219.
TEST(Placement, CentredAxesUseFloatingPoint)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 400, 300);
    pano.Controller()->SetPlacement(TPanoPlacement::BottomCenter);
    pano.Controller()->SetSize(49);
    EXPECT_EQ(pano.GetControlRect(pano.Controller()), QRectF(175.5, 219, 49, 49));
    pano.Controller()->SetPlacement(TPanoPlacement::CenterLeft);
    EXPECT_EQ(pano.GetControlRect(pano.Controller()), QRectF(32, 125.5, 49, 49));
    // The widget goes to whole pixels, halves to even.
    EXPECT_EQ(pano.ControllerControl()->geometry(), QRect(32, 126, 49, 49));
    // At 302 high the centred y becomes (302 - 49) / 2 = 126.5, which also rounds to the even 126,
    // so the widget stays put.
    panotest::ShowAt(pano, 402, 302);
    EXPECT_EQ(pano.ControllerControl()->geometry(), QRect(32, 126, 49, 49));
}

TEST(Placement, DefaultOverlaysAt400x300)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 400, 300);
    // A QRect built from two corners includes both of them, so 296..367 spans the 72 pixels of the
    // default size.
    EXPECT_EQ(pano.RadarControl()->geometry(), QRect(QPoint(296, 32), QPoint(367, 103)));
    EXPECT_EQ(pano.ControllerControl()->geometry(), QRect(QPoint(296, 196), QPoint(367, 267)));
}

TEST(Placement, VisibilityFollowsTheLastRealignment)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 400, 300);
    EXPECT_FALSE(pano.RadarControl()->isHidden());
    // A separate settings object with visibility off, copied into the radar by SetRadar.
    TPanoControlSettings hidden(&pano, TPanoPlacement::TopRight);
    hidden.SetVisible(false);
    pano.SetRadar(&hidden);
    EXPECT_FALSE(pano.Radar()->Visible());
    EXPECT_FALSE(pano.RadarControl()->isHidden()); // an Assign waits for the next realignment
    // Resizing forces a realignment, which now applies the hidden flag.
    panotest::ShowAt(pano, 420, 300);
    EXPECT_TRUE(pano.RadarControl()->isHidden());
    pano.Radar()->SetVisible(true); // a change realigns at once
    EXPECT_FALSE(pano.RadarControl()->isHidden());
    pano.Controller()->SetVisible(false);
    EXPECT_TRUE(pano.ControllerControl()->isHidden());
}

// heading and width are in degrees; start is the expected angle of the wedge's first edge.
struct WedgeCase
{
    double heading;
    double width;
    double start;
};

std::ostream& operator<<(std::ostream& os, const WedgeCase& c)
{
    return os << "heading " << c.heading << " width " << c.width;
}

class RadarWedge : public ::testing::TestWithParam<WedgeCase>
{
};

// The expected values follow start = (270 + heading - width / 2) mod 360, where 270 is straight up
// on screen. Heading 10 and width 100 give 270 + 10 - 50 = 230. Heading 350 and width 60 give 590
// - 360 = 230.
TEST_P(RadarWedge, StartAngle)
{
    EXPECT_DOUBLE_EQ(TPanoRadar::WedgeStart(GetParam().heading, GetParam().width),
                     GetParam().start);
}

INSTANTIATE_TEST_SUITE_P(Panorama, RadarWedge,
                         ::testing::Values(WedgeCase{0, 60, 240}, WedgeCase{90, 60, 330},
                                           WedgeCase{180, 60, 60}, WedgeCase{120, 60, 0},
                                           WedgeCase{10, 100, 230}, WedgeCase{350, 60, 230}));

TEST(Radar, WedgeAtHeadingZeroPointsStraightUp)
{
    // A 72-pixel box centred on (36,36), matching the radar's default size.
    const QRectF r(0, 0, 72, 72);
    const QPainterPath wedge = TPanoRadar::WedgePath(r, 0, 60);
    const QPointF c = r.center();
    EXPECT_TRUE(wedge.contains(c + QPointF(0, -20)));
    // Its edges are at 240 and 300 degrees on screen (clockwise from +x).
    auto at = [&](double deg, double radius) {
        const double a = deg * M_PI / 180;
        return c + QPointF(std::cos(a) * radius, std::sin(a) * radius);
    };
    // Points one to three degrees either side of each edge check both where the edges lie and
    // which way the wedge sweeps.
    EXPECT_TRUE(wedge.contains(at(241, 20)));
    EXPECT_TRUE(wedge.contains(at(299, 20)));
    EXPECT_FALSE(wedge.contains(at(237, 20)));
    EXPECT_FALSE(wedge.contains(at(303, 20)));
    // Straight down from the centre is the opposite side, so it is outside the wedge.
    EXPECT_FALSE(wedge.contains(c + QPointF(0, 20)));
    EXPECT_FALSE(wedge.contains(c + QPointF(0, -3)));  // inside the inner radius 6
    EXPECT_FALSE(wedge.contains(c + QPointF(0, -31))); // beyond the outer radius 30
}

// The image is filled transparent first, so pixels the widget leaves unpainted keep alpha 0 and
// the overlay's own translucency can be read back.
QImage Grab(QWidget* w)
{
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren); // no window background
    return img;
}

TEST(Radar, PaintsDiscStandpointRimAndWedge)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 400, 300);
    // Heading 90 puts the wedge's start at 330, so it spans 330 through 30 degrees and is centred
    // on +x. That is why the pixel 20 to the right is white.
    pano.SetCameraY(90);
    const QImage img = Grab(pano.RadarControl());
    const QPointF c(36, 36);
    EXPECT_EQ(img.pixel(36, 36), qRgb(255, 255, 255));      // standpoint
    EXPECT_EQ(img.pixel(36 + 20, 36), qRgb(255, 255, 255)); // wedge to the right
    const QRgb up = img.pixel(36, 36 - 20);
    EXPECT_EQ(qAlpha(up), 128); // black at half opacity elsewhere
    EXPECT_EQ(qRed(up), 0);
    EXPECT_EQ(img.pixel(36, 3), qRgb(255, 255, 255)); // the rim at radius 33
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);            // outside the disc
}

// With a 72-pixel side and centre 36, the arrow squares are 18 wide (a quarter of the side) and
// centred 25.2 from the middle (0.35 of the side). The centre square is 25.2 wide. Indices 0 to 4
// are up, down, left, right and centre.
TEST(Controller, RegionRectangles)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 400, 300);
    const TPanoController* c = pano.ControllerControl();
    ASSERT_EQ(c->size(), QSize(72, 72));
    EXPECT_EQ(c->GetRegionRect(0), QRectF(27, 36 - 25.2 - 9, 18, 18));
    EXPECT_EQ(c->GetRegionRect(1), QRectF(27, 36 + 25.2 - 9, 18, 18));
    EXPECT_EQ(c->GetRegionRect(2), QRectF(36 - 25.2 - 9, 27, 18, 18));
    EXPECT_EQ(c->GetRegionRect(3), QRectF(36 + 25.2 - 9, 27, 18, 18));
    EXPECT_EQ(c->GetRegionRect(4), QRectF(36 - 12.6, 36 - 12.6, 25.2, 25.2));
}

struct HitCase
{
    QPointF point;
    int region;
};

std::ostream& operator<<(std::ostream& os, const HitCase& c)
{
    return os << "at " << c.point.x() << "," << c.point.y();
}

class ControllerHit : public ::testing::TestWithParam<HitCase>
{
};

// RegionAt grows each rectangle by 5 pixels on every side before testing it. The up square spans x
// 27..45, so x 23 is inside the grown range 22..50 and x 21 is not. -1 means no region.
TEST_P(ControllerHit, InflatedByFive)
{
    TPanorama3D pano;
    panotest::ShowAt(pano, 400, 300);
    EXPECT_EQ(pano.ControllerControl()->RegionAt(GetParam().point), GetParam().region);
}

// For (36,23), the up square's y range 1.8..19.8 grows to end at 24.8, and the centre's range
// 23.4..48.6 grows to start at 18.4. Both contain y 23, so index 0 is returned.
INSTANTIATE_TEST_SUITE_P(
    Panorama, ControllerHit,
    ::testing::Values(HitCase{{36, 10.8}, 0}, HitCase{{36, 61.2}, 1}, HitCase{{10.8, 36}, 2},
                      HitCase{{61.2, 36}, 3}, HitCase{{36, 36}, 4}, HitCase{{23, 10.8}, 0},
                      HitCase{{21, 10.8}, -1}, HitCase{{5, 5}, -1},
                      // the inflated up arrow overlaps the centre's: first wins
                      HitCase{{36, 23}, 0}));

class ControllerInput : public ::testing::Test
{
protected:
    // Animation is turned off and a photo is loaded before each test. ShowAt lays the controller
    // out at its default 72 pixels, so the region coordinates from RegionRectangles apply.
    void SetUp() override
    {
        pano.SetAutoAnimate(false);
        panotest::ShowAt(pano, 400, 300);
        pano.SetBitmap(panotest::CodedPhoto(64, 32));
    }
    // Sends a press and then a release at p in controller coordinates. The release reports no
    // buttons still held, as a real click would.
    void Click(QPointF p, Qt::MouseButton b = Qt::LeftButton)
    {
        QWidget* c = pano.ControllerControl();
        QMouseEvent press(QEvent::MouseButtonPress, p, c->mapToGlobal(p), b, b, Qt::NoModifier);
        QCoreApplication::sendEvent(c, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, c->mapToGlobal(p), b, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(c, &release);
    }
    TPanorama3D pano;
};

// Each click starts an animated move, and advancing 1100 ms lets it finish before the camera is
// read. Up raises CameraX by 45 and down brings it back. Left turns CameraY from its starting 270
// to 180, and right returns it to 270.
TEST_F(ControllerInput, ArrowsMoveTheView)
{
    Click({23, 10.8}); // 4 pixels left of the up arrow's square
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraX(), 45, 1e-3);
    Click({36, 61.2});
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraX(), 0, 1e-3);
    Click({10.8, 36});
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraY(), 180, 1e-3);
    Click({61.2, 36});
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraY(), 270, 1e-3);
}

TEST_F(ControllerInput, MissesAndOtherButtonsDoNothing)
{
    Click({21, 10.8}); // 6 pixels outside
    Click({36, 10.8}, Qt::RightButton);
    panotest::AdvanceAnimations(pano, 1100);
    // These are the camera's starting values, so neither the missed left click nor the right click
    // on the up arrow moved it.
    EXPECT_FLOAT_EQ(pano.CameraX(), 0);
    EXPECT_FLOAT_EQ(pano.CameraY(), 270);
}

TEST_F(ControllerInput, CentreTogglesAutoplay)
{
    // Each click on the centre region flips Playing.
    Click({36, 36});
    EXPECT_TRUE(pano.Playing());
    Click({36, 36});
    EXPECT_FALSE(pano.Playing());
}

// Samples the painted pad of a 200-pixel controller.
class ControllerPaint : public ::testing::Test
{
protected:
    // At 200 pixels on a 600x600 view, the controller's centre is (100,100). Arrow positions scale
    // from the 72-pixel layout, so they sit 0.35 × 200 = 70 pixels from the centre.
    void SetUp() override
    {
        pano.SetAutoAnimate(false);
        panotest::ShowAt(pano, 600, 600);
        pano.Controller()->SetSize(200);
    }
    TPanorama3D pano;
};

TEST_F(ControllerPaint, PadBrightensWhileHot)
{
    TPanoController* c = pano.ControllerControl();
    const QPoint pad(100, 150); // between the centre button and the down arrow
    // The pad is black at alpha 128 (half of 255) by default and 204 (80 percent) while hot. An
    // enter event sets IsHot and a leave event clears it.
    EXPECT_EQ(qAlpha(Grab(c).pixel(pad)), 128);
    QEnterEvent enter(QPointF(100, 150), QPointF(100, 150), c->mapToGlobal(QPointF(100, 150)));
    QCoreApplication::sendEvent(c, &enter);
    EXPECT_TRUE(c->IsHot());
    EXPECT_EQ(qAlpha(Grab(c).pixel(pad)), 204);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(c, &leave);
    EXPECT_FALSE(c->IsHot());
    EXPECT_EQ(qAlpha(Grab(c).pixel(pad)), 128);
}

TEST_F(ControllerPaint, ChevronsAndPlayPause)
{
    TPanoController* c = pano.ControllerControl();
    const QImage img = Grab(c);
    // The up chevron's apex is black; the notch beneath it shows the pad.
    EXPECT_EQ(img.pixel(100, 20), qRgb(0, 0, 0));
    EXPECT_EQ(qAlpha(img.pixel(100, 32)), 128);
    EXPECT_EQ(img.pixel(100, 180), qRgb(0, 0, 0)); // down chevron's apex
    EXPECT_EQ(img.pixel(20, 100), qRgb(0, 0, 0));  // left
    EXPECT_EQ(img.pixel(180, 100), qRgb(0, 0, 0)); // right
    // Play: the triangle is cut out of the disc, so its middle shows the pad.
    EXPECT_EQ(qAlpha(img.pixel(100, 100)), 128);
    EXPECT_EQ(img.pixel(100, 75), qRgb(0, 0, 0)); // disc above the triangle
    // Pause: the gap between the bars is disc, the bars are cut out.
    pano.SetBitmap(panotest::CodedPhoto(64, 32));
    pano.Play();
    const QImage paused = Grab(c);
    // While playing, the centre shows pause. (100,100) lies in the gap between the bars and is
    // black disc, while (90,100) falls in a cut-out bar.
    EXPECT_EQ(paused.pixel(100, 100), qRgb(0, 0, 0));
    EXPECT_EQ(qAlpha(paused.pixel(90, 100)), 128);
    pano.Stop();
}

} // namespace
