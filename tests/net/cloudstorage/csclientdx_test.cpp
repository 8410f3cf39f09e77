// The data-unit parser over units built here: the magic search, unit and frame CRCs, padding,
// codec changes, the audio description, frame records, decryption of openssl's output,
// presentation times and frames split at the ring's wrap.

#include "net/cloudstorage/csclientdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dataunit_builder.h"
#include "peers/process.h"
#include "support/test_env.h"
#include "util/container/mbuffersys.h"

using dataunit::Bytes;
using dataunit::Frame;
using dataunit::Unit;

namespace {

const char kKey[] = "00112233445566778899aabbccddeeff";
const char kIv[] = "0f0e0d0c0b0a09080706050403020100";

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return b;
}

// One callback call as the parser made it.
struct Call {
    int media, firstData, lastChunk, frameStart;
    Bytes data;
    bool noData;
    MBUFFERFrameInfo record;
};

// A delivered frame: the chunks of one frame put together.
struct Delivered {
    int media;
    Bytes data;
    MBUFFERFrameInfo record;
};

struct Rig {
    explicit Rig(int32_t ringSize = 1 << 20) {
        MBUFFERSYSBufferInit(nullptr, 0, 0, ringSize, &ring);
        CSClientDXInit(&dx);
        CSClientDXSetInput(&ring, &dx);
        CSClientDXSetCallbacks(this, &Rig::onFrame, nullptr, &dx);
    }
    ~Rig() {
        CSClientDXDeinit(&dx);
        MBUFFERSYSBufferReset(1, &ring);
    }
    static int onFrame(void* user, int media, int firstData, int lastChunk, int frameStart,
                       const uint8_t* data, int length, MBUFFERFrameInfo* record) {
        auto* rig = static_cast<Rig*>(user);
        if (rig->refuse) {
            return -1;
        }
        Call call{media, firstData, lastChunk, frameStart, {}, data == nullptr, *record};
        int take = length;
        if (data != nullptr) {
            if (rig->takeAtMost >= 0) {
                take = std::min(take, rig->takeAtMost);
            }
            call.data.assign(data, data + take);
        }
        rig->calls.push_back(call);
        return data == nullptr ? 0 : take;
    }
    void feed(const Bytes& b) {
        ASSERT_EQ(0, MBUFFERSYSBufferWrite(b.data(), static_cast<int32_t>(b.size()), &ring));
    }
    // Steps until the parser makes no more progress (0) or answers 1, 3 or a negative code;
    // codec changes (2) are counted and stepped past. The last result.
    int run() {
        int idle = 0;
        int r = 0;
        for (int i = 0; i < 100000 && idle < 3; ++i) {
            const uint32_t before = MBUFFERSYSBufferTotalRead(&ring);
            const size_t callsBefore = calls.size();
            const int state = dx.state;
            r = CSClientDXStep(&dx);
            if (r == 2) {
                ++codecChanges;
                idle = 0;
                continue;
            }
            if (r != 0) {
                return r;
            }
            const bool progress = MBUFFERSYSBufferTotalRead(&ring) != before ||
                                  calls.size() != callsBefore || dx.state != state;
            idle = progress ? 0 : idle + 1;
        }
        return r;
    }
    // Media frames (record type 0) put together from their chunks.
    std::vector<Delivered> frames() const {
        std::vector<Delivered> out;
        for (const Call& c : calls) {
            if (c.noData || (c.record.flags >> 29) != 0) {
                continue;
            }
            if (c.frameStart || out.empty() || out.back().media != c.media) {
                out.push_back({c.media, {}, c.record});
            }
            out.back().data.insert(out.back().data.end(), c.data.begin(), c.data.end());
        }
        return out;
    }
    MBUFFERSYS ring{};
    CSClientDX dx{};
    std::vector<Call> calls;
    int takeAtMost = -1;
    bool refuse = false;
    int codecChanges = 0;
};

Unit videoUnit(std::vector<Frame> frames, uint8_t alignment = 0) {
    Unit u;
    u.alignment = alignment;
    u.frames = std::move(frames);
    return u;
}

Frame video(int64_t ts, Bytes data, uint8_t type = 0) {
    Frame f;
    f.timestamp = ts;
    f.data = std::move(data);
    f.type = type;
    return f;
}

}  // namespace

// Bytes before the magic are dropped exactly; input without a magic keeps its last 4 bytes.
TEST(CSClientDX, MagicSearch) {
    for (size_t garbage : {0u, 1u, 7u, 100u}) {
        Rig rig;
        Bytes in = pattern(garbage, 0x11);
        for (auto& b : in) {
            b = b == 0xF5 ? 0x00 : b;
        }
        const Bytes unit = dataunit::unitBytes(videoUnit({video(0, pattern(40, 1), 1)}));
        in.insert(in.end(), unit.begin(), unit.end());
        rig.feed(in);
        EXPECT_EQ(2, CSClientDXStep(&rig.dx)) << garbage;  // first unit: codecs known now
        EXPECT_EQ(garbage + 32, MBUFFERSYSBufferTotalRead(&rig.ring)) << garbage;
        rig.run();
        ASSERT_EQ(1u, rig.frames().size()) << garbage;
        EXPECT_EQ(pattern(40, 1), rig.frames()[0].data);
    }
    Rig rig;
    Bytes noise(100, 0x42);
    rig.feed(noise);
    EXPECT_EQ(0, CSClientDXStep(&rig.dx));
    EXPECT_EQ(4, MBUFFERSYSBufferDataSize(&rig.ring));
    // Fewer than 32 bytes wait whole, and are dropped only while draining.
    Rig small;
    small.feed(Bytes(20, 0x42));
    EXPECT_EQ(0, CSClientDXStep(&small.dx));
    EXPECT_EQ(20, MBUFFERSYSBufferDataSize(&small.ring));
    CSClientDXSetDraining(1, &small.dx);
    EXPECT_EQ(1, CSClientDXStep(&small.dx));
    EXPECT_EQ(0, MBUFFERSYSBufferDataSize(&small.ring));
}

// A unit whose CRC does not match is skipped whole; a frame CRC of 0 is not checked, a wrong
// one sends the parser to the next unit.
TEST(CSClientDX, UnitAndFrameCrcs) {
    Rig rig;
    Unit bad = videoUnit({video(0, pattern(50, 1), 1)});
    bad.badUnitCrc = true;
    Frame unchecked = video(40000, pattern(30, 2));
    unchecked.withCrc = false;
    Frame wrong = video(80000, pattern(30, 3));
    wrong.crcOverride = 0x1234;
    const Unit second = videoUnit({unchecked, wrong, video(120000, pattern(30, 4))});
    const Unit third = videoUnit({video(160000, pattern(20, 5))});
    for (const Unit& u : {bad, second, third}) {
        rig.feed(dataunit::unitBytes(u));
    }
    rig.run();
    const auto frames = rig.frames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(pattern(30, 2), frames[0].data);
    EXPECT_EQ(pattern(20, 5), frames[1].data);
    EXPECT_EQ(1, rig.codecChanges);
}

// Alignment codes 1-4 pad to 4, 8, 16 and 32 bytes; an aligned length gets none; other codes
// none at all.
TEST(CSClientDX, AlignmentPadding) {
    struct Row {
        uint8_t code;
        size_t length;
    };
    const Row rows[] = {{1, 5},  {1, 8},  {2, 9}, {2, 16}, {3, 17}, {3, 32},
                        {4, 33}, {4, 64}, {4, 1}, {0, 7},  {5, 7}};
    for (const Row& row : rows) {
        Rig rig;
        const Unit u = videoUnit(
            {video(0, pattern(row.length, 1), 1), video(40000, pattern(row.length + 3, 9))},
            row.code);
        const Bytes bytes = dataunit::unitBytes(u);
        rig.feed(bytes);
        rig.run();
        const auto frames = rig.frames();
        ASSERT_EQ(2u, frames.size()) << int(row.code) << " " << row.length;
        EXPECT_EQ(pattern(row.length + 3, 9), frames[1].data);
        EXPECT_EQ(bytes.size(), MBUFFERSYSBufferTotalRead(&rig.ring));
        EXPECT_EQ(CSCLIENTDX_STATE_UNIT_HEADER, rig.dx.state);
    }
    EXPECT_EQ(0u, dataunit::paddingFor(4, 0));
}

// Codec bytes map to the engine's ids, the change returns 2 once and parsing goes on with the
// same unit's CRC.
TEST(CSClientDX, CodecMapsAndChange) {
    struct Row {
        uint8_t video, audio;
        int videoId, audioId;
    };
    const Row rows[] = {{0, 0x40, 100, 214}, {1, 0x41, 101, 230}, {0, 0x42, 100, 210},
                        {0, 0x43, 100, 211}, {0, 0x44, 100, 231}, {0, 0x45, 100, -1},
                        {0, 0x46, 100, 240}, {0, 0x47, 100, 200}, {2, 0x3F, -1, -1},
                        {0xFF, 0x48, -1, -1}};
    for (const Row& row : rows) {
        Rig rig;
        Unit u = videoUnit({video(0, pattern(10, 1), 1)});
        u.videoCodec = row.video;
        u.audioCodec = row.audio;
        rig.feed(dataunit::unitBytes(u));
        const bool change = row.videoId != -1 || row.audioId != -1;
        EXPECT_EQ(change ? 2 : 0, CSClientDXStep(&rig.dx) == 2 ? 2 : 0);
        EXPECT_EQ(row.videoId, CSClientDXGetVideoCodec(&rig.dx));
        EXPECT_EQ(row.audioId, CSClientDXGetAudioCodec(&rig.dx));
        rig.run();
        EXPECT_EQ(1u, rig.frames().size());
    }
    // Same codecs: no change; H.265 next: 2 once, then the unit's frames, and a video codec
    // record (type 2, bit 24, the new id) before the first video frame.
    Rig rig;
    Unit h264 = videoUnit({video(0, pattern(10, 1), 1)});
    Unit again = videoUnit({video(40000, pattern(10, 2))});
    Unit h265 = videoUnit({video(80000, pattern(10, 3), 1)});
    h265.videoCodec = 1;
    for (const Unit& u : {h264, again, h265}) {
        rig.feed(dataunit::unitBytes(u));
    }
    rig.run();
    EXPECT_EQ(2, rig.codecChanges);
    int codecRecords = 0;
    for (const Call& c : rig.calls) {
        if (c.noData) {
            ++codecRecords;
            EXPECT_EQ(2u, c.record.flags >> 29);
            EXPECT_TRUE(c.record.flags & CSCLIENTDX_FLAG_CODEC_CHANGED);
            EXPECT_EQ(1, c.frameStart);
            EXPECT_EQ(0, c.lastChunk);
        }
    }
    EXPECT_EQ(2, codecRecords);
    EXPECT_EQ(101, rig.calls[rig.calls.size() - 2].record.extra);
    EXPECT_EQ(3u, rig.frames().size());
}

// A new sample rate (same codec) re-sends the 16-byte audio description before the next audio
// frame; the audio frames carry the codec id as extra value.
TEST(CSClientDX, AudioDescription) {
    Rig rig;
    auto audioUnit = [](uint8_t rateIndex, int64_t ts) {
        Unit u;
        u.sampleRateIndex = rateIndex;
        u.channels = 2;
        Frame f;
        f.media = 1;
        f.timestamp = ts;
        f.data = pattern(32, static_cast<uint8_t>(ts));
        u.frames = {f};
        return u;
    };
    rig.feed(dataunit::unitBytes(audioUnit(4, 0)));
    rig.feed(dataunit::unitBytes(audioUnit(4, 20000)));
    rig.feed(dataunit::unitBytes(audioUnit(3, 40000)));
    rig.run();
    std::vector<std::vector<int32_t>> descriptions;
    for (const Call& c : rig.calls) {
        if ((c.record.flags >> 29) == CSCLIENTDX_RECORD_AUDIO_INFO) {
            ASSERT_EQ(16u, c.data.size());
            std::vector<int32_t> d(4);
            std::memcpy(d.data(), c.data.data(), 16);
            descriptions.push_back(d);
        }
    }
    ASSERT_EQ(2u, descriptions.size());
    EXPECT_EQ((std::vector<int32_t>{44100, 2, 16, 200}), descriptions[0]);
    EXPECT_EQ((std::vector<int32_t>{48000, 2, 16, 200}), descriptions[1]);
    const auto frames = rig.frames();
    ASSERT_EQ(3u, frames.size());
    for (const auto& f : frames) {
        EXPECT_EQ(200, f.record.extra);
        EXPECT_EQ(1, f.media);
    }
    EXPECT_EQ(1, rig.codecChanges);
}

// Frame-record bits: 28 on type 1, 21 on type 4, 20 on decode-only type-1 frames, 25 with the
// millisecond timestamp on both; ordinary frames none.
TEST(CSClientDX, FrameRecordBits) {
    Rig rig;
    Frame decodeOnly = video(120000, pattern(10, 4), 1);
    decodeOnly.flag = 1;
    rig.feed(dataunit::unitBytes(
        videoUnit({video(40000, pattern(10, 1), 1), video(80000, pattern(10, 2), 4),
                   video(100000, pattern(10, 3), 2), decodeOnly})));
    rig.run();
    const auto frames = rig.frames();
    ASSERT_EQ(4u, frames.size());
    const uint32_t mask = 0xFFF00000u;
    EXPECT_EQ(CSCLIENTDX_FLAG_KEY_FRAME | CSCLIENTDX_FLAG_MS_TIMESTAMP,
              frames[0].record.flags & mask);
    EXPECT_EQ(40, frames[0].record.extra);
    EXPECT_EQ(CSCLIENTDX_FLAG_TYPE4_FRAME | CSCLIENTDX_FLAG_MS_TIMESTAMP,
              frames[1].record.flags & mask);
    EXPECT_EQ(80, frames[1].record.extra);
    EXPECT_EQ(0u, frames[2].record.flags & mask);
    EXPECT_EQ(
        CSCLIENTDX_FLAG_KEY_FRAME | CSCLIENTDX_FLAG_MS_TIMESTAMP | CSCLIENTDX_FLAG_DECODE_ONLY,
        frames[3].record.flags & mask);
}

// A type-2 body made by openssl yields the plain frames (frame CRCs on the plaintext); without a
// key every step answers 3 and the bytes stay; a wrong key delivers nothing of that unit and
// the next unit is read.
TEST(CSClientDX, WholeBodyEncryption) {
    Unit u = videoUnit({video(0, pattern(100, 1), 1), video(40000, pattern(37, 2))}, 2);
    u.encryptType = 2;
    const Bytes cipher = dataunit::encryptedUnitBytes(u, kKey, kIv);
    ASSERT_GT(cipher.size(), 32u);
    {
        Rig rig;
        rig.feed(cipher);
        EXPECT_EQ(2, CSClientDXStep(&rig.dx));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(3, CSClientDXStep(&rig.dx));
        }
        EXPECT_EQ(static_cast<int32_t>(cipher.size() - 32), MBUFFERSYSBufferDataSize(&rig.ring));
        CSClientDXSetKey(kKey, kIv, &rig.dx);
        rig.run();
        const auto frames = rig.frames();
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(pattern(100, 1), frames[0].data);
        EXPECT_EQ(pattern(37, 2), frames[1].data);
        EXPECT_EQ(0, MBUFFERSYSBufferDataSize(&rig.ring));
        // An invalidated key waits again.
        CSClientDXInvalidateKey(&rig.dx);
        rig.feed(cipher);
        CSClientDXStep(&rig.dx);
        EXPECT_EQ(3, CSClientDXStep(&rig.dx));
    }
    Rig rig;
    CSClientDXSetKey("ffeeddccbbaa99887766554433221100", kIv, &rig.dx);
    rig.feed(cipher);
    const Unit plain = videoUnit({video(80000, pattern(22, 7), 1)});
    rig.feed(dataunit::unitBytes(plain));
    rig.run();
    const auto frames = rig.frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(pattern(22, 7), frames[0].data);
}

// A new key between units decrypts the next unit with it: the parser's cipher context, kept
// from body to body and frame to frame, takes each key and IV afresh, for whole bodies and for
// key frames alike.
TEST(CSClientDX, NewKeyBetweenUnits) {
    const char kOtherKey[] = "ffeeddccbbaa99887766554433221100";
    const char kOtherIv[] = "000102030405060708090a0b0c0d0e0f";
    Unit whole = videoUnit({video(0, pattern(100, 1), 1), video(40000, pattern(37, 2))});
    whole.encryptType = 2;
    Unit keyFrames = videoUnit({video(80000, pattern(64, 3), 1), video(120000, pattern(21, 4))});
    keyFrames.encryptType = 1;
    Rig rig;
    CSClientDXSetKey(kKey, kIv, &rig.dx);
    rig.feed(dataunit::encryptedUnitBytes(whole, kKey, kIv));
    rig.feed(dataunit::encryptedUnitBytes(keyFrames, kKey, kIv));
    rig.run();
    CSClientDXSetKey(kOtherKey, kOtherIv, &rig.dx);
    rig.feed(dataunit::encryptedUnitBytes(whole, kOtherKey, kOtherIv));
    rig.feed(dataunit::encryptedUnitBytes(keyFrames, kOtherKey, kOtherIv));
    rig.run();
    const auto frames = rig.frames();
    ASSERT_EQ(8u, frames.size());
    for (size_t i = 0; i < frames.size(); i += 4) {
        EXPECT_EQ(pattern(100, 1), frames[i].data) << i;
        EXPECT_EQ(pattern(37, 2), frames[i + 1].data) << i;
        EXPECT_EQ(pattern(64, 3), frames[i + 2].data) << i;
        EXPECT_EQ(pattern(21, 4), frames[i + 3].data) << i;
    }
    EXPECT_EQ(0, MBUFFERSYSBufferDataSize(&rig.ring));
}

// Type 1: key frames and audio encrypted in whole blocks without padding come out whole (the
// last block kept), ordinary frames pass as stored, and the padding is found after each.
TEST(CSClientDX, KeyFrameEncryption) {
    Unit u;
    u.encryptType = 1;
    u.alignment = 3;
    Bytes key = pattern(64, 1);
    key.back() = 0x07;  // not valid padding
    Frame audio;
    audio.media = 1;
    audio.timestamp = 20000;
    audio.data = pattern(32, 5);
    audio.data.back() = 0x00;
    Bytes type4 = pattern(32, 3);
    type4.back() = 0x11;
    u.frames = {video(0, key, 1), video(40000, pattern(21, 2)), audio, video(80000, type4, 4)};
    const Bytes cipher = dataunit::encryptedUnitBytes(u, kKey, kIv);
    ASSERT_GT(cipher.size(), 32u);
    Rig rig;
    CSClientDXSetKey(kKey, kIv, &rig.dx);
    rig.feed(cipher);
    rig.feed(dataunit::unitBytes(videoUnit({video(120000, pattern(9, 8))})));
    rig.run();
    const auto frames = rig.frames();
    ASSERT_EQ(5u, frames.size());
    EXPECT_EQ(key, frames[0].data);
    EXPECT_EQ(pattern(21, 2), frames[1].data);
    EXPECT_EQ(u.frames[2].data, frames[2].data);
    EXPECT_EQ(type4, frames[3].data);
    EXPECT_EQ(pattern(9, 8), frames[4].data);

    // A single block with invalid padding cannot be told from a broken one: -3, and the next
    // unit is read.
    Unit single;
    single.encryptType = 1;
    Bytes block = pattern(16, 4);
    block.back() = 0x20;
    single.frames = {video(0, block, 1)};
    Rig one;
    CSClientDXSetKey(kKey, kIv, &one.dx);
    one.feed(dataunit::encryptedUnitBytes(single, kKey, kIv));
    one.feed(dataunit::unitBytes(videoUnit({video(40000, pattern(9, 8))})));
    EXPECT_EQ(-3, one.run());
    one.run();
    ASSERT_EQ(1u, one.frames().size());
    EXPECT_EQ(pattern(9, 8), one.frames()[0].data);
}

// Times: base 900000 plus the frames' own deltas; a decode-only frame before any timed frame at
// 450000; after a discontinuity the next video frame one interval later; a negative base passes
// the timestamps through.
TEST(CSClientDX, PresentationTimes) {
    Frame early = video(5000000, pattern(8, 1), 1);
    early.flag = 1;
    {
        Rig rig;
        rig.feed(dataunit::unitBytes(
            videoUnit({early, video(5000000, pattern(8, 2)), video(5040000, pattern(8, 3)),
                       video(5080000, pattern(8, 4))})));
        rig.run();
        const auto frames = rig.frames();
        ASSERT_EQ(4u, frames.size());
        EXPECT_EQ(450000, frames[0].record.timestamp);
        EXPECT_EQ(900000, frames[1].record.timestamp);
        EXPECT_EQ(940000, frames[2].record.timestamp);
        EXPECT_EQ(980000, frames[3].record.timestamp2);
        // A jump in the source after a discontinuity: one interval after the last frame.
        CSClientDXMarkDiscontinuity(&rig.dx);
        rig.feed(dataunit::unitBytes(
            videoUnit({video(9000000, pattern(8, 5)), video(9040000, pattern(8, 6))})));
        rig.run();
        const auto more = rig.frames();
        ASSERT_EQ(6u, more.size());
        EXPECT_EQ(1020000, more[4].record.timestamp);
        EXPECT_EQ(1060000, more[5].record.timestamp);
    }
    {
        // Timestamps far apart (a fuzzing finding): the times wrap instead of overflowing.
        Rig rig;
        rig.feed(dataunit::unitBytes(videoUnit({video(-0x7000000000000000LL, pattern(8, 1)),
                                                video(0x7000000000000000LL, pattern(8, 2)),
                                                video(-0x7000000000000000LL, pattern(8, 3))})));
        rig.run();
        const auto frames = rig.frames();
        ASSERT_EQ(3u, frames.size());
        EXPECT_EQ(900000, frames[0].record.timestamp);
        EXPECT_EQ(static_cast<int64_t>(uint64_t{900000} + 0xE000000000000000ULL),
                  frames[1].record.timestamp);
        EXPECT_EQ(900000, frames[2].record.timestamp);
    }
    Rig rig;
    CSClientDXSetBasePts(-1, &rig.dx);
    CSClientDXReset(&rig.dx);
    rig.feed(dataunit::unitBytes(
        videoUnit({video(5000000, pattern(8, 2)), video(5040000, pattern(8, 3))})));
    rig.run();
    const auto frames = rig.frames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(5000000, frames[0].record.timestamp);
    EXPECT_EQ(5040000, frames[1].record.timestamp);
}

// A frame across the ring's wrap is offered in two calls, the second with the last-chunk flag;
// a callback that takes fewer bytes gets the rest later, byte-exact.
TEST(CSClientDX, WrapAndPartialTakes) {
    Rig rig(600);
    // Move the ring's offsets so that the second unit's frame crosses the end of the area.
    const Bytes first = dataunit::unitBytes(videoUnit({video(0, pattern(300, 1), 1)}));
    rig.feed(first);
    rig.run();
    rig.calls.clear();
    const Bytes big = pattern(400, 2);
    rig.feed(dataunit::unitBytes(videoUnit({video(40000, big)})));
    rig.run();
    ASSERT_EQ(2u, rig.calls.size());
    EXPECT_EQ(0, rig.calls[0].lastChunk);
    EXPECT_EQ(1, rig.calls[0].frameStart);
    EXPECT_EQ(1, rig.calls[1].lastChunk);
    Bytes joined = rig.calls[0].data;
    joined.insert(joined.end(), rig.calls[1].data.begin(), rig.calls[1].data.end());
    EXPECT_EQ(big, joined);

    Rig slow;
    slow.takeAtMost = 7;
    const Bytes data = pattern(100, 3);
    slow.feed(dataunit::unitBytes(videoUnit({video(0, data, 1), video(40000, pattern(5, 4))})));
    slow.run();
    const auto frames = slow.frames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(data, frames[0].data);
    std::vector<const Call*> chunks;
    for (const Call& c : slow.calls) {
        if (!c.noData) {
            chunks.push_back(&c);
        }
    }
    // 100 bytes by 7, then 2, then the next frame; each offer holds the whole rest, so each
    // carries the last-chunk flag.
    ASSERT_EQ(16u, chunks.size());
    EXPECT_EQ(1, chunks[0]->frameStart);
    EXPECT_EQ(0, chunks[1]->frameStart);
    EXPECT_EQ(7u, chunks[13]->data.size());
    EXPECT_EQ(1, chunks[13]->lastChunk);
    EXPECT_EQ(2u, chunks[14]->data.size());
    EXPECT_EQ(1, chunks[15]->frameStart);
    // A refusing callback keeps the frame for later.
    Rig refusing;
    refusing.refuse = true;
    refusing.feed(dataunit::unitBytes(videoUnit({video(0, data, 1)})));
    refusing.run();
    EXPECT_EQ(CSCLIENTDX_STATE_FRAME_DATA, refusing.dx.state);
    refusing.refuse = false;
    refusing.run();
    ASSERT_EQ(1u, refusing.frames().size());
    EXPECT_EQ(data, refusing.frames()[0].data);
}

// Draining: an incomplete frame sends the parser back to the magic search, and empty rings
// answer 1.
TEST(CSClientDX, Draining) {
    Rig rig;
    const Bytes unit = dataunit::unitBytes(videoUnit({video(0, pattern(200, 1), 1)}));
    rig.feed(Bytes(unit.begin(), unit.end() - 50));
    EXPECT_EQ(2, CSClientDXStep(&rig.dx));
    EXPECT_EQ(0, CSClientDXStep(&rig.dx));
    CSClientDXSetDraining(1, &rig.dx);
    int r = 0;
    for (int i = 0; i < 10 && r == 0; ++i) {
        r = CSClientDXStep(&rig.dx);
    }
    EXPECT_EQ(1, r);
    EXPECT_EQ(1, CSClientDXIsDrained(&rig.dx));
    EXPECT_TRUE(rig.frames().empty());
}

// The built-in queue sink writes each frame with its record into the medium's queue.
TEST(CSClientDX, QueueSink) {
    MBUFFER audio{}, videoQueue{};
    ASSERT_EQ(0, MBUFFERInit(nullptr, 1 << 16, &audio));
    ASSERT_EQ(0, MBUFFERInit(nullptr, 1 << 16, &videoQueue));
    Rig rig;
    CSClientDXSetFrameQueues(&audio, &videoQueue, &rig.dx);
    rig.feed(dataunit::unitBytes(
        videoUnit({video(0, pattern(64, 1), 1), video(40000, pattern(48, 2))})));
    for (int i = 0; i < 20; ++i) {
        CSClientDXStep(&rig.dx);
    }
    // The codec record first, as an empty frame of type 2.
    ASSERT_GE(MBUFFERCount(&videoQueue), 3);
    EXPECT_EQ(0, MBUFFERFrontSize(&videoQueue));
    EXPECT_EQ(2u, MBUFFERFrontInfo(&videoQueue)->flags >> 29);
    EXPECT_EQ(100, MBUFFERFrontInfo(&videoQueue)->extra);
    MBUFFERPop(&videoQueue);
    EXPECT_EQ(64, MBUFFERFrontSize(&videoQueue));
    EXPECT_EQ(0, std::memcmp(MBUFFERFrontData(&videoQueue), pattern(64, 1).data(), 64));
    EXPECT_TRUE(MBUFFERFrontInfo(&videoQueue)->flags & CSCLIENTDX_FLAG_KEY_FRAME);
    MBUFFERPop(&videoQueue);
    EXPECT_EQ(48, MBUFFERFrontSize(&videoQueue));
    EXPECT_EQ(0, MBUFFERCount(&audio));
    MBUFFERReset(1, &audio);
    MBUFFERReset(1, &videoQueue);
}

// Units written by the python generator (CRCs from crcmod, headers packed by struct), behind
// garbage, fed in pieces through a small ring: every frame comes out byte-exact and in order.
TEST(CSClientDX, GeneratedSegments) {
    const std::string dir = testenv::makeTempDir("dataunits");
    peers::Process gen;
    ASSERT_TRUE(gen.start({peers::python(),
                           std::string(ZORVA_SOURCE_DIR) + "/tools/cloudstorage/dataunit_gen.py",
                           "--out", dir + "/seg", "--manifest", dir + "/manifest", "--units", "12",
                           "--garbage", "5"}));
    ASSERT_EQ(0, gen.wait(30000)) << gen.output();
    const std::string text = testenv::readFile(dir + "/seg");
    const Bytes segmentBytes(text.begin(), text.end());
    struct Expected {
        int media;
        int64_t timestamp;
        size_t length;
        int unit, frame;
    };
    std::vector<Expected> expected;
    std::istringstream manifest(testenv::readFile(dir + "/manifest"));
    Expected e{};
    while (manifest >> e.media >> e.timestamp >> e.length >> e.unit >> e.frame) {
        expected.push_back(e);
    }
    ASSERT_EQ(12u * 6u, expected.size());

    // The unit CRC needs a whole unit in the ring (units are up to about 3 KB here).
    Rig rig(7000);
    CSClientDXSetBasePts(-1, &rig.dx);
    CSClientDXReset(&rig.dx);
    size_t at = 0;
    for (int round = 0; round < 100000 && at < segmentBytes.size(); ++round) {
        at += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
            segmentBytes.data() + at,
            static_cast<int32_t>(std::min<size_t>(333, segmentBytes.size() - at)), &rig.ring));
        rig.run();
    }
    ASSERT_EQ(segmentBytes.size(), at);
    CSClientDXSetDraining(1, &rig.dx);
    EXPECT_EQ(1, rig.run());
    const auto frames = rig.frames();
    ASSERT_EQ(expected.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const Expected& x = expected[i];
        Bytes data(x.length);
        for (size_t k = 0; k < x.length; ++k) {
            data[k] = static_cast<uint8_t>(x.unit * 7 + x.frame * 13 + k);
        }
        EXPECT_EQ(x.media, frames[i].media) << i;
        EXPECT_EQ(x.timestamp, frames[i].record.timestamp) << i;
        EXPECT_EQ(data, frames[i].data) << i;
    }
}
