#pragma once

#include <cstdint>

struct KXWBitReader;
struct MBUFFER;
struct MBUFFERSYS;

// NAL-unit helpers over H.264/H.265 Annex B byte streams (start codes 00 00 01 or 00 00 00 01).
//
// Every search looks for 00 00 01 from the first byte, one byte at a time; a four-byte start
// code is found as 00 00 01 one byte later. All functions are stateless and never read outside
// data[0, length); a null pointer or a length too short for a start code and its header gives
// the "none" result.

// Copies `length` bytes of `source` into `destination` without the emulation-prevention bytes:
// every 00 00 03 that begins at least three bytes before the end becomes 00 00. The destination
// holds `length` bytes. Returns the number of bytes written (0 for null pointers or length <= 0).
int32_t kx_nal_unescape(uint8_t* destination, const uint8_t* source, int32_t length);

// H.265 intra random access pictures (BLA 16-18, IDR 19-20, CRA 21): each is a key picture;
// devices send IDR type 19, other encoders any of them (libx265 writes its IDR as type 20).
inline bool kx_h265_is_irap(int32_t type) {
    return type >= 16 && type <= 21;
}

// Whether a NAL unit of this type carries a picture's slice: H.264 types 1-5, H.265 the VCL
// types 0-31.
inline bool kx_h26x_is_picture(bool h265, int32_t type) {
    return h265 ? type >= 0 && type <= 31 : type >= 1 && type <= 5;
}

// The header byte after the first start code (searched up to three bytes before the end), 0
// when there is none.
int32_t kx_h264_first_nal_header(const uint8_t* data, int32_t length);
// Its low 5 bits, the H.264 NAL type; 0 when there is no start code.
int32_t kx_h264_first_nal_type(const uint8_t* data, int32_t length);

// The two header bytes after the first start code as a big-endian 16-bit value (the search ends
// four bytes before the end), 0 when there is none.
int32_t kx_h265_first_nal_header(const uint8_t* data, int32_t length);
// (first header byte >> 1) & 0x3F, the H.265 NAL type; 0 when there is no start code.
int32_t kx_h265_first_nal_type(const uint8_t* data, int32_t length);

// Variant used before the SPS readers: the same replacement, scanning only while at least three
// bytes remain, so an escape inside the last three bytes stays. Stores the output length.
void kx_nal_remove_epb(uint8_t* destination, int32_t* outLength, const uint8_t* source,
                       int32_t length);

// Finds the first 00 00 01 that starts before length - 3, stores the offset of its header byte
// and returns the H.264 type (low 5 bits) or the H.265 type ((header >> 1) & 0x3F); -1 when none.
int32_t kx_h264_next_nal_type(const uint8_t* data, int32_t* headerOffset, int32_t length);
int32_t kx_h265_next_nal_type(const uint8_t* data, int32_t* headerOffset, int32_t length);

// NAL iteration: moves the cursor to the header byte of the first unit and returns its type; -1
// without a start code (cursor and length unchanged). Coded slices (H.264 types 1-5; H.265 VCL
// units, header bit 0x40 clear) run to the end of the data and leave the length alone; any other
// unit's length becomes its end (the next start code less the zero bytes before it) counted from
// the cursor as it was on entry.
int32_t kx_h264_next_nal(const uint8_t** cursor, int32_t* length);
int32_t kx_h265_next_nal(const uint8_t** cursor, int32_t* length);

// Splits a frame into NAL units: header offset, length and type of each, at most `capacity`
// units. Without `splitAll` the walk stops at the first coded slice (H.264 1-5; H.265 0, 1, 8
// and the key pictures 16-21), which runs to the end of the frame; the last unit always gets the
// rest. A frame without a start code is one unit of type 255. Returns the sum of (length + 4) over
// the units, -1 for bad arguments.
int32_t kx_h264_split_nals(const uint8_t* data, int32_t length, int splitAll, int32_t* count,
                           int32_t* offsets, int32_t* lengths, int32_t* types, int32_t capacity);
int32_t kx_h265_split_nals(const uint8_t* data, int32_t length, int splitAll, int32_t* count,
                           int32_t* offsets, int32_t* lengths, int32_t* types, int32_t capacity);

// Aligns the reader to a byte and skips bytes until the next 24 bits are 00 00 01; -1 when the
// data ends first.
int kx_bits_next_start_code(KXWBitReader* reader);
// kx_h264_next_nal over the oldest frame of the queue: stores the unit's header pointer and its
// length from there; -1 when empty or without a start code.
int32_t kx_frame_next_nal(const uint8_t** data, int32_t* length, MBUFFER* queue);
// Finds the first start code in the ring's readable bytes; stores the offset of its header
// byte and the unit's length up to the next start code (or the end of the readable bytes) and
// returns the H.264 type; -1 when none.
int32_t kx_ring_find_nal(int32_t* headerOffset, int32_t* length, const MBUFFERSYS* ring);
