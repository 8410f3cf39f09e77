#pragma once

#include <cstdint>

#include "util/container/kxwbytebuffer.h"

struct MBUFFER;

// Program codec ids the packet helpers tell apart.
constexpr int32_t kRtpCodecNone = -1;
constexpr int32_t kRtpCodecH264 = 100;
constexpr int32_t kRtpCodecH265 = 101;
constexpr int32_t kRtpCodecAac = 200;

// Profile fields of our devices' RTP header extension.
constexpr uint16_t kRtpExtensionProfileUtc = 0x0001;       // one 64-bit time in microseconds
constexpr uint16_t kRtpExtensionProfileElements = 0x0100;  // typed elements (flags, UTC second)

constexpr int32_t kRtpMaxCsrc = 8;

// One RTP packet, parsed in place over received bytes or serialised for sending. One object
// per track, reused for every packet; not thread-safe.
//
// Received bytes come straight from a camera or server, so every length taken from the packet
// (CSRC count, extension length, payload) is checked against the packet before it is used and
// a malformed packet gives -1 for the caller to count and drop.
class RTPPACKET {
public:
    RTPPACKET();
    ~RTPPACKET();
    RTPPACKET(const RTPPACKET&) = delete;
    RTPPACKET& operator=(const RTPPACKET&) = delete;

    // ---- Parse side ----

    // Wraps the caller's bytes without copying; with null data allocates a zeroed buffer of
    // `length` bytes instead (the write side and the UDP receive buffer). Resets the extension
    // length. 0, or -1 for a negative length or no memory.
    int Attach(uint8_t* data, int32_t length);
    // Reads the fixed header: -1 for a packet whose CSRC list leaves no payload byte or whose
    // version is not 2 (the fields after the failing check keep their previous values).
    int ParseHeader();
    // Reads the header extension (when X is set; otherwise nothing changes and 0 is returned).
    // The UTC second (profile 0x0001 or element 4) and the marker flags of element 3 are
    // written to the outputs that are given (each may be null) and only when present. -1 when
    // the extension header or its announced length crosses the end of the packet.
    int ParseExtension(int64_t* utcSecond, int32_t* markerFlagB, int32_t* markerFlagA);
    // Start and end flags of the payload's fragmentation header for the codec: 0, or -1 for a
    // payload this system cannot depacketize (too short, STAP/MTAP/FU-B, H.265 types 50-63,
    // codec -1).
    int ParseFragmentHeader(int32_t codec);

    int32_t GetHeaderLength() const;
    uint8_t* GetPayload() const;
    // Packet length minus header length (never below 0); also stored in payloadLength.
    int32_t GetPayloadLength();
    uint8_t* GetData() const { return buffer.data; }
    int32_t GetLength() const { return buffer.end; }
    // 0 when the packet carries an FEC block (first byte 0xFE), -1 otherwise.
    int IsFecPacket() const;
    // Frees a buffer that Attach allocated; wrapped bytes are only let go.
    void Release();

    // AAC in the mpeg4-generic format with AU headers (13-bit size, 3-bit index), defined with
    // the other AAC code in kxrtpaac.cpp: each access unit becomes a frame of its own behind a
    // copy of the 7-byte ADTS template whose frame-length field is patched, with the RTP
    // timestamp as its record's timestamp. At most 16 AU headers are used; the rest of the
    // packet is left. The number of frames written, or -1 for a packet whose AU-header area
    // does not fit in it or impossible AU-header lengths (nothing written).
    static int DepacketizeAac(const uint8_t* payload, int32_t length, MBUFFER* ring,
                              int32_t sizeLength, int32_t indexLength, int32_t indexDeltaLength,
                              const uint8_t* adtsTemplate, uint32_t rtpTimestamp);

    // ---- Write side ----

    void SetExtensionFlag(int32_t flag) { extension = flag ? 1 : 0; }
    void SetMarker(int32_t flag) { marker = flag ? 1 : 0; }
    void SetPayloadType(int32_t type) { payloadType = type & 0x7F; }
    void SetSequence(int32_t value) { sequence = value & 0xFFFF; }
    void SetTimestamp(uint32_t value) { timestamp = value; }
    void SetSsrc(uint32_t value) { ssrc = value; }
    // Clamped to 0..8, the identifiers this object holds.
    void SetCsrcCount(int32_t count);
    // -1 for an index outside 0..7.
    int SetCsrc(int32_t index, uint32_t value);
    void SetFragmented(int32_t flag) { fragmented = flag ? 1 : 0; }
    void SetFuIndicator(uint8_t value) { fuIndicator = value; }
    void SetH265PayloadHeader(uint16_t value) { h265PayloadHeader = value; }
    void SetFuHeader(uint8_t value) { fuHeader = value; }
    // Sets or clears the start (bit 7) and end (bit 6) bits of the FU header.
    void SetFragmentBits(int32_t start, int32_t end);
    // Rewinds the packet's own buffer and writes the prefix (an interleaved frame header, or
    // nothing), the fixed header, the CSRC list, the fragmentation header when fragmented, and
    // the payload. The bytes written, or -1 (nothing usable written) when they do not fit.
    int Write(const uint8_t* prefix, int32_t prefixLength, const uint8_t* payload,
              int32_t payloadLength);

    // ---- Fields ----
    int32_t version = 0;
    int32_t extension = 0;  // X
    int32_t marker = 0;     // M
    int32_t payloadType = 0;
    uint32_t ssrc = 0;
    int32_t csrcCount = 0;
    uint32_t csrc[kRtpMaxCsrc] = {};
    // Including the 4-byte extension header; 0 without an extension or before ParseExtension.
    int32_t extensionLength = 0;
    int32_t fragmented = 0;
    uint8_t fuIndicator = 0;
    uint16_t h265PayloadHeader = 0;
    uint8_t fuHeader = 0;
    int32_t payloadLength = 0;
    int32_t startFlag = 0;
    int32_t endFlag = 0;
    int32_t sequence = 0;
    uint32_t timestamp = 0;
    // data = first byte of the RTP header, end = packet length.
    KXWByteBuffer buffer{};
};

// 16-bit sequence and 32-bit timestamp arithmetic on int32 values; a missing value is -1 and
// goes through the same functions.
int32_t RtpSequenceDistance(int32_t a, int32_t b);
int32_t RtpSequenceBefore(int32_t a, int32_t b);
int32_t RtpTimestampBefore(uint32_t a, uint32_t b);
