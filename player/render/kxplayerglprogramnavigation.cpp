// The navigation of KXPlayerGLProgram: touches, wheel and double-click zoom, cruise, inertia and
// the transition animations that Draw steps.

#include <algorithm>
#include <cmath>

#include "player/render/kxplayerglprogram.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 2 * kPi;
// Upper limit for the width of a flat view relative to its baseW: with baseW 2 the view grows to
// at most 10. ScaleAbout and ZoomToPoint cut their factor down to it.
constexpr float kMaxZoom = 5.0f;
// Stops 0.05 radian short of -pi/2, so a drag in modes 6 and 7 can't tilt the view a full quarter
// turn.
constexpr float kLowestWinPlaneAlpha = -1.5207963f;
// 6 degrees per second.
constexpr float kCruiseSpeed = 0.10471975512f;

// The lower bound is applied first, so high wins if the bounds ever cross. A NaN value fails the
// comparison in std::max and comes out as low.
float clampTo(float value, float low, float high) {
    return std::min(high, std::max(low, value));
}

}  // namespace

// AdvanceInertia divides differences of these ticks by 1000 to get seconds, so an installed
// tickSource has to count milliseconds too.
int64_t KXPlayerGLProgram::Now() const {
    return tickSource != nullptr ? tickSource(tickSourceData)
                                 : static_cast<int64_t>(KXWGetTickCount());
}

// Clearing before resizing drops running animations and old samples; resize alone would keep those
// at surviving indices. The count has to cover views.size(), because the touch code indexes
// speedSamples by view index without a check.
void KXPlayerGLProgram::ResetNavigation(size_t count) {
    animations.clear();
    animations.resize(count);
    speedSamples.clear();
    speedSamples.resize(count);
}

// The negative selectors, -1 for all views and -2 for none, give false, so a touch that addresses
// all views at once is not held up by a transition.
bool KXPlayerGLProgram::HasAnimation(int32_t view) const {
    return view >= 0 && static_cast<size_t>(view) < animations.size() &&
           animations[static_cast<size_t>(view)] != nullptr;
}

// With aspectMode 1 and no positive ratio set, the shape of the video stands in. In other modes
// aspectRatio is passed on as it is, even when zero or negative.
float KXPlayerGLProgram::ScreenRatio() const {
    return aspectMode == 1 && aspectRatio <= 0 ? heightOverWidthOfVideo : aspectRatio;
}

// A view index of -1 stops all views, while -2 or an index out of range matches none. A start time
// of -1 means that no inertia is running.
void KXPlayerGLProgram::StopInertia(int32_t view) {
    for (int32_t i = 0; i < static_cast<int32_t>(views.size()); ++i) {
        if (view == -1 || view == i) {
            views[static_cast<size_t>(i)].inertiaStartTime = -1;
        }
    }
}

// Takes ownership. An animation already running for the view is destroyed and replaced, and one
// for an invalid index is destroyed on return. While the slot is filled, HasAnimation makes the
// touch methods and ToggleZoom leave that view alone.
void KXPlayerGLProgram::StartAnimation(int32_t view,
                                       std::unique_ptr<KXTransitionAnimation> animation) {
    if (view < 0 || static_cast<size_t>(view) >= animations.size()) {
        return;
    }
    animations[static_cast<size_t>(view)] = std::move(animation);
    lastDrawTick = -1;
}

// ---- Where a point lies ----

int32_t KXPlayerGLProgram::ProgramIndexAt(float x, float y) const {
    // An enlarged view takes every point, even one that lies in the quadrant of another view.
    if (enlargedProgram >= 0) {
        return enlargedProgram;
    }
    switch (option.displayMode) {
        case 2:
            // -1 addresses all views together; RotateViews, StopInertia and the inertia sampling
            // loop over every view for it.
            return -1;
        case 6:
            // The right half adds 1 and the lower half adds 2, so (0.5, -0.5) gives 3. A point on
            // an axis belongs to the right or the upper half.
            return (x >= 0 ? 1 : 0) + (y < 0 ? 2 : 0);
        default:
            return 0;
    }
}

// Edges count as inside. The rectangle starts at its lowest x and y, in the same screen units, -1
// to 1, that the touches use.
int KXPlayerGLProgram::HitTest(float x, float y) const {
    for (int32_t i = 0; i < static_cast<int32_t>(views.size()); ++i) {
        if (enlargedProgram >= 0 && enlargedProgram != i) {
            continue;  // not drawn
        }
        const pGLZoome& v = views[static_cast<size_t>(i)];
        if (x >= v.x && x <= v.x + v.w && y >= v.y && y <= v.y + v.h) {
            return 1;
        }
    }
    return 0;
}

// Returns 0 for unzoomed and 1 for zoomed. Flat views add 2 when the left edge of the picture is
// on screen and 3 when the right edge is. The touch methods hand this result to their caller.
int KXPlayerGLProgram::IsZoomed(int32_t view) const {
    const pGLZoome* v = GetView(view);
    if (v == nullptr) {
        return 0;
    }
    switch (option.displayMode) {
        case 2:
            return 0;
        case 6:
            return 1;
        case 7:
        case 8:
            if (v->alpha != 0) {
                return 1;
            }
            // The exact float comparison works because ResetZoom, and ZoomWinPlane at its limit,
            // store exactly 1.0f.
            return v->viewPointZ == 1.0f ? 0 : 1;
        default:
            if (v->w <= v->baseW) {
                return 0;
            }
            // Tested before the right edge, so a picture with both edges on screen reports 2.
            if (v->x >= -1) {
                return 2;
            }
            if (v->x + v->w <= 1) {
                return 3;
            }
            return 1;
    }
}

// ---- Touches ----

int KXPlayerGLProgram::SingleTouch(int32_t action, float x, float y, int32_t kind) {
    const int32_t view = ProgramIndexAt(x, y);
    if (action == 3) {
        if (view >= 0) {
            // The old and new anchor are the same point, so in flat modes the picture under the
            // pointer stays put. Modes 6 to 8 ignore the point and change only the viewing
            // distance.
            ZoomAbout(view, kind == 1 ? 1.1f : 0.9f, x, y, x, y);
        }
        return IsZoomed(view);
    }
    if (action == 4) {
        ToggleZoom(x, y);
        return IsZoomed(view);
    }
    if (action > 2 || action < 0) {
        return IsZoomed(view);
    }
    KXWLogPrint(kLogModule, 4,
                "GLProgram::SingleTouch: iTouchAction = %d, fX = %f, fY = %f, touchTime = %lld\n",
                action, static_cast<double>(x), static_cast<double>(y), -1LL);
    // The view is fixed on press. A drag that later crosses into another quadrant keeps moving the
    // view it began on.
    if (action == 0) {
        touchedProgram = view;
    }
    if (HasAnimation(touchedProgram)) {
        return IsZoomed(view);
    }
    switch (action) {
        case 0:
            lastTouchX = x;
            lastTouchY = y;
            touchStatus = 3;
            StopInertia(touchedProgram);
            break;
        case 1:
            // Status 3 is a finger down and 4 a drag under way; 1 and 2 are the same for two
            // fingers. A move that follows a pinch therefore doesn't continue as a drag, which
            // would jump from a stale lastTouchX and lastTouchY.
            if (touchStatus == 3 || touchStatus == 4) {
                MoveView(touchedProgram, lastTouchX, lastTouchY, x, y);
                lastTouchX = x;
                lastTouchY = y;
                touchStatus = 4;
                lastTouchTime = -1;
            } else {
                touchStatus = 0;
            }
            break;
        default:
            touchStatus = 0;
            // -2 matches no view, so HandleCruise and the view loops no longer see one as held.
            touchedProgram = -2;
            break;
    }
    return IsZoomed(view);
}

// Works as SingleTouch does for press, move and release, but also keeps the last few steps of the
// drag. On release their sums give AdvanceInertia a starting speed. With record zero the drag
// works and no inertia starts.
int KXPlayerGLProgram::SingleTouchWithInertia(int32_t action, float x, float y, int64_t time,
                                              int32_t record) {
    const int32_t view = ProgramIndexAt(x, y);
    if (action < 0 || action > 2) {
        return IsZoomed(view);
    }
    // Only differences between these times are used while dragging. The start of the inertia is
    // taken from Now() at release, so the caller's clock needn't share its origin.
    if (record && time < 0) {
        time = Now();
    }
    KXWLogPrint(kLogModule, 4,
                "GLProgram::SingleTouch: iTouchAction = %d, fX = %f, fY = %f, touchTime = %lld\n",
                action, static_cast<double>(x), static_cast<double>(y),
                static_cast<long long>(time));
    if (action == 0) {
        touchedProgram = view;
    }
    if (HasAnimation(touchedProgram)) {
        return IsZoomed(view);
    }
    // Runs the step for the touched view, or for every view when the touch addresses all of them.
    auto forTouched = [this](auto&& f) {
        for (int32_t i = 0; i < static_cast<int32_t>(views.size()); ++i) {
            if (touchedProgram == -1 || touchedProgram == i) {
                f(i);
            }
        }
    };
    switch (action) {
        case 0:
            lastTouchX = x;
            lastTouchY = y;
            touchStatus = 3;
            StopInertia(touchedProgram);
            lastTouchTime = time;
            forTouched([this](int32_t i) {
                auto& samples = speedSamples[static_cast<size_t>(i)];
                if (samples == nullptr) {
                    samples = std::make_unique<KXQueue<KXSpeedBean>>(4);
                }
                samples->Clear();
            });
            break;
        case 1:
            if (touchStatus == 3 || touchStatus == 4) {
                // Has to come before the sampling below, because it writes the
                // fAngleIncrementForInertia that the sample stores.
                MoveView(touchedProgram, lastTouchX, lastTouchY, x, y);
                lastTouchX = x;
                lastTouchY = y;
                touchStatus = 4;
                forTouched([this, time](int32_t i) {
                    pGLZoome& v = views[static_cast<size_t>(i)];
                    auto& samples = speedSamples[static_cast<size_t>(i)];
                    if (samples == nullptr) {
                        samples = std::make_unique<KXQueue<KXSpeedBean>>(4);
                    }
                    // Time since the previous press or move. lastTouchTime is updated after the
                    // loop, so all touched views measure the same interval.
                    v.inertiaTimeIncrement = time - lastTouchTime;
                    // Keeps the newest three samples, so the speed at release reflects the end of
                    // the drag and not its average.
                    if (samples->Count() >= 3) {
                        samples->Pop();
                    }
                    samples->Push(KXSpeedBean{v.inertiaTimeIncrement, v.fAngleIncrementForInertia});
                });
                lastTouchTime = time;
            } else {
                touchStatus = 0;
            }
            break;
        default:
            // Status 4 requires at least one move, so a plain tap starts no inertia.
            if (touchStatus == 4 && record) {
                const int64_t now = Now();
                forTouched([this, now](int32_t i) {
                    pGLZoome& v = views[static_cast<size_t>(i)];
                    int64_t timeSum = 0;
                    float angleSum = 0;
                    auto& samples = speedSamples[static_cast<size_t>(i)];
                    while (samples != nullptr && samples->Count() > 0) {
                        timeSum += samples->Front().timeIncrement;
                        angleSum += samples->Front().angleIncrement;
                        samples->Pop();
                    }
                    // From here the two fields hold the sums over the samples, not a single step.
                    // Three samples of 16 ms and 0.02 radian give 48 ms and 0.06 radian, which
                    // AdvanceInertia turns into 1.25 radians per second.
                    v.inertiaTimeIncrement = timeSum;
                    v.fAngleIncrementForInertia = angleSum;
                    // Without elapsed time there is no speed to compute. The start time then keeps
                    // the -1 that the press set through StopInertia.
                    if (timeSum != 0) {
                        v.inertiaStartTime = now;
                    } else {
                        KXWLogPrint(kLogModule, 2,
                                    "GLProgram::llTimeIncrementForInertia is zero\n");
                    }
                    KXWLogPrint(kLogModule, 4,
                                "GLProgram::ProgramIndex = %d, StartTimeOfInertia = %lld, "
                                "llTimeIncrementForInertia = %lld, fAngleIncrementForInertia = "
                                "%f\n",
                                i, static_cast<long long>(v.inertiaStartTime),
                                static_cast<long long>(timeSum), static_cast<double>(angleSum));
                });
            }
            touchStatus = 0;
            touchedProgram = -2;
            break;
    }
    return IsZoomed(view);
}

// Zooms by the ratio of the finger distances from one move to the next. Returns -1 while a
// transition runs on the touched view, and otherwise the state from IsZoomed.
int KXPlayerGLProgram::TwoFingerTouch(int32_t action, float x1, float y1, float x2, float y2) {
    if (option.displayMode == 2) {
        return 0;
    }
    if (action == 0) {
        const int32_t first = ProgramIndexAt(x1, y1);
        // Both fingers must land on the same view; otherwise -2 makes the press below reject the
        // gesture, and its later moves are ignored.
        touchedProgram = first == ProgramIndexAt(x2, y2) ? first : -2;
    }
    if (HasAnimation(touchedProgram)) {
        return -1;
    }
    switch (action) {
        case 0:
            if (touchedProgram < -1) {
                touchStatus = 0;
                break;
            }
            touchStatus = 1;
            fingerPoints[0] = x1;
            fingerPoints[1] = y1;
            fingerPoints[2] = x2;
            fingerPoints[3] = y2;
            StopInertia(touchedProgram);
            break;
        case 1:
            if (touchStatus == 1 || touchStatus == 2) {
                if (touchedProgram >= 0) {
                    const float oldDistance = std::hypot(fingerPoints[2] - fingerPoints[0],
                                                         fingerPoints[3] - fingerPoints[1]);
                    const float newDistance = std::hypot(x2 - x1, y2 - y1);
                    // Fingers that coincided in the last event give no ratio. The new points are
                    // still stored, so the next move can zoom again.
                    if (oldDistance > 0) {
                        // Moving from distance 0.4 to 0.5 gives factor 1.25. The old midpoint is
                        // carried to the new one, so in flat modes moving both fingers also shifts
                        // the picture.
                        ZoomAbout(touchedProgram, newDistance / oldDistance,
                                  (fingerPoints[0] + fingerPoints[2]) / 2,
                                  (fingerPoints[1] + fingerPoints[3]) / 2, (x1 + x2) / 2,
                                  (y1 + y2) / 2);
                    }
                }
                touchStatus = 2;
                fingerPoints[0] = x1;
                fingerPoints[1] = y1;
                fingerPoints[2] = x2;
                fingerPoints[3] = y2;
            } else {
                touchStatus = 0;
            }
            break;
        default:
            touchStatus = 0;
            touchedProgram = -2;
            break;
    }
    return IsZoomed(touchedProgram);
}

// ---- Moving and zooming ----

void KXPlayerGLProgram::MoveView(int32_t view, float lx, float ly, float nx, float ny) {
    switch (option.displayMode) {
        case 0:
        case 4:
        case 9:
            // With factor 1 the scaling drops out and the view just shifts by the distance between
            // the two points.
            ScaleAbout(view, 1, lx, ly, nx, ny);
            ClampView(view);
            break;
        case 1:
        case 2:
            RotateViews(view, lx, nx);
            break;
        case 3:
            // Horizontal movement turns the picture in mode 3, so here lx is passed twice and only
            // the vertical shift remains. An unzoomed view has nothing to shift; vertical movement
            // changes unfoldPara instead.
            if (IsZoomed(view)) {
                ScaleAbout(view, 1, lx, ly, lx, ny);
                ClampView(view);
            } else if (GetView(view) != nullptr) {
                SetUnfoldPara(view, views[static_cast<size_t>(view)].unfoldPara + ny - ly);
            }
            RotateViews(view, lx, nx);
            break;
        case 6:
        case 7:
        case 8:
            DragWinPlane(view, lx, ly, nx, ny);
            break;
        default:
            break;
    }
}

// A drag across the whole width of the view makes a full turn, or half a turn in mode 2. With
// width 2 in mode 1, dragging 0.5 to the right gives -pi/2. A zoomed view is wider and so turns
// less for the same drag.
void KXPlayerGLProgram::RotateViews(int32_t view, float lx, float nx) {
    const float turn = option.displayMode == 2 ? kPi : kTwoPi;
    for (int32_t i = 0; i < static_cast<int32_t>(views.size()); ++i) {
        if (view != -1 && view != i) {
            continue;
        }
        pGLZoome& v = views[static_cast<size_t>(i)];
        // A view of zero width would divide by zero.
        if (v.w == 0) {
            continue;
        }
        const float f = turn / v.w * (lx - nx);
        v.fAngle = KXWWrapToRange(v.fAngle, f, 0, kTwoPi);
        // Keeps the signed step, not the difference of the wrapped angles, which would jump by a
        // full turn when passing zero.
        v.fAngleIncrementForInertia = f;
        programs[static_cast<size_t>(i)].angleDirty = true;
        KXWLogPrint(kLogModule, 4, "GLProgram::ProgramIndex = %d, fAngleIncrementForInertia = %f\n",
                    i, static_cast<double>(f));
    }
}

// Scales the view so that the picture point at p ends at q. With x = -1, p and q at 0.5 and factor
// 1.1, x becomes -1.15. There is no lower limit here; callers that shrink or shift follow with
// ClampView.
void KXPlayerGLProgram::ScaleAbout(int32_t view, float factor, float px, float py, float qx,
                                   float qy) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    // The factor is reduced before the position uses it, so the anchor still holds at the limit.
    // With baseW 2, width 8 and factor 2, it becomes 1.25.
    if (v.w * factor > kMaxZoom * v.baseW) {
        factor = kMaxZoom * v.baseW / v.w;
    }
    v.w *= factor;
    v.h *= factor;
    v.x = (v.x - px) * factor + qx;
    v.y = (v.y - py) * factor + qy;
}

void KXPlayerGLProgram::ZoomAbout(int32_t view, float factor, float px, float py, float qx,
                                  float qy) {
    switch (option.displayMode) {
        case 0:
        case 1:
        case 4:
        case 9:
            ScaleAbout(view, factor, px, py, qx, qy);
            ClampView(view);
            break;
        case 3:
            // Mode 3 zooms only once unfoldPara has reached 1. Passing px twice keeps a pinch from
            // shifting the picture sideways, since sideways movement belongs to the angle.
            if (GetView(view) != nullptr && views[static_cast<size_t>(view)].unfoldPara >= 1) {
                ScaleAbout(view, factor, px, py, px, qy);
                ClampView(view);
            }
            break;
        case 6:
        case 7:
        case 8:
            ZoomWinPlane(view, factor);
            break;
        default:
            break;
    }
}

int KXPlayerGLProgram::ZoomWinPlane(int32_t view, float factor) {
    if (GetView(view) == nullptr || factor <= 0) {
        return 0;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    const float limit = option.displayMode == 6 ? 0.61f : 1.0f;
    const float z = v.viewPointZ / factor;
    v.viewPointZ = z < 0.35f ? 0.35f : std::min(z, limit);
    // This pair has to change together; the fixed values in ResetZoom and ZoomToPoint keep the
    // same ratio of 2.
    v.sizeOverPointZ = 2 * v.viewPointZ;
    programs[static_cast<size_t>(view)].winPlaneDirty = true;
    KXWLogPrint(kLogModule, 4, "GLProgram::fMultiple = %f, viewPointZ = %f, sizeOverPointZ = %f\n",
                static_cast<double>(factor), static_cast<double>(v.viewPointZ),
                static_cast<double>(v.sizeOverPointZ));
    return v.viewPointZ < limit ? 1 : 0;
}

int KXPlayerGLProgram::ZoomAtPoint(float x, float y, int32_t steps) {
    if (option.displayMode == 2) {
        return IsZoomed(0);
    }
    const int32_t view = ProgramIndexAt(x, y);
    // Each step multiplies by 1.1, so three steps give 1.331 and negative steps zoom out. The
    // point only selects the view.
    const float factor = std::pow(1.1f, static_cast<float>(steps));
    // The wheel of the window zooms about the screen centre, not about the pointer.
    ZoomAbout(view, factor, 0, 0, 0, 0);
    return IsZoomed(view);
}

// Returns -1 when no single view applies or a transition is running, 0 when the zoom is reset, and
// 1 otherwise, including modes where nothing changes.
int KXPlayerGLProgram::ToggleZoom(float x, float y) {
    const int32_t mode = option.displayMode;
    int32_t view = enlargedProgram;
    if (view < 0) {
        view = mode == 2 ? -1 : mode == 6 ? ProgramIndexAt(x, y) : 0;
    }
    if (view < 0 || HasAnimation(view)) {
        return -1;
    }
    StopInertia(view);
    if (mode == 2 || mode == 5) {
        return 1;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    if (mode == 3 && v.unfoldPara < 1) {
        return 1;
    }
    // Mode 6 swaps layouts instead of zooming: the touched quadrant fills the screen, and the next
    // call puts it back.
    if (mode == 6) {
        const float S = heightOverWidthOfScreen;
        const float O = verticalOffset;
        if (enlargedProgram < 0) {
            SetViewRect(view, -1, -1, 2, 2, S, ScreenRatio(), O, aspectMode);
            enlargedProgram = view;
        } else {
            float qx, qy, qw, qh;
            QuadrantRect(enlargedProgram, &qx, &qy, &qw, &qh);
            SetViewRect(enlargedProgram, qx, qy, qw, qh, S, ScreenRatio(), O, aspectMode);
            // Cleared last, because QuadrantRect and SetViewRect above still need the index of the
            // enlarged view.
            enlargedProgram = -1;
        }
        return 1;
    }
    if (IsZoomed(view)) {
        ResetZoom(view);
        return 0;
    }
    ZoomToPoint(view, x, y);
    return 1;
}

void KXPlayerGLProgram::ZoomToPoint(int32_t view, float x, float y) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    switch (option.displayMode) {
        case 0:
        case 1:
        case 3:
        case 4:
        case 9: {
            if (v.w <= 0 || v.h <= 0) {
                return;
            }
            // Mode 1 aims at a height of 1, half the screen, subject to the cap below. The other
            // modes go straight to the widest allowed view, five times baseW.
            float factor = option.displayMode == 1 ? 1 / v.h : kMaxZoom * v.baseW / v.w;
            if (v.w * factor > kMaxZoom * v.baseW) {
                factor = kMaxZoom * v.baseW / v.w;
            }
            // Scaling position and size alike zooms about the screen centre (0, 0); the x and y
            // passed in are not used in these modes.
            v.x *= factor;
            v.y *= factor;
            v.w *= factor;
            v.h *= factor;
            UpdateVertices(view);
            break;
        }
        case 7: {
            const float V = heightOverWidthOfVideo;
            float P[3];
            float targetAlpha = v.alpha;
            float targetBeta = v.beta;
            // Maps the touch from -1..1 to 0..1, flips y and fits the height to the video's shape,
            // so the screen centre becomes (0.5, 0.5). If no ray hits, the angles stay and only
            // the distance is animated.
            if (RayForScreenPoint(view, (x + 1) / 2, (1 - (y + 1) / 2) * V + 0.5f - V / 2, P)) {
                const float sa = std::sin(v.alpha), ca = std::cos(v.alpha);
                const float sb = std::sin(v.beta), cb = std::cos(v.beta);
                // Rounding may push the cosine just past 1.
                targetAlpha = -std::acos(clampTo(-(sa * P[1] + ca * P[2]) * v.viewPointZ, -1, 1));
                const float f = ca * P[1] - sa * P[2];
                // For a touch at the centre with negative alpha, f is negative and atan2 lands
                // half a turn away from beta. Adding kPi undoes that and brings the result into 0
                // to 2 pi.
                targetBeta = std::atan2(-(cb * P[0] - sb * f), cb * f + sb * P[0]) + kPi;
            }
            KXWLogPrint(kLogModule, 4,
                        "GLProgram::Alpha = %f, Beta = %f, ViewPointZ = %f, TargetAlpha = %f, "
                        "TargetBeta = %f, TargetViewPointZ = %f\n",
                        static_cast<double>(v.alpha), static_cast<double>(v.beta),
                        static_cast<double>(v.viewPointZ), static_cast<double>(targetAlpha),
                        static_cast<double>(targetBeta), 0.5);
            StartAnimation(view, std::make_unique<KXTransitionAnimationWinPlaneTop>(
                                     view, this, v.alpha, v.beta, v.viewPointZ, targetAlpha,
                                     targetBeta, 0.5f));
            break;
        }
        case 8:
            v.viewPointZ = 0.56f;
            v.sizeOverPointZ = 1.12f;
            programs[static_cast<size_t>(view)].winPlaneDirty = true;
            break;
        default:
            break;
    }
}

// Intersects a ray from the eye at (0, 0, 1) along (x1, y1, -1) with a sphere about the origin of
// radius 1 / viewPointZ. For the centre with viewPointZ 0.5, d is 4, t is 3 and the point is (0,
// 0, -2). On false, point is left unwritten.
bool KXPlayerGLProgram::RayForScreenPoint(int32_t view, float a, float b, float* point) const {
    const pGLZoome* v = GetView(view);
    if (v == nullptr || v->viewPointZ == 0 || v->heightOverWidthOfScreen == 0) {
        return false;
    }
    const float s = v->sizeOverPointZ;
    const float Z = v->viewPointZ;
    const float y1 = (b - 0.5f) * s;
    const float x1 = (a - 0.5f) * s / v->heightOverWidthOfScreen;
    const float e = x1 * x1 + y1 * y1 + 1;
    const float d = 1 - (1 - 1 / (Z * Z)) * e;
    // No real root means the ray misses the sphere. That needs a viewPointZ above 1; up to 1 the
    // eye is within or on the sphere and every ray hits.
    if (d < 0) {
        return false;
    }
    // The larger root is the far intersection, the one in front of an eye inside the sphere.
    const float t = (std::sqrt(d) + 1) / e;
    point[0] = t * x1;
    point[1] = t * y1;
    point[2] = 1 - t;
    return true;
}

void KXPlayerGLProgram::ResetZoom(int32_t view) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    switch (option.displayMode) {
        case 2:
            break;
        case 6:
            v.alpha = DefaultWinPlaneAlpha();
            v.sizeOverPointZ = 0.8f;
            v.viewPointZ = 0.4f;
            programs[static_cast<size_t>(view)].winPlaneDirty = true;
            break;
        case 7:
            // Only the tilt and the distance return to their rest values, which IsZoomed then
            // reports as 0; beta stays, so the view keeps its heading.
            StartAnimation(view,
                           std::make_unique<KXTransitionAnimationWinPlaneTop>(
                               view, this, v.alpha, v.beta, v.viewPointZ, 0.0f, v.beta, 1.0f));
            break;
        case 8:
            v.alpha = 0;
            v.sizeOverPointZ = 2.0f;
            v.viewPointZ = 1.0f;
            programs[static_cast<size_t>(view)].winPlaneDirty = true;
            break;
        default:
            // Centres the base rectangle horizontally on 0 and vertically on verticalOffset. The
            // angle fAngle is kept.
            v.x = -v.baseW / 2;
            v.y = verticalOffset - v.baseH / 2;
            v.w = v.baseW;
            v.h = v.baseH;
            UpdateVertices(view);
            break;
    }
}

void KXPlayerGLProgram::DragWinPlane(int32_t view, float lx, float ly, float nx, float ny) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    const int32_t mode = option.displayMode;
    const float Z = v.viewPointZ;
    const float dx = nx - lx;
    const float dy = ny - ly;
    if (Z == 0) {
        return;
    }
    // In mode 8 the tilt range depends on the zoom: 0.44 radian either way at viewPointZ 1, and
    // about 0.79 at 0.56.
    const float low = mode == 8 ? -0.44f / Z : kLowestWinPlaneAlpha;
    const float high = mode == 8 ? 0.44f / Z : 0.0f;
    // Scaling by viewPointZ makes a drag turn less when zoomed in: moving 0.5 at viewPointZ 0.5
    // tilts by about 0.39 radian.
    v.alpha = clampTo(v.alpha + dy * Z * kPi / 2, low, high);
    if (mode == 8) {
        v.beta = clampTo(v.beta - dx * Z * kPi / 2, -kPi / 2, kPi / 2);
    } else {
        // Height on screen, as a fraction, of the axis that beta turns about, computed from the
        // tilt just updated. With alpha 0 it is 0.5, which makes ay 0, the centre.
        const float by =
            v.sizeOverPointZ != 0
                ? -std::sin(v.alpha) * Z / (Z + std::cos(v.alpha)) / v.sizeOverPointZ + 0.5f
                : 0.5f;
        float ax = 0;
        float ay = (1 - by) * 2 - 1;
        // In the four-way layout the axis point has to be moved into the view's own rectangle,
        // because the touch points are in coordinates of the whole screen.
        if (mode == 6 && enlargedProgram < 0) {
            ax = 0.5f * v.baseW + v.x;
            ay = (1 - by) * v.baseH + v.y;
        }
        float turn = std::fabs(dx) * Z * kPi / 2;
        // The drag turns the picture the way it circles the axis point.
        if (dy * (lx - ax) - (ly - ay) * dx <= 0) {
            turn = -turn;
        }
        v.beta = KXWWrapToRange(v.beta, turn, 0, kTwoPi);
        v.fAngleIncrementForInertia = turn;
        KXWLogPrint(kLogModule, 4, "GLProgram::ProgramIndex = %d, fAngleIncrementForInertia = %f\n",
                    view, static_cast<double>(turn));
    }
    programs[static_cast<size_t>(view)].winPlaneDirty = true;
}

// ---- Offered adjustments ----

void KXPlayerGLProgram::AdjustUnfoldPara(int32_t view, float delta) {
    if (GetView(view) == nullptr) {
        return;
    }
    SetUnfoldPara(view, views[static_cast<size_t>(view)].unfoldPara + delta);
}

void KXPlayerGLProgram::AdjustCoefficient(int32_t view, float delta) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    // Held between 0 and 1, however large the delta.
    v.coefficient = clampTo(v.coefficient + delta, 0, 1);
    programs[static_cast<size_t>(view)].winPlaneDirty = true;
}

// Rotates about the x axis by first, then by second about the y axis or, with aboutY zero, the z
// axis. The order matters. The input is read completely before out is written, so both may be the
// same array.
void KXPlayerGLProgram::RotatePoint(float first, float second, const float* in, float* out,
                                    int32_t aboutY) {
    const float c1 = std::cos(first), s1 = std::sin(first);
    const float c2 = std::cos(second), s2 = std::sin(second);
    const float x = in[0];
    const float y = c1 * in[1] - s1 * in[2];
    const float z = s1 * in[1] + c1 * in[2];
    if (aboutY) {
        out[0] = c2 * x - s2 * z;
        out[1] = y;
        out[2] = s2 * x + c2 * z;
    } else {
        out[0] = c2 * x - s2 * y;
        out[1] = s2 * x + c2 * y;
        out[2] = z;
    }
}

// ---- Cruise and inertia ----

void KXPlayerGLProgram::SetCruise(int32_t on) {
    cruiseOn = on;
    // Switching on starts in the forward direction and forgets the last draw tick; switching off
    // leaves both as they are.
    if (on) {
        lastDrawTick = -1;
        cruiseDirection = 1;
    }
}

void KXPlayerGLProgram::HandleCruise(int32_t view, float seconds) {
    if (GetView(view) == nullptr) {
        return;
    }
    KXWLogPrint(kLogModule, 4,
                "GLProgram::HandleCruise, iProgramIndex = %d, iProgramInTouch = %d, iTouchStatus "
                "= %d\n",
                view, touchedProgram, touchStatus);
    // Cruise pauses for a view while a finger holds it, so the two don't turn it against each
    // other; views not touched go on.
    if (touchStatus != 0 && (touchedProgram == -1 || touchedProgram == view)) {
        return;
    }
    KXWLogPrint(kLogModule, 4, "GLProgram::HandleCruise, iProgramIndex = %d, do cruise\n", view);
    pGLZoome& v = views[static_cast<size_t>(view)];
    ProgramRecord& record = programs[static_cast<size_t>(view)];
    // At 6 degrees per second a full turn takes 60 seconds. The minus sign makes forward cruise
    // lower the angle.
    const float step = seconds * -kCruiseSpeed;
    switch (option.displayMode) {
        case 1:
        case 2:
        case 3:
            v.fAngle = KXWWrapToRange(v.fAngle, step * cruiseDirection, 0, kTwoPi);
            record.angleDirty = true;
            break;
        case 6:
        case 7:
            v.beta = KXWWrapToRange(v.beta, step * cruiseDirection, 0, kTwoPi);
            record.winPlaneDirty = true;
            break;
        case 8: {
            float d = seconds * kCruiseSpeed;
            // In mode 8 beta swings between -pi/2 and pi/2. Travelling pi, the width of that
            // range, always ends at the mirrored angle with the direction reversed, so long gaps
            // between frames are folded away in such steps.
            while (d > kPi) {
                cruiseDirection = -cruiseDirection;
                v.beta = -v.beta;
                d -= kPi;
            }
            v.beta += static_cast<float>(cruiseDirection) * d;
            if (v.beta > kPi / 2) {
                // Reflects the overshoot at the end of the range: 1.5 plus 0.1 passes pi/2 and
                // comes back as about 1.54, now moving the other way.
                v.beta = kPi - v.beta;
                cruiseDirection = -cruiseDirection;
            } else if (v.beta < -kPi / 2) {
                v.beta = -kPi - v.beta;
                cruiseDirection = -cruiseDirection;
            }
            record.winPlaneDirty = true;
            break;
        }
        default:
            break;
    }
}

// Steps the glide after a release and returns whether it is still running. The view index isn't
// checked here, so it must be valid.
bool KXPlayerGLProgram::AdvanceInertia(int32_t view, int64_t now, float seconds) {
    pGLZoome& v = views[static_cast<size_t>(view)];
    if (v.inertiaTimeIncrement == 0) {
        v.inertiaStartTime = -1;
        return false;
    }
    const float s0 =
        v.fAngleIncrementForInertia * 1000.0f / static_cast<float>(v.inertiaTimeIncrement);
    // Slows by 8 radians per second squared, or harder if the glide would last over 2 seconds. A
    // start at 1.25 stops after about 0.16 seconds; a start at 20 gets 10 instead of 8 and stops
    // after 2.
    float deceleration = 8.0f;
    if (std::fabs(s0) / deceleration > 2.0f) {
        deceleration = std::fabs(s0) / 2.0f;
    }
    const float sign = s0 < 0 ? -1.0f : 1.0f;
    // Computed from the time since release and not from the previous speed, so the slowdown
    // doesn't depend on the frame rate.
    const float speed =
        s0 - sign * deceleration * static_cast<float>(now - v.inertiaStartTime) / 1000.0f;
    // Once the speed reaches zero or changes sign the glide is over; going on would turn the view
    // backwards.
    if (speed * sign > 0) {
        ApplyInertia(view, seconds, speed);
        return true;
    }
    v.inertiaStartTime = -1;
    return false;
}

// Turns the same angle that the drag turned, fAngle or beta, and marks it dirty. Modes without a
// case here, such as 8, don't glide.
void KXPlayerGLProgram::ApplyInertia(int32_t view, float seconds, float speed) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    switch (option.displayMode) {
        case 1:
        case 2:
        case 3:
            v.fAngle = KXWWrapToRange(v.fAngle, seconds * speed, 0, kTwoPi);
            programs[static_cast<size_t>(view)].angleDirty = true;
            break;
        case 6:
        case 7:
            v.beta = KXWWrapToRange(v.beta, seconds * speed, 0, kTwoPi);
            programs[static_cast<size_t>(view)].winPlaneDirty = true;
            break;
        default:
            break;
    }
}
