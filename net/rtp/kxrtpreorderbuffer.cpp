/*
 * Holds RTP fragments in a pool, groups them into frames by timestamp and hands complete frames,
 * oldest first, to a frame ring. Plain packets enter through StorePacket, which only stores them;
 * a separate ReleaseOldestFrame call moves a frame on. Packets protected by FEC enter through
 * HandleFecPacket, which gathers blocks by group and, when a group closes, turns them into
 * ordinary fragments and releases what it can. Both paths share the pool and lastDelivered, the
 * sequence number of the last fragment released, or -1 when the next complete frame may start
 * anywhere. Init with a positive area size has to come first, since without a data area neither
 * path stores anything.
 */
#include "net/rtp/kxrtpreorderbuffer.h"

#include <algorithm>
#include <cstring>

#include "net/rtp/kxrtpdepacketizer.h"
#include "util/base/kxwclock.h"

namespace {

// Marker byte 0xFE, four bytes of group number with the highest first, then k, m and the block's
// index within the group.
constexpr int32_t kFecHeaderLength = 8;
constexpr int32_t kMediaAudio = 0;
constexpr int32_t kMediaVideo = 1;
constexpr int32_t kGroupExpiryMarginMs = 200;

// Steps must not be negative: to go back one slot, callers pass KXW_FRAGPOOL_FRAMES - 1, which
// wraps slot 0 to the last slot without a negative remainder.
int32_t slotAfter(int32_t slot, int32_t steps) {
    return (slot + steps) % KXW_FRAGPOOL_FRAMES;
}

}  // namespace

// The pool has to be initialised here because Init begins by freeing it. A group slot is unused
// while its groupK is 0.
RTPREORDERBUFFER::RTPREORDERBUFFER() {
    KXWFragPoolInit(&pool);
    for (int32_t s = 0; s < kRtpFecGroupSlots; ++s) {
        groupCount[s] = groupK[s] = groupM[s] = 0;
        groupId[s] = -1;
    }
}

// Can be called again for a new stream: the old area is freed and the groups and delivery state
// start over. Codec, clock rate, AAC parameters, timestampBase and the packet counters are left as
// they were. With areaSize 0 no area is allocated and the result is 0; otherwise the result is
// that of the allocation.
int RTPREORDERBUFFER::Init(int32_t areaSize) {
    KXWFragPoolFree(&pool);
    KXWFragPoolInit(&pool);
    for (int32_t s = 0; s < kRtpFecGroupSlots; ++s) {
        groupCount[s] = groupK[s] = groupM[s] = 0;
        groupId[s] = -1;
    }
    lastClosedGroup = -1;
    groupClosed = false;
    lastDelivered = -1;
    lastReleasedTimestamp = 0;
    referenceTime = 0;
    fecCoder.Create();
    if (areaSize > 0) {
        return KXWFragPoolAlloc(areaSize, &pool);
    }
    return 0;
}

void RTPREORDERBUFFER::Release() {
    fecCoder.Release();
    KXWFragPoolFree(&pool);
    // Leaves the pool in its initial state, so that a later Init or Release can free it again.
    KXWFragPoolInit(&pool);
}

void RTPREORDERBUFFER::SetStreamInfo(int32_t newCodec, int32_t newMediaKind,
                                     uint32_t newClockRate) {
    codec = newCodec;
    mediaKind = newMediaKind;
    clockRate = newClockRate;
}

// A sizeLength of 0 makes ReleaseOldestFrame write AAC payloads whole instead of splitting them by
// AU headers.
void RTPREORDERBUFFER::SetAacParameters(const uint8_t adts[7], int32_t newSizeLength,
                                        int32_t newIndexLength, int32_t newIndexDeltaLength) {
    std::memcpy(adtsTemplate, adts, sizeof(adtsTemplate));
    sizeLength = newSizeLength;
    indexLength = newIndexLength;
    indexDeltaLength = newIndexDeltaLength;
}

// Gives up the oldest frame whether or not it is complete. Its numbers will now never be
// delivered, so lastDelivered is cleared; otherwise the next frame would look out of sequence and
// video would wait for the dropped packets.
void RTPREORDERBUFFER::DropOldest() {
    KXWFragPoolDropOldest(&pool);
    lastDelivered = -1;
}

// Counts the fragments lost with the frame before dropping it. FEC blocks are left out because
// their frameId field holds a group number, which may happen to equal the id of the oldest frame.
void RTPREORDERBUFFER::DropOldestForRoom() {
    const int32_t oldest = KXWFragPoolOldestFrame(&pool);
    for (int32_t e = 0; e < KXW_FRAGPOOL_ENTRIES; ++e) {
        if (pool.sequence[e] != -1 && pool.fecMark[e] == 0 && pool.frameId[e] == oldest) {
            ++overflowPackets;
        }
    }
    DropOldest();
}

// Returns the id of the frame with this timestamp, creating it in timestamp order if it is not
// held. Ids rise from head to tail, so an insertion renumbers the later frames, and an id obtained
// earlier may no longer name the same frame. Creating a frame can also drop the oldest one.
int32_t RTPREORDERBUFFER::FrameIdForTimestamp(uint32_t timestamp) {
    const int32_t count = KXWFragPoolFrameCount(&pool);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slot = slotAfter(pool.head, i);
        if (pool.ringTimestamp[slot] == timestamp) {
            return pool.ringFrameId[slot];
        }
    }
    // The new frame would take the last usable slot: make room first.
    if (count == KXW_FRAGPOOL_FRAMES - 1) {
        DropOldestForRoom();
    }
    const int32_t frames = KXWFragPoolFrameCount(&pool);
    const int32_t newestSlot = slotAfter(pool.tail, KXW_FRAGPOOL_FRAMES - 1);
    if (frames == 0 || RtpTimestampBefore(pool.ringTimestamp[newestSlot], timestamp)) {
        const int32_t id = frames == 0 ? 0 : pool.ringFrameId[newestSlot] + 1;
        pool.ringFrameId[pool.tail] = id;
        pool.ringTimestamp[pool.tail] = timestamp;
        pool.tail = slotAfter(pool.tail, 1);
        return id;
    }
    // Insert between two held frames, or at the head.
    int32_t position = 0;
    // With timestamps 1000, 3000 and 4000 held under ids 4, 5 and 6, timestamp 2000 gets position
    // 1 and id 5, and the two later frames become 6 and 7. When no pair encloses the timestamp,
    // position stays 0 and the frame goes in at the head.
    for (int32_t i = 0; i + 1 < frames; ++i) {
        const uint32_t before = pool.ringTimestamp[slotAfter(pool.head, i)];
        const uint32_t after = pool.ringTimestamp[slotAfter(pool.head, i + 1)];
        if (before < timestamp && timestamp < after) {
            position = i + 1;
            break;
        }
    }
    const int32_t newId = pool.ringFrameId[slotAfter(pool.head, position)];
    // Runs from the back so that each slot is copied before it is overwritten.
    for (int32_t i = frames; i > position; --i) {
        const int32_t to = slotAfter(pool.head, i);
        const int32_t from = slotAfter(pool.head, i - 1);
        pool.ringFrameId[to] = pool.ringFrameId[from] + 1;
        pool.ringTimestamp[to] = pool.ringTimestamp[from];
    }
    const int32_t slot = slotAfter(pool.head, position);
    pool.ringFrameId[slot] = newId;
    pool.ringTimestamp[slot] = timestamp;
    pool.tail = slotAfter(pool.tail, 1);
    // Fragments must follow their frames to the new ids. FEC blocks are skipped because raising
    // their frameId would move them to another group.
    for (int32_t e = 0; e < KXW_FRAGPOOL_ENTRIES; ++e) {
        if (pool.sequence[e] != -1 && !pool.fecMark[e] && pool.frameId[e] >= newId) {
            ++pool.frameId[e];
        }
    }
    return newId;
}

// Finds the earliest start and the latest end among the frame's fragments and follows the sequence
// numbers between them. The frame is complete only if that walk reaches the end and uses every
// fragment held. With a start at 65534 and an end at 0, it needs 65534, 65535 and 0. Entries are
// in sequence order only when the frame is complete; otherwise they are in pool order.
RTPREORDERBUFFER::Collected RTPREORDERBUFFER::CollectFrame(int32_t frameId) const {
    Collected result;
    std::vector<int32_t> fragments;
    for (int32_t e = 0; e < KXW_FRAGPOOL_ENTRIES; ++e) {
        if (pool.sequence[e] == -1 || pool.fecMark[e] || pool.frameId[e] != frameId) {
            continue;
        }
        fragments.push_back(e);
        const int32_t seq = pool.sequence[e];
        if (pool.startFlag[e] && (result.first < 0 || RtpSequenceBefore(seq, result.first))) {
            result.first = seq;
        }
        if (pool.endFlag[e] && (result.last < 0 || RtpSequenceBefore(result.last, seq))) {
            result.last = seq;
        }
    }
    // No start or no end has arrived yet, or the only end lies directly before the first start, as
    // with an end at 10 and a start at 11.
    if (result.first < 0 || result.last < 0 || result.first == ((result.last + 1) & 0xFFFF)) {
        result.entries = fragments;
        return result;
    }
    // Walk first .. last; a walk longer than the fragments held cannot be complete.
    std::vector<int32_t> ordered;
    int32_t seq = result.first;
    for (size_t steps = 0; steps < fragments.size(); ++steps) {
        const auto it = std::find_if(fragments.begin(), fragments.end(),
                                     [this, seq](int32_t e) { return pool.sequence[e] == seq; });
        if (it == fragments.end()) {
            break;
        }
        ordered.push_back(*it);
        if (seq == result.last) {
            break;
        }
        seq = (seq + 1) & 0xFFFF;
    }
    result.complete = ordered.size() == fragments.size() && !ordered.empty() &&
                      pool.sequence[ordered.back()] == result.last;
    result.entries = result.complete ? ordered : fragments;
    return result;
}

// Checks room for the whole frame before anything is written. A starting fragment of 1000 bytes
// and a following one of 500 need 1504 bytes and more than one free slot.
bool RTPREORDERBUFFER::RingTakesFrame(const Collected& frame, const MBUFFER* ring) const {
    // Every fragment that starts a NAL unit may open a ring frame and adds a start code.
    int32_t starts = 0;
    int32_t bytes = 0;
    for (int32_t e : frame.entries) {
        starts += pool.startFlag[e] ? 1 : 0;
        bytes += pool.endOffset[e] - pool.startOffset[e] + (pool.startFlag[e] ? 4 : 0);
    }
    const int32_t freeSlots = MBUFFER_SLOTS - 1 - MBUFFERCount(ring);
    return freeSlots > starts && MBUFFERFreeSpace(1, ring) >= bytes;
}

// Lets a complete frame that opens with a key picture or parameter sets end the wait for lost
// packets: the frames before it are dropped, which also clears lastDelivered, so this frame counts
// as in sequence. Incomplete frames, other pictures and codecs without a video payload format
// change nothing.
void RTPREORDERBUFFER::SkipToKeyFrame(int32_t frameId) {
    const RtpVideoPayload* format = RtpFindVideoPayload(codec);
    if (format == nullptr) {
        return;
    }
    const Collected frame = CollectFrame(frameId);
    if (!frame.complete) {
        return;
    }
    const auto typeOf = [&](int32_t e) {
        return format->payloadNalType(pool.data.get() + pool.startOffset[e],
                                      pool.endOffset[e] - pool.startOffset[e]);
    };
    // The first entry is the first in sequence only because the frame is known to be complete.
    int32_t type = typeOf(frame.entries.front());
    // Behind a delimiter the picture's own first unit tells whether it is a key picture;
    // otherwise an encoder that writes delimiters would never let a key frame end a wait for
    // a lost packet.
    if (type == format->delimiterType && frame.entries.size() > 1) {
        type = typeOf(frame.entries[1]);
    }
    // A negative vpsType means that the format has no such unit.
    const bool opensPicture = RtpIsKeyNalType(format, type) || type == format->spsType ||
                              type == format->ppsType ||
                              (format->vpsType >= 0 && type == format->vpsType);
    if (!opensPicture) {
        return;
    }
    while (KXWFragPoolFrameCount(&pool) > 0 && KXWFragPoolOldestFrame(&pool) != frameId) {
        DropOldest();
    }
}

// Files a packet under its frame, dropping older frames while the pool has no room. Packets
// numbered at or before lastDelivered are ignored, since their place in the output has passed. The
// packet's start and end flags must already be parsed.
void RTPREORDERBUFFER::StorePacket(RTPPACKET* packet) {
    if (!pool.data) {
        return;
    }
    // Before anything was delivered every number is new.
    if (lastDelivered != -1 && RtpSequenceDistance(packet->sequence, lastDelivered) <= 0) {
        return;
    }
    const int32_t frameId = FrameIdForTimestamp(packet->timestamp);
    const int32_t length = packet->GetPayloadLength();
    for (;;) {
        const int32_t entry =
            KXWFragPoolAdd(packet->GetPayload(), length, frameId, packet->sequence,
                           packet->startFlag, packet->endFlag, 0, &pool);
        // Other negative results, such as a duplicate, are final; only lack of room is worth
        // another attempt after a drop.
        if (entry != KXW_FRAGPOOL_NO_ROOM) {
            if (entry < 0) {
                return;
            }
            break;
        }
        // Dropping the packet's own frame would leave the fragment without a frame.
        if (KXWFragPoolFrameCount(&pool) == 0 || KXWFragPoolOldestFrame(&pool) == frameId) {
            ++overflowPackets;
            return;
        }
        DropOldestForRoom();
    }
    if (mediaKind == kMediaVideo) {
        SkipToKeyFrame(frameId);
    }
}

// Moves the oldest frame to the ring and returns 1, or returns 0 and leaves it in place when it is
// incomplete, out of sequence or does not fit. Callers can repeat the call until it returns 0.
int RTPREORDERBUFFER::ReleaseOldestFrame(MBUFFER* ring) {
    if (KXWFragPoolFrameCount(&pool) == 0 || ring == nullptr) {
        return 0;
    }
    const uint32_t timestamp = pool.ringTimestamp[pool.head];
    const Collected frame = CollectFrame(KXWFragPoolOldestFrame(&pool));
    if (!frame.complete) {
        return 0;
    }
    // Catches losses that CollectFrame cannot see, such as a missing first unit: after 41 the
    // frame must begin at 42, and one beginning at 43 is held back.
    const bool inSequence =
        lastDelivered == -1 || RtpSequenceDistance(frame.first, lastDelivered) == 1;
    bool written = false;
    if (mediaKind == kMediaVideo && inSequence) {
        if (!RingTakesFrame(frame, ring)) {
            // Written now, the frame would be cut where the ring ran out: it waits here until
            // the reader has made room (or is dropped as the oldest when this buffer fills).
            return 0;
        }
        if (RtpFindVideoPayload(codec) != nullptr) {
            // Every entry has the frame's timestamp: once a slice is in, parameter sets stay in
            // the picture's frame.
            int32_t pictureOpen = 0;
            for (int32_t e : frame.entries) {
                int32_t picture = 0;
                RtpWriteNalInUnit(codec, pool.startFlag[e], pool.endFlag[e],
                                  pool.data.get() + pool.startOffset[e],
                                  pool.endOffset[e] - pool.startOffset[e], pictureOpen, &picture,
                                  ring);
                pictureOpen = pictureOpen || picture ? 1 : 0;
            }
            written = true;
        }
    } else if (mediaKind == kMediaAudio && (inSequence || MBUFFERCount(ring) == 0)) {
        const int32_t e = frame.entries.front();
        const uint8_t* payload = pool.data.get() + pool.startOffset[e];
        const int32_t length = pool.endOffset[e] - pool.startOffset[e];
        if (codec == kRtpCodecAac && sizeLength > 0) {
            RTPPACKET::DepacketizeAac(payload, length, ring, sizeLength, indexLength,
                                      indexDeltaLength, adtsTemplate, timestamp);
            written = true;
        } else {
            // Audio written whole (G.711, G.726, AAC without AU headers) leaves this buffer as
            // it would have gone straight to the ring, rather than being lost.
            RtpWriteAudioPayload(payload, length, timestamp - timestampBase, -1, ring);
        }
    } else {
        return 0;
    }
    // The release time and timestamp are the reference from which GroupExpired measures how late a
    // group is.
    lastDelivered = frame.last;
    referenceTime = KXWGetTickCount();
    lastReleasedTimestamp = timestamp;
    if (written) {
        RtpSetFrameRecord(ring, timestamp - timestampBase, -1, 0, 0, -1);
    }
    // Calls the pool directly because DropOldest would clear the lastDelivered value just set.
    KXWFragPoolDropOldest(&pool);
    return 1;
}

int32_t RTPREORDERBUFFER::SlotOfGroup(int32_t group) const {
    for (int32_t s = 0; s < kRtpFecGroupSlots; ++s) {
        if (groupId[s] != -1 && groupId[s] == group && groupK[s] > 0) {
            return s;
        }
    }
    return -1;
}

// Stores a block with the group number in the frameId field and the block index in the sequence
// field, marked as FEC. False means a duplicate, so a block sent twice is not counted twice
// towards k.
bool RTPREORDERBUFFER::StoreFecBlock(const uint8_t* block, int32_t length, int32_t group,
                                     int32_t index) {
    if (KXWFragPoolAdd(block, length, group, index, 0, 0, 1, &pool) == KXW_FRAGPOOL_DUPLICATE) {
        return false;
    }
    // Without a delivered frame there is no release time to measure from, so each stored block
    // restarts the expiry clock.
    if (lastDelivered == -1) {
        referenceTime = KXWGetTickCount();
    }
    return true;
}

// Returns 2 when the group is overdue, else 0. At 90000 Hz, a group starting 9000 ticks after the
// last released frame is 100 ms ahead and expires once more than 300 ms have passed since
// referenceTime. Without a delivered frame only the 200 ms margin applies.
int RTPREORDERBUFFER::GroupExpired(int32_t group) const {
    bool any = false;
    uint32_t earliest = 0;
    for (int32_t e = 0; e < KXW_FRAGPOOL_ENTRIES; ++e) {
        if (pool.sequence[e] == -1 || !pool.fecMark[e] || pool.frameId[e] != group ||
            pool.endOffset[e] - pool.startOffset[e] < 10) {
            continue;
        }
        // Offset 6 is the 2-byte packet length plus the 4 bytes of RTP header before the
        // timestamp, hence the minimum of 10 bytes above.
        const uint8_t* b = pool.data.get() + pool.startOffset[e] + 6;
        const uint32_t value = (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) |
                               static_cast<uint32_t>(b[3]);
        if (!any || value < earliest) {
            earliest = value;
            any = true;
        }
    }
    // How far the group's first packet lies ahead of the last frame released, in ms: once the
    // group is that much (and a margin) overdue, its missing blocks are not coming.
    int64_t aheadMs = 0;
    if (any && lastDelivered != -1 && clockRate > 0) {
        const int32_t ticks = static_cast<int32_t>(earliest - lastReleasedTimestamp);
        aheadMs = ticks > 0 ? static_cast<int64_t>(ticks) * 1000 / clockRate : 0;
    }
    const uint64_t elapsed = KXWGetTickCount() - referenceTime;
    return static_cast<uint64_t>(aheadMs + kGroupExpiryMarginMs) < elapsed ? 2 : 0;
}

// Takes one FEC block, then closes at most one group, always the lowest numbered, so frames leave
// in group order. Returns -1 for a malformed packet or without a data area, else 0, even when the
// block is ignored.
int RTPREORDERBUFFER::HandleFecPacket(RTPPACKET* packet, MBUFFER* ring) {
    const uint8_t* data = packet->GetData();
    const int32_t length = packet->GetLength();
    if (data == nullptr || length < kFecHeaderLength || data[0] != 0xFE) {
        ++malformedFecPackets;
        return -1;
    }
    const int32_t group = static_cast<int32_t>((static_cast<uint32_t>(data[1]) << 24) |
                                               (data[2] << 16) | (data[3] << 8) | data[4]);
    const int32_t k = data[5];
    const int32_t m = data[6];
    const int32_t index = data[7];
    // With k = 4 and m = 2, indices 0 to 3 are data blocks, 4 and 5 are parity, and 6 is refused.
    if (!FecGroupShapeValid(k, m) || index >= k + m) {
        ++malformedFecPackets;
        return -1;
    }
    if (!pool.data) {
        return -1;
    }
    // Groups close in ascending order, so a block at or below the last closed number comes too
    // late to be used.
    if (groupClosed && group <= lastClosedGroup) {
        return 0;
    }
    const uint8_t* block = data + kFecHeaderLength;
    const int32_t blockLength = length - kFecHeaderLength;
    int32_t slot = SlotOfGroup(group);
    bool placed = true;
    if (slot >= 0) {
        // Blocks must agree with their group's shape, or their indices mean nothing.
        if (groupK[slot] != k || groupM[slot] != m) {
            ++malformedFecPackets;
            return -1;
        }
        // k blocks are enough to decode, so further ones are not stored.
        if (groupCount[slot] < groupK[slot] && StoreFecBlock(block, blockLength, group, index)) {
            ++groupCount[slot];
        }
    } else {
        placed = false;
        for (int32_t s = 0; s < kRtpFecGroupSlots && !placed; ++s) {
            if (groupK[s] == 0) {
                groupId[s] = group;
                groupK[s] = k;
                groupM[s] = m;
                groupCount[s] = 1;
                StoreFecBlock(block, blockLength, group, index);
                placed = true;
            }
        }
    }
    int32_t oldest = -1;
    for (int32_t s = 0; s < kRtpFecGroupSlots; ++s) {
        if (groupK[s] > 0 && (oldest < 0 || groupId[s] < groupId[oldest])) {
            oldest = s;
        }
    }
    if (oldest < 0) {
        return 0;
    }
    // The oldest group closes when it has k blocks, when it is overdue, or when a new group finds
    // no free slot. A newer group that is already full waits its turn.
    if (groupCount[oldest] >= groupK[oldest] || GroupExpired(groupId[oldest]) != 0 || !placed) {
        CloseGroup(groupId[oldest], groupK[oldest], groupM[oldest], ring);
        lastClosedGroup = groupId[oldest];
        groupClosed = true;
        groupK[oldest] = groupM[oldest] = groupCount[oldest] = 0;
        groupId[oldest] = -1;
        // The waiting block takes over the freed slot. If its own group is older than the one just
        // closed, it is discarded, as its later blocks would be.
        if (!placed && group > lastClosedGroup) {
            groupId[oldest] = group;
            groupK[oldest] = k;
            groupM[oldest] = m;
            groupCount[oldest] = 1;
            StoreFecBlock(block, blockLength, group, index);
        }
    }
    return 0;
}

// Turns a data block into an ordinary fragment without moving its bytes: the entry is given a
// frame, a sequence number and offsets that cover only the payload. The entry is removed if the
// packet inside does not parse, is already delivered or is a duplicate.
void RTPREORDERBUFFER::AdoptDataBlock(int32_t entry) {
    const int32_t blockStart = pool.startOffset[entry];
    const int32_t blockLength = pool.endOffset[entry] - blockStart;
    uint8_t* block = pool.data.get() + blockStart;
    // The packet length comes from the sender or from the decoder: it must fit the block.
    const int32_t packetLength = blockLength >= 2 ? (block[0] << 8) | block[1] : -1;
    if (packetLength <= 0 || 2 + packetLength > blockLength ||
        parser.Attach(block + 2, packetLength) != 0 || parser.ParseHeader() != 0 ||
        parser.ParseExtension(nullptr, nullptr, nullptr) != 0 || parser.GetPayloadLength() <= 0 ||
        parser.ParseFragmentHeader(codec) != 0) {
        KXWFragPoolRemove(entry, &pool);
        return;
    }
    const int32_t sequence = parser.sequence;
    const bool stale = lastDelivered != -1 && RtpSequenceDistance(sequence, lastDelivered) <= 0;
    if (stale) {
        KXWFragPoolRemove(entry, &pool);
        return;
    }
    const int32_t frameId = FrameIdForTimestamp(parser.timestamp);
    // A fragment already held for this frame and number makes this copy surplus.
    for (int32_t e = 0; e < KXW_FRAGPOOL_ENTRIES; ++e) {
        if (e != entry && pool.sequence[e] == sequence && !pool.fecMark[e] &&
            pool.frameId[e] == frameId) {
            KXWFragPoolRemove(entry, &pool);
            return;
        }
    }
    pool.frameId[entry] = frameId;
    pool.sequence[entry] = sequence;
    // A block at 5000 whose packet has a 12-byte header gets its payload start at 5014, after the
    // 2-byte length.
    pool.startOffset[entry] = blockStart + 2 + parser.GetHeaderLength();
    pool.endOffset[entry] = pool.startOffset[entry] + parser.payloadLength;
    pool.startFlag[entry] = parser.startFlag;
    pool.endFlag[entry] = parser.endFlag;
    // From here on the frame functions see the entry; until now its frameId was still the group
    // number.
    pool.fecMark[entry] = 0;
}

// Ends a group: decodes it if possible, adopts its usable blocks as fragments and releases frames.
void RTPREORDERBUFFER::CloseGroup(int32_t group, int32_t k, int32_t m, MBUFFER* ring) {
    std::vector<int32_t> entries;
    std::vector<uint8_t*> blocks;
    std::vector<int32_t> lengths, indices;
    int32_t longest = 0;
    for (int32_t e = 0; e < KXW_FRAGPOOL_ENTRIES && static_cast<int32_t>(entries.size()) < k; ++e) {
        if (pool.sequence[e] == -1 || !pool.fecMark[e] || pool.frameId[e] != group) {
            continue;
        }
        entries.push_back(e);
        blocks.push_back(pool.data.get() + pool.startOffset[e]);
        lengths.push_back(pool.endOffset[e] - pool.startOffset[e]);
        indices.push_back(pool.sequence[e]);
        longest = std::max(longest, lengths.back());
    }
    // Judged by the blocks found in the pool, not by groupCount. With fewer than k, decoding is
    // skipped, but the data blocks that arrived are still adopted below because they carry their
    // packets unchanged.
    const bool decodable = static_cast<int32_t>(entries.size()) >= k;
    bool decoded = false;
    if (decodable) {
        decoded = fecCoder.DecodeGroup(blocks.data(), lengths.data(), indices.data(),
                                       static_cast<int32_t>(entries.size()), k, m, longest) == 0;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // Parity blocks hold rebuilt data only after a successful decode.
        if (indices[i] >= k && !decoded) {
            KXWFragPoolRemove(entries[i], &pool);
            continue;
        }
        if (indices[i] >= k) {
            ++rebuiltPackets;
        }
        AdoptDataBlock(entries[i]);
    }
    // Releases frames until one is refused. If a newer frame is held, the refused one is dropped
    // and the next is tried; a last remaining frame is kept because the next group may bring the
    // rest of it. Each pass removes a frame or ends the loop.
    for (;;) {
        if (ReleaseOldestFrame(ring) == 1) {
            continue;
        }
        if (KXWFragPoolFrameCount(&pool) < 2) {
            break;
        }
        DropOldest();
    }
}
