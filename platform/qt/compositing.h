#pragma once

namespace platform {

// Whether the desktop shows the alpha of a translucent top-level window. On X11 that takes a
// compositing manager, which owns the selection _NET_WM_CM_S<screen>; without one the server
// shows a window's transparent pixels as black. Other platforms (Wayland, offscreen) compose
// windows themselves. Asked when a window is made; a manager that starts or stops later is seen
// by the next window. Needs the application object.
bool compositingManagerRunning();

}  // namespace platform
