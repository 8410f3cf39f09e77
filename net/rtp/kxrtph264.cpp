// H.264 payloads (single NAL unit packets and FU-A; STAP and FU-B are refused before they get
// here).
#include "net/rtp/kxrtph264.h"

#include "net/rtp/kxrtpdepacketizer.h"

namespace {

constexpr int32_t kFuA = 28;

bool isSlice(int32_t type) {
    return type >= 1 && type <= 5;
}

int32_t nalType(const uint8_t* header) {
    return header[0] & 0x1F;
}

int32_t payloadNalType(const uint8_t* payload, int32_t length) {
    if (length < 1) {
        return -1;
    }
    const int32_t type = payload[0] & 0x1F;
    if (type != kFuA) {
        return type;
    }
    return length < 2 ? -1 : payload[1] & 0x1F;
}

int writeNal(int32_t start, int32_t end, const uint8_t* payload, int32_t length, MBUFFER* ring) {
    if (payload == nullptr || length < 2) {
        return -1;
    }
    if (!start) {
        return MBUFFERWrite(payload + 2, length - 2, 0, ring) == 0 ? 0 : -6;
    }
    if (end) {
        const int32_t type = payload[0] & 0x1F;
        // Further slices of a picture (first_mb_in_slice not 0) join the picture's frame.
        const int newFrame = isSlice(type) ? (payload[1] >> 7) & 1 : 1;
        if (MBUFFERWrite(kRtpStartCode, 4, newFrame, ring) != 0) {
            return -6;
        }
        return MBUFFERWrite(payload, length, 0, ring) == 0 ? 0 : -6;
    }
    // First fragment: the NAL header is the indicator's NRI with the FU header's type.
    const int32_t type = payload[1] & 0x1F;
    const uint8_t header = static_cast<uint8_t>((payload[0] & 0x60) | type);
    const int newFrame = isSlice(type) && length >= 3 ? (payload[2] >> 7) & 1 : 1;
    if (MBUFFERWrite(kRtpStartCode, 4, newFrame, ring) != 0) {
        return -6;
    }
    if (MBUFFERWrite(&header, 1, 0, ring) != 0 ||
        MBUFFERWrite(payload + 2, length - 2, 0, ring) != 0) {
        return -6;
    }
    return 0;
}

}  // namespace

const RtpVideoPayload kRtpH264Payload = {
    kRtpCodecH264, 2, writeNal, 1, nalType, payloadNalType, 5, 5, -1, 7, 8, 9,
};
