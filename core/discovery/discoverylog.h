#pragma once

#include "util/base/kxwlog.h"

// The discovery code logs to module 6. Lines of the frame libraries carry the operation and the
// source line in front of the text, as "[name:line]: text".
constexpr int kDiscoveryLogModule = 6;

#define DISCOVERY_LOG(level, format, ...)                                                  \
    KXWLogPrint(kDiscoveryLogModule, (level), "[%s:%d]: " format "\n", __func__, __LINE__, \
                ##__VA_ARGS__)
