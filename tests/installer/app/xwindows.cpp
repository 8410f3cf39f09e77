/*
 * Gives a test a view of the X screen and its windows that does not pass through the toolkit. The
 * three functions share no state: each opens its own display connection from $DISPLAY and closes
 * it before returning. When that connection fails, they return an empty list or false.
 */
#include "xwindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace xwindows {

std::vector<Window> viewable() {
    std::vector<Window> out;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return out;
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            // Menus and tooltips set override_redirect, so this test leaves them out, along with
            // windows that are not mapped.
            if (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable &&
                a.override_redirect == False) {
                out.push_back({children[i], a.x, a.y, a.width, a.height});
            }
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return out;
}

std::vector<uint32_t> grab(int x, int y, int width, int height) {
    std::vector<uint32_t> pixels;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return pixels;
    }
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image != nullptr) {
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                // The mask drops what a 32-bit deep visual keeps above the colour: 0xff102030
                // becomes 0x102030.
                pixels.push_back(static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xffffffu);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

bool requestClose(unsigned long id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. True means the request was sent, not that the window closed.
    const bool sent = XSendEvent(display, id, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

}  // namespace xwindows
