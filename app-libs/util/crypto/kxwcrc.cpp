#include "util/crypto/kxwcrc.h"

#include <array>

namespace {

// The 256-entry tables of the two reflected algorithms, computed by the compiler so that they
// are constant data without 512 hand-copied numbers.
template <typename T>
constexpr std::array<T, 256> makeReflectedTable(T polynomial) {
    std::array<T, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        T value = static_cast<T>(n);
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) ? static_cast<T>((value >> 1) ^ polynomial)
                                : static_cast<T>(value >> 1);
        }
        table[n] = value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = makeReflectedTable<uint16_t>(0xA001);
constexpr std::array<uint32_t, 256> kCrc32Table = makeReflectedTable<uint32_t>(0xEDB88320u);

uint16_t crc16Step(uint16_t crc, const void* data, int length) {
    if (data == nullptr || length <= 0) {
        return crc;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ in[i]) & 0xFF]);
    }
    return crc;
}

}  // namespace

uint16_t KXWCrc16(const void* data, int length) {
    return crc16Step(0, data, length);
}

int KXWCrc16Reset(uint16_t* state) {
    if (state == nullptr) {
        return -1;
    }
    *state = 0;
    return 0;
}

void KXWCrc16Update(uint16_t* state, const void* data, int length) {
    if (state != nullptr) {
        *state = crc16Step(*state, data, length);
    }
}

uint16_t KXWCrc16Get(const uint16_t* state) {
    return state != nullptr ? *state : 0;
}

uint32_t KXWCrc32(const void* data, int length) {
    uint32_t crc = 0xFFFFFFFFu;
    if (data != nullptr && length > 0) {
        const auto* in = static_cast<const unsigned char*>(data);
        for (int i = 0; i < length; ++i) {
            crc = (crc >> 8) ^ kCrc32Table[(crc ^ in[i]) & 0xFF];
        }
    }
    return crc ^ 0xFFFFFFFFu;
}
