#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "player/container/kx_rtp_framed.h"
#include "tests/support/log_capture.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
    Bytes data;
    MBUFFERFrameInfo info;
};

// Every frame of the queue, oldest first (the queue is emptied).
std::vector<Frame> drain(MBUFFER* q) {
    std::vector<Frame> frames;
    while (MBUFFERCount(q) > 0) {
        Frame f;
        const uint8_t* d = MBUFFERFrontData(q);
        f.data.assign(d, d + MBUFFERFrontSize(q));
        f.info = *MBUFFERFrontInfo(q);
        frames.push_back(f);
        MBUFFERPop(q);
    }
    return frames;
}

Bytes unit(uint8_t marker, uint8_t type, const Bytes& body) {
    Bytes u = {marker, type, static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    u.insert(u.end(), body.begin(), body.end());
    return u;
}

// An RTP packet: fixed header, optional extension (profile, words), payload.
Bytes rtp(uint8_t pt, uint16_t seq, uint32_t ts, const Bytes& payload, const Bytes& extension = {},
          uint8_t csrcCount = 0) {
    Bytes p = {static_cast<uint8_t>(0x80 | (extension.empty() ? 0 : 0x10) | csrcCount),
               pt,
               static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq),
               static_cast<uint8_t>(ts >> 24),
               static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8),
               static_cast<uint8_t>(ts),
               0,
               0,
               0,
               1};
    p.insert(p.end(), extension.begin(), extension.end());
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// One track description: id, video (pt, codec), audio (pt, codec, rate index, channels, size).
Bytes describe(uint16_t id, int videoPt, int videoCodec, int audioPt = -1, int audioCodec = -1) {
    Bytes d = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0};
    if (videoPt >= 0) {
        d[2] |= 2;
        d.push_back(static_cast<uint8_t>(videoPt));
        d.push_back(static_cast<uint8_t>(videoCodec));
    }
    if (audioPt >= 0) {
        d[2] |= 1;
        const Bytes a = {static_cast<uint8_t>(audioPt), static_cast<uint8_t>(audioCodec), 11, 1,
                         16};
        d.insert(d.end(), a.begin(), a.end());
    }
    return d;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class RtpDemuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 16, &ring);
        MBUFFERInit(nullptr, 1 << 18, &video);
        MBUFFERInit(nullptr, 1 << 16, &audio);
        MBUFFERInit(nullptr, 1 << 18, &video2);
        MBUFFERInit(nullptr, 1 << 16, &audio2);
        kx_rtpdemux_init(&ctx);
        kx_rtpdemux_set_input(&ring, &ctx);
    }
    void TearDown() override {
        MBUFFERSYSBufferReset(1, &ring);
        for (MBUFFER* q : {&video, &audio, &video2, &audio2}) {
            MBUFFERReset(1, q);
        }
    }
    void feed(const Bytes& b) {
        ASSERT_EQ(MBUFFERSYSBufferWrite(b.data(), static_cast<int32_t>(b.size()), &ring), 0);
    }
    // Runs the demultiplexer until the ring asks for more; the results in order.
    std::vector<int32_t> run() {
        std::vector<int32_t> results;
        for (int i = 0; i < 1000; ++i) {
            const int32_t r = kx_rtpdemux_process(&ctx);
            results.push_back(r);
            if (r == KX_RTPDEMUX_NEED_DATA) {
                break;
            }
        }
        return results;
    }
    // Track 0: H.264 on pt 96 and G.711 A-law on pt 8, with queues.
    void h264Track(int codec = 100) {
        Bytes body = describe(0, 96, codec, 8, 210);
        feed(unit(0x40, 0, body));
        feed({0x40, 0x80, 0, 0});  // skipped unit, also ends the one before
        run();
        kx_rtpdemux_attach_queues(1, &video, &audio, &ctx);
        drain(&audio);
    }
    void send(const Bytes& packet, uint8_t pt = 96) { feed(unit(0x24, pt, packet)); }
    void sendAndFlush(const Bytes& packet, uint8_t pt = 96) {
        send(packet, pt);
        kx_rtpdemux_set_flush(&ctx);
        run();
    }

    MBUFFERSYS ring{};
    MBUFFER video{}, audio{}, video2{}, audio2{};
    KXRtpDemuxContext ctx;
};

// A unit is taken once the byte after it shows the next unit's marker.
TEST_F(RtpDemuxTest, UnitsAreAcceptedOneByOneOnceTheNextMarkerIsThere) {
    feed({0x24, 0x60, 0x00, 0x04, 1, 2, 3, 4, 0x24, 0x60, 0x00, 0x04, 5, 6, 7, 8});
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_NO_TRACK);  // pt 0x60 belongs to nobody
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), 8);
    // The second unit is complete, but nothing shows that the next one starts after it.
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_NEED_DATA);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), 8);
    feed({0x24});
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_NO_TRACK);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), 1);
}

// With the flush flag the last unit goes without a following marker; a cut one is dropped.
TEST_F(RtpDemuxTest, FlushAcceptsTheLastUnitAndDropsAnIncompleteTail) {
    feed({0x24, 0x60, 0x00, 0x04, 1, 2, 3, 4, 0x24, 0x60, 0x00, 0x09, 1});
    kx_rtpdemux_set_flush(&ctx);
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_NO_TRACK);
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_NEED_DATA);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), 0);
}

// A marker byte whose length leads to no marker is passed over alone.
TEST_F(RtpDemuxTest, StrayMarkerCostsExactlyOneByte) {
    testenv::LogCapture log;
    KXWLogSetLevel(3);
    KXWLogSetModule(1, 5);
    // The stray head's length points at 0x60: it is dropped, and its three other bytes are
    // scanned past one at a time before the real unit.
    feed({0x24, 0x60, 0x00, 0x01, 0x24, 0x60, 0x00, 0x04, 1, 2, 3, 4, 0x24});
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_NO_TRACK);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), 1);
    EXPECT_EQ(count(log.text(), "rtpdemux: advance 1 byte"), 1u);
    EXPECT_EQ(count(log.text(), "rtpdemux: just advance one byte"), 3u);
}

// Lost sequence numbers give one loss marker and one log line.
TEST_F(RtpDemuxTest, SequenceGapPostsOneLossMarkerAndLogsOnce) {
    h264Track();
    testenv::LogCapture log;
    KXWLogSetLevel(3);
    KXWLogSetModule(1, 5);
    send(rtp(96, 10, 1000, {0x41, 0xAA}));
    send(rtp(96, 11, 2000, {0x41, 0xBB}));
    send(rtp(96, 14, 3000, {0x41, 0xCC}));  // 12 and 13 lost
    sendAndFlush(rtp(96, 15, 4000, {0x41, 0xDD}));
    const auto frames = drain(&video);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[1].data, (Bytes{0, 0, 0, 1, 0x41, 0xBB}));
    EXPECT_EQ(MBUFFERFrameGetType(&frames[2].info), 2u);
    EXPECT_TRUE(MBUFFERFrameGetBit22(&frames[2].info));
    EXPECT_EQ(frames[3].data, (Bytes{0, 0, 0, 1, 0x41, 0xCC}));
    EXPECT_EQ(frames[3].info.timestamp, 3000);
    EXPECT_EQ(count(log.text(), "rtpdemux get wrong sn packet 11 -> 14"), 1u);
    EXPECT_EQ(count(log.text(), "wrong sn"), 1u);
}

// A loss inside a fragmented NAL unit throws its first part away.
TEST_F(RtpDemuxTest, GapInsideAFrameThrowsThePartAway) {
    h264Track();
    send(rtp(96, 1, 1000, {0x7C, 0x85, 1, 2}));  // FU-A start of an IDR
    send(rtp(96, 3, 1000, {0x7C, 0x45, 3, 4}));  // its end, after a loss: no start seen
    sendAndFlush(rtp(96, 4, 2000, {0x41, 9}));
    const auto frames = drain(&video);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(MBUFFERFrameGetBit22(&frames[0].info));
    EXPECT_EQ(frames[1].data, (Bytes{0, 0, 0, 1, 0x41, 9}));
}

// FU-A and H.265 FU fragments become one NAL unit with its header rebuilt and key bit.
TEST_F(RtpDemuxTest, FragmentsRebuildTheNalHeader) {
    struct Case {
        const char* name;
        int codec;
        Bytes first, middle, last;
        Bytes expected;
        bool key;
    };
    const Case cases[] = {
        {"H.264 FU-A of an IDR",
         100,
         {0x7C, 0x85, 1, 2},
         {0x7C, 0x05, 3},
         {0x7C, 0x45, 4},
         {0, 0, 0, 1, 0x65, 1, 2, 3, 4},
         true},
        {"H.264 FU-A of a P slice",
         100,
         {0x5C, 0x81, 1},
         {0x5C, 0x01, 2},
         {0x5C, 0x41, 3},
         {0, 0, 0, 1, 0x41, 1, 2, 3},
         false},
        {"H.265 FU of an IDR_W_RADL",
         101,
         {0x62, 0x01, 0x93, 1},
         {0x62, 0x01, 0x13, 2},
         {0x62, 0x01, 0x53, 3},
         {0, 0, 0, 1, 0x26, 0x01, 1, 2, 3},
         true},
        {"H.265 FU of a CRA",
         101,
         {0x62, 0x01, 0x95, 1},
         {0x62, 0x01, 0x15, 2},
         {0x62, 0x01, 0x55, 3},
         {0, 0, 0, 1, 0x2A, 0x01, 1, 2, 3},
         true},
        {"H.265 FU of a trailing picture",
         101,
         {0x62, 0x01, 0x81, 1},
         {0x62, 0x01, 0x01, 2},
         {0x62, 0x01, 0x41, 3},
         {0, 0, 0, 1, 0x02, 0x01, 1, 2, 3},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        h264Track(c.codec);
        send(rtp(96, 1, 500, c.first));
        send(rtp(96, 2, 500, c.middle));
        sendAndFlush(rtp(96, 3, 500, c.last));
        const auto frames = drain(&video);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, c.expected);
        EXPECT_EQ(MBUFFERFrameGetBit28(&frames[0].info) != 0, c.key);
        EXPECT_EQ(frames[0].info.timestamp, 500);
    }
}

// SPS and PPS are configuration frames; the IDR is a key frame.
TEST_F(RtpDemuxTest, ParameterSetsAreConfigurationFrames) {
    h264Track();
    send(rtp(96, 1, 0, {0x67, 1, 2}));
    send(rtp(96, 2, 0, {0x68, 3}));
    sendAndFlush(rtp(96, 3, 0, {0x65, 4}));
    const auto frames = drain(&video);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[0].info), 1u);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[1].info), 1u);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[2].info), 0u);
    EXPECT_TRUE(MBUFFERFrameGetBit28(&frames[2].info));
}

// Extension profile 1 puts its wall-clock second on the next completed frame.
TEST_F(RtpDemuxTest, ExtensionWallClockGoesOnTheNextCompletedFrame) {
    h264Track();
    const uint64_t micros = 1700000000123456ull;
    Bytes ext = {0x00, 0x01, 0x00, 0x02};
    for (int i = 7; i >= 0; --i) {
        ext.push_back(static_cast<uint8_t>(micros >> (8 * i)));
    }
    send(rtp(96, 1, 100, {0x7C, 0x81, 1}, ext));  // a first fragment carries it
    send(rtp(96, 2, 100, {0x7C, 0x41, 2}));
    sendAndFlush(rtp(96, 3, 200, {0x41, 3}));
    const auto frames = drain(&video);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(MBUFFERFrameGetBit25(&frames[0].info));
    EXPECT_EQ(MBUFFERFrameGetExtra64(&frames[0].info), 1700000000000);
    // Not a key frame: the time stays for the frame after, as the device sends it once.
    EXPECT_TRUE(MBUFFERFrameGetBit25(&frames[1].info));
}

// Extension elements 3 and 4 are read; an unknown element ends the walk.
TEST_F(RtpDemuxTest, ExtensionElements) {
    h264Track();
    // Element 3 kind 1 (key flag) then element 4 (UTC second 1234).
    const Bytes ext = {0x01, 0x00, 0x00, 0x03, 3, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0x04, 0xD2};
    send(rtp(96, 1, 100, {0x41, 1}, ext));
    // An unknown element ends the walk: the key flag after it is not read.
    const Bytes unknown = {0x01, 0x00, 0x00, 0x02, 9, 0, 0, 0, 3, 0, 0, 1};
    sendAndFlush(rtp(96, 2, 200, {0x41, 2}, unknown));
    const auto frames = drain(&video);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(MBUFFERFrameGetBit21(&frames[0].info));
    EXPECT_EQ(MBUFFERFrameGetExtra64(&frames[0].info), 1234000);
    EXPECT_FALSE(MBUFFERFrameGetBit21(&frames[1].info));
    EXPECT_FALSE(MBUFFERFrameGetBit25(&frames[1].info));  // cleared by the flagged frame
}

// Program information type 3 puts one sync-reset marker into every queue.
TEST_F(RtpDemuxTest, SyncResetPostsOneMarkerIntoEachQueue) {
    feed(unit(0x40, 0, [] {
        Bytes b = describe(0, 96, 100, 8, 210);
        const Bytes second = describe(1, 97, 100, 0, 210);
        b.insert(b.end(), second.begin(), second.end());
        return b;
    }()));
    feed(unit(0x40, 3, {}));
    feed({0x40, 0x80, 0, 0});
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_PROGRAM);
    kx_rtpdemux_attach_queues(1, &video, &audio, &ctx);
    kx_rtpdemux_attach_queues(2, &video2, &audio2, &ctx);
    drain(&audio);
    drain(&audio2);
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_OK);
    for (MBUFFER* q : {&video, &audio, &video2, &audio2}) {
        const auto frames = drain(q);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(MBUFFERFrameGetType(&frames[0].info), 2u);
        EXPECT_TRUE(MBUFFERFrameGetBit23(&frames[0].info));
    }
}

// Track descriptions, their change marks, codec-change frames and removal.
TEST_F(RtpDemuxTest, ProgramInformationTracksAndChanges) {
    feed(unit(0x40, 0, describe(3, 96, 100, 8, 210)));
    feed(unit(0x40, 0, [] {
        Bytes b = describe(3, 96, 101, 8, 210);  // video codec changes
        const Bytes next = describe(5, 97, 100, 0, 210);
        b.insert(b.end(), next.begin(), next.end());
        return b;
    }()));
    feed(unit(0x40, 2, {0x00, 0x01, 3}));
    feed({0x40, 0x80, 0, 0});
    int32_t changes[64];
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_PROGRAM);
    ASSERT_EQ(kx_rtpdemux_take_changes(changes, 64, &ctx), 0);
    EXPECT_EQ(changes[3], 0);  // new track, both codecs new
    kx_rtpdemux_attach_queues(4, &video, &audio, &ctx);
    drain(&audio);
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_PROGRAM);
    ASSERT_EQ(kx_rtpdemux_take_changes(changes, 64, &ctx), 0);
    EXPECT_EQ(changes[3], 1);
    EXPECT_EQ(changes[5], 1);  // after a changed track, every later one counts as changed
    EXPECT_EQ(changes[4], -1);
    const auto codecChange = drain(&video);
    ASSERT_EQ(codecChange.size(), 1u);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&codecChange[0].info), 101);
    EXPECT_EQ(kx_rtpdemux_get_track(3, &ctx)->videoCodec, 101);
    EXPECT_EQ(kx_rtpdemux_get_track(3, &ctx)->sampleRate, 8000);
    // Type 2 removes track 3.
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_PROGRAM);
    EXPECT_EQ(kx_rtpdemux_get_track(3, &ctx)->id, -1);
    EXPECT_EQ(ctx.removed, 1);
    EXPECT_EQ(kx_rtpdemux_find_track(5, &ctx), 5);
    int32_t small[10];
    EXPECT_EQ(kx_rtpdemux_take_changes(small, 10, &ctx), -1);
}

// Track ids past the table, oversized units and headers past the unit change nothing.
TEST_F(RtpDemuxTest, HostileUnitsChangeNothing) {
    h264Track();
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t ignored, malformed;
    };
    Bytes big = unit(0x24, 96, rtp(96, 1, 0, Bytes(1600 - 16, 0x41)));
    const Case cases[] = {
        {"track id 70", unit(0x40, 0, describe(70, 96, 101, 8, 211)), 1, 0},
        {"removal of track 70", unit(0x40, 2, {0, 1, 70}), 1, 0},
        {"removal count past the unit", unit(0x40, 2, {0xFF, 0xFF, 9}), 0, 0},
        {"a 1,600-byte unit", big, 0, 1},
        {"CSRC list past the unit", unit(0x24, 96, rtp(96, 1, 0, {0x41, 1}, {}, 15)), 0, 1},
        {"extension past the unit",
         unit(0x24, 96, rtp(96, 1, 0, {}, {0x01, 0x00, 0x00, 0x20, 1, 0, 0, 0})), 0, 1},
        {"truncated description", unit(0x40, 0, {0, 9, 3, 96}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t ignored = ctx.ignoredTrackIds;
        const uint32_t malformed = ctx.malformedUnits;
        feed(c.bytes);
        feed({0x40, 0x80, 0, 0});
        run();
        EXPECT_EQ(ctx.ignoredTrackIds - ignored, c.ignored);
        EXPECT_GE(ctx.malformedUnits - malformed, c.malformed);
        EXPECT_EQ(MBUFFERCount(&video), 0);
        EXPECT_EQ(kx_rtpdemux_get_track(0, &ctx)->videoCodec, 100);
        EXPECT_EQ(kx_rtpdemux_find_track(9, &ctx), -1);
        MBUFFERSYSBufferDiscard(&ring);
    }
}

// A missing or full video queue leaves the unit in the ring.
TEST_F(RtpDemuxTest, FullOrMissingQueuesKeepTheUnit) {
    feed(unit(0x40, 0, describe(0, 96, 100, 8, 210)));
    feed({0x40, 0x80, 0, 0});
    run();
    send(rtp(96, 1, 0, {0x41, 1}));
    feed({0x24});
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_OK);  // the skipped unit before it
    const int32_t before = MBUFFERSYSBufferDataSize(&ring);
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_NO_QUEUE);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), before);
    MBUFFER tiny{};
    MBUFFERInit(nullptr, 5, &tiny);  // the 2-byte payload and its start code do not fit
    kx_rtpdemux_attach_queues(1, &tiny, nullptr, &ctx);
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_FULL);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), before);
    kx_rtpdemux_attach_queues(1, &video, nullptr, &ctx);
    EXPECT_EQ(kx_rtpdemux_process(&ctx), KX_RTPDEMUX_OK);
    MBUFFERReset(1, &tiny);
}

// A G.711 payload is one frame with the RTP time, in a queue timed at 8,000 Hz.
TEST_F(RtpDemuxTest, AudioPayloadIsOneFrame) {
    h264Track();
    EXPECT_EQ(MBUFFERGetTimeBase(&audio), 8000);
    sendAndFlush(rtp(8, 1, 160, Bytes(160, 0xD5)), 8);
    const auto frames = drain(&audio);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data.size(), 160u);
    EXPECT_EQ(frames[0].info.timestamp, 160);
}

// Payload-type ranges, track numbers, enabled flags and the full test.
TEST(RtpDemuxHelpers, TablesAndTrackOperations) {
    KXRtpDemuxContext c;
    kx_rtpdemux_init(&c);
    KXRtpTrack t{};
    t.audioCodec = 210;
    t.videoCodec = 100;
    const std::pair<int, int> pts[] = {{0, 210},  {23, 210}, {101, 210}, {103, 210}, {24, 100},
                                       {34, 100}, {96, 100}, {100, 100}, {35, -1},   {104, -1}};
    for (const auto& [pt, codec] : pts) {
        EXPECT_EQ(kx_rtpdemux_codec_for_pt(pt, &t), codec) << pt;
    }
    EXPECT_EQ(kx_rtpdemux_set_track(0, 210, 100, &c), -1);
    EXPECT_EQ(kx_rtpdemux_set_track(65, 210, 100, &c), -1);
    EXPECT_EQ(kx_rtpdemux_set_track(2, 211, 100, &c), 0);
    EXPECT_EQ(c.tracks[1].sampleRate, 16000);
    EXPECT_EQ(kx_rtpdemux_track_enabled(1, &c), 1);
    int32_t flags[64];
    std::fill(flags, flags + 64, 1);
    flags[1] = 0;
    kx_rtpdemux_set_enabled(flags, &c);
    EXPECT_EQ(kx_rtpdemux_track_enabled(1, &c), 0);
    EXPECT_EQ(kx_rtpdemux_track_enabled(64, &c), 0);
    EXPECT_EQ(kx_rtpdemux_has_queues(&c), 0);
    MBUFFER v{}, a{};
    MBUFFERInit(nullptr, 4096, &v);
    MBUFFERInit(nullptr, 4096, &a);
    EXPECT_EQ(kx_rtpdemux_attach_queues_enable(2, 1, &v, &a, &c), 0);
    EXPECT_EQ(kx_rtpdemux_track_enabled(1, &c), 1);
    EXPECT_EQ(MBUFFERCount(&a), 1);  // the audio format: rate, channels, size, codec
    EXPECT_EQ(kx_rtpdemux_has_queues(&c), 1);
    // 4 KiB queues have less than 1,500 bytes free once they hold 2.7 KiB.
    EXPECT_EQ(kx_rtpdemux_is_full(&c), 0);
    const Bytes block(2700, 0);
    MBUFFERWrite(block.data(), 2700, 1, &v);
    MBUFFERWrite(block.data(), 2700, 1, &a);
    EXPECT_EQ(kx_rtpdemux_is_full(&c), 1);
    MBUFFERReset(1, &v);
    MBUFFERReset(1, &a);
}

// ---- Packing ----

class RtpPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 18, &out);
        MBUFFERInit(nullptr, 1 << 18, &video);
        MBUFFERInit(nullptr, 1 << 16, &audio);
        kx_rtppack_init(&ctx);
        kx_rtppack_set_interleave(1, &ctx);
        kx_rtppack_set_mode(3, &ctx);
        kx_rtppack_set_codecs(210, 100, &ctx);
        kx_rtppack_set_queues(&audio, &video, &ctx);
        kx_rtppack_set_output(&out, &ctx);
    }
    void TearDown() override {
        MBUFFERSYSBufferReset(1, &out);
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
    }
    static void put(MBUFFER* q, const Bytes& data, int64_t ts, bool key = false,
                    uint32_t type = 0) {
        MBUFFERFrameInfo info{};
        MBUFFERFrameSetType(type, &info);
        MBUFFERFrameSetBit28(key ? 1 : 0, &info);
        info.timestamp = ts;
        info.timestamp2 = ts;
        ASSERT_EQ(MBUFFERWriteWithInfo(data.data(), static_cast<int32_t>(data.size()), &info, q),
                  0);
    }
    static Bytes nal(uint8_t header, int32_t length) {
        Bytes b = {0, 0, 0, 1, header};
        for (int32_t i = 1; i < length; ++i) {
            b.push_back(static_cast<uint8_t>(i * 7));
        }
        return b;
    }
    // The '$' units in the output ring (consumed).
    std::vector<Bytes> units() {
        std::vector<Bytes> all;
        uint8_t head[4];
        while (MBUFFERSYSBufferPeek(head, 4, &out) == 0) {
            const int32_t n = 4 + ((head[2] << 8) | head[3]);
            Bytes u(static_cast<size_t>(n));
            EXPECT_EQ(MBUFFERSYSBufferRead(u.data(), n, &out), 0);
            all.push_back(u);
        }
        return all;
    }

    MBUFFERSYS out{};
    MBUFFER video{}, audio{};
    KXRtpPackContext ctx;
};

// A 3,000-byte NAL unit goes as three FU-A packets, S on the first and E on the last.
TEST_F(RtpPackTest, LargeNalBecomesThreeFuAPackets) {
    const Bytes frame = nal(0x65, 3000);
    put(&video, frame, 1000, true);
    put(&video, nal(0x41, 10), 4000);
    EXPECT_EQ(kx_rtppack_step(&ctx), 1);
    const auto packets = units();
    ASSERT_EQ(packets.size(), 3u);
    Bytes rebuilt = {0x65};
    for (size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        EXPECT_LE(p.size(), 1456u);
        EXPECT_EQ(p[0], 0x24);
        EXPECT_EQ(p[4], 0x80);
        EXPECT_EQ(p[5], 96);
        EXPECT_EQ(p[16], 0x7C);  // NRI of 0x65 and type 28
        EXPECT_EQ((p[17] & 0x80) != 0, i == 0);
        EXPECT_EQ((p[17] & 0x40) != 0, i == 2);
        EXPECT_EQ(p[17] & 0x1F, 5);
        rebuilt.insert(rebuilt.end(), p.begin() + 18, p.end());
    }
    EXPECT_EQ(rebuilt, Bytes(frame.begin() + 4, frame.end()));
}

// The single-NAL limit with and without the interleaved head.
TEST_F(RtpPackTest, SingleNalLimit) {
    struct Case {
        int32_t frameSize;  // start code included
        bool interleave;
        size_t packets;
    };
    const Case cases[] = {{1444, true, 1}, {1445, true, 2}, {1448, false, 1}, {1449, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameSize);
        TearDown();
        SetUp();
        kx_rtppack_set_interleave(c.interleave, &ctx);
        put(&video, nal(0x65, c.frameSize - 4), 0, true);
        put(&video, nal(0x41, 10), 3000);
        EXPECT_EQ(kx_rtppack_step(&ctx), 1);
        const int32_t head = c.interleave ? 4 : 0;
        if (c.interleave) {
            const auto packets = units();
            ASSERT_EQ(packets.size(), c.packets);
            if (c.packets == 1) {
                EXPECT_EQ(packets[0][head + 12], 0x65);  // no start code
                EXPECT_EQ(packets[0].size(), static_cast<size_t>(c.frameSize - 4 + 12 + head));
            }
        } else {
            const int32_t bytes = MBUFFERSYSBufferDataSize(&out);
            const int32_t expected =
                c.packets == 1 ? c.frameSize - 4 + 12 : c.frameSize - 4 - 1 + 2 * (12 + 2) + 0;
            EXPECT_EQ(bytes, expected);
        }
    }
}

// Payload types by codec.
TEST_F(RtpPackTest, PayloadTypes) {
    const std::pair<int, int> table[] = {{100, 96},  {101, 100}, {102, 26},  {200, 103},
                                         {210, 101}, {221, 101}, {211, 102}, {999, -1}};
    for (const auto& [codec, pt] : table) {
        EXPECT_EQ(kx_rtppack_payload_type(codec), pt) << codec;
    }
}

// Key-frame start, RTP times from the first frame less 90,000, audio SSRC, older head first.
TEST_F(RtpPackTest, TimesSsrcAndOrder) {
    MBUFFERSetTimeBase(8000, &audio);
    put(&video, nal(0x41, 10), 500);  // before the key frame: dropped
    put(&video, nal(0x65, 10), 1000, true);
    put(&video, nal(0x41, 10), 4000);
    put(&video, nal(0x41, 10), 7000);
    put(&audio, Bytes(160, 1), 100);  // 100/8000 s = 1125 in 90 kHz: after the key frame
    put(&audio, Bytes(160, 2), 260);
    EXPECT_EQ(kx_rtppack_step(&ctx), -3);
    EXPECT_EQ(kx_rtppack_step(&ctx), 1);   // key frame at 1000
    EXPECT_EQ(kx_rtppack_step(&ctx), 2);   // audio at 1125
    EXPECT_EQ(kx_rtppack_step(&ctx), 1);   // video at 4000
    EXPECT_EQ(kx_rtppack_step(&ctx), -2);  // each queue keeps its newest frame
    const auto packets = units();
    ASSERT_EQ(packets.size(), 3u);
    auto time = [](const Bytes& p) {
        return (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
    };
    auto ssrc = [](const Bytes& p) { return (uint32_t{p[14]} << 8) | p[15]; };
    EXPECT_EQ(time(packets[0]), 90000u);                // (1000 - (1000 - 90000)) * 90000 / 90000
    EXPECT_EQ(time(packets[1]), 90000u * 8000 / 8000);  // (100 - (100 - 90000)) * 8000 / 8000
    EXPECT_EQ(time(packets[2]), 93000u);
    EXPECT_EQ(packets[1][5], 101);
    EXPECT_EQ(ssrc(packets[1]), 120u);
    EXPECT_EQ(packets[2][6] * 256 + packets[2][7], packets[0][6] * 256 + packets[0][7] + 1);
    EXPECT_EQ(kx_rtppack_rtp_time(180000, 90000, 8000, 90000), 8000u);
    EXPECT_EQ(kx_rtppack_is_idle(&ctx), 1);
    EXPECT_EQ(kx_rtppack_has_data(&ctx), 1);
    EXPECT_EQ(kx_rtppack_current_ms(&ctx), 93000 * 1000 / 90000);
}

// Without room for the whole frame the packer returns -4 and keeps it.
TEST_F(RtpPackTest, NoRoomKeepsTheFrame) {
    MBUFFERSYSBufferReset(1, &out);
    MBUFFERSYSBufferInit(nullptr, 0, 0, 2 * 1456, &out);  // two packets less a byte
    put(&video, nal(0x65, 3000), 0, true);
    put(&video, nal(0x41, 10), 3000);
    EXPECT_EQ(kx_rtppack_step(&ctx), -4);
    EXPECT_EQ(MBUFFERCount(&video), 2);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&out), 0);
}

// Our packets read back by our reader give the NAL units that were packed.
TEST_F(RtpPackTest, PackThenDepacketiseGivesTheSameNalUnits) {
    for (int codec : {100, 101}) {
        SCOPED_TRACE(codec);
        TearDown();
        SetUp();
        kx_rtppack_set_codecs(210, codec, &ctx);
        // Our reader matches the head's second byte against the payload types it was told of.
        kx_rtppack_set_channels(101, 0, 96, 0, &ctx);
        std::vector<Bytes> sent;
        if (codec == 100) {
            sent = {nal(0x67, 20),   nal(0x68, 5),    nal(0x65, 5000),
                    nal(0x41, 1440), nal(0x41, 1441), nal(0x41, 3)};
        } else {
            sent = {nal(0x40, 20),   nal(0x42, 30),   nal(0x44, 6),
                    nal(0x26, 4000), nal(0x02, 2900), nal(0x02, 3)};
        }
        int64_t ts = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            const bool key = i == (codec == 100 ? 2u : 3u);
            put(&video, sent[i], ts, key);
            ts += 3000;
        }
        put(&video, nal(codec == 100 ? 0x41 : 0x02, 4), ts);
        while (kx_rtppack_step(&ctx) > 0) {
        }
        ASSERT_EQ(MBUFFERCount(&video), 1);

        MBUFFERSYS in{};
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 18, &in);
        Bytes info = {0x40, 0, 0, 5, 0, 0, 2, 96, static_cast<uint8_t>(codec)};
        MBUFFERSYSBufferWrite(info.data(), static_cast<int32_t>(info.size()), &in);
        MBUFFERSYSBufferCopyFrom(&out, MBUFFERSYSBufferDataSize(&out), &in);
        MBUFFER got{};
        MBUFFERInit(nullptr, 1 << 18, &got);
        KXRtpDemuxContext demux;
        kx_rtpdemux_init(&demux);
        kx_rtpdemux_set_input(&in, &demux);
        kx_rtpdemux_set_flush(&demux);
        EXPECT_EQ(kx_rtpdemux_process(&demux), KX_RTPDEMUX_PROGRAM);
        kx_rtpdemux_attach_queues(1, &got, nullptr, &demux);
        while (kx_rtpdemux_process(&demux) != KX_RTPDEMUX_NEED_DATA) {
        }
        const auto frames = drain(&got);
        ASSERT_EQ(frames.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(frames[i].data, sent[i]) << i;
        }
        MBUFFERReset(1, &got);
        MBUFFERSYSBufferReset(1, &in);
    }
}

}  // namespace
