#pragma once

class QWidget;

// Keeps the own native window of a widget that was a top-level window (full screen) and is a
// child again where the toolkit put it: a window manager that was still busy with the old
// top-level can unmap it, or move it to the root, after the toolkit took it back. The guards are
// made once for each widget and its window; later calls do nothing. Only on X11.
void KXKeepChildWindowInPlace(QWidget* widget);
