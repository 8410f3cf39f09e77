#pragma once

#include <cstdint>

#include "player/render/kxanimationcallback.h"

// One drag step of a view, for the flick speed at release.
struct KXSpeedBean {
    int64_t timeIncrement;  // ms
    float angleIncrement;   // radians
};

// value + step wrapped into [low, high) (bounds swapped when low > high).
float KXWWrapToRange(float value, float step, float low, float high);
// True when value lies less than half a turn of [low, high) ahead of reference.
bool KXWWrapToRangeRev(float value, float reference, float low, float high);

// An animation that a program steps in its Draw until Step reports it finished; it may carry the
// display mode the program switches to afterwards. GUI thread only, like the program.
class KXTransitionAnimation {
public:
    KXTransitionAnimation(int32_t view, int32_t nextDisplayMode, KXAnimationCallback* program)
        : view(view), nextDisplayMode(nextDisplayMode), program(program) {}
    virtual ~KXTransitionAnimation() = default;
    KXTransitionAnimation(const KXTransitionAnimation&) = delete;
    KXTransitionAnimation& operator=(const KXTransitionAnimation&) = delete;

    // Advances by `seconds`: 1 when finished.
    virtual int Step(float seconds);
    int32_t NextDisplayMode() const { return nextDisplayMode; }
    int32_t View() const { return view; }

protected:
    int32_t view;
    int32_t nextDisplayMode;
    KXAnimationCallback* program;  // not owned
};

// Folds or unfolds a view: unfoldPara runs from `from` to `to` in 0.5 s while the view's fitted
// ratio runs from startRatio to endRatio.
class KXTransitionAnimationUnfold : public KXTransitionAnimation {
public:
    KXTransitionAnimationUnfold(int32_t view, int32_t nextDisplayMode, KXAnimationCallback* program,
                                float from, float to, float startRatio, float endRatio);
    int Step(float seconds) override;

private:
    float from;
    float current;
    float to;
    int32_t direction;
    float startRatio;
    float endRatio;
};

// Turns a window-plane view towards a direction and distance: alpha at pi/2 per second, beta
// the shorter way round at pi per second, viewPointZ at 0.75 per second outwards and 0.5 inwards.
class KXTransitionAnimationWinPlaneTop : public KXTransitionAnimation {
public:
    KXTransitionAnimationWinPlaneTop(int32_t view, KXAnimationCallback* program, float alpha,
                                     float beta, float viewPointZ, float targetAlpha,
                                     float targetBeta, float targetViewPointZ);
    int Step(float seconds) override;

private:
    float alphaCurrent;
    float betaCurrent;
    float viewPointZCurrent;
    float alphaTarget;
    float betaTarget;
    float viewPointZTarget;
    int32_t alphaDirection;
    int32_t betaDirection;
    int32_t viewPointZDirection;
};
