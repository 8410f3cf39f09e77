#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "player/engine/kxplayerptsdelegate.h"
#include "player/engine/kxplayerstreamcache.h"
#include "util/container/mbuffer.h"

// The pre-record cache fed from two source queues, with a presentation-time delegate the test
// sets.
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kKey = 1u << 28;
constexpr uint32_t kConfig = 1u << 29;

class FakePts : public KXPlayerCachePTSDelegate {
public:
    int64_t GetRenderPTS(int32_t) override { return pts; }
    int64_t pts = -1;
};

struct CacheRig {
    CacheRig() {
        MBUFFERInit(nullptr, 1 << 22, &video);
        MBUFFERInit(nullptr, 1 << 20, &audio);
        MBUFFERSetTimeBase(8000, &audio);
        cache.SetProgram(1);
        cache.SetPtsDelegate(&pts);
        cache.SetCodecs(100, 210);
        cache.SetSources(&video, &audio);
        cache.StartFeeding();
    }
    ~CacheRig() {
        cache.Destroy();
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
    }
    void push(MBUFFER* q, uint8_t nal, int64_t ts, uint32_t flags) {
        const Bytes b = {0, 0, 0, 1, nal, 0x11, 0x22, 0x33};
        MBUFFERFrameInfo info{static_cast<int32_t>(b.size()), flags, ts, -1, 0};
        MBUFFERWriteWithInfo(b.data(), static_cast<int32_t>(b.size()), &info, q);
    }
    // A group: SPS, PPS, IDR, then `pictures` P pictures 3600 apart.
    void group(int64_t ts, int pictures) {
        push(&video, 0x67, ts, kConfig);
        push(&video, 0x68, ts, kConfig);
        push(&video, 0x65, ts, kKey);
        for (int i = 1; i <= pictures; ++i) {
            push(&video, 0x41, ts + 3600 * i, 0);
        }
    }
    // The NAL header bytes of the cached video frames, oldest first.
    std::vector<uint8_t> cachedVideo() {
        std::vector<uint8_t> out;
        MBUFFER* q = cache.GetVideoCache();
        const int32_t count = MBUFFERCount(q);
        for (int32_t i = 0; i < count; ++i) {
            out.push_back(MBUFFERFrontData(q)[4]);
            MBUFFERPop(q);
        }
        return out;
    }
    MBUFFER video{};
    MBUFFER audio{};
    FakePts pts;
    KXPlayerStreamCache cache;
};

}  // namespace

// After each SPS the video cache holds only the new group.
TEST(StreamCache, HoldsOnlyTheNewestGroup) {
    CacheRig rig;
    rig.cache.SetCodecs(100, -1);
    rig.group(0, 3);
    rig.group(90000, 2);
    rig.push(&rig.video, 0x41, 200000, 0);  // the newest frame stays in the source
    for (int i = 0; i < 20; ++i) {
        rig.cache.Process();
    }
    EXPECT_EQ(MBUFFERCount(&rig.video), 1);
    EXPECT_EQ(rig.cache.GetState(), 1);
    EXPECT_EQ(rig.cachedVideo(), (std::vector<uint8_t>{0x67, 0x68, 0x65, 0x41, 0x41}));
}

// Following render: 1 s behind nothing newer than the presented position enters; 11 s behind
// frames are fed anyway.
TEST(StreamCache, FollowRenderHoldsUntilPresented) {
    const struct {
        int64_t behind;
        bool fed;
    } rows[] = {{90000, false}, {11 * 90000, true}};
    for (const auto& row : rows) {
        CacheRig rig;
        rig.cache.SetCodecs(100, -1);
        rig.cache.SetFollowRender(1);
        const int64_t start = 2000000;
        rig.group(start, 4);
        rig.pts.pts = start - row.behind;
        rig.cache.SetVideoPosition(start);
        for (int i = 0; i < 10; ++i) {
            rig.cache.Process();
        }
        EXPECT_EQ(MBUFFERCount(rig.cache.GetVideoCache()) > 0, row.fed) << row.behind;
        // Once the player presents the group, it enters.
        rig.pts.pts = start + 10 * 3600;
        for (int i = 0; i < 10; ++i) {
            rig.cache.Process();
        }
        EXPECT_EQ(MBUFFERCount(rig.cache.GetVideoCache()), 6) << row.behind;
    }
}

// Mode 3 with video 4000 units ahead of audio: audio is fed next.
TEST(StreamCache, AudioFirstWhenVideoIsAhead) {
    CacheRig rig;
    MBUFFERSetTimeBase(90000, &rig.audio);
    rig.group(10000, 2);
    rig.push(&rig.audio, 0xAA, 6000, kKey);
    rig.push(&rig.audio, 0xAA, 7000, kKey);
    EXPECT_EQ(rig.cache.PickStream(), 0);
    MBUFFERPop(&rig.audio);
    MBUFFERPop(&rig.audio);
    rig.push(&rig.audio, 0xAA, 9000, kKey);
    rig.push(&rig.audio, 0xAA, 9500, kKey);
    EXPECT_EQ(rig.cache.PickStream(), 1);
}

// 127 cached frames take nothing more until the next group start empties the cache.
TEST(StreamCache, FullVideoCacheWaitsForTheNextGroup) {
    CacheRig rig;
    rig.cache.SetCodecs(100, -1);
    // The source holds 127 frames too: pictures are pushed as the cache takes them.
    rig.group(0, 0);
    for (int i = 1; i <= 130; ++i) {
        rig.push(&rig.video, 0x41, 3600 * i, 0);
        rig.cache.Feed(1, 1);
    }
    EXPECT_EQ(MBUFFERCount(rig.cache.GetVideoCache()), 127);
    rig.group(200 * 3600, 0);
    rig.push(&rig.video, 0x41, 201 * 3600, 0);
    while (MBUFFERCount(&rig.video) > 1) {
        rig.cache.Feed(1, 1);
    }
    EXPECT_EQ(rig.cachedVideo(), (std::vector<uint8_t>{0x67, 0x68, 0x65}));
}

// In pass-through an SPS sets state 4 and stays in the source; audio is not taken either.
TEST(StreamCache, PassThroughLeavesSpsInTheSource) {
    CacheRig rig;
    rig.group(0, 1);
    rig.push(&rig.video, 0x41, 7200, 0);
    while (MBUFFERCount(&rig.video) > 1) {
        rig.cache.Feed(1, 1);
    }
    rig.cache.SetCaching(1);
    EXPECT_EQ(rig.cache.IsPassThrough(), 1);
    EXPECT_EQ(rig.cache.IsFeeding(), 0);
    MBUFFERPop(&rig.video);
    rig.group(90000, 1);
    rig.cache.Feed(1, 1);
    EXPECT_EQ(rig.cache.GetState(), 4);
    EXPECT_EQ(MBUFFERCount(&rig.video), 4);
    EXPECT_EQ(MBUFFERFrontData(&rig.video)[4], 0x67);
    rig.push(&rig.audio, 0xAA, 0, kKey);
    rig.push(&rig.audio, 0xAA, 160, kKey);
    rig.cache.Feed(0, 1);
    EXPECT_EQ(MBUFFERCount(&rig.audio), 2);
    EXPECT_EQ(rig.cache.EndPassThrough(), 0);
    EXPECT_EQ(rig.cache.EndPassThrough(), -1);
}

// Audio older than 3000 video units before the newest group start is dropped.
TEST(StreamCache, OldAudioIsDropped) {
    CacheRig rig;
    rig.group(90000, 0);
    rig.push(&rig.video, 0x41, 93600, 0);
    while (MBUFFERCount(&rig.video) > 1) {
        rig.cache.Feed(1, 1);
    }
    // 8 kHz audio: 7000 ticks = 78750 video units (11250 before the group, dropped), 7800 ticks
    // = 87750 (2250 before, kept).
    for (int64_t t : {7000, 7800, 8000, 8100}) {
        rig.push(&rig.audio, 0xAA, t, kKey);
    }
    for (int i = 0; i < 3; ++i) {
        rig.cache.Feed(0, 1);
    }
    MBUFFERFrameInfo front{};
    ASSERT_EQ(MBUFFERGetFrontInfo(&front, rig.cache.GetAudioCache()), 0);
    EXPECT_EQ(front.timestamp, 7800);
    EXPECT_EQ(MBUFFERCount(rig.cache.GetAudioCache()), 2);
}

// Audio not wanted (playback at another speed): every pick empties the audio source down to one
// frame and nothing of it is cached.
TEST(StreamCache, UnwantedAudioIsDiscarded) {
    CacheRig rig;
    rig.cache.Reset(0);
    for (int64_t t = 0; t < 10; ++t) {
        rig.push(&rig.audio, 0xAA, t * 160, kKey);
    }
    rig.group(0, 2);
    EXPECT_EQ(rig.cache.PickStream(), 1);
    EXPECT_EQ(MBUFFERCount(&rig.audio), 1);
    for (int i = 0; i < 10; ++i) {
        rig.cache.Process();
    }
    EXPECT_EQ(MBUFFERCount(rig.cache.GetAudioCache()), 0);
    EXPECT_EQ(MBUFFERCount(rig.cache.GetVideoCache()), 4);
}
