/*
 * Builds answer frames as byte buffers for tests. text() and bytes() wrap values as elements,
 * answer() lays these out behind the header and then patches length and checksum into it, and
 * device() combines them into one typical answer.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/discovery/udpdevicesearch.h"

// Answers of the UDP device search as a device sends them: the 14-byte header, then TLV
// elements; the checksum (little-endian words) is filled in unless the test spoils it.
namespace udptest {

// Holds no length: answer() derives it from value.size().
struct Element {
    int type;
    std::vector<uint8_t> value;
};

inline Element text(int type, const std::string& value) {
    return {type, std::vector<uint8_t>(value.begin(), value.end())};
}

inline Element bytes(int type, std::vector<uint8_t> value) {
    return {type, std::move(value)};
}

inline std::vector<uint8_t> answer(int frameType, const std::vector<Element>& elements,
                                   uint32_t magic = 0xE12B83C7u) {
    // The magic goes high byte first, by default E1 2B 83 C7; bytes 8 to 11 stay zero until
    // patched below.
    std::vector<uint8_t> d = {1,
                              static_cast<uint8_t>(frameType),
                              14,
                              0,
                              static_cast<uint8_t>(magic >> 24),
                              static_cast<uint8_t>(magic >> 16),
                              static_cast<uint8_t>(magic >> 8),
                              static_cast<uint8_t>(magic),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};
    for (const Element& e : elements) {
        // Type and length take two bytes each, high byte first: a 300-byte value gives 01 2C, and
        // a size above 65535 would be cut.
        d.push_back(static_cast<uint8_t>(e.type >> 8));
        d.push_back(static_cast<uint8_t>(e.type));
        d.push_back(static_cast<uint8_t>(e.value.size() >> 8));
        d.push_back(static_cast<uint8_t>(e.value.size()));
        d.insert(d.end(), e.value.begin(), e.value.end());
    }
    const size_t payload = d.size() - 14;
    d[10] = static_cast<uint8_t>(payload >> 8);
    d[11] = static_cast<uint8_t>(payload);
    // Summed over the whole frame with the length already set and bytes 8 and 9 still zero, so
    // this order matters.
    const uint16_t sum = ds_checksum(d.data(), static_cast<int>(d.size()));
    d[8] = static_cast<uint8_t>(sum);
    d[9] = static_cast<uint8_t>(sum >> 8);
    return d;
}

// A device's usual answer: MAC, kind, address and port.
inline std::vector<uint8_t> device(const std::string& mac, int kind, const std::string& ip,
                                   int frameType = 1) {
    // The port bytes 1F 90 are 8080, high byte first.
    return answer(frameType, {text(5, mac), bytes(7, {static_cast<uint8_t>(kind)}), text(8, ip),
                              bytes(19, {0x1F, 0x90})});
}

}  // namespace udptest
