#pragma once

#include <cstdint>

#include "util/base/kxwclock.h"

namespace testenv {

// Polls the condition every millisecond until it holds. The 60 s bound only keeps a broken
// build from hanging: sanitizer builds on a loaded machine are slow, so it is not a speed check.
template <typename Condition>
bool eventually(Condition condition, uint64_t limitMs = 60000) {
    const uint64_t deadline = KXWGetTickCount() + limitMs;
    while (!condition()) {
        if (KXWGetTickCount() > deadline) {
            return false;
        }
        KXWSleep(1);
    }
    return true;
}

}  // namespace testenv
