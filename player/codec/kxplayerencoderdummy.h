#pragma once

#include <cstdint>
#include <vector>

#include "player/codec/kxplayerencoder.h"

// A synthetic encoder for trying outputs without a real one: it takes every frame and, at the
// pace of the tick counter, produces H.264 or H.265 access units (a start code, a NAL header, a
// key picture every GOP-th unit and bit rate / (8 x frame rate) payload bytes, five times as many
// for a key picture; times on a 90 kHz clock) or 576-byte G.711 frames (times on a 16 kHz clock).
// 25 frames a second and a GOP of 15 unless SetParams says otherwise; units are cut to the
// 21,000-byte payload buffer.
class KXPlayerEncoderDummy : public KXPlayerEncoder {
public:
    static constexpr int32_t kPayloadBuffer = 21000;
    static constexpr int32_t kAudioFrameBytes = 576;
    static constexpr int32_t kAudioClock = 16000;

    // codec: 100 H.264, 101 H.265, 210 / 211 G.711.
    explicit KXPlayerEncoderDummy(int32_t codec);
    ~KXPlayerEncoderDummy() override;

    // Each parameter set behind a 32-bit big-endian length.
    int GetExtraData(uint8_t* buffer) override;
    int SetParams(const KXPlayerEncodeParams* params) override;
    int GetParams(KXPlayerEncodeParams* params) override;
    int SendEndOfStream() override;
    // 0 when a unit was due (the packet points into the encoder's buffer until the next call),
    // 2 after the end of stream, -1 while nothing is due.
    int ReceivePacket(KXPlayerEncodedPacket* packet) override;

    int32_t GetFrameRate() const { return m_frameRate; }
    int32_t GetGopSize() const { return m_gopSize; }

private:
    bool IsVideo() const;

    int32_t m_codec;
    int32_t m_frameRate = 25;
    int32_t m_gopSize = 15;
    int32_t m_bitRate = 0;
    int64_t m_produced = 0;
    uint64_t m_startTick = 0;
    bool m_started = false;
    std::vector<uint8_t> m_payload;
};
