#include <gtest/gtest.h>

#include <vector>

#include "bitstream/kx_nal.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct UnescapeCase {
    const char* name;
    Bytes input;
    Bytes expected;
};

// Emulation-prevention bytes are removed wherever 00 00 03 starts at least 3 bytes before the end.
TEST(KxNal, UnescapeTable) {
    const UnescapeCase cases[] = {
        {"plain", {0x67, 0x42, 0x00, 0x1F}, {0x67, 0x42, 0x00, 0x1F}},
        {"one escape", {0x67, 0x00, 0x00, 0x03, 0x01, 0x02}, {0x67, 0x00, 0x00, 0x01, 0x02}},
        {"escape at the very start", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {"escape ending the data", {0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}},
        {"two escapes", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {"only two bytes left", {0x11, 0x00, 0x00}, {0x11, 0x00, 0x00}},
        {"00 00 02 is kept", {0x00, 0x00, 0x02, 0x05}, {0x00, 0x00, 0x02, 0x05}},
    };
    for (const UnescapeCase& c : cases) {
        Bytes out(c.input.size() + 1, 0xEE);
        const int32_t n =
            kx_nal_unescape(out.data(), c.input.data(), static_cast<int32_t>(c.input.size()));
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, c.expected) << c.name;
    }
    uint8_t out[4];
    EXPECT_EQ(kx_nal_unescape(nullptr, out, 4), 0);
    EXPECT_EQ(kx_nal_unescape(out, nullptr, 4), 0);
    EXPECT_EQ(kx_nal_unescape(out, out, 0), 0);
}

struct HeaderCase {
    const char* name;
    Bytes data;
    int32_t h264Header;
    int32_t h264Type;
    int32_t h265Header;
    int32_t h265Type;
};

// Header bytes and NAL types after the first start code, with the search limits at the end.
TEST(KxNal, FirstHeaderTable) {
    const HeaderCase cases[] = {
        {"h264 sps after 4-byte start code",
         {0, 0, 0, 1, 0x67, 0x42, 0x00},
         0x67,
         7,
         0x6742,
         (0x67 >> 1) & 0x3F},
        {"h265 vps", {0, 0, 1, 0x40, 0x01, 0x0C}, 0x40, 0, 0x4001, 32},
        {"h265 idr after garbage", {0xAA, 0, 0, 1, 0x26, 0x01, 0xAF}, 0x26, 6, 0x2601, 19},
        {"no start code", {0x12, 0x34, 0x56, 0x78}, 0, 0, 0, 0},
        {"start code with header as last byte", {0, 0, 1, 0x65}, 0x65, 5, 0, 0},
        {"start code with nothing after", {0xFF, 0, 0, 1}, 0, 0, 0, 0},
        {"too short", {0, 0, 1}, 0, 0, 0, 0},
        {"empty", {}, 0, 0, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        const auto n = static_cast<int32_t>(c.data.size());
        // A copy of exactly the given size, so ASan sees any read past it.
        std::vector<uint8_t> exact(c.data);
        const uint8_t* p = exact.empty() ? nullptr : exact.data();
        EXPECT_EQ(kx_h264_first_nal_header(p, n), c.h264Header) << c.name;
        EXPECT_EQ(kx_h264_first_nal_type(p, n), c.h264Type) << c.name;
        EXPECT_EQ(kx_h265_first_nal_header(p, n), c.h265Header) << c.name;
        EXPECT_EQ(kx_h265_first_nal_type(p, n), c.h265Type) << c.name;
    }
}

// Every prefix of a stream is searched without reading outside it.
TEST(KxNal, TruncatedPrefixesStayInBounds) {
    const Bytes stream = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 3, 0, 0, 1, 0x42};
    for (size_t n = 0; n <= stream.size(); ++n) {
        Bytes part(stream.begin(), stream.begin() + static_cast<long>(n));
        Bytes out(n + 1);
        const auto len = static_cast<int32_t>(n);
        const uint8_t* p = part.empty() ? nullptr : part.data();
        EXPECT_LE(kx_nal_unescape(out.data(), p, len), len);
        const int32_t h264 = kx_h264_first_nal_header(p, len);
        EXPECT_EQ(h264, n >= 5 ? 0x40 : 0) << n;
        EXPECT_EQ(kx_h265_first_nal_header(p, len), n >= 6 ? 0x4001 : 0) << n;
    }
}

}  // namespace
