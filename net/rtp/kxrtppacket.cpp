/*
 * Parses received RTP packets in place, serialises packets for sending, and compares sequence
 * numbers and timestamps that wrap. Parsing has a fixed order: Attach, ParseHeader,
 * ParseExtension, then ParseFragmentHeader or the payload getters, because the payload's offset
 * comes from csrcCount and extensionLength, which the earlier calls set. Results stay in the
 * object's fields, so a failed step can leave values of the previous packet behind. Write goes the
 * other way and turns the same fields into bytes of the object's own buffer.
 */
#include "net/rtp/kxrtppacket.h"

#include <cstdlib>

namespace {

constexpr int32_t kFixedHeaderLength = 12;

}  // namespace

RTPPACKET::RTPPACKET() = default;

RTPPACKET::~RTPPACKET() {
    Release();
}

// The old buffer is let go first, so one object can be attached again for packet after packet
// without leaking an earlier allocation. extensionLength is cleared with it because
// GetHeaderLength adds it, and the last packet's extension would shift the new payload.
int RTPPACKET::Attach(uint8_t* data, int32_t length) {
    if (length < 0) {
        return -1;
    }
    Release();
    extensionLength = 0;
    if (data != nullptr) {
        return KXWByteBufferInit(data, 0, length, length, &buffer);
    }
    if (KXWByteBufferInit(nullptr, 0, 0, length, &buffer) != 0 ||
        (buffer.data == nullptr && length > 0)) {
        return -1;
    }
    buffer.end = length;
    return 0;
}

void RTPPACKET::Release() {
    if (buffer.data != nullptr) {
        KXWByteBufferReset(1, &buffer);
    }
    // With data null again, a second Release (the destructor's, for example) does nothing.
    buffer = KXWByteBuffer{};
}

int RTPPACKET::ParseHeader() {
    const int32_t length = buffer.end;
    if (buffer.data == nullptr || length < 1) {
        return -1;
    }
    const uint8_t first = buffer.data[0];
    csrcCount = first & 0x0F;
    extensionLength = 0;
    // This one check also covers the reads further down. With 2 CSRC entries the header takes 12 +
    // 8 = 20 bytes, so 21 is the shortest packet accepted. An extension still counts as payload
    // here; GetPayloadLength takes it off once ParseExtension has run.
    payloadLength = length - (kFixedHeaderLength + 4 * csrcCount);
    if (payloadLength < 1) {
        return -1;
    }
    if ((first >> 6) != 2) {
        return -1;
    }
    version = 2;
    KXWByteBufferSeek(1, &buffer);
    const uint8_t second = KXWByteBufferGetU8(&buffer);
    payloadType = second & 0x7F;
    marker = second >> 7;
    extension = (first >> 4) & 1;
    sequence = KXWByteBufferGetU16BE(&buffer);
    timestamp = KXWByteBufferGetU32BE(&buffer);
    ssrc = KXWByteBufferGetU32BE(&buffer);
    // The count field goes up to 15 but csrc holds 8. Identifiers beyond that are read and not
    // stored, while csrcCount keeps the packet's own count, since the payload offset depends on
    // it.
    for (int32_t i = 0; i < csrcCount; ++i) {
        const uint32_t id = KXWByteBufferGetU32BE(&buffer);
        if (i < kRtpMaxCsrc) {
            csrc[i] = id;
        }
    }
    return 0;
}

// Needs a successful ParseHeader, as the extension's position follows from csrcCount. The outputs
// are left alone when a value is absent, so the caller can carry a time or flag over several
// packets.
int RTPPACKET::ParseExtension(int64_t* utcSecond, int32_t* markerFlagB, int32_t* markerFlagA) {
    if (!extension) {
        return 0;
    }
    const int32_t start = kFixedHeaderLength + 4 * csrcCount;
    const int32_t length = buffer.end;
    if (buffer.data == nullptr || start + 4 > length) {
        return -1;
    }
    KXWByteBufferSeek(start, &buffer);
    const uint16_t profile = KXWByteBufferGetU16BE(&buffer);
    const int32_t words = KXWByteBufferGetU16BE(&buffer);
    const int32_t extensionEnd = start + 4 + 4 * words;
    if (extensionEnd > length) {
        return -1;
    }
    // Set before the profile is looked at, so that the payload is found behind an extension of an
    // unknown profile too. With 3 words it is 4 + 12 = 16 bytes.
    extensionLength = 4 + 4 * words;

    if (profile == kRtpExtensionProfileUtc) {
        if (words >= 2) {
            const uint64_t micros = KXWByteBufferGetU64BE(&buffer);
            if (utcSecond != nullptr) {
                *utcSecond = static_cast<int64_t>(micros / 1000000u);
            }
        }
        return 0;
    }
    if (profile != kRtpExtensionProfileElements) {
        return 0;
    }

    // Each element names the words it fills; bytes that count for nothing (the padding after
    // a type-2 element, zero padding) are passed over one at a time. The walk stops at the
    // extension's end even when the counted words say otherwise.
    int32_t wordsLeft = words;
    while (wordsLeft > 0 && buffer.pos < extensionEnd) {
        const int32_t elementStart = buffer.pos;
        const uint8_t type = KXWByteBufferGetU8(&buffer);
        int32_t bodyBytes = 0;
        int32_t elementWords = 0;
        // bodyBytes excludes the type byte. Type 3 takes 1 + 3 = 4 bytes, one word, and type 4
        // takes 1 + 7 = 8 bytes, two words. Type 2 has 1 + 6 = 7 bytes but counts as two words,
        // which leaves one padding byte for the default case.
        switch (type) {
            case 1:
            case 3:
                bodyBytes = 2 + 1;
                elementWords = 1;
                break;
            case 2:
                bodyBytes = 2 + 4;
                elementWords = 2;
                break;
            case 4:
                bodyBytes = 2 + 1 + 4;
                elementWords = 2;
                break;
            default:
                continue;
        }
        // An element cut off by the extension's end stops the walk without an error; what was read
        // before it stands, and the payload offset is already known.
        if (elementStart + 1 + bodyBytes > extensionEnd) {
            break;
        }
        KXWByteBufferSkip(2, &buffer);
        if (type == 3) {
            const uint8_t value = KXWByteBufferGetU8(&buffer);
            if (value == 1 && markerFlagA != nullptr) {
                *markerFlagA = 1;
            } else if (value == 2 && markerFlagB != nullptr) {
                *markerFlagB = 1;
            }
        } else if (type == 4) {
            KXWByteBufferSkip(1, &buffer);
            const auto second = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            if (utcSecond != nullptr) {
                *utcSecond = second;
            }
        } else {
            KXWByteBufferSkip(bodyBytes - 2, &buffer);
        }
        wordsLeft -= elementWords;
    }
    return 0;
}

int RTPPACKET::ParseFragmentHeader(int32_t codec) {
    if (codec == kRtpCodecNone) {
        return -1;
    }
    // GetPayloadLength also refreshes payloadLength without the extension, and the receive session
    // reads that field after this call.
    const int32_t available = GetPayloadLength();
    const uint8_t* payload = GetPayload();
    if (codec == kRtpCodecH264) {
        if (available < 2) {
            return -1;
        }
        const int32_t type = payload[0] & 0x1F;
        if (type <= 23) {
            startFlag = endFlag = 1;
            return 0;
        }
        if (type == 28) {
            // An FU header of 0x85 has bit 7 set and bit 6 clear: the first fragment, not the
            // last, of a type 5 unit.
            startFlag = (payload[1] >> 7) & 1;
            endFlag = (payload[1] >> 6) & 1;
            return 0;
        }
        return -1;
    }
    if (codec == kRtpCodecH265) {
        if (available < 3) {
            return -1;
        }
        const int32_t type = (payload[0] >> 1) & 0x3F;
        if (type <= 48) {
            startFlag = endFlag = 1;
            return 0;
        }
        if (type == 49) {
            startFlag = (payload[2] >> 7) & 1;
            endFlag = (payload[2] >> 6) & 1;
            return 0;
        }
        return -1;
    }
    // Other codecs have no fragmentation header here, so each packet counts as a complete unit.
    startFlag = endFlag = 1;
    return 0;
}

int32_t RTPPACKET::GetHeaderLength() const {
    return kFixedHeaderLength + 4 * csrcCount + extensionLength;
}

uint8_t* RTPPACKET::GetPayload() const {
    if (buffer.data == nullptr) {
        return nullptr;
    }
    const int32_t header = GetHeaderLength();
    // A header longer than the packet yields the end of the data, which pairs with the length of 0
    // from GetPayloadLength.
    return header <= buffer.end ? buffer.data + header : buffer.data + buffer.end;
}

int32_t RTPPACKET::GetPayloadLength() {
    const int32_t length = buffer.end - GetHeaderLength();
    payloadLength = length > 0 ? length : 0;
    return payloadLength;
}

// Has to be asked before ParseHeader: the top two bits of 0xFE are 3, so the version check there
// would refuse the packet. Note that 0 means yes.
int RTPPACKET::IsFecPacket() const {
    return buffer.data != nullptr && buffer.end > 0 && buffer.data[0] == 0xFE ? 0 : -1;
}

void RTPPACKET::SetCsrcCount(int32_t count) {
    csrcCount = count < 0 ? 0 : (count > kRtpMaxCsrc ? kRtpMaxCsrc : count);
}

int RTPPACKET::SetCsrc(int32_t index, uint32_t value) {
    if (index < 0 || index >= kRtpMaxCsrc) {
        return -1;
    }
    csrc[index] = value;
    return 0;
}

void RTPPACKET::SetFragmentBits(int32_t start, int32_t end) {
    fuHeader = static_cast<uint8_t>((fuHeader & 0x3F) | (start ? 0x80 : 0) | (end ? 0x40 : 0));
}

// Failures are gathered in one flag and judged at the end, where the buffer is rewound so that no
// partial packet is left to be sent. The input must not overlap the packet's own buffer, which is
// overwritten from its start.
int RTPPACKET::Write(const uint8_t* prefix, int32_t prefixLength, const uint8_t* payload,
                     int32_t payloadLength) {
    if (buffer.data == nullptr || prefixLength < 0 || payloadLength < 0 ||
        (prefixLength > 0 && prefix == nullptr) || (payloadLength > 0 && payload == nullptr)) {
        return -1;
    }
    KXWByteBufferRewind(&buffer);
    buffer.overrun = 0;
    int failed = 0;
    if (prefixLength > 0) {
        failed |= KXWByteBufferPutBytes(prefix, prefixLength, &buffer) < 0;
    }
    // The CSRC count goes into byte 0 together with the list, or a receiver would read the
    // identifiers as payload.
    const int32_t count = csrcCount < 0 ? 0 : (csrcCount > kRtpMaxCsrc ? kRtpMaxCsrc : csrcCount);
    failed |=
        KXWByteBufferPutU8((extension ? 0x90u : 0x80u) | static_cast<uint32_t>(count), &buffer) < 0;
    failed |= KXWByteBufferPutU8(static_cast<uint32_t>((marker << 7) | (payloadType & 0x7F)),
                                 &buffer) < 0;
    failed |= KXWByteBufferPutU16BE(static_cast<uint32_t>(sequence), &buffer) < 0;
    failed |= KXWByteBufferPutU32BE(timestamp, &buffer) < 0;
    failed |= KXWByteBufferPutU32BE(ssrc, &buffer) < 0;
    for (int32_t i = 0; i < count; ++i) {
        failed |= KXWByteBufferPutU32BE(csrc[i], &buffer) < 0;
    }
    if (fragmented) {
        // A nonzero H.265 payload header takes precedence over the H.264 indicator, so an object
        // used for H.264 fragments must have h265PayloadHeader at 0.
        if (h265PayloadHeader != 0) {
            failed |= KXWByteBufferPutU16BE(h265PayloadHeader, &buffer) < 0;
        } else if (fuIndicator != 0) {
            failed |= KXWByteBufferPutU8(fuIndicator, &buffer) < 0;
        }
        failed |= KXWByteBufferPutU8(fuHeader, &buffer) < 0;
    }
    if (payloadLength > 0) {
        failed |= KXWByteBufferPutBytes(payload, payloadLength, &buffer) < 0;
    }
    if (failed) {
        KXWByteBufferRewind(&buffer);
        return -1;
    }
    buffer.end = buffer.pos;
    return buffer.pos;
}

// Signed distance from b to a across the 16-bit wrap. For a = 2 and b = 65534 the plain difference
// is -65532, and adding 65536 gives 4; swapped, the result is -4.
int32_t RtpSequenceDistance(int32_t a, int32_t b) {
    if (a == b) {
        return 0;
    }
    if (a < b) {
        return b - a < 0x7FFF ? a - b : a - b + 0x10000;
    }
    return a - b <= 0x7FFF ? a - b : a - b - 0x10000;
}

// Tells whether a comes before b, with the wrap counted: 65534 is before 2, because the gap of
// 65532 is over half the range. Equal numbers give 0.
int32_t RtpSequenceBefore(int32_t a, int32_t b) {
    return ((a < b && b - a < 0x7FFF) || (a > b && a - b > 0x7FFF)) ? 1 : 0;
}

// The same rule on 32 bits: 0xFFFFFF00 is before 0x100, since their difference is above
// 0x7FFFFFFF.
int32_t RtpTimestampBefore(uint32_t a, uint32_t b) {
    return ((a < b && b - a < 0x7FFFFFFFu) || (a > b && a - b > 0x7FFFFFFFu)) ? 1 : 0;
}
