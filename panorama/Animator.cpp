/*
 * Builds Qt property animations for the panorama's eased moves, then finds or finishes them later.
 * Each animation that AnimateFloat makes carries the kMark property. StopPropertyAnimation and
 * Running look only at marked direct children of the target, so they never touch an animation with
 * another owner on the same property, such as the autoplay.
 */
#include "Animator.h"

#include <QPropertyAnimation>

namespace pano {

namespace {
// Marks the animations this helper made, so that stopping one never touches an
// animation some other owner keeps (the autoplay runs on "CameraY" too).
constexpr const char* kMark = "_panoAnimator";
} // namespace

QEasingCurve MakeEasing(TAnimationType type, TInterpolationType interpolation)
{
    using E = QEasingCurve;
    // Chooses the In, Out or InOut variant of one curve family by the animation type. InOut also
    // covers any type value outside the three cases.
    auto pick = [type](E::Type in, E::Type out, E::Type inOut) {
        switch (type) {
        case TAnimationType::In:
            return in;
        case TAnimationType::Out:
            return out;
        case TAnimationType::InOut:
            break;
        }
        return inOut;
    };
    switch (interpolation) {
    case TInterpolationType::Linear:
        return E(E::Linear);
    case TInterpolationType::Quadratic:
        return E(pick(E::InQuad, E::OutQuad, E::InOutQuad));
    case TInterpolationType::Cubic:
        return E(pick(E::InCubic, E::OutCubic, E::InOutCubic));
    case TInterpolationType::Quartic:
        return E(pick(E::InQuart, E::OutQuart, E::InOutQuart));
    case TInterpolationType::Quintic:
        return E(pick(E::InQuint, E::OutQuint, E::InOutQuint));
    case TInterpolationType::Sinusoidal:
        return E(pick(E::InSine, E::OutSine, E::InOutSine));
    }
    // Reached only for an interpolation value outside the enum's cases.
    return E(E::Linear);
}

QPropertyAnimation* TAnimator::AnimateFloat(QObject* target, const char* name, float value,
                                            double duration, TAnimationType type,
                                            TInterpolationType interpolation)
{
    auto* anim = new QPropertyAnimation(target, name, target); // owned by target, self-deleting
    anim->setProperty(kMark, true);
    anim->setEndValue(value);
    // Converts seconds to whole milliseconds, rounded: 0.2 gives 200 and 1.0 gives 1000.
    anim->setDuration(static_cast<int>(duration * 1000 + 0.5));
    anim->setEasingCurve(MakeEasing(type, interpolation));
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    return anim;
}

void TAnimator::StopPropertyAnimation(QObject* target, const char* name)
{
    const auto anims = target->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly);
    for (QPropertyAnimation* anim : anims) {
        if (!anim->property(kMark).toBool() || anim->propertyName() != name ||
            anim->state() == QAbstractAnimation::Stopped)
            continue;
        anim->setCurrentTime(anim->totalDuration()); // ends at the target and stops
        // Stopping frees the animation, since AnimateFloat started it with DeleteWhenStopped.
        anim->stop();
    }
}

QPropertyAnimation* TAnimator::Running(QObject* target, const char* name)
{
    const auto anims = target->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly);
    // Returns the first match; a paused or stopped animation does not count.
    for (QPropertyAnimation* anim : anims)
        if (anim->property(kMark).toBool() && anim->propertyName() == name &&
            anim->state() == QAbstractAnimation::Running)
            return anim;
    return nullptr;
}

} // namespace pano
