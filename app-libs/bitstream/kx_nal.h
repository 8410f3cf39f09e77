#pragma once

#include <cstdint>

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
