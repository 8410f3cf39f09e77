#include "core/discovery/arpprobe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

TEST(ArpFrame, ReaderRules) {
    // An Ethernet/IPv4 ARP frame gives its body as it stands; another EtherType, another
    // hardware or protocol type, other address lengths and a short frame are refused.
    const std::vector<uint8_t> good = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2,   0, 0, 0, 0, 1, 0x08, 0x06,  // Ethernet
        0,    1,    0x08, 0,    6,    4,    0,   2,                          // ARP reply
        2,    0,    0,    0,    0,    1,    192, 0, 2, 2, 0, 0, 0,    0,    0, 0, 192, 0, 2, 1};
    arp_body body;
    ASSERT_EQ(parse_arp_frame(&body, good.data(), good.size()), 0);
    EXPECT_EQ(std::memcmp(&body, good.data() + 14, 28), 0);
    const std::pair<size_t, uint8_t> bad[] = {{13, 0x00}, {15, 6}, {16, 0x86}, {18, 8}, {19, 16}};
    for (const auto& [offset, value] : bad) {
        std::vector<uint8_t> frame = good;
        frame[offset] = value;
        EXPECT_EQ(parse_arp_frame(&body, frame.data(), frame.size()), -1) << offset;
    }
    EXPECT_EQ(parse_arp_frame(&body, good.data(), good.size() - 1), -1);
    EXPECT_EQ(parse_arp_frame(nullptr, good.data(), good.size()), -1);
}

}  // namespace
