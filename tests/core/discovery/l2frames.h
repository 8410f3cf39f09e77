#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/discovery/l2discovery.h"

// Builds layer-2 discovery frames the way a device writes them, for the tests and the fuzz
// seeds: elements appended in order, then the header with its payload length and checksum.
namespace l2test {

class FrameBuilder {
public:
    explicit FrameBuilder(int frameType = 1) : m_type(frameType) {}
    FrameBuilder& element(uint16_t type, const std::vector<uint8_t>& value) {
        return raw(type, static_cast<uint16_t>(value.size()), value);
    }
    FrameBuilder& text(uint16_t type, const std::string& value) {
        return element(type, std::vector<uint8_t>(value.begin(), value.end()));
    }
    // An element whose length field says `length` whatever the value holds.
    FrameBuilder& raw(uint16_t type, uint16_t length, const std::vector<uint8_t>& value) {
        m_payload.push_back(static_cast<uint8_t>(type >> 8));
        m_payload.push_back(static_cast<uint8_t>(type));
        m_payload.push_back(static_cast<uint8_t>(length >> 8));
        m_payload.push_back(static_cast<uint8_t>(length));
        m_payload.insert(m_payload.end(), value.begin(), value.end());
        return *this;
    }
    FrameBuilder& bytes(const std::vector<uint8_t>& value) {
        m_payload.insert(m_payload.end(), value.begin(), value.end());
        return *this;
    }
    // A complete advertisement of one device.
    FrameBuilder& device(const std::string& mac, const std::string& ip, uint16_t port = 80,
                         const std::string& info = "IPC-TEST",
                         const std::string& uuid = "uuid:3fa1fe68-b915-4053-a3e1-001122334455") {
        text(ME_T_DEVINFO, info);
        text(ME_T_MACADDR, mac);
        text(ME_T_IPADDR, ip);
        element(ME_T_HTTPPORT, {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)});
        return text(ME_T_UUID, uuid);
    }
    // Ethernet header, protocol header and payload; `header` patches bytes of the protocol
    // header after the checksum was computed when `checksumFirst`, before otherwise.
    std::vector<uint8_t> frame(const std::string& source = "02:00:00:00:00:01") const {
        std::vector<uint8_t> out(L2_ETH_HEADER_LEN + L2_PROTO_HEADER_LEN, 0);
        eth_header_init(out.data(), "FF:FF:FF:FF:FF:FF", source.c_str(), L2_ETHERTYPE);
        uint8_t* h = out.data() + L2_ETH_HEADER_LEN;
        h[0] = 1;
        h[1] = static_cast<uint8_t>(m_type);
        h[2] = 14;
        h[4] = 0xE1;
        h[5] = 0x2B;
        h[6] = 0x83;
        h[7] = 0xC7;
        h[10] = static_cast<uint8_t>(m_payload.size() >> 8);
        h[11] = static_cast<uint8_t>(m_payload.size());
        out.insert(out.end(), m_payload.begin(), m_payload.end());
        reseal(&out);
        return out;
    }
    // Recomputes the checksum of a whole frame after a change.
    static void reseal(std::vector<uint8_t>* frame) {
        uint8_t* h = frame->data() + L2_ETH_HEADER_LEN;
        h[8] = 0;
        h[9] = 0;
        const uint16_t sum = calc_checksum(h, static_cast<int>(frame->size()) - L2_ETH_HEADER_LEN);
        h[8] = static_cast<uint8_t>(sum >> 8);
        h[9] = static_cast<uint8_t>(sum);
    }

private:
    int m_type;
    std::vector<uint8_t> m_payload;
};

}  // namespace l2test
