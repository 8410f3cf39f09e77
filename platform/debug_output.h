#pragma once

namespace platform {

// The debugger's output channel. Linux has none, so text goes to standard error unless a
// handler is installed (tests install one to see what reached it).
void debugOutput(const char* text);

using DebugOutputHandler = void (*)(const char* text);
void setDebugOutputHandler(DebugOutputHandler handler);

}  // namespace platform
