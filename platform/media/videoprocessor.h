#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hwdecode.h"
#include "platform/media/videowindow.h"

namespace platform {

class HwSample;

// A software stand-in for the video-processor device of the device displays: a device bound to
// one window with a BGRA back buffer of the window's size, input surfaces in memory (NV12, YV12,
// YUY2, and BGRA for pictures whose chroma those would halve) or borrowed decoder pictures (read
// back as NV12 when blitted), processors that scale and convert studio-range BT.601 video (and
// scale RGB) into the back buffer over a background colour (swscale), and
// a present that draws the back buffer into the window. The device manager shares the decoding
// device with the hardware decoder. Lost and reset devices are test hooks, as for the fallback
// display's surfaces. Everything runs on the thread that made the device.

constexpr uint32_t kVideoFormatNV12 = hwFourCC('N', 'V', '1', '2');
constexpr uint32_t kVideoFormatYV12 = hwFourCC('Y', 'V', '1', '2');
constexpr uint32_t kVideoFormatYUY2 = hwFourCC('Y', 'U', 'Y', '2');
constexpr uint32_t kVideoFormatX8R8G8B8 = hwFourCC('B', 'G', 'R', 'A');

constexpr int kVideoOk = 0;
constexpr int kVideoFailed = -1;
constexpr int kVideoDeviceLost = -2;
constexpr int kVideoDeviceNotReset = -3;
constexpr int kVideoOutOfMemory = -4;
constexpr int kVideoInvalidArg = -5;

struct VideoValueRange {
    float minimum;
    float maximum;
    float defaultValue;
    float step;
};

// Fixed capabilities of the processors.
struct VideoProcessorCaps {
    std::vector<VideoValueRange> procAmp;  // brightness, contrast, hue, saturation
    std::vector<VideoValueRange> filters;  // noise luma/chroma level, threshold, radius; detail
    int32_t maxInputStreams;
};

class VideoSurface {
public:
    ~VideoSurface();
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    // The whole surface: its first plane and pitch (planes follow each other, YV12 as Y, V, U;
    // NV12 as Y, UV; BGRA one plane). kVideoFailed for a borrowed picture.
    int lock(uint8_t** data, int32_t* pitch);
    int unlock();
    uint32_t format() const { return format_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // A decoder picture lent for one present; the caller keeps it alive.
    bool isBorrowed() const { return borrowed_ != nullptr; }

private:
    friend class VideoDevice;
    friend class VideoProcessor;
    VideoSurface() = default;

    // The pixels: the surface's own memory, or the window's shared segment that a back buffer
    // is lent for one picture (drawn straight from there, without a copy on the way).
    uint8_t* pixels() { return lent_ != nullptr ? lent_ : memory_.data(); }

    uint32_t format_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t pitch_ = 0;
    std::vector<uint8_t> memory_;
    uint8_t* lent_ = nullptr;
    const HwSample* borrowed_ = nullptr;
    bool locked_ = false;
};

class VideoProcessor {
public:
    ~VideoProcessor();
    const VideoProcessorCaps& caps() const { return caps_; }
    // The YCbCr matrix of YUV input (FFmpeg AVColorSpace), as a processor's input colour space
    // gives it; BT.601 until set.
    void setInputColorspace(int colorspace) { colorspace_ = colorspace; }
    // Scales `sourceRect` of `source` into `destRect` of `target` (a BGRA back buffer) and fills
    // the rest of `targetRect` with the background (0xRRGGBB); kVideoOk or kVideoFailed.
    int blit(VideoSurface* target, const VideoSurface* source, const WindowRect& sourceRect,
             const WindowRect& destRect, const WindowRect& targetRect, uint32_t backgroundRgb);

private:
    friend class VideoDevice;
    VideoProcessor() = default;
    struct Scaler;
    VideoProcessorCaps caps_;
    std::unique_ptr<Scaler> scaler_;
    int colorspace_ = 6;  // AVCOL_SPC_SMPTE170M, BT.601
};

class VideoDevice {
public:
    ~VideoDevice();
    // A device for the window over a display connection of its own; null without an X display
    // or an unknown window.
    static std::unique_ptr<VideoDevice> create(void* window);

    // kVideoOk, kVideoDeviceLost (nothing can be drawn now) or kVideoDeviceNotReset.
    int testCooperativeLevel() const;
    // A back buffer of that size (0 x 0: the window's client size now); kVideoOk or
    // kVideoFailed.
    int reset(int32_t width, int32_t height);
    // The buffer the next picture is drawn into; present shows it. Where the window has a shared
    // segment, the buffer's pixels lie in it until that present.
    VideoSurface* backBuffer();
    // Draws the back buffer into the window; kVideoOk, kVideoDeviceLost or kVideoFailed.
    int present();
    // The window's client size now; kVideoOk or kVideoFailed.
    int clientSize(int32_t* width, int32_t* height);

    // The device manager whose device the hardware decoder makes its pictures on.
    HwDeviceManager* deviceManager() { return manager_.get(); }
    // Processor kinds, in the order the device offers them.
    std::vector<int32_t> processorGuids() const;
    VideoProcessorCaps processorCaps(int32_t guid) const;
    std::vector<uint32_t> renderTargets(int32_t guid) const;
    std::vector<uint32_t> inputFormats() const;
    // Null when the kind fails or the target is not one of its render targets.
    std::unique_ptr<VideoProcessor> createProcessor(int32_t guid, uint32_t renderTarget);
    // An input surface in memory; null and *result (kVideoOutOfMemory, kVideoInvalidArg) when
    // refused.
    std::unique_ptr<VideoSurface> createSurface(int32_t width, int32_t height, uint32_t format,
                                                int* result);
    // A surface that lends the decoder picture held by `sample` (NV12).
    std::unique_ptr<VideoSurface> borrowSurface(const HwSample* sample, int32_t width,
                                                int32_t height);

    // Test hooks. The device is lost (presents nothing) until markNeedsReset or a reset.
    void markLost() { state_ = kVideoDeviceLost; }
    // The device asks for a reset before the next present.
    void markNeedsReset() { state_ = kVideoDeviceNotReset; }
    // For every device made afterwards: the first `count` processor kinds fail, surfaces of
    // `refusedFormat` (0: none) are refused. Returns nothing; set back with 0, 0.
    static void setTestFaults(int32_t failingProcessors, uint32_t refusedFormat);
    // For every device made afterwards: the device the manager shares (a new reference is
    // taken; null: the decoding device of the machine, if any).
    static void setTestDecodeDevice(AVBufferRef* device);
    // How many presents reached the window (checks that a call touched the device).
    int32_t presentCount() const { return presents_; }

private:
    VideoDevice() = default;

    void* window_ = nullptr;
    VideoWindowPainter painter_;
    std::unique_ptr<VideoSurface> backBuffer_;
    std::unique_ptr<HwDeviceManager> manager_;
    int state_ = kVideoOk;
    int32_t failingProcessors_ = 0;
    uint32_t refusedFormat_ = 0;
    int32_t presents_ = 0;
};

}  // namespace platform
