#pragma once

#include <cstddef>
#include <cstdint>

// The variable-length integers of the transport: 1, 2, 4 or 8 bytes, big-endian, the length in
// the top two bits of the first byte. Values up to 2^62 - 1.

constexpr uint64_t QUICLY_VARINT_MAX = (uint64_t{1} << 62) - 1;
// What the decoder returns for a truncated integer.
constexpr uint64_t QUICLY_VARINT_INVALID = UINT64_MAX;

// Bytes of the shortest form of v.
inline size_t quicly_encodev_capacity(uint64_t v) {
    if (v < 64) {
        return 1;
    }
    if (v < 16384) {
        return 2;
    }
    if (v < (uint64_t{1} << 30)) {
        return 4;
    }
    return 8;
}

// Writes the shortest form of v (at most 2^62 - 1) and returns the position after it.
inline uint8_t* quicly_encodev(uint8_t* p, uint64_t v) {
    const size_t n = quicly_encodev_capacity(v);
    static constexpr uint8_t kTag[9] = {0, 0x00, 0x40, 0, 0x80, 0, 0, 0, 0xC0};
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    }
    p[0] |= kTag[n];
    return p + n;
}

// Reads one integer and advances *src; QUICLY_VARINT_INVALID (cursor unchanged) when the bytes
// end first.
inline uint64_t quicly_decodev(const uint8_t** src, const uint8_t* end) {
    if (*src >= end) {
        return QUICLY_VARINT_INVALID;
    }
    const size_t n = size_t{1} << (**src >> 6);
    if (static_cast<size_t>(end - *src) < n) {
        return QUICLY_VARINT_INVALID;
    }
    uint64_t v = **src & 0x3F;
    for (size_t i = 1; i < n; ++i) {
        v = (v << 8) | (*src)[i];
    }
    *src += n;
    return v;
}

inline uint8_t* quicly_encode16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}

inline uint8_t* quicly_encode32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    return p + 4;
}

inline uint8_t* quicly_encode64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    }
    return p + 8;
}
