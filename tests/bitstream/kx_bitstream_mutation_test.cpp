/*
 * Feeds randomly damaged H.264 and H.265 parameter sets to the bit-level readers, then whole
 * frames built from them to the slice scans, the NAL walk and the queue splitters. Both tests take
 * their units from seeds() and damage them with mutate(). Fixed generator seeds give the same
 * sequence of inputs on each run, so a failing round can be repeated. The second test keeps one
 * queue for all its rounds and empties it as it goes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/kx_es.h"
#include "bitstream/kx_nal.h"
#include "bitstream/kx_paramsets.h"
#include "tests/bitstream/param_set_fixtures.h"
#include "util/container/kxwbitreader.h"
#include "util/container/mbuffer.h"

// Mutation tests of the readers that take camera data: seeds are mutated (bit flips, byte
// changes, cuts, duplications, inserted zeros) and each result is parsed from an exactly-sized
// heap copy, so AddressSanitizer reports any read outside it. The checks are the sanitizers' and
// the invariants noted per reader.
namespace {

using Bytes = std::vector<uint8_t>;

// Applies one to four edits, each on the result of the one before, so the length can grow and
// shrink within a call. A cut at position 0 empties the data; the next edit then adds a byte,
// because rng() % out.size() would divide by zero. If that cut is the last edit, the result is
// empty and callers must cope with it.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        if (out.empty()) {
            out.push_back(static_cast<uint8_t>(rng()));
            continue;
        }
        const size_t at = rng() % out.size();
        switch (rng() % 5) {
            case 0:
                out[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                out[at] = static_cast<uint8_t>(rng());
                break;
            case 2:
                out.resize(at);
                break;
            case 3:
                out.insert(out.begin() + static_cast<long>(at), out.begin(),
                           out.begin() + static_cast<long>(at));
                break;
            default:
                // A zero is forced about one time in three, so start codes and 00 00 03 escapes
                // appear or break more often than with even random bytes.
                out.insert(out.begin() + static_cast<long>(at),
                           static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()));
                break;
        }
    }
    return out;
}

constexpr int kRounds = 4000;

// Three H.264 units come first, then two H.265 ones. Picture order count type 1 makes the SPS
// carry a list of offsets, here 40 long, and profile 100 brings in the chroma and bit-depth
// fields.
std::vector<Bytes> seeds() {
    fixtures::H264SpsFields poc1;
    poc1.pocType = 1;
    poc1.refFramesInCycle = 40;
    fixtures::H264SpsFields high;
    high.profile = 100;
    fixtures::H265SpsFields rext;
    rext.profile = 4;
    return {fixtures::h264Sps({}), fixtures::h264Sps(poc1), fixtures::h264Sps(high),
            fixtures::h265Sps({}), fixtures::h265Sps(rext)};
}

// Every reader on mutated parameter sets: results stay within the documented codes.
TEST(BitstreamMutation, ParameterSetReaders) {
    const std::vector<Bytes> seedList = seeds();
    std::mt19937 rng(4321);
    for (int i = 0; i < kRounds; ++i) {
        // The seeds take turns by index, so 4000 rounds give each of the five 800 mutations.
        const Bytes input = mutate(seedList[static_cast<size_t>(i) % seedList.size()], rng);
        const Bytes copy(input);
        KXWBitReader reader{};
        KXWBitReaderInit(copy.empty() ? nullptr : copy.data(), static_cast<int32_t>(copy.size()),
                         &reader);
        KXH264ParamSets h264{};
        h264.reader = &reader;
        const int32_t r1 = kx_h264_parse_sps(&h264);
        ASSERT_TRUE(r1 == 0 || r1 == KX_H26X_NOT_SPS || r1 == KX_H264_NO_DATA) << r1;
        // An SPS that is accepted must have been read wholly inside its bytes; a rejected one may
        // have run the reader past the end.
        if (r1 == 0) {
            ASSERT_EQ(KXWBitReaderOverrun(&reader), 0);
        }
        // The PPS and slice readers continue on the same record, as a frame scan does.
        for (auto parse : {kx_h264_parse_pps, kx_h264_parse_slice_header}) {
            // The previous parser has moved the reader, so it is set back to the first bit, while
            // h264 keeps whatever the earlier calls stored.
            KXWBitReaderInit(copy.empty() ? nullptr : copy.data(),
                             static_cast<int32_t>(copy.size()), &reader);
            parse(&h264);
        }
        KXH265ParamSets h265{};
        h265.reader = &reader;
        // Each input goes through both codecs' readers whichever codec it was built for, so a unit
        // of the wrong codec is a normal case here and has to end in one of the listed codes.
        for (auto parse : {kx_h265_parse_sps, kx_h265_parse_pps, kx_h265_parse_slice_header}) {
            KXWBitReaderInit(copy.empty() ? nullptr : copy.data(),
                             static_cast<int32_t>(copy.size()), &reader);
            const int32_t r = parse(&h265);
            ASSERT_TRUE(r == 0 || r == KX_H26X_NOT_SPS || r == KX_H265_NO_DATA) << r;
        }
    }
}

// Frames of mutated units through the scans and the splitters.
TEST(BitstreamMutation, FrameScansAndSplits) {
    const std::vector<Bytes> seedList = seeds();
    std::mt19937 rng(777);
    MBUFFER queue;
    ASSERT_EQ(MBUFFERInit(nullptr, 1 << 16, &queue), 0);
    for (int i = 0; i < kRounds; ++i) {
        Bytes frame;
        for (int u = 0; u < 3; ++u) {
            frame.insert(frame.end(), {0, 0, 0, 1});
            const Bytes unit = seedList[rng() % seedList.size()];
            frame.insert(frame.end(), unit.begin(), unit.end());
        }
        // The damage is done after joining, so it also hits the start codes and can merge, split
        // or shift units.
        frame = mutate(frame, rng);
        const Bytes copy(frame);
        const int32_t n = static_cast<int32_t>(copy.size());
        const uint8_t* data = copy.empty() ? nullptr : copy.data();
        int32_t count = 0, offsets[16], lengths[16], types[16], qp[16];
        KXH264ParamSets h264{};
        KXH265ParamSets h265{};
        // The output arrays are looked at only after a non-negative result. The value i & 1
        // switches the third argument between 0 and 1 from round to round.
        if (kx_h264_scan_slice_qp(data, n, static_cast<int>(i & 1), &count, offsets, lengths,
                                  types, qp, 16, &h264) >= 0) {
            for (int32_t k = 0; k < count; ++k) {
                ASSERT_GE(offsets[k], 0);
                ASSERT_LE(offsets[k] + lengths[k], n);
            }
        }
        kx_h265_scan_slice_qp(data, n, static_cast<int>(i & 1), &count, offsets, lengths, types,
                              qp, 16, &h265);
        const uint8_t* cursor = data;
        int32_t left = n;
        kx_h265_next_nal(&cursor, &left);

        MBUFFERReset(0, &queue);
        if (n > 0) {
            MBUFFERWriteFrame(copy.data(), n, &queue);
            // The mode is drawn from 0 to 2, and the codec changes every two rounds: H.264 for i =
            // 0 and 1, H.265 for 2 and 3.
            kx_h26x_split_frame(static_cast<int32_t>(rng() % 3), n, i & 2 ? 101 : 100, &queue);
            while (MBUFFERCount(&queue) > 0) {
                const uint8_t* d = nullptr;
                int32_t len = 0;
                kx_h26x_classify_front(100, &queue, &d, &len);
                MBUFFERPop(&queue);
            }
            // The same bytes as an ADTS payload.
            Bytes adts = copy;
            // The guard n > 0 makes this byte exist. With the top four bits of the next byte it
            // forms the 12-bit ADTS syncword, so the payload opens like an audio frame with random
            // fields behind it.
            adts[0] = 0xFF;
            if (adts.size() > 1) {
                adts[1] |= 0xF0;
            }
            MBUFFERWriteFrame(adts.data(), n, &queue);
            kx_adts_split_frames(n, 200, &queue);
            int32_t total = 0;
            while (MBUFFERCount(&queue) > 0) {
                total += MBUFFERFrontSize(&queue);
                MBUFFERPop(&queue);
            }
            // However the payload was cut, the pieces add up to n: no byte is lost or duplicated.
            ASSERT_EQ(total, n);
        }
    }
    MBUFFERReset(1, &queue);
}

}  // namespace
