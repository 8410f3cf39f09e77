/*
 * Steps two kinds of view animation by elapsed seconds and hands each new state to the program
 * through its callback. The constructors fix the directions from start and target, so a step adds
 * a signed amount, tests whether the target was passed and then takes the target exactly. Each
 * concrete Step returns 1 once its values have arrived, and works without a program too. Angles go
 * through KXWWrapToRange, which lets a turn cross zero.
 */
#include "player/render/kxtransitionanimation.h"

#include <cmath>
#include <utility>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 2 * kPi;

// Moves current towards target by delta (signed by direction); true once it reaches or passes
// the target, which it then takes.
bool approach(float* current, float target, float delta, int32_t direction) {
    *current += delta;
    if ((direction > 0 && *current >= target) || (direction < 0 && *current <= target)) {
        *current = target;
        return true;
    }
    return false;
}

}  // namespace

float KXWWrapToRange(float value, float step, float low, float high) {
    if (low > high) {
        std::swap(low, high);
    }
    const float span = high - low;
    float v = value + step;
    if (span <= 0) {
        return v;  // an empty range cannot wrap
    }
    // fmod rather than repeated subtraction: a value far outside the range would otherwise loop
    // for ever once the span falls below its precision.
    if (v >= high || v < low) {
        // fmod keeps the sign of its dividend, so a value below low needs one more span: -0.5 in
        // [0, 6.283) stays -0.5 here and becomes 5.783 below.
        v = low + std::fmod(v - low, span);
        if (v < low) {
            v += span;
        }
        // Adding span to a tiny negative remainder can round up to high itself, which the
        // half-open range excludes.
        if (v >= high) {
            v = low;
        }
    }
    return v;
}

bool KXWWrapToRangeRev(float value, float reference, float low, float high) {
    if (low > high) {
        std::swap(low, high);
    }
    const float wrapped = KXWWrapToRange(value - reference, 0, low, high);
    return wrapped - low < (high - low) / 2;
}

int KXTransitionAnimation::Step(float) {
    return 0;
}

KXTransitionAnimationUnfold::KXTransitionAnimationUnfold(int32_t view, int32_t nextDisplayMode,
                                                         KXAnimationCallback* program, float from,
                                                         float to, float startRatio, float endRatio)
    : KXTransitionAnimation(view, nextDisplayMode, program),
      from(from),
      current(from),
      to(to),
      direction(from <= to ? 1 : -1),
      startRatio(startRatio),
      endRatio(endRatio) {}

int KXTransitionAnimationUnfold::Step(float seconds) {
    // Leaves before the ratio below would divide by to - from, which is zero here.
    if (to == from) {
        return 1;
    }
    const bool finished = approach(&current, to, 2 * seconds * direction, direction);
    if (program != nullptr) {
        program->SetUnfoldPara(view, current);
        // current already holds the target on the last step, so the ratio ends at endRatio;
        // halfway between ratios 1 and 2 it is 1.5.
        const float ratio = startRatio + (endRatio - startRatio) * (current - from) / (to - from);
        program->SetViewRectFit(view, -1, -1, 2, 2, ratio, 0, 1);
    }
    return finished ? 1 : 0;
}

// Beta takes the shorter arc: from 6.0 to 0.2 the forward arc is 0.483 and the backward one 5.8,
// so it turns forward through zero.
KXTransitionAnimationWinPlaneTop::KXTransitionAnimationWinPlaneTop(
    int32_t view, KXAnimationCallback* program, float alpha, float beta, float viewPointZ,
    float targetAlpha, float targetBeta, float targetViewPointZ)
    : KXTransitionAnimation(view, -1, program),
      alphaCurrent(alpha),
      betaCurrent(beta),
      viewPointZCurrent(viewPointZ),
      alphaTarget(targetAlpha),
      betaTarget(targetBeta),
      viewPointZTarget(targetViewPointZ),
      alphaDirection(alpha <= targetAlpha ? 1 : -1),
      betaDirection(KXWWrapToRange(targetBeta, -beta, 0, kTwoPi) <
                            KXWWrapToRange(beta, -targetBeta, 0, kTwoPi)
                        ? 1
                        : -1),
      viewPointZDirection(viewPointZ <= targetViewPointZ ? 1 : -1) {}

int KXTransitionAnimationWinPlaneTop::Step(float seconds) {
    const bool alphaArrived =
        approach(&alphaCurrent, alphaTarget, seconds * kPi / 2 * alphaDirection, alphaDirection);
    betaCurrent = KXWWrapToRange(betaCurrent, seconds * kPi * betaDirection, 0, kTwoPi);
    bool betaArrived = false;
    // Going forward, beta has arrived once it is less than half a turn ahead of the target; going
    // back, once it is no longer ahead.
    if (betaDirection * (KXWWrapToRangeRev(betaCurrent, betaTarget, 0, kTwoPi) ? 1 : -1) > 0) {
        betaCurrent = betaTarget;
        betaArrived = true;
    }
    const float speed = viewPointZDirection == 1 ? 0.75f : 0.5f;
    const bool zArrived = approach(&viewPointZCurrent, viewPointZTarget,
                                   speed * seconds * viewPointZDirection, viewPointZDirection);
    if (program != nullptr) {
        program->SetWinPlaneView(view, alphaCurrent, betaCurrent, viewPointZCurrent);
    }
    // A value that arrived early overshoots again on later steps and is set back to its target, so
    // it stays arrived while the others catch up.
    return alphaArrived && betaArrived && zArrived ? 1 : 0;
}
