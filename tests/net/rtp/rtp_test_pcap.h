#pragma once

// A pcap file of UDP datagrams for tshark to decode.

#include <cstdint>
#include <string>
#include <vector>

namespace rtptest {

inline void put16(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v));
}

inline void putLe32(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<char>(v >> (8 * i)));
    }
}

// A pcap file of raw IPv4 packets (link type 101) holding the received datagrams.
inline std::string pcapOf(const std::vector<std::vector<uint8_t>>& datagrams, uint16_t srcPort,
                          uint16_t dstPort) {
    std::string file;
    putLe32(&file, 0xA1B2C3D4);
    file += std::string("\x02\x00\x04\x00", 4);
    putLe32(&file, 0);
    putLe32(&file, 0);
    putLe32(&file, 65535);
    putLe32(&file, 101);
    uint32_t second = 1700000000;
    for (const std::vector<uint8_t>& d : datagrams) {
        std::string ip;
        const auto total = static_cast<uint16_t>(20 + 8 + d.size());
        ip += std::string("\x45\x00", 2);
        put16(&ip, total);
        ip += std::string("\x00\x01\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) {
            sum += (static_cast<uint8_t>(ip[i]) << 8) | static_cast<uint8_t>(ip[i + 1]);
        }
        while (sum >> 16) {
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        const auto check = static_cast<uint16_t>(~sum);
        ip[10] = static_cast<char>(check >> 8);
        ip[11] = static_cast<char>(check);
        put16(&ip, srcPort);
        put16(&ip, dstPort);
        put16(&ip, static_cast<uint16_t>(8 + d.size()));
        put16(&ip, 0);
        ip.append(reinterpret_cast<const char*>(d.data()), d.size());
        putLe32(&file, second++);
        putLe32(&file, 0);
        putLe32(&file, static_cast<uint32_t>(ip.size()));
        putLe32(&file, static_cast<uint32_t>(ip.size()));
        file += ip;
    }
    return file;
}

}  // namespace rtptest
