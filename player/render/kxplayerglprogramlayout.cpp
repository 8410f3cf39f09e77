// The crop of the picture, the layout of the views for the window and the saved view state of
// the video program.
#include <QOpenGLFunctions>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/render/kxplayerglprogram.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;
// The widest a view may be zoomed, in multiples of its unzoomed width.
constexpr float kMaxZoom = 5.0f;
// Height over width of the panorama strip of mode 1.
constexpr float kPanoramaRatio = 0.21220659f;

// Swaps unconditionally, which yields big-endian bytes on a little-endian host. The memcpy allows
// an unaligned address.
void putU32BE(uint8_t* at, uint32_t value) {
    value = __builtin_bswap32(value);
    std::memcpy(at, &value, 4);
}

uint32_t getU32BE(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return __builtin_bswap32(value);
}

// The view fields a mode saves, in order.
enum StateShape { kNone, kQuad, kQuadAngle, kTwoAngles, kAngle, kWinPlane };

// Saving, restoring and the size calculation all branch on this mapping, so a mode moved to
// another shape changes all three together. Modes that fall to kNone save only their number.
StateShape stateShape(int32_t mode) {
    switch (mode) {
        case 0:
        case 4:
        case 9:
            return kQuad;
        case 1:
            return kQuadAngle;
        case 2:
            return kTwoAngles;
        case 3:
            return kAngle;
        case 6:
        case 7:
        case 8:
            return kWinPlane;
        default:
            return kNone;
    }
}

}  // namespace

void KXPlayerGLProgram::SetAspect(int32_t mode, float ratio, float offset) {
    // The stored offset is already doubled, hence the factor in the comparison.
    if (mode == aspectMode && ratio == aspectRatio && 2 * offset == verticalOffset) {
        return;
    }
    aspectRatio = ratio;
    aspectMode = mode;
    // Normalised device coordinates span 2 over the window height, so an offset of 0.1 of the
    // height is stored as 0.2. Mode 0 drops the offset.
    verticalOffset = (mode != 0 ? offset : 0) * 2;
    // Both ratios are 0 until they are first set; the views cannot be laid out before the window
    // and the picture are both known.
    if (heightOverWidthOfScreen > 0 && heightOverWidthOfVideo > 0) {
        ResetViews();
    }
}

void KXPlayerGLProgram::Viewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (gl != nullptr) {
        gl->glViewport(x, y, width, height);
    }
}

void KXPlayerGLProgram::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    Viewport(x, y, width, height);
    // A window of no width keeps the previous aspect and avoids the division by zero.
    if (width > 0) {
        SetScreenAspect(static_cast<float>(height) / static_cast<float>(width));
    }
}

void KXPlayerGLProgram::SetScreenAspect(float value) {
    if (value == heightOverWidthOfScreen) {
        return;
    }
    heightOverWidthOfScreen = value;
    if (heightOverWidthOfVideo > 0) {
        ResetViews();
    }
}

void KXPlayerGLProgram::SetVideoAspect(float value) {
    if (value == heightOverWidthOfVideo) {
        return;
    }
    // Must be stored before ResetViews, which reads it as the ratio when aspect mode 1 has no
    // explicit one.
    heightOverWidthOfVideo = value;
    if (heightOverWidthOfScreen > 0) {
        ResetViews();
    }
    const int32_t mode = option.displayMode;
    if (mode == 4 || (mode >= 6 && mode <= 9)) {
        MarkAll(&ProgramRecord::videoAspectDirty);
    }
}

// Turns the lens record into margins in pixels, then into a texture rectangle. Horizontal values
// are divided by the texture width (the stride, padding included), vertical ones by the picture
// height. It reads the size kept by the last upload and does nothing before there is one.
void KXPlayerGLProgram::Tailor() {
    const int32_t w = pictureWidth;
    const int32_t h = pictureHeight;
    const int32_t s = textureWidth;
    if (w <= 0 || h <= 0 || s <= 0) {
        return;
    }
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    float aspect = static_cast<float>(h) / static_cast<float>(w);
    if (fishEyeInfo != nullptr && fishEyeInfo->iInfoType == 1) {
        const KXPlayerGLFishEyeInfo& info = *fishEyeInfo;
        KXWLogPrint(kLogModule, 4,
                    "GLProgram::DisplayInfoFishEye: bCenterCalibration = %d, bCircle = %d, "
                    "fCenterX = %f, fCenterY = %f, fRadius = %f, fInvalidPixelRatio = %f\n",
                    info.bCenterCalibration, info.bCircle, static_cast<double>(info.fCenterX),
                    static_cast<double>(info.fCenterY), static_cast<double>(info.fRadius),
                    static_cast<double>(info.fInvalidPixelRatio));
        if (info.bCenterCalibration) {
            // Calibrated lens: equal dead margins on both sides. For a width of 1920 and a ratio
            // of 0.125, left and right are 240 and 1440 columns remain. A full circle loses the
            // same number of pixels at top and bottom.
            left = right = static_cast<int32_t>(std::ceil(w * info.fInvalidPixelRatio));
            top = bottom = info.bCircle ? left : 0;
        } else {
            const int32_t cy = static_cast<int32_t>(h * info.fCenterY);
            const int32_t r = static_cast<int32_t>(w * info.fRadius);
            const int32_t cx = static_cast<int32_t>(w * info.fCenterX);
            // The crop is the square around the circle. With 1920x1080, centre 0.5/0.5 and radius
            // 0.25, cx is 960, cy 540 and r 480, so left and right are 480 and, for a full circle,
            // top and bottom are 60.
            left = cx - r;
            right = w - r - cx;
            if (info.bCircle) {
                top = cy - r;
                bottom = h - r - cy;
            } else if (h - cy < cy) {
                // The circle is cut off vertically, so rows are dropped on the longer side until
                // the centre lies in the middle. For h = 1080 and cy = 600, top is 120 and rows
                // 120 to 1080 remain, centred on 600.
                top = 2 * cy - h;
                bottom = 0;
            } else {
                top = 0;
                bottom = h - 2 * cy;
            }
        }
        // A full circle is shown as a square whatever the picture's own shape.
        if (info.bCircle) {
            aspect = 1;
        } else if (w - right - left != 0) {
            // Takes the whole picture as 16:9 whatever its pixel size and corrects that for the
            // crop: 1440 of 1920 columns with all rows kept gives 0.5625 / 0.75 = 0.75. The test
            // above keeps an empty crop from dividing by zero.
            aspect = static_cast<float>(h - bottom - top) * 0.5625f * static_cast<float>(w) /
                     (static_cast<float>(h) * static_cast<float>(w - right - left));
        }
    }
    // Lays the views out again only if the aspect really changed, so repeated calls for the same
    // picture shape leave zoom and touch state alone.
    SetVideoAspect(aspect);
    KXWLogPrint(kLogModule, 4, "GLProgram::Tailor: left = %d, right = %d, top = %d, bottom = %d\n",
                left, right, top, bottom);
    texLeft = static_cast<float>(left) / static_cast<float>(s);
    texWidth = static_cast<float>(w - right - left) / static_cast<float>(s);
    texTop = static_cast<float>(top) / static_cast<float>(h);
    texHeight = static_cast<float>(h - bottom - top) / static_cast<float>(h);
    // Linear filtering of the last column's right half would blend in the bytes beyond the
    // picture width: the shaders sample no further than its centre. Cropping that column away
    // instead would stretch the picture by one column.
    texLastColumn = (static_cast<float>(w) - 0.5f) / static_cast<float>(s);
    MarkAll(&ProgramRecord::texRectDirty);
}

// A window of height over width below 0.75 returns its own ratio, so the fit in SetViewRect fills
// it completely; squarer or taller windows get a 16:9 view with bars.
float KXPlayerGLProgram::LongitudeRatio() const {
    return heightOverWidthOfScreen >= 0.75f ? 0.5625f : heightOverWidthOfScreen;
}

// The upright counterpart: windows up to 1.33 get a tall 9:16 view, while taller ones are filled.
float KXPlayerGLProgram::LatitudeRatio() const {
    return heightOverWidthOfScreen <= 1.33f ? 1.78f : heightOverWidthOfScreen;
}

void KXPlayerGLProgram::QuadrantRect(int32_t quadrant, float* x, float* y, float* w,
                                     float* h) const {
    // Bit 0 of the quadrant selects the right column and bit 1 the bottom row. The horizontal gap
    // is scaled by the window aspect so that it has as many pixels as the vertical gap of 0.01: in
    // a 1920x1080 window both are 5.4 pixels.
    const float gap = 0.01f * heightOverWidthOfScreen;
    *x = (quadrant & 1) ? gap / 2 : -1.0f;
    *y = (quadrant & 2) ? -1.0f : 0.005f;
    *w = (2 - gap) / 2;
    *h = 0.995f;
}

// Lays out all views for the display mode from the current window and picture ratios, and ends any
// touch in progress, since its recorded view and points refer to the old layout.
void KXPlayerGLProgram::ResetViews() {
    touchStatus = 0;
    touchedProgram = -2;
    if (views.empty()) {
        return;
    }
    const float S = heightOverWidthOfScreen;
    // Aspect mode 1 without an explicit ratio keeps the picture's own shape.
    const float R = aspectMode == 1 && aspectRatio <= 0 ? heightOverWidthOfVideo : aspectRatio;
    const float O = verticalOffset;
    // Sets the ratio kept in the view record and flags its uniform; SetViewRect's screenAspect
    // argument serves only for fitting the quad.
    auto setScreenAspect = [this](size_t view, float value) {
        views[view].heightOverWidthOfScreen = value;
        programs[view].screenAspectDirty = true;
    };
    switch (option.displayMode) {
        case 1:
            SetViewRect(0, -1, -1, 2, 2, S, kPanoramaRatio, O, 1);
            break;
        case 2:
            if (programCount != 2 || views.size() < 2) {
                KXWLogPrint(kLogModule, 2,
                            "GLProgram::Error: ProgramNum is not 2 when in 180D mode\n");
                break;
            }
            // Two strips, one above the other, with a gap of 0.01 between them. Fit 0 takes the
            // rectangles as given, so the ratio arguments have no effect here.
            SetViewRect(0, -1, 0.005f, 2, 0.995f, S / 2, R, O, 0);
            SetViewRect(1, -1, -1, 2, 0.995f, S / 2, R, O, 0);
            break;
        case 3:
            SetViewRect(0, -1, -0.75f, 2, 1.5f, S, R, O, aspectMode);
            // The quad covers 1.5 of the 2 units of window height, so its own height over width is
            // 0.75 of the window's.
            setScreenAspect(0, 0.75f * S);
            break;
        case 4:
            SetViewRect(0, -1, -1, 2, 2, S, LongitudeRatio(), O, 1);
            break;
        case 6:
            if (programCount != 4 || views.size() < 4) {
                KXWLogPrint(kLogModule, 2,
                            "GLProgram::Error: ProgramNum is not 4 when in WinPlaneNew mode\n");
                break;
            }
            for (int32_t i = 0; i < 4; ++i) {
                float x, y, w, h;
                QuadrantRect(i, &x, &y, &w, &h);
                SetViewRect(i, x, y, w, h, S, R, O, aspectMode);
                setScreenAspect(static_cast<size_t>(i), S);
            }
            // Runs after the loop so that the enlarged view's quadrant is replaced by the whole
            // window; the other three keep theirs.
            if (enlargedProgram >= 0 && enlargedProgram < 4) {
                SetViewRect(enlargedProgram, -1, -1, 2, 2, S, R, O, aspectMode);
            }
            break;
        case 7:
        case 8:
            SetViewRect(0, -1, -1, 2, 2, S, R, O, 0);
            setScreenAspect(0, S);
            break;
        case 9:
            SetViewRect(0, -1, -1, 2, 2, S, LatitudeRatio(), O, 1);
            break;
        default:
            SetViewRect(0, -1, -1, 2, 2, S, R, O, aspectMode);
            break;
    }
}

// Sets a view's unzoomed quad. Fit 0 takes the rectangle as it is, fit 1 shrinks it to the given
// height-over-width ratio and centres it, and other values leave the quad's present rectangle in
// place. Base size, zoom, clamping and vertices follow from the result.
void KXPlayerGLProgram::SetViewRect(int32_t view, float x, float y, float w, float h,
                                    float screenAspect, float ratio, float offset, int32_t fit) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    // A single view keeps its zoom and centre when the window or the picture changes shape.
    const bool remember = v.w > 0 && v.h > 0 && v.baseW > 0 && programCount == 1;
    const float zoom = remember ? v.w / v.baseW : 1.0f;
    const float centreX = v.x + v.w / 2;
    const float centreY = v.y + v.h / 2;
    const float oldOffset = verticalOffset;
    if (fit == 0) {
        v.x = x;
        v.y = y;
        v.w = w;
        v.h = h;
    } else if (fit == 1) {
        v.x = x;
        v.y = y;
        v.w = w;
        v.h = h;
        // The content is taller than the window: full height, bars at the sides. With screenAspect
        // 0.5625, ratio 0.75 and w = 2, u is 1.5 and x moves from -1 to -0.75.
        if (ratio > screenAspect) {
            const float u = w * screenAspect / ratio;
            v.x = x + (w - u) / 2;
            v.w = u;
        } else if (ratio < screenAspect) {
            // The content is flatter than the window: full width, bars above and below.
            const float u = h * ratio / screenAspect;
            v.y = y + (h - u) / 2;
            v.h = u;
        }
        v.y += offset;
    }
    v.baseW = v.w;
    v.baseH = v.h;
    if (remember) {
        const float z = std::min(zoom, kMaxZoom);
        // Works because single views are laid out symmetrically about the origin: scaling x about
        // 0 and adding the old centre puts the quad there. For x = -0.75, w = 1.5, zoom 2 and
        // centre 0.1, x becomes -1.4 and w 3, again centred on 0.1. For y the offset is first
        // taken out, as the old centre already contains it.
        v.x = z * v.x + centreX;
        v.y = (v.y - oldOffset) * z + centreY;
        v.w *= z;
        v.h *= z;
    }
    // Only a single view may be shifted to cover the window; with several, clamping would move
    // each out of its own part.
    if (programCount == 1) {
        ClampView(view);
    } else {
        UpdateVertices(view);
    }
}

// Keeps a zoomed quad from leaving avoidable gaps at the window edges, and snaps one at or below
// its base size back to the base quad, centred at the vertical offset.
int KXPlayerGLProgram::ClampView(int32_t view) {
    if (GetView(view) == nullptr) {
        return 0;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    if (v.w <= v.baseW) {
        v.x = -v.baseW / 2;
        v.y = verticalOffset - v.baseH / 2;
        v.w = v.baseW;
        v.h = v.baseH;
        UpdateVertices(view);
        return 0;
    }
    // Shifts a span so that it covers -1 to 1, which needs a size of at least 2. A span of 3
    // starting at -0.5 moves to -1; one starting at -2.5 would end at 0.5 and moves to -2.
    auto cover = [](float* start, float size) {
        if (*start > -1) {
            *start = -1;
        }
        if (*start + size < 1) {
            *start = 1 - size;
        }
    };
    if (v.baseW >= v.baseH) {
        cover(&v.x, v.w);
        if (v.h <= 2) {
            // While the quad is lower than the window, its vertical offset fades out as the zoom
            // grows. With baseH = 1, offset 0.2 and h = 1.5 the centre is at 0.1 and y is -0.65;
            // at h = 2 the offset is gone and the quad fills the window without a jump. A baseH of
            // 2 would divide by zero.
            v.y = v.baseH != 2 ? (2 - v.h) * verticalOffset / (2 - v.baseH) - v.h / 2 : -v.h / 2;
        } else {
            cover(&v.y, v.h);
        }
    } else {
        // Upright views are handled the other way round: height covers the window, and width stays
        // centred until it exceeds the window.
        cover(&v.y, v.h);
        if (v.w <= 2) {
            v.x = -v.w / 2;
        } else {
            cover(&v.x, v.w);
        }
    }
    UpdateVertices(view);
    return 1;
}

// Must follow each change of a view's rectangle. It fills only the arrays in memory, bottom
// corners first, and flags the program with the same index as the view for a new buffer upload.
void KXPlayerGLProgram::UpdateVertices(int32_t view) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    const float vertices[8] = {v.x, v.y, v.x + v.w, v.y, v.x, v.y + v.h, v.x + v.w, v.y + v.h};
    // The picture's first row at the top of the quad.
    const float texture[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    std::memcpy(v.vertexCoords, vertices, sizeof(vertices));
    std::memcpy(v.texCoords, texture, sizeof(texture));
    programs[static_cast<size_t>(view)].buffersDirty = true;
}

// Four bytes of mode plus eight per value: 52 for a quad, 60 with an angle, 20 for two angles, 12
// for one, and 36 per window plane view, or 132 for the four of mode 6. The counts must match the
// values that SaveViewState and RestoreViewState go through.
int32_t KXPlayerGLProgram::GetViewStateSize() const {
    switch (stateShape(option.displayMode)) {
        case kQuad:
            return 4 + 6 * 8;
        case kQuadAngle:
            return 4 + 7 * 8;
        case kTwoAngles:
            return 4 + 2 * 8;
        case kAngle:
            return 4 + 8;
        case kWinPlane:
            return 4 + 4 * 8 * (option.displayMode == 6 ? 4 : 1);
        default:
            return 4;
    }
}

// The buffer must hold GetViewStateSize bytes; no capacity is passed. The order of the values is
// the format that RestoreViewState reads.
int32_t KXPlayerGLProgram::SaveViewState(uint8_t* buffer) const {
    if (buffer == nullptr) {
        return 0;
    }
    putU32BE(buffer, static_cast<uint32_t>(option.displayMode));
    uint8_t* at = buffer + 4;
    auto put = [&at](float value) {
        const double d = value;
        // The values start 4 bytes into the buffer, so they may be unaligned for a double and are
        // copied bytewise.
        std::memcpy(at, &d, 8);
        at += 8;
    };
    // Views not built yet are written as zeros, so the size depends on the mode alone.
    auto view = [this](size_t i) -> pGLZoome { return i < views.size() ? views[i] : pGLZoome{}; };
    const int32_t size = GetViewStateSize();
    switch (stateShape(option.displayMode)) {
        case kQuad:
        case kQuadAngle: {
            const pGLZoome v = view(0);
            for (float value : {v.baseW, v.baseH, v.x, v.y, v.w, v.h}) {
                put(value);
            }
            if (stateShape(option.displayMode) == kQuadAngle) {
                put(v.fAngle);
            }
            break;
        }
        case kTwoAngles:
            put(view(0).fAngle);
            put(view(1).fAngle);
            break;
        case kAngle:
            put(view(0).fAngle);
            break;
        case kWinPlane:
            for (size_t i = 0; i < (option.displayMode == 6 ? 4u : 1u); ++i) {
                const pGLZoome v = view(i);
                for (float value : {v.alpha, v.beta, v.sizeOverPointZ, v.viewPointZ}) {
                    put(value);
                }
            }
            break;
        default:
            break;
    }
    return size;
}

int KXPlayerGLProgram::RestoreViewState(const uint8_t* data, int32_t size) {
    // A state of another mode, of another size or for views not built yet is not ours to take.
    if (data == nullptr || size != GetViewStateSize() || size < 4 ||
        static_cast<int32_t>(getU32BE(data)) != option.displayMode) {
        return -1;
    }
    const int32_t mode = option.displayMode;
    const size_t needed = mode == 2 ? 2 : mode == 6 ? 4 : 1;
    if (views.size() < needed) {
        return -1;
    }
    const uint8_t* at = data + 4;
    auto get = [&at]() {
        double d = 0;
        std::memcpy(&d, at, 8);
        at += 8;
        return static_cast<float>(d);
    };
    switch (stateShape(mode)) {
        case kQuad:
        case kQuadAngle: {
            pGLZoome& v = views[0];
            v.baseW = get();
            v.baseH = get();
            v.x = get();
            v.y = get();
            v.w = get();
            v.h = get();
            if (stateShape(mode) == kQuadAngle) {
                v.fAngle = get();
            }
            // The unfold parameter is not part of the saved state; these modes resume at its upper
            // end.
            if (mode == 4 || mode == 9) {
                v.unfoldPara = 1;
            }
            break;
        }
        case kTwoAngles:
            views[0].fAngle = get();
            views[1].fAngle = get();
            break;
        case kAngle:
            views[0].fAngle = get();
            break;
        case kWinPlane:
            for (size_t i = 0; i < needed; ++i) {
                views[i].alpha = get();
                views[i].beta = get();
                views[i].sizeOverPointZ = get();
                views[i].viewPointZ = get();
            }
            break;
        default:
            break;
    }
    // The restored values reach the shaders only through these flags. The quads are rebuilt as
    // saved, without clamping.
    for (ProgramRecord& record : programs) {
        record.angleDirty = record.unfoldDirty = record.winPlaneDirty = true;
    }
    for (size_t i = 0; i < views.size(); ++i) {
        UpdateVertices(static_cast<int32_t>(i));
    }
    return 0;
}

int KXPlayerGLProgram::WriteViewStateParcel(uint8_t* buffer, int32_t capacity,
                                            int32_t* length) const {
    const int32_t size = GetViewStateSize();
    // In mode 1 the state takes 60 bytes, so the capacity must be at least 64 and the reported
    // length is 64.
    if (buffer == nullptr || length == nullptr || capacity < size + 4) {
        return -1;
    }
    putU32BE(buffer, static_cast<uint32_t>(size));
    SaveViewState(buffer + 4);
    *length = size + 4;
    return 0;
}

// Pixel (480, 270) of a 1920x1080 widget becomes (-0.5, 0.5): y is flipped because widget rows
// count downwards. A dimension of 0 gives 0, the centre.
void KXPlayerGLProgram::NormalisePoint(int32_t px, int32_t py, int32_t width, int32_t height,
                                       float* x, float* y) {
    *x = width > 0 ? static_cast<float>(2 * px - width) / static_cast<float>(width) : 0;
    *y = height > 0 ? static_cast<float>(height - 2 * py) / static_cast<float>(height) : 0;
}
