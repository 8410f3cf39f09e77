#pragma once

// Shared by the fuzz targets: a quiet log, and exact-size heap copies of the fuzzer's bytes, so
// that AddressSanitizer stops a parser at the first byte it reads past what it was given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/base/kxwlog.h"

namespace zorvafuzz {

// The parsers log what they refuse; writing that out would cost more than the parsing.
inline void quietLogs() {
    KXWLogReset();
    KXWLogSetOutput(0);
}

// The bytes as a heap block of exactly their size (a null pointer for none).
inline std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* data, size_t size) {
    if (size == 0) {
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::copy(data, data + size, copy.get());
    return copy;
}

// The bytes as a NUL-terminated text of exactly their size plus the NUL: the form in which
// the network code hands a received text to a text parser.
inline std::unique_ptr<char[]> exactText(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::copy(data, data + size, text.get());
    text[size] = '\0';
    return text;
}

}  // namespace zorvafuzz

#include "util/container/mbuffer.h"

namespace zorvafuzz {

// A frame ring like a player's, read empty after each input so that every frame written is
// also read back (a frame whose size or record is wrong shows up here).
class Ring {
public:
    explicit Ring(int32_t size) { MBUFFERInit(nullptr, size, &q_); }
    ~Ring() { MBUFFERReset(1, &q_); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    MBUFFER* get() { return &q_; }

    // Reads the frames as a data source does, all but the newest (which may still grow); with
    // `all` the newest too, once nothing writes any more. The bytes read.
    size_t drain(bool all = false) {
        size_t total = 0;
        volatile uint8_t sink = 0;
        while (MBUFFERCount(&q_) > (all ? 0 : 1)) {
            const uint8_t* data = MBUFFERFrontData(&q_);
            const int32_t size = MBUFFERFrontSize(&q_);
            for (int32_t i = 0; i < size; ++i) {
                sink = sink ^ data[i];
            }
            total += static_cast<size_t>(size);
            MBUFFERPop(&q_);
        }
        return total;
    }

private:
    MBUFFER q_{};
};

}  // namespace zorvafuzz
