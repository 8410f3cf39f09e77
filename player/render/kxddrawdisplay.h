#pragma once

#include <cstdint>
#include <memory>

#include "platform/media/softsurface.h"
#include "player/render/kxdisplay.h"

// The last display the render component tries for a window: each picture is copied into an
// offscreen surface (YUV when the device converts and stretches FourCC formats, else 32-bit BGRA
// no larger than the window) and blitted to the primary surface clipped to the window, with the
// black bars of an unzoomed picture repainted on every frame. Zoom and commands are the base's.
// A picture with chroma in every pixel, or with another matrix than the blitter's BT.601, goes
// into a BGRA surface in YUV mode too (of the picture's size, stretched by the blitter): a YV12 or
// YUY2 surface would halve its chroma or show it in the wrong colours.
class KXDDrawDisplay : public KXDisplay {
public:
    KXDDrawDisplay();
    ~KXDDrawDisplay() override;

    int Attach(void* window) override;
    int Resize(int32_t width, int32_t height) override;
    int SetViewRect(double sl, double st, double sr, double sb, double dl, double dt, double dr,
                    double db) override;
    int SetFormat(int32_t fourCC) override;
    int Render(KXPlayerFrameSlot* picture) override;
    int Detach() override;
    int Relayout() override;
    // 1 when the surfaces are ready, 0 on failure.
    int Prepare() override;
    int Upload(KXPlayerFrameSlot* picture) override;
    int Present() override;

    // For the owner and the checks.
    int32_t IsYuvMode() const { return yuvMode; }
    const platform::WindowRect& GetSourceBlitRect() const { return sourceBlitRect; }
    const platform::WindowRect& GetDestBlitRect() const { return destBlitRect; }
    platform::SoftSurface* GetOffscreen() const { return offscreen.get(); }
    platform::SoftSurface* GetPrimary() const { return primary.get(); }

private:
    // -1 when a lost surface could not be kept; 0 otherwise.
    int RestoreLostSurfaces();
    // RGB mode: a window of a new size drops the surface; -1 skips this picture.
    int CheckWindowSize();
    void ReleaseSurfaces();

    int32_t yuvMode = 0;
    // YUV mode: the FourCC chosen at Attach, for pictures whose chroma it holds.
    int32_t yuvFormat = 0;
    platform::WindowRect sourceBlitRect{0, 0, 0, 0};
    platform::WindowRect destBlitRect{0, 0, 0, 0};
    // The window's client size that destBlitRect was laid out for.
    int32_t viewClientWidth = 0;
    int32_t viewClientHeight = 0;
    std::unique_ptr<platform::SoftDirectDraw> directDraw;
    std::unique_ptr<platform::SoftSurface> primary;
    std::unique_ptr<platform::SoftSurface> offscreen;
    bool clipper = false;
};
