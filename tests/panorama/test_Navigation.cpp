// Dragging, wheel, pinch, right-click zoom, keys, animated moves and autoplay.

#include "PanoTestSupport.h"
#include "Panorama.h"

#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QTest>
#include <QWheelEvent>
#include <ostream>

namespace {

// A control with a photo, not playing, and a clock of the test's own for the drag.
class Navigation : public ::testing::Test
{
protected:
    // Autoplay is off so the heading holds still, and the kinetic clock is replaced by now, so
    // pointer speeds depend only on the time the test adds between events.
    void SetUp() override
    {
        pano.SetAutoAnimate(false);
        panotest::ShowAt(pano, 400, 300);
        pano.SetBitmap(panotest::CodedPhoto(128, 64));
        pano.AniCalculations()->SetClock([this] { return now; });
    }

    void Send(QEvent::Type type, Qt::MouseButton button, QPointF pos)
    {
        // Qt reports the buttons held after the event, so a release holds none; moves here pass
        // NoButton and so hold none either, and the drag tests expect the press alone to carry the
        // drag.
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent ev(type, pos, pano.ViewPort()->mapToGlobal(pos), button, buttons,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(pano.ViewPort(), &ev);
    }

    // The 500 ms rests make the speed measured over the last stretch zero, so the release leaves
    // the camera exactly where the drag put it, with no glide.
    void Drag(QPointF from, QPointF to)
    {
        Send(QEvent::MouseButtonPress, Qt::LeftButton, from);
        now += 500;
        Send(QEvent::MouseMove, Qt::NoButton, to);
        now += 500; // resting before release: no glide
        Send(QEvent::MouseButtonRelease, Qt::LeftButton, to);
    }

    TPanorama3D pano;
    // Starts above zero so that the first time differences are not measured from the clock's
    // origin.
    qint64 now = 1000;
};

// delta is in viewport units; heading (CameraY) and pitch (CameraX) are the expected degrees after
// the drag.
struct DragCase
{
    QPointF delta;
    float heading;
    float pitch;
};

std::ostream& operator<<(std::ostream& os, const DragCase& c)
{
    return os << "drag " << c.delta.x() << "," << c.delta.y();
}

class DragTurns : public Navigation, public ::testing::WithParamInterface<DragCase>
{
};

// The view follows the pointer as a grabbed photo would: pulling it left turns
// the view right; one unit of movement is a tenth of a degree.
TEST_P(DragTurns, OneUnitIsATenthOfADegree)
{
    const QPointF from(300, 150);
    Drag(from, from + GetParam().delta);
    EXPECT_NEAR(pano.CameraY(), GetParam().heading, 1e-3);
    EXPECT_NEAR(pano.CameraX(), GetParam().pitch, 1e-3);
    EXPECT_FALSE(pano.AniCalculations()->Down());
    EXPECT_FALSE(pano.AniCalculations()->Scrolling());
    EXPECT_FALSE(pano.ViewPort()->Scrolling());
    EXPECT_EQ(pano.ViewPort()->cursor().shape(), Qt::ArrowCursor);
}

// From the start heading of 270: delta -100 gives 270 + 10 = 280, +100 gives 260, a downward 50
// gives pitch 5, an upward 50 gives -5 shown as 355, and -1000 gives 370, wrapped to 10.
INSTANTIATE_TEST_SUITE_P(Panorama, DragTurns,
                         ::testing::Values(DragCase{{-100, 0}, 280, 0}, DragCase{{100, 0}, 260, 0},
                                           DragCase{{0, 50}, 270, 5}, DragCase{{0, -50}, 270, 355},
                                           DragCase{{-1000, 0}, 10, 0}));

// The press alone sets the move cursor and Down; the first move of 10 units starts the viewport's
// scrolling.
TEST_F(Navigation, DragShowsTheMoveCursorWhilePressed)
{
    Send(QEvent::MouseButtonPress, Qt::LeftButton, {100, 100});
    EXPECT_EQ(pano.ViewPort()->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_TRUE(pano.AniCalculations()->Down());
    now += 10;
    Send(QEvent::MouseMove, Qt::NoButton, {90, 100});
    EXPECT_TRUE(pano.ViewPort()->Scrolling());
    EXPECT_TRUE(pano.AniCalculations()->Shown());
}

TEST_F(Navigation, FlickGlidesOnAndStops)
{
    pano::TAniCalculations* calc = pano.AniCalculations();
    Send(QEvent::MouseButtonPress, Qt::LeftButton, {300, 150});
    // Three moves of 10 units, 10 ms apart: 30 units, or 3 degrees, at 1000 units per second.
    for (int x = 290; x >= 270; x -= 10) {
        now += 10;
        Send(QEvent::MouseMove, Qt::NoButton, QPointF(x, 150));
    }
    Send(QEvent::MouseButtonRelease, Qt::LeftButton, {270, 150});
    EXPECT_NEAR(pano.CameraY(), 273, 1e-3);
    ASSERT_TRUE(calc->Animating());
    EXPECT_TRUE(pano.ViewPort()->Scrolling());
    float last = pano.CameraY();
    float lastStep = 1e9f;
    int ticks = 0;
    // The cap of 1000 ticks keeps a glide that never stops from hanging the test.
    while (calc->Animating() && ticks < 1000) {
        now += 16;
        calc->Tick();
        const float step = pano.CameraY() - last;
        EXPECT_GT(step, 0);                // keeps turning the same way...
        EXPECT_LE(step, lastStep + 1e-4f); // ...ever slower
        lastStep = step;
        last = pano.CameraY();
        ++ticks;
    }
    EXPECT_FALSE(calc->Animating());
    EXPECT_FALSE(pano.ViewPort()->Scrolling());
    // 1000 units/s decaying with a 0.35 s time constant glide about 350 units.
    EXPECT_NEAR(pano.CameraY(), 273 + 35, 1.0);
}

// A hand lets go a little after its last move: mouse events as a real mouse
// sends them (a move every 8 ms, each with its time stamp) glide after a
// release 10 or 30 ms later, on and on in the drag's direction. Whether the
// events are handled as they come (the clock runs with them) or together
// after a busy frame (the clock stands) makes no difference.
struct ReleaseCase
{
    qint64 rest;
    bool clockRuns;
    bool glides;
};

std::ostream& operator<<(std::ostream& os, const ReleaseCase& c)
{
    return os << "release " << c.rest << " ms after the last move"
              << (c.clockRuns ? "" : ", events handled together");
}

class RealMouseRelease : public Navigation, public ::testing::WithParamInterface<ReleaseCase>
{
protected:
    // A real mouse reports no button on a move but the left one held; the timestamp lets the
    // control date each sample by the event rather than by its clock.
    void SendAt(QEvent::Type type, QPointF pos, quint64 stamp)
    {
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent ev(type, pos, pano.ViewPort()->mapToGlobal(pos),
                       type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                       Qt::NoModifier);
        ev.setTimestamp(stamp);
        QCoreApplication::sendEvent(pano.ViewPort(), &ev);
    }
};

TEST_P(RealMouseRelease, GlidesOnWhenReleasedAsAHandDoes)
{
    const ReleaseCase c = GetParam();
    pano::TAniCalculations* calc = pano.AniCalculations();
    // Kept apart from now: with clockRuns false, now stays at 1000 and only these stamps separate
    // the samples.
    quint64 stamp = 7'000'000; // the window system's clock, not the control's
    const auto advance = [&](qint64 ms) {
        stamp += quint64(ms);
        if (c.clockRuns)
            now += ms;
    };
    SendAt(QEvent::MouseButtonPress, {300, 150}, stamp);
    double x = 300;
    // 15 moves of 5 units give 75 units, which at a tenth of a degree each is the 7.5 degrees
    // checked after the release.
    for (int move = 0; move < 15; ++move) { // 5 units every 8 ms: 625 units/s
        advance(8);
        SendAt(QEvent::MouseMove, {x -= 5, 150}, stamp);
    }
    advance(c.rest);
    SendAt(QEvent::MouseButtonRelease, {x, 150}, stamp);
    const float released = pano.CameraY();
    EXPECT_NEAR(released, 270 + 7.5, 1e-3); // 75 units dragged
    ASSERT_EQ(calc->Animating(), c.glides);
    if (!c.glides)
        return;
    for (int tick = 0; tick < 1000 && calc->Animating(); ++tick) {
        now += 16;
        calc->Tick();
    }
    EXPECT_FALSE(calc->Animating());
    // The mean speed of the last 100 ms, the rest included, decays with a
    // 0.35 s time constant until it is slow enough to stop.
    const double speed = 625.0 * (100 - c.rest) / 100;
    const double glide = (speed - pano::TAniCalculations::kStopVelocity) * 0.35;
    // The factor 0.1 turns glided units into degrees.
    EXPECT_NEAR(pano.CameraY() - released, glide * 0.1, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Panorama, RealMouseRelease,
                         ::testing::Values(ReleaseCase{10, true, true}, ReleaseCase{30, true, true},
                                           ReleaseCase{10, false, true},
                                           ReleaseCase{30, false, true},
                                           ReleaseCase{150, true, false}));

TEST_F(Navigation, PressCatchesAGlide)
{
    pano::TAniCalculations* calc = pano.AniCalculations();
    // 20 units in 10 ms is fast enough to start a glide on release.
    Send(QEvent::MouseButtonPress, Qt::LeftButton, {300, 150});
    now += 10;
    Send(QEvent::MouseMove, Qt::NoButton, {280, 150});
    Send(QEvent::MouseButtonRelease, Qt::LeftButton, {280, 150});
    ASSERT_TRUE(calc->Animating());
    now += 50;
    calc->Tick();
    // A new press while gliding stops the glide at once; the later tick must not move the camera.
    Send(QEvent::MouseButtonPress, Qt::LeftButton, {200, 150});
    EXPECT_FALSE(calc->Animating());
    const float held = pano.CameraY();
    now += 100;
    calc->Tick();
    EXPECT_FLOAT_EQ(pano.CameraY(), held);
}

TEST_F(Navigation, LeavingWhilePressedEndsTheDrag)
{
    Send(QEvent::MouseButtonPress, Qt::LeftButton, {300, 150});
    now += 500;
    Send(QEvent::MouseMove, Qt::NoButton, {250, 150});
    now += 500;
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(pano.ViewPort(), &leave);
    EXPECT_FALSE(pano.AniCalculations()->Down());
    // 50 units dragged give 5 degrees on top of 270; the 500 ms rest before leaving means no
    // glide.
    EXPECT_NEAR(pano.CameraY(), 275, 1e-3);
}

// Records the notifications of a bare kinetic calculation.
class RecordingCalculations : public pano::TAniCalculations
{
public:
    // No owner, and a clock of its own starting at 0, so the tests set time by writing now.
    RecordingCalculations() : TAniCalculations(nullptr)
    {
        SetClock([this] { return now; });
    }
    qint64 now = 0;
    std::string log;

protected:
    // The three hooks append to log, so a test can check their order and that each fired once.
    void DoStart() override { log += "start "; }
    void DoChanged() override { log += "changed "; }
    void DoStop() override { log += "stop "; }
};

TEST(AniCalculations, SlowDragStartsChangesAndStops)
{
    RecordingCalculations calc;
    // Down at (10,10) then a move to (4,13) is -6 and +3; the viewport moves against the pointer,
    // from (50,50) to (56,47).
    calc.SetViewportPosition({50, 50});
    calc.MouseDown(10, 10);
    EXPECT_TRUE(calc.Down());
    EXPECT_FALSE(calc.Moved());
    calc.now = 200;
    calc.MouseMove(10, 10); // no movement, no notification
    calc.MouseMove(4, 13);
    EXPECT_TRUE(calc.Moved());
    EXPECT_EQ(calc.ViewportPosition(), QPointF(56, 47));
    calc.now = 900;
    // 700 ms after the last move the speed is low, so the release stops without a glide.
    calc.MouseUp(4, 13);
    EXPECT_FALSE(calc.Down());
    EXPECT_TRUE(calc.LowVelocity());
    EXPECT_FALSE(calc.Animating());
    EXPECT_EQ(calc.log, "start changed stop ");
}

TEST(AniCalculations, TrackingOneAxisAndNoAnimation)
{
    RecordingCalculations calc;
    // Only the horizontal axis follows the pointer: the move of (-30,40) becomes a viewport
    // position of (30,0).
    calc.SetTouchTracking(true, false);
    calc.SetAnimation(false);
    calc.MouseDown(0, 0);
    calc.now = 10;
    calc.MouseMove(-30, 40);
    calc.MouseUp(-30, 40); // fast, but without animation no glide
    EXPECT_EQ(calc.ViewportPosition(), QPointF(30, 0));
    EXPECT_FALSE(calc.Animating());
    EXPECT_EQ(calc.log, "start changed stop ");
}

// The release speed is the mean over the drag's last stretch, not its last
// step; averaging (touch) takes a longer stretch.
TEST(AniCalculations, ReleaseSpeedIsTheMeanOverTheLastStretch)
{
    struct Case
    {
        bool averaging;
        qint64 rest; // ms between the last move and the release
        double speed;
    };
    // 10 units every 10 ms for 200 ms, then 2 units in the last 10 ms.
    const Case cases[] = {
        {false, 0, 92 / 0.1},   // 92 units in the last 100 ms, not 2 in 10
        {true, 0, 142 / 0.15},  // 142 units in the last 150 ms
        {false, 50, 42 / 0.1},  // the pause counts: 42 units in 100 ms
        {false, 100, 0},        // rested a whole stretch: no speed
        {true, 100, 42 / 0.15}, // the longer stretch still reaches the motion
    };
    for (const Case& c : cases) {
        // A fresh calculation for each case, so no samples carry over from the one before.
        RecordingCalculations calc;
        calc.SetAveraging(c.averaging);
        calc.MouseDown(1000, 0);
        double x = 1000;
        for (int step = 1; step <= 20; ++step) {
            calc.now += 10;
            calc.MouseMove(x -= 10, 0);
        }
        calc.now += 10;
        calc.MouseMove(x -= 2, 0);
        calc.now += c.rest;
        calc.MouseUp(x, 0);
        // The distance is divided by the stretch's length, pause included, not by the time spent
        // moving.
        EXPECT_NEAR(calc.CurrentVelocity().x(), c.speed, 1e-6) << c.averaging << " rest " << c.rest;
    }
}

// Pointer samples take their events' times: events that queued behind a
// busy frame are handled together, yet were made apart.
TEST(AniCalculations, SamplesTakeTheirEventsTimes)
{
    RecordingCalculations calc;
    // The times come from the event arguments while calc.now stays 0: 20 units in 30 ms, about 667
    // units/s, which is enough to glide.
    calc.MouseDown(100, 0, 5000);
    calc.MouseMove(90, 0, 5010);
    calc.MouseMove(80, 0, 5020);
    calc.MouseUp(80, 0, 5030);
    EXPECT_NEAR(calc.CurrentVelocity().x(), 20 / 0.03, 1e-6);
    EXPECT_TRUE(calc.Animating());
}

TEST(Panorama, DestroyedWhileMovingGlidingAndPlaying)
{
    QWidget parent;
    auto* p = new TPanorama3D(&parent);
    p->SetBitmap(panotest::CodedPhoto(64, 32)); // plays
    p->MoveLeft();
    // The viewport handlers are called directly, with no sender, to start a drag and a glide while
    // MoveLeft animates and the photo plays.
    p->ViewportMouseDown(nullptr, Qt::LeftButton, {}, 100, 100);
    p->ViewportMouseMove(nullptr, {}, 50, 100);
    p->ViewportMouseUp(nullptr, Qt::LeftButton, {}, 50, 100);
    delete p;
    // Posted events, deferred deletions among them, are flushed before the check; findChildren
    // searches the whole tree, so nothing at all may remain under parent.
    panotest::AdvanceAnimations(parent, 100);
    EXPECT_TRUE(parent.findChildren<QObject*>().isEmpty());
}

TEST(PanScrollCalculations, OwnerMustBeAPanorama)
{
    QObject other;
    try {
        // Any owner that is not a panorama is refused with the message ArgumentInvalid; a null
        // owner is refused as well.
        TPanScrollCalculations calc(&other);
        FAIL() << "no exception";
    } catch (const core::EArgumentException& e) {
        EXPECT_EQ(e.Message(), "ArgumentInvalid");
    }
    EXPECT_THROW(TPanScrollCalculations(nullptr), core::EArgumentException);
    TPanorama3D pano;
    TPanScrollCalculations calc(&pano);
    EXPECT_EQ(calc.Viewer(), &pano);
}

TEST(PanScrollCalculations, ConfiguredForFreeInertialPanning)
{
    TPanorama3D pano;
    // The calculation a panorama makes for itself follows both axes, glides, and neither bounces
    // at bounds nor shows itself automatically.
    const pano::TAniCalculations* calc = pano.AniCalculations();
    EXPECT_TRUE(calc->TouchTrackingHorizontal());
    EXPECT_TRUE(calc->TouchTrackingVertical());
    EXPECT_TRUE(calc->Animation());
    EXPECT_FALSE(calc->BoundsAnimation());
    EXPECT_FALSE(calc->AutoShowing());
    EXPECT_EQ(calc->UpdateCount(), 0);
}

struct WheelCase
{
    float zoom;
    int delta;
    float expected;
};

std::ostream& operator<<(std::ostream& os, const WheelCase& c)
{
    return os << "zoom " << c.zoom << " delta " << c.delta;
}

class Wheel : public Navigation, public ::testing::WithParamInterface<WheelCase>
{
};

// Each wheel event moves the zoom by 5 and clamps it to 0..100.
TEST_P(Wheel, StepsZoomByFiveWithinRange)
{
    pano.SetZoom(GetParam().zoom);
    const QPointF pos(100, 100);
    QWheelEvent ev(pos, pano.ViewPort()->mapToGlobal(pos), QPoint(), QPoint(0, GetParam().delta),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(pano.ViewPort(), &ev);
    EXPECT_FLOAT_EQ(pano.Zoom(), GetParam().expected);
    EXPECT_FALSE(ev.isAccepted()); // not handled: the parents see it too
}

// A negative delta adds 5 and a positive one subtracts 5: 98 gives 100 (clamped from 103), 3 gives
// 0 (clamped from -2), and a delta of 0 adds 5 like a negative one.
INSTANTIATE_TEST_SUITE_P(Panorama, Wheel,
                         ::testing::Values(WheelCase{98, -120, 100}, WheelCase{3, 120, 0},
                                           WheelCase{50, -120, 55}, WheelCase{50, 120, 45},
                                           WheelCase{50, 0, 55}, WheelCase{100, -120, 100},
                                           WheelCase{0, 120, 0}));

TEST_F(Navigation, PinchZoomsByTwoPerEvent)
{
    bool handled = false;
    TGestureEventInfo info;
    info.GestureID = igiZoom;
    info.Begin = true;
    info.Distance = 500;
    // The first move after the begin narrows the view although 100 is less than 500, so the
    // begin's own distance is not what later events are compared with.
    pano.ViewportGesture(nullptr, info, handled);
    EXPECT_FLOAT_EQ(pano.Zoom(), 50); // the begin only resets the distance
    info.Begin = false;
    info.Distance = 100; // fingers apart: narrower view
    pano.ViewportGesture(nullptr, info, handled);
    EXPECT_FLOAT_EQ(pano.Zoom(), 48);
    // A distance larger than the last one takes 2 off the zoom; an equal or smaller one adds 2, as
    // the two events at 90 show.
    info.Distance = 120;
    pano.ViewportGesture(nullptr, info, handled);
    EXPECT_FLOAT_EQ(pano.Zoom(), 46);
    info.Distance = 90; // together: wider
    pano.ViewportGesture(nullptr, info, handled);
    EXPECT_FLOAT_EQ(pano.Zoom(), 48);
    info.Distance = 90;
    pano.ViewportGesture(nullptr, info, handled);
    EXPECT_FLOAT_EQ(pano.Zoom(), 50);
    info.End = true;
    info.Distance = 10;
    pano.ViewportGesture(nullptr, info, handled);
    EXPECT_FLOAT_EQ(pano.Zoom(), 50);
    // A gesture id other than igiZoom leaves the zoom alone.
    TGestureEventInfo other;
    other.GestureID = 260;
    other.Distance = 1000;
    pano.ViewportGesture(nullptr, other, handled);
    EXPECT_FLOAT_EQ(pano.Zoom(), 50);
    // Clamped at both ends.
    pano.SetZoom(99);
    info.End = false;
    info.Distance = 0;
    // 99 + 2 would be 101 and is clamped to 100.
    pano.ViewportGesture(nullptr, info, handled);
    EXPECT_FLOAT_EQ(pano.Zoom(), 100);
}

TEST_F(Navigation, TouchDragsWithOneFingerAndPinchesWithTwo)
{
    QPointingDevice* screen = QTest::createTouchDevice();
    QWidget* vp = pano.ViewPort();
    QTest::touchEvent(vp, screen).press(0, QPoint(300, 150));
    now += 500;
    QTest::touchEvent(vp, screen).move(0, QPoint(200, 150));
    now += 500;
    QTest::touchEvent(vp, screen).release(0, QPoint(200, 150));
    // One finger dragged 100 units left gives 10 degrees, 270 to 280.
    EXPECT_NEAR(pano.CameraY(), 280, 1e-3);
    EXPECT_TRUE(pano.AniCalculations()->Averaging()); // touch averages the release speed

    QTest::touchEvent(vp, screen).press(0, QPoint(100, 100));
    QTest::touchEvent(vp, screen)
        .move(0, QPoint(100, 100))
        .press(1, QPoint(200, 100)); // begin: no zoom yet
    EXPECT_FLOAT_EQ(pano.Zoom(), 50);
    QTest::touchEvent(vp, screen).move(0, QPoint(100, 100)).move(1, QPoint(250, 100));
    EXPECT_FLOAT_EQ(pano.Zoom(), 48);
    QTest::touchEvent(vp, screen).move(0, QPoint(100, 100)).move(1, QPoint(220, 100));
    EXPECT_FLOAT_EQ(pano.Zoom(), 50);
    QTest::touchEvent(vp, screen).move(0, QPoint(100, 100)).release(1, QPoint(220, 100));
    QTest::touchEvent(vp, screen).release(0, QPoint(100, 100));
    EXPECT_FLOAT_EQ(pano.Zoom(), 50);
    EXPECT_NEAR(pano.CameraY(), 280, 1e-3); // the pinch did not drag
    EXPECT_FALSE(pano.AniCalculations()->Down());
}

TEST_F(Navigation, RightClicksCycleTheZoom)
{
    // Each right click goes on to the next zoom of the cycle, starting from 50: 0, 100, 50, 0.
    const float expected[] = {0, 100, 50, 0};
    for (float zoom : expected) {
        Send(QEvent::MouseButtonPress, Qt::RightButton, {100, 100});
        Send(QEvent::MouseButtonRelease, Qt::RightButton, {100, 100});
        // The zoom change is animated: still on its way after 100 ms and finished after 250 ms in
        // all.
        panotest::AdvanceAnimations(pano, 100);
        EXPECT_NE(pano.Zoom(), zoom); // animated, not a jump
        panotest::AdvanceAnimations(pano, 150);
        EXPECT_FLOAT_EQ(pano.Zoom(), zoom);
    }
    EXPECT_FLOAT_EQ(pano.CameraY(), 270); // no drag
}

TEST_F(Navigation, QuickRightClicksStillCycle)
{
    // Two presses 50 ms apart, with no releases: the second goes on from the first one's target,
    // 0, to 100, although the zoom is still on its way.
    Send(QEvent::MouseButtonPress, Qt::RightButton, {100, 100});
    panotest::AdvanceAnimations(pano, 50);
    Send(QEvent::MouseButtonPress, Qt::RightButton, {100, 100});
    panotest::AdvanceAnimations(pano, 300);
    EXPECT_FLOAT_EQ(pano.Zoom(), 100);
}

struct MoveCase
{
    const char* name;
    // A pointer to a member of the base class, so a single table covers all four moves.
    void (TCustomPanorama3D::*move)();
    float heading;
    float pitch;
    float endHeading;
    float endPitch;
};

std::ostream& operator<<(std::ostream& os, const MoveCase& c)
{
    return os << c.name;
}

class Moves : public Navigation, public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(Moves, AnimateForOneSecond)
{
    const MoveCase& c = GetParam();
    pano.SetCameraY(c.heading);
    pano.SetCameraX(c.pitch);
    (pano.*c.move)();
    panotest::AdvanceAnimations(pano, 500);
    // Heading and pitch are folded into one number, so the check fails only if both already stand
    // at the end after half the move.
    EXPECT_NE(pano.CameraY() * 1000 + pano.CameraX(), c.endHeading * 1000 + c.endPitch);
    panotest::AdvanceAnimations(pano, 600);
    EXPECT_NEAR(pano.CameraY(), c.endHeading, 1e-3);
    EXPECT_NEAR(pano.CameraX(), c.endPitch, 1e-3);
}

// Left turns 30 to 300 and right 300 to 30, both wrapping through 0; up adds 45 to the pitch (10
// to 55) and down takes 45 off (0 to -45), with no wrap.
INSTANTIATE_TEST_SUITE_P(
    Panorama, Moves,
    ::testing::Values(MoveCase{"left", &TCustomPanorama3D::MoveLeft, 30, 0, 300, 0},
                      MoveCase{"right", &TCustomPanorama3D::MoveRight, 300, 0, 30, 0},
                      MoveCase{"up", &TCustomPanorama3D::MoveUp, 0, 10, 0, 55},
                      MoveCase{"down", &TCustomPanorama3D::MoveDown, 0, 0, 0, -45}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, MoveEasesInAndOut)
{
    pano.SetCameraY(0);
    pano.MoveRight();
    panotest::AdvanceAnimations(pano, 100);
    const float early = pano.CameraY();
    panotest::AdvanceAnimations(pano, 400);
    EXPECT_NEAR(pano.CameraY(), 45, 0.5); // half-way at half time
    // A quarter turn of 90 degrees over a second: linear motion would have reached 9 degrees after
    // 100 ms.
    EXPECT_LT(early, 4.5f);               // slow start (linear would be 9)
}

TEST_F(Navigation, RepeatedMovesKeepQuarterSteps)
{
    pano.SetCameraY(0);
    pano.MoveRight();
    panotest::AdvanceAnimations(pano, 300);
    // The second move starts from the first one's target, not from the heading reached, so quarter
    // steps are kept.
    pano.MoveRight(); // the first move ends at 90, the second goes on to 180
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraY(), 180, 1e-3);
}

TEST_F(Navigation, KeysMoveAndToggleAutoplay)
{
    pano.setFocus();
    auto press = [&](int key) {
        // Space carries its text; whether or not it is accepted, each press toggles autoplay.
        QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
        QCoreApplication::sendEvent(&pano, &ev);
        return ev.isAccepted();
    };
    EXPECT_FALSE(press(Qt::Key_Space)); // never consumed
    EXPECT_TRUE(pano.Playing());
    press(Qt::Key_Space);
    EXPECT_FALSE(pano.Playing());

    pano.SetCameraY(100);
    // Left from 100 goes to 10 and Right back to 100; Up sets the pitch to 45 and Down back to 0;
    // A moves nothing.
    press(Qt::Key_Left);
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraY(), 10, 1e-3);
    press(Qt::Key_Right);
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraY(), 100, 1e-3);
    press(Qt::Key_Up);
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraX(), 45, 1e-3);
    press(Qt::Key_Down);
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraX(), 0, 1e-3);
    press(Qt::Key_A);
    panotest::AdvanceAnimations(pano, 1100);
    EXPECT_NEAR(pano.CameraY(), 100, 1e-3);
}

TEST_F(Navigation, AutoplayTurnsOnceRoundEveryTwentySeconds)
{
    pano.SetCameraY(120);
    pano.Play();
    ASSERT_TRUE(pano.Playing());
    // 5000 ms of a 20000 ms round are 90 degrees: 120 to 210.
    panotest::AdvanceAnimations(pano, 5000);
    EXPECT_NEAR(pano.CameraY(), 210, 0.05);
    pano.Stop();
    EXPECT_FALSE(pano.Playing());
    EXPECT_NEAR(pano.CameraY(), 210, 0.05);
    panotest::AdvanceAnimations(pano, 1000);
    EXPECT_NEAR(pano.CameraY(), 210, 0.05);
    // Once stopped, a heading written by hand stays where it is put.
    pano.SetCameraY(0);
    EXPECT_FLOAT_EQ(pano.CameraY(), 0);
}

TEST_F(Navigation, AutoplayLoopsWithoutAJump)
{
    pano.SetCameraY(120);
    pano.Play();
    // 19984 ms make 359.712 degrees, 479.712 wrapped to 119.712; 32 ms more cross the end of the
    // loop to 120.288 with no jump back.
    panotest::AdvanceAnimations(pano, 19984);
    EXPECT_NEAR(pano.CameraY(), 120 + 359.712f - 360, 0.05);
    panotest::AdvanceAnimations(pano, 32);
    EXPECT_NEAR(pano.CameraY(), 120.288f, 0.05);
    panotest::AdvanceAnimations(pano, 5000 - 16);
    EXPECT_NEAR(pano.CameraY(), 210, 0.05);
    // Playing again starts from where the view is.
    pano.Stop();
    pano.SetPlaying(true);
    // From 210, 10000 ms add 180 degrees: 390, wrapped to 30.
    panotest::AdvanceAnimations(pano, 10000);
    EXPECT_NEAR(pano.CameraY(), 30, 0.05);
}

TEST_F(Navigation, PlayingPropertyWritesOnlyChanges)
{
    // No rotation animation exists until playing is first switched on.
    EXPECT_EQ(pano.RotateAnimation(), nullptr);
    pano.SetPlaying(false); // nothing to stop, nothing made
    EXPECT_EQ(pano.RotateAnimation(), nullptr);
    pano.SetPlaying(true);
    ASSERT_NE(pano.RotateAnimation(), nullptr);
    EXPECT_EQ(pano.RotateAnimation()->propertyName(), "CameraY");
    EXPECT_EQ(pano.RotateAnimation()->loopCount(), -1);
    EXPECT_EQ(pano.RotateAnimation()->duration(), 20000);
    panotest::AdvanceAnimations(pano, 1000);
    pano.SetPlaying(true); // already playing: no restart
    panotest::AdvanceAnimations(pano, 1000);
    // From 270, two seconds give 36 degrees, 306, so the second SetPlaying(true) did not restart
    // the turn.
    EXPECT_NEAR(pano.CameraY(), 306, 0.05);
}

TEST_F(Navigation, AnyPressStopsAutoplay)
{
    // Every button stops autoplay on its press; the heading then holds for the following second.
    const Qt::MouseButton buttons[] = {Qt::MiddleButton, Qt::LeftButton, Qt::RightButton};
    for (Qt::MouseButton b : buttons) {
        pano.Play();
        panotest::AdvanceAnimations(pano, 1000);
        const float heading = pano.CameraY();
        const float zoom = pano.Zoom();
        Send(QEvent::MouseButtonPress, b, {100, 100});
        Send(QEvent::MouseButtonRelease, b, {100, 100});
        EXPECT_FALSE(pano.Playing());
        panotest::AdvanceAnimations(pano, 1000);
        EXPECT_FLOAT_EQ(pano.CameraY(), heading);
        // Only for the middle button is the zoom checked, since a right click also moves the zoom
        // through its cycle.
        if (b == Qt::MiddleButton) {
            EXPECT_FLOAT_EQ(pano.Zoom(), zoom); // and nothing else
            EXPECT_FALSE(pano.AniCalculations()->Down());
        }
    }
}

TEST_F(Navigation, NewPhotoWhilePlayingTurnsFromTheNewView)
{
    pano.SetCameraY(100);
    pano.Play();
    panotest::AdvanceAnimations(pano, 2000);
    pano.SetBitmap(panotest::CodedPhoto(64, 32));
    // The new photo puts the heading back to 270 and keeps playing; 5 s then add 90, reaching 360,
    // shown as 0.
    EXPECT_FLOAT_EQ(pano.CameraY(), 270);
    EXPECT_TRUE(pano.Playing());
    panotest::AdvanceAnimations(pano, 5000);
    EXPECT_NEAR(pano.CameraY(), 0, 0.05); // 270 + 90, not 100 + 36 + 90
}

TEST_F(Navigation, MovesStopAutoplay)
{
    pano.Play();
    panotest::AdvanceAnimations(pano, 1000);
    // An animated move stops autoplay at once, with no time needing to pass.
    pano.MoveUp();
    EXPECT_FALSE(pano.Playing());
}

} // namespace
