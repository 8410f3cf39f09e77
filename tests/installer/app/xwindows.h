#pragma once

// The test's X server seen directly through Xlib (kept apart: Xlib's macros clash with Qt's
// headers).
#include <cstdint>
#include <vector>

namespace xwindows {

struct Window {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The viewable top-level windows, bottom first.
std::vector<Window> viewable();
// The screen's pixels in a rectangle as 0xRRGGBB values, row by row; empty on failure.
std::vector<uint32_t> grab(int x, int y, int width, int height);
// Asks a window to close, as a window manager's close command does (WM_DELETE_WINDOW).
bool requestClose(unsigned long id);

}  // namespace xwindows
