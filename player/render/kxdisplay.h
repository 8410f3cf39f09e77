#pragma once

#include <cstdint>

#include "platform/media/videowindow.h"

struct AVFrame;
class KXPlayerFrameQueue;
class KXThreadClass;
struct KXPlayerFrameSlot;

// The 28-byte fish-eye record of display message 37; only the OpenGL display reads it.
struct DisplayInfoFishEye {
    uint8_t bytes[28];
};

// The display sub-commands of the player's display message 34 (KXDisplay::HandleCommand).
enum KXDisplayCommand : int32_t {
    KX_DISPLAY_COMMAND_VIEW_RECT = 1,  // 8 doubles l, t, r, b, x0, y0, x1, y1
    KX_DISPLAY_COMMAND_FIT = 2,        // back to the unzoomed view
    KX_DISPLAY_COMMAND_REFRESH = 3,
    KX_DISPLAY_COMMAND_RELAYOUT = 4,   // re-fit keeping the zoom level
    KX_DISPLAY_COMMAND_IGNORED_5 = 5,  // 3 int32 and a 64-bit time, accepted and ignored
    KX_DISPLAY_COMMAND_IGNORED_6 = 6,
    KX_DISPLAY_COMMAND_IGNORED_7 = 7,
    KX_DISPLAY_COMMAND_MOUSE = 8,    // 4 int32: action, x, y, kind
    KX_DISPLAY_COMMAND_ZOOM_AT = 9,  // 3 int32: x, y, steps
};

// Surface formats as FourCC codes.
constexpr int32_t KXDisplayFourCC(char a, char b, char c, char d) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(a)) |
                                static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr int32_t KX_DISPLAY_FORMAT_YV12 = KXDisplayFourCC('Y', 'V', '1', '2');
constexpr int32_t KX_DISPLAY_FORMAT_YUY2 = KXDisplayFourCC('Y', 'U', 'Y', '2');
constexpr int32_t KX_DISPLAY_FORMAT_NV12 = KXDisplayFourCC('N', 'V', '1', '2');
constexpr int32_t KX_DISPLAY_FORMAT_BGRA = KXDisplayFourCC('B', 'G', 'R', 'A');

// A video display bound to one native window (an X11 window id). The base owns what every
// display shares: the Prepare/Upload/Present drawing step, the digital zoom and pan model (the
// view: where the whole picture lies in window units, 17 zoom levels), aspect fitting and the
// interpreter of display commands.
//
// Threads: every operation runs on the render component's thread. Attach must be called
// first; Relayout is required of every display, the other operations are optional overrides.
class KXDisplay {
public:
    KXDisplay();
    virtual ~KXDisplay();
    KXDisplay(const KXDisplay&) = delete;
    KXDisplay& operator=(const KXDisplay&) = delete;

    virtual int Attach(void* window);
    // A picture of the frame queue (a slot); null draws nothing and returns 0.
    virtual int Render(KXPlayerFrameSlot* picture);
    // True while the picture last rendered waits for a window of the GUI thread to draw it: the
    // renderer has nothing to do for it until that window takes it, which wakes the queue's
    // consumer.
    virtual bool AwaitsPaint() const { return false; }
    virtual int Resize(int32_t width, int32_t height);
    virtual int SetViewRect(double sl, double st, double sr, double sb, double dl, double dt,
                            double dr, double db);
    virtual int SetFormat(int32_t fourCC);
    virtual int Start();
    virtual int Stop();
    virtual int Detach();
    virtual int Relayout() = 0;
    virtual int Refresh();
    virtual int SetDisplayMode(int32_t mode);
    virtual int SetFrameQueue(KXPlayerFrameQueue* queue);
    // Always 0; reads at most 512 bytes of `data` (the rest reads as zero).
    virtual int HandleCommand(int32_t type, const uint8_t* data, int32_t size);
    virtual int HandleOption(int32_t type, const uint8_t* data);
    virtual int SetFishEyeInfo(const DisplayInfoFishEye* info);
    virtual int SetAspect(int32_t mode, double ratio);
    virtual int GetViewState(uint8_t* buffer, int32_t capacity, int32_t* length);
    virtual int Prepare();
    virtual int Upload(KXPlayerFrameSlot* picture);
    virtual int Present();

    // Copies a YUV 4:2:0 frame into a YV12 surface (planes Y, V, U): 0, or -1 without a frame
    // or when its width differs.
    static int CopyYV12(const AVFrame* frame, uint8_t* destination, int32_t width, int32_t height,
                        int32_t pitch);
    // Any decoded picture into a YV12 surface of width x height: a studio-range 8-bit 4:2:0
    // picture of that width is copied, every other one (4:2:2, 4:4:4, deeper samples, full
    // range, NV12, another size) converted by swscale. 0, or -1.
    static int FillYV12(const AVFrame* frame, uint8_t* destination, int32_t width, int32_t height,
                        int32_t pitch);
    // Point-scales a decoded picture into one packed destination plane, at the picture's own
    // colour range: 0, or -1.
    static int ScaleFrameToPacked(const AVFrame* frame, int32_t destinationWidth,
                                  int32_t destinationHeight, int32_t destinationFormat,
                                  uint8_t* destination, int32_t pitch);
    // Whether a decoded picture has chroma in every pixel (4:4:4, RGB): only an RGB surface keeps
    // it, a YV12 or YUY2 one would halve it.
    static bool HasFullChroma(const AVFrame* frame);
    // Whether a decoded picture's YCbCr matrix (its colour-space field; an untagged picture is
    // BT.601) converts as the given one (FFmpeg AVColorSpace) does.
    static bool HasMatrix(const AVFrame* frame, int colorspace);
    // Point-scales a picture into one packed destination plane: 0, or -1.
    static int ScaleToPacked(int32_t sourceWidth, int32_t sourceHeight, int32_t pixelFormat,
                             const uint8_t* const* planes, const int* strides,
                             int32_t destinationWidth, int32_t destinationHeight,
                             int32_t destinationFormat, uint8_t* destination, int32_t pitch);

    // The zoom and pan model, used by the software and device displays.
    void FitView();
    void ZoomAt(int32_t x, int32_t y, int32_t steps);
    void ApplyView();
    void KeepZoomRelayout();
    void MouseAction(int32_t action, int32_t x, int32_t y, int32_t kind);

    // The thread that drives this display (null: none). A display whose Attach waits on another
    // thread gives up once this thread is asked to stop, so that a stop never waits on it.
    void SetOwnerThread(const KXThreadClass* owner) { ownerThread = owner; }
    bool IsOwnerStopping() const;

    // State for the owner and the checks.
    void* GetWindow() const { return window; }
    int32_t GetFormat() const { return format; }
    int32_t GetZoomLevel() const { return zoomLevel; }
    void GetView(double* x, double* y, double* w, double* h) const {
        *x = viewX;
        *y = viewY;
        *w = viewW;
        *h = viewH;
    }
    int32_t GetAspectMode() const { return aspectMode; }
    double GetAspectRatio() const { return aspectRatio; }

protected:
    // The window's client size now (from the window layer): 0, or -1.
    virtual int GetClientRect(int32_t* width, int32_t* height);
    void FreeFormats();
    int HasInputFormat(int32_t code) const;

    int32_t format = 0;
    int32_t inputFormatCount = 0;
    int32_t* inputFormats = nullptr;
    int32_t outputFormatCount = 0;
    int32_t* outputFormats = nullptr;
    int32_t presentQueued = 0;
    void* window = nullptr;
    KXPlayerFrameQueue* frameQueue = nullptr;
    int32_t aspectMode = 0;
    double aspectRatio = 0;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    int32_t sourceRect[4] = {0, 0, 0, 0};
    double viewX = 0;
    double viewY = 0;
    double viewW = 1;
    double viewH = 1;
    int32_t zoomLevel = 0;
    int32_t lastMouseX = 0;
    int32_t lastMouseY = 0;
    const KXThreadClass* ownerThread = nullptr;
    // The window layer's connection of the base (sizes); displays may draw through their own.
    platform::VideoWindowPainter windowQuery;
};
