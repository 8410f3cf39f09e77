#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/videoprocessor.h"
#include "player/render/kxdisplay.h"

// The two video-processor displays: the device's processor scales, converts colour and places
// the picture in the window's back buffer, which is then presented. The base owns the device,
// its device manager (shared with the hardware decoder through GetDeviceManager) and the input
// surface. A picture comes either as a decoded frame in memory, copied into the display's own
// input surface, or as a hardware decoder's picture on the shared device, which is lent to the
// processor for one present (decoder-surface mode). The render component tries the DXVA-HD
// kind first, then DXVA2 (KXDXVAInstallDisplayMakers).
//
// Threads: the render component's thread; every blit and present happens under the device
// manager's lock, which the decoder shares. A decoder picture is read under its slot's lock.
class KXDXVADisplay : public KXDisplay {
public:
    KXDXVADisplay();
    ~KXDXVADisplay() override;

    // -1 without a picture or for a window of zero width or height (the device is not
    // touched); else the result of Present (1 shown or device lost, 0 failure) or -1.
    int Render(KXPlayerFrameSlot* picture) override;
    int Detach() override;
    int Relayout() override;
    int Upload(KXPlayerFrameSlot* picture) override;
    virtual int SetupProcessor() = 0;

    // Runs `use` with the video-processor display at `handle` while it cannot be destroyed, or
    // with nullptr when none lives there (a display of another kind, or one already gone): a
    // program keeps the address its display had when it was set up, and the render component
    // may have destroyed that display since.
    static void WithLive(const void* handle, const std::function<void(KXDXVADisplay*)>& use);

    // The device manager the hardware decoder makes its pictures on (no reference added).
    platform::HwDeviceManager* GetDeviceManager() const;
    // The surface formats the processor accepts (FourCCs).
    const int32_t* GetInputFormats(int32_t* count) const {
        *count = inputFormatCount;
        return inputFormats;
    }

    // State for the owner and the checks.
    int32_t IsDecoderSurfaceMode() const { return decoderSurfaceMode; }
    bool HasInputSurface() const { return inputSurface != nullptr; }
    // How often an own input surface was made.
    int32_t GetSurfaceCount() const { return surfacesMade; }
    platform::VideoDevice* GetDevice() const { return device.get(); }
    const platform::WindowRect& GetSampleSourceRect() const { return sampleSource; }
    const platform::WindowRect& GetSampleDestRect() const { return sampleDest; }

protected:
    // The device, its manager and the back buffer; 0, or -1 (nothing left made).
    int CreateDevice();
    void ReleaseDevice();
    // Opens a handle, reopening it when the manager has a new device, and locks; true when
    // locked.
    bool LockDevice(bool block);
    void UnlockDevice();
    // Resets the device to the window's client size; 0, or -1.
    int ResetDevice();
    // The common present: lock, device checks, blit over `background` (0xRRGGBB), present,
    // unlock. 1 shown or device lost, 0 failure.
    int PresentWith(uint32_t background);
    // Source rectangle of the view in picture pixels and destination in client pixels (an
    // all-zero destination keeps the previous one); 0, or -1 for an empty source.
    int ViewRects(double sl, double st, double sr, double sb, double dl, double dt, double dr,
                  double db);
    // The client rectangle now.
    platform::WindowRect ClientRect();
    void CountSurface() { ++surfacesMade; }
    // The input format for a system-memory picture: "BGRA" for a picture with chroma in every
    // pixel, or with a matrix the processor cannot be told (other than BT.601 and BT.709), when
    // the device takes RGB input (the processor then only scales), else "YV12", or "YUY2" when
    // that is refused. A change drops the own input surface. The processor is told the matrix.
    void ChooseInputFormat(const AVFrame* frame);

    int32_t decoderSurfaceMode = 0;
    std::unique_ptr<platform::VideoDevice> device;
    int deviceHandle = 0;
    bool deviceLocked = false;
    std::unique_ptr<platform::VideoSurface> inputSurface;
    std::unique_ptr<platform::VideoProcessor> processor;
    platform::WindowRect sampleSource{0, 0, 0, 0};
    platform::WindowRect sampleDest{0, 0, 0, 0};
    int32_t surfacesMade = 0;

private:
    // Resets with the device already locked.
    int ResetLocked();
};

class KXDXVA2Display : public KXDXVADisplay {
public:
    KXDXVA2Display();
    ~KXDXVA2Display() override;

    int Attach(void* window) override;
    int Resize(int32_t width, int32_t height) override;
    int SetViewRect(double sl, double st, double sr, double sb, double dl, double dt, double dr,
                    double db) override;
    int Detach() override;
    int Prepare() override;
    int Present() override;
    int SetupProcessor() override;

    // One processor kind: its render targets must include X8R8G8B8; 0, or -1 (the next kind is
    // tried on the same device).
    int TryVideoProcessor(int32_t guid);

    // The background colour as the blit takes it: studio-range BT.601 Y, Cb, Cr each x 256 and
    // alpha.
    struct BackgroundColor {
        uint16_t y;
        uint16_t cb;
        uint16_t cr;
        uint16_t alpha;
    };
    // Studio RGB to BT.601 YCbCr in integers, truncating toward zero: opaque black gives Y 1,
    // Cb 128, Cr 128.
    static BackgroundColor StudioRgbToYCbCr(int32_t r, int32_t g, int32_t b);
    const BackgroundColor& GetBackground() const { return background; }
    const platform::VideoValueRange* GetProcAmpRanges() const { return procAmpRanges; }
    const platform::VideoValueRange* GetFilterRanges() const { return filterRanges; }
    int32_t GetProcessorGuid() const { return processorGuid; }

private:
    void ReleaseProcessor();

    BackgroundColor background{0, 0, 0, 0};
    platform::VideoValueRange procAmpRanges[4] = {};
    platform::VideoValueRange filterRanges[12] = {};
    int32_t processorGuid = 0;
    bool service = false;
};

class KXDXVAHDDisplay : public KXDXVADisplay {
public:
    KXDXVAHDDisplay();
    ~KXDXVAHDDisplay() override;

    int Attach(void* window) override;
    int Resize(int32_t width, int32_t height) override;
    int SetViewRect(double sl, double st, double sr, double sb, double dl, double dt, double dr,
                    double db) override;
    // 0 or a code outside the processor's input formats: -1.
    int SetFormat(int32_t fourCC) override;
    int Detach() override;
    int Prepare() override;
    int Present() override;
    int SetupProcessor() override;

    const platform::VideoValueRange* GetFilterRanges() const { return filterRanges; }

private:
    platform::VideoValueRange filterRanges[4] = {};
    bool hdDevice = false;
};

// Installs both kinds' makers in the render component's display table.
void KXDXVAInstallDisplayMakers();

// Mapping helpers kept with these displays; nothing in the client calls them.
// A codec index to an FFmpeg codec id: 0 H.264, 1 HEVC, 0x10000 AAC; else 0.
int KXDXVACodecIndexToAV(int32_t index);
// A format index to an FFmpeg pixel format: 0 YUV420P, 1 YUYV422, 2 NV12; else -1.
int KXDXVAFormatIndexToAV(int32_t index);
// 1 to the FourCC "YUY2"; else 0.
uint32_t KXDXVAFormatIndexToFourCC(int32_t index);
// A video subtype GUID: the FourCC as the first member of the standard subtype base GUID.
struct KXVideoSubtypeGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
// "NV12", "YUY2" or "UYVY" to its subtype; 0, or -1 for another FourCC (`out` untouched).
int KXDXVAFourCCToSubtype(uint32_t fourCC, KXVideoSubtypeGuid* out);
