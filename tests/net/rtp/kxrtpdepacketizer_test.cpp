#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtp/kxrtppacket.h"
#include "rtp_test_ring.h"

namespace {

using rtptest::Bytes;
using rtptest::concat;
using rtptest::Ring;
using rtptest::withStartCode;

struct Packet {
    int32_t start, end;
    Bytes payload;
};

struct NalCase {
    const char* name;
    int32_t codec;
    std::vector<Packet> packets;
    std::vector<Bytes> frames;  // expected frames, in order
    std::vector<uint32_t> mediaTypes;
    std::vector<int> keyBits;
};

// Depacketizing table: each case feeds payloads and sets each frame's record as the receive
// session does, then reads back the frames, their media types and key bits.
TEST(RtpDepacketizer, WriteNalTable) {
    const NalCase cases[] = {
        {"H.264 FU-A start, continuation, end",
         kRtpCodecH264,
         {{1, 0, {0x7C, 0x85, 0x88, 0x11}},
          {0, 0, {0x7C, 0x05, 0x22, 0x33}},
          {0, 1, {0x7C, 0x45, 0x44}}},
         {{0, 0, 0, 1, 0x65, 0x88, 0x11, 0x22, 0x33, 0x44}},
         {0},
         {1}},
        {"two single-NAL slices of one picture",
         kRtpCodecH264,
         {{1, 1, {0x41, 0x9A, 1}}, {1, 1, {0x41, 0x20, 2}}},
         {concat({withStartCode({0x41, 0x9A, 1}), withStartCode({0x41, 0x20, 2})})},
         {0},
         {0}},
        {"SPS and PPS open frames of media type 1, the IDR one of its own",
         kRtpCodecH264,
         {{1, 1, {0x67, 0x42, 0x00}}, {1, 1, {0x68, 0xCE}}, {1, 1, {0x65, 0x88, 7}}},
         {withStartCode({0x67, 0x42, 0x00}), withStartCode({0x68, 0xCE}),
          withStartCode({0x65, 0x88, 7})},
         {1, 1, 0},
         {0, 0, 1}},
        {"H.264 FU-A of a later slice joins the picture",
         kRtpCodecH264,
         {{1, 1, {0x41, 0x9A}}, {1, 0, {0x5C, 0x81, 0x20, 9}}, {0, 1, {0x5C, 0x41, 8}}},
         {concat({withStartCode({0x41, 0x9A}), withStartCode({0x41, 0x20, 9, 8})})},
         {0},
         {0}},
        {"H.265 FU start 0x62 0x01 / 0x93 rebuilds 0x26 0x01 with the key bit",
         kRtpCodecH265,
         {{1, 0, {0x62, 0x01, 0x93, 0x80, 0x55}}, {0, 1, {0x62, 0x01, 0x53, 0x66}}},
         {{0, 0, 0, 1, 0x26, 0x01, 0x80, 0x55, 0x66}},
         {0},
         {1}},
        {"H.265 random-access pictures (BLA 16, IDR 20, CRA 21) are key frames; a trailing "
         "picture (1) and a reserved type (22) are not",
         kRtpCodecH265,
         {{1, 1, {0x20, 0x01, 0xAF, 1}},
          {1, 1, {0x28, 0x01, 0xAF, 2}},
          {1, 1, {0x2A, 0x01, 0xAF, 3}},
          {1, 1, {0x02, 0x01, 0xAF, 4}},
          {1, 1, {0x2C, 0x01, 0xAF, 5}}},
         {withStartCode({0x20, 0x01, 0xAF, 1}), withStartCode({0x28, 0x01, 0xAF, 2}),
          withStartCode({0x2A, 0x01, 0xAF, 3}), withStartCode({0x02, 0x01, 0xAF, 4}),
          withStartCode({0x2C, 0x01, 0xAF, 5})},
         {0, 0, 0, 0, 0},
         {1, 1, 1, 0, 0}},
        {"H.265 VPS, SPS, PPS, then two slice segments of one picture",
         kRtpCodecH265,
         {{1, 1, {0x40, 0x01, 0x0C}},
          {1, 1, {0x42, 0x01, 0x01}},
          {1, 1, {0x44, 0x01, 0xC1}},
          {1, 1, {0x02, 0x01, 0xD0}},
          {1, 1, {0x02, 0x01, 0x40}}},
         {withStartCode({0x40, 0x01, 0x0C}), withStartCode({0x42, 0x01, 0x01}),
          withStartCode({0x44, 0x01, 0xC1}),
          concat({withStartCode({0x02, 0x01, 0xD0}), withStartCode({0x02, 0x01, 0x40})})},
         {1, 1, 1, 0},
         {0, 0, 0, 0}},
    };
    for (const NalCase& c : cases) {
        Ring ring;
        MBUFFERSetFrontMark(c.codec, ring.get());
        for (const Packet& p : c.packets) {
            ASSERT_EQ(RtpWriteNal(c.codec, p.start, p.end, p.payload.data(),
                                  static_cast<int32_t>(p.payload.size()), ring.get()),
                      0)
                << c.name;
            if (p.end) {
                ASSERT_EQ(RtpSetFrameRecord(ring.get(), 1234, -1, 0, 0, -1), 0);
            }
        }
        const auto frames = ring.drain();
        ASSERT_EQ(frames.size(), c.frames.size()) << c.name;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].data, c.frames[i]) << c.name << " frame " << i;
            EXPECT_EQ(MBUFFERFrameGetType(&frames[i].info), c.mediaTypes[i]) << c.name << i;
            EXPECT_EQ(MBUFFERFrameGetBit28(&frames[i].info), c.keyBits[i]) << c.name << i;
            EXPECT_EQ(frames[i].info.timestamp, 1234);
        }
    }
}

// Payloads too short for their headers are refused without reading past them, and a ring
// without room refuses the start code with -6.
TEST(RtpDepacketizer, WriteNalRefusesShortPayloadsAndFullRings) {
    Ring ring;
    const uint8_t one[] = {0x7C};
    EXPECT_EQ(RtpWriteNal(kRtpCodecH264, 1, 1, one, 1, ring.get()), -1);
    EXPECT_EQ(RtpWriteNal(kRtpCodecH265, 1, 0, one, 1, ring.get()), -1);
    EXPECT_EQ(RtpWriteNal(kRtpCodecH264, 1, 1, nullptr, 4, ring.get()), -1);
    EXPECT_EQ(RtpWriteNal(kRtpCodecAac, 1, 1, one, 1, ring.get()), -1);
    EXPECT_EQ(MBUFFERCount(ring.get()), 0);

    Ring tiny(64);
    const Bytes big(100, 0x41);
    Bytes slice = big;
    slice[1] = 0x80;
    EXPECT_EQ(RtpWriteNal(kRtpCodecH264, 1, 1, slice.data(), 100, tiny.get()), -6);
    // A continuation with no frame to join is refused too.
    Ring empty;
    const uint8_t fu[] = {0x7C, 0x05, 1, 2};
    EXPECT_EQ(RtpWriteNal(kRtpCodecH264, 0, 1, fu, 4, empty.get()), -6);
}

// Frame records: UTC second with bit 25, flags A and B in bits 21 and 20, codec from the
// argument over the ring's mark, and -1 on an empty ring.
TEST(RtpDepacketizer, SetFrameRecordFields) {
    Ring ring;
    EXPECT_EQ(RtpSetFrameRecord(ring.get(), 1, -1, 0, 0, kRtpCodecH264), -1);
    MBUFFERSetFrontMark(kRtpCodecH265, ring.get());
    const uint8_t idr264[] = {0x65, 0x88};
    ASSERT_EQ(RtpWriteNal(kRtpCodecH264, 1, 1, idr264, 2, ring.get()), 0);
    ASSERT_EQ(RtpSetFrameRecord(ring.get(), 0xFFFFFFF0u, 1700000000, 1, 0, kRtpCodecH264), 0);
    MBUFFERFrameInfo info = *MBUFFERBackInfo(ring.get());
    EXPECT_EQ(MBUFFERFrameGetBit28(&info), 1);
    EXPECT_EQ(MBUFFERFrameGetBit25(&info), 1);
    EXPECT_EQ(MBUFFERFrameGetExtra64(&info), 1700000000000);
    EXPECT_EQ(MBUFFERFrameGetBit21(&info), 1);
    EXPECT_EQ(MBUFFERFrameGetBit20(&info), 0);
    EXPECT_EQ(info.timestamp, 0xFFFFFFF0LL);
    EXPECT_EQ(info.timestamp2, 0xFFFFFFF0LL);
    // The same bytes read with the ring's mark (H.265): type (0x65 >> 1) & 0x3F = 50, no key.
    ASSERT_EQ(RtpSetFrameRecord(ring.get(), 5, -1, 0, 1, -1), 0);
    info = *MBUFFERBackInfo(ring.get());
    EXPECT_EQ(MBUFFERFrameGetBit28(&info), 0);
    EXPECT_EQ(MBUFFERFrameGetBit25(&info), 0);
    EXPECT_EQ(MBUFFERFrameGetBit20(&info), 1);
    EXPECT_EQ(MBUFFERFrameGetType(&info), 0u);
}

Bytes adtsTemplate() {
    return {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC};
}

int32_t adtsLength(const Bytes& frame) {
    return ((frame[3] & 0x03) << 11) | (frame[4] << 3) | (frame[5] >> 5);
}

// AU sizes 200 and 180 give frames of 207 and 187 bytes with the patched ADTS length and the
// packet's RTP timestamp.
TEST(RtpDepacketizer, AacTwoAccessUnits) {
    Bytes payload = {0x00,
                     0x20,
                     static_cast<uint8_t>(200 >> 5),
                     static_cast<uint8_t>(200 << 3),
                     static_cast<uint8_t>(180 >> 5),
                     static_cast<uint8_t>((180 << 3) | 1)};
    Bytes au1(200), au2(180);
    for (size_t i = 0; i < au1.size(); ++i) {
        au1[i] = static_cast<uint8_t>(i);
    }
    for (size_t i = 0; i < au2.size(); ++i) {
        au2[i] = static_cast<uint8_t>(255 - i);
    }
    payload = concat({payload, au1, au2});
    Ring ring;
    const Bytes adts = adtsTemplate();
    EXPECT_EQ(RTPPACKET::DepacketizeAac(payload.data(), static_cast<int32_t>(payload.size()),
                                        ring.get(), 13, 3, 3, adts.data(), 777),
              2);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data.size(), 207u);
    EXPECT_EQ(frames[1].data.size(), 187u);
    EXPECT_EQ(adtsLength(frames[0].data), 207);
    EXPECT_EQ(adtsLength(frames[1].data), 187);
    // Only the length bits change.
    EXPECT_EQ(frames[0].data[3] & 0xFC, adts[3] & 0xFC);
    EXPECT_EQ(frames[0].data[5] & 0x1F, adts[5] & 0x1F);
    EXPECT_TRUE(std::equal(au1.begin(), au1.end(), frames[0].data.begin() + 7));
    EXPECT_TRUE(std::equal(au2.begin(), au2.end(), frames[1].data.begin() + 7));
    EXPECT_EQ(frames[1].info.timestamp, 777);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[1].info), 0u);
}

// Malformed AAC packets: AU-header area past the packet, impossible AU-header lengths (the
// description's numbers, which may be anything up to 2^31 - 1), an access unit running past the
// end; a single AU is cut to what the packet holds.
TEST(RtpDepacketizer, AacMalformedPackets) {
    struct Case {
        const char* name;
        Bytes payload;
        int32_t sizeLength, indexDeltaLength;
        int result;
        std::vector<size_t> frameSizes;
        int32_t indexLength = 3;
    };
    Bytes unit(50, 0xAB);
    const Case cases[] = {
        {"header area beyond the packet", {0x01, 0x00, 0, 0}, 13, 3, -1, {}},
        {"one byte only", {0x00}, 13, 3, -1, {}},
        {"zero-width AU headers", concat({{0x00, 0x10, 0x06, 0x40}, unit}), 0, 0, -1, {}},
        {"second AU past the end",
         concat({{0x00, 0x20, 0x01, 0x90, 0x40, 0x00}, unit}),
         13,
         3,
         1,
         {57}},
        {"single AU longer than the packet is cut",
         concat({{0x00, 0x10, 0x40, 0x00}, unit}),
         13,
         3,
         1,
         {57}},
        {"no AU headers", {0x00, 0x00, 1, 2}, 13, 3, 0, {}},
        // Captured by the fuzzer: lengths whose sum overflowed a 32-bit int.
        {"lengths that overflow when added",
         {0x88, 0x95, 0x95, 0xFD, 0x88, 0x88, 0x88, 0x27, 0xCA},
         663259272,
         2106981885,
         -1,
         {}},
        {"size field wider than the header word",
         concat({{0x00, 0x11, 0x40, 0x00}, unit}),
         17,
         0,
         -1,
         {}},
        {"index length that overflows when subtracted",
         {0x00, 0x00, 1, 2},
         13,
         3,
         -1,
         {},
         INT32_MAX},
    };
    const Bytes adts = adtsTemplate();
    for (const Case& c : cases) {
        Ring ring;
        EXPECT_EQ(RTPPACKET::DepacketizeAac(
                      c.payload.data(), static_cast<int32_t>(c.payload.size()), ring.get(),
                      c.sizeLength, c.indexLength, c.indexDeltaLength, adts.data(), 1),
                  c.result)
            << c.name;
        const auto frames = ring.drain();
        ASSERT_EQ(frames.size(), c.frameSizes.size()) << c.name;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].data.size(), c.frameSizes[i]) << c.name;
        }
    }
}

// G.711 and G.726 payloads pass through as one frame each with the caller's timestamp and UTC.
TEST(RtpDepacketizer, AudioPayloadPassesThrough) {
    Ring ring;
    MBUFFERSetFrontMark(kRtpCodecG711A, ring.get());
    const Bytes payload(160, 0xD5);
    ASSERT_EQ(RtpWriteAudioPayload(payload.data(), 160, 8000, 1700000001, ring.get()), 0);
    EXPECT_EQ(RtpWriteAudioPayload(payload.data(), 0, 8000, -1, ring.get()), -1);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, payload);
    EXPECT_EQ(frames[0].info.timestamp, 8000);
    EXPECT_EQ(MBUFFERFrameGetExtra64(&frames[0].info), 1700000001000);
    EXPECT_EQ(MBUFFERFrameGetBit28(&frames[0].info), 0);
}

// The audio header frame: clock rate, 1, 16, codec in native order, media type 1, bit 24.
TEST(RtpDepacketizer, AudioHeaderFrame) {
    Ring ring;
    ASSERT_EQ(RtpWriteAudioHeaderFrame(16000, kRtpCodecAac, ring.get()), 0);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].data.size(), 16u);
    int32_t values[4];
    std::memcpy(values, frames[0].data.data(), 16);
    EXPECT_EQ(values[0], 16000);
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[2], 16);
    EXPECT_EQ(values[3], kRtpCodecAac);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[0].info), 1u);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&frames[0].info), kRtpCodecAac);
}

// Marker frames: a timestamp jump closes the frame and marks an empty one with bit 26; a
// sequence gap empties an incomplete frame or closes a complete one, then adds an empty frame
// with bit 22.
TEST(RtpDepacketizer, MarkerFrames) {
    const uint8_t slice[] = {0x41, 0x9A, 1, 2};
    {
        Ring ring;
        RtpWriteNal(kRtpCodecH264, 1, 1, slice, 4, ring.get());
        ASSERT_EQ(RtpWriteTimestampJumpMarker(ring.get()), 0);
        RtpWriteNal(kRtpCodecH264, 1, 1, slice, 4, ring.get());
        const auto frames = ring.drain();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].data.size(), 8u);
        EXPECT_TRUE(frames[1].data.empty());
        EXPECT_EQ(MBUFFERFrameGetType(&frames[1].info), 2u);
        EXPECT_EQ(MBUFFERFrameGetBit26(&frames[1].info), 1);
    }
    for (int complete = 0; complete < 2; ++complete) {
        Ring ring;
        RtpWriteNal(kRtpCodecH264, 1, 1, slice, 4, ring.get());
        ASSERT_EQ(RtpWriteSequenceGapMarker(complete, ring.get()), 0);
        RtpWriteNal(kRtpCodecH264, 1, 1, slice, 4, ring.get());
        const auto frames = ring.drain();
        std::vector<const rtptest::Frame*> nonEmpty;
        int markers = 0;
        for (const auto& f : frames) {
            if (!f.data.empty()) {
                nonEmpty.push_back(&f);
            }
            if (MBUFFERFrameGetBit22(&f.info)) {
                ++markers;
                EXPECT_TRUE(f.data.empty());
                EXPECT_EQ(MBUFFERFrameGetType(&f.info), 2u);
            }
        }
        EXPECT_EQ(markers, 1);
        // The incomplete frame is gone; the complete one stays in front of the marker.
        EXPECT_EQ(nonEmpty.size(), complete ? 2u : 1u);
    }
}

// Parameter sets: only whole SPS/PPS/VPS are kept, an SPS of 300 bytes is cut to the start code
// and 252 bytes, and they are written VPS, SPS, PPS as media type 1 without timestamp.
TEST(RtpDepacketizer, ParameterSetCaptureAndWrite) {
    RTPPARAMETERSETS sets{};
    Bytes sps(300, 0x11);
    sps[0] = 0x67;
    EXPECT_EQ(RtpCaptureParameterSet(kRtpCodecH264, 1, 1, sps.data(), 300, &sets), 1);
    EXPECT_EQ(sets.spsLength, 256);
    EXPECT_EQ(Bytes(sets.sps, sets.sps + 5), Bytes({0, 0, 0, 1, 0x67}));
    const uint8_t fuSps[] = {0x7C, 0x87, 1};
    EXPECT_EQ(RtpCaptureParameterSet(kRtpCodecH264, 1, 0, fuSps, 3, &sets), 0);
    const uint8_t slice[] = {0x65, 0x88};
    EXPECT_EQ(RtpCaptureParameterSet(kRtpCodecH264, 1, 1, slice, 2, &sets), 0);

    RTPPARAMETERSETS h265{};
    const uint8_t vps[] = {0x40, 0x01, 7};
    const uint8_t sps265[] = {0x42, 0x01, 8};
    const uint8_t pps265[] = {0x44, 0x01, 9};
    EXPECT_EQ(RtpCaptureParameterSet(kRtpCodecH265, 1, 1, pps265, 3, &h265), 1);
    EXPECT_EQ(RtpCaptureParameterSet(kRtpCodecH265, 1, 1, sps265, 3, &h265), 1);
    EXPECT_EQ(RtpCaptureParameterSet(kRtpCodecH265, 1, 1, vps, 3, &h265), 1);
    Ring ring;
    EXPECT_EQ(RtpWriteParameterSets(kRtpCodecH265, &h265, ring.get()), 3);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].data, withStartCode({0x40, 0x01, 7}));
    EXPECT_EQ(frames[1].data, withStartCode({0x42, 0x01, 8}));
    EXPECT_EQ(frames[2].data, withStartCode({0x44, 0x01, 9}));
    for (const auto& f : frames) {
        EXPECT_EQ(MBUFFERFrameGetType(&f.info), 1u);
        EXPECT_EQ(f.info.timestamp, -1);
    }
}

}  // namespace
