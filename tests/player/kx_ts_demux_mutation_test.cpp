/*
 * Builds one valid stream, then for 1500 rounds damages a copy of it and plays it through a
 * freshly initialised reader, ring and pair of queues. Each step tops up the ring, makes one read
 * call and checks its result. A result of 3 makes the test attach queues to the changed slots, and
 * frames are popped between calls. A round normally ends once the input is used up and the ring is
 * empty.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "player/container/kx_ts_demux.h"
#include "tests/player/ts_fixtures.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// Mutation test of the transport-stream reader: writer output is mutated (bit flips, byte
// changes, cuts, duplicated and dropped runs) and read through a small ring, so that packets
// wrap and queues fill; AddressSanitizer reports any access outside the buffers. Invariants:
// the reader always makes progress or asks for input, and every result is a documented one.
namespace {

using tsfix::Bytes;

// Applies one to eight edits, each at a position drawn from the current size, so later edits act
// on already damaged bytes. A cut at position 0 empties the stream and ends the loop early, since
// a modulo by zero size must not happen.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !out.empty(); ++e) {
        const size_t at = rng() % out.size();
        switch (rng() % 5) {
            case 0:
                out[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                out[at] = static_cast<uint8_t>(rng());
                break;
            case 2:
                out.erase(out.begin() + static_cast<long>(at),
                          out.begin() + static_cast<long>(std::min(out.size(), at + rng() % 400)));
                break;
            case 3: {
                const size_t n = std::min(out.size() - at, static_cast<size_t>(rng() % 400));
                out.insert(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at),
                           out.begin() + static_cast<long>(at + n));
                break;
            }
            default:
                out.resize(at);
                break;
        }
    }
    return out;
}

Bytes seedStream() {
    tsfix::TsWriterRig rig(3, 0x1B, 0x0F);
    rig.pushVideoConfig(0);
    for (int i = 0; i < 8; ++i) {
        Bytes frame = {0, 0, 0, 1, static_cast<uint8_t>(i == 0 ? 0x65 : 0x41)};
        // Sizes run from 200 to 1250 bytes, so even the smallest picture exceeds one 188-byte
        // packet. The resize keeps the start code and NAL header, and the 0x33 filler cannot form
        // another start code.
        frame.resize(static_cast<size_t>(200 + 150 * i), 0x33);
        rig.pushVideo(frame, 3600 * i, 3600 * i - 1800, i == 0 ? tsfix::kKey : 0);
        rig.pushAudio(tsfix::adtsFrame(120), 1800 * i);
        rig.pushAudio(tsfix::adtsFrame(90), 1800 * i + 900);
    }
    Bytes out;
    for (const tsfix::Packet& p : rig.run()) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(TsDemuxMutation, ReadPacket) {
    const Bytes seed = seedStream();
    ASSERT_GT(seed.size(), 188u * 10);
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(2026);
    for (int round = 0; round < 1500; ++round) {
        const Bytes input = mutate(seed, rng);
        MBUFFER video;
        MBUFFER audio;
        MBUFFERInit(nullptr, 1 << 14, &video);  // small: the full-queue path is taken
        MBUFFERInit(nullptr, 1 << 16, &audio);
        MBUFFERSYS ring;
        // 1000 is not a multiple of 188, so packet starts shift against the ring's end.
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1000, &ring);
        KXTSDemuxContext demux;
        kx_ts_demux_init(&demux);
        kx_ts_demux_set_input(&ring, &demux);
        // The three settings run through all 12 combinations every 12 rounds.
        kx_ts_demux_set_key_detection(static_cast<int32_t>(round & 1), &demux);
        kx_ts_demux_set_split_mode(round % 3, &demux);
        kx_ts_demux_set_rebase(static_cast<int32_t>((round >> 1) & 1), &demux);
        size_t fed = 0;
        for (int step = 0; step < 200000; ++step) {
            // The ring may take only part of what is offered, so fed advances by the count
            // returned.
            fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                input.data() + fed, static_cast<int32_t>(input.size() - fed), &ring));
            if (fed == input.size()) {
                kx_ts_demux_set_end_of_input(&demux);
            }
            const int32_t r = kx_ts_demux_read_packet(&demux);
            ASSERT_TRUE(r >= -2 && r <= 6 && r != 4) << r;
            if (r == 3) {
                for (int s = 0; s < KX_TS_DEMUX_MAX; ++s) {
                    if (demux.slotChanges[0][s] != 0) {
                        // All slots share the same two queues.
                        kx_ts_demux_set_queues(&video, &audio, s, &demux);
                    }
                }
            }
            // Between forced drains on -2, popping only every seventh step lets frames pile up.
            if (r == -2 || (step % 7) == 0) {
                // The consumer takes frames, leaving the newest (possibly assembling) one.
                for (MBUFFER* q : {&video, &audio}) {
                    while (MBUFFERCount(q) > 1) {
                        MBUFFERPop(q);
                    }
                }
            }
            // A -1 alone does not end the round, because bytes may still wait outside or inside
            // the ring.
            if (r == -1 && fed == input.size() && MBUFFERSYSBufferDataSize(&ring) == 0) {
                break;
            }
        }
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
        MBUFFERSYSBufferReset(1, &ring);
    }
}

}  // namespace
