#include "platform/media/videowindow.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

Window asWindow(void* handle) {
    return static_cast<Window>(reinterpret_cast<uintptr_t>(handle));
}

// X reports request errors through one process-wide handler. A window that went away while the
// player still draws into it must not end the process (Xlib's default handler exits), and the
// shared-memory attach is checked through the flag this handler sets.
std::atomic<int> gLastXError{0};

int recordXError(Display*, XErrorEvent* event) {
    gLastXError.store(event->error_code);
    return 0;
}

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(recordXError); });
}

Display* openDisplay() {
    installErrorHandler();
    return XOpenDisplay(nullptr);
}

// Xlib's extension library makes the shared-memory extension's process-wide record on its first
// use without a lock: painters opened at once on several threads (a wall's cells starting
// together) each made one, and all but the last were lost. The first use per display, the
// version query, goes through this lock.
std::mutex& shmFirstUseLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

struct VideoWindowPainter::ShmImage {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    // A put of this segment was sent and its completion has not been seen yet: the server may
    // still read it.
    bool pending = false;
};

bool videoDisplayAvailable() {
    Display* display = openDisplay();
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

int loadDwmApi() {
    return -1;
}

VideoWindowPainter::VideoWindowPainter() = default;

VideoWindowPainter::~VideoWindowPainter() {
    if (display_ != nullptr) {
        releaseShm();
        if (gc_ != nullptr) {
            XFreeGC(asDisplay(display_), static_cast<GC>(gc_));
        }
        XCloseDisplay(asDisplay(display_));
    }
}

int VideoWindowPainter::open() {
    if (display_ != nullptr) {
        return 0;
    }
    Display* display = openDisplay();
    if (display == nullptr) {
        return -1;
    }
    display_ = display;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    {
        std::lock_guard<std::mutex> guard(shmFirstUseLock());
        shmAvailable_ = XShmQueryVersion(display, &major, &minor, &pixmaps) == True;
    }
    if (shmAvailable_) {
        shmCompletion_ = XShmGetEventBase(display) + ShmCompletion;
    }
    return 0;
}

int VideoWindowPainter::refresh(void* window) {
    Display* display = asDisplay(display_);
    if (watched_.window != window) {
        if (watched_.window != nullptr) {
            // The old one may be gone: the error goes to the process's handler.
            XSelectInput(display, asWindow(watched_.window), NoEventMask);
        }
        watched_ = Watched{};
        watched_.window = window;
        // Watched before it is asked about, so that no change falls between the two.
        XSelectInput(display, asWindow(window), StructureNotifyMask);
    }
    // Only this connection's own structure events arrive here; any change of the watched
    // window sends it to the server again.
    takeEvents(nullptr);
    if (watched_.known) {
        return 0;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, asWindow(window), &attributes) == 0) {
        return -1;
    }
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(display, asWindow(window), attributes.root, 0, 0, &x, &y, &child) ==
        0) {
        return -1;
    }
    watched_.rect = WindowRect{x, y, x + attributes.width, y + attributes.height};
    watched_.depth = attributes.depth;
    watched_.visual = attributes.visual;
    watched_.known = true;
    return 0;
}

int VideoWindowPainter::clientRect(void* window, WindowRect* rect) {
    if (display_ == nullptr || window == nullptr || rect == nullptr || refresh(window) != 0) {
        return -1;
    }
    *rect = WindowRect{0, 0, watched_.rect.width(), watched_.rect.height()};
    return 0;
}

int VideoWindowPainter::windowRect(void* window, WindowRect* rect) {
    if (display_ == nullptr || window == nullptr || rect == nullptr || refresh(window) != 0) {
        return -1;
    }
    *rect = watched_.rect;
    return 0;
}

void VideoWindowPainter::takeEvents(const ShmImage* until) {
    Display* display = asDisplay(display_);
    while ((until == nullptr || until->pending) && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == shmCompletion_) {
            const auto* done = reinterpret_cast<const XShmCompletionEvent*>(&event);
            for (ShmImage* shm : shm_) {
                if (shm != nullptr && shm->info.shmseg == done->shmseg) {
                    shm->pending = false;
                }
            }
        } else if (watched_.window != nullptr && (event.xany.window == asWindow(watched_.window) ||
                                                  event.type == DestroyNotify)) {
            watched_.known = false;
        }
    }
}

void VideoWindowPainter::releaseShm(int slot) {
    ShmImage*& shm = shm_[slot];
    if (shm == nullptr) {
        return;
    }
    Display* display = asDisplay(display_);
    // Requests are taken in order: a put still queued before the detach reads the segment first.
    XShmDetach(display, &shm->info);
    XSync(display, False);
    XDestroyImage(shm->image);
    shmdt(shm->info.shmaddr);
    delete shm;
    shm = nullptr;
}

void VideoWindowPainter::releaseShm() {
    releaseShm(0);
    releaseShm(1);
}

void VideoWindowPainter::awaitRead(ShmImage* shm) {
    if (!shm->pending) {
        return;
    }
    // The completion of a segment drawn a picture before has mostly come already: it is read
    // from what the server sent, without a round trip.
    takeEvents(shm);
    if (shm->pending) {
        // A put that failed (its window gone) sends no completion: a round trip tells that the
        // server has taken the put either way.
        XSync(asDisplay(display_), False);
        shm->pending = false;
    }
}

bool VideoWindowPainter::ensureShm(int32_t width, int32_t height) {
    if (!shmAvailable_) {
        return false;
    }
    Display* display = asDisplay(display_);
    ShmImage*& current = shm_[shmSlot_];
    if (current != nullptr && (current->width < width || current->height < height)) {
        releaseShm(shmSlot_);
    }
    if (current != nullptr) {
        awaitRead(current);
        return true;
    }
    auto* shm = new ShmImage();
    shm->image = XShmCreateImage(display, static_cast<Visual*>(watched_.visual), watched_.depth,
                                 ZPixmap, nullptr, &shm->info, width, height);
    bool ok = shm->image != nullptr;
    if (ok) {
        shm->info.shmid =
            shmget(IPC_PRIVATE,
                   static_cast<size_t>(shm->image->bytes_per_line) * height + kScaleOverrunBytes,
                   IPC_CREAT | 0600);
        ok = shm->info.shmid >= 0;
    }
    if (ok) {
        shm->info.shmaddr = static_cast<char*>(shmat(shm->info.shmid, nullptr, 0));
        // Marked for removal at once: it goes when both sides have detached.
        shmctl(shm->info.shmid, IPC_RMID, nullptr);
        ok = shm->info.shmaddr != reinterpret_cast<char*>(-1);
    }
    if (ok) {
        shm->image->data = shm->info.shmaddr;
        shm->info.readOnly = False;
        gLastXError.store(0);
        ok = XShmAttach(display, &shm->info) == True;
        XSync(display, False);
        ok = ok && gLastXError.load() == 0;
        if (!ok) {
            shmdt(shm->info.shmaddr);
        }
    }
    if (!ok) {
        if (shm->image != nullptr) {
            shm->image->data = nullptr;
            XDestroyImage(shm->image);
        }
        delete shm;
        // A server that refuses the segment (a remote one) gets plain images from now on.
        releaseShm();
        shmAvailable_ = false;
        return false;
    }
    shm->width = width;
    shm->height = height;
    current = shm;
    return true;
}

bool VideoWindowPainter::drawable(void* window) {
    // BGRA bytes are the 32-bit pixels of a 24-bit TrueColor visual on a little-endian host.
    return refresh(window) == 0 && (watched_.depth == 24 || watched_.depth == 32);
}

int VideoWindowPainter::putShm(void* window, int32_t x, int32_t y, int32_t width, int32_t height) {
    Display* display = asDisplay(display_);
    ShmImage* shm = shm_[shmSlot_];
    // The server tells when it has read the segment; the next picture goes to the other one
    // meanwhile, and this one is written again only after that completion (ensureShm).
    XShmPutImage(display, asWindow(window), static_cast<GC>(contextFor(window)), shm->image, 0, 0,
                 x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), True);
    shm->pending = true;
    XFlush(display);
    shmSlot_ = 1 - shmSlot_;
    return 0;
}

uint8_t* VideoWindowPainter::bgraTarget(void* window, int32_t width, int32_t height,
                                        int32_t* pitch) {
    if (display_ == nullptr || window == nullptr || pitch == nullptr || width <= 0 || height <= 0 ||
        !drawable(window) || !ensureShm(width, height)) {
        return nullptr;
    }
    *pitch = shm_[shmSlot_]->image->bytes_per_line;
    return reinterpret_cast<uint8_t*>(shm_[shmSlot_]->image->data);
}

int VideoWindowPainter::drawTarget(void* window, int32_t x, int32_t y, int32_t width,
                                   int32_t height) {
    const ShmImage* shm = shm_[shmSlot_];
    if (display_ == nullptr || window == nullptr || shm == nullptr || width <= 0 || height <= 0 ||
        width > shm->width || height > shm->height || !drawable(window)) {
        return -1;
    }
    return putShm(window, x, y, width, height);
}

int VideoWindowPainter::drawBgra(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const uint8_t* pixels, int32_t pitch) {
    if (display_ == nullptr || window == nullptr || pixels == nullptr || width <= 0 ||
        height <= 0 || pitch < width * 4 || !drawable(window)) {
        return -1;
    }
    Display* display = asDisplay(display_);
    if (ensureShm(width, height)) {
        XImage* image = shm_[shmSlot_]->image;
        for (int32_t row = 0; row < height; ++row) {
            std::memcpy(image->data + static_cast<size_t>(row) * image->bytes_per_line,
                        pixels + static_cast<size_t>(row) * pitch, static_cast<size_t>(width) * 4);
        }
        return putShm(window, x, y, width, height);
    }
    XImage* image =
        XCreateImage(display, static_cast<Visual*>(watched_.visual), watched_.depth, ZPixmap, 0,
                     reinterpret_cast<char*>(const_cast<uint8_t*>(pixels)),
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, pitch);
    if (image == nullptr) {
        return -1;
    }
    XPutImage(display, asWindow(window), static_cast<GC>(contextFor(window)), image, 0, 0, x, y,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    image->data = nullptr;  // the caller's pixels
    XDestroyImage(image);
    XFlush(display);
    return 0;
}

void* VideoWindowPainter::contextFor(void* window) {
    Display* display = asDisplay(display_);
    if (gc_ == nullptr || gcWindow_ != window) {
        if (gc_ != nullptr) {
            XFreeGC(display, static_cast<GC>(gc_));
        }
        gc_ = XCreateGC(display, asWindow(window), 0, nullptr);
        gcWindow_ = window;
    }
    return gc_;
}

int VideoWindowPainter::fill(void* window, const WindowRect& rect, uint32_t rgb) {
    if (display_ == nullptr || window == nullptr || rect.width() <= 0 || rect.height() <= 0) {
        return -1;
    }
    Display* display = asDisplay(display_);
    GC gc = static_cast<GC>(contextFor(window));
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, asWindow(window), gc, rect.left, rect.top,
                   static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()));
    XFlush(display);
    return 0;
}

void VideoWindowPainter::sync() {
    if (display_ != nullptr) {
        XSync(asDisplay(display_), False);
    }
}

VideoWindow::VideoWindow() = default;

VideoWindow::~VideoWindow() {
    if (display_ != nullptr) {
        if (window_ != 0) {
            XDestroyWindow(asDisplay(display_), window_);
        }
        XCloseDisplay(asDisplay(display_));
    }
}

int VideoWindow::create(int32_t width, int32_t height) {
    if (display_ != nullptr || width <= 0 || height <= 0) {
        return -1;
    }
    Display* display = openDisplay();
    if (display == nullptr) {
        return -1;
    }
    display_ = display;
    const int screen = DefaultScreen(display);
    window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                  BlackPixel(display, screen), BlackPixel(display, screen));
    if (window_ == 0) {
        return -1;
    }
    XSelectInput(display, window_, StructureNotifyMask);
    XMapRaised(display, window_);
    // Drawing into a window before the server shows it is lost.
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    XSelectInput(display, window_, 0);
    XSync(display, False);
    return 0;
}

int VideoWindow::resize(int32_t width, int32_t height) {
    if (display_ == nullptr || window_ == 0 || width <= 0 || height <= 0) {
        return -1;
    }
    XResizeWindow(asDisplay(display_), window_, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XSync(asDisplay(display_), False);
    return 0;
}

void* VideoWindow::handle() const {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(window_));
}

}  // namespace platform
