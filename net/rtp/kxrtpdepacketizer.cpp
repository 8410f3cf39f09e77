/*
 * Turns video payloads into ring frames and labels those frames for the reader. The codec id
 * selects an RtpVideoPayload, whose function pointers and NAL type numbers do the format-specific
 * work, so the code here stays the same for both formats. The ring's newest frame is the shared
 * state: payload writes fill it, and RtpSetFrameRecord then labels it from the bytes already
 * there, so it has to follow the write. The marker writers close or empty that frame before they
 * label an empty one. Parameter sets take a detour through RTPPARAMETERSETS, filled by
 * RtpCaptureParameterSet and replayed by RtpWriteParameterSets.
 */
#include "net/rtp/kxrtpdepacketizer.h"

#include <algorithm>
#include <cstring>

#include "bitstream/kx_nal.h"
#include "net/rtp/kxrtph264.h"
#include "net/rtp/kxrtph265.h"
#include "net/rtp/kxrtppacket.h"

namespace {

// The video payload formats, one file each.
const RtpVideoPayload* const kVideoPayloads[] = {&kRtpH264Payload, &kRtpH265Payload};

constexpr int32_t kStartCodeLength = 4;

// A record without a timestamp: -1 is the frame queue's "unknown", so such a frame does not
// start its timestamp unwrapping.
MBUFFERFrameInfo untimedRecord(uint32_t mediaType) {
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(mediaType, &info);
    info.timestamp = -1;
    info.timestamp2 = -1;
    return info;
}

// Copies start code + NAL unit into a slot, cut to the slot.
void keep(const uint8_t* payload, int32_t length, uint8_t* slot, int32_t slotSize,
          int32_t* slotLength) {
    std::memcpy(slot, kRtpStartCode, kStartCodeLength);
    // The start code counts against the slot: a 128-byte slot takes 124 bytes of the NAL unit, and
    // a longer unit is cut there without an error. The callers guarantee a length that is not
    // negative.
    const int32_t n = std::min(length, slotSize - kStartCodeLength);
    std::memcpy(slot + kStartCodeLength, payload, static_cast<size_t>(n));
    *slotLength = kStartCodeLength + n;
}

}  // namespace

const RtpVideoPayload* RtpFindVideoPayload(int32_t codec) {
    for (const RtpVideoPayload* payload : kVideoPayloads) {
        if (payload->codec == codec) {
            return payload;
        }
    }
    return nullptr;
}

int RtpWriteNal(int32_t codec, int32_t start, int32_t end, const uint8_t* payload, int32_t length,
                MBUFFER* ring) {
    const RtpVideoPayload* format = RtpFindVideoPayload(codec);
    if (format == nullptr || ring == nullptr) {
        return -1;
    }
    // Only codec and ring are checked here; payload and length are left to the format's own
    // writer.
    return format->writeNal(start, end, payload, length, ring);
}

int RtpWriteNalInUnit(int32_t codec, int32_t start, int32_t end, const uint8_t* payload,
                      int32_t length, int32_t pictureOpen, int32_t* isPicture, MBUFFER* ring) {
    const RtpVideoPayload* format = RtpFindVideoPayload(codec);
    if (format == nullptr || ring == nullptr) {
        return -1;
    }
    const int32_t type = format->payloadNalType(payload, length);
    const bool picture = kx_h26x_is_picture(codec == kRtpCodecH265, type);
    // Set before anything is written, so the caller gets the answer even when the ring then
    // refuses the payload. An unknown codec or null ring leaves it untouched.
    if (isPicture != nullptr) {
        *isPicture = picture ? 1 : 0;
    }
    // Only a whole unit may be appended as it stands; a fragment still carries its fragmentation
    // header, which the format's writer has to handle. Type -1, a payload too short to classify,
    // also goes to that writer. In an H.264 picture sent as 7, 8, 5, 7, 8, 5, the second 7 and 8
    // arrive with pictureOpen set and join the frame of the first 5.
    if (!picture && start && end && pictureOpen && type >= 0 && MBUFFERCount(ring) > 0) {
        if (MBUFFERWrite(kRtpStartCode, kStartCodeLength, 0, ring) != 0 ||
            MBUFFERWrite(payload, length, 0, ring) != 0) {
            return -6;
        }
        return 0;
    }
    return format->writeNal(start, end, payload, length, ring);
}

int RtpSetFrameRecord(MBUFFER* ring, uint32_t timestamp, int64_t utcSecond, int32_t flagA,
                      int32_t flagB, int32_t codec) {
    if (ring == nullptr || MBUFFERCount(ring) == 0) {
        return -1;
    }
    MBUFFERFrameInfo info{};
    const RtpVideoPayload* format = RtpFindVideoPayload(codec == -1 ? ring->mark : codec);
    const int32_t size = MBUFFERBackSize(ring);
    const uint8_t* data = MBUFFERBackData(ring);
    // Only the first NAL unit of the frame decides the type; units appended later don't count.
    // Audio codecs have no format and, like frames too short for a NAL header, keep the plain
    // media type.
    if (format != nullptr && data != nullptr &&
        size >= kStartCodeLength + format->nalHeaderLength) {
        const int32_t type = format->nalType(data + kStartCodeLength);
        if (RtpIsKeyNalType(format, type)) {
            MBUFFERFrameSetBit28(1, &info);
        } else if (type == format->spsType || type == format->ppsType ||
                   (format->vpsType >= 0 && type == format->vpsType)) {
            MBUFFERFrameSetType(kRtpFrameConfig, &info);
        }
    }
    info.timestamp = timestamp;
    info.timestamp2 = timestamp;
    // Only -1 means no wall time; second 0 is stored like any other.
    if (utcSecond != -1) {
        // Frame records carry wall times in milliseconds, as the player reads them: a second
        // there would place the picture in January 1970.
        MBUFFERFrameSetBit25(1, &info);
        MBUFFERFrameSetExtra64(utcSecond * 1000, &info);
    }
    MBUFFERFrameSetBit21(flagA ? 1 : 0, &info);
    MBUFFERFrameSetBit20(flagB ? 1 : 0, &info);
    return MBUFFERSetBackInfo(&info, ring);
}

int RtpWriteAudioHeaderFrame(int32_t clockRate, int32_t codec, MBUFFER* ring) {
    // The 16 bytes are copied in the machine's own byte order, so the reader must run with the
    // same one.
    const int32_t values[4] = {clockRate, 1, 16, codec};
    uint8_t bytes[sizeof(values)];
    std::memcpy(bytes, values, sizeof(values));
    MBUFFERFrameInfo info = untimedRecord(kRtpFrameConfig);
    MBUFFERFrameSetBit24(1, &info);
    MBUFFERFrameSetExtra32(codec, &info);
    return MBUFFERWriteWithInfo(bytes, sizeof(bytes), &info, ring);
}

int RtpWriteTimestampJumpMarker(MBUFFER* ring) {
    // Shrinking to the present size drops no bytes; it closes the frame, and the record set below
    // goes to the empty one that follows.
    if (MBUFFERShrinkBack(MBUFFERBackSize(ring), ring) != 0) {
        return -1;
    }
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(kRtpFrameMarker, &info);
    MBUFFERFrameSetBit26(1, &info);
    return MBUFFERSetBackInfo(&info, ring);
}

int RtpWriteSequenceGapMarker(int32_t lastFrameComplete, MBUFFER* ring) {
    int result = 0;
    // All three branches end with an empty newest frame for the marker to use. Only the incomplete
    // frame loses its bytes, so the reader never gets a picture with a hole as if it were whole.
    if (MBUFFERCount(ring) == 0) {
        result = MBUFFERShrinkBack(0, ring);
    } else if (!lastFrameComplete) {
        result = MBUFFERDropBack(0, ring);
    } else {
        result = MBUFFERShrinkBack(MBUFFERBackSize(ring), ring);
    }
    if (result != 0) {
        return -1;
    }
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(kRtpFrameMarker, &info);
    MBUFFERFrameSetBit22(1, &info);
    MBUFFERSetBackInfo(&info, ring);
    // Closes the marker at once, so it doesn't wait for the next frame to become readable, as the
    // timestamp jump marker does.
    return MBUFFERShrinkBack(0, ring);
}

int RtpCaptureParameterSet(int32_t codec, int32_t start, int32_t end, const uint8_t* payload,
                           int32_t length, RTPPARAMETERSETS* sets) {
    const RtpVideoPayload* format = RtpFindVideoPayload(codec);
    // Fragmented units are not kept: only whole NAL units of one packet.
    if (format == nullptr || !start || !end || payload == nullptr ||
        length < format->nalHeaderLength) {
        return 0;
    }
    const int32_t type = format->nalType(payload);
    // A later set of the same kind replaces the earlier one. Capture touches only the matching
    // slot and its length, so whoever creates the struct has to zero the lengths first.
    if (type == format->spsType) {
        keep(payload, length, sets->sps, sizeof(sets->sps), &sets->spsLength);
    } else if (type == format->ppsType) {
        keep(payload, length, sets->pps, sizeof(sets->pps), &sets->ppsLength);
    } else if (format->vpsType >= 0 && type == format->vpsType) {
        keep(payload, length, sets->vps, sizeof(sets->vps), &sets->vpsLength);
    } else {
        return 0;
    }
    return 1;
}

int RtpWriteParameterSets(int32_t codec, const RTPPARAMETERSETS* sets, MBUFFER* ring) {
    const RtpVideoPayload* format = RtpFindVideoPayload(codec);
    if (format == nullptr || ring == nullptr) {
        return 0;
    }
    const MBUFFERFrameInfo info = untimedRecord(kRtpFrameConfig);
    int written = 0;
    // A refused set is left out of the count and the remaining ones are still tried. The slots
    // aren't cleared, so a second call writes them again.
    auto put = [&](const uint8_t* bytes, int32_t n) {
        if (n > 0 && MBUFFERWriteWithInfo(bytes, n, &info, ring) == 0) {
            ++written;
        }
    };
    // A PPS refers to an SPS and an H.265 SPS to a VPS, so the order lets a decoder meet each set
    // after the one it depends on.
    if (format->vpsType >= 0) {
        put(sets->vps, sets->vpsLength);
    }
    put(sets->sps, sets->spsLength);
    put(sets->pps, sets->ppsLength);
    return written;
}
