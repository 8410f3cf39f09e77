/*
 * Maps RTSP method names to numbers and back, and writes or recognises the four-byte header that
 * carries RTP and RTCP packets inside the RTSP connection. No state is kept between calls, and the
 * order of the name table has to match the values of KXRtspMethod.
 */
#include "net/rtsp/kxrtspmessage.h"

#include <cstring>

const char* const kRtspMethodNames[kRtspMethodCount] = {
    "DESCRIBE", "SETUP", "PLAY", "PAUSE", "GET_PARAMETER", "SET_PARAMETER", "TEARDOWN", "OPTIONS",
};

const char* RtspMethodName(int32_t method) {
    return method >= 0 && method < kRtspMethodCount ? kRtspMethodNames[method] : nullptr;
}

int32_t RtspMethodFromText(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) {
        return -1;
    }
    for (int32_t i = 0; i < kRtspMethodCount; ++i) {
        const auto n = static_cast<int32_t>(std::strlen(kRtspMethodNames[i]));
        // The strict comparison keeps text[n] inside the text, and the blank required after the
        // name stops a longer word such as PLAYER from matching PLAY.
        if (length > n && std::memcmp(text, kRtspMethodNames[i], static_cast<size_t>(n)) == 0 &&
            (text[n] == ' ' || text[n] == '\t')) {
            return i;
        }
    }
    return -1;
}

int RtspWriteInterleavedHeader(int32_t channel, int32_t length, uint8_t* header) {
    if (header == nullptr || channel < 0 || channel > 255 || length < 0 || length > 0xFFFF) {
        return -1;
    }
    header[0] = kRtspInterleavedMagic;
    header[1] = static_cast<uint8_t>(channel);
    // High byte first: a length of 1500 (0x05DC) is written as 0x05 and then 0xDC.
    header[2] = static_cast<uint8_t>(length >> 8);
    header[3] = static_cast<uint8_t>(length);
    return 0;
}

int RtspPeekInterleaved(const KXWByteBuffer* buffer, int32_t* channel, int32_t* length) {
    if (buffer == nullptr || buffer->data == nullptr || buffer->pos < 0 ||
        buffer->pos >= buffer->end || buffer->data[buffer->pos] != kRtspInterleavedMagic) {
        return -1;
    }
    const int32_t available = buffer->end - buffer->pos;
    if (available < kRtspInterleavedHeader) {
        return 0;
    }
    const uint8_t* frame = buffer->data + buffer->pos;
    const int32_t n = (frame[2] << 8) | frame[3];
    if (available - kRtspInterleavedHeader < n) {
        return 0;
    }
    if (channel != nullptr) {
        *channel = frame[1];
    }
    if (length != nullptr) {
        *length = n;
    }
    return 1;
}
