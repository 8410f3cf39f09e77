// The reorder buffer of a UDP track fed as the receive session feeds it: RTP packets with any
// sequence numbers, timestamps and fragment flags, FEC packets of any group, shape and index,
// frames released in order into the ring. Each packet is either taken raw from the input or
// built around fuzzed header fields, so that most of the work goes into ordering and groups.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtp/kxrtppacket.h"
#include "net/rtp/kxrtpreorderbuffer.h"

namespace {

// Smaller than a track's (kRtpReorderAreaSize) and a player's: full areas and rings are
// reached by short inputs, and blocks this size stay in the sanitizer's pooled allocator
// instead of being mapped and unmapped for every input.
constexpr int32_t kAreaSize = 96 * 1024;
constexpr int32_t kRingSize = 64 * 1024;
constexpr int kMaxPackets = 96;

std::vector<uint8_t> rtpPacket(FuzzedDataProvider& in, uint32_t baseTimestamp) {
    const uint16_t sequence = in.ConsumeIntegralInRange<uint16_t>(0, 40) - 4;
    const uint32_t timestamp = baseTimestamp + 3600u * in.ConsumeIntegralInRange<uint32_t>(0, 7);
    const uint8_t first = in.ConsumeIntegral<uint8_t>();
    const uint8_t second = in.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> packet = {0x80,
                                   96,
                                   static_cast<uint8_t>(sequence >> 8),
                                   static_cast<uint8_t>(sequence),
                                   static_cast<uint8_t>(timestamp >> 24),
                                   static_cast<uint8_t>(timestamp >> 16),
                                   static_cast<uint8_t>(timestamp >> 8),
                                   static_cast<uint8_t>(timestamp),
                                   0,
                                   0,
                                   0,
                                   1,
                                   first,
                                   second};
    const std::vector<uint8_t> rest =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1400));
    packet.insert(packet.end(), rest.begin(), rest.end());
    return packet;
}

std::vector<uint8_t> fecPacket(FuzzedDataProvider& in) {
    const uint32_t group = in.ConsumeIntegralInRange<uint32_t>(0, 6);
    const uint8_t k = in.ConsumeIntegralInRange<uint8_t>(0, 12);
    const uint8_t m = in.ConsumeIntegralInRange<uint8_t>(0, 6);
    const uint8_t index = in.ConsumeIntegralInRange<uint8_t>(0, 20);
    std::vector<uint8_t> packet = {0xFE,
                                   static_cast<uint8_t>(group >> 24),
                                   static_cast<uint8_t>(group >> 16),
                                   static_cast<uint8_t>(group >> 8),
                                   static_cast<uint8_t>(group),
                                   k,
                                   m,
                                   index};
    const std::vector<uint8_t> block =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1400));
    packet.insert(packet.end(), block.begin(), block.end());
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
                                          kRtpCodecG711A};
    const int32_t codec = in.PickValueInArray(kCodecs);
    const bool video = codec == kRtpCodecH264 || codec == kRtpCodecH265;
    RTPREORDERBUFFER reorder;
    if (reorder.Init(kAreaSize) != 0) {
        return 0;
    }
    reorder.SetStreamInfo(codec, video ? 1 : 0, video ? 90000 : 8000);
    if (codec == kRtpCodecAac) {
        const uint8_t adts[7] = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC};
        reorder.SetAacParameters(adts, in.ConsumeIntegralInRange<int32_t>(0, 16),
                                 in.ConsumeIntegralInRange<int32_t>(0, 16),
                                 in.ConsumeIntegralInRange<int32_t>(0, 16));
    }
    const uint32_t base = in.ConsumeIntegral<uint32_t>();
    reorder.SetTimestampBase(base);
    zorvafuzz::Ring ring(kRingSize);

    for (int n = 0; n < kMaxPackets && in.remaining_bytes() > 0; ++n) {
        std::vector<uint8_t> bytes;
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1500));
                break;
            case 1:
            case 2:
                bytes = fecPacket(in);
                break;
            default:
                bytes = rtpPacket(in, base);
                break;
        }
        auto copy = zorvafuzz::exactCopy(bytes.data(), bytes.size());
        RTPPACKET packet;
        packet.Attach(copy.get(), static_cast<int32_t>(bytes.size()));
        if (packet.IsFecPacket() == 0) {
            reorder.HandleFecPacket(&packet, ring.get());
        } else {
            if (packet.ParseHeader() != 0) {
                continue;
            }
            if (packet.extension && (packet.ParseExtension(nullptr, nullptr, nullptr) != 0 ||
                                     packet.GetPayloadLength() <= 0)) {
                continue;
            }
            if (packet.ParseFragmentHeader(codec) != 0) {
                continue;
            }
            // The session writes a whole packet next in sequence straight to the ring and
            // only tells the buffer it was delivered.
            const int32_t last = reorder.GetLastDelivered();
            if (packet.startFlag && packet.endFlag &&
                (last == -1 || RtpSequenceDistance(packet.sequence, last) == 1) &&
                in.ConsumeBool()) {
                reorder.SetLastDelivered(packet.sequence);
            } else {
                reorder.StorePacket(&packet);
            }
        }
        while (reorder.ReleaseOldestFrame(ring.get()) == 1) {
        }
        if (MBUFFERCount(ring.get()) > 16) {
            ring.drain();
        }
    }
    ring.drain(true);
    return 0;
}
