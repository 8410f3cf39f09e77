#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/videowindow.h"

namespace platform {

// A software stand-in for the fallback display device: surfaces in memory, a primary surface
// that stands for the screen clipped to one window, and a stretching blit that converts the
// picture to BGRA with swscale and draws it through the window layer. All of it runs on the
// thread that made the device.

constexpr uint32_t surfaceFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kSurfaceYV12 = surfaceFourCC('Y', 'V', '1', '2');
constexpr uint32_t kSurfaceYUY2 = surfaceFourCC('Y', 'U', 'Y', '2');

// Results of the device and surface calls.
constexpr int kSurfaceOk = 0;
constexpr int kSurfaceFailed = -1;
constexpr int kSurfaceLost = -2;       // the surface must be restored before use
constexpr int kSurfaceWrongMode = -3;  // the surface cannot be restored: make a new one
constexpr int kSurfaceBusy = -4;       // locked elsewhere: try again

struct SurfaceCaps {
    std::vector<uint32_t> fourCCs;  // YUV formats the blitter converts from
    bool stretchX = false;
    bool stretchY = false;
};

class SoftSurface {
public:
    ~SoftSurface();
    SoftSurface(const SoftSurface&) = delete;
    SoftSurface& operator=(const SoftSurface&) = delete;

    // Locks the whole surface: its memory, pitch and size. kSurfaceLost while lost.
    int lock(uint8_t** data, int32_t* pitch);
    int unlock();
    bool isLost() const { return lost_; }
    // kSurfaceOk, or kSurfaceWrongMode when the loss came with a mode change.
    int restore();
    // Test hook: the surface is lost as after a display change; with wrongMode it cannot be
    // restored.
    void markLost(bool wrongMode);
    // Stretches `sourceRect` of `source` into `destRect` of this primary surface (root
    // coordinates, clipped to the primary's window). kSurfaceLost when either surface is lost.
    int blt(const WindowRect& destRect, SoftSurface* source, const WindowRect& sourceRect);
    // Fills `destRect` (root coordinates) of this primary surface with an 0xRRGGBB colour.
    int colorFill(const WindowRect& destRect, uint32_t rgb);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // 0 for 32-bit BGRA, else the FourCC.
    uint32_t fourCC() const { return fourCC_; }
    bool isPrimary() const { return primary_; }

private:
    friend class SoftDirectDraw;
    SoftSurface() = default;

    class SoftDirectDraw* device_ = nullptr;
    bool primary_ = false;
    uint32_t fourCC_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t pitch_ = 0;
    std::vector<uint8_t> memory_;
    bool locked_ = false;
    bool lost_ = false;
    bool wrongMode_ = false;
    void* window_ = nullptr;  // the clipper's window, primary only
};

class SoftDirectDraw {
public:
    ~SoftDirectDraw();
    // A device over a display connection of its own; null without an X display.
    static std::unique_ptr<SoftDirectDraw> create();
    // Test switch for every device made afterwards: no FourCC formats and no stretching, as a
    // driver that leaves the RGB path. Returns the previous setting.
    static bool setBlitterAbsent(bool absent);

    SurfaceCaps caps() const;
    int setCooperativeLevel(void* window);
    int displayMode(int32_t* width, int32_t* height, int32_t* bitsPerPixel);
    std::unique_ptr<SoftSurface> createPrimary();
    // fourCC 0: a 32-bit BGRA surface; else one of caps().fourCCs. Null when refused.
    std::unique_ptr<SoftSurface> createOffscreen(int32_t width, int32_t height, uint32_t fourCC);
    // The clipper: blits and fills of the primary land in that window.
    int setClipperWindow(SoftSurface* primary, void* window);
    // Restores every lost surface that can be restored.
    int restoreAllSurfaces();
    // Window queries over the device's connection.
    int windowRect(void* window, WindowRect* rect) { return painter_.windowRect(window, rect); }
    int clientRect(void* window, WindowRect* rect) { return painter_.clientRect(window, rect); }

private:
    friend class SoftSurface;
    SoftDirectDraw();
    void forget(SoftSurface* surface);

    VideoWindowPainter painter_;
    bool blitterAbsent_ = false;
    void* cooperativeWindow_ = nullptr;
    std::vector<SoftSurface*> surfaces_;
    struct Scaler;
    std::unique_ptr<Scaler> scaler_;
    std::vector<uint8_t> bgra_;
};

}  // namespace platform
