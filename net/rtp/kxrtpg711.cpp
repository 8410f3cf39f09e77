// G.711 A-law and mu-law and G.726: one packet's payload is one frame, as it comes.
#include "net/rtp/kxrtpdepacketizer.h"

int RtpWriteAudioPayload(const uint8_t* payload, int32_t length, uint32_t timestamp,
                         int64_t utcSecond, MBUFFER* ring) {
    if (payload == nullptr || ring == nullptr || length <= 0 ||
        MBUFFERWrite(payload, length, 1, ring) != 0) {
        return -1;
    }
    return RtpSetFrameRecord(ring, timestamp, utcSecond, 0, 0, -1);
}
