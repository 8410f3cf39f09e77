// AAC in the mpeg4-generic format (RFC 3640, AAC-hbr: AU headers of a 13-bit size and a 3-bit
// index), written as ADTS frames.
#include <algorithm>
#include <cstring>

#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtp/kxrtppacket.h"

namespace {

constexpr int32_t kAdtsHeaderLength = 7;
constexpr int32_t kMaxAuHeaders = 16;
constexpr int32_t kMaxAdtsFrame = 0x1FFF;  // the 13-bit frame-length field
// Each AU header is read as one 16-bit word, so no field of it can be wider. The lengths come
// from the server's description, where any number may stand.
constexpr int32_t kMaxAuHeaderBits = 16;

}  // namespace

int RTPPACKET::DepacketizeAac(const uint8_t* payload, int32_t length, MBUFFER* ring,
                              int32_t sizeLength, int32_t indexLength, int32_t indexDeltaLength,
                              const uint8_t* adtsTemplate, uint32_t rtpTimestamp) {
    if (payload == nullptr || ring == nullptr || adtsTemplate == nullptr || length < 2 ||
        sizeLength < 0 || indexLength < 0 || indexDeltaLength < 0 ||
        sizeLength > kMaxAuHeaderBits || indexLength > kMaxAuHeaderBits ||
        indexDeltaLength > kMaxAuHeaderBits || sizeLength + indexDeltaLength <= 0) {
        return -1;
    }
    const int32_t headerBits = (payload[0] << 8) | payload[1];
    const int32_t headerBytes = (headerBits + 7) / 8;
    // The AU-header area comes from the packet: it must lie inside it.
    if (2 + headerBytes > length) {
        return -1;
    }
    const int32_t rest = headerBits - sizeLength - indexLength;
    int32_t count = rest < 0 ? 0 : rest / (sizeLength + indexDeltaLength) + 1;
    // Each header is read as one 16-bit word; no more words than the area holds.
    count = std::min({count, kMaxAuHeaders, headerBytes / 2});
    int32_t offset = 2 + headerBytes;
    int written = 0;
    uint8_t frame[kAdtsHeaderLength + kMaxAdtsFrame];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t word = (payload[2 + 2 * i] << 8) | payload[3 + 2 * i];
        int32_t auLength = word >> 3;
        const int32_t remaining = length - offset;
        if (count == 1) {
            auLength = std::min(auLength, remaining);
        }
        if (auLength > remaining || auLength + kAdtsHeaderLength > kMaxAdtsFrame) {
            break;
        }
        const int32_t frameLength = auLength + kAdtsHeaderLength;
        std::memcpy(frame, adtsTemplate, kAdtsHeaderLength);
        frame[3] = static_cast<uint8_t>((frame[3] & 0xFC) | ((frameLength >> 11) & 0x03));
        frame[4] = static_cast<uint8_t>(frameLength >> 3);
        frame[5] = static_cast<uint8_t>((frame[5] & 0x1F) | ((frameLength & 0x07) << 5));
        std::memcpy(frame + kAdtsHeaderLength, payload + offset, static_cast<size_t>(auLength));
        MBUFFERFrameInfo info{};
        info.timestamp = rtpTimestamp;
        if (MBUFFERWriteWithInfo(frame, frameLength, &info, ring) != 0) {
            break;
        }
        offset += auLength;
        ++written;
    }
    return written;
}
