/*
 * Draws each picture in two steps: Upload converts it into an offscreen surface, and Present blits
 * that surface to the primary one inside the window. Attach chooses between YUV and RGB mode and
 * must succeed before anything can be drawn. The inherited Render then runs Resize when the
 * picture size changes, followed by Prepare, Upload and Present. A change of picture size, pixel
 * format or window size takes effect by dropping the offscreen surface, which Prepare creates
 * again. SetViewRect turns the base's view fractions into the two pixel rectangles that Present
 * blits between.
 */
#include "player/render/kxddrawdisplay.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>

#include "player/engine/kxplayerframequeue.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;

}  // namespace

KXDDrawDisplay::KXDDrawDisplay() = default;

KXDDrawDisplay::~KXDDrawDisplay() {
    // A virtual call from the base destructor would no longer reach this class, so its surfaces
    // and device are let go here.
    Detach();
}

void KXDDrawDisplay::ReleaseSurfaces() {
    offscreen.reset();
    primary.reset();
    clipper = false;
}

// Returns -1 when there is no device, when the cooperative level is refused or when no usable
// format is found. The base's Attach comes first because it stores the window and measures the
// client size used below.
int KXDDrawDisplay::Attach(void* handle) {
    KXDisplay::Attach(handle);
    directDraw = platform::SoftDirectDraw::create();
    if (directDraw == nullptr) {
        return -1;
    }
    const platform::SurfaceCaps caps = directDraw->caps();
    destBlitRect = platform::WindowRect{0, 0, clientWidth, clientHeight};
    FreeFormats();
    // Stretching on both axes is required because a YUV surface has the picture's size and the
    // blit must bring it to the window's size.
    if (!caps.fourCCs.empty() && caps.stretchX && caps.stretchY) {
        inputFormatCount = static_cast<int32_t>(caps.fourCCs.size());
        inputFormats = new int32_t[caps.fourCCs.size()];
        for (size_t i = 0; i < caps.fourCCs.size(); ++i) {
            inputFormats[i] = static_cast<int32_t>(caps.fourCCs[i]);
        }
        yuvMode = 1;
    } else {
        inputFormatCount = 1;
        inputFormats = new int32_t[1]{KX_DISPLAY_FORMAT_BGRA};
        yuvMode = 0;
    }
    if (directDraw->setCooperativeLevel(handle) != platform::kSurfaceOk) {
        KXWLogPrint(kLogModule, 2, "SetCooperativeLevel Failed, hr=%d\r\n", -1);
        return -1;
    }
    if (yuvMode) {
        // YV12 is preferred and YUY2 is the fallback. If the device lists neither, format keeps
        // the 0 set by the base's Attach and the result is -1.
        const int result =
            SetFormat(KX_DISPLAY_FORMAT_YV12) == 0 ? 0 : SetFormat(KX_DISPLAY_FORMAT_YUY2);
        yuvFormat = format;
        return result;
    }
    return SetFormat(KX_DISPLAY_FORMAT_BGRA);
}

// Chooses the surface format anew for each picture in YUV mode. A 4:2:0 BT.601 picture uses
// yuvFormat, while a 4:4:4 or a BT.709 one switches to BGRA. It assigns format directly because
// SetFormat accepts just the codes the device listed.
int KXDDrawDisplay::Render(KXPlayerFrameSlot* picture) {
    if (yuvMode && picture != nullptr) {
        const int32_t wanted =
            HasFullChroma(picture->frame) || !HasMatrix(picture->frame, AVCOL_SPC_SMPTE170M)
                ? KX_DISPLAY_FORMAT_BGRA
                : yuvFormat;
        if (wanted != format) {
            format = wanted;
            // A surface keeps the pixel format it was created with, so the old one must go before
            // the base's Render reaches Prepare.
            offscreen.reset();
        }
    }
    return KXDisplay::Render(picture);
}

int KXDDrawDisplay::SetFormat(int32_t code) {
    if (!HasInputFormat(code)) {
        return -1;
    }
    format = code;
    return 0;
}

// Takes over a new picture size and lays the view out again with the zoom kept. Negative sizes are
// refused before anything changes.
int KXDDrawDisplay::Resize(int32_t width, int32_t height) {
    if (width < 0 || height < 0) {
        return -1;
    }
    sourceRect[0] = sourceRect[1] = 0;
    sourceRect[2] = width;
    sourceRect[3] = height;
    offscreen.reset();
    sourceBlitRect = platform::WindowRect{0, 0, width, height};
    KeepZoomRelayout();
    ApplyView();
    return 0;
}

// Takes fractions of the picture (s) and of the client area (d) and truncates them to whole
// pixels. For example, a 2:1 picture fitted in an 800x800 window has dt 0.25 and db 0.75, which
// gives the destination rows 200 to 600.
int KXDDrawDisplay::SetViewRect(double sl, double st, double sr, double sb, double dl, double dt,
                                double dr, double db) {
    int32_t w = sourceRect[2] - sourceRect[0];
    int32_t h = sourceRect[3] - sourceRect[1];
    // In RGB mode the surface may be smaller than the picture, and the blit reads surface pixels.
    // With a 1920 wide picture on an 800 wide surface, the fraction 0.5 must mean column 400, not
    // 960.
    if (!yuvMode && offscreen != nullptr && offscreen->width() < w) {
        w = offscreen->width();
        h = offscreen->height();
    }
    const platform::WindowRect source{static_cast<int32_t>(w * sl), static_cast<int32_t>(h * st),
                                      static_cast<int32_t>(w * sr), static_cast<int32_t>(h * sb)};
    if (source.width() <= 0 || source.height() <= 0) {
        return -1;
    }
    // Stored before the destination is checked. The view rectangle command passes an empty
    // destination, so it changes the source part alone and the old destination stays.
    sourceBlitRect = source;
    int32_t ww = 0, wh = 0;
    if (GetClientRect(&ww, &wh) != 0) {
        return -1;
    }
    const platform::WindowRect dest{static_cast<int32_t>(ww * dl), static_cast<int32_t>(wh * dt),
                                    static_cast<int32_t>(ww * dr), static_cast<int32_t>(wh * db)};
    if (dest.width() <= 0 || dest.height() <= 0) {
        return -1;
    }
    destBlitRect = dest;
    // Present compares the window with this size to notice that the layout is out of date.
    viewClientWidth = ww;
    viewClientHeight = wh;
    return 0;
}

// Creates whichever surface is missing and keeps those that exist. A 0 does not stop the base's
// Render, which looks for -1; Upload then refuses because a surface is missing.
int KXDDrawDisplay::Prepare() {
    if (directDraw == nullptr) {
        return 0;
    }
    if (primary == nullptr) {
        primary = directDraw->createPrimary();
        if (primary == nullptr ||
            directDraw->setClipperWindow(primary.get(), window) != platform::kSurfaceOk) {
            // A primary surface that could not be clipped to the window is not kept, and the next
            // call tries again.
            primary.reset();
            return 0;
        }
        clipper = true;
    }
    if (offscreen != nullptr) {
        return 1;
    }
    const int32_t sw = sourceRect[2] - sourceRect[0];
    const int32_t sh = sourceRect[3] - sourceRect[1];
    if (yuvMode) {
        // An RGB surface takes the display's pixel format (FourCC 0).
        const uint32_t fourCC =
            format == KX_DISPLAY_FORMAT_BGRA ? 0 : static_cast<uint32_t>(format);
        offscreen = directDraw->createOffscreen(sw, sh, fourCC);
    } else {
        int32_t dw = 0, dh = 0, bits = 0;
        if (directDraw->displayMode(&dw, &dh, &bits) != platform::kSurfaceOk) {
            KXWLogPrint(kLogModule, 2, "GetDisplayMode Failed, ddrval=%d\r\n", -1);
            dw = dh = 0;
        }
        // The surface takes the smallest of picture, client area and screen on each axis. A
        // 1920x1080 picture in an 800x600 window on a 1280x1024 screen gets 800x600, and Upload
        // scales the picture down to it.
        const int32_t w = std::min({sw, clientWidth, dw});
        const int32_t h = std::min({sh, clientHeight, dh});
        offscreen = directDraw->createOffscreen(w, h, 0);
        sourceBlitRect.right = w;
        sourceBlitRect.bottom = h;
    }
    return offscreen != nullptr ? 1 : 0;
}

// A window that cannot be measured or is empty counts as unchanged, so the present surface stays
// in use.
int KXDDrawDisplay::CheckWindowSize() {
    int32_t w = 0, h = 0;
    if (GetClientRect(&w, &h) != 0 || w < 1 || h < 1) {
        return 0;
    }
    if (w == clientWidth && h == clientHeight) {
        return 0;
    }
    // The new size must be stored before Prepare, which limits the surface to it.
    clientWidth = w;
    clientHeight = h;
    offscreen.reset();
    Prepare();
    return -1;
}

// A 0 can also mean that the offscreen surface was dropped, so the caller must test the pointer
// afterwards. A successful restore still returns -1: this picture is skipped and the next one
// fills the surface.
int KXDDrawDisplay::RestoreLostSurfaces() {
    if (primary == nullptr || offscreen == nullptr) {
        return -1;
    }
    if (!primary->isLost()) {
        if (!offscreen->isLost()) {
            return 0;
        }
        if (offscreen->restore() == platform::kSurfaceWrongMode) {
            // Upload calls this after locking, so the lock is given back before the surface is
            // destroyed.
            offscreen->unlock();
            offscreen.reset();  // the next Prepare makes a new one
            return 0;
        }
        return -1;
    }
    if (primary->restore() == platform::kSurfaceWrongMode) {
        primary.reset();
    }
    return -1;
}

int KXDDrawDisplay::Upload(KXPlayerFrameSlot* picture) {
    if (picture == nullptr || offscreen == nullptr) {
        return -1;
    }
    if (!yuvMode && CheckWindowSize() != 0) {
        return -1;
    }
    uint8_t* data = nullptr;
    int32_t pitch = 0;
    int locked;
    while ((locked = offscreen->lock(&data, &pitch)) == platform::kSurfaceBusy) {
    }
    if (RestoreLostSurfaces() == -1 || locked != platform::kSurfaceOk || data == nullptr) {
        if (offscreen == nullptr) {
            return -1;  // dropped: nothing to unlock
        }
        if (locked == platform::kSurfaceOk) {
            offscreen->unlock();
        }
        return -1;
    }
    // RestoreLostSurfaces may have returned 0 after dropping the surface, in which case there is
    // nothing left to fill or unlock.
    if (offscreen == nullptr) {
        return -1;
    }
    const int32_t w = offscreen->width();
    const int32_t h = offscreen->height();
    if (pitch < 0 || pitch < w) {
        KXWLogPrint(kLogModule, 2, "FillSurface Lock Wrong, ddsd.lPitch=%d\r\n", pitch);
        offscreen->unlock();
        return -1;
    }
    const AVFrame* frame = picture->frame;
    int copied = -1;
    if (frame != nullptr) {
        if (format == KX_DISPLAY_FORMAT_YV12) {
            copied = FillYV12(frame, data, w, h, pitch);
        } else {
            const int32_t target =
                format == KX_DISPLAY_FORMAT_YUY2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA;
            // In RGB mode this also scales to the surface size. In YUV mode the surface has the
            // picture's size, so just the pixel format is converted.
            copied = ScaleFrameToPacked(frame, w, h, target, data, pitch);
        }
    }
    // Unlocked whether or not the copy worked; the copy's result is reported afterwards.
    if (offscreen->unlock() != platform::kSurfaceOk) {
        return -1;
    }
    return copied == 0 ? 0 : -1;
}

int KXDDrawDisplay::Present() {
    if (primary == nullptr || offscreen == nullptr || directDraw == nullptr) {
        return 0;
    }
    // The toolkit resizes the window on a connection of its own and then asks for a relayout,
    // which may run before this display has heard of the new size: a window whose size is not
    // the one the view was laid out for is laid out again here.
    int32_t cw = 0, ch = 0;
    if (GetClientRect(&cw, &ch) == 0 && cw > 0 && ch > 0 &&
        (cw != viewClientWidth || ch != viewClientHeight)) {
        KeepZoomRelayout();
        ApplyView();
    }
    platform::WindowRect win;
    if (directDraw->windowRect(window, &win) != 0) {
        return -1;
    }
    // Black bars beside and above and below the picture, repainted with every frame.
    if (destBlitRect.left != 0) {
        // An unzoomed view is centred, so a gap on the left implies one on the right, and the same
        // holds for top and bottom. The primary surface uses screen positions, hence the window's
        // own offset in each rectangle.
        primary->colorFill({win.left, win.top, win.left + destBlitRect.left, win.bottom}, 0);
        primary->colorFill({win.left + destBlitRect.right, win.top, win.right, win.bottom}, 0);
    }
    if (destBlitRect.top != 0) {
        primary->colorFill({win.left, win.top, win.right, win.top + destBlitRect.top}, 0);
        primary->colorFill({win.left, win.top + destBlitRect.bottom, win.right, win.bottom}, 0);
    }
    const platform::WindowRect dest{win.left + destBlitRect.left, win.top + destBlitRect.top,
                                    win.left + destBlitRect.right, win.top + destBlitRect.bottom};
    const int result = primary->blt(dest, offscreen.get(), sourceBlitRect);
    if (result == platform::kSurfaceOk) {
        return 0;
    }
    // The surfaces are restored for a later picture; this one is reported as not shown.
    if (result == platform::kSurfaceLost) {
        directDraw->restoreAllSurfaces();
    }
    return -1;
}

int KXDDrawDisplay::Relayout() {
    KeepZoomRelayout();
    ApplyView();
    Refresh();
    return 0;
}

int KXDDrawDisplay::Detach() {
    KXDisplay::Detach();
    // The surfaces go before the device that created them.
    ReleaseSurfaces();
    directDraw.reset();
    return 0;
}
