#pragma once

#include <cstdint>

struct KXWBitReader;

// Readers of H.264 and H.265 parameter sets and slice headers. Each takes the whole NAL unit,
// header included and emulation-prevention bytes removed, through the record's bit reader.
//
// Parameter sets come from cameras: a reader that runs past the end of the unit, meets an
// Exp-Golomb code with more than 31 leading zeros or a count beyond the standard's limit stops
// and returns its no-data code (-102 for H.264, -101 for H.265); the record's fields are then
// not to be used.

constexpr int32_t KX_H26X_NOT_SPS = -100;
constexpr int32_t KX_H264_NOT_PPS = -101;
constexpr int32_t KX_H264_NO_DATA = -102;
constexpr int32_t KX_H265_NO_DATA = -101;

// Unsigned and signed Exp-Golomb codes. A code with more than 31 leading zeros (or one cut by
// the end of the data) sets the reader's overrun flag and gives 0.
uint32_t kx_read_ue(KXWBitReader* reader);
int32_t kx_read_se(KXWBitReader* reader);

struct KXH264ParamSets {
    KXWBitReader* reader;
    // Derived from the SPS.
    int32_t width;
    int32_t height;
    int32_t frameRate;
    int32_t subWidthC;
    int32_t subHeightC;
    // NAL header of the last unit read.
    int32_t nal_ref_idc;
    int32_t nal_unit_type;
    // SPS.
    int32_t profile_idc;
    int32_t level_idc;
    int32_t seq_parameter_set_id;
    int32_t chroma_format_idc;
    int32_t separate_colour_plane_flag;
    int32_t bit_depth_luma_minus8;
    int32_t bit_depth_chroma_minus8;
    int32_t qpprime_y_zero_transform_bypass_flag;
    int32_t seq_scaling_matrix_present_flag;
    int32_t log2_max_frame_num_minus4;
    int32_t pic_order_cnt_type;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
    int32_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[256];
    int32_t max_num_ref_frames;
    int32_t gaps_in_frame_num_value_allowed_flag;
    int32_t pic_width_in_mbs_minus1;
    int32_t pic_height_in_map_units_minus1;
    int32_t frame_mbs_only_flag;
    int32_t mb_adaptive_frame_field_flag;
    int32_t direct_8x8_inference_flag;
    int32_t frame_cropping_flag;
    int32_t frame_crop_left_offset;
    int32_t frame_crop_right_offset;
    int32_t frame_crop_top_offset;
    int32_t frame_crop_bottom_offset;
    int32_t vui_parameters_present_flag;
    int32_t aspect_ratio_idc;
    int32_t sar_width;
    int32_t sar_height;
    int32_t video_format;
    int32_t video_full_range_flag;
    int32_t colour_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coefficients;
    int32_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    int32_t fixed_frame_rate_flag;
    // PPS.
    int32_t pic_parameter_set_id;
    int32_t pps_seq_parameter_set_id;
    int32_t entropy_coding_mode_flag;
    int32_t bottom_field_pic_order_in_frame_present_flag;
    int32_t num_slice_groups_minus1;
    int32_t slice_group_map_type;
    int32_t num_ref_idx_l0_default_active_minus1;
    int32_t num_ref_idx_l1_default_active_minus1;
    int32_t weighted_pred_flag;
    int32_t weighted_bipred_idc;
    int32_t pic_init_qp_minus26;
    int32_t pic_init_qs_minus26;
    int32_t chroma_qp_index_offset;
    int32_t deblocking_filter_control_present_flag;
    int32_t constrained_intra_pred_flag;
    int32_t redundant_pic_cnt_present_flag;
    // Slice header.
    int32_t first_mb_in_slice;
    int32_t slice_type;
    int32_t slice_pps_id;
    int32_t colour_plane_id;
    int32_t frame_num;
    int32_t field_pic_flag;
    int32_t bottom_field_flag;
    int32_t idr_pic_id;
    int32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    int32_t redundant_pic_cnt;
    int32_t direct_spatial_mv_pred_flag;
    int32_t num_ref_idx_active_override_flag;
    int32_t num_ref_idx_l0_active_minus1;
    int32_t num_ref_idx_l1_active_minus1;
    int32_t cabac_init_idc;
    int32_t slice_qp_delta;
    int32_t sp_for_switch_flag;
    int32_t slice_qs_delta;
    int32_t disable_deblocking_filter_idc;
    int32_t slice_alpha_c0_offset_div2;
    int32_t slice_beta_offset_div2;
};

struct KXH265ParamSets {
    KXWBitReader* reader;
    // Derived from the SPS.
    int32_t width;
    int32_t height;
    int32_t frameRate;
    int32_t chromaFormat;
    int32_t lumaBitDepth;
    int32_t chromaBitDepth;
    int32_t minSpatialSegmentation;
    // NAL header of the last unit read.
    int32_t nal_unit_type;
    int32_t nuh_layer_id;
    int32_t nuh_temporal_id_plus1;
    // SPS.
    int32_t sps_video_parameter_set_id;
    int32_t sps_max_sub_layers_minus1;
    int32_t sps_temporal_id_nesting_flag;
    int32_t general_profile_space;
    int32_t general_tier_flag;
    int32_t general_profile_idc;
    uint32_t general_profile_compatibility_flags;
    int32_t general_level_idc;
    int32_t sps_seq_parameter_set_id;
    int32_t chroma_format_idc;
    int32_t separate_colour_plane_flag;
    int32_t pic_width_in_luma_samples;
    int32_t pic_height_in_luma_samples;
    int32_t conformance_window_flag;
    int32_t conf_win_left_offset;
    int32_t conf_win_right_offset;
    int32_t conf_win_top_offset;
    int32_t conf_win_bottom_offset;
    int32_t bit_depth_luma_minus8;
    int32_t bit_depth_chroma_minus8;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
    int32_t sps_sub_layer_ordering_info_present_flag;
    int32_t log2_min_luma_coding_block_size_minus3;
    int32_t log2_diff_max_min_luma_coding_block_size;
    int32_t log2_min_luma_transform_block_size_minus2;
    int32_t log2_diff_max_min_luma_transform_block_size;
    int32_t max_transform_hierarchy_depth_inter;
    int32_t max_transform_hierarchy_depth_intra;
    int32_t scaling_list_enabled_flag;
    int32_t amp_enabled_flag;
    int32_t sample_adaptive_offset_enabled_flag;
    int32_t pcm_enabled_flag;
    int32_t num_short_term_ref_pic_sets;
    int32_t numDeltaPocs[65];
    int32_t numUsedByCurr[65];  // pictures of each set used by the current picture
    int32_t long_term_ref_pics_present_flag;
    int32_t num_long_term_ref_pics_sps;
    int32_t sps_temporal_mvp_enabled_flag;
    int32_t strong_intra_smoothing_enabled_flag;
    int32_t vui_parameters_present_flag;
    uint32_t vui_num_units_in_tick;
    uint32_t vui_time_scale;
    int32_t min_spatial_segmentation_idc;
    // PPS.
    int32_t pps_pic_parameter_set_id;
    int32_t pps_seq_parameter_set_id;
    int32_t dependent_slice_segments_enabled_flag;
    int32_t output_flag_present_flag;
    int32_t num_extra_slice_header_bits;
    int32_t sign_data_hiding_enabled_flag;
    int32_t cabac_init_present_flag;
    int32_t num_ref_idx_l0_default_active_minus1;
    int32_t num_ref_idx_l1_default_active_minus1;
    int32_t init_qp_minus26;
    int32_t constrained_intra_pred_flag;
    int32_t transform_skip_enabled_flag;
    int32_t cu_qp_delta_enabled_flag;
    int32_t diff_cu_qp_delta_depth;
    int32_t pps_cb_qp_offset;
    int32_t pps_cr_qp_offset;
    int32_t pps_slice_chroma_qp_offsets_present_flag;
    int32_t weighted_pred_flag;
    int32_t weighted_bipred_flag;
    int32_t transquant_bypass_enabled_flag;
    int32_t tiles_enabled_flag;
    int32_t entropy_coding_sync_enabled_flag;
    int32_t pps_loop_filter_across_slices_enabled_flag;
    int32_t deblocking_filter_control_present_flag;
    int32_t deblocking_filter_override_enabled_flag;
    int32_t pps_deblocking_filter_disabled_flag;
    int32_t pps_beta_offset_div2;
    int32_t pps_tc_offset_div2;
    int32_t pps_scaling_list_data_present_flag;
    int32_t lists_modification_present_flag;
    int32_t log2_parallel_merge_level_minus2;
    int32_t slice_segment_header_extension_present_flag;
    int32_t pps_extension_present_flag;
    // Slice header.
    int32_t first_slice_segment_in_pic_flag;
    int32_t no_output_of_prior_pics_flag;
    int32_t slice_pic_parameter_set_id;
    int32_t dependent_slice_segment_flag;
    int32_t slice_segment_address;
    int32_t slice_type;
    int32_t slice_qp_delta;
};

// SPS, PPS and slice-header readers: 0, or the codes above. A reader without data (no record,
// no bit reader or an empty one) returns the no-data code and changes nothing.
int32_t kx_h264_parse_sps(KXH264ParamSets* sets);
int32_t kx_h264_parse_pps(KXH264ParamSets* sets);
int32_t kx_h264_parse_slice_header(KXH264ParamSets* sets);
int32_t kx_h265_parse_sps(KXH265ParamSets* sets);
int32_t kx_h265_parse_pps(KXH265ParamSets* sets);
int32_t kx_h265_parse_slice_header(KXH265ParamSets* sets);

// Unescapes one unit into `work` (at least `length` bytes), points `reader` at it and calls the
// reader for the type (H.264 1 and 5 slice, 7 SPS, 8 PPS; H.265 1 and 19 slice, 33 SPS, 34 PPS);
// 0 for other types.
int32_t kx_h264_parse_nal(const uint8_t* data, int32_t length, int32_t type, uint8_t* work,
                          KXWBitReader* reader, KXH264ParamSets* sets);
int32_t kx_h265_parse_nal(const uint8_t* data, int32_t length, int32_t type, uint8_t* work,
                          KXWBitReader* reader, KXH265ParamSets* sets);

// Splits the frame (at most `capacity` units), parses every unit into the one record in order
// and stores each unit's slice_qp_delta (0 for units that are not slices). Returns the split's
// result; -1 for an empty frame.
int32_t kx_h264_scan_slice_qp(const uint8_t* frame, int32_t length, int splitAll, int32_t* count,
                              int32_t* offsets, int32_t* lengths, int32_t* types,
                              int32_t* qpDeltas, int32_t capacity, KXH264ParamSets* sets);
int32_t kx_h265_scan_slice_qp(const uint8_t* frame, int32_t length, int splitAll, int32_t* count,
                              int32_t* offsets, int32_t* lengths, int32_t* types,
                              int32_t* qpDeltas, int32_t capacity, KXH265ParamSets* sets);
