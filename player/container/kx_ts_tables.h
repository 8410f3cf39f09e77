#pragma once

#include <cstdint>

// Identifiers of the client's transport-stream format, shared by the writer and the reader.

constexpr int32_t KX_TS_PACKET_SIZE = 188;
constexpr uint8_t KX_TS_SYNC = 0x47;
constexpr int32_t KX_TS_PAT_PID = 0x0000;
constexpr int32_t KX_TS_PMT_PID = 0x0042;    // + 4 x program index
constexpr int32_t KX_TS_AUDIO_PID = 0x0044;  // + 4 x program index
constexpr int32_t KX_TS_VIDEO_PID = 0x0045;  // + 4 x program index
constexpr int32_t KX_TS_NULL_PID = 0x1FFF;   // index packets and key-frame markers
constexpr uint16_t KX_TS_TRANSPORT_STREAM_ID = 0xD49F;
constexpr uint8_t KX_TS_PAT_VERSION_BYTE = 0xDF;  // version 15, current_next 1
constexpr uint8_t KX_TS_PMT_VERSION_BYTE = 0xFD;  // version 30, current_next 1
constexpr int32_t KX_TS_AUDIO_STREAM_ID = 0xC0;
constexpr int32_t KX_TS_VIDEO_STREAM_ID = 0xE0;
constexpr int32_t KX_TS_INDEX_INTERVAL = 1024;  // packets between index packets
// Private packet kinds (byte 4 of a null-PID packet).
constexpr uint8_t KX_TS_PRIVATE_INDEX = 0x00;
constexpr uint8_t KX_TS_PRIVATE_MARKER = 0x01;
constexpr uint8_t KX_TS_PRIVATE_SEGMENT_END = 0x02;
constexpr int32_t KX_TS_SEGMENT_PACKETS = 1024;  // packets in a counted segment
constexpr char KX_TS_MARKER_TAG[4] = {'X', 'F', 'I', 'T'};
