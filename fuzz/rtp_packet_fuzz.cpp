// One RTP packet as received on a UDP socket or in an interleaved frame: the fixed header, the
// header extension with its UTC second and marker flags, and the fragmentation header of every
// payload format, over exactly the packet's bytes.

#include <cstddef>
#include <cstdint>

#include "bitstream/kx_nal.h"
#include "fuzz_support.h"
#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtp/kxrtppacket.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65535) {
        return 0;
    }
    auto copy = zorvafuzz::exactCopy(data, size);
    RTPPACKET packet;
    if (packet.Attach(copy.get(), static_cast<int32_t>(size)) != 0) {
        __builtin_trap();
    }
    packet.IsFecPacket();
    if (packet.ParseHeader() != 0) {
        return 0;
    }
    int64_t utc = -1;
    int32_t flagA = 0;
    int32_t flagB = 0;
    if (packet.ParseExtension(&utc, &flagB, &flagA) != 0) {
        return 0;
    }
    const int32_t payload = packet.GetPayloadLength();
    if (payload < 0 || packet.GetHeaderLength() + payload > packet.GetLength()) {
        __builtin_trap();
    }
    for (int32_t codec :
         {kRtpCodecH264, kRtpCodecH265, kRtpCodecAac, kRtpCodecG711A, kRtpCodecNone}) {
        if (packet.ParseFragmentHeader(codec) == 0 && packet.payloadLength > payload) {
            __builtin_trap();
        }
        if (const RtpVideoPayload* format = RtpFindVideoPayload(codec)) {
            format->payloadNalType(packet.GetPayload(), payload);
        }
    }
    kx_h264_first_nal_type(packet.GetPayload(), payload);
    kx_h265_first_nal_type(packet.GetPayload(), payload);
    return 0;
}
