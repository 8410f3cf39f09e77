// A playing RTSP session over TCP: the connection's bytes arrive in pieces of fuzzed sizes and
// hold interleaved frames of the audio and video channels mixed with keep-alive replies and
// junk; each RTP or RTCP packet leaves the client as an exact-size block into the receive
// session that the client's default receiver runs (depacketizers, gap and jump markers, frame
// rings). The first bytes pick the codecs a description would have named.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtp/kxrtppacket.h"
#include "net/rtsp/kxrtspclient.h"
#include "net/rtsp/kxrtspreceiver.h"
#include "net/rtsp/kxrtspsessionreceiver.h"
#include "net/rtsp/kxsdp.h"

namespace {

// Small enough that a full ring is reached by short inputs, and that the block stays in the
// sanitizer's pooled allocator.
constexpr int32_t kRingSize = 64 * 1024;

// Hands each packet on as the client would, but from a copy of exactly the packet's size.
class ExactSink : public KXRtspInterleavedSink {
public:
    explicit ExactSink(KXRtspReceiver* receiver) : receiver_(receiver) {}
    void OnInterleavedPacket(int32_t track, int32_t flag, const uint8_t* data,
                             int32_t length) override {
        auto copy = zorvafuzz::exactCopy(data, static_cast<size_t>(length));
        uint8_t none = 0;
        receiver_->OnInterleavedPacket(track, flag, copy ? copy.get() : &none, length);
    }

private:
    KXRtspReceiver* receiver_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t videoCodec = in.ConsumeBool() ? kRtpCodecH265 : kRtpCodecH264;
    static constexpr int32_t kAudioCodecs[] = {kRtpCodecAac, kRtpCodecG711A, kRtpCodecG711U};
    const int32_t audioCodec = in.PickValueInArray(kAudioCodecs);
    SDPINFO sdp;
    sdp.videoClockRate = 90000;
    sdp.audioClockRate = audioCodec == kRtpCodecAac ? 16000 : 8000;
    if (audioCodec == kRtpCodecAac && in.ConsumeBool()) {
        std::snprintf(sdp.aacMode, sizeof(sdp.aacMode), "AAC-hbr");
        sdp.sizeLength = 13;
        sdp.indexLength = 3;
        sdp.indexDeltaLength = 3;
        const uint8_t adts[7] = {0xFF, 0xF1, 0x60, 0x40, 0x00, 0x1F, 0xFC};
        std::copy(adts, adts + 7, sdp.adtsHeader);
    }
    const size_t piece = in.ConsumeIntegralInRange<size_t>(1, 2048);

    std::unique_ptr<KXRtspReceiver> receiver = MakeRtspSessionReceiver(nullptr, 1, 3);
    if (!receiver) {
        __builtin_trap();
    }
    receiver->SetCodecs(audioCodec, videoCodec, sdp);
    zorvafuzz::Ring audio(kRingSize);
    zorvafuzz::Ring video(kRingSize);
    receiver->SetFrameRings(audio.get(), video.get());
    ExactSink sink(receiver.get());

    KX_RTSPCLIENT client("rtsp://192.0.2.1/live");
    client.SetMediaMask(3);
    client.SetInterleavedChannel(0, 0);
    client.SetInterleavedChannel(1, 2);
    client.SetInterleavedSink(&sink);
    client.SetReceiveFunction([&](KXWByteBuffer* buffer) {
        if (in.remaining_bytes() == 0) {
            return -3;
        }
        const int32_t room = KXWByteBufferFreeSpace(buffer);
        const std::vector<uint8_t> bytes =
            in.ConsumeBytes<uint8_t>(std::min(piece, static_cast<size_t>(room)));
        std::copy(bytes.begin(), bytes.end(), KXWByteBufferCurrent(buffer));
        KXWByteBufferAdvance(static_cast<int32_t>(bytes.size()), buffer);
        return static_cast<int>(bytes.size());
    });
    for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
        if (client.ReceiveInterleaved() < 0) {
            break;
        }
        audio.drain();
        video.drain();
    }
    receiver->CommitFrames();
    audio.drain(true);
    video.drain(true);
    return 0;
}
