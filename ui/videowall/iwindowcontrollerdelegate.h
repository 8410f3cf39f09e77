#pragma once

#include <QtGlobal>

// What a window controller asks of the page that shows its windows: the native window each
// listed window renders into. The play area implements it over its grid.
class IWindowControllerDelegate {
public:
    virtual ~IWindowControllerDelegate() = default;
    // Entry i of `handles` becomes the native handle of window windows[i] (0 when it has none).
    virtual void getWindowHandles(quintptr* handles, const int* windows, uint count) = 0;
};
