/*
 * Builds a single RTP packet as a byte vector, a fixed 12-byte header in network byte order
 * followed by a copy of the payload.
 */
#pragma once

// RTP packets built by the RTP tests.

#include <cstdint>
#include <vector>

namespace rtptest {

// An RTP packet: version 2, payload type 96, optional marker, the payload after the header.
inline std::vector<uint8_t> rtpPacket(uint16_t sequence, uint32_t timestamp,
                                      const std::vector<uint8_t>& payload, uint32_t ssrc = 0x1234,
                                      bool marker = false) {
    // 0x80 also declares no padding, extension or contributing sources, which keeps the header at
    // 12 bytes. The marker shares its byte with the payload type: 0x60 without it, 0xE0 with it.
    // Sequence 8000 is written as 0x1F, 0x40.
    std::vector<uint8_t> p = {0x80,
                              static_cast<uint8_t>((marker ? 0x80 : 0) | 96),
                              static_cast<uint8_t>(sequence >> 8),
                              static_cast<uint8_t>(sequence),
                              static_cast<uint8_t>(timestamp >> 24),
                              static_cast<uint8_t>(timestamp >> 16),
                              static_cast<uint8_t>(timestamp >> 8),
                              static_cast<uint8_t>(timestamp),
                              static_cast<uint8_t>(ssrc >> 24),
                              static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8),
                              static_cast<uint8_t>(ssrc)};
    // An empty payload leaves just the header.
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

}  // namespace rtptest
