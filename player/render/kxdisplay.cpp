/*
 * Holds what the displays share: the order of drawing a picture, the zoom and pan state, the
 * commands that change it and the pixel conversions. Render leads a picture through Resize,
 * Prepare, Upload and Present, which do nothing here and are meant to be overridden. The view is a
 * rectangle in fractions of the client area, where 0 to 1 spans the window and a zoomed view
 * reaches beyond it. FitView, ZoomAt and KeepZoomRelayout change just that rectangle; ApplyView
 * must follow to clamp it and hand it to SetViewRect. Refresh then redraws the picture still held
 * in the frame queue.
 */
#include "player/render/kxdisplay.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/codec/kxplayercodec.h"
#include "player/engine/kxplayerframequeue.h"
#include "util/base/kxwthread.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr int32_t kMaxZoomLevel = 16;
// Each level multiplies the view by this factor, so the highest level shows about 4.6 times the
// fitted size (1.1 to the power 16).
constexpr double kZoomStep = 1.1;
constexpr int32_t kCommandBytes = 512;

// Qt must not paint over the video: a window that belongs to a widget of this program stops
// its updates. Widgets live on the GUI thread, so the change is queued there, and only when a
// widget application exists at all.
void stopWidgetUpdates(void* window) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || qobject_cast<QApplication*>(app) == nullptr) {
        return;
    }
    const WId id = static_cast<WId>(reinterpret_cast<uintptr_t>(window));
    // The lambda carries the window id, not a widget pointer: the widget may be gone by the time
    // the GUI thread runs it, and the lookup then finds nothing.
    QMetaObject::invokeMethod(
        app,
        [id] {
            if (QWidget* widget = QWidget::find(id)) {
                widget->setUpdatesEnabled(false);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

KXDisplay::KXDisplay() = default;

KXDisplay::~KXDisplay() {
    // Covers a display destroyed without Detach. After a Detach the pointers are null and this
    // does nothing.
    FreeFormats();
}

// Opens the window query on first use. On failure it returns -1 and leaves both outputs untouched,
// so callers set them to 0 beforehand or test the result.
int KXDisplay::GetClientRect(int32_t* width, int32_t* height) {
    if (!windowQuery.isOpen() && windowQuery.open() != 0) {
        return -1;
    }
    platform::WindowRect rect;
    if (windowQuery.clientRect(window, &rect) != 0) {
        return -1;
    }
    *width = rect.width();
    *height = rect.height();
    return 0;
}

// Clears pointers and counts together, so it can be called repeatedly and HasInputFormat finds no
// entry afterwards.
void KXDisplay::FreeFormats() {
    delete[] inputFormats;
    inputFormats = nullptr;
    inputFormatCount = 0;
    delete[] outputFormats;
    outputFormats = nullptr;
    outputFormatCount = 0;
}

// True when there are at least three components and no chroma subsampling in either direction:
// 4:4:4 and RGB formats pass, 4:2:0, 4:2:2 and grey do not. A null frame or an unknown format
// gives false.
bool KXDisplay::HasFullChroma(const AVFrame* frame) {
    const AVPixFmtDescriptor* d =
        frame != nullptr ? av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) : nullptr;
    return d != nullptr && d->nb_components >= 3 && d->log2_chroma_w == 0 && d->log2_chroma_h == 0;
}

// Compares the four conversion coefficients instead of the enum values, so colour spaces with
// different names but the same matrix match, such as BT.470BG and SMPTE 170M. A null frame is
// treated as one with an unspecified matrix.
bool KXDisplay::HasMatrix(const AVFrame* frame, int colorspace) {
    const int own = frame != nullptr ? frame->colorspace : AVCOL_SPC_UNSPECIFIED;
    return std::memcmp(sws_getCoefficients(own), sws_getCoefficients(colorspace),
                       4 * sizeof(int)) == 0;
}

int KXDisplay::HasInputFormat(int32_t code) const {
    for (int32_t i = 0; i < inputFormatCount; ++i) {
        if (inputFormats[i] == code) {
            return 1;
        }
    }
    return 0;
}

int KXDisplay::Attach(void* handle) {
    // Must be set before GetClientRect, which asks about this window.
    window = handle;
    platform::loadDwmApi();  // absent here; queued presentation stays off
    format = 0;
    int32_t w = 0, h = 0;
    // When the window cannot be measured, the earlier client size stays and attaching still
    // succeeds.
    if (GetClientRect(&w, &h) == 0) {
        clientWidth = w;
        clientHeight = h;
    }
    stopWidgetUpdates(handle);
    return 0;
}

// Draws one picture; a null picture counts as success. When Prepare gives -1 or Upload fails,
// Present is not reached.
int KXDisplay::Render(KXPlayerFrameSlot* picture) {
    if (picture == nullptr) {
        return 0;
    }
    // The comparison uses sourceRect, so an override of Resize has to store the new size there, or
    // it would be called again for each picture.
    if (picture->width != sourceRect[2] - sourceRect[0] ||
        picture->height != sourceRect[3] - sourceRect[1]) {
        Resize(picture->width, picture->height);
    }
    if (Prepare() == -1) {
        return -1;
    }
    if (Upload(picture) != 0) {
        return -1;
    }
    return Present();
}

// This and the other empty methods accept the call and report success, so a derived display
// overrides just the steps it needs.
int KXDisplay::Resize(int32_t, int32_t) {
    return 0;
}

int KXDisplay::SetViewRect(double, double, double, double, double, double, double, double) {
    return 0;
}

int KXDisplay::SetFormat(int32_t fourCC) {
    format = fourCC;
    return 0;
}

int KXDisplay::Start() {
    return 0;
}

int KXDisplay::Stop() {
    return 0;
}

int KXDisplay::Detach() {
    // Queued presentation was never switched on (no window manager interface here).
    presentQueued = 0;
    FreeFormats();
    return 0;
}

// Without an owner thread the answer is false.
bool KXDisplay::IsOwnerStopping() const {
    return ownerThread != nullptr && !ownerThread->IsRunning();
}

// Redraws the current picture, for use after a change of view between two pictures. It returns 0
// even when nothing was drawn or Render failed; -1 means that no queue is set.
int KXDisplay::Refresh() {
    if (frameQueue == nullptr) {
        return -1;
    }
    // The picture last taken for display stays in the queue until the next is taken.
    // With no popped picture kept (release index at the read index) the oldest held slot is
    // the next picture, not yet due: nothing is drawn then.
    KXPlayerFrameSlot* current = frameQueue->OldestHeld();
    if (current != nullptr && current != frameQueue->Front()) {
        Render(current);
    }
    return 0;
}

int KXDisplay::SetDisplayMode(int32_t) {
    return -1;
}

int KXDisplay::SetFrameQueue(KXPlayerFrameQueue* queue) {
    frameQueue = queue;
    return 0;
}

// Reads big-endian fields from the parcel and carries out the command. The result is 0 for every
// type, and failures of the single steps are not reported.
int KXDisplay::HandleCommand(int32_t type, const uint8_t* data, int32_t size) {
    // The parcel is read as 512 bytes whatever its length says; what the sender did not give
    // reads as zero.
    uint8_t bytes[kCommandBytes] = {};
    if (data != nullptr && size > 0) {
        std::memcpy(bytes, data, static_cast<size_t>(std::min(size, kCommandBytes)));
    }
    KXWByteBuffer buffer;
    KXWByteBufferInit(bytes, 0, kCommandBytes, kCommandBytes, &buffer);
    auto i32 = [&buffer] { return static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer)); };
    switch (type) {
        case KX_DISPLAY_COMMAND_VIEW_RECT: {
            double v[8];
            for (double& value : v) {
                value = KXWByteBufferGetDouble(&buffer);
            }
            // The last four values are the area that the first four are measured in. The rectangle
            // 480, 270, 1440, 810 in an area 0, 0, 1920, 1080 becomes 0.25, 0.25, 0.75, 0.75. The
            // zoom state is not touched, so the next ApplyView replaces this rectangle.
            const double w = v[6] - v[4], h = v[7] - v[5];
            SetViewRect(v[0] / w, v[1] / h, v[2] / w, v[3] / h, 0, 0, 0, 0);
            Refresh();
            break;
        }
        case KX_DISPLAY_COMMAND_FIT:
            FitView();
            ApplyView();
            Refresh();
            break;
        case KX_DISPLAY_COMMAND_REFRESH:
            Refresh();
            break;
        case KX_DISPLAY_COMMAND_RELAYOUT:
            Relayout();
            break;
        case KX_DISPLAY_COMMAND_MOUSE: {
            // Each read moves the buffer on, so the fields are read in separate statements; the
            // order of evaluation inside an argument list is not fixed in C++.
            const int32_t action = i32();
            const int32_t x = i32();
            const int32_t y = i32();
            const int32_t kind = i32();
            MouseAction(action, x, y, kind);
            break;
        }
        case KX_DISPLAY_COMMAND_ZOOM_AT: {
            const int32_t x = i32();
            const int32_t y = i32();
            const int32_t steps = i32();
            ZoomAt(x, y, steps);
            ApplyView();
            Refresh();
            break;
        }
        default:  // 5, 6, 7 and unknown types: accepted, nothing redrawn
            break;
    }
    return 0;
}

int KXDisplay::HandleOption(int32_t, const uint8_t*) {
    return -1;
}

int KXDisplay::SetFishEyeInfo(const DisplayInfoFishEye*) {
    return -1;
}

// Mode 0 fills the window, mode 1 replaces the given ratio with the picture's own at the next
// FitView, and other modes use the ratio as given.
int KXDisplay::SetAspect(int32_t mode, double ratio) {
    aspectMode = mode;
    aspectRatio = ratio;
    Relayout();
    return 0;
}

int KXDisplay::GetViewState(uint8_t*, int32_t, int32_t*) {
    return -1;
}

// Render goes on unless this returns -1, so 0 lets a display without preparation continue.
int KXDisplay::Prepare() {
    return 0;
}

int KXDisplay::Upload(KXPlayerFrameSlot*) {
    return 0;
}

int KXDisplay::Present() {
    return 0;
}

// ---- zoom and pan -----------------------------------------------------------------------------

void KXDisplay::FitView() {
    // Sets the unzoomed view: the largest centred rectangle of the wanted ratio. The level is
    // reset even when the sizes below turn out unusable.
    zoomLevel = 0;
    int32_t cw = 0, ch = 0;
    if (GetClientRect(&cw, &ch) != 0) {
        cw = ch = 0;
    }
    const int32_t sw = sourceRect[2] - sourceRect[0];
    const int32_t sh = sourceRect[3] - sourceRect[1];
    if (aspectMode == 1 && sh != 0) {
        aspectRatio = static_cast<double>(sw) / sh;
    }
    if (aspectMode == 0) {
        viewX = viewY = 0;
        viewW = viewH = 1;
        return;
    }
    // Written as a negated comparison so that a NaN ratio is caught as well.
    if (cw <= 0 || ch <= 0 || !(aspectRatio > 0) || !std::isfinite(aspectRatio)) {
        return;  // sizes that cannot be compared leave the view as it was
    }
    const double a = static_cast<double>(cw) / ch;
    const double r = aspectRatio;
    if (a == r) {
        viewX = viewY = 0;
        viewW = viewH = 1;
    } else if (a < r) {
        // The window is narrower than the picture: full width, with bars above and below.
        const double h = (cw / r) / ch;
        viewX = 0;
        viewY = (1 - h) / 2;
        viewW = 1;
        viewH = h;
    } else {
        // The window is wider than the picture: full height, with bars at the sides. A 1000x500
        // window with ratio 1 gives w = 0.5 and viewX = 0.25.
        const double w = r * ch / cw;
        viewX = (1 - w) / 2;
        viewY = 0;
        viewW = w;
        viewH = 1;
    }
}

// Changes the zoom by a number of levels, positive for larger, while the point x, y of the window
// stays on the same spot of the picture. Zooming out of an unzoomed view, or further in at the
// highest level, does nothing.
void KXDisplay::ZoomAt(int32_t x, int32_t y, int32_t steps) {
    if (steps > 0) {
        if (zoomLevel > kMaxZoomLevel - 1) {
            return;
        }
        if (zoomLevel == 0) {
            // The first step starts from a freshly fitted view, so the level counts from the
            // fitted size.
            FitView();
        }
    } else if (zoomLevel <= 0) {
        return;
    }
    const int32_t newLevel = std::clamp(zoomLevel + steps, 0, kMaxZoomLevel);
    // The factor comes from the clamped level, not from steps: 4 steps from level 14 end at 16 and
    // enlarge by 1.1 squared, which is 1.21.
    const double g = std::pow(kZoomStep, newLevel - zoomLevel);
    if (newLevel == 0) {
        // Back at level 0 the view is fitted anew instead of divided down, which also removes any
        // panning.
        FitView();
        return;
    }
    int32_t cw = 0, ch = 0;
    if (GetClientRect(&cw, &ch) != 0 || cw <= 0 || ch <= 0) {
        return;
    }
    // Set after the window has been measured, so that the level and the view size change together
    // or not at all.
    zoomLevel = newLevel;
    const double u = static_cast<double>(x) / cw;
    const double v = static_cast<double>(y) / ch;
    viewW *= g;
    viewH *= g;
    // Scales the distance between the view's edge and the fixed point. With u = 0.25, viewX = 0
    // and g = 1.1 the edge moves to -0.025, and the point still lies a quarter of the way into the
    // view.
    viewX = u - (u - viewX) * g;
    viewY = v - (v - viewY) * g;
}

void KXDisplay::ApplyView() {
    // An axis that fits in the window is centred. A larger one may move just as far as its edges
    // reach the window's: with s = 1.5 the position stays between -0.5 and 0.
    auto clampAxis = [](double* p, double s) {
        if (s <= 1) {
            *p = (1 - s) / 2;
        } else {
            *p = std::max(std::min(*p, 0.0), 1 - s);
        }
    };
    clampAxis(&viewX, viewW);
    clampAxis(&viewY, viewH);
    const double x = viewX, y = viewY, w = viewW, h = viewH;
    // Passes on the visible part of the view, first as fractions of the picture, then of the
    // window. With x = -0.5 and w = 2 the picture's range 0.25 to 0.75 fills the whole width.
    SetViewRect((std::max(x, 0.0) - x) / w, (std::max(y, 0.0) - y) / h, std::min(w, 1 - x) / w,
                std::min(h, 1 - y) / h, std::max(x, 0.0), std::max(y, 0.0), std::min(x + w, 1.0),
                std::min(y + h, 1.0));
}

void KXDisplay::KeepZoomRelayout() {
    // Remembers which spot of the picture lies at the window's centre, before FitView resets
    // position and level. Callers run ApplyView afterwards, since the position computed here is
    // not clamped.
    const double u = (0.5 - viewX) / viewW;
    const double v = (0.5 - viewY) / viewH;
    const int32_t level = zoomLevel;
    FitView();
    int32_t cw = 0, ch = 0;
    if (GetClientRect(&cw, &ch) != 0) {
        cw = ch = 0;
    }
    // Brings the view back to the saved level. The position it yields is replaced below; just the
    // new width and height matter.
    ZoomAt(static_cast<int32_t>(cw * 0.5), static_cast<int32_t>(ch * 0.5), level);
    // Puts the remembered spot back at the centre. With u = 0.625 and a new width of 1.6 the view
    // starts at -0.5.
    viewX = 0.5 - u * viewW;
    viewY = 0.5 - v * viewH;
}

// Action 0 notes the starting point of a drag, 1 moves the view with the mouse, and 3 zooms by
// four levels at the mouse position, in for kind 1 and out for kind 2.
void KXDisplay::MouseAction(int32_t action, int32_t x, int32_t y, int32_t kind) {
    int32_t cw = 0, ch = 0;
    switch (action) {
        case 0:
            lastMouseX = x;
            lastMouseY = y;
            break;
        case 1:
            if (GetClientRect(&cw, &ch) != 0 || cw <= 0 || ch <= 0) {
                return;
            }
            // Turns the mouse movement into a fraction of the window: 80 pixels in an 800 pixel
            // wide window move the view by 0.1.
            viewX += static_cast<double>(x - lastMouseX) / cw;
            viewY += static_cast<double>(y - lastMouseY) / ch;
            ApplyView();
            Refresh();
            // Moves on even when ApplyView held the view at its edge, so dragging back takes
            // effect at once.
            lastMouseX = x;
            lastMouseY = y;
            break;
        case 3:
            if (kind == 1) {
                ZoomAt(x, y, 4);
            } else if (kind == 2) {
                ZoomAt(x, y, -4);
            }
            ApplyView();
            Refresh();
            break;
        default:
            break;
    }
}

// ---- picture helpers --------------------------------------------------------------------------

int KXDisplay::CopyYV12(const AVFrame* frame, uint8_t* destination, int32_t width, int32_t height,
                        int32_t pitch) {
    // The height is not compared with the frame's, so the caller must make sure the frame has that
    // many rows; FillYV12 does this.
    if (frame == nullptr || destination == nullptr || frame->width != width || width <= 0 ||
        height <= 0 || pitch < width) {
        return -1;
    }
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    // Block copies only when the chroma planes are packed as well: a decoder may pad chroma
    // rows even where the luma stride equals the width.
    if (frame->linesize[0] == width && width == pitch && frame->linesize[1] == width / 2 &&
        frame->linesize[2] == width / 2) {
        const size_t chromaBytes = lumaBytes / 4;
        // YV12 stores luma, then V (plane 2), then U (plane 1). At 640x480 V starts at byte 307200
        // and U at 384000.
        std::memcpy(destination, frame->data[0], lumaBytes);
        std::memcpy(destination + lumaBytes, frame->data[2], chromaBytes);
        std::memcpy(destination + lumaBytes + chromaBytes, frame->data[1], chromaBytes);
        return 0;
    }
    uint8_t* out = destination;
    for (int32_t row = 0; row < height; ++row) {
        // Copies just the visible width of each row, because the frame's stride and the surface's
        // pitch may both contain padding and may differ.
        std::memcpy(out, frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0],
                    static_cast<size_t>(width));
        out += pitch;
    }
    // Chroma rows in the surface lie half the luma pitch apart.
    const int32_t half = pitch / 2;
    for (int plane : {2, 1}) {
        for (int32_t row = 0; row < height / 2; ++row) {
            std::memcpy(out,
                        frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane],
                        static_cast<size_t>(width / 2));
            out += half;
        }
    }
    return 0;
}

int KXDisplay::FillYV12(const AVFrame* frame, uint8_t* destination, int32_t width, int32_t height,
                        int32_t pitch) {
    if (frame == nullptr || destination == nullptr || width <= 0 || height <= 0 || pitch < width) {
        return -1;
    }
    // A plain copy needs the same layout, the same size and limited range. A full-range picture
    // goes through the scaler below, since copied values would be shown with the wrong contrast.
    if (frame->format == AV_PIX_FMT_YUV420P && frame->color_range != AVCOL_RANGE_JPEG &&
        frame->width == width && frame->height == height) {
        return CopyYV12(frame, destination, width, height, pitch);
    }
    // The scaler expects the planes as Y, U, V while the surface holds V before U, so the second
    // pointer leads to the last block of the buffer.
    uint8_t* planes[4] = {destination,
                          destination + static_cast<ptrdiff_t>(pitch) * height +
                              static_cast<ptrdiff_t>(pitch / 2) * (height / 2),
                          destination + static_cast<ptrdiff_t>(pitch) * height, nullptr};
    const int strides[4] = {pitch, pitch / 2, pitch / 2, 0};
    return kx_player_frame_scale_into(frame, width, height, AV_PIX_FMT_YUV420P, planes, strides,
                                      SWS_POINT) == 0
               ? 0
               : -1;
}

// Converts and scales a frame to a format with a single plane, so just the first pointer and
// stride are filled. Point sampling takes the nearest pixel without smoothing.
int KXDisplay::ScaleFrameToPacked(const AVFrame* frame, int32_t destinationWidth,
                                  int32_t destinationHeight, int32_t destinationFormat,
                                  uint8_t* destination, int32_t pitch) {
    uint8_t* planes[4] = {destination, nullptr, nullptr, nullptr};
    const int strides[4] = {pitch, 0, 0, 0};
    return kx_player_frame_scale_into(frame, destinationWidth, destinationHeight, destinationFormat,
                                      planes, strides, SWS_POINT) == 0
               ? 0
               : -1;
}

// The same conversion for bare planes without a frame. Nothing states their colour range, so it is
// derived from the pixel format.
int KXDisplay::ScaleToPacked(int32_t sourceWidth, int32_t sourceHeight, int32_t pixelFormat,
                             const uint8_t* const* planes, const int* strides,
                             int32_t destinationWidth, int32_t destinationHeight,
                             int32_t destinationFormat, uint8_t* destination, int32_t pitch) {
    uint8_t* outPlanes[4] = {destination, nullptr, nullptr, nullptr};
    const int outStrides[4] = {pitch, 0, 0, 0};
    const int result = kx_player_picture_scale(
        sourceWidth, sourceHeight, pixelFormat,
        kx_player_picture_full_range(pixelFormat, AVCOL_RANGE_UNSPECIFIED), planes, strides,
        destinationWidth, destinationHeight, destinationFormat, outPlanes, outStrides, SWS_POINT);
    return result == 0 ? 0 : -1;
}
