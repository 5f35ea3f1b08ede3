/*
 * Turns pointer presses, moves and releases into scroll positions, and after a release into a
 * glide that slows exponentially. Mouse events record time-stamped samples. Release derives a
 * velocity from them over a window, and when animation is on and that velocity is not low, it
 * starts a 16 ms precise timer whose Tick moves the position along the decaying path. MoveTo is
 * where the position changes: it calls DoStart on the first change of a scroll and DoChanged on
 * each change, while Release or Finish call DoStop. A replaceable clock supplies the glide's
 * times.
 */
#include "AniCalculations.h"

#include <algorithm>
#include <cmath>

namespace pano {

TAniCalculations::TAniCalculations(QObject* AOwner) : FOwner(AOwner)
{
    FElapsed.start();
    // The default clock counts milliseconds since construction.
    FClock = [this] { return FElapsed.elapsed(); };
    FTimer.setInterval(16);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TAniCalculations::Tick);
}

TAniCalculations::~TAniCalculations() = default;

void TAniCalculations::SetClock(Clock clock)
{
    // An empty function restores the default clock, because Release and Tick call FClock without
    // checking it.
    if (clock)
        FClock = std::move(clock);
    else
        FClock = [this] { return FElapsed.elapsed(); };
}

void TAniCalculations::SetTouchTracking(bool horizontal, bool vertical)
{
    FTrackH = horizontal;
    FTrackV = vertical;
}

void TAniCalculations::SetAnimation(bool on)
{
    FAnimation = on;
    if (!on && FGliding)
        Finish();
}

void TAniCalculations::EndUpdate()
{
    if (FUpdateCount > 0)
        --FUpdateCount;
}

bool TAniCalculations::LowVelocity() const
{
    return std::hypot(FVelocity.x(), FVelocity.y()) < kLowVelocity;
}

void TAniCalculations::Track(QPointF p, qint64 time)
{
    // A clock that steps back (samples of two origins) restarts the record.
    if (!FSamples.empty() && time < FSamples.back().time)
        FSamples.clear();
    if (!FSamples.empty() && FSamples.back().time == time)
        FSamples.back().point = p; // same instant: keep the newer point
    else
        FSamples.push_back({time, p});
    // Keep one sample at or before the longest window's start, to place the
    // pointer there.
    while (FSamples.size() > 2 && FSamples[1].time <= time - kAveragingWindow)
        FSamples.pop_front();
    FLastPoint = p;
}

void TAniCalculations::MoveTo(QPointF p)
{
    // A zero move returns early, so it raises no start or change event.
    if (p == FPosition)
        return;
    if (!FScrolling) {
        FScrolling = true;
        DoStart();
    }
    FPosition = p;
    DoChanged();
}

void TAniCalculations::MouseDown(double X, double Y, qint64 time)
{
    FTimer.stop();
    FGliding = false; // a touch catches a glide; scrolling goes on from here
    FDown = true;
    FMoved = false;
    FVelocity = {};
    FSamples.clear();
    FDownPoint = {X, Y};
    FDownPosition = FPosition;
    Track(FDownPoint, TimeOf(time));
}

void TAniCalculations::MouseMove(double X, double Y, qint64 time)
{
    if (!FDown)
        return;
    const QPointF p(X, Y);
    Track(p, TimeOf(time));
    // The target is the press-time position minus the pointer's offset from the press point on
    // each tracked axis. With a press at (100,50), a position of (0,0) and a move to (130,50)
    // under horizontal tracking, the target is (-30,0).
    const QPointF delta = p - FDownPoint;
    QPointF target = FDownPosition;
    if (FTrackH)
        target.rx() -= delta.x();
    if (FTrackV)
        target.ry() -= delta.y();
    if (target != FPosition)
        FMoved = true;
    MoveTo(target);
}

// Needs at least one sample, since front() is read unchecked; ReleaseVelocity calls it only with
// two or more. With samples at 0 ms (0,0) and 10 ms (10,0), time 4 gives (4,0).
QPointF TAniCalculations::PointerAt(qint64 time) const
{
    // Samples are in time order; between two of them the pointer moved evenly.
    if (time <= FSamples.front().time)
        return FSamples.front().point;
    for (size_t i = 1; i < FSamples.size(); ++i) {
        const Sample& a = FSamples[i - 1];
        const Sample& b = FSamples[i];
        if (time <= b.time)
            return a.point + (b.point - a.point) * (double(time - a.time) / (b.time - a.time));
    }
    return FSamples.back().point;
}

QPointF TAniCalculations::ReleaseVelocity() const
{
    if (FSamples.size() < 2)
        return {};
    // The release is the last sample. A drag younger than the window counts
    // from its press.
    const Sample& release = FSamples.back();
    const qint64 from = std::max(release.time - Window(), FSamples.front().time);
    // Seconds, so the velocity is in pixels per second. A pointer that moves +50 in x over 0.1 s
    // gives v.x = -500.
    const double dt = (release.time - from) / 1000.0;
    if (dt <= 0)
        return {};
    // The viewport moves against the pointer.
    QPointF v = -(release.point - PointerAt(from)) / dt;
    if (!FTrackH)
        v.setX(0);
    if (!FTrackV)
        v.setY(0);
    return v;
}

void TAniCalculations::Release(QPointF p, qint64 time)
{
    // The release point is applied first as a final move, so it becomes the last sample and the
    // last position.
    MouseMove(p.x(), p.y(), time);
    FDown = false;
    FVelocity = ReleaseVelocity();
    // Clearing the samples keeps one drag's samples from reaching the next press.
    FSamples.clear();
    if (FAnimation && !LowVelocity()) {
        FGliding = true;
        FGlideStart = FClock();
        FGlideFrom = FPosition;
        FGlideVelocity = FVelocity;
        FTimer.start();
        return;
    }
    FVelocity = {};
    if (FScrolling) {
        FScrolling = false;
        DoStop();
    }
}

void TAniCalculations::MouseUp(double X, double Y, qint64 time)
{
    if (FDown)
        Release({X, Y}, time);
}

void TAniCalculations::MouseLeave(qint64 time)
{
    if (FDown)
        Release(FLastPoint, time);
}

void TAniCalculations::Tick()
{
    if (!FGliding)
        return;
    const double t = (FClock() - FGlideStart) / 1000.0;
    const double k = std::exp(-t / kDecay);
    FVelocity = FGlideVelocity * k;
    // The position is the integral of the decaying velocity, so a glide never travels farther than
    // FGlideVelocity times kDecay. At t = kDecay, k is about 0.37 and 63% of that distance is
    // covered.
    const QPointF p = FGlideFrom + FGlideVelocity * (kDecay * (1 - k));
    if (std::hypot(FVelocity.x(), FVelocity.y()) < kStopVelocity) {
        // The last step still moves to p before stopping, so the glide ends on its own path.
        MoveTo(p);
        Finish();
        return;
    }
    MoveTo(p);
}

// Also reached through SetAnimation(false) during a glide. DoStop fires only if a scroll was under
// way.
void TAniCalculations::Finish()
{
    FTimer.stop();
    FGliding = false;
    FVelocity = {};
    if (FScrolling) {
        FScrolling = false;
        DoStop();
    }
}

void TAniCalculations::DoStart() {}
void TAniCalculations::DoChanged() {}
void TAniCalculations::DoStop() {}

} // namespace pano
