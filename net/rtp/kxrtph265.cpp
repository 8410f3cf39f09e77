// H.265 payloads (single NAL unit packets and FU; PACI and types 50-63 are refused before they
// get here, an aggregation packet is passed on as one unit).
#include "net/rtp/kxrtph265.h"

#include "bitstream/kx_nal.h"
#include "net/rtp/kxrtpdepacketizer.h"

namespace {

constexpr int32_t kFu = 49;

bool isVcl(int32_t type) {
    return kx_h26x_is_picture(true, type);
}

int32_t nalType(const uint8_t* header) {
    return (header[0] >> 1) & 0x3F;
}

int32_t payloadNalType(const uint8_t* payload, int32_t length) {
    if (length < 2) {
        return -1;
    }
    const int32_t type = (payload[0] >> 1) & 0x3F;
    if (type != kFu) {
        return type;
    }
    return length < 3 ? -1 : payload[2] & 0x3F;
}

int writeNal(int32_t start, int32_t end, const uint8_t* payload, int32_t length, MBUFFER* ring) {
    if (payload == nullptr || length < 3) {
        return -1;
    }
    if (!start) {
        return MBUFFERWrite(payload + 3, length - 3, 0, ring) == 0 ? 0 : -6;
    }
    if (end) {
        const int32_t type = (payload[0] >> 1) & 0x3F;
        // Further slice segments of a picture (first_slice_segment_in_pic_flag 0) join it.
        const int newFrame = isVcl(type) ? (payload[2] >> 7) & 1 : 1;
        if (MBUFFERWrite(kRtpStartCode, 4, newFrame, ring) != 0) {
            return -6;
        }
        return MBUFFERWrite(payload, length, 0, ring) == 0 ? 0 : -6;
    }
    // First fragment: F bit and layer-id high bit of the payload header with the FU type, then
    // the payload header's second byte.
    const int32_t type = payload[2] & 0x3F;
    const uint8_t header[2] = {static_cast<uint8_t>((payload[0] & 0x81) | (type << 1)), payload[1]};
    const int newFrame = isVcl(type) && length >= 4 ? (payload[3] >> 7) & 1 : 1;
    if (MBUFFERWrite(kRtpStartCode, 4, newFrame, ring) != 0) {
        return -6;
    }
    if (MBUFFERWrite(header, 2, 0, ring) != 0 ||
        MBUFFERWrite(payload + 3, length - 3, 0, ring) != 0) {
        return -6;
    }
    return 0;
}

}  // namespace

const RtpVideoPayload kRtpH265Payload = {
    kRtpCodecH265, 3, writeNal, 2, nalType, payloadNalType, 16, 21, 32, 33, 34, 35,
};
