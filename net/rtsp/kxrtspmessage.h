#pragma once

#include <cstdint>

#include "util/container/kxwbytebuffer.h"

// RTSP methods; the index is also the server's request kind and the method of the Digest
// answer.
enum KXRtspMethod : int32_t {
    KX_RTSP_DESCRIBE = 0,
    KX_RTSP_SETUP = 1,
    KX_RTSP_PLAY = 2,
    KX_RTSP_PAUSE = 3,
    KX_RTSP_GET_PARAMETER = 4,
    KX_RTSP_SET_PARAMETER = 5,
    KX_RTSP_TEARDOWN = 6,
    KX_RTSP_OPTIONS = 7,
};

constexpr int32_t kRtspMethodCount = 8;
extern const char* const kRtspMethodNames[kRtspMethodCount];

// The method's name, or null outside the table.
const char* RtspMethodName(int32_t method);
// The method whose name starts the text (exact letters, followed by a blank), or -1.
int32_t RtspMethodFromText(const char* text, int32_t length);

// Interleaved frame: '$', channel, 16-bit big-endian length, one RTP or RTCP packet.
constexpr uint8_t kRtspInterleavedMagic = 0x24;
constexpr int32_t kRtspInterleavedHeader = 4;

// Writes the 4-byte frame header for a packet of `length` bytes (0..65535): 0, or -1.
int RtspWriteInterleavedHeader(int32_t channel, int32_t length, uint8_t* header);
// Looks at the frame that starts at the buffer's position. 1 with channel and length when the
// whole packet is readable; 0 when the frame has not fully arrived; -1 when the position holds
// no '$'. The position does not move.
int RtspPeekInterleaved(const KXWByteBuffer* buffer, int32_t* channel, int32_t* length);
