#pragma once

// Animations of a float property named by text, as the panorama's moves use them:
// from the property's current value to a target over a duration, with an easing
// made of an animation type and an interpolation. The animations run on Qt's
// animation timer, so tests can drive them with their own QAnimationDriver.

#include <QEasingCurve>

class QObject;
class QPropertyAnimation;

namespace pano {

enum class TAnimationType
{
    In,
    Out,
    InOut
};
enum class TInterpolationType
{
    Linear,
    Quadratic,
    Cubic,
    Quartic,
    Quintic,
    Sinusoidal
};

QEasingCurve MakeEasing(TAnimationType type, TInterpolationType interpolation);

class TAnimator
{
public:
    /// Animates target's property name from its current value to value in
    /// duration seconds. The animation is a child of target and frees itself.
    static QPropertyAnimation* AnimateFloat(QObject* target, const char* name, float value,
                                            double duration, TAnimationType type,
                                            TInterpolationType interpolation);
    /// Stops the animations that AnimateFloat runs on that property; a stopped move
    /// ends at its target value, so repeated moves keep to whole steps.
    static void StopPropertyAnimation(QObject* target, const char* name);
    /// The running AnimateFloat animation of that property, if any.
    static QPropertyAnimation* Running(QObject* target, const char* name);
};

} // namespace pano
