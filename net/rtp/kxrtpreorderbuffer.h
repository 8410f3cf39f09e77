#pragma once

#include <cstdint>
#include <vector>

#include "net/rtp/kxfeccodec.h"
#include "net/rtp/kxrtppacket.h"
#include "net/rtp/kxwfragpool.h"
#include "util/container/mbuffer.h"

// Data area of a UDP track's reorder buffer.
constexpr int32_t kRtpReorderAreaSize = 1500000;
constexpr int32_t kRtpFecGroupSlots = 3;

// Holds the packets of a UDP track that cannot go straight into the frame ring (fragments,
// packets out of order, packets of FEC groups) as fragments of frames, one frame per RTP
// timestamp, until a frame is complete and next in sequence; then writes it through the
// depacketizers. FEC groups are decoded when they are complete, due, or pushed out by a newer
// group, and their packets join the frames like received ones.
//
// Used only by the thread that processes the track's packets; no lock. Everything taken from a
// packet (FEC header fields, block lengths, rebuilt packet lengths) is checked before use.
class RTPREORDERBUFFER {
public:
    RTPREORDERBUFFER();
    RTPREORDERBUFFER(const RTPREORDERBUFFER&) = delete;
    RTPREORDERBUFFER& operator=(const RTPREORDERBUFFER&) = delete;

    // Every entry free, no frame, no group, nothing delivered; a data area of `areaSize` bytes
    // (0: none, as on an interleaved track). 0, or -1 without memory.
    int Init(int32_t areaSize);
    void Release();

    void SetStreamInfo(int32_t codec, int32_t mediaKind, uint32_t clockRate);
    // The stream's first timestamp: frames leave with timestamps relative to it, as frames the
    // session writes straight to the ring do (AAC split into ADTS frames keeps the RTP time,
    // as on that path too).
    void SetTimestampBase(uint32_t base) { timestampBase = base; }
    void SetAacParameters(const uint8_t adts[7], int32_t sizeLength, int32_t indexLength,
                          int32_t indexDeltaLength);

    // A parsed packet with its fragment flags: stored as a fragment of its frame, or dropped
    // (at or before the last delivered one, a duplicate, larger than the area).
    void StorePacket(RTPPACKET* packet);
    // One FEC packet (first byte 0xFE) as received. 0; -1 when it is malformed (counted in
    // malformedFecPackets and dropped) or the track has no data area.
    int HandleFecPacket(RTPPACKET* packet, MBUFFER* ring);
    // Writes the oldest frame when it is complete and next in sequence: 1, else 0.
    int ReleaseOldestFrame(MBUFFER* ring);

    int32_t GetLastDelivered() const { return lastDelivered; }
    void SetLastDelivered(int32_t sequence) { lastDelivered = sequence; }

    // Frame id of the frame with that RTP timestamp, made when there is none.
    int32_t FrameIdForTimestamp(uint32_t timestamp);

    struct Collected {
        bool complete = false;
        int32_t first = -1;
        int32_t last = -1;
        std::vector<int32_t> entries;  // in sequence order when complete
    };
    Collected CollectFrame(int32_t frameId) const;

    // Read by tests and statistics.
    const KXWFragPool& GetPool() const { return pool; }
    int32_t malformedFecPackets = 0;
    int32_t rebuiltPackets = 0;
    // Packets dropped unreleased with their frames because the buffer had no room for a new
    // packet or frame (mostly while the frame ring stays full and nothing leaves).
    int64_t overflowPackets = 0;

private:
    void SkipToKeyFrame(int32_t frameId);
    // Whether the ring has the slots and bytes to take the whole frame.
    bool RingTakesFrame(const Collected& frame, const MBUFFER* ring) const;
    void DropOldest();
    // DropOldest for room, counting the oldest frame's packets in overflowPackets.
    void DropOldestForRoom();
    // false when the block was there already (a repeated datagram counts for nothing).
    bool StoreFecBlock(const uint8_t* block, int32_t length, int32_t group, int32_t index);
    int GroupExpired(int32_t group) const;
    void CloseGroup(int32_t group, int32_t k, int32_t m, MBUFFER* ring);
    // Turns an FEC data block (2-byte length and RTP packet) into a fragment; frees it when it
    // is malformed or no longer wanted.
    void AdoptDataBlock(int32_t entry);
    int32_t SlotOfGroup(int32_t group) const;

    KXWFragPool pool;
    int32_t codec = -1;
    uint32_t clockRate = 90000;
    int32_t mediaKind = 1;
    int32_t lastDelivered = -1;
    uint32_t lastReleasedTimestamp = 0;
    uint32_t timestampBase = 0;
    uint64_t referenceTime = 0;
    FECGROUPCODER fecCoder;
    uint8_t adtsTemplate[7] = {};
    int32_t sizeLength = 0;
    int32_t indexLength = 0;
    int32_t indexDeltaLength = 0;
    int32_t groupCount[kRtpFecGroupSlots];
    int32_t groupK[kRtpFecGroupSlots];
    int32_t groupM[kRtpFecGroupSlots];
    int32_t groupId[kRtpFecGroupSlots];
    int32_t lastClosedGroup = -1;
    bool groupClosed = false;  // group ids come from the sender: -1 is a valid one
    RTPPACKET parser;          // for the packets of FEC data blocks
};
