// The payload depacketizers (H.264, H.265, AAC with AU headers, G.711 and AAC written whole)
// on a run of packets, as a track writes them to its frame ring: each packet an exact-size
// block with its RTP header, the fragment flags taken from the payload, the frame record set at
// a frame's last packet, parameter sets kept and written as during a seek. The first bytes pick
// the payload format and the AAC parameters that a session description would give.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtp/kxrtppacket.h"

namespace {

// Small enough that a full ring is reached by short inputs, and that the block stays in the
// sanitizer's pooled allocator.
constexpr int32_t kRingSize = 64 * 1024;
constexpr int kMaxPackets = 64;

std::vector<uint8_t> withHeader(uint16_t sequence, uint32_t timestamp,
                                const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet(12 + payload.size());
    packet[0] = 0x80;
    packet[1] = 96;
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    }
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static constexpr int32_t kCodecs[] = {kRtpCodecH264, kRtpCodecH265, kRtpCodecAac,
                                          kRtpCodecG711A, kRtpCodecG711U};
    const int32_t codec = in.PickValueInArray(kCodecs);
    // AU-header lengths as a description may give them: any number up to 2^31 - 1.
    const int32_t sizeLength = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
    const int32_t indexLength = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
    const int32_t indexDeltaLength = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
    uint8_t adts[7];
    for (uint8_t& b : adts) {
        b = in.ConsumeIntegral<uint8_t>();
    }

    zorvafuzz::Ring ring(kRingSize);
    RTPPARAMETERSETS sets{};
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    for (int n = 0; n < kMaxPackets && in.remaining_bytes() > 0; ++n) {
        timestamp += in.ConsumeBool() ? 3600 : 0;
        const size_t length = in.ConsumeIntegralInRange<size_t>(0, 1500);
        const std::vector<uint8_t> packetBytes =
            withHeader(sequence++, timestamp, in.ConsumeBytes<uint8_t>(length));
        auto copy = zorvafuzz::exactCopy(packetBytes.data(), packetBytes.size());
        RTPPACKET packet;
        packet.Attach(copy.get(), static_cast<int32_t>(packetBytes.size()));
        if (packet.ParseHeader() != 0 || packet.ParseFragmentHeader(codec) != 0) {
            continue;
        }
        const uint8_t* payload = packet.GetPayload();
        const int32_t payloadLength = packet.payloadLength;
        if (codec == kRtpCodecAac) {
            if (sizeLength > 0) {
                RTPPACKET::DepacketizeAac(payload, payloadLength, ring.get(), sizeLength,
                                          indexLength, indexDeltaLength, adts, packet.timestamp);
            } else {
                RtpWriteAudioPayload(payload, payloadLength, packet.timestamp, -1, ring.get());
            }
        } else if (codec == kRtpCodecG711A || codec == kRtpCodecG711U) {
            RtpWriteAudioPayload(payload, payloadLength, packet.timestamp, -1, ring.get());
        } else {
            RtpCaptureParameterSet(codec, packet.startFlag, packet.endFlag, payload, payloadLength,
                                   &sets);
            RtpWriteNal(codec, packet.startFlag, packet.endFlag, payload, payloadLength,
                        ring.get());
            if (packet.endFlag) {
                RtpSetFrameRecord(ring.get(), packet.timestamp, -1, 0, 0, -1);
            }
        }
        if (MBUFFERCount(ring.get()) > 16) {
            ring.drain();
        }
    }
    if (codec == kRtpCodecH264 || codec == kRtpCodecH265) {
        RtpWriteParameterSets(codec, &sets, ring.get());
    }
    ring.drain(true);
    return 0;
}
