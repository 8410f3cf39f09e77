#pragma once

#include <cstddef>
#include <cstdint>

// The bytes the P2P tests send through a tunnel, and the checksum both ends compare: byte i of
// stream `seed` is a fixed function of both, so neither end has to hold the whole transfer.
namespace peers {

inline uint8_t p2pPatternByte(uint64_t i, uint32_t seed) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) << 32);
    x ^= x >> 29;
    return static_cast<uint8_t>(x ^ (x >> 17));
}

// FNV-1a over a running stream of bytes.
struct P2pChecksum {
    uint64_t value = 0xcbf29ce484222325ull;
    uint64_t count = 0;
    void add(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            value = (value ^ bytes[i]) * 0x100000001b3ull;
        }
        count += n;
    }
};

}  // namespace peers
