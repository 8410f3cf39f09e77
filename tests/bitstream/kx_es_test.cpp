/*
 * Checks the elementary-stream helpers against hand-computed values: ADTS headers and splitting,
 * the MPEG CRC, codec and stream type mapping, H.264/H.265 frame splitting and classification, WAV
 * headers, bit rate and a private transport packet. Tests of queue functions push one stored
 * payload into a Queue, call the function on its MBUFFER, and drain it to compare the resulting
 * frames. Draining also empties the queue, so several cases can follow each other on one Queue.
 * The table-driven tests name the failing row in their message where the row has a name or key.
 */
#include "bitstream/kx_es.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/container/mbuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A copy-mode frame queue on the 90 kHz clock.
struct Queue {
    Queue() { MBUFFERInit(nullptr, 1 << 16, &q); }
    ~Queue() { MBUFFERReset(1, &q); }
    void push(const Bytes& b, int64_t ts, uint32_t flags = 0) {
        MBUFFERFrameInfo info{static_cast<int32_t>(b.size()), flags, ts, ts, 0};
        // ASSERT_EQ returns from push() only, so a failed write is reported but the calling test
        // runs on.
        ASSERT_EQ(MBUFFERWriteWithInfo(b.data(), static_cast<int32_t>(b.size()), &info, &q), 0);
    }
    // Pops every frame: bytes and record.
    std::vector<std::pair<Bytes, MBUFFERFrameInfo>> drain() {
        std::vector<std::pair<Bytes, MBUFFERFrameInfo>> out;
        while (MBUFFERCount(&q) > 0) {
            const uint8_t* d = MBUFFERFrontData(&q);
            // Bytes and record are copied out before the pop, since both front pointers refer to
            // the frame that is about to go.
            out.emplace_back(Bytes(d, d + MBUFFERFrontSize(&q)), *MBUFFERFrontInfo(&q));
            MBUFFERPop(&q);
        }
        return out;
    }
    MBUFFER q;
};

// The result is payload + 7 bytes long, as the header has no CRC: a payload of 293 gives a frame
// of 300.
Bytes adtsFrame(int32_t payload, int32_t rate, uint8_t fill) {
    Bytes f(7 + static_cast<size_t>(payload), fill);
    kx_adts_build_header(payload, rate, 2, f.data());
    return f;
}

// ADTS header bytes, including a rate outside the table.
TEST(KxEs, AdtsHeader) {
    uint8_t h[7];
    kx_adts_build_header(1000, 48000, 2, h);
    // The length field covers the header: 1000 + 7 = 1007. Its upper bits give 1007 >> 3 = 0x7D in
    // byte 4, and its low three bits, all set, fill the top of byte 5. Byte 2, 0x4C, holds profile
    // bits 01 and rate index 3.
    EXPECT_EQ(Bytes(h, h + 7), (Bytes{0xFF, 0xF1, 0x4C, 0x80, 0x7D, 0xFF, 0xFC}));
    kx_adts_build_header(1000, 12345, 1, h);
    EXPECT_EQ(h[2] & 0xFC, 0xFC);  // profile bits 11, index 15
}

// The sampling-rate table both ways, with the out-of-table rule.
TEST(KxEs, AacSampleRates) {
    // Four-bit indexes without a rate (13, 15) give 0, while values that do not fit in four bits
    // (16, -1, 255) give 8000.
    const struct {
        int32_t index, rate;
    } cases[] = {{0, 96000}, {3, 48000}, {4, 44100}, {11, 8000}, {12, 7350},
                 {13, 0},    {15, 0},    {16, 8000}, {-1, 8000}, {255, 8000}};
    for (const auto& c : cases) {
        EXPECT_EQ(kx_aac_sample_rate(c.index), c.rate) << c.index;
    }
    EXPECT_EQ(kx_aac_sample_rate_index(48000), 3);
    EXPECT_EQ(kx_aac_sample_rate_index(7350), 12);
    EXPECT_EQ(kx_aac_sample_rate_index(0), -1);
    // The rate must match exactly: 44000 is not rounded to its neighbour 44100.
    EXPECT_EQ(kx_aac_sample_rate_index(44000), -1);
}

// CRC of the check string stored least significant byte first gives the standard field bytes.
TEST(KxEs, MpegCrc) {
    const char* check = "123456789";
    const uint32_t crc = kx_mpeg_crc32(reinterpret_cast<const uint8_t*>(check), 9);
    const Bytes stored = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                          static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    // The returned number is therefore 0xE7E67603, the byte-swapped form of the usual CRC value
    // 0x0376E6E7.
    EXPECT_EQ(stored, (Bytes{0x03, 0x76, 0xE6, 0xE7}));
    // A PAT section with its CRC appended checks to zero, as a reader tests it.
    Bytes pat = {0x00, 0xB0, 0x0D, 0xD4, 0x9F, 0xDF, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
    const uint32_t c = kx_mpeg_crc32(pat.data(), static_cast<int32_t>(pat.size()));
    pat.insert(pat.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24)});
    // The zero remainder appears only if the CRC bytes follow in the order that the low-byte-first
    // store above produces.
    EXPECT_EQ(kx_mpeg_crc32(pat.data(), static_cast<int32_t>(pat.size())), 0u);
    // A negative length counts as no data and leaves the CRC's starting value.
    EXPECT_EQ(kx_mpeg_crc32(pat.data(), -5), 0xFFFFFFFFu);
}

// Codec ids and stream types both ways.
TEST(KxEs, StreamTypeTable) {
    // The mapping is not one to one: 200 and 202 share type 0x0F, which maps back to 200. Codec
    // 102 has no stream type, so both overloads return -1 for it.
    const struct {
        int32_t codec, type, back;
    } cases[] = {{100, 0x1B, 100}, {101, 0x24, 101}, {200, 0x0F, 200}, {202, 0x0F, 200},
                 {201, 0x11, 201}, {210, 0x90, 210}, {211, 0x91, 211}, {220, 0x92, 220},
                 {240, 0x04, 240}, {102, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(kx_codec_to_ts_stream_type(c.codec), c.type) << c.codec;
        uint8_t out = 0;
        EXPECT_EQ(kx_codec_to_ts_stream_type(c.codec, &out), c.type < 0 ? -1 : 0);
        if (c.type >= 0) {
            EXPECT_EQ(out, c.type);
            EXPECT_EQ(kx_ts_stream_type_to_codec(c.type), c.back);
        }
    }
    EXPECT_EQ(kx_ts_stream_type_to_codec(0x02), -1);
}

// A PES of two ADTS frames becomes two frames 1920 ticks apart; anything past the PES stays
// out; a non-AAC codec is only cut.
TEST(KxEs, AdtsSplitFrames) {
    Queue q;
    // The sizes with headers are 293 + 7 = 300 and 303 + 7 = 310, which gives the 610 passed to
    // the split.
    Bytes pes = adtsFrame(293, 48000, 0x11);
    const Bytes second = adtsFrame(303, 48000, 0x22);
    pes.insert(pes.end(), second.begin(), second.end());
    ASSERT_EQ(pes.size(), 610u);
    Bytes stored = pes;
    stored.insert(stored.end(), 5, 0xEE);  // bytes after the payload
    q.push(stored, 9000);
    // The return value counts the two audio frames; the five bytes behind the payload become a
    // third queue entry that is not counted.
    EXPECT_EQ(kx_adts_split_frames(610, 200, &q.q), 2);
    auto frames = q.drain();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].first, Bytes(5, 0xEE));  // the start of the next payload
    EXPECT_EQ(frames[0].first.size(), 300u);
    EXPECT_EQ(frames[1].first.size(), 310u);
    EXPECT_EQ(frames[1].first, second);
    EXPECT_EQ(frames[0].second.timestamp, 9000);
    // An AAC frame holds 1024 samples: 1024 * 90000 / 48000 = 1920 ticks.
    EXPECT_EQ(frames[1].second.timestamp, 9000 + 1920);
    EXPECT_EQ(frames[1].second.timestamp2, 9000 + 1920);
    EXPECT_EQ(MBUFFERFrameGetBit28(&frames[1].second), 1);

    q.push(stored, 0);
    // Codec 210 has no ADTS frames to look for, so the 610 bytes stay one frame and just the tail
    // is cut off.
    EXPECT_EQ(kx_adts_split_frames(610, 210, &q.q), 1);
    frames = q.drain();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first.size(), 610u);
}

// Headers that would divide by zero or never advance stop the split.
TEST(KxEs, AdtsSplitStopsOnBadHeaders) {
    // A frame_length below 7 cannot even cover its own header, and indexes 13 and 15 have a rate
    // of 0, which the frame duration would be divided by.
    const struct {
        const char* name;
        int byte2;    // sampling index bits
        int length;   // frame_length
    } cases[] = {{"frame_length 0", 0x4C, 0}, {"frame_length 6", 0x4C, 6},
                 {"sampling index 13", (0x10 | 13) << 2, 300},
                 {"sampling index 15", (0x10 | 15) << 2, 300}};
    for (const auto& c : cases) {
        Queue q;
        Bytes pes = adtsFrame(293, 48000, 0x11);
        Bytes bad = adtsFrame(293, 48000, 0x22);
        bad[2] = static_cast<uint8_t>(c.byte2);
        // The 13-bit frame_length is spread over three bytes: 2 bits here, 8 in byte 4 and 3 at
        // the top of byte 5. For 300 that is 0, 0x25 and 0x9F, the last including the five set
        // bits below it.
        bad[3] = static_cast<uint8_t>((bad[3] & 0xFC) | ((c.length >> 11) & 3));
        bad[4] = static_cast<uint8_t>(c.length >> 3);
        bad[5] = static_cast<uint8_t>((c.length << 5) | 0x1F);
        Bytes payload = bad;
        // The length cases place the bad header second, so the split has to stop in mid-payload;
        // the index cases start with it.
        if (c.byte2 == 0x4C) {  // a good first frame, then the bad one
            payload = pes;
            payload.insert(payload.end(), bad.begin(), bad.end());
        }
        q.push(payload, 0);
        kx_adts_split_frames(static_cast<int32_t>(payload.size()), 200, &q.q);
        const auto frames = q.drain();
        size_t total = 0;
        for (const auto& f : frames) {
            total += f.first.size();
        }
        // Stopping must not drop data: what was not split stays queued, in at most two pieces
        // altogether.
        EXPECT_EQ(total, payload.size()) << c.name;
        EXPECT_LE(frames.size(), 2u) << c.name;
    }
}

// The low five bits of the byte after the start code are the H.264 unit type: 0x67 is 7 (SPS),
// 0x68 is 8 (PPS) and 0x65 is 5 (IDR slice).
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0xAB};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x00, 0x10};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Mode 1 moves SPS and PPS into configuration frames; mode 2 drops them; mode 0 only cuts.
TEST(KxEs, H26xSplitFrame) {
    const Bytes frame = concat({kSps, kPps, kIdr});
    Queue q;
    q.push(concat({frame, {0xEE, 0xEE}}), 3000, 1u << 28);
    // The length given is 27 bytes (9 + 8 + 10), so the two 0xEE bytes lie outside the frame and
    // end up as a fourth, uncounted entry.
    EXPECT_EQ(kx_h26x_split_frame(1, static_cast<int32_t>(frame.size()), 100, &q.q), 3);
    auto frames = q.drain();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].first, (Bytes{0xEE, 0xEE}));
    EXPECT_EQ(frames[0].first, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0xAB}));
    // Type 1 marks the configuration frames and 0 the picture; all three keep the timestamp of the
    // frame they were cut from.
    EXPECT_EQ(MBUFFERFrameGetType(&frames[0].second), 1u);
    EXPECT_EQ(frames[1].first, kPps);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[1].second), 1u);
    EXPECT_EQ(frames[2].first, kIdr);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[2].second), 0u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].second.timestamp, 3000) << i;
    }

    q.push(frame, 0);
    EXPECT_EQ(kx_h26x_split_frame(2, static_cast<int32_t>(frame.size()), 100, &q.q), 1);
    frames = q.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, kIdr);

    q.push(concat({frame, {0xEE}}), 0);
    kx_h26x_split_frame(0, static_cast<int32_t>(frame.size()), 100, &q.q);
    frames = q.drain();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, frame);

    // The drain above left the queue empty, so there is no frame to split and the call fails.
    EXPECT_EQ(kx_h26x_split_frame(1, 10, 100, &q.q), -1);
}

// Key-frame detection: the first picture decides.
TEST(KxEs, KeyFrames) {
    // Both the type and nal_ref_idc count for H.264: 0x05 is an IDR slice with nal_ref_idc 0 and
    // is not a key frame, unlike 0x65. The byte 0x41 is a non-IDR slice.
    const Bytes nonRefIdr = {0, 0, 1, 0x05, 0x88};
    const Bytes pSlice = {0, 0, 1, 0x41, 0x9A};
    // For H.265 the type is the first header byte shifted right by one: 0x40 is 32 (VPS), which is
    // passed over, 0x26 is 19 (IDR) and 0x02 is 1 (trailing picture). In "hevc trail" that first
    // picture settles the answer although an IDR follows.
    const struct {
        const char* name;
        Bytes data;
        int32_t codec, key;
    } cases[] = {
        {"sps pps idr", concat({kSps, kPps, kIdr}), 100, 1},
        {"p slice then idr", concat({pSlice, kIdr}), 100, 0},
        {"idr with nal_ref_idc 0", nonRefIdr, 100, 0},
        {"hevc idr", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01}, 101, 1},
        {"hevc trail", {0, 0, 1, 0x02, 0x01, 0, 0, 1, 0x26, 0x01}, 101, 0},
        // Every intra random access picture (BLA 16-18, IDR 19-20, CRA 21) is a key picture.
        {"hevc bla_w_lp", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 16 << 1, 0x01}, 101, 1},
        {"hevc bla_w_radl", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 17 << 1, 0x01}, 101, 1},
        {"hevc bla_n_lp", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 18 << 1, 0x01}, 101, 1},
        {"hevc idr_w_radl", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 19 << 1, 0x01}, 101, 1},
        {"hevc idr_n_lp", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 20 << 1, 0x01}, 101, 1},
        {"hevc cra", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 21 << 1, 0x01}, 101, 1},
        {"hevc reserved irap 22", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 22 << 1, 0x01}, 101, 0},
        {"hevc rasl", {0, 0, 1, 8 << 1, 0x01}, 101, 0},
        {"aac", concat({kIdr}), 200, 0},
    };
    for (const auto& c : cases) {
        Queue q;
        q.push(c.data, 0);
        // With a single frame queued, the newest frame, the back index and the byte range from 0
        // all name the same data, so the three functions must agree.
        EXPECT_EQ(kx_h26x_newest_is_key_frame(c.codec, &q.q), c.key) << c.name;
        EXPECT_EQ(kx_h26x_is_key_frame_at(MBUFFERBackIndex(&q.q), c.codec, &q.q), c.key)
            << c.name;
        EXPECT_EQ(kx_h26x_is_key_frame(0, static_cast<int32_t>(c.data.size()), c.codec, &q.q),
                  c.key)
            << c.name;
    }
    Queue empty;
    // An index that holds no frame is answered with 0.
    EXPECT_EQ(kx_h26x_is_key_frame_at(5, 100, &empty.q), 0);
}

// The class of the oldest frame's first unit.
TEST(KxEs, ClassifyFront) {
    // The expected classes are 1 for SPS, 2 for PPS, 3 for an access unit delimiter, 4 for SEI, 5
    // for VPS and 0 for the slice. SPS and SEI share their class across both codecs.
    const struct {
        Bytes data;
        int32_t codec, cls;
    } cases[] = {{kSps, 100, 1}, {kPps, 100, 2}, {{0, 0, 1, 0x09, 0xF0}, 100, 3},
                 {{0, 0, 1, 0x06, 0x05, 0x01}, 100, 4}, {kIdr, 100, 0},
                 {{0, 0, 1, 0x40, 0x01, 0x0C}, 101, 5}, {{0, 0, 1, 0x42, 0x01, 0x0C}, 101, 1},
                 {{0, 0, 1, 0x4E, 0x01, 0x05}, 101, 4}};
    for (const auto& c : cases) {
        Queue q;
        q.push(c.data, 0);
        const uint8_t* data = nullptr;
        int32_t length = 0;
        EXPECT_EQ(kx_h26x_classify_front(c.codec, &q.q, &data, &length), c.cls);
        if (c.cls != 0) {
            // The returned pointer is the unit's header byte inside the queue, not a copy: 3 bytes
            // in when the third byte is already the 1 of the start code, otherwise 4.
            EXPECT_EQ(data, MBUFFERFrontData(&q.q) + (c.data[2] == 1 ? 3 : 4));
        }
    }
}

// WAV header fields and the codec they name.
TEST(KxEs, WavHeader) {
    // Fields are stored low byte first, and bytes not set here stay 0. The byte rate agrees with
    // the others: 48000 samples * 4 bytes per block = 192000, or 0x02EE00.
    Bytes h(44, 0);
    std::memcpy(h.data(), "RIFF", 4);
    h[4] = 0x24;
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    h[16] = 16;
    h[20] = 1;
    h[22] = 2;
    h[24] = 0x80;
    h[25] = 0xBB;  // 48000
    h[28] = 0x00;
    h[29] = 0xEE;
    h[30] = 0x02;  // 192000 bytes/s
    h[32] = 4;
    h[34] = 16;
    std::memcpy(h.data() + 36, "data", 4);
    h[40] = 0x10;
    KXWavHeader w{};
    ASSERT_EQ(kx_wav_parse_header(h.data(), 44, &w), 0);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 48000u);
    EXPECT_EQ(w.bitRate, 192000u * 8);
    EXPECT_EQ(w.blockAlign, 4);
    EXPECT_EQ(w.dataSize, 16u);
    EXPECT_EQ(kx_wav_codec(&w), 214);
    // The header needs all 44 bytes; one fewer is refused.
    EXPECT_EQ(kx_wav_parse_header(h.data(), 43, &w), -1);
    // For format tag 1 the sample size picks the codec, and 24 bits has none. Rows change only the
    // tag and the bits of w, which keeps its other parsed fields.
    const struct {
        uint16_t tag, bits;
        int32_t codec;
    } codecs[] = {{1, 8, 212}, {1, 32, 218}, {1, 24, -1}, {6, 8, 210},
                  {7, 8, 211}, {17, 4, 233}, {69, 4, 231}, {85, 0, -1}};
    for (const auto& c : codecs) {
        w.formatTag = c.tag;
        w.bitsPerSample = c.bits;
        EXPECT_EQ(kx_wav_codec(&w), c.codec) << c.tag;
    }
}

// The bit-rate estimate over the queued frames, and the private packet layout.
TEST(KxEs, BitrateAndPrivatePacket) {
    Queue q;
    EXPECT_EQ(kx_stream_bitrate(&q.q), 0);
    q.push(Bytes(1000, 1), 0);
    // One frame spans no time, so there is no rate to give yet.
    EXPECT_EQ(kx_stream_bitrate(&q.q), 0);
    q.push(Bytes(1000, 1), 1);
    q.push(Bytes(2000, 1), 2);
    // All three frames count, including the newest: 1000 + 1000 + 2000 = 4000 bytes, and the
    // expected result is 16.
    EXPECT_EQ(kx_stream_bitrate(&q.q), 4000 * 8 / 2000);
    EXPECT_EQ(kx_stream_bitrate(nullptr), 0);

    uint8_t packet[188];
    // Clearing the packet first makes the 0xFF found in byte 187 proof that the function fills the
    // packet to its end.
    std::memset(packet, 0, sizeof packet);
    EXPECT_EQ(kx_ts_write_private_packet(packet, 0xF2), 5);
    // After the sync byte 0x47, 0x1F 0xFF carries PID 0x1FFF, the null-packet PID, and 0x10 means
    // payload only with continuity counter 0. The tag 0xF2 is the first payload byte and 0xFF
    // stuffing follows it.
    EXPECT_EQ(Bytes(packet, packet + 6), (Bytes{0x47, 0x1F, 0xFF, 0x10, 0xF2, 0xFF}));
    EXPECT_EQ(packet[187], 0xFF);
}

}  // namespace
