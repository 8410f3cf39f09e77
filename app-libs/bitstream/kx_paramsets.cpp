/*
 * Reads H.264 and H.265 parameter sets and slice headers bit by bit into one struct per codec. A
 * NAL is unescaped into a work buffer, a bit reader is set on that buffer, and the NAL type picks
 * the SPS, PPS or slice parser. The struct holds one SPS and one PPS at a time: slice parsing
 * takes field widths and presence flags from whichever were parsed last, so those have to come
 * first. Out-of-range values set the reader's sticky overrun flag, which the parsers turn into an
 * error code. The scan functions at the end split a frame into NALs and run this path over them in
 * order.
 */
#include "bitstream/kx_paramsets.h"

#include <cstddef>
#include <vector>

#include "bitstream/kx_nal.h"
#include "util/container/kxwbitreader.h"

namespace {

// A failed read: the reader's sticky flag makes the whole parse fail once it is checked.
void fail(KXWBitReader* r) {
    r->overrun = 1;
}

// Fixed-width read of n bits. Many callers drop the result, but the call still matters: it moves
// the reader past a field, and without it the fields behind would be read from the wrong bits.
uint32_t u(int n, KXWBitReader* r) {
    return KXWBitReaderReadBits(n, r);
}

uint32_t ue(KXWBitReader* r) {
    return kx_read_ue(r);
}

int32_t se(KXWBitReader* r) {
    return kx_read_se(r);
}

// ue(v) that must not exceed `max`; a larger value fails the parse and gives 0.
int32_t ueMax(uint32_t max, KXWBitReader* r) {
    const uint32_t v = ue(r);
    // Compared while still unsigned: a value of 2^31 or more would turn negative in the cast and
    // slip under the limit.
    if (v > max) {
        // Parsing goes on after this until a caller looks at the flag, so the 0 returned keeps
        // loop counts and array indexes within bounds in the meantime.
        fail(r);
        return 0;
    }
    return static_cast<int32_t>(v);
}

// Guard the public parsers run before their first read: a missing reader, one with no buffer, or
// an empty buffer ends in the codec's "no data" code.
bool hasData(const KXWBitReader* r) {
    return r != nullptr && r->start != nullptr && r->size > 0;
}

// Smallest n with 2^n >= v, which is the width of a field that can hold v different values. 0 and
// 1 give 0 bits, 5 gives 3 and 510 gives 9. The cap at 31 keeps the shift defined for a 32-bit
// value.
int ceilLog2(uint32_t v) {
    int n = 0;
    while ((1u << n) < v && n < 31) {
        ++n;
    }
    return n;
}

// ---- H.264 ----

void h264ScalingList(int size, KXWBitReader* r) {
    // Both start at 8, the predictor the standard sets for the first coefficient. The list values
    // are not stored; they are followed only because they decide how many deltas the stream
    // contains.
    int32_t last = 8;
    int32_t next = 8;
    for (int j = 0; j < size; ++j) {
        // Once next becomes 0 the rest of the list repeats the last value and no more deltas are
        // coded. With last 8, a delta of -8 gives (8 - 8 + 256) % 256 = 0 and reading stops there;
        // a delta of 4 gives 12 and the next delta follows.
        if (next != 0) {
            const int32_t delta = se(r);
            if (delta < -128 || delta > 127) {
                fail(r);
                return;
            }
            // Adding 256 before the modulo keeps the sum positive, since delta is at least -128 by
            // now; C++ would otherwise give a negative remainder.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// Profiles whose SPS carries the chroma format, bit depths and scaling matrices. For a profile
// outside this list those fields are not in the stream, so a wrong answer here shifts the rest of
// the SPS.
bool h264HighProfile(int32_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
        case 138: case 144:
            return true;
        default:
            return false;
    }
}

// Reads the VUI up to the frame timing and stops, leaving the remaining VUI bits unread. That
// works because it is the last thing the SPS parser reads.
void h264Vui(KXH264ParamSets* s, KXWBitReader* r) {
    if (u(1, r)) {
        s->aspect_ratio_idc = static_cast<int32_t>(u(8, r));
        // 255 means the sample aspect ratio is written out as a width and height instead of being
        // taken from the standard's table.
        if (s->aspect_ratio_idc == 255) {
            s->sar_width = static_cast<int32_t>(u(16, r));
            s->sar_height = static_cast<int32_t>(u(16, r));
        }
    }
    if (u(1, r)) {
        u(1, r);  // overscan_appropriate_flag
    }
    if (u(1, r)) {
        s->video_format = static_cast<int32_t>(u(3, r));
        s->video_full_range_flag = static_cast<int32_t>(u(1, r));
        if (u(1, r)) {
            s->colour_primaries = static_cast<int32_t>(u(8, r));
            s->transfer_characteristics = static_cast<int32_t>(u(8, r));
            s->matrix_coefficients = static_cast<int32_t>(u(8, r));
        }
    }
    if (u(1, r)) {
        ueMax(5, r);  // chroma_sample_loc_type_top_field
        ueMax(5, r);  // chroma_sample_loc_type_bottom_field
    }
    s->timing_info_present_flag = static_cast<int32_t>(u(1, r));
    if (s->timing_info_present_flag) {
        s->num_units_in_tick = u(32, r);
        s->time_scale = u(32, r);
        s->fixed_frame_rate_flag = static_cast<int32_t>(u(1, r));
    }
}

// Reads the one-byte NAL header; returns its type.
int32_t h264Header(KXH264ParamSets* s, KXWBitReader* r) {
    u(1, r);  // forbidden_zero_bit
    s->nal_ref_idc = static_cast<int32_t>(u(2, r));
    s->nal_unit_type = static_cast<int32_t>(u(5, r));
    return s->nal_unit_type;
}

// Steps over the modification commands of one reference list. The slice parser calls it once for P
// and SP slices and twice for B slices, as each list has its own flag and commands.
void h264RefPicListModification(KXWBitReader* r) {
    if (!u(1, r)) {
        return;
    }
    // At most 33 passes: up to 32 commands and the closing code 3. A list that has not ended by
    // then falls out of the loop and fails the parse, so damaged data cannot keep it running.
    for (int i = 0; i <= 32; ++i) {
        const uint32_t idc = ue(r);
        // The overrun test is needed next to the end code: past the end of the data a 3 may not
        // turn up, and the loop would keep asking for more.
        if (idc == 3 || KXWBitReaderOverrun(r)) {
            return;
        }
        if (idc > 5) {
            fail(r);
            return;
        }
        ue(r);  // abs_diff_pic_num_minus1, long_term_pic_num or abs_diff_view_idx_minus1
    }
    fail(r);
}

// Steps over the explicit weights so that the fields behind them line up. It relies on the active
// reference counts, so the slice parser must have settled the defaults and any override before
// calling it.
void h264PredWeightTable(const KXH264ParamSets* s, int32_t sliceType, KXWBitReader* r) {
    // Separately coded colour planes are treated like monochrome: each plane is coded as luma, so
    // no chroma weights are present.
    const int32_t chromaArrayType = s->separate_colour_plane_flag ? 0 : s->chroma_format_idc;
    ueMax(7, r);  // luma_log2_weight_denom
    if (chromaArrayType != 0) {
        ueMax(7, r);  // chroma_log2_weight_denom
    }
    // Slice type 1 is B, which has a table for both lists; the other types that get here have one
    // list.
    const int lists = sliceType == 1 ? 2 : 1;
    for (int list = 0; list < lists; ++list) {
        const int32_t n = list == 0 ? s->num_ref_idx_l0_active_minus1 : s->num_ref_idx_l1_active_minus1;
        // n is a "minus1" count, hence the inclusive bound: a value of 0 still means one reference
        // picture.
        for (int32_t i = 0; i <= n; ++i) {
            // Each set flag is followed directly by its values: a weight and an offset for luma,
            // and below a weight and an offset for each of the two chroma components, which makes
            // four.
            if (u(1, r)) {
                se(r);
                se(r);
            }
            if (chromaArrayType != 0 && u(1, r)) {
                for (int j = 0; j < 4; ++j) {
                    se(r);
                }
            }
        }
    }
}

// Steps over the reference marking syntax. The slice parser calls it only when nal_ref_idc is not
// 0, because other pictures carry none of it.
void h264DecRefPicMarking(const KXH264ParamSets* s, KXWBitReader* r) {
    // An IDR picture (type 5) has just two flags here; the list of marking operations exists only
    // for other pictures.
    if (s->nal_unit_type == 5) {
        u(1, r);  // no_output_of_prior_pics_flag
        u(1, r);  // long_term_reference_flag
        return;
    }
    if (!u(1, r)) {  // adaptive_ref_pic_marking_mode_flag
        return;
    }
    // Operation 0 ends the list and must come by the 66th pass, otherwise the parse fails.
    // Operation 3 takes two operands, 5 takes none and the others one, so the tests below are
    // separate ifs and not an else chain.
    for (int i = 0; i < 66; ++i) {
        const uint32_t op = ue(r);
        if (op == 0 || KXWBitReaderOverrun(r)) {
            return;
        }
        if (op > 6) {
            fail(r);
            return;
        }
        if (op == 1 || op == 3) {
            ue(r);  // difference_of_pic_nums_minus1
        }
        if (op == 2) {
            ue(r);  // long_term_pic_num
        }
        if (op == 3 || op == 6) {
            ue(r);  // long_term_frame_idx
        }
        if (op == 4) {
            ue(r);  // max_long_term_frame_idx_plus1
        }
    }
    fail(r);
}

// ---- H.265 ----

int32_t h265Header(KXH265ParamSets* s, KXWBitReader* r) {
    u(1, r);  // forbidden_zero_bit
    s->nal_unit_type = static_cast<int32_t>(u(6, r));
    s->nuh_layer_id = static_cast<int32_t>(u(6, r));
    s->nuh_temporal_id_plus1 = static_cast<int32_t>(u(3, r));
    return s->nal_unit_type;
}

// profile_tier_level with profilePresentFlag 1. The 43 bits after the four source flags are the
// range-extension flags and reserved bits for profiles 4 to 7 (9 + 34) and reserved bits for the
// others (43): the same width either way.
void h265ProfileTierLevel(KXH265ParamSets* s, int maxSubLayersMinus1, KXWBitReader* r) {
    s->general_profile_space = static_cast<int32_t>(u(2, r));
    s->general_tier_flag = static_cast<int32_t>(u(1, r));
    s->general_profile_idc = static_cast<int32_t>(u(5, r));
    s->general_profile_compatibility_flags = u(32, r);
    u(4, r);  // progressive, interlaced, non-packed and frame-only source flags
    // The 32 compatibility flags are read with flag 0 in the top bit, so flag i sits at bit 31 -
    // i. Flags 4 to 7 therefore land on bits 27 to 24, which is the mask 0x0F000000.
    const bool rangeExtension =
        s->general_profile_idc == 4 || (s->general_profile_compatibility_flags & 0x0F000000u);
    if (rangeExtension) {
        u(9, r);   // max_12bit ... lower_bit_rate_constraint_flag
        KXWBitReaderSkipBits(34, r);
    } else {
        KXWBitReaderSkipBits(43, r);
    }
    u(1, r);  // general_inbld_flag or reserved
    s->general_level_idc = static_cast<int32_t>(u(8, r));
    // The present flags for all sub-layers come before any sub-layer data, so they have to be
    // remembered until the second loop. Eight entries are enough because the SPS parser rejects a
    // maxSubLayersMinus1 above 6.
    int profilePresent[8] = {};
    int levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = static_cast<int>(u(1, r));
        levelPresent[i] = static_cast<int>(u(1, r));
    }
    if (maxSubLayersMinus1 > 0) {
        // Fills the flag area up to eight pairs. With 2 sub-layers to describe, 4 flag bits and 6
        // x 2 reserved bits make 16; with none, neither flags nor padding exist.
        for (int i = maxSubLayersMinus1; i < 8; ++i) {
            u(2, r);  // reserved_zero_2bits
        }
    }
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) {
            // 88 bits is the general part read above without its level: 2 + 1 + 5 + 32 + 4 + 43 +
            // 1.
            KXWBitReaderSkipBits(88, r);
        }
        if (levelPresent[i]) {
            u(8, r);
        }
    }
}

// Reads through the scaling lists without keeping them; only the position after them matters to
// the caller.
void h265ScalingListData(KXWBitReader* r) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size (sizeId 3) has only matrices 0 and 3, so it steps by 3; the smaller
        // sizes have all six.
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!u(1, r)) {
                ueMax(static_cast<uint32_t>(matrixId) * (sizeId == 3 ? 3 : 1), r);
                continue;
            }
            // Coefficients coded for a matrix, capped at 64: sizeId 0 gives 1 << 4 = 16, sizeId 1
            // gives 64, and sizeId 2 would give 256 but codes 64, with its DC value sent
            // separately.
            const int coefNum = 1 << (4 + (sizeId << 1)) < 64 ? 1 << (4 + (sizeId << 1)) : 64;
            if (sizeId > 1) {
                se(r);  // scaling_list_dc_coef_minus8
            }
            for (int i = 0; i < coefNum; ++i) {
                se(r);  // scaling_list_delta_coef
            }
            if (KXWBitReaderOverrun(r)) {
                return;
            }
        }
    }
}

// st_ref_pic_set(idx); stores the set's number of delta POCs and of pictures used by the
// current one. `inSlice`: the set read by a slice header (idx == num_short_term_ref_pic_sets).
void h265StRefPicSet(KXH265ParamSets* s, int idx, KXWBitReader* r) {
    int inter = 0;
    // Set 0 has no earlier set to predict from, so its prediction flag is not in the stream.
    if (idx != 0) {
        inter = static_cast<int>(u(1, r));
    }
    if (inter) {
        int32_t deltaIdxMinus1 = 0;
        // Only a slice header may choose how far back its reference set lies. Within the SPS the
        // distance is fixed at one, so ref becomes idx - 1.
        if (idx == s->num_short_term_ref_pic_sets) {
            deltaIdxMinus1 = ueMax(static_cast<uint32_t>(idx - 1), r);
        }
        u(1, r);          // delta_rps_sign
        ueMax(32767, r);  // abs_delta_rps_minus1
        // Cannot be negative: deltaIdxMinus1 is at most idx - 1, so the furthest reference is set
        // 0.
        const int ref = idx - (deltaIdxMinus1 + 1);
        int32_t count = 0;
        int32_t used = 0;
        // The bound is inclusive because the reference picture of the set itself is a candidate
        // too: a reference set with 3 delta POCs has 4 entries here.
        for (int j = 0; j <= s->numDeltaPocs[ref]; ++j) {
            const uint32_t usedFlag = u(1, r);
            // The second flag is coded only when the first is 0. Without it the entry counts as
            // kept, so an entry drops out only when both flags are 0.
            uint32_t useDelta = 1;
            if (!usedFlag) {
                useDelta = u(1, r);
            }
            count += (usedFlag || useDelta) ? 1 : 0;
            used += usedFlag ? 1 : 0;
        }
        // The stored count becomes the loop length for a later set predicted from this one, so an
        // oversized count is replaced by 0 as well as failing the parse.
        if (count > 32) {
            fail(r);
            count = 0;
        }
        s->numDeltaPocs[idx] = count;
        s->numUsedByCurr[idx] = used;
        return;
    }
    const int32_t negative = ueMax(16, r);
    const int32_t positive = ueMax(16, r);
    int32_t used = 0;
    // Entries before and after the current picture have the same layout, a distance and a used
    // flag, so one loop reads both groups. Each group is limited to 16, so the sum stays within
    // 32.
    for (int32_t i = 0; i < negative + positive; ++i) {
        ueMax(32767, r);  // delta_poc_s0_minus1 / delta_poc_s1_minus1
        used += static_cast<int32_t>(u(1, r));
    }
    s->numDeltaPocs[idx] = negative + positive;
    s->numUsedByCurr[idx] = used;
}

// cpbCnt is the "minus1" value from the stream, so 0 still reads one entry. subPic must be the
// flag read by h265Hrd, as it decides whether an entry has two values or four.
void h265SubLayerHrd(int cpbCnt, int subPic, KXWBitReader* r) {
    for (int i = 0; i <= cpbCnt; ++i) {
        ue(r);  // bit_rate_value_minus1
        ue(r);  // cpb_size_value_minus1
        if (subPic) {
            ue(r);  // cpb_size_du_value_minus1
            ue(r);  // bit_rate_du_value_minus1
        }
        u(1, r);  // cbr_flag
    }
}

// Steps over hrd_parameters with the common part present. Nothing is stored; it is read only so
// that the VUI fields after it, among them min_spatial_segmentation_idc, come from the right bits.
void h265Hrd(int maxSubLayersMinus1, KXWBitReader* r) {
    int nal = 0;
    int vcl = 0;
    int subPic = 0;
    nal = static_cast<int>(u(1, r));
    vcl = static_cast<int>(u(1, r));
    if (nal || vcl) {
        subPic = static_cast<int>(u(1, r));
        if (subPic) {
            // Sub-picture timing fields, 19 bits together, present only with the sub-picture flag.
            u(8, r);
            u(5, r);
            u(1, r);
            u(5, r);
        }
        u(4, r);  // bit_rate_scale
        u(4, r);  // cpb_size_scale
        if (subPic) {
            u(4, r);  // cpb_size_du_scale
        }
        u(5, r);
        u(5, r);
        u(5, r);
    }
    for (int i = 0; i <= maxSubLayersMinus1; ++i) {
        // A set general flag implies the "within CVS" flag, so the second one is read only when
        // the first is 0. That in turn decides whether an elemental duration or the low-delay flag
        // follows.
        const uint32_t general = u(1, r);
        uint32_t withinCvs = 1;
        if (!general) {
            withinCvs = u(1, r);
        }
        uint32_t lowDelay = 0;
        if (withinCvs) {
            ueMax(2047, r);  // elemental_duration_in_tc_minus1
        } else {
            lowDelay = u(1, r);
        }
        int cpbCnt = 0;
        // The buffer count is left out for low delay; cpbCnt then stays 0, which reads a single
        // entry below.
        if (!lowDelay) {
            cpbCnt = ueMax(31, r);
        }
        if (nal) {
            h265SubLayerHrd(cpbCnt, subPic, r);
        }
        if (vcl) {
            h265SubLayerHrd(cpbCnt, subPic, r);
        }
    }
}

// Walks the whole VUI but keeps only the timing and min_spatial_segmentation_idc. The latter sits
// near the end, so everything before it has to be read with its exact width.
void h265Vui(KXH265ParamSets* s, KXWBitReader* r) {
    // The && matters for the position: the 8-bit aspect ratio code is read only if the flag is
    // set. Code 255 is followed by an explicit 16-bit width and height.
    if (u(1, r) && u(8, r) == 255) {
        u(16, r);
        u(16, r);
    }
    if (u(1, r)) {
        u(1, r);
    }
    if (u(1, r)) {
        u(3, r);
        u(1, r);
        if (u(1, r)) {
            // Colour primaries, transfer characteristics and matrix coefficients, 8 bits each,
            // skipped in one read.
            u(24, r);
        }
    }
    if (u(1, r)) {
        ueMax(5, r);
        ueMax(5, r);
    }
    u(1, r);  // neutral_chroma_indication_flag
    u(1, r);  // field_seq_flag
    u(1, r);  // frame_field_info_present_flag
    if (u(1, r)) {  // default_display_window_flag
        for (int i = 0; i < 4; ++i) {
            ue(r);
        }
    }
    if (u(1, r)) {  // vui_timing_info_present_flag
        s->vui_num_units_in_tick = u(32, r);
        s->vui_time_scale = u(32, r);
        if (u(1, r)) {
            ue(r);  // vui_num_ticks_poc_diff_one_minus1
        }
        if (u(1, r)) {
            // Needs the sub-layer count from the start of the SPS, because the HRD data repeats
            // for each sub-layer.
            h265Hrd(s->sps_max_sub_layers_minus1, r);
        }
    }
    if (u(1, r)) {  // bitstream_restriction_flag
        u(1, r);
        u(1, r);
        u(1, r);
        s->min_spatial_segmentation_idc = ueMax(4095, r);
        // Four limits follow that are not kept: bytes per picture, bits per coding unit, and the
        // horizontal and vertical motion vector lengths.
        ue(r);
        ue(r);
        ue(r);
        ue(r);
    }
}

}  // namespace

// Reads one Exp-Golomb code. The bit reader's ReadUE result is used as the number of leading
// zeros, and that many value bits are then read here. With 2 zeros and value bits 01 the result is
// (4 - 1) + 1 = 4. A null reader gives 0.
uint32_t kx_read_ue(KXWBitReader* reader) {
    if (reader == nullptr) {
        return 0;
    }
    const uint32_t zeros = KXWBitReaderReadUE(reader);
    // 31 zeros is the longest prefix whose value fits: 2^31 - 1 plus at most 2^31 - 1 gives 2^32 -
    // 2. It also leaves room for the + 1 in kx_read_se.
    if (zeros > 31) {
        fail(reader);
        return 0;
    }
    if (KXWBitReaderOverrun(reader)) {
        return 0;
    }
    const uint32_t bits = KXWBitReaderReadBits(static_cast<int>(zeros), reader);
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits);
}

// Maps the unsigned code to alternating signs: 0, 1, 2, 3, 4 become 0, 1, -1, 2, -2. For code 2, k
// is 3, half is 1 and the odd k makes it -1. The 64-bit half keeps the negation in signed
// arithmetic.
int32_t kx_read_se(KXWBitReader* reader) {
    const uint32_t k = kx_read_ue(reader) + 1u;  // 2^n + b
    const int64_t half = static_cast<int64_t>(k / 2);
    return static_cast<int32_t>((k & 1) ? -half : half);
}

// Parses an H.264 SPS from s->reader, which must stand at the NAL header byte. Besides the size
// and frame rate, it stores the field widths and flags that kx_h264_parse_slice_header needs.
// Returns 0 on success.
int32_t kx_h264_parse_sps(KXH264ParamSets* s) {
    if (s == nullptr || !hasData(s->reader)) {
        return KX_H264_NO_DATA;
    }
    KXWBitReader* r = s->reader;
    if (h264Header(s, r) != 7) {
        return KX_H26X_NOT_SPS;
    }
    s->profile_idc = static_cast<int32_t>(u(8, r));
    u(3, r);  // constraint_set0..2_flag
    u(5, r);  // constraint_set3..5_flag and reserved_zero_2bits
    s->level_idc = static_cast<int32_t>(u(8, r));
    s->seq_parameter_set_id = ueMax(31, r);
    // Profiles outside the high group do not send the chroma format; 4:2:0 is implied.
    s->chroma_format_idc = 1;
    if (h264HighProfile(s->profile_idc)) {
        s->chroma_format_idc = ueMax(3, r);
        if (s->chroma_format_idc == 3) {
            s->separate_colour_plane_flag = static_cast<int32_t>(u(1, r));
        }
        s->bit_depth_luma_minus8 = ueMax(6, r);
        s->bit_depth_chroma_minus8 = ueMax(6, r);
        s->qpprime_y_zero_transform_bypass_flag = static_cast<int32_t>(u(1, r));
        s->seq_scaling_matrix_present_flag = static_cast<int32_t>(u(1, r));
        if (s->seq_scaling_matrix_present_flag) {
            for (int i = 0; i < 8; ++i) {
                if (u(1, r)) {
                    h264ScalingList(i < 6 ? 16 : 64, r);
                }
            }
        }
    }
    // Luma samples per chroma sample in each direction, used to turn the cropping offsets into
    // luma samples: 4:2:0 halves both directions, 4:2:2 only the width, 4:4:4 neither.
    switch (s->chroma_format_idc) {
        case 1: s->subWidthC = 2; s->subHeightC = 2; break;
        case 2: s->subWidthC = 2; s->subHeightC = 1; break;
        case 3: s->subWidthC = 1; s->subHeightC = 1; break;
        default: break;
    }
    s->log2_max_frame_num_minus4 = ueMax(12, r);
    // Type 0 sends the low bits of the picture order count in the slices, type 1 uses the cycle of
    // offsets read below, and type 2 needs no further fields.
    s->pic_order_cnt_type = ueMax(2, r);
    if (s->pic_order_cnt_type == 0) {
        s->log2_max_pic_order_cnt_lsb_minus4 = ueMax(12, r);
    } else if (s->pic_order_cnt_type == 1) {
        s->delta_pic_order_always_zero_flag = static_cast<int32_t>(u(1, r));
        s->offset_for_non_ref_pic = se(r);
        s->offset_for_top_to_bottom_field = se(r);
        // The limit of 255 bounds the writes to offset_for_ref_frame in the loop below.
        s->num_ref_frames_in_pic_order_cnt_cycle = ueMax(255, r);
        for (int32_t i = 0; i < s->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
            s->offset_for_ref_frame[i] = se(r);
        }
    }
    s->max_num_ref_frames = static_cast<int32_t>(ue(r));
    s->gaps_in_frame_num_value_allowed_flag = static_cast<int32_t>(u(1, r));
    s->pic_width_in_mbs_minus1 = ueMax(1023, r);
    s->pic_height_in_map_units_minus1 = ueMax(1023, r);
    s->frame_mbs_only_flag = static_cast<int32_t>(u(1, r));
    if (!s->frame_mbs_only_flag) {
        s->mb_adaptive_frame_field_flag = static_cast<int32_t>(u(1, r));
    }
    s->direct_8x8_inference_flag = static_cast<int32_t>(u(1, r));
    s->frame_cropping_flag = static_cast<int32_t>(u(1, r));
    if (s->frame_cropping_flag) {
        s->frame_crop_left_offset = ueMax(8192, r);
        s->frame_crop_right_offset = ueMax(8192, r);
        s->frame_crop_top_offset = ueMax(8192, r);
        s->frame_crop_bottom_offset = ueMax(8192, r);
    }
    s->vui_parameters_present_flag = static_cast<int32_t>(u(1, r));
    if (s->vui_parameters_present_flag) {
        h264Vui(s, r);
    }
    // Checked before anything is derived, so a failed parse leaves width, height and frameRate as
    // they were, although the raw fields may already have changed.
    if (KXWBitReaderOverrun(r)) {
        return KX_H264_NO_DATA;
    }
    // Macroblocks are 16 samples wide and cropping counts in chroma units. For 86 macroblocks in
    // 4:2:0 with a right offset of 5, this is 86 * 16 - 5 * 2 = 1366.
    s->width = (s->pic_width_in_mbs_minus1 + 1) * 16 -
               (s->frame_crop_left_offset + s->frame_crop_right_offset) * s->subWidthC;
    s->height = (s->pic_height_in_map_units_minus1 + 1) * 16 -
                (s->frame_crop_top_offset + s->frame_crop_bottom_offset) * s->subHeightC;
    s->frameRate = 0;
    // The test for a positive tick also avoids a division by zero; without usable timing the frame
    // rate is 0.
    if (s->timing_info_present_flag && s->num_units_in_tick > 0) {
        // An H.264 tick lasts one field, so two make a frame. Both divisions drop the fraction:
        // 60000 / 1001 gives 59, and half of that gives 29.
        s->frameRate = static_cast<int32_t>((s->time_scale / s->num_units_in_tick) / 2);
    }
    return 0;
}

// Parses an H.264 PPS. The flags kept here decide which optional fields kx_h264_parse_slice_header
// expects, so it has to run before the slices that depend on it.
int32_t kx_h264_parse_pps(KXH264ParamSets* s) {
    if (s == nullptr || !hasData(s->reader)) {
        return KX_H264_NO_DATA;
    }
    KXWBitReader* r = s->reader;
    if (h264Header(s, r) != 8) {
        return KX_H264_NOT_PPS;
    }
    s->pic_parameter_set_id = ueMax(255, r);
    s->pps_seq_parameter_set_id = ueMax(31, r);
    s->entropy_coding_mode_flag = static_cast<int32_t>(u(1, r));
    s->bottom_field_pic_order_in_frame_present_flag = static_cast<int32_t>(u(1, r));
    s->num_slice_groups_minus1 = ueMax(7, r);
    if (s->num_slice_groups_minus1 > 0) {
        s->slice_group_map_type = ueMax(6, r);
    }
    s->num_ref_idx_l0_default_active_minus1 = ueMax(31, r);
    s->num_ref_idx_l1_default_active_minus1 = ueMax(31, r);
    s->weighted_pred_flag = static_cast<int32_t>(u(1, r));
    s->weighted_bipred_idc = static_cast<int32_t>(u(2, r));
    s->pic_init_qp_minus26 = se(r);
    s->pic_init_qs_minus26 = se(r);
    s->chroma_qp_index_offset = se(r);
    s->deblocking_filter_control_present_flag = static_cast<int32_t>(u(1, r));
    s->constrained_intra_pred_flag = static_cast<int32_t>(u(1, r));
    s->redundant_pic_cnt_present_flag = static_cast<int32_t>(u(1, r));
    return KXWBitReaderOverrun(r) ? KX_H264_NO_DATA : 0;
}

// Walks an H.264 slice header to reach the QP delta and the deblocking fields. Nearly every step
// depends on an SPS or PPS field already in s, so both must have been parsed; the order of reads
// is the order in the stream and cannot be changed.
int32_t kx_h264_parse_slice_header(KXH264ParamSets* s) {
    if (s == nullptr || !hasData(s->reader)) {
        return KX_H264_NO_DATA;
    }
    KXWBitReader* r = s->reader;
    h264Header(s, r);
    s->first_mb_in_slice = static_cast<int32_t>(ue(r));
    s->slice_type = ueMax(9, r);
    // Types 5 to 9 repeat 0 to 4 with the promise that all slices of the picture share the type,
    // so 7 and 2 are both I.
    const int32_t st = s->slice_type % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
    s->slice_pps_id = ueMax(255, r);
    if (s->separate_colour_plane_flag) {
        s->colour_plane_id = static_cast<int32_t>(u(2, r));
    }
    // The width comes from the SPS: a stored 0 means 4 bits and the maximum of 12 means 16.
    s->frame_num = static_cast<int32_t>(u(s->log2_max_frame_num_minus4 + 4, r));
    if (!s->frame_mbs_only_flag) {
        s->field_pic_flag = static_cast<int32_t>(u(1, r));
        if (s->field_pic_flag) {
            s->bottom_field_flag = static_cast<int32_t>(u(1, r));
        }
    }
    if (s->nal_unit_type == 5) {
        s->idr_pic_id = ueMax(65535, r);
    }
    if (s->pic_order_cnt_type == 0) {
        s->pic_order_cnt_lsb =
            static_cast<int32_t>(u(s->log2_max_pic_order_cnt_lsb_minus4 + 4, r));
        // The bottom field offset exists only for a whole frame; a slice of a single field has no
        // second field to describe.
        if (s->bottom_field_pic_order_in_frame_present_flag && !s->field_pic_flag) {
            s->delta_pic_order_cnt_bottom = se(r);
        }
    }
    if (s->pic_order_cnt_type == 1 && !s->delta_pic_order_always_zero_flag) {
        s->delta_pic_order_cnt[0] = se(r);
        if (s->bottom_field_pic_order_in_frame_present_flag && !s->field_pic_flag) {
            s->delta_pic_order_cnt[1] = se(r);
        }
    }
    if (s->redundant_pic_cnt_present_flag) {
        s->redundant_pic_cnt = ueMax(127, r);
    }
    if (st == 1) {
        s->direct_spatial_mv_pred_flag = static_cast<int32_t>(u(1, r));
    }
    // The PPS defaults go in first so that the counts are set even when the slice has no override.
    // h264PredWeightTable uses them as loop bounds.
    s->num_ref_idx_l0_active_minus1 = s->num_ref_idx_l0_default_active_minus1;
    s->num_ref_idx_l1_active_minus1 = s->num_ref_idx_l1_default_active_minus1;
    if (st == 0 || st == 1 || st == 3) {
        s->num_ref_idx_active_override_flag = static_cast<int32_t>(u(1, r));
        if (s->num_ref_idx_active_override_flag) {
            s->num_ref_idx_l0_active_minus1 = ueMax(31, r);
            // Only B slices have a second list, so a P or SP override replaces just the first
            // count.
            if (st == 1) {
                s->num_ref_idx_l1_active_minus1 = ueMax(31, r);
            }
        }
    }
    if (st != 2 && st != 4) {
        h264RefPicListModification(r);
        if (st == 1) {
            h264RefPicListModification(r);
        }
    }
    // Explicit weights exist for P and SP slices when the PPS flag is set, and for B slices only
    // in mode 1; the other bi-prediction modes send no table.
    if ((s->weighted_pred_flag && (st == 0 || st == 3)) ||
        (s->weighted_bipred_idc == 1 && st == 1)) {
        h264PredWeightTable(s, st, r);
    }
    if (s->nal_ref_idc != 0) {
        h264DecRefPicMarking(s, r);
    }
    if (s->entropy_coding_mode_flag && st != 2 && st != 4) {
        s->cabac_init_idc = ueMax(2, r);
    }
    s->slice_qp_delta = se(r);
    if (st == 3 || st == 4) {
        if (st == 3) {
            s->sp_for_switch_flag = static_cast<int32_t>(u(1, r));
        }
        s->slice_qs_delta = se(r);
    }
    if (s->deblocking_filter_control_present_flag) {
        s->disable_deblocking_filter_idc = ueMax(2, r);
        // 1 switches the deblocking filter off, in which case no offsets are sent.
        if (s->disable_deblocking_filter_idc != 1) {
            s->slice_alpha_c0_offset_div2 = se(r);
            s->slice_beta_offset_div2 = se(r);
        }
    }
    return KXWBitReaderOverrun(r) ? KX_H264_NO_DATA : 0;
}

// Parses an H.265 SPS from s->reader, starting at the two-byte NAL header. It also fills the
// reference set counts and block sizes that the slice parser needs, then derives the cropped size
// and frame rate. Returns 0 on success.
int32_t kx_h265_parse_sps(KXH265ParamSets* s) {
    if (s == nullptr || !hasData(s->reader)) {
        return KX_H265_NO_DATA;
    }
    KXWBitReader* r = s->reader;
    if (h265Header(s, r) != 33) {
        return KX_H26X_NOT_SPS;
    }
    s->sps_video_parameter_set_id = static_cast<int32_t>(u(4, r));
    s->sps_max_sub_layers_minus1 = static_cast<int32_t>(u(3, r));
    // The 3-bit field can hold 7, which is not a legal value. Stopping here keeps the sub-layer
    // loops in h265ProfileTierLevel and h265Hrd within their limits.
    if (s->sps_max_sub_layers_minus1 > 6) {
        return KX_H265_NO_DATA;
    }
    s->sps_temporal_id_nesting_flag = static_cast<int32_t>(u(1, r));
    h265ProfileTierLevel(s, s->sps_max_sub_layers_minus1, r);
    s->sps_seq_parameter_set_id = ueMax(15, r);
    s->chroma_format_idc = ueMax(3, r);
    if (s->chroma_format_idc == 3) {
        s->separate_colour_plane_flag = static_cast<int32_t>(u(1, r));
    }
    s->pic_width_in_luma_samples = ueMax(16888, r);
    s->pic_height_in_luma_samples = ueMax(16888, r);
    s->conformance_window_flag = static_cast<int32_t>(u(1, r));
    if (s->conformance_window_flag) {
        s->conf_win_left_offset = ueMax(16888, r);
        s->conf_win_right_offset = ueMax(16888, r);
        s->conf_win_top_offset = ueMax(16888, r);
        s->conf_win_bottom_offset = ueMax(16888, r);
    }
    s->bit_depth_luma_minus8 = ueMax(8, r);
    s->bit_depth_chroma_minus8 = ueMax(8, r);
    s->log2_max_pic_order_cnt_lsb_minus4 = ueMax(12, r);
    s->sps_sub_layer_ordering_info_present_flag = static_cast<int32_t>(u(1, r));
    // Without the flag only one set of values is sent, for the highest sub-layer, so the loop
    // starts at its last index and runs once.
    for (int i = s->sps_sub_layer_ordering_info_present_flag ? 0 : s->sps_max_sub_layers_minus1;
         i <= s->sps_max_sub_layers_minus1; ++i) {
        ue(r);  // sps_max_dec_pic_buffering_minus1
        ue(r);  // sps_max_num_reorder_pics
        ue(r);  // sps_max_latency_increase_plus1
    }
    // Both block size values are limited to 3, so the slice parser's log2 of the coding tree block
    // is at most 3 + 3 + 3 = 9.
    s->log2_min_luma_coding_block_size_minus3 = ueMax(3, r);
    s->log2_diff_max_min_luma_coding_block_size = ueMax(3, r);
    s->log2_min_luma_transform_block_size_minus2 = ueMax(3, r);
    s->log2_diff_max_min_luma_transform_block_size = ueMax(3, r);
    s->max_transform_hierarchy_depth_inter = ueMax(4, r);
    s->max_transform_hierarchy_depth_intra = ueMax(4, r);
    s->scaling_list_enabled_flag = static_cast<int32_t>(u(1, r));
    // The second flag tells whether lists are sent; it is read only if scaling lists are enabled,
    // and without it default lists apply and no data follows.
    if (s->scaling_list_enabled_flag && u(1, r)) {
        h265ScalingListData(r);
    }
    s->amp_enabled_flag = static_cast<int32_t>(u(1, r));
    s->sample_adaptive_offset_enabled_flag = static_cast<int32_t>(u(1, r));
    s->pcm_enabled_flag = static_cast<int32_t>(u(1, r));
    if (s->pcm_enabled_flag) {
        // PCM settings: luma and chroma bit depths, the smallest block size, the size range and
        // the loop filter flag.
        u(4, r);
        u(4, r);
        ue(r);
        ue(r);
        u(1, r);
    }
    s->num_short_term_ref_pic_sets = ueMax(64, r);
    // Sets must be read in rising order, as a set may be predicted from the one before it.
    // Stopping at an overrun avoids up to 64 rounds over exhausted data.
    for (int i = 0; i < s->num_short_term_ref_pic_sets && !KXWBitReaderOverrun(r); ++i) {
        h265StRefPicSet(s, i, r);
    }
    s->long_term_ref_pics_present_flag = static_cast<int32_t>(u(1, r));
    if (s->long_term_ref_pics_present_flag) {
        s->num_long_term_ref_pics_sps = ueMax(32, r);
        for (int i = 0; i < s->num_long_term_ref_pics_sps; ++i) {
            // Each long-term entry is a picture order count low part, as wide as the one in slice
            // headers, and a used flag.
            u(s->log2_max_pic_order_cnt_lsb_minus4 + 4, r);
            u(1, r);
        }
    }
    s->sps_temporal_mvp_enabled_flag = static_cast<int32_t>(u(1, r));
    s->strong_intra_smoothing_enabled_flag = static_cast<int32_t>(u(1, r));
    s->vui_parameters_present_flag = static_cast<int32_t>(u(1, r));
    if (s->vui_parameters_present_flag) {
        h265Vui(s, r);
    }
    if (KXWBitReaderOverrun(r)) {
        return KX_H265_NO_DATA;
    }
    const int32_t subWidthC = s->chroma_format_idc < 3 ? 2 : 1;
    const int32_t subHeightC = s->chroma_format_idc < 2 ? 2 : 1;
    s->width = s->pic_width_in_luma_samples -
               (s->conf_win_left_offset + s->conf_win_right_offset) * subWidthC;
    // The offsets count chroma units: a coded height of 1088 in 4:2:0 with a bottom offset of 4
    // gives 1088 - 4 * 2 = 1080.
    s->height = s->pic_height_in_luma_samples -
                (s->conf_win_top_offset + s->conf_win_bottom_offset) * subHeightC;
    // H.265 ticks count whole pictures, so there is no halving as in the H.264 parser. The
    // fraction is dropped: 60000 / 1001 gives 59. A tick of 0 gives a rate of 0.
    s->frameRate = s->vui_num_units_in_tick > 0
                       ? static_cast<int32_t>(s->vui_time_scale / s->vui_num_units_in_tick)
                       : 0;
    s->chromaFormat = s->chroma_format_idc;
    // Both depth fields receive the value above 8 and not the depth itself: 10-bit video is stored
    // as 2.
    s->lumaBitDepth = s->bit_depth_luma_minus8;
    s->chromaBitDepth = s->bit_depth_chroma_minus8;
    s->minSpatialSegmentation = s->min_spatial_segmentation_idc;
    return 0;
}

// Parses an H.265 PPS. Its flags control which fields kx_h265_parse_slice_header reads, down to
// the number of extra bits near the start of the header.
int32_t kx_h265_parse_pps(KXH265ParamSets* s) {
    if (s == nullptr || !hasData(s->reader)) {
        return KX_H265_NO_DATA;
    }
    KXWBitReader* r = s->reader;
    h265Header(s, r);
    s->pps_pic_parameter_set_id = ueMax(63, r);
    s->pps_seq_parameter_set_id = ueMax(15, r);
    s->dependent_slice_segments_enabled_flag = static_cast<int32_t>(u(1, r));
    s->output_flag_present_flag = static_cast<int32_t>(u(1, r));
    s->num_extra_slice_header_bits = static_cast<int32_t>(u(3, r));
    s->sign_data_hiding_enabled_flag = static_cast<int32_t>(u(1, r));
    s->cabac_init_present_flag = static_cast<int32_t>(u(1, r));
    s->num_ref_idx_l0_default_active_minus1 = ueMax(14, r);
    s->num_ref_idx_l1_default_active_minus1 = ueMax(14, r);
    s->init_qp_minus26 = se(r);
    s->constrained_intra_pred_flag = static_cast<int32_t>(u(1, r));
    s->transform_skip_enabled_flag = static_cast<int32_t>(u(1, r));
    s->cu_qp_delta_enabled_flag = static_cast<int32_t>(u(1, r));
    if (s->cu_qp_delta_enabled_flag) {
        s->diff_cu_qp_delta_depth = ueMax(3, r);
    }
    s->pps_cb_qp_offset = se(r);
    s->pps_cr_qp_offset = se(r);
    s->pps_slice_chroma_qp_offsets_present_flag = static_cast<int32_t>(u(1, r));
    s->weighted_pred_flag = static_cast<int32_t>(u(1, r));
    s->weighted_bipred_flag = static_cast<int32_t>(u(1, r));
    s->transquant_bypass_enabled_flag = static_cast<int32_t>(u(1, r));
    s->tiles_enabled_flag = static_cast<int32_t>(u(1, r));
    s->entropy_coding_sync_enabled_flag = static_cast<int32_t>(u(1, r));
    if (s->tiles_enabled_flag) {
        // The tile layout, so that the fields after it are read from their own bits.
        const int32_t columns = ueMax(19, r);
        const int32_t rows = ueMax(21, r);
        // With uneven spacing the stream gives the size of each tile column and row except the
        // last, which takes what is left. Since both counts are "minus1" values, 3 columns and 2
        // rows give 2 + 1 = 3 sizes.
        if (!u(1, r)) {  // uniform_spacing_flag
            for (int32_t i = 0; i < columns + rows; ++i) {
                ue(r);
            }
        }
        u(1, r);  // loop_filter_across_tiles_enabled_flag
    }
    s->pps_loop_filter_across_slices_enabled_flag = static_cast<int32_t>(u(1, r));
    s->deblocking_filter_control_present_flag = static_cast<int32_t>(u(1, r));
    if (s->deblocking_filter_control_present_flag) {
        s->deblocking_filter_override_enabled_flag = static_cast<int32_t>(u(1, r));
        s->pps_deblocking_filter_disabled_flag = static_cast<int32_t>(u(1, r));
        // The two offsets are sent only while the deblocking filter stays on.
        if (!s->pps_deblocking_filter_disabled_flag) {
            s->pps_beta_offset_div2 = se(r);
            s->pps_tc_offset_div2 = se(r);
        }
    }
    s->pps_scaling_list_data_present_flag = static_cast<int32_t>(u(1, r));
    s->lists_modification_present_flag = static_cast<int32_t>(u(1, r));
    s->log2_parallel_merge_level_minus2 = static_cast<int32_t>(ue(r));
    s->slice_segment_header_extension_present_flag = static_cast<int32_t>(u(1, r));
    s->pps_extension_present_flag = static_cast<int32_t>(u(1, r));
    if (s->pps_extension_present_flag) {
        u(4, r);  // range, multilayer, 3D and SCC extension flags
        u(4, r);  // pps_extension_4bits
    }
    return KXWBitReaderOverrun(r) ? KX_H265_NO_DATA : 0;
}

// Walks an H.265 slice segment header up to slice_qp_delta and stops there. It depends on the SPS
// and PPS fields in s for widths, presence and list lengths, so those have to be parsed before it.
int32_t kx_h265_parse_slice_header(KXH265ParamSets* s) {
    if (s == nullptr || !hasData(s->reader)) {
        return KX_H265_NO_DATA;
    }
    KXWBitReader* r = s->reader;
    const int32_t type = h265Header(s, r);
    s->first_slice_segment_in_pic_flag = static_cast<int32_t>(u(1, r));
    // Types 16 to 23 are the random access pictures, which alone carry this flag.
    if (type >= 16 && type <= 23) {
        s->no_output_of_prior_pics_flag = static_cast<int32_t>(u(1, r));
    }
    s->slice_pic_parameter_set_id = ueMax(63, r);
    // Cleared explicitly because the flag is not always in the stream, and a 1 left from an
    // earlier slice would end this header too soon.
    s->dependent_slice_segment_flag = 0;
    if (!s->first_slice_segment_in_pic_flag) {
        if (s->dependent_slice_segments_enabled_flag) {
            s->dependent_slice_segment_flag = static_cast<int32_t>(u(1, r));
        }
        const int32_t log2Ctb = s->log2_min_luma_coding_block_size_minus3 + 3 +
                                s->log2_diff_max_min_luma_coding_block_size;
        const int32_t ctb = 1 << log2Ctb;
        // Picture size in coding tree blocks, rounded up in each direction; the address field is
        // just wide enough for that count. 1920x1080 with 64-sample blocks gives 30 * 17 = 510
        // blocks and so 9 bits.
        const uint32_t ctbs = static_cast<uint32_t>((s->pic_width_in_luma_samples + ctb - 1) / ctb) *
                              static_cast<uint32_t>((s->pic_height_in_luma_samples + ctb - 1) / ctb);
        s->slice_segment_address = static_cast<int32_t>(u(ceilLog2(ctbs), r));
    }
    // A dependent segment takes the remaining fields from the slice before it, so its header holds
    // none of them and slice_qp_delta is left untouched.
    if (s->dependent_slice_segment_flag) {
        return KXWBitReaderOverrun(r) ? KX_H265_NO_DATA : 0;
    }
    u(s->num_extra_slice_header_bits, r);
    s->slice_type = ueMax(2, r);  // 0 B, 1 P, 2 I
    if (s->output_flag_present_flag) {
        u(1, r);  // pic_output_flag
    }
    if (s->separate_colour_plane_flag) {
        u(2, r);  // colour_plane_id
    }
    int32_t picTotalCurr = 0;
    int32_t temporalMvp = 0;
    // IDR pictures (19 and 20) use no earlier pictures, so the picture order count and reference
    // sets are absent.
    if (type != 19 && type != 20) {
        u(s->log2_max_pic_order_cnt_lsb_minus4 + 4, r);  // slice_pic_order_cnt_lsb
        int32_t set = 0;
        if (!u(1, r)) {  // short_term_ref_pic_set_sps_flag
            // A set coded in the slice goes to the slot after the last SPS set. That index is also
            // how h265StRefPicSet recognises a slice set and reads its reference distance.
            set = s->num_short_term_ref_pic_sets;
            h265StRefPicSet(s, set, r);
        } else if (s->num_short_term_ref_pic_sets > 1) {
            // The index can hold more than the number of sets: 3 sets take 2 bits, so a 3 can be
            // read and must be refused before it is used as an array index. With a single set
            // nothing is coded and index 0 stands.
            set = static_cast<int32_t>(u(ceilLog2(static_cast<uint32_t>(s->num_short_term_ref_pic_sets)), r));
            if (set >= s->num_short_term_ref_pic_sets) {
                fail(r);
                set = 0;
            }
        }
        picTotalCurr = s->numUsedByCurr[set];
        if (s->long_term_ref_pics_present_flag) {
            int32_t ltSps = 0;
            if (s->num_long_term_ref_pics_sps > 0) {
                ltSps = ueMax(static_cast<uint32_t>(s->num_long_term_ref_pics_sps), r);
            }
            const int32_t ltPics = ueMax(32, r);
            for (int32_t i = 0; i < ltSps + ltPics; ++i) {
                if (i < ltSps) {
                    if (s->num_long_term_ref_pics_sps > 1) {
                        u(ceilLog2(static_cast<uint32_t>(s->num_long_term_ref_pics_sps)), r);
                    }
                } else {
                    u(s->log2_max_pic_order_cnt_lsb_minus4 + 4, r);
                    picTotalCurr += static_cast<int32_t>(u(1, r));
                }
                // A set flag is followed by the upper part of the picture order count, as a
                // variable-length code.
                if (u(1, r)) {  // delta_poc_msb_present_flag
                    ue(r);
                }
            }
        }
        if (s->sps_temporal_mvp_enabled_flag) {
            temporalMvp = static_cast<int32_t>(u(1, r));
        }
    }
    if (s->sample_adaptive_offset_enabled_flag) {
        u(1, r);
        // The chroma flag is present only if chroma is coded together with luma.
        if (!s->separate_colour_plane_flag && s->chroma_format_idc != 0) {
            u(1, r);
        }
    }
    if (s->slice_type != 2) {
        // The defaults come from the PPS and are "minus1" counts. They stay local, so an override
        // in one slice does not reach the next.
        int32_t l0 = s->num_ref_idx_l0_default_active_minus1;
        int32_t l1 = s->num_ref_idx_l1_default_active_minus1;
        if (u(1, r)) {
            l0 = ueMax(14, r);
            if (s->slice_type == 0) {
                l1 = ueMax(14, r);
            }
        }
        if (s->lists_modification_present_flag && picTotalCurr > 1) {
            const int bits = ceilLog2(static_cast<uint32_t>(picTotalCurr));
            if (u(1, r)) {
                for (int32_t i = 0; i <= l0; ++i) {
                    u(bits, r);
                }
            }
            if (s->slice_type == 0 && u(1, r)) {
                for (int32_t i = 0; i <= l1; ++i) {
                    u(bits, r);
                }
            }
        }
        if (s->slice_type == 0) {
            u(1, r);  // mvd_l1_zero_flag
        }
        if (s->cabac_init_present_flag) {
            u(1, r);
        }
        if (temporalMvp) {
            // P slices have only list 0, so the choice is implied and not read.
            uint32_t fromL0 = 1;
            if (s->slice_type == 0) {
                fromL0 = u(1, r);
            }
            // The index is sent only if the chosen list has more than one picture, that is, if its
            // "minus1" count is above 0.
            if ((fromL0 && l0 > 0) || (!fromL0 && l1 > 0)) {
                ue(r);  // collocated_ref_idx
            }
        }
        if ((s->weighted_pred_flag && s->slice_type == 1) ||
            (s->weighted_bipred_flag && s->slice_type == 0)) {
            const bool chroma = !s->separate_colour_plane_flag && s->chroma_format_idc != 0;
            ueMax(7, r);  // luma_log2_weight_denom
            if (chroma) {
                se(r);  // delta_chroma_log2_weight_denom
            }
            const int lists = s->slice_type == 0 ? 2 : 1;
            for (int list = 0; list < lists; ++list) {
                const int32_t n = list == 0 ? l0 : l1;
                // Unlike H.264, the flags for a whole list come first, luma then chroma, and the
                // weights follow. The flags are therefore collected in bit masks; the counts are
                // at most 14, so entry i always has a bit.
                uint32_t lumaFlags = 0;
                uint32_t chromaFlags = 0;
                for (int32_t i = 0; i <= n; ++i) {
                    lumaFlags |= u(1, r) << i;
                }
                if (chroma) {
                    for (int32_t i = 0; i <= n; ++i) {
                        chromaFlags |= u(1, r) << i;
                    }
                }
                for (int32_t i = 0; i <= n; ++i) {
                    if (lumaFlags & (1u << i)) {
                        se(r);
                        se(r);
                    }
                    if (chromaFlags & (1u << i)) {
                        for (int j = 0; j < 4; ++j) {
                            se(r);
                        }
                    }
                }
            }
        }
        ueMax(4, r);  // five_minus_max_num_merge_cand
    }
    s->slice_qp_delta = se(r);
    return KXWBitReaderOverrun(r) ? KX_H265_NO_DATA : 0;
}

// Parses one H.264 NAL that starts at its header byte. The caller supplies the type, the work
// buffer for the unescaped bytes and the reader. A type with no parser here returns 0, so other
// NALs pass without an error.
int32_t kx_h264_parse_nal(const uint8_t* data, int32_t length, int32_t type, uint8_t* work,
                          KXWBitReader* reader, KXH264ParamSets* sets) {
    if (data == nullptr || work == nullptr || reader == nullptr || sets == nullptr || length <= 0) {
        return KX_H264_NO_DATA;
    }
    // Unescaping comes first because the inserted emulation prevention bytes are not part of the
    // syntax and would shift the fields behind them.
    const int32_t n = kx_nal_unescape(work, data, length);
    KXWBitReaderInit(work, n, reader);
    // The parsers take their input from sets->reader, so it has to be set before the switch.
    sets->reader = reader;
    switch (type) {
        case 1: case 5: return kx_h264_parse_slice_header(sets);
        case 7: return kx_h264_parse_sps(sets);
        case 8: return kx_h264_parse_pps(sets);
        default: return 0;
    }
}

// H.265 counterpart of kx_h264_parse_nal, with the same buffer and reader rules. Types other than
// 1, 19, 33 and 34 return 0 and leave the parsed fields alone.
int32_t kx_h265_parse_nal(const uint8_t* data, int32_t length, int32_t type, uint8_t* work,
                          KXWBitReader* reader, KXH265ParamSets* sets) {
    if (data == nullptr || work == nullptr || reader == nullptr || sets == nullptr || length <= 0) {
        return KX_H265_NO_DATA;
    }
    const int32_t n = kx_nal_unescape(work, data, length);
    KXWBitReaderInit(work, n, reader);
    sets->reader = reader;
    switch (type) {
        case 1: case 19: return kx_h265_parse_slice_header(sets);
        case 33: return kx_h265_parse_sps(sets);
        case 34: return kx_h265_parse_pps(sets);
        default: return 0;
    }
}

namespace {

// Shared body of both scan functions; split and parse must belong to the same codec as Sets.
// Returns what split returned, or -1 for bad arguments or a failed split. The NALs run in the
// order split lists them, so an SPS or PPS in the frame takes effect for the slices after it.
template <typename Sets, typename Split, typename Parse>
int32_t scanSliceQp(const uint8_t* frame, int32_t length, int splitAll, int32_t* count,
                    int32_t* offsets, int32_t* lengths, int32_t* types, int32_t* qpDeltas,
                    int32_t capacity, Sets* sets, Split split, Parse parse) {
    if (frame == nullptr || length <= 0 || qpDeltas == nullptr || sets == nullptr) {
        return -1;
    }
    const int32_t total = split(frame, length, splitAll, count, offsets, lengths, types, capacity);
    if (total < 0) {
        return -1;
    }
    int32_t biggest = 0;
    for (int32_t i = 0; i < *count; ++i) {
        biggest = lengths[i] > biggest ? lengths[i] : biggest;
    }
    // One buffer, sized for the longest NAL, serves all of them. The extra byte keeps the vector
    // from being empty, so data() gives a real pointer even if no NAL has a length.
    std::vector<uint8_t> work(static_cast<size_t>(biggest) + 1);
    KXWBitReader reader{};
    for (int32_t i = 0; i < *count; ++i) {
        // Reset for each NAL, since sets still holds the value of the slice before. Entries that
        // are not slices, dependent segments and headers that end early thus report 0.
        sets->slice_qp_delta = 0;
        // The parse result is not looked at: a NAL that fails does not stop the scan, and the rest
        // still get their entries.
        parse(frame + offsets[i], lengths[i], types[i], work.data(), &reader, sets);
        qpDeltas[i] = sets->slice_qp_delta;
    }
    return total;
}

}  // namespace

// Fills qpDeltas with one entry per listed NAL, at the same index as offsets, lengths and types.
// sets is kept by the caller, so parameter sets from an earlier frame still serve a frame that has
// none.
int32_t kx_h264_scan_slice_qp(const uint8_t* frame, int32_t length, int splitAll, int32_t* count,
                              int32_t* offsets, int32_t* lengths, int32_t* types,
                              int32_t* qpDeltas, int32_t capacity, KXH264ParamSets* sets) {
    return scanSliceQp(frame, length, splitAll, count, offsets, lengths, types, qpDeltas, capacity,
                       sets, kx_h264_split_nals, kx_h264_parse_nal);
}

int32_t kx_h265_scan_slice_qp(const uint8_t* frame, int32_t length, int splitAll, int32_t* count,
                              int32_t* offsets, int32_t* lengths, int32_t* types,
                              int32_t* qpDeltas, int32_t capacity, KXH265ParamSets* sets) {
    return scanSliceQp(frame, length, splitAll, count, offsets, lengths, types, qpDeltas, capacity,
                       sets, kx_h265_split_nals, kx_h265_parse_nal);
}
