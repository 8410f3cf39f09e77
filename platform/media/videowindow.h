#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The video window layer. A native window handle is an X11 window id carried in a pointer. Every
// object here that talks to the X server opens a display connection of its own, so the thread
// that uses it needs no lock against other threads' connections. Without an X display (no
// DISPLAY, or the server refuses) nothing opens and callers go without a picture.

struct WindowRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

// True when an X display can be opened.
bool videoDisplayAvailable();

// What swscale may write past the end of a BGRA picture's last row: its converters write whole
// groups of pixels (8 for YUV to BGRA, more when scaling), so a width that is no multiple of
// theirs runs over. Every BGRA picture it writes into holds this much more.
constexpr size_t kScaleOverrunBytes = 64 * 4;

// The desktop window manager's presentation interface does not exist here: -1.
int loadDwmApi();

// Draws into windows from one thread over its own display connection. The window last asked
// about is watched (its structure events on this connection): its size, place and visual are
// asked of the server again only after it changed, so a picture drawn costs the one round trip
// that hands the shared segment back, not one per query.
class VideoWindowPainter {
public:
    VideoWindowPainter();
    ~VideoWindowPainter();
    VideoWindowPainter(const VideoWindowPainter&) = delete;
    VideoWindowPainter& operator=(const VideoWindowPainter&) = delete;

    // Opens the connection: 0, or -1 without an X display.
    int open();
    bool isOpen() const { return display_ != nullptr; }

    // The client area at the origin: 0, or -1 when the window is unknown.
    int clientRect(void* window, WindowRect* rect);
    // The window's client area in root (screen) coordinates: 0, or -1. The place is the one the
    // window had at its own last move or resize: a move of an ancestor alone is not seen, so
    // callers take only differences of it (a rectangle of the window in its own coordinates).
    int windowRect(void* window, WindowRect* rect);
    // Draws a BGRA picture at (x, y) of the window's client area; parts outside are clipped by
    // the server. 0, or -1.
    int drawBgra(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                 const uint8_t* pixels, int32_t pitch);
    // The shared segment as a BGRA picture of at least width x height for the window, which the
    // caller fills and hands over with drawTarget: the picture goes to the server without a copy
    // of its own. Null without a segment (drawBgra then sends the pixels in the request).
    uint8_t* bgraTarget(void* window, int32_t width, int32_t height, int32_t* pitch);
    // Draws width x height of the filled target at (x, y) of the window's client area: 0, or -1.
    int drawTarget(void* window, int32_t x, int32_t y, int32_t width, int32_t height);
    // Fills a rectangle of the client area with an 0xRRGGBB colour: 0, or -1.
    int fill(void* window, const WindowRect& rect, uint32_t rgb);
    // Waits until the server has taken every drawing request.
    void sync();
    // Pictures go through two shared segments in turn, and a segment is written again only once
    // the server has read it: no sync is needed after a draw through them.
    bool hasSharedSegment() const { return shm_[0] != nullptr || shm_[1] != nullptr; }

private:
    struct ShmImage;
    void releaseShm();
    void releaseShm(int slot);
    // Waits until the server has read `shm`, if a put of it may still be in its hands.
    void awaitRead(ShmImage* shm);
    // Reads the events the server sent (the watched window's changes, the segments' completions)
    // until none is left or, given a segment, until it has been read.
    void takeEvents(const ShmImage* until);
    // The segment the next picture goes to, of at least width x height in the watched window's
    // visual and read by the server: false without one.
    bool ensureShm(int32_t width, int32_t height);
    // The watched window is `window` and takes BGRA pixels.
    bool drawable(void* window);
    // Puts the current segment's top-left width x height at (x, y) without waiting for the
    // server, and makes the other segment the current one.
    int putShm(void* window, int32_t x, int32_t y, int32_t width, int32_t height);
    // The graphics context for `window`, made again when the window changes.
    void* contextFor(void* window);
    // Brings the watched record up to date for `window` (watching it from now on): 0, or -1 when
    // the server does not know the window.
    int refresh(void* window);

    struct Watched {
        void* window = nullptr;
        bool known = false;  // rect, depth and visual hold the window's
        WindowRect rect{0, 0, 0, 0};
        int depth = 0;
        void* visual = nullptr;
    };

    void* display_ = nullptr;
    void* gc_ = nullptr;
    void* gcWindow_ = nullptr;
    bool shmAvailable_ = false;
    ShmImage* shm_[2] = {nullptr, nullptr};
    int shmSlot_ = 0;         // the segment the next picture is written into
    int shmCompletion_ = -1;  // the event type of a finished put
    Watched watched_;
};

// A plain top-level window of the layer's own, for the programs and tests that need a video
// window without a widget toolkit.
class VideoWindow {
public:
    VideoWindow();
    ~VideoWindow();
    VideoWindow(const VideoWindow&) = delete;
    VideoWindow& operator=(const VideoWindow&) = delete;

    // Creates and maps a window of that size and waits until it is shown: 0, or -1.
    int create(int32_t width, int32_t height);
    int resize(int32_t width, int32_t height);
    void* handle() const;

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace platform
