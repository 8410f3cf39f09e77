#pragma once

#include <cstdint>

#include "util/container/kxwbytebuffer.h"

// One report block of a receiver or sender report.
struct RTCPREPORTBLOCK {
    uint32_t ssrc = 0;             // source reported on
    uint8_t fractionLost = 0;      // 8 bits
    uint32_t cumulativeLost = 0;   // low 24 bits sent
    uint32_t highestSequence = 0;  // extended highest sequence number received
    uint32_t jitter = 0;
    uint32_t lastSr = 0;        // LSR
    uint32_t delaySinceSr = 0;  // DLSR
};

// The sender information of a sender report.
struct RTCPSENDERINFO {
    uint32_t ssrc = 0;
    uint32_t ntpSeconds = 0;
    uint32_t ntpFraction = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
};

// An RTCP packet being written. Writers append at the buffer's position, so several of them
// build one compound packet.
struct RTCPBUFFER {
    // Size of the packet written last: 32-bit words including the header for the reports,
    // bytes for SDES. Kept for diagnostics.
    int32_t size = 0;
    KXWByteBuffer buffer{};

    RTCPBUFFER() = default;
    ~RTCPBUFFER() { Release(); }
    RTCPBUFFER(const RTCPBUFFER&) = delete;
    RTCPBUFFER& operator=(const RTCPBUFFER&) = delete;

    // Wraps `size` bytes of memory, or allocates them when data is null; position 0. 0 or -1.
    int Init(uint8_t* data, int32_t capacity);
    // Frees memory that Init allocated.
    void Release();
};

// Every writer checks the room first and writes nothing when the packet would not fit
// (-1); 0 otherwise.

// RR (PT 201): own SSRC, then `count` blocks (0..31).
int RtcpWriteReceiverReport(uint32_t ownSsrc, int32_t count, const RTCPREPORTBLOCK* blocks,
                            RTCPBUFFER* rtcp);
// SR (PT 200): sender information, then `count` blocks (0..31).
int RtcpWriteSenderReport(const RTCPSENDERINFO* info, int32_t count, const RTCPREPORTBLOCK* blocks,
                          RTCPBUFFER* rtcp);
// SDES (PT 202) with one chunk of one item (text of 0..255 bytes), END byte, zero padding to a
// multiple of 4.
int RtcpWriteSdes(uint32_t ssrc, uint8_t itemType, const char* text, int32_t textLength,
                  RTCPBUFFER* rtcp);
// Our devices' ACK packet (PT 204, no SSRC or name): start sequence number and a bitmap of
// `bitmapLength` bytes (0..64) whose bit 7 of byte 0 stands for start + 1. The length field is
// bitmapLength / 4 + 1 and the bitmap is not padded: the devices read it that way.
int RtcpWriteAck(uint16_t startSequence, const uint8_t* bitmap, int32_t bitmapLength,
                 RTCPBUFFER* rtcp);
