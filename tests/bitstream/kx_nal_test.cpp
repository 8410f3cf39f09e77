#include <gtest/gtest.h>

#include <utility>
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

namespace {

// SPS, PPS and an IDR slice followed by a second slice, with four- and three-byte start codes.
const Bytes kFrame = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x38,
                      0x80, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0, 0, 1, 0x41, 0x9A, 0x02};

// The next-NAL type search, its three-byte limit and the header offset.
TEST(KxNal, NextNalType) {
    int32_t header = -1;
    const Bytes three = {0, 0, 1};
    EXPECT_EQ(kx_h264_next_nal_type(three.data(), &header, 3), -1);
    const Bytes four = {0, 0, 1, 0x65};
    EXPECT_EQ(kx_h264_next_nal_type(four.data(), &header, 4), 5);
    EXPECT_EQ(header, 3);
    EXPECT_EQ(kx_h264_next_nal_type(kFrame.data(), &header, static_cast<int32_t>(kFrame.size())),
              7);
    EXPECT_EQ(header, 4);
    const Bytes hevc = {0xAA, 0, 0, 0, 1, 0x42, 0x01, 0x01};
    EXPECT_EQ(kx_h265_next_nal_type(hevc.data(), &header, 8), 33);
    EXPECT_EQ(header, 5);
    EXPECT_EQ(kx_h264_next_nal_type(nullptr, &header, 8), -1);
}

// NAL iteration measures parameter units up to the next start code (less its zeros) and lets
// slices run to the end.
TEST(KxNal, NextNalIteration) {
    const uint8_t* cursor = kFrame.data();
    int32_t length = static_cast<int32_t>(kFrame.size());
    EXPECT_EQ(kx_h264_next_nal(&cursor, &length), 7);
    EXPECT_EQ(cursor, kFrame.data() + 4);
    EXPECT_EQ(length, 8);  // up to the zeros in front of the PPS start code
    cursor = kFrame.data() + 16;
    length = static_cast<int32_t>(kFrame.size()) - 16;
    EXPECT_EQ(kx_h264_next_nal(&cursor, &length), 5);
    EXPECT_EQ(cursor, kFrame.data() + 19);
    EXPECT_EQ(length, static_cast<int32_t>(kFrame.size()) - 16);
    const Bytes none = {1, 2, 3, 4, 5};
    cursor = none.data();
    length = 5;
    EXPECT_EQ(kx_h264_next_nal(&cursor, &length), -1);
    EXPECT_EQ(cursor, none.data());

    const Bytes hevc = {0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x26, 0x01, 0xAF};
    cursor = hevc.data();
    length = static_cast<int32_t>(hevc.size());
    EXPECT_EQ(kx_h265_next_nal(&cursor, &length), 32);
    EXPECT_EQ(length, 6);
}

// Splitting with and without split-all; a frame without start code is one unit of type 255.
TEST(KxNal, SplitNals) {
    int32_t count = 0, offsets[8], lengths[8], types[8];
    const int32_t size = static_cast<int32_t>(kFrame.size());
    int32_t total = kx_h264_split_nals(kFrame.data(), size, 0, &count, offsets, lengths, types, 8);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(types[0], 7);
    EXPECT_EQ(types[1], 8);
    EXPECT_EQ(types[2], 5);
    EXPECT_EQ(offsets[0], 4);
    EXPECT_EQ(lengths[0], 4);  // one byte shorter: four-byte start code follows
    EXPECT_EQ(offsets[1], 12);
    EXPECT_EQ(lengths[1], 4);
    EXPECT_EQ(offsets[2], 19);
    EXPECT_EQ(lengths[2], size - 19);  // the slice runs to the end
    EXPECT_EQ(total, 4 + 4 + 4 + 4 + (size - 19) + 4);

    kx_h264_split_nals(kFrame.data(), size, 1, &count, offsets, lengths, types, 8);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(types[3], 1);
    EXPECT_EQ(lengths[2], 4);
    EXPECT_EQ(lengths[3], 3);

    // The capacity bounds the walk; the last unit gets the rest.
    kx_h264_split_nals(kFrame.data(), size, 1, &count, offsets, lengths, types, 2);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(offsets[1] + lengths[1], size);

    const Bytes raw = {1, 2, 3, 4, 5, 6};
    total = kx_h264_split_nals(raw.data(), 6, 0, &count, offsets, lengths, types, 8);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(types[0], 255);
    EXPECT_EQ(total, 10);

    // H.265: VPS and SPS, then a coded slice that runs to the end of the frame: the trailing
    // pictures 0, 1 and 8 and every key picture (16-21, libx265 writes its IDR as 20); the
    // parameter sets 32-34 and an SEI (39) do not stop the walk.
    const struct {
        int type;
        bool stops;
    } hevcCases[] = {{0, true},   {1, true},   {8, true},  {16, true}, {17, true},
                     {18, true},  {19, true},  {20, true}, {21, true}, {22, false},
                     {32, false}, {34, false}, {39, false}};
    for (const auto& c : hevcCases) {
        SCOPED_TRACE(c.type);
        const uint8_t header = static_cast<uint8_t>(c.type << 1);
        const Bytes hevc = {0, 0, 1,      0x40, 0x01, 0, 0, 1, 0x42, 0x01, 0,
                            0, 1, header, 0x01, 0xAF, 0, 0, 1, 0x02, 0x01};
        kx_h265_split_nals(hevc.data(), static_cast<int32_t>(hevc.size()), 0, &count, offsets,
                           lengths, types, 8);
        ASSERT_EQ(count, c.stops ? 3 : 4);
        EXPECT_EQ(types[2], c.type);
        EXPECT_EQ(offsets[2] + lengths[2] == static_cast<int32_t>(hevc.size()), c.stops);
        EXPECT_EQ(offsets[count - 1] + lengths[count - 1], static_cast<int32_t>(hevc.size()));
    }
}

// The units of a frame read from its start codes one byte at a time, as the split defines them
// with split-all: the header offsets, and each unit up to the next code less one zero in front.
std::vector<std::pair<int32_t, int32_t>> referenceUnits(const Bytes& frame) {
    std::vector<int32_t> headers;
    const auto n = static_cast<int32_t>(frame.size());
    for (int32_t i = 0; i + 3 < n; ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            headers.push_back(i + 3);
            i += 3;  // the next search starts after the header byte
        }
    }
    std::vector<std::pair<int32_t, int32_t>> units;
    for (size_t k = 0; k < headers.size(); ++k) {
        int32_t end = k + 1 < headers.size() ? headers[k + 1] - 3 : n;
        if (k + 1 < headers.size() && frame[end - 1] == 0 && end - 1 > headers[k]) {
            --end;
        }
        units.emplace_back(headers[k], end - headers[k]);
    }
    return units;
}

// Bytes that look like the end of a start code without being one (01 after a single zero or
// none, 00 00 02, codes cut by the end of the frame) never split a frame, and every true code
// does, at every length of the frame.
TEST(KxNal, SplitFindsOnlyTrueStartCodes) {
    const Bytes frames[] = {
        {0, 0, 1, 0x67, 1, 0, 1, 0x01, 0x01, 0, 0, 2, 1, 0, 0, 0, 1, 0x68, 0, 1, 0, 0, 1, 0x06},
        {1, 1, 0, 1, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 0, 1, 0x67, 0x01, 0, 0, 1},
        {0, 0, 0, 1, 0x67, 0, 0, 1, 0x68, 0, 0, 1, 0x06, 0, 0, 1, 0x0C, 1, 1, 1, 0, 0},
    };
    for (const Bytes& whole : frames) {
        for (size_t size = 0; size <= whole.size(); ++size) {
            SCOPED_TRACE(::testing::Message() << "frame of " << whole.size() << " cut at " << size);
            // A copy of exactly this length, so that ASan sees any read past it.
            const Bytes frame(whole.begin(), whole.begin() + static_cast<long>(size));
            const auto expected = referenceUnits(frame);
            int32_t count = 0, offsets[16], lengths[16], types[16];
            const uint8_t* data = frame.empty() ? nullptr : frame.data();
            const int32_t total = kx_h264_split_nals(data, static_cast<int32_t>(size), 1, &count,
                                                     offsets, lengths, types, 16);
            if (data == nullptr) {
                EXPECT_EQ(total, -1);
                continue;
            }
            if (expected.empty()) {
                EXPECT_EQ(count, 1);
                EXPECT_EQ(types[0], 255);
                continue;
            }
            ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
            for (int32_t k = 0; k < count; ++k) {
                EXPECT_EQ(offsets[k], expected[static_cast<size_t>(k)].first) << k;
                EXPECT_EQ(lengths[k], expected[static_cast<size_t>(k)].second) << k;
                EXPECT_EQ(types[k], frame[static_cast<size_t>(offsets[k])] & 0x1F) << k;
            }
        }
    }
}

// kx_nal_remove_epb leaves an escape inside the last three bytes, kx_nal_unescape does not.
TEST(KxNal, RemoveEpbKeepsTheTail) {
    const Bytes tail = {0x67, 0x00, 0x00, 0x03};
    Bytes out(tail.size());
    int32_t n = 0;
    kx_nal_remove_epb(out.data(), &n, tail.data(), 4);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), tail);
    EXPECT_EQ(kx_nal_unescape(out.data(), tail.data(), 4), 3);
    const Bytes start = {0x00, 0x00, 0x03, 0x01, 0x42};
    kx_nal_remove_epb(out.data(), &n, start.data(), 5);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), (Bytes{0x00, 0x00, 0x01, 0x42}));
}

}  // namespace
