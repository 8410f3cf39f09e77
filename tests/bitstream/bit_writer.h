/*
 * Packs bits into a growing byte vector for test input: each field writer ends in bit(), which
 * tracks the fill position, and finish() closes the last byte and returns a copy.
 */
#pragma once

#include <cstdint>
#include <vector>

// Writes bit fields most-significant bit first, for building parameter sets by hand.
class BitWriter {
public:
    void bits(int n, uint64_t value) {
        for (int i = n - 1; i >= 0; --i) {
            bit(static_cast<int>((value >> i) & 1));
        }
    }
    void bit(int b) {
        if (m_used == 0) {
            m_bytes.push_back(0);
        }
        if (b) {
            m_bytes.back() = static_cast<uint8_t>(m_bytes.back() | (0x80 >> m_used));
        }
        m_used = (m_used + 1) % 8;
    }
    // Exp-Golomb: value + 1 goes out in n + 1 bits behind n zeros, so 3 gives v = 4, n = 2 and the
    // bits 00 100. The 64-bit v keeps 0xFFFFFFFF from wrapping to 0.
    void ue(uint32_t value) {
        const uint64_t v = uint64_t{value} + 1;
        int n = 0;
        while ((v >> (n + 1)) != 0) {
            ++n;
        }
        bits(n, 0);
        bits(n + 1, v);
    }
    void se(int32_t value) {
        ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value));
    }
    // rbsp_trailing_bits.
    std::vector<uint8_t> finish() {
        bit(1);
        while (m_used != 0) {
            bit(0);
        }
        return m_bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
    int m_used = 0;
};
