/*
 * Draws pictures from memory surfaces into X11 windows, with swscale doing the scaling and colour
 * conversion. A SoftDirectDraw device makes the surfaces: offscreen ones own pixels that callers
 * fill between lock() and unlock(), while the primary has no pixels and stands for the screen area
 * of the window given to setClipperWindow. blt() on the primary takes an offscreen source,
 * converts it to BGRA and passes it to the device's painter. Callers own the surfaces; the device
 * keeps plain pointers to them, and both destructors keep that link in step, so either side may go
 * first.
 */
#include "platform/media/softsurface.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform {

namespace {

// Copied into each device by create(), so a change affects only devices created afterwards.
std::atomic<bool> gBlitterAbsent{false};

// Clips r to c; false when nothing is left.
bool intersect(const WindowRect& r, const WindowRect& c, WindowRect* out) {
    // `out` is written even when the result is false. Right and bottom are exclusive: 0..100
    // against 100..200 gives left 100 and right 100, which is empty.
    out->left = std::max(r.left, c.left);
    out->top = std::max(r.top, c.top);
    out->right = std::min(r.right, c.right);
    out->bottom = std::min(r.bottom, c.bottom);
    return out->left < out->right && out->top < out->bottom;
}

}  // namespace

// The stretching blit's converter. swscale's packed output of a scaled picture is converted a
// pixel at a time; scaling the planes first (vector code) and converting the picture of the
// window's size without scaling (vector code again, for even sizes) costs about a third less
// for a wall's cells. A picture of the window's size, or an odd one, is converted at once.
struct SoftDirectDraw::Scaler {
    SwsContext* context = nullptr;  // straight into BGRA
    SwsContext* planes = nullptr;   // YUV 4:2:0 to YUV 4:2:0 of the window's size
    SwsContext* convert = nullptr;  // that to BGRA, unscaled
    // Holds the scaled Y, U and V planes one after another; kept between calls so that its memory
    // is reused.
    std::vector<uint8_t> scaled;
    ~Scaler() {
        sws_freeContext(context);
        sws_freeContext(planes);
        sws_freeContext(convert);
    }
    // Writes a dw by dh BGRA picture to `out` and returns false when a context cannot be made. The
    // cached-context calls reuse a context while sizes and formats stay the same and otherwise
    // free it and make another, so the result must replace the stored pointer.
    bool run(const uint8_t* const source[4], const int sourceStrides[4], int32_t sw, int32_t sh,
             AVPixelFormat format, int32_t dw, int32_t dh, uint8_t* out, int outStride) {
        uint8_t* outPlanes[4] = {out, nullptr, nullptr, nullptr};
        int outStrides[4] = {outStride, 0, 0, 0};
        // Even sizes make dw / 2 and dh / 2 the exact chroma size, which the plane layout below
        // relies on.
        if (format == AV_PIX_FMT_YUV420P && (sw != dw || sh != dh) && dw % 2 == 0 && dh % 2 == 0) {
            planes = sws_getCachedContext(planes, sw, sh, format, dw, dh, AV_PIX_FMT_YUV420P,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr);
            convert =
                sws_getCachedContext(convert, dw, dh, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (planes == nullptr || convert == nullptr) {
                return false;
            }
            // Luma rows and chroma rows at 32-byte strides, as the vector code prefers.
            const int lumaStride = (dw + 31) & ~31;
            // For a 100 by 50 window the strides are 128 and 64, so luma takes 6400 bytes and each
            // chroma plane 64 * 25 = 1600; with the 64 spare bytes the buffer is 9664.
            const int chromaStride = (dw / 2 + 31) & ~31;
            const size_t luma = static_cast<size_t>(lumaStride) * dh;
            const size_t chroma = static_cast<size_t>(chromaStride) * (dh / 2);
            scaled.resize(luma + 2 * chroma + 64);
            uint8_t* mid[4] = {scaled.data(), scaled.data() + luma, scaled.data() + luma + chroma,
                               nullptr};
            int midStrides[4] = {lumaStride, chromaStride, chromaStride, 0};
            sws_scale(planes, source, sourceStrides, 0, sh, mid, midStrides);
            sws_scale(convert, mid, midStrides, 0, dh, outPlanes, outStrides);
            return true;
        }
        context = sws_getCachedContext(context, sw, sh, format, dw, dh, AV_PIX_FMT_BGRA,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (context == nullptr) {
            return false;
        }
        sws_scale(context, source, sourceStrides, 0, sh, outPlanes, outStrides);
        return true;
    }
};

// ---- surfaces ---------------------------------------------------------------------------------

SoftSurface::~SoftSurface() {
    // Without this the device would keep a dangling pointer and use it in restoreAllSurfaces() or
    // its destructor. device_ is null when the device went first.
    if (device_ != nullptr) {
        device_->forget(this);
    }
}

// Hands out the surface's own memory, not a copy. A second lock before unlock() answers
// kSurfaceBusy, and a lost surface is reported as lost before anything else is tested. On these
// failures `*data` is null and `*pitch` is left alone.
int SoftSurface::lock(uint8_t** data, int32_t* pitch) {
    if (data == nullptr || pitch == nullptr) {
        return kSurfaceFailed;
    }
    *data = nullptr;
    if (lost_) {
        return kSurfaceLost;
    }
    if (locked_) {
        return kSurfaceBusy;
    }
    if (primary_) {
        return kSurfaceFailed;  // the screen is written only through blits and fills
    }
    locked_ = true;
    *data = memory_.data();
    *pitch = pitch_;
    return kSurfaceOk;
}

// Does not test lost_, so a lock taken before the surface was lost can still be given back.
int SoftSurface::unlock() {
    if (!locked_) {
        return kSurfaceFailed;
    }
    locked_ = false;
    return kSurfaceOk;
}

// Clears just the lost mark; memory_ is not touched, so the pixels are still there. While
// wrongMode_ is set the surface stays lost.
int SoftSurface::restore() {
    if (!lost_) {
        return kSurfaceOk;
    }
    if (wrongMode_) {
        return kSurfaceWrongMode;
    }
    lost_ = false;
    return kSurfaceOk;
}

void SoftSurface::markLost(bool wrongMode) {
    lost_ = true;
    wrongMode_ = wrongMode;
}

// Stretches sourceRect of an offscreen surface over destRect, which is in the same coordinates as
// the painter's windowRect. The steps are: clip the source, find its planes, clip the destination
// to the window, then scale and draw.
int SoftSurface::blt(const WindowRect& destRect, SoftSurface* source,
                     const WindowRect& sourceRect) {
    if (!primary_ || device_ == nullptr || source == nullptr || source->primary_) {
        return kSurfaceFailed;
    }
    if (lost_ || source->lost_) {
        return kSurfaceLost;
    }
    WindowRect src;
    // Only the source is clipped here and destRect keeps its size, so what remains of the source
    // is stretched over the whole destination.
    if (!intersect(sourceRect, WindowRect{0, 0, source->width_, source->height_}, &src) ||
        destRect.width() <= 0 || destRect.height() <= 0 || window_ == nullptr) {
        return kSurfaceFailed;
    }
    WindowRect windowRect;
    if (device_->painter_.windowRect(window_, &windowRect) != 0) {
        return kSurfaceFailed;
    }
    // The stretch goes to the whole destination; the part outside the window is cut after.
    const int32_t dw = destRect.width(), dh = destRect.height();
    AVPixelFormat format = AV_PIX_FMT_BGRA;
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    const uint8_t* base = source->memory_.data();
    const int32_t pitch = source->pitch_;
    const int32_t sw = src.width(), sh = src.height();
    if (source->fourCC_ == kSurfaceYV12) {
        // Planes Y, V, U; chroma at half the pitch. Odd offsets move to the even pixel before.
        format = AV_PIX_FMT_YUV420P;
        const int32_t cx = src.left / 2, cy = src.top / 2;
        // With pitch 640 and height 480, V starts at byte 307200 and U at 307200 + 320 * 240 =
        // 384000. A source corner at (10, 6) adds 3850 bytes to luma and 3 * 320 + 5 = 965 to each
        // chroma plane.
        const uint8_t* v = base + static_cast<size_t>(pitch) * source->height_;
        const uint8_t* u = v + static_cast<size_t>(pitch / 2) * (source->height_ / 2);
        planes[0] = base + static_cast<size_t>(src.top) * pitch + src.left;
        // U lies after V in memory, but swscale's planar format expects U as plane 1 and V as
        // plane 2.
        planes[1] = u + static_cast<size_t>(cy) * (pitch / 2) + cx;
        planes[2] = v + static_cast<size_t>(cy) * (pitch / 2) + cx;
        strides[0] = pitch;
        strides[1] = strides[2] = pitch / 2;
    } else if (source->fourCC_ == kSurfaceYUY2) {
        format = AV_PIX_FMT_YUYV422;
        // Two neighbouring pixels share four bytes, so an odd left edge steps back to the start of
        // its pair: left 5 begins at byte 8.
        planes[0] = base + static_cast<size_t>(src.top) * pitch + (src.left & ~1) * 2;
        strides[0] = pitch;
    } else {
        planes[0] = base + static_cast<size_t>(src.top) * pitch + src.left * 4;
        strides[0] = pitch;
    }
    SoftDirectDraw::Scaler* scaler = device_->scaler_.get();
    WindowRect visible;
    if (!intersect(destRect, windowRect, &visible)) {
        return kSurfaceOk;  // clipped away entirely
    }
    VideoWindowPainter& painter = device_->painter_;
    const int32_t x = visible.left - windowRect.left;
    const int32_t y = visible.top - windowRect.top;
    // Inside the window (a wall's cell always is), the picture is scaled straight into the
    // segment the server reads, without a copy of its own on the way.
    if (visible.left == destRect.left && visible.top == destRect.top &&
        visible.right == destRect.right && visible.bottom == destRect.bottom) {
        int32_t targetPitch = 0;
        uint8_t* target = painter.bgraTarget(window_, dw, dh, &targetPitch);
        // Without a target from the painter, the blit falls through to the device's own buffer
        // below.
        if (target != nullptr) {
            if (!scaler->run(planes, strides, sw, sh, format, dw, dh, target, targetPitch)) {
                return kSurfaceFailed;
            }
            return painter.drawTarget(window_, x, y, dw, dh) == 0 ? kSurfaceOk : kSurfaceFailed;
        }
    }
    // One buffer serves the blits of all the device's surfaces that take this path, so its
    // contents are good only until the next of them.
    std::vector<uint8_t>& bgra = device_->bgra_;
    bgra.resize(static_cast<size_t>(dw) * dh * 4 + kScaleOverrunBytes);
    if (!scaler->run(planes, strides, sw, sh, format, dw, dh, bgra.data(), dw * 4)) {
        return kSurfaceFailed;
    }
    // Skips the rows and pixels cut off at the top and left. With a destination 200 wide at (80,
    // 40) and a window at (100, 50), that is 10 * 800 + 20 * 4 = 8080 bytes. The stride stays dw *
    // 4 because the rows are those of the full stretch.
    const uint8_t* first = bgra.data() + static_cast<size_t>(visible.top - destRect.top) * dw * 4 +
                           static_cast<size_t>(visible.left - destRect.left) * 4;
    return painter.drawBgra(window_, x, y, visible.width(), visible.height(), first, dw * 4) == 0
               ? kSurfaceOk
               : kSurfaceFailed;
}

// Clips like blt() and counts a rectangle wholly outside the window as success.
int SoftSurface::colorFill(const WindowRect& destRect, uint32_t rgb) {
    if (!primary_ || device_ == nullptr || window_ == nullptr) {
        return kSurfaceFailed;
    }
    if (lost_) {
        return kSurfaceLost;
    }
    WindowRect windowRect, visible;
    if (device_->painter_.windowRect(window_, &windowRect) != 0) {
        return kSurfaceFailed;
    }
    if (!intersect(destRect, windowRect, &visible)) {
        return kSurfaceOk;
    }
    // The painter wants window coordinates: with the window's left edge at 100, a fill from 150 to
    // 250 becomes 50 to 150.
    const WindowRect local{visible.left - windowRect.left, visible.top - windowRect.top,
                           visible.right - windowRect.left, visible.bottom - windowRect.top};
    return device_->painter_.fill(window_, local, rgb) == 0 ? kSurfaceOk : kSurfaceFailed;
}

// ---- device -----------------------------------------------------------------------------------

SoftDirectDraw::SoftDirectDraw() : scaler_(std::make_unique<Scaler>()) {}

// Surfaces may outlive the device. With device_ null their destructor skips forget(), and blt()
// and colorFill() answer kSurfaceFailed.
SoftDirectDraw::~SoftDirectDraw() {
    for (SoftSurface* surface : surfaces_) {
        surface->device_ = nullptr;
    }
}

// Null when the painter cannot be opened.
std::unique_ptr<SoftDirectDraw> SoftDirectDraw::create() {
    std::unique_ptr<SoftDirectDraw> device(new SoftDirectDraw());
    if (device->painter_.open() != 0) {
        return nullptr;
    }
    device->blitterAbsent_ = gBlitterAbsent.load();
    return device;
}

// Returns the previous setting, so a caller can put it back later.
bool SoftDirectDraw::setBlitterAbsent(bool absent) {
    return gBlitterAbsent.exchange(absent);
}

// The YUV formats offered here must match those createOffscreen() accepts, which tests the same
// flag.
SurfaceCaps SoftDirectDraw::caps() const {
    SurfaceCaps caps;
    if (!blitterAbsent_) {
        caps.fourCCs = {kSurfaceYV12, kSurfaceYUY2};
        caps.stretchX = caps.stretchY = true;
    }
    return caps;
}

// The rectangle is not used; asking for it tests that the window can be queried. On failure the
// earlier window stays set.
int SoftDirectDraw::setCooperativeLevel(void* window) {
    WindowRect rect;
    if (painter_.clientRect(window, &rect) != 0) {
        return kSurfaceFailed;
    }
    cooperativeWindow_ = window;
    return kSurfaceOk;
}

// Needs a successful setCooperativeLevel() first, and fails when that window can no longer be
// queried. The size is read over a separate display connection that is closed again; the depth is
// a fixed 32.
int SoftDirectDraw::displayMode(int32_t* width, int32_t* height, int32_t* bitsPerPixel) {
    WindowRect rect;
    // The root window's size is the screen's.
    if (cooperativeWindow_ == nullptr || painter_.windowRect(cooperativeWindow_, &rect) != 0) {
        return kSurfaceFailed;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return kSurfaceFailed;
    }
    *width = DisplayWidth(display, DefaultScreen(display));
    *height = DisplayHeight(display, DefaultScreen(display));
    *bitsPerPixel = 32;
    XCloseDisplay(display);
    return kSurfaceOk;
}

// The primary gets no pixel memory, and needs setClipperWindow() before it has a window to draw
// in.
std::unique_ptr<SoftSurface> SoftDirectDraw::createPrimary() {
    std::unique_ptr<SoftSurface> surface(new SoftSurface());
    surface->device_ = this;
    surface->primary_ = true;
    surfaces_.push_back(surface.get());
    return surface;
}

std::unique_ptr<SoftSurface> SoftDirectDraw::createOffscreen(int32_t width, int32_t height,
                                                             uint32_t fourCC) {
    // At the upper bound a BGRA row is 65536 bytes, which fits the 32-bit pitch; the byte totals
    // are computed as size_t.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return nullptr;
    }
    int32_t pitch = 0;
    size_t bytes = 0;
    if (fourCC == 0) {
        pitch = width * 4;
        bytes = static_cast<size_t>(pitch) * height;
    } else if (fourCC == kSurfaceYV12 && !blitterAbsent_) {
        // Chroma planes at half the pitch; the pitch is kept even so that they line up.
        pitch = (width + 15) & ~15;
        // For 642 by 480 the pitch is 656, giving 656 * 480 = 314880 bytes of luma and 328 * 240 *
        // 2 = 157440 of chroma.
        bytes = static_cast<size_t>(pitch) * height +
                static_cast<size_t>(pitch / 2) * ((height + 1) / 2) * 2;
    } else if (fourCC == kSurfaceYUY2 && !blitterAbsent_) {
        // Pixels come in pairs of four bytes, so a width of 5 is stored as 6 pixels, 12 bytes a
        // row.
        pitch = ((width + 1) & ~1) * 2;
        bytes = static_cast<size_t>(pitch) * height;
    } else {
        return nullptr;
    }
    std::unique_ptr<SoftSurface> surface(new SoftSurface());
    surface->device_ = this;
    surface->fourCC_ = fourCC;
    surface->width_ = width;
    surface->height_ = height;
    surface->pitch_ = pitch;
    surface->memory_.assign(bytes, 0);
    // The list does not own the surface; its destructor takes it out again through forget().
    surfaces_.push_back(surface.get());
    return surface;
}

// Accepts only a primary surface and a window the painter can query; otherwise the previous window
// is kept.
int SoftDirectDraw::setClipperWindow(SoftSurface* primary, void* window) {
    WindowRect rect;
    if (primary == nullptr || !primary->primary_ || painter_.clientRect(window, &rect) != 0) {
        return kSurfaceFailed;
    }
    primary->window_ = window;
    return kSurfaceOk;
}

// Goes on after a failure so that every surface that can come back does. kSurfaceWrongMode is the
// one error restore() gives, so it serves for the whole set.
int SoftDirectDraw::restoreAllSurfaces() {
    int result = kSurfaceOk;
    for (SoftSurface* surface : surfaces_) {
        if (surface->restore() != kSurfaceOk) {
            result = kSurfaceWrongMode;
        }
    }
    return result;
}

// Called from the surface's destructor; only the pointer is compared, and one that is not listed
// changes nothing.
void SoftDirectDraw::forget(SoftSurface* surface) {
    surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), surface), surfaces_.end());
}

}  // namespace platform
