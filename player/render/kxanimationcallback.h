#pragma once

#include <cstdint>

// What a transition animation may change on the program that runs it: the unfold progress, the
// window-plane direction and distance, and the fitted rectangle of one view. Called on the GUI
// thread from the program's Draw, with its GL context current.
class KXAnimationCallback {
public:
    virtual ~KXAnimationCallback() = default;
    // Clamped to [0, 1].
    virtual void SetUnfoldPara(int32_t view, float value) = 0;
    // sizeOverPointZ keeps its ratio to viewPointZ.
    virtual void SetWinPlaneView(int32_t view, float alpha, float beta, float viewPointZ) = 0;
    virtual void SetViewRectFit(int32_t view, float x, float y, float w, float h, float ratio,
                                float offset, int32_t fit) = 0;
};
