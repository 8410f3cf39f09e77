#pragma once

#include <cstdint>
#include <vector>

#include "tests/bitstream/bit_writer.h"

// Parameter sets built field by field, for the reader tests and as mutation seeds.
namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct H264SpsFields {
    int profile = 66;
    int chromaFormat = 1;  // written only for the high profiles
    uint32_t widthMbs = 120;
    uint32_t heightMapUnits = 68;
    uint32_t cropBottom = 4;
    int pocType = 0;
    uint32_t refFramesInCycle = 0;
    bool timing = true;
    uint32_t unitsInTick = 1;
    uint32_t timeScale = 50;
};

// An H.264 SPS NAL unit (header byte 0x67) with a VUI that carries only the timing.
inline Bytes h264Sps(const H264SpsFields& f) {
    BitWriter w;
    w.bits(8, 0x67);
    w.bits(8, static_cast<uint64_t>(f.profile));
    w.bits(8, 0);   // constraint flags and reserved bits
    w.bits(8, 40);  // level_idc
    w.ue(0);        // seq_parameter_set_id
    if (f.profile == 100) {
        w.ue(static_cast<uint32_t>(f.chromaFormat));
        w.ue(0);
        w.ue(0);
        w.bit(0);
        w.bit(0);
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(static_cast<uint32_t>(f.pocType));
    if (f.pocType == 0) {
        w.ue(2);
    } else if (f.pocType == 1) {
        w.bit(0);
        w.se(-1);
        w.se(2);
        w.ue(f.refFramesInCycle);
        for (uint32_t i = 0; i < f.refFramesInCycle; ++i) {
            w.se(static_cast<int32_t>(i % 7) - 3);
        }
    }
    w.ue(4);  // max_num_ref_frames
    w.bit(0);
    w.ue(f.widthMbs - 1);
    w.ue(f.heightMapUnits - 1);
    w.bit(1);  // frame_mbs_only_flag
    w.bit(1);  // direct_8x8_inference_flag
    w.bit(f.cropBottom != 0);
    if (f.cropBottom != 0) {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(f.cropBottom);
    }
    w.bit(1);  // vui_parameters_present_flag
    w.bit(0);  // aspect ratio
    w.bit(0);  // overscan
    w.bit(0);  // video signal type
    w.bit(0);  // chroma location
    w.bit(f.timing);
    if (f.timing) {
        w.bits(32, f.unitsInTick);
        w.bits(32, f.timeScale);
        w.bit(1);
    }
    return w.finish();
}

struct H265SpsFields {
    int profile = 1;
    uint32_t compatibility = 0x60000000;
    uint32_t width = 1928;
    uint32_t height = 1088;
    uint32_t confRight = 4;
    uint32_t confBottom = 4;
    uint32_t unitsInTick = 1;
    uint32_t timeScale = 50;
    uint32_t minSpatialSegmentation = 0;
};

// An H.265 SPS NAL unit (header 42 01), one sub-layer, two short-term sets (the second one
// predicted from the first), a VUI with timing and a bitstream restriction.
inline Bytes h265Sps(const H265SpsFields& f) {
    BitWriter w;
    w.bits(16, 0x4201);
    w.bits(4, 0);  // sps_video_parameter_set_id
    w.bits(3, 0);  // sps_max_sub_layers_minus1
    w.bit(1);
    w.bits(2, 0);
    w.bit(0);
    w.bits(5, static_cast<uint64_t>(f.profile));
    w.bits(32, f.compatibility);
    w.bits(4, 0b1001);
    if (f.profile == 4) {
        w.bits(9, 0x1FF);  // range-extension constraint flags
        w.bits(34, 0);
    } else {
        w.bits(43, 0);
    }
    w.bit(0);
    w.bits(8, 120);  // general_level_idc
    w.ue(0);         // sps_seq_parameter_set_id
    w.ue(1);         // chroma_format_idc
    w.ue(f.width);
    w.ue(f.height);
    w.bit(1);
    w.ue(0);
    w.ue(f.confRight);
    w.ue(0);
    w.ue(f.confBottom);
    w.ue(2);  // bit_depth_luma_minus8
    w.ue(2);  // bit_depth_chroma_minus8
    w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4
    w.bit(1);
    w.ue(4);
    w.ue(2);
    w.ue(0);
    w.ue(0);  // log2_min_luma_coding_block_size_minus3
    w.ue(3);
    w.ue(0);
    w.ue(3);
    w.ue(1);
    w.ue(1);
    w.bit(0);  // scaling_list_enabled_flag
    w.bit(1);  // amp
    w.bit(1);  // sample_adaptive_offset_enabled_flag
    w.bit(0);  // pcm
    w.ue(2);   // num_short_term_ref_pic_sets
    w.ue(2);   // set 0: two negative pictures
    w.ue(0);
    w.ue(0);
    w.bit(1);
    w.ue(1);
    w.bit(1);
    w.bit(1);  // set 1: predicted
    w.bit(0);
    w.ue(0);
    for (int j = 0; j <= 2; ++j) {
        w.bit(1);
    }
    w.bit(0);  // long_term_ref_pics_present_flag
    w.bit(1);  // sps_temporal_mvp_enabled_flag
    w.bit(1);
    w.bit(1);  // vui_parameters_present_flag
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);  // default_display_window_flag
    w.bit(1);  // vui_timing_info_present_flag
    w.bits(32, f.unitsInTick);
    w.bits(32, f.timeScale);
    w.bit(0);
    w.bit(0);  // vui_hrd_parameters_present_flag
    w.bit(1);  // bitstream_restriction_flag
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.ue(f.minSpatialSegmentation);
    w.ue(2);
    w.ue(1);
    w.ue(15);
    w.ue(15);
    w.bit(0);  // sps_extension_present_flag
    return w.finish();
}

}  // namespace fixtures
