/*
 * Turns decoded or in-memory pictures into BGRA and shows them in a window. create opens the
 * window layer and a decode device, and reset makes the back buffer. For each picture, backBuffer
 * fetches the memory to draw in, VideoProcessor::blit scales a source surface into it and paints
 * the background around it, and present sends it to the window. backBuffer has to be called again
 * after each present, which gives up the memory lent for drawing. Sources come from createSurface,
 * with memory of their own, or from borrowSurface, whose decoder picture is read back when drawn.
 */
#include "platform/media/videoprocessor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/hwframe.h"

namespace platform {

namespace {

constexpr int32_t kProcessorGuids[] = {1, 2};

std::atomic<int32_t> g_failingProcessors{0};
std::atomic<uint32_t> g_refusedFormat{0};
std::mutex g_testDeviceLock;
AVBufferRef* g_testDevice = nullptr;

int32_t align16(int32_t value) {
    // Rounds up to a multiple of 16: 1 gives 16, 16 stays and 17 gives 32.
    return (value + 15) & ~15;
}

// A rectangle outside the area comes out inverted: left 700 and right 900 in a width of 640 give
// 700 and 640. Callers therefore test for a size of zero or less, or for an end before its start.
WindowRect clip(const WindowRect& r, int32_t width, int32_t height) {
    return WindowRect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
                      std::min(r.bottom, height)};
}

VideoProcessorCaps fixedCaps() {
    VideoProcessorCaps caps;
    caps.procAmp = {{-100, 100, 0, 1}, {0, 10, 1, 0.01f}, {-180, 180, 0, 1}, {0, 10, 1, 0.01f}};
    // Adds twelve ranges, six for each filter in the same order.
    for (int filter = 0; filter < 2; ++filter) {
        caps.filters.push_back({0, 100, 0, 1});  // luma level
        caps.filters.push_back({0, 100, 0, 1});  // luma threshold
        caps.filters.push_back({1, 5, 1, 1});    // luma radius
        caps.filters.push_back({0, 100, 0, 1});  // chroma level
        caps.filters.push_back({0, 100, 0, 1});  // chroma threshold
        caps.filters.push_back({1, 5, 1, 1});    // chroma radius
    }
    caps.maxInputStreams = 1;
    return caps;
}

// Lets a unique_ptr own a frame, so that every return of blit frees the read-back picture.
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

// ---- surfaces ---------------------------------------------------------------------------------

VideoSurface::~VideoSurface() = default;

int VideoSurface::lock(uint8_t** data, int32_t* pitch) {
    // A borrowed surface has no memory of its own to hand out, and a second lock fails until
    // unlock. Rows are a pitch apart, which may be more than the width takes.
    if (borrowed_ != nullptr || memory_.empty() || locked_ || data == nullptr || pitch == nullptr) {
        return kVideoFailed;
    }
    locked_ = true;
    *data = memory_.data();
    *pitch = pitch_;
    return kVideoOk;
}

int VideoSurface::unlock() {
    if (!locked_) {
        return kVideoFailed;
    }
    locked_ = false;
    return kVideoOk;
}

// ---- processor --------------------------------------------------------------------------------

struct VideoProcessor::Scaler {
    SwsContext* context = nullptr;
    ~Scaler() { sws_freeContext(context); }
};

// Defined here, where Scaler is a complete type, as deleting it through scaler_ requires.
VideoProcessor::~VideoProcessor() = default;

// Finds the planes of the source, clips both rectangles, moves the plane pointers to the source
// window's corner, scales, and then paints around the picture. Once the target is accepted, each
// early return first paints the whole of the clipped targetRect, so that no old picture stays
// there.
int VideoProcessor::blit(VideoSurface* target, const VideoSurface* source,
                         const WindowRect& sourceRect, const WindowRect& destRect,
                         const WindowRect& targetRect, uint32_t backgroundRgb) {
    if (target == nullptr || source == nullptr || target->format_ != kVideoFormatX8R8G8B8 ||
        target->memory_.empty()) {
        return kVideoFailed;
    }
    uint8_t* const pixels = target->pixels();
    const WindowRect fill = clip(targetRect, target->width_, target->height_);
    // The background goes around the picture, not under it: a picture that fills its window
    // (a wall's cell) costs no fill at all.
    auto paintBackground = [&](const WindowRect* picture) {
        // In memory the order is blue, green, red: 0x102030 becomes 30 20 10 FF.
        const uint8_t bgra[4] = {static_cast<uint8_t>(backgroundRgb),
                                 static_cast<uint8_t>(backgroundRgb >> 8),
                                 static_cast<uint8_t>(backgroundRgb >> 16), 0xFF};
        // One pixel, then the span doubled from itself: a few copies per row, no buffer.
        auto span = [&](uint8_t* row, int32_t from, int32_t to) {
            if (to <= from) {
                return;
            }
            uint8_t* start = row + static_cast<ptrdiff_t>(from) * 4;
            const size_t total = static_cast<size_t>(to - from) * 4;
            std::memcpy(start, bgra, 4);
            // For 5 pixels, 20 bytes, it copies 4, then 8, then the last 4. Source and destination
            // never overlap, as each copy is no longer than what is already done.
            for (size_t done = 4; done < total; done *= 2) {
                std::memcpy(start + done, start, std::min(done, total - done));
            }
        };
        for (int32_t y = fill.top; y < fill.bottom; ++y) {
            uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * target->pitch_;
            if (picture == nullptr || y < picture->top || y >= picture->bottom) {
                span(row, fill.left, fill.right);
            } else {
                // Beside the picture: with a fill of 0 to 100 and a picture from 20 to 80, the two
                // spans are 0 to 20 and 80 to 100. A picture covering the fill leaves both empty.
                span(row, fill.left, std::min(fill.right, picture->left));
                span(row, std::max(fill.left, picture->right), fill.right);
            }
        }
    };
    // The picture's planes, from the surface's memory or read back from the decoder picture.
    std::unique_ptr<AVFrame, FrameFree> readBack;
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int32_t width = source->width_;
    int32_t height = source->height_;
    if (source->borrowed_ != nullptr) {
        readBack.reset(av_frame_alloc());
        if (!readBack || source->borrowed_->readBack(readBack.get()) != 0) {
            paintBackground(nullptr);
            return kVideoFailed;
        }
        format = AV_PIX_FMT_NV12;
        // The picture read back may be smaller than the surface claims; the source window must
        // stay inside what was read.
        width = std::min(width, readBack->width);
        height = std::min(height, readBack->height);
        for (int i = 0; i < 2; ++i) {
            planes[i] = readBack->data[i];
            strides[i] = readBack->linesize[i];
        }
    } else {
        const uint8_t* base = source->memory_.data();
        const int32_t pitch = source->pitch_;
        if (source->format_ == kVideoFormatNV12) {
            format = AV_PIX_FMT_NV12;
            planes[0] = base;
            planes[1] = base + static_cast<ptrdiff_t>(pitch) * height;
            strides[0] = strides[1] = pitch;
        } else if (source->format_ == kVideoFormatYV12) {
            format = AV_PIX_FMT_YUV420P;
            planes[0] = base;
            planes[2] = base + static_cast<ptrdiff_t>(pitch) * height;  // V before U
            // For 640 by 480 at pitch 640, V starts at 307200 and U at 307200 + 320 * 240 =
            // 384000, ending at 460800, the 720 rows createSurface allocates.
            planes[1] = planes[2] + static_cast<ptrdiff_t>(pitch / 2) * ((height + 1) / 2);
            strides[0] = pitch;
            strides[1] = strides[2] = pitch / 2;
        } else if (source->format_ == kVideoFormatYUY2) {
            format = AV_PIX_FMT_YUYV422;
            planes[0] = base;
            strides[0] = pitch;
        } else if (source->format_ == kVideoFormatX8R8G8B8) {
            format = AV_PIX_FMT_BGRA;
            planes[0] = base;
            strides[0] = pitch;
        } else {
            paintBackground(nullptr);
            return kVideoFailed;
        }
    }
    // Subsampled chroma: the source window starts on even coordinates.
    WindowRect src = clip(sourceRect, width, height);
    if (format != AV_PIX_FMT_BGRA) {
        // Rounding down keeps the chroma of the first pixel: left 101 becomes 100, which adds a
        // column rather than losing one.
        src.left &= ~1;
        src.top &= ~1;
    }
    const WindowRect dst = clip(destRect, target->width_, target->height_);
    if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) {
        paintBackground(nullptr);
        return kVideoOk;  // nothing of the picture shows; the background is drawn
    }
    // Packed formats have a single plane. A YUYV pair of pixels shares its chroma in 4 bytes, so
    // an odd left would start in the middle of a pair.
    if (format == AV_PIX_FMT_YUYV422 || format == AV_PIX_FMT_BGRA) {
        planes[0] += static_cast<ptrdiff_t>(src.top) * strides[0] +
                     src.left * (format == AV_PIX_FMT_BGRA ? 4 : 2);
    } else {
        planes[0] += static_cast<ptrdiff_t>(src.top) * strides[0] + src.left;
        if (format == AV_PIX_FMT_NV12) {
            // Half as many chroma samples at two bytes each make the byte offset src.left again:
            // 100 pixels in are 50 pairs, 100 bytes. The separate planes below take src.left / 2,
            // 50 bytes.
            planes[1] += static_cast<ptrdiff_t>(src.top / 2) * strides[1] + src.left;
        } else {
            planes[1] += static_cast<ptrdiff_t>(src.top / 2) * strides[1] + src.left / 2;
            planes[2] += static_cast<ptrdiff_t>(src.top / 2) * strides[2] + src.left / 2;
        }
    }
    // Kept between blits: with unchanged sizes and format swscale hands back the same context,
    // otherwise it frees the old one and makes a new one.
    if (!scaler_) {
        scaler_ = std::make_unique<Scaler>();
    }
    // YUV input is studio range, in the matrix the input colour space gives.
    scaler_->context = sws_getCachedContext(scaler_->context, src.width(), src.height(), format,
                                            dst.width(), dst.height(), AV_PIX_FMT_BGRA,
                                            SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_->context == nullptr) {
        paintBackground(nullptr);
        return kVideoFailed;
    }
    if (format != AV_PIX_FMT_BGRA) {
        int* inverse = nullptr;
        int* table = nullptr;
        int sourceRange = 0, range = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(scaler_->context, &inverse, &sourceRange, &table, &range,
                                 &brightness, &contrast, &saturation);
        // Setting the matrix rebuilds swscale's tables, which every picture of every cell would
        // pay for: only a context not yet on the input's matrix is set.
        const int* wanted = sws_getCoefficients(colorspace_);
        // A source range of 0 is studio range. The first four coefficients tell the matrices
        // apart; the target range, brightness, contrast and saturation go back as they were read.
        if (inverse != nullptr && table != nullptr &&
            (sourceRange != 0 || std::memcmp(inverse, wanted, 4 * sizeof(int)) != 0)) {
            sws_setColorspaceDetails(scaler_->context, wanted, 0, table, range, brightness,
                                     contrast, saturation);
        }
    }
    uint8_t* out[4] = {pixels + static_cast<ptrdiff_t>(dst.top) * target->pitch_ + dst.left * 4,
                       nullptr, nullptr, nullptr};
    const int outStrides[4] = {target->pitch_, 0, 0, 0};
    if (sws_scale(scaler_->context, planes, strides, 0, src.height(), out, outStrides) <= 0) {
        paintBackground(nullptr);
        return kVideoFailed;
    }
    // After the picture: swscale writes its rows in whole vectors, up to a few pixels past the
    // picture's right edge, which would show as a stripe of garbage in a pillar-boxed window.
    paintBackground(&dst);
    return kVideoOk;
}

// ---- device -----------------------------------------------------------------------------------

VideoDevice::~VideoDevice() = default;

// Read by create only: devices already made keep the settings they started with.
void VideoDevice::setTestFaults(int32_t failingProcessors, uint32_t refusedFormat) {
    g_failingProcessors = failingProcessors;
    g_refusedFormat = refusedFormat;
}

void VideoDevice::setTestDecodeDevice(AVBufferRef* device) {
    std::lock_guard<std::mutex> guard(g_testDeviceLock);
    av_buffer_unref(&g_testDevice);
    g_testDevice = device != nullptr ? av_buffer_ref(device) : nullptr;
}

std::unique_ptr<VideoDevice> VideoDevice::create(void* window) {
    std::unique_ptr<VideoDevice> device(new VideoDevice());
    device->window_ = window;
    WindowRect rect;
    if (window == nullptr || device->painter_.open() != 0 ||
        device->painter_.clientRect(window, &rect) != 0) {
        return nullptr;
    }
    device->failingProcessors_ = g_failingProcessors;
    device->refusedFormat_ = g_refusedFormat;
    AVBufferRef* decodeDevice = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_testDeviceLock);
        // A reference is taken under the lock, so that a concurrent setTestDecodeDevice cannot
        // free the device before it is used.
        decodeDevice = g_testDevice != nullptr ? av_buffer_ref(g_testDevice) : nullptr;
    }
    if (decodeDevice == nullptr) {
        decodeDevice = hwOpenDecodeDevice(AV_CODEC_ID_H264);
    }
    device->manager_ = std::make_unique<HwDeviceManager>(decodeDevice);
    // Ends only this function's reference, so the manager needs one of its own.
    av_buffer_unref(&decodeDevice);
    if (device->reset(0, 0) != kVideoOk) {
        return nullptr;
    }
    return device;
}

int VideoDevice::testCooperativeLevel() const {
    return state_;
}

int VideoDevice::clientSize(int32_t* width, int32_t* height) {
    WindowRect rect;
    if (painter_.clientRect(window_, &rect) != 0) {
        return kVideoFailed;
    }
    *width = rect.width();
    *height = rect.height();
    return kVideoOk;
}

int VideoDevice::reset(int32_t width, int32_t height) {
    // One size that is not positive discards both: reset(800, 0) uses the client width, not 800.
    if (width <= 0 || height <= 0) {
        if (clientSize(&width, &height) != kVideoOk) {
            return kVideoFailed;
        }
    }
    // A window may be hidden or collapsed: the back buffer keeps at least one pixel.
    width = std::max(width, 1);
    height = std::max(height, 1);
    std::unique_ptr<VideoSurface> buffer(new VideoSurface());
    buffer->format_ = kVideoFormatX8R8G8B8;
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->pitch_ = width * 4;
    // The last row's overrun of a scaled picture stays in memory of the buffer's own.
    buffer->memory_.assign(static_cast<size_t>(buffer->pitch_) * height + kScaleOverrunBytes, 0);
    // Frees the previous back buffer, so a pointer got from backBuffer before a reset must not be
    // used after it.
    backBuffer_ = std::move(buffer);
    state_ = kVideoOk;
    return kVideoOk;
}

// To be asked for anew for each picture: the memory behind it and its pitch may differ from call
// to call.
VideoSurface* VideoDevice::backBuffer() {
    VideoSurface* buffer = backBuffer_.get();
    if (buffer == nullptr) {
        return nullptr;
    }
    // The segment the server reads next, which holds the scaler's overrun past its last row
    // itself: drawn from there, a picture's 4 bytes a pixel are not copied once more on their
    // way to the window.
    int32_t pitch = 0;
    buffer->lent_ = painter_.bgraTarget(window_, buffer->width_, buffer->height_, &pitch);
    buffer->pitch_ = buffer->lent_ != nullptr ? pitch : buffer->width_ * 4;
    return buffer;
}

int VideoDevice::present() {
    // A lost device is told apart from other failures, so that the caller can react with reset,
    // which sets the state back.
    if (state_ == kVideoDeviceLost) {
        return kVideoDeviceLost;
    }
    if (state_ != kVideoOk || !backBuffer_) {
        return kVideoFailed;
    }
    ++presents_;
    VideoSurface* buffer = backBuffer_.get();
    const bool lent = buffer->lent_ != nullptr;
    const int drawn =
        lent ? painter_.drawTarget(window_, 0, 0, buffer->width_, buffer->height_)
             : painter_.drawBgra(window_, 0, 0, buffer->width_, buffer->height_,
                                 buffer->memory_.data(), buffer->pitch_);
    // The segment is the server's now; the next picture asks for the other one.
    buffer->lent_ = nullptr;
    buffer->pitch_ = buffer->width_ * 4;
    if (drawn != 0) {
        return kVideoFailed;
    }
    // A round trip to the server per picture is what a wall's cells pay most for here: the
    // shared segment's draw has made it already.
    if (!painter_.hasSharedSegment()) {
        painter_.sync();
    }
    return kVideoOk;
}

std::vector<int32_t> VideoDevice::processorGuids() const {
    return std::vector<int32_t>(std::begin(kProcessorGuids), std::end(kProcessorGuids));
}

VideoProcessorCaps VideoDevice::processorCaps(int32_t) const {
    return fixedCaps();
}

std::vector<uint32_t> VideoDevice::renderTargets(int32_t) const {
    return {kVideoFormatX8R8G8B8};
}

std::vector<uint32_t> VideoDevice::inputFormats() const {
    // blit has a branch for each of these; a format added here needs one there, and its layout in
    // createSurface.
    return {kVideoFormatNV12, kVideoFormatYV12, kVideoFormatYUY2, kVideoFormatX8R8G8B8};
}

std::unique_ptr<VideoProcessor> VideoDevice::createProcessor(int32_t guid, uint32_t renderTarget) {
    const auto guids = processorGuids();
    const auto at = std::find(guids.begin(), guids.end(), guid);
    // With failingProcessors_ at 1, id 1 at index 0 is refused and id 2 at index 1 is still made.
    if (at == guids.end() || at - guids.begin() < failingProcessors_ ||
        renderTarget != kVideoFormatX8R8G8B8) {
        return nullptr;
    }
    std::unique_ptr<VideoProcessor> processor(new VideoProcessor());
    processor->caps_ = fixedCaps();
    return processor;
}

std::unique_ptr<VideoSurface> VideoDevice::createSurface(int32_t width, int32_t height,
                                                         uint32_t format, int* result) {
    int ignored = 0;
    int* status = result != nullptr ? result : &ignored;
    const auto formats = inputFormats();
    if (width <= 0 || height <= 0 ||
        std::find(formats.begin(), formats.end(), format) == formats.end()) {
        *status = kVideoInvalidArg;
        return nullptr;
    }
    if (format == refusedFormat_) {
        *status = kVideoOutOfMemory;
        return nullptr;
    }
    std::unique_ptr<VideoSurface> surface(new VideoSurface());
    surface->format_ = format;
    surface->width_ = width;
    surface->height_ = height;
    const bool packed = format == kVideoFormatYUY2 || format == kVideoFormatX8R8G8B8;
    // Width 101 gives YUY2 202 bytes, rounded up to 208. For YV12 it also makes the pitch even, so
    // that blit can halve it for the chroma planes.
    surface->pitch_ = align16(width * (format == kVideoFormatX8R8G8B8 ? 4
                                       : format == kVideoFormatYUY2   ? 2
                                                                      : 1));
    // Odd heights round the chroma rows up: 5 rows of luma need 3 more, 8 in all, as blit computes
    // with the same (height + 1) / 2.
    const size_t rows = packed
                            ? static_cast<size_t>(height)
                            : static_cast<size_t>(height) + static_cast<size_t>((height + 1) / 2);
    surface->memory_.assign(static_cast<size_t>(surface->pitch_) * rows, 0);
    *status = kVideoOk;
    return surface;
}

// Copies no pixels: the surface keeps the bare pointer, so the sample must outlive it. With
// memory_ empty it can be neither locked nor drawn to.
std::unique_ptr<VideoSurface> VideoDevice::borrowSurface(const HwSample* sample, int32_t width,
                                                         int32_t height) {
    if (sample == nullptr) {
        return nullptr;
    }
    std::unique_ptr<VideoSurface> surface(new VideoSurface());
    surface->format_ = kVideoFormatNV12;
    surface->width_ = width;
    surface->height_ = height;
    surface->borrowed_ = sample;
    return surface;
}

}  // namespace platform
