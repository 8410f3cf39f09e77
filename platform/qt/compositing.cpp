#include "platform/qt/compositing.h"

#include <QGuiApplication>
#include <QString>

#include <X11/Xlib.h>

#include <string>

namespace platform {

bool compositingManagerRunning() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return true;
    }
    // A connection of our own to the server Qt talks to (DISPLAY); Qt keeps its own private.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        // Nothing to ask: an opaque window looks right on any desktop.
        return false;
    }
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    const bool owned = atom != None && XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return owned;
}

}  // namespace platform
