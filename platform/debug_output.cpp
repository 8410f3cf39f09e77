/*
 * Sends text to the installed handler, or to standard error when there is none; the handler is an
 * atomic pointer, loaded once per call, and null text is dropped.
 */
#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {
std::atomic<DebugOutputHandler> gHandler{nullptr};
}

void debugOutput(const char* text) {
    if (text == nullptr) {
        return;
    }
    if (DebugOutputHandler handler = gHandler.load(std::memory_order_acquire)) {
        handler(text);
        return;
    }
    std::fputs(text, stderr);
}

void setDebugOutputHandler(DebugOutputHandler handler) {
    gHandler.store(handler, std::memory_order_release);
}

}  // namespace platform
