/*
 * Makes encoded units from the clock instead of from input. Frames go to the inherited SendFrame,
 * which accepts and ignores them, while ReceivePacket compares the units made so far with the
 * number due by now and builds the next one in m_payload. Times come from the unit's index rather
 * than from the tick, so they stay evenly spaced even when calls are late. SendEndOfStream stops
 * the output at once.
 */
#include "player/codec/kxplayerencoderdummy.h"

#include <algorithm>
#include <cstring>

#include "player/codec/kxplayercodec.h"
#include "util/base/kxwclock.h"

namespace {

// Parameter sets of a 320x240 picture, each behind its big-endian length.
constexpr uint8_t kH264ParamSets[] = {
    0x00, 0x00, 0x00, 0x18, 0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x01, 0x41, 0xFB, 0x01,
    0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xF1, 0x42,
    0xA4, 0x80, 0x00, 0x00, 0x00, 0x05, 0x68, 0xCB, 0x83, 0xCB, 0x20,
};
constexpr uint8_t kH265ParamSets[] = {
    0x00, 0x00, 0x00, 0x18, 0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03,
    0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0x95, 0x98, 0x09, 0x00, 0x00,
    0x00, 0x2A, 0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x03, 0x00, 0x3C, 0xA0, 0x0A, 0x08, 0x0F, 0x16, 0x59, 0x59, 0xA4, 0x93, 0x2B,
    0xC0, 0x5A, 0x02, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x32, 0x10, 0x00,
    0x00, 0x00, 0x07, 0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40,
};

}  // namespace

KXPlayerEncoderDummy::KXPlayerEncoderDummy(int32_t codec)
    : m_codec(codec), m_payload(kPayloadBuffer, 0) {}

KXPlayerEncoderDummy::~KXPlayerEncoderDummy() = default;

bool KXPlayerEncoderDummy::IsVideo() const {
    return m_codec == KX_PLAYER_CODEC_H264 || m_codec == KX_PLAYER_CODEC_H265;
}

int KXPlayerEncoderDummy::GetExtraData(uint8_t* buffer) {
    if (buffer == nullptr || !IsVideo()) {
        return -1;
    }
    // No size is passed in, so the buffer must have room for the whole table.
    if (m_codec == KX_PLAYER_CODEC_H264) {
        std::memcpy(buffer, kH264ParamSets, sizeof(kH264ParamSets));
        return static_cast<int>(sizeof(kH264ParamSets));
    }
    std::memcpy(buffer, kH265ParamSets, sizeof(kH265ParamSets));
    return static_cast<int>(sizeof(kH265ParamSets));
}

int KXPlayerEncoderDummy::SetParams(const KXPlayerEncodeParams* params) {
    if (params == nullptr) {
        return 0;
    }
    // Ignoring values of zero or less keeps m_gopSize positive, which the modulo in ReceivePacket
    // relies on.
    if (params->gopSize > 0) {
        m_gopSize = params->gopSize;
    }
    if (params->bitRate > 0) {
        m_bitRate = params->bitRate;
    }
    return 0;
}

int KXPlayerEncoderDummy::GetParams(KXPlayerEncodeParams* params) {
    if (params == nullptr) {
        return -1;
    }
    params->gopSize = m_gopSize;
    params->bitRate = m_bitRate;
    // Fields not written here keep what the caller had in them.
    if (!IsVideo()) {
        params->sampleRate = kAudioClock;
        params->channels = 1;
    }
    return 0;
}

int KXPlayerEncoderDummy::SendEndOfStream() {
    m_flags |= 1;
    return 0;
}

int KXPlayerEncoderDummy::ReceivePacket(KXPlayerEncodedPacket* packet) {
    if (packet == nullptr) {
        return -1;
    }
    if (m_flags & 1) {
        return 2;
    }
    const uint64_t now = KXWGetTickCount();
    // Time runs from the first receive, so an encoder created early does not start with a backlog.
    if (!m_started) {
        m_started = true;
        m_startTick = now;
    }
    const int64_t elapsed = static_cast<int64_t>(now - m_startTick);
    // Units due by now: one at the start, then one per period.
    const int64_t due = IsVideo() ? elapsed * m_frameRate / 1000 + 1
                                  : elapsed * kAudioClock / (1000 * kAudioFrameBytes) + 1;
    // At 100 ms video has 100 * 25 / 1000 + 1 = 3 units due, and sound, at 36 ms a frame, 2 + 1 =
    // 3. After a late call, repeated calls hand out the missed units one by one.
    if (m_produced >= due) {
        return -1;
    }
    const int64_t index = m_produced++;
    uint8_t* out = m_payload.data();
    int32_t size = 0;
    if (IsVideo()) {
        const bool key = index % m_gopSize == 0;
        int32_t header = 0;
        out[0] = 0;
        out[1] = 0;
        out[2] = 0;
        out[3] = 1;
        if (m_codec == KX_PLAYER_CODEC_H264) {
            out[4] = key ? 0x65 : 0x41;
            header = 5;
        } else {
            // H.265 keeps the NAL type above the lowest bit of a two-byte header: 19 gives 0x26
            // for a key picture, 1 gives 0x02.
            out[4] = static_cast<uint8_t>((key ? 19 : 1) << 1);
            out[5] = 0x01;
            header = 6;
        }
        // At 1,000,000 bit/s and 25 pictures this is 5,000 bytes; a key picture wants 25,000 and
        // is cut to 20,995 in H.264. With the initial bit rate of 0 a unit is just its header.
        int64_t body = static_cast<int64_t>(m_bitRate) / (8 * m_frameRate);
        if (key) {
            body *= 5;
        }
        body = std::min<int64_t>(body, kPayloadBuffer - header);
        // A payload without zero bytes never looks like a start code.
        std::memset(out + header, 0xAA, static_cast<size_t>(body));
        size = header + static_cast<int32_t>(body);
        packet->key = key ? 1 : 0;
        packet->pts = index * 90000 / m_frameRate;
    } else {
        // Silence in either law.
        std::memset(out, m_codec == KX_PLAYER_CODEC_G711A ? 0xD5 : 0xFF, kAudioFrameBytes);
        size = kAudioFrameBytes;
        packet->key = 1;
        // G.711 has one byte per sample, so the byte count is also the step on the 16 kHz clock.
        packet->pts = index * kAudioFrameBytes;
    }
    packet->data = out;
    packet->size = size;
    return 0;
}
