#pragma once

namespace platform {

// Keeping the display and system awake, the screen saver and the timer period. The desktop
// session decides these on Linux; the layer does nothing and reports the previous execution
// state as 0. The callers log the calls.

// The previous execution state: always 0.
unsigned keepAwake();
void restoreScreenSaver();
// 0.
int beginTimerPeriod(unsigned milliseconds);
int endTimerPeriod(unsigned milliseconds);

}  // namespace platform
