#pragma once

// A record between two guard areas, for the bounds tests of the device reply readers: a reader
// given texts and lists past what its record holds must leave both guards untouched.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace guardtest {

inline constexpr unsigned char kGuard = 0xA5;
inline constexpr size_t kGuardSize = 64;

template <typename T>
struct Guarded {
    unsigned char before[kGuardSize];
    T record;
    unsigned char after[kGuardSize];
};

template <typename T>
std::unique_ptr<Guarded<T>> guarded() {
    auto g = std::make_unique<Guarded<T>>();
    std::memset(g.get(), 0, sizeof(Guarded<T>));
    std::memset(g->before, kGuard, kGuardSize);
    std::memset(g->after, kGuard, kGuardSize);
    return g;
}

template <typename T>
void expectIntact(const Guarded<T>& g) {
    for (size_t i = 0; i < kGuardSize; ++i) {
        ASSERT_EQ(g.before[i], kGuard) << "guard before the record, byte " << i;
        ASSERT_EQ(g.after[i], kGuard) << "guard after the record, byte " << i;
    }
}

// The text field ends within its size.
template <size_t N>
void expectTerminated(const char (&field)[N]) {
    EXPECT_LT(strnlen(field, N), N);
}

}  // namespace guardtest
