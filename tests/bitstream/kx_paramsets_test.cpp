/*
 * Feeds units built bit by bit to the Exp-Golomb, SPS, PPS and slice readers and compares the
 * stored fields with values worked out by hand. The fixtures supply a whole SPS; a test changes
 * some of its fields or bytes, then a helper points a bit reader at the unit and parses it.
 * Failure tests use wrong unit types, missing readers and shortened buffers. The slice test joins
 * SPS, PPS and slice into one stream, because the slice's layout depends on both sets.
 */
#include "bitstream/kx_paramsets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitstream/kx_nal.h"
#include "tests/bitstream/bit_writer.h"
#include "tests/bitstream/param_set_fixtures.h"
#include "util/container/kxwbitreader.h"

namespace {

using namespace fixtures;

using Bytes = std::vector<uint8_t>;

// The reader lives on this stack frame, so sets->reader is cleared before the return; otherwise
// the caller would keep a dangling pointer. Resetting the struct first stops fields of an earlier
// parse from passing for results of this one.
int32_t parseH264Sps(const Bytes& unit, KXH264ParamSets* sets) {
    KXWBitReader reader{};
    KXWBitReaderInit(unit.data(), static_cast<int32_t>(unit.size()), &reader);
    *sets = KXH264ParamSets{};
    sets->reader = &reader;
    const int32_t result = kx_h264_parse_sps(sets);
    sets->reader = nullptr;
    return result;
}

int32_t parseH265Sps(const Bytes& unit, KXH265ParamSets* sets) {
    KXWBitReader reader{};
    KXWBitReaderInit(unit.data(), static_cast<int32_t>(unit.size()), &reader);
    *sets = KXH265ParamSets{};
    sets->reader = &reader;
    const int32_t result = kx_h265_parse_sps(sets);
    sets->reader = nullptr;
    return result;
}

// Unsigned and signed Exp-Golomb codes over the whole range, and the 31-zero limit.
TEST(KxParamSets, ExpGolomb) {
    // The largest value, 0xFFFFFFFE, is coded as v + 1 = 0xFFFFFFFF, which is 32 bits long and so
    // follows 31 zeros, the longest prefix allowed.
    const uint32_t values[] = {0, 1, 2, 3, 6, 7, 254, 255, 65535, 0x7FFFFFFEu, 0xFFFFFFFEu};
    for (uint32_t v : values) {
        BitWriter w;
        w.ue(v);
        // The signed code follows directly, so it reads back only if kx_read_ue took exactly its
        // own bits. v = 0 gives -500 and v = 65535 gives 35.
        w.se(static_cast<int32_t>(v % 1000) - 500);
        const Bytes b = w.finish();
        KXWBitReader r{};
        KXWBitReaderInit(b.data(), static_cast<int32_t>(b.size()), &r);
        EXPECT_EQ(kx_read_ue(&r), v);
        EXPECT_EQ(kx_read_se(&r), static_cast<int32_t>(v % 1000) - 500);
        EXPECT_EQ(KXWBitReaderOverrun(&r), 0) << v;
    }
    // 32 leading zeros: no 32-bit value; the reader is marked failed.
    const Bytes zeros = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    KXWBitReader r{};
    KXWBitReaderInit(zeros.data(), static_cast<int32_t>(zeros.size()), &r);
    // Zero is also a valid code value, so only the overrun check tells this failure from a real 0.
    EXPECT_EQ(kx_read_ue(&r), 0u);
    EXPECT_NE(KXWBitReaderOverrun(&r), 0);
}

// Size and frame rate of H.264 SPSs, with the crop, chroma and rate rules.
TEST(KxParamSets, H264SpsTable) {
    struct Case {
        const char* name;
        H264SpsFields fields;
        int32_t width, height, rate;
    };
    // The defaults give 120 x 68 macroblocks, or 1920 x 1088; a bottom crop of 4 units of 2 lines
    // leaves 1080. The rate is 50 / (2 * 1) = 25, as H.264 counts two ticks per frame.
    H264SpsFields hd;
    H264SpsFields high = hd;
    high.profile = 100;
    high.chromaFormat = 2;  // 4:2:2: one crop unit is one line
    H264SpsFields ntsc = hd;
    ntsc.unitsInTick = 1001;
    ntsc.timeScale = 60000;
    H264SpsFields noTiming = hd;
    noTiming.timing = false;
    H264SpsFields zeroTick = hd;
    zeroTick.unitsInTick = 0;
    H264SpsFields mono = hd;
    mono.profile = 100;
    mono.chromaFormat = 0;  // no chroma factors: the crop has no effect
    H264SpsFields poc1 = hd;
    poc1.pocType = 1;
    poc1.refFramesInCycle = 255;
    const Case cases[] = {
        {"1080p", hd, 1920, 1080, 25},
        {"4:2:2", high, 1920, 1084, 25},
        {"30000/1001 in integers", ntsc, 1920, 1080, 29},
        {"no timing", noTiming, 1920, 1080, 0},
        {"zero units in tick", zeroTick, 1920, 1080, 0},
        {"monochrome", mono, 1920, 1088, 25},
        {"255 ref frame offsets", poc1, 1920, 1080, 25},
    };
    for (const Case& c : cases) {
        KXH264ParamSets s;
        ASSERT_EQ(parseH264Sps(h264Sps(c.fields), &s), 0) << c.name;
        EXPECT_EQ(s.width, c.width) << c.name;
        EXPECT_EQ(s.height, c.height) << c.name;
        EXPECT_EQ(s.frameRate, c.rate) << c.name;
    }
    KXH264ParamSets s;
    parseH264Sps(h264Sps(poc1), &s);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 255);
    // This is the last of the 255 offsets: 254 % 7 = 2, so the fixture wrote 2 - 3 = -1.
    EXPECT_EQ(s.offset_for_ref_frame[254], static_cast<int32_t>(254 % 7) - 3);
    EXPECT_EQ(s.offset_for_non_ref_pic, -1);
}

// Units that are not an SPS, have no data, run past their end or break a limit fail cleanly.
TEST(KxParamSets, H264SpsFailures) {
    KXH264ParamSets s{};
    EXPECT_EQ(kx_h264_parse_sps(&s), KX_H264_NO_DATA);
    EXPECT_EQ(kx_h264_parse_sps(nullptr), KX_H264_NO_DATA);
    Bytes pps = h264Sps({});
    pps[0] = 0x68;
    EXPECT_EQ(parseH264Sps(pps, &s), KX_H26X_NOT_SPS);

    H264SpsFields tooMany;
    tooMany.pocType = 1;
    // One more than the table test accepts. The fixture writes all 256 offsets, so the refusal
    // comes from the limit, not from missing bits.
    tooMany.refFramesInCycle = 256;
    EXPECT_EQ(parseH264Sps(h264Sps(tooMany), &s), KX_H264_NO_DATA);

    // Every cut of the unit, each in a buffer of exactly its size (ASan checks the reads).
    const Bytes full = h264Sps({});
    for (size_t n = 1; n + 1 < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_EQ(parseH264Sps(cut, &s), KX_H264_NO_DATA) << n;
    }
}

// An SPS escaped on the wire parses after kx_nal_remove_epb, and not before.
TEST(KxParamSets, H264SpsAfterEscapeRemoval) {
    H264SpsFields f;
    f.timeScale = 0x000003;  // the timing holds 00 00 00 03 and needs escaping
    f.unitsInTick = 0;
    const Bytes raw = h264Sps(f);
    Bytes escaped;
    int zeros = 0;
    for (uint8_t b : raw) {
        // A run 00 00 00 00 becomes 00 00 03 00 00: the inserted 3 restarts the count, and the
        // zero after it counts as the first again.
        if (zeros >= 2 && b <= 3) {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    ASSERT_GT(escaped.size(), raw.size());
    Bytes out(escaped.size());
    int32_t n = 0;
    kx_nal_remove_epb(out.data(), &n, escaped.data(), static_cast<int32_t>(escaped.size()));
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, raw);
    KXH264ParamSets s;
    ASSERT_EQ(parseH264Sps(out, &s), 0);
    EXPECT_EQ(s.time_scale, 3u);
    // The inserted bytes shift the bits behind them, so the parse may either fail or succeed with
    // a wrong time scale; both outcomes are accepted.
    const int32_t unescaped = parseH264Sps(escaped, &s);
    EXPECT_TRUE(unescaped != 0 || s.time_scale != 3u);
}

// H.265 size from the conformance window, rate time_scale / units, and the profile-dependent
// 43 bits after the source flags.
TEST(KxParamSets, H265SpsTable) {
    struct Case {
        const char* name;
        H265SpsFields fields;
        int32_t width, height, rate;
    };
    // The window offsets count in 4:2:0 chroma samples, two luma samples each: 1928 - 2 * 4 = 1920
    // and 1088 - 2 * 4 = 1080. The rate is 50 / 1, without the halving of H.264.
    H265SpsFields main;
    H265SpsFields rext = main;
    rext.profile = 4;
    // Compatibility flag j is bit 31 - j, so this value sets flag 4, matching the profile.
    rext.compatibility = 0x08000000;
    H265SpsFields compat = main;
    compat.profile = 0;
    compat.compatibility = 0x01000000;  // flag 7: range-extension syntax
    H265SpsFields ntsc = main;
    ntsc.unitsInTick = 1001;
    ntsc.timeScale = 30000;
    ntsc.minSpatialSegmentation = 200;
    const Case cases[] = {
        {"main", main, 1920, 1080, 50},
        {"profile 4", rext, 1920, 1080, 50},
        {"compatibility flag 7", compat, 1920, 1080, 50},
        {"30000/1001", ntsc, 1920, 1080, 29},
    };
    for (const Case& c : cases) {
        KXH265ParamSets s;
        ASSERT_EQ(parseH265Sps(h265Sps(c.fields), &s), 0) << c.name;
        EXPECT_EQ(s.width, c.width) << c.name;
        EXPECT_EQ(s.height, c.height) << c.name;
        EXPECT_EQ(s.frameRate, c.rate) << c.name;
        EXPECT_EQ(s.chromaFormat, 1) << c.name;
        EXPECT_EQ(s.lumaBitDepth, 2) << c.name;
        EXPECT_EQ(s.minSpatialSegmentation, static_cast<int32_t>(c.fields.minSpatialSegmentation))
            << c.name;
        EXPECT_EQ(s.num_short_term_ref_pic_sets, 2) << c.name;
        EXPECT_EQ(s.numDeltaPocs[1], 3) << c.name;
        EXPECT_EQ(s.sample_adaptive_offset_enabled_flag, 1) << c.name;
        // This flag comes after both short-term sets in the unit, so it and the rate depend on the
        // sets being consumed to the bit.
        EXPECT_EQ(s.sps_temporal_mvp_enabled_flag, 1) << c.name;
    }
}

// H.265 SPS failures: wrong type, no data, every cut.
TEST(KxParamSets, H265SpsFailures) {
    KXH265ParamSets s{};
    EXPECT_EQ(kx_h265_parse_sps(&s), KX_H265_NO_DATA);
    Bytes vps = h265Sps({});
    // The type sits above the lowest bit of the first byte: 0x42 gives 33, an SPS, and 0x40 gives
    // 32.
    vps[0] = 0x40;
    EXPECT_EQ(parseH265Sps(vps, &s), KX_H26X_NOT_SPS);
    const Bytes full = h265Sps({});
    for (size_t n = 2; n + 1 < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_EQ(parseH265Sps(cut, &s), KX_H265_NO_DATA) << n;
    }
}

// The H.264 PPS fields and the slice header's QP through kx_h264_scan_slice_qp.
TEST(KxParamSets, H264PpsAndSliceQp) {
    BitWriter pps;
    pps.bits(8, 0x68);
    pps.ue(0);
    pps.ue(0);
    pps.bit(1);  // CABAC
    pps.bit(0);
    pps.ue(0);
    pps.ue(2);  // num_ref_idx_l0_default_active_minus1
    pps.ue(0);
    pps.bit(0);
    pps.bits(2, 0);
    pps.se(4);  // pic_init_qp_minus26
    pps.se(0);
    pps.se(-2);
    pps.bit(1);  // deblocking_filter_control_present_flag
    pps.bit(0);
    pps.bit(0);
    const Bytes ppsUnit = pps.finish();

    BitWriter slice;  // an IDR I slice
    slice.bits(8, 0x65);
    slice.ue(0);
    // Slice type 7 means I, like 2, so no reference list fields follow and no cabac_init_idc
    // despite CABAC.
    slice.ue(7);
    slice.ue(0);
    // The widths of these fields come from the SPS: log2_max_frame_num_minus4 = 0 gives 4 bits
    // here, and the fixture's 2 for the picture order count gives 4 + 2 = 6 bits below.
    slice.bits(4, 0);  // frame_num
    slice.ue(0);       // idr_pic_id
    slice.bits(6, 0);  // pic_order_cnt_lsb
    slice.bit(0);
    slice.bit(0);      // dec_ref_pic_marking
    slice.se(-3);      // slice_qp_delta
    // The deblocking fields exist only because the PPS set its control flag; the value 0 here,
    // unlike 1, is followed by the two offsets.
    slice.ue(0);
    slice.se(1);
    slice.se(-1);
    const Bytes sliceUnit = slice.finish();

    Bytes frame = {0, 0, 0, 1};
    const Bytes sps = h264Sps({});
    frame.insert(frame.end(), sps.begin(), sps.end());
    frame.insert(frame.end(), {0, 0, 0, 1});
    frame.insert(frame.end(), ppsUnit.begin(), ppsUnit.end());
    frame.insert(frame.end(), {0, 0, 1});
    frame.insert(frame.end(), sliceUnit.begin(), sliceUnit.end());

    int32_t count = 0, offsets[8], lengths[8], types[8], qp[8];
    KXH264ParamSets sets{};
    ASSERT_GT(kx_h264_scan_slice_qp(frame.data(), static_cast<int32_t>(frame.size()), 0, &count,
                                    offsets, lengths, types, qp, 8, &sets),
              0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(types[2], 5);
    // The scan reports the slice's delta, not the final QP, which would be 26 + 4 - 3 = 27.
    EXPECT_EQ(qp[2], -3);
    EXPECT_EQ(sets.pic_init_qp_minus26, 4);
    EXPECT_EQ(sets.num_ref_idx_l0_default_active_minus1, 2);
    EXPECT_EQ(sets.chroma_qp_index_offset, -2);
    EXPECT_EQ(sets.slice_type, 7);
    EXPECT_EQ(sets.slice_alpha_c0_offset_div2, 1);
    EXPECT_EQ(sets.slice_beta_offset_div2, -1);
    EXPECT_EQ(kx_h264_scan_slice_qp(frame.data(), 0, 0, &count, offsets, lengths, types, qp, 8,
                                    &sets),
              -1);

    KXWBitReader reader{};
    KXWBitReaderInit(sps.data(), static_cast<int32_t>(sps.size()), &reader);
    KXH264ParamSets other{};
    other.reader = &reader;
    EXPECT_EQ(kx_h264_parse_pps(&other), KX_H264_NOT_PPS);
}

}  // namespace
