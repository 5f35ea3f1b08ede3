#include "AniCalculations.h"

#include <cmath>

namespace pano {

TAniCalculations::TAniCalculations(QObject* AOwner) : FOwner(AOwner)
{
    FElapsed.start();
    FClock = [this] { return FElapsed.elapsed(); };
    FTimer.setInterval(16);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TAniCalculations::Tick);
}

TAniCalculations::~TAniCalculations() = default;

void TAniCalculations::SetClock(Clock clock)
{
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

void TAniCalculations::Track(QPointF p)
{
    const qint64 now = FClock();
    if (!FSamples.empty() && FSamples.back().time == now)
        FSamples.back().point = p; // same instant: keep one sample, or the speed reads 0
    else
        FSamples.push_back({now, p});
    while (FSamples.size() > 2 && now - FSamples.front().time > kVelocityWindow)
        FSamples.pop_front();
    FLastPoint = p;
}

void TAniCalculations::MoveTo(QPointF p)
{
    if (p == FPosition)
        return;
    if (!FScrolling) {
        FScrolling = true;
        DoStart();
    }
    FPosition = p;
    DoChanged();
}

void TAniCalculations::MouseDown(double X, double Y)
{
    FTimer.stop();
    FGliding = false; // a touch catches a glide; scrolling goes on from here
    FDown = true;
    FMoved = false;
    FVelocity = {};
    FSamples.clear();
    FDownPoint = {X, Y};
    FDownPosition = FPosition;
    Track(FDownPoint);
}

void TAniCalculations::MouseMove(double X, double Y)
{
    if (!FDown)
        return;
    const QPointF p(X, Y);
    Track(p);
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

QPointF TAniCalculations::ReleaseVelocity() const
{
    if (FSamples.size() < 2)
        return {};
    const Sample& last = FSamples.back();
    const qint64 now = FClock();
    if (now - last.time > kVelocityWindow)
        return {}; // the pointer rested before letting go
    const Sample& first = FAveraging ? FSamples.front() : FSamples[FSamples.size() - 2];
    const double dt = (last.time - first.time) / 1000.0;
    if (dt <= 0)
        return {};
    // The viewport moves against the pointer.
    QPointF v = -(last.point - first.point) / dt;
    if (!FTrackH)
        v.setX(0);
    if (!FTrackV)
        v.setY(0);
    return v;
}

void TAniCalculations::Release(QPointF p)
{
    MouseMove(p.x(), p.y());
    FDown = false;
    FVelocity = ReleaseVelocity();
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

void TAniCalculations::MouseUp(double X, double Y)
{
    if (FDown)
        Release({X, Y});
}

void TAniCalculations::MouseLeave()
{
    if (FDown)
        Release(FLastPoint);
}

void TAniCalculations::Tick()
{
    if (!FGliding)
        return;
    const double t = (FClock() - FGlideStart) / 1000.0;
    const double k = std::exp(-t / kDecay);
    FVelocity = FGlideVelocity * k;
    const QPointF p = FGlideFrom + FGlideVelocity * (kDecay * (1 - k));
    if (std::hypot(FVelocity.x(), FVelocity.y()) < kStopVelocity) {
        MoveTo(p);
        Finish();
        return;
    }
    MoveTo(p);
}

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
