#pragma once

// Kinetic scroll calculation: fed with pointer down, move, up and leave, it moves
// a viewport position against the pointer (as a scrolled page follows the finger)
// and, after a release with speed, keeps moving it with decaying velocity. It
// reports the start of scrolling, every position change and the stop through
// virtual notifications. Pointer samples carry their event's time when the
// caller has it (events queued behind a busy frame arrive together but were
// made apart); otherwise, and for the glide, time comes from an injectable
// clock (milliseconds). The glide advances on Tick, which a timer calls.

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <deque>
#include <functional>

namespace pano {

class TAniCalculations : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    /// Below this speed (units per second) the velocity counts as low; a release
    /// slower than this does not glide.
    static constexpr double kLowVelocity = 60;
    /// A glide ends once its speed falls below this.
    static constexpr double kStopVelocity = 10;
    /// Time constant of the glide's exponential slow-down, seconds.
    static constexpr double kDecay = 0.35;
    /// The release speed is the pointer's mean speed over this last stretch of
    /// the drag (ms), the pause before the release included: a hand lets go a
    /// little after its last move, and a drag that rested this long has none.
    static constexpr qint64 kVelocityWindow = 100;
    /// The stretch when averaging (touch), whose samples come less evenly.
    static constexpr qint64 kAveragingWindow = 150;
    /// A sample time that means "now, by the clock".
    static constexpr qint64 kNow = -1;

    explicit TAniCalculations(QObject* AOwner);
    ~TAniCalculations() override;

    QObject* Owner() const { return FOwner; }
    void SetClock(Clock clock);
    qint64 Now() const { return FClock(); }

    // Settings.
    bool TouchTrackingHorizontal() const { return FTrackH; }
    bool TouchTrackingVertical() const { return FTrackV; }
    void SetTouchTracking(bool horizontal, bool vertical);
    bool Animation() const { return FAnimation; }
    void SetAnimation(bool on);
    bool BoundsAnimation() const { return FBoundsAnimation; }
    void SetBoundsAnimation(bool on) { FBoundsAnimation = on; }
    bool AutoShowing() const { return FAutoShowing; }
    void SetAutoShowing(bool on) { FAutoShowing = on; }
    /// Averages the release speed over a longer stretch (kAveragingWindow).
    bool Averaging() const { return FAveraging; }
    void SetAveraging(bool on) { FAveraging = on; }
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    QPointF ViewportPosition() const { return FPosition; }
    /// Moves the viewport without notifications (a new drag's origin).
    void SetViewportPosition(QPointF p) { FPosition = p; }

    /// `time`: the pointer event's time in ms (any fixed origin, the same for
    /// one drag), or kNow.
    void MouseDown(double X, double Y, qint64 time = kNow);
    void MouseMove(double X, double Y, qint64 time = kNow);
    void MouseUp(double X, double Y, qint64 time = kNow);
    void MouseLeave(qint64 time = kNow);

    bool Down() const { return FDown; }
    bool Moved() const { return FMoved; }
    bool Animating() const { return FGliding; }
    /// Scrolling has started and not yet stopped.
    bool Scrolling() const { return FScrolling; }
    QPointF CurrentVelocity() const { return FVelocity; }
    bool LowVelocity() const;
    bool Shown() const { return FShown; }
    void SetShown(bool shown) { FShown = shown; }

    /// Advances the glide to the clock's time.
    void Tick();

protected:
    virtual void DoStart();
    virtual void DoChanged();
    virtual void DoStop();

private:
    struct Sample
    {
        qint64 time;
        QPointF point;
    };
    qint64 TimeOf(qint64 time) const { return time == kNow ? FClock() : time; }
    void Track(QPointF p, qint64 time);
    void MoveTo(QPointF p);
    void Release(QPointF p, qint64 time);
    void Finish();
    qint64 Window() const { return FAveraging ? kAveragingWindow : kVelocityWindow; }
    QPointF PointerAt(qint64 time) const;
    QPointF ReleaseVelocity() const;

    QObject* FOwner;
    Clock FClock;
    QElapsedTimer FElapsed;
    QTimer FTimer;
    bool FTrackH = true;
    bool FTrackV = true;
    bool FAnimation = true;
    bool FBoundsAnimation = true;
    bool FAutoShowing = true;
    bool FAveraging = false;
    int FUpdateCount = 0;
    QPointF FPosition;
    QPointF FDownPoint;
    QPointF FDownPosition;
    QPointF FLastPoint;
    QPointF FVelocity;
    std::deque<Sample> FSamples;
    bool FDown = false;
    bool FMoved = false;
    bool FShown = false;
    bool FScrolling = false;
    bool FGliding = false;
    qint64 FGlideStart = 0;
    QPointF FGlideFrom;
    QPointF FGlideVelocity;
};

} // namespace pano
