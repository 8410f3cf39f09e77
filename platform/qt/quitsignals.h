#pragma once

#include <functional>

namespace platform {

// SIGTERM (a desktop's logout, a service manager's stop) and SIGINT (Ctrl-C in a terminal) end
// the program as its own Quit does. The handler only writes the signal's number into a pipe,
// which is all it may safely do; a notifier on the calling thread reads the pipe in the event
// loop and calls `quit` there, the first time only: a second signal during the shut-down does
// not start it again. Called once, on the GUI thread, after the application object exists and
// before any library could put handlers of its own in place. A signal that the program was
// started to ignore stays ignored. 0, or -1.
int installQuitSignals(std::function<void()> quit);

}  // namespace platform
