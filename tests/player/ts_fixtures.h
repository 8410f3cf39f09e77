/*
 * Feeds hand-made frames to the transport-stream writer and collects the packets it produces. The
 * constructor sets up two frame queues and a ring and connects them to mux; the push methods fill
 * the queues, and run() steps the writer and cuts the ring's content into 188-byte packets.
 * Because mux is given the addresses of the rig's own members, a rig must stay where it was built.
 * The free functions make sample frames and read timestamps back from the output.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bitstream/kx_es.h"
#include "player/container/kx_ts_mux.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// A transport-stream writer over two frame queues and an output ring, as the TS muxer sets it
// up, for the writer and reader tests.
namespace tsfix {

using Bytes = std::vector<uint8_t>;
using Packet = std::array<uint8_t, 188>;

// A bit of a frame's flags, set on audio by default; pushVideoConfig() sends bit 29 instead.
constexpr uint32_t kKey = 1u << 28;

inline Bytes h264Sps() {
    return {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0x84, 0x00};
}

inline Bytes h264Pps() {
    return {0x68, 0xCE, 0x3C, 0x80};
}

// An ADTS frame (48 kHz stereo) with `payload` bytes after its header.
inline Bytes adtsFrame(int32_t payload) {
    Bytes f(7 + static_cast<size_t>(payload), 0x21);
    kx_adts_build_header(payload, 48000, 2, f.data());
    return f;
}

// Joins 3, 8, 7, 8 and 7 bits into a 33-bit value and drops the marker bit that ends bytes 0, 2
// and 4. The bytes 21 00 05 BF 21 (hex) give 2 * 32768 + 191 * 128 + 16 = 90000.
inline uint64_t readTimestamp(const uint8_t* p) {
    return (uint64_t{static_cast<uint8_t>(p[0] >> 1) & 0x07u} << 30) | (uint64_t{p[1]} << 22) |
           (uint64_t{static_cast<uint8_t>(p[2] >> 1)} << 15) | (uint64_t{p[3]} << 7) | (p[4] >> 1);
}

struct TsWriterRig {
    // mask 1 audio, 2 video, 3 both; stream types as the muxer's SetCodecs gives them.
    TsWriterRig(int32_t mask, uint8_t videoType, uint8_t audioType) {
        MBUFFERInit(nullptr, 1 << 21, &video);
        MBUFFERInit(nullptr, 1 << 21, &audio);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 22, &ring);
        kx_ts_mux_init(3, &mux);
        kx_ts_mux_set_jump_absorb(1, &mux);
        kx_ts_mux_set_header_flag(1, 1, 0, &mux);
        kx_ts_mux_set_programs(1, nullptr, &mask, &mux);
        if (audioType != 0) {
            kx_ts_mux_set_stream_type(audioType, 0, 0, &mux);
        }
        if (videoType != 0) {
            kx_ts_mux_set_stream_type(videoType, 1, 0, &mux);
        }
        kx_ts_mux_set_output(&ring, &mux);
        // A stream left out of the mask gets a null queue here, though its MBUFFER member exists
        // all the same.
        kx_ts_mux_set_queues(mask & 2 ? &video : nullptr, mask & 1 ? &audio : nullptr, 0, &mux);
    }
    ~TsWriterRig() {
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
        MBUFFERSYSBufferReset(1, &ring);
    }
    void push(MBUFFER* q, const Bytes& b, int64_t pts, int64_t dts, uint32_t flags) {
        MBUFFERFrameInfo info{static_cast<int32_t>(b.size()), flags, pts, dts, 0};
        MBUFFERWriteWithInfo(b.data(), static_cast<int32_t>(b.size()), &info, q);
    }
    void pushVideo(const Bytes& b, int64_t pts, int64_t dts, uint32_t flags) {
        push(&video, b, pts, dts, flags);
    }
    void pushVideoConfig(int64_t pts, const Bytes& sps = h264Sps(), const Bytes& pps = h264Pps()) {
        // Both parameter sets go into one frame, each behind a 4-byte start code; the defaults
        // make 4 + 11 + 4 + 4 = 23 bytes.
        Bytes b = {0, 0, 0, 1};
        b.insert(b.end(), sps.begin(), sps.end());
        b.insert(b.end(), {0, 0, 0, 1});
        b.insert(b.end(), pps.begin(), pps.end());
        push(&video, b, pts, -1, 1u << 29);
    }
    void pushAudio(const Bytes& b, int64_t pts, uint32_t flags = kKey) {
        push(&audio, b, pts, -1, flags);
    }
    // Steps the writer until it waits, popping finished frames as the muxer does; returns the
    // packets written.
    std::vector<Packet> run() {
        // The bound ends the loop even if the writer never returns a negative value. The ring is
        // read only afterwards, so one run's packets must fit in its 4 MiB.
        for (int i = 0; i < 200000; ++i) {
            const int32_t r = kx_ts_mux_write_packet(&mux);
            if (r == 1) {
                MBUFFERPop(&audio);
            } else if (r == 2) {
                MBUFFERPop(&video);
            } else if (r < 0) {
                break;
            }
        }
        std::vector<Packet> out;
        while (MBUFFERSYSBufferDataSize(&ring) >= 188) {
            Packet p;
            MBUFFERSYSBufferRead(p.data(), 188, &ring);
            out.push_back(p);
        }
        return out;
    }

    MBUFFER video;
    MBUFFER audio;
    MBUFFERSYS ring;
    KXTSMuxContext mux;
};

}  // namespace tsfix
