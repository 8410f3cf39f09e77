#pragma once

namespace platform {

// Window ids are X11 window ids. Both calls use a display connection of their own.

// The window that holds `window` in the X server's tree now: 0 when the window is unknown or
// there is no X display.
unsigned long windowParent(unsigned long window);

// Puts `window` under `parent` at (x, y) of it and maps it: a window manager that was slow to
// let go of a window that had been a top-level of its own can move it to the root after the
// toolkit took it back as a child. 0, or -1 (no X display, or the server refused).
int reparentWindow(unsigned long window, unsigned long parent, int x, int y);

}  // namespace platform
