// The cloud-storage data source stepped as the engine's read thread steps it, over a scripted
// server and media host whose pieces are data units built here: media messages and codec
// changes, keys, seeks with decode-only frames, speeds, back-pressure, statistics, failures,
// the end of playback and the download's list of events.

#include "streamservice/zorvacloudstoragedatasource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/net/cloudstorage/cloudstorage_fakes.h"
#include "tests/net/cloudstorage/dataunit_builder.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"

using csfake::Bytes;
using dataunit::Frame;
using dataunit::Unit;

namespace {

const char kKey[] = "00112233445566778899aabbccddeeff";
const char kIv[] = "0f0e0d0c0b0a09080706050403020100";

constexpr uint8_t kNoAudio = 0;
constexpr uint8_t kAac = 0x47;

Bytes nal(uint8_t header, size_t n, uint8_t seed) {
    Bytes b = {0, 0, 0, 1, header};
    for (size_t i = 0; i < n; ++i) {
        b.push_back(static_cast<uint8_t>(seed + i * 11 + 1));
    }
    return b;
}

// A unit of three video frames (a key frame first) and, with audio, two audio frames.
Unit makeUnit(uint8_t videoCodec, uint8_t audioCodec, int64_t startMs, uint8_t seed) {
    Unit u;
    u.videoCodec = videoCodec;
    u.audioCodec = audioCodec;
    u.startTimestamp = startMs;
    const uint8_t key = videoCodec == 1 ? 0x26 : 0x65;
    const uint8_t slice = videoCodec == 1 ? 0x02 : 0x41;
    for (int i = 0; i < 3; ++i) {
        Frame f;
        f.timestamp = startMs * 1000 + i * 40000;
        f.media = 0;
        f.type = i == 0 ? 1 : 0;
        f.data = nal(i == 0 ? key : slice, 300 + static_cast<size_t>(i) * 50,
                     static_cast<uint8_t>(seed + i));
        u.frames.push_back(f);
        if (audioCodec != kNoAudio && i < 2) {
            Frame a;
            a.timestamp = f.timestamp + 1000;
            a.media = 1;
            a.data = Bytes(64, static_cast<uint8_t>(seed + 100 + i));
            a.data[0] = 0x21;  // raw AAC, no ADTS header
            u.frames.push_back(a);
        }
    }
    return u;
}

struct Taken {
    Bytes data;
    MBUFFERFrameInfo info;
};

// The engine's side: one output track with its two queues, emptied as the engine would.
struct Engine {
    MBUFFER video{};
    MBUFFER audio{};
    std::vector<KXPlayerMsg> messages;
    std::vector<size_t> videoFramesAtMessage;
    std::vector<Taken> videoFrames;
    std::vector<Taken> audioFrames;
    bool consume = true;

    Engine() {
        MBUFFERInit(nullptr, 2 * 1024 * 1024, &video);
        MBUFFERInit(nullptr, 256 * 1024, &audio);
    }
    ~Engine() {
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
    }
    void attach(KXPlayerDataSource* source) {
        source->outputs[0] = KXPlayerOutputSlot{&video, &audio, nullptr, 1, 0};
    }
    static void take(MBUFFER* q, std::vector<Taken>* out, bool all) {
        while (MBUFFERCount(q) > (all ? 0 : 1)) {
            Taken t;
            const uint8_t* d = MBUFFERFrontData(q);
            t.data.assign(d, d + MBUFFERFrontSize(q));
            MBUFFERGetFrontInfo(&t.info, q);
            out->push_back(t);
            MBUFFERPop(q);
        }
    }
    // Steps until the end of the stream or an error; the last result.
    int run(ZorvaCloudStorageDataSource* source, int limit = 50000) {
        for (int i = 0; i < limit; ++i) {
            int didWork = 0;
            const int rc = source->Process(&didWork);
            if (rc == kKXSourceMessage) {
                messages.push_back(source->message);
                videoFramesAtMessage.push_back(videoFrames.size() + MBUFFERCount(&video));
            }
            if (consume) {
                take(&video, &videoFrames, false);
                take(&audio, &audioFrames, false);
            }
            if (rc == kKXSourceEnd || rc < 0) {
                take(&video, &videoFrames, true);
                take(&audio, &audioFrames, true);
                return rc;
            }
        }
        return 0;
    }
    Bytes videoBytes() const {
        Bytes all;
        for (const Taken& t : videoFrames) {
            all.insert(all.end(), t.data.begin(), t.data.end());
        }
        return all;
    }
    std::vector<uint32_t> payload(const KXPlayerMsg& m) const {
        std::vector<uint32_t> v;
        for (int i = 0; i + 4 <= m.length; i += 4) {
            v.push_back(static_cast<uint32_t>(m.payload[i] << 24 | m.payload[i + 1] << 16 |
                                              m.payload[i + 2] << 8 | m.payload[i + 3]));
        }
        return v;
    }
};

Bytes videoOf(const std::vector<Unit>& units) {
    Bytes all;
    for (const Unit& u : units) {
        for (const Frame& f : u.frames) {
            if (f.media == 0) {
                all.insert(all.end(), f.data.begin(), f.data.end());
            }
        }
    }
    return all;
}

struct Rig {
    csfake::Delegate delegate;
    csfake::Reader* reader = new csfake::Reader();
    std::unique_ptr<ZorvaCloudStorageDataSource> source;
    Engine engine;

    void make(bool queue = false) {
        if (queue) {
            source.reset(new ZorvaCloudStorageDataSourceQueue(&delegate, reader, "dev-1"));
        } else {
            source.reset(new ZorvaCloudStorageDataSource(&delegate, "dev-1", reader, 0, 0));
        }
        engine.attach(source.get());
    }
    // An event of one piece per unit.
    void add(int64_t start, const std::vector<Unit>& units, const char* keyId = "",
             bool encrypt = false) {
        std::vector<Bytes> pieces;
        for (const Unit& u : units) {
            pieces.push_back(encrypt ? dataunit::encryptedUnitBytes(u, kKey, kIv)
                                     : dataunit::unitBytes(u));
            ASSERT_GT(pieces.back().size(), 32u) << "openssl made no unit";
        }
        csfake::addEventPieces(
            &delegate, reader,
            csfake::event(start, static_cast<int32_t>(units.size()) * 1000, keyId), pieces);
    }
};

}  // namespace

// Four events: H.264, H.264 with its body encrypted (type 2), H.265, H.265 with audio. Messages
// 14 and 15 come before the first frame; the switch to H.265 puts a codec-change record in the
// video queue and sends no new 14; audio joining brings 14 again and 15 with sub-command 2.
TEST(ZorvaCloudStorageDataSource, PlaysEventsWithMediaMessages) {
    Rig rig;
    std::vector<Unit> h264 = {makeUnit(0, kNoAudio, 1000000, 1), makeUnit(0, kNoAudio, 1001000, 2)};
    std::vector<Unit> encrypted = {makeUnit(0, kNoAudio, 1010000, 3),
                                   makeUnit(0, kNoAudio, 1011000, 4)};
    for (Unit& u : encrypted) {
        u.encryptType = 2;
    }
    std::vector<Unit> h265 = {makeUnit(1, kNoAudio, 1020000, 5)};
    std::vector<Unit> withAudio = {makeUnit(1, kAac, 1030000, 6)};
    rig.add(1000000, h264);
    rig.add(1010000, encrypted, "k1", true);
    rig.add(1020000, h265);
    rig.add(1030000, withAudio);
    rig.reader->keys["k1"] = {kKey, kIv};
    rig.reader->keyDelay = 30;
    rig.make();
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(kKXSourceEnd, rig.engine.run(rig.source.get()));

    std::vector<Unit> all = h264;
    all.insert(all.end(), encrypted.begin(), encrypted.end());
    all.insert(all.end(), h265.begin(), h265.end());
    all.insert(all.end(), withAudio.begin(), withAudio.end());
    EXPECT_EQ(videoOf(all), rig.engine.videoBytes());

    const auto& m = rig.engine.messages;
    ASSERT_EQ(4u, m.size());
    EXPECT_EQ(ZORVA_CS_MSG_MEDIA_INFO, m[0].id);
    EXPECT_EQ(ZORVA_CS_MEDIA_INFO_SUBCOMMAND, m[0].param);
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFFu, 100, 1, 0}), rig.engine.payload(m[0]));
    EXPECT_EQ(ZORVA_CS_MSG_MEDIA_START, m[1].id);
    EXPECT_EQ(0, m[1].param);
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 0}), rig.engine.payload(m[1]));
    EXPECT_EQ(0u, rig.engine.videoFramesAtMessage[0]);
    EXPECT_EQ(0u, rig.engine.videoFramesAtMessage[1]);
    EXPECT_EQ(ZORVA_CS_MSG_MEDIA_INFO, m[2].id);
    EXPECT_EQ((std::vector<uint32_t>{200, 101, 3, 0}), rig.engine.payload(m[2]));
    EXPECT_EQ(ZORVA_CS_MSG_MEDIA_START, m[3].id);
    EXPECT_EQ(2, m[3].param);

    // The first unit's codec and the switch to H.265 travel as records in the video queue.
    // The H.265 record stands between the last H.264 picture and the first H.265 one, and every
    // picture keeps its own record.
    std::vector<int64_t> codecChanges;
    Bytes beforeH265;
    int keyFrames = 0;
    for (const Taken& t : rig.engine.videoFrames) {
        if (MBUFFERFrameGetType(&t.info) == CSCLIENTDX_RECORD_VIDEO_CODEC) {
            codecChanges.push_back(t.info.extra);
            EXPECT_TRUE(MBUFFERFrameGetBit24(&t.info));
            EXPECT_TRUE(t.data.empty());
            continue;
        }
        keyFrames += (t.info.flags & CSCLIENTDX_FLAG_KEY_FRAME) != 0 ? 1 : 0;
        if (codecChanges.size() < 2) {
            beforeH265.insert(beforeH265.end(), t.data.begin(), t.data.end());
        }
    }
    EXPECT_EQ((std::vector<int64_t>{100, 101}), codecChanges);
    std::vector<Unit> h264Events = h264;
    h264Events.insert(h264Events.end(), encrypted.begin(), encrypted.end());
    EXPECT_EQ(videoOf(h264Events), beforeH265);
    EXPECT_EQ(6, keyFrames) << "one key frame per unit";
    size_t audioBytes = 0;
    for (const Taken& t : rig.engine.audioFrames) {
        if (MBUFFERFrameGetType(&t.info) == CSCLIENTDX_RECORD_MEDIA) {
            audioBytes += t.data.size();
        }
    }
    EXPECT_EQ(2u * 64u, audioBytes);
    EXPECT_EQ(std::vector<std::string>{"k1"}, rig.reader->keyRequests);
    EXPECT_EQ(0, rig.source->IsActive());
    EXPECT_GT(rig.source->GetFirstFrameTick(), 0);
}

// Encrypted data while the download drains and the event has no key id fails with -1036; the
// failure resets the parser and the playback values and leaves the stage's server in the text.
TEST(ZorvaCloudStorageDataSource, EncryptedWithoutKeyIdFails) {
    Rig rig;
    std::vector<Unit> units = {makeUnit(0, kNoAudio, 1000000, 1)};
    units[0].encryptType = 2;
    rig.add(1000000, units, "", true);
    rig.make();
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(ZORVA_CS_NO_KEY_WHILE_DRAINING, rig.engine.run(rig.source.get()));
    EXPECT_EQ(KX_SOURCE_IDLE, rig.source->GetState());
    EXPECT_EQ(0, rig.source->IsActive());
    EXPECT_EQ(1, rig.source->IsMediaPending());
    EXPECT_EQ(-1, rig.source->videoCodec);
    EXPECT_EQ(CSCLIENTDX_STATE_UNIT_HEADER, rig.source->GetParser()->state);
    // The decrypted body's frame header was reached: the media host is the stage's server.
    EXPECT_EQ(8, rig.source->GetProgress());
    EXPECT_STREQ(rig.reader->mediaServer.c_str(), rig.source->GetEventText());
}

// A piece answered 503 three times ends the playback with -1051; the index server is the stage
// reached, and its address is left in the text.
TEST(ZorvaCloudStorageDataSource, PieceFailureLeavesServerAddress) {
    Rig rig;
    rig.add(1000000, {makeUnit(0, kNoAudio, 1000000, 1)});
    rig.reader->openFailures["http://media/1000000/p0.bin"] = {-1051, -1051, -1051};
    rig.make();
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(-1051, rig.engine.run(rig.source.get()));
    EXPECT_STREQ(rig.reader->indexServer.c_str(), rig.source->GetEventText());
    EXPECT_EQ(0, rig.source->IsActive());
}

// "Nothing indexed" skips the event in the plain source and ends the download's queue source.
TEST(ZorvaCloudStorageDataSource, NothingIndexedSkippedOrFatal) {
    for (bool queue : {false, true}) {
        Rig rig;
        std::vector<Unit> second = {makeUnit(0, kNoAudio, 1010000, 2)};
        rig.add(1000000, {makeUnit(0, kNoAudio, 1000000, 1)});
        rig.add(1010000, second);
        rig.reader->pageServerCode[1000000] = -81800;
        rig.make(queue);
        if (queue) {
            auto* q = static_cast<ZorvaCloudStorageDataSourceQueue*>(rig.source.get());
            for (const auto& e : rig.delegate.events) {
                q->GetEvents().Add(new KXWCloudStorageEvent_s(e));
            }
        }
        rig.source->Start(-1, -1, 0, 0, nullptr, 0);
        if (queue) {
            EXPECT_EQ(-1049, rig.engine.run(rig.source.get()));
        } else {
            EXPECT_EQ(kKXSourceEnd, rig.engine.run(rig.source.get()));
            EXPECT_EQ(videoOf(second), rig.engine.videoBytes());
        }
    }
}

// A seek into the middle of a piece plays the last key-frame piece before it as decode-only
// frames with a bounded range, and leaves the source paused until the next start.
TEST(ZorvaCloudStorageDataSource, SeekStartsAtKeyFramePiece) {
    Rig rig;
    std::vector<Bytes> pieces;
    std::vector<Unit> units;
    for (int i = 0; i < 4; ++i) {
        units.push_back(makeUnit(0, kNoAudio, 1000000 + i * 2000, static_cast<uint8_t>(i + 1)));
        pieces.push_back(dataunit::unitBytes(units.back()));
    }
    csfake::addEventPieces(&rig.delegate, rig.reader, csfake::event(1000000, 8000), pieces);
    auto& list = rig.reader->indexes[1000000];
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].iTimestamp = static_cast<int32_t>(i) * 2000;
        list[i].iFrameType = i == 0 ? 0 : 1;
    }
    rig.make();
    rig.source->Start(1003, -1, 0, 0, nullptr, 0);  // seconds: 3 s into the event
    int didWork = 0;
    EXPECT_EQ(0, rig.source->Process(&didWork));
    EXPECT_EQ(KX_SOURCE_HALTED, rig.source->GetState());
    for (int i = 0; i < 20; ++i) {
        rig.source->Process(&didWork);
    }
    EXPECT_TRUE(rig.reader->opens.empty()) << "paused until the engine starts again";
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(kKXSourceEnd, rig.engine.run(rig.source.get()));
    ASSERT_EQ(3u, rig.reader->opens.size());
    EXPECT_EQ("http://media/1000000/p0.bin", rig.reader->opens[0].url);
    EXPECT_EQ(static_cast<int64_t>(pieces[0].size()), rig.reader->opens[0].length);
    EXPECT_EQ("http://media/1000000/p2.bin", rig.reader->opens[1].url);
    EXPECT_EQ(-1, rig.reader->opens[1].length);
    EXPECT_EQ("http://media/1000000/p3.bin", rig.reader->opens[2].url);
    std::vector<Unit> played = {units[0], units[2], units[3]};
    EXPECT_EQ(videoOf(played), rig.engine.videoBytes());
    ASSERT_FALSE(rig.engine.videoFrames.empty());
    int decodeOnly = 0;
    for (const Taken& t : rig.engine.videoFrames) {
        decodeOnly += (t.info.flags & CSCLIENTDX_FLAG_DECODE_ONLY) != 0 ? 1 : 0;
    }
    EXPECT_EQ(1, decodeOnly) << "the key frame of the key-frame piece only";
    for (const Taken& t : rig.engine.videoFrames) {
        if (!t.data.empty()) {
            EXPECT_NE(0u, t.info.flags & CSCLIENTDX_FLAG_DECODE_ONLY) << "the first frame shown";
            break;
        }
    }
}

// Above twice the normal speed the pieces are read with bounded ranges.
TEST(ZorvaCloudStorageDataSource, SpeedChoosesRanges) {
    for (const auto& row : {std::pair<int, bool>{4, true}, {2, false}}) {
        Rig rig;
        rig.add(1000000, {makeUnit(0, kNoAudio, 1000000, 1), makeUnit(0, kNoAudio, 1001000, 2)});
        rig.make();
        rig.source->SetSpeed(row.first, 1, 1);
        rig.source->Start(-1, -1, 0, 0, nullptr, 0);
        ASSERT_EQ(kKXSourceEnd, rig.engine.run(rig.source.get()));
        ASSERT_EQ(2u, rig.reader->opens.size());
        for (const auto& open : rig.reader->opens) {
            EXPECT_EQ(row.second, open.length > 0) << row.first;
        }
    }
}

// With 118 frames queued the parser's bytes are refused; a chunk never exceeds the smallest
// free space of the active queues.
TEST(ZorvaCloudStorageDataSource, BackPressure) {
    Rig rig;
    rig.make();
    MBUFFER second{};
    MBUFFERInit(nullptr, 4096, &second);
    rig.source->outputs[1] = KXPlayerOutputSlot{&second, nullptr, nullptr, 1, 1};
    const Bytes data(10000, 7);
    MBUFFERFrameInfo record{};
    const int32_t room = MBUFFERFreeSpace(1, &second);
    const int taken = ZorvaCloudStorageDataSource::OnFrame(rig.source.get(), 0, 1, 0, 1,
                                                           data.data(), 10000, &record);
    EXPECT_EQ(room, taken);
    EXPECT_EQ(taken, MBUFFERBackSize(&rig.engine.video));
    EXPECT_EQ(taken, MBUFFERBackSize(&second));
    MBUFFERReset(0, &second);
    for (int i = 0; i < ZORVA_CS_MAX_QUEUED_FRAMES; ++i) {
        ASSERT_EQ(0, MBUFFERWriteWithInfo(data.data(), 10, &record, &second));
    }
    EXPECT_EQ(ZORVA_CS_MAX_QUEUED_FRAMES, rig.source->MaxQueuedFrames(0));
    EXPECT_EQ(-1, ZorvaCloudStorageDataSource::OnFrame(rig.source.get(), 0, 1, 0, 1, data.data(),
                                                       10, &record));
    MBUFFERPop(&second);
    EXPECT_EQ(10, ZorvaCloudStorageDataSource::OnFrame(rig.source.get(), 0, 1, 0, 1, data.data(),
                                                       10, &record));
    rig.source->outputs[1].used = 0;
    MBUFFERReset(1, &second);
}

// Statistics only for selector 0 in state 0: sub-command 68, first-frame tick, now, bytes since
// the last report.
TEST(ZorvaCloudStorageDataSource, Statistics) {
    Rig rig;
    rig.add(1000000, {makeUnit(0, kNoAudio, 1000000, 1)});
    rig.make();
    KXPlayerMsg msg{};
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(-1, rig.source->GetEvent(&msg, 0)) << "not in state 3";
    ASSERT_EQ(kKXSourceEnd, rig.engine.run(rig.source.get()));
    EXPECT_EQ(-1, rig.source->GetEvent(&msg, 1));
    ASSERT_EQ(0, rig.source->GetEvent(&msg, 0));
    EXPECT_EQ(ZORVA_CS_STATISTICS_SUBCOMMAND, msg.param);
    ASSERT_EQ(24, msg.length);
    KXWByteBuffer in{};
    KXWByteBufferInit(msg.payload, 0, 24, 24, &in);
    EXPECT_EQ(static_cast<uint64_t>(rig.source->GetFirstFrameTick()), KXWByteBufferGetU64BE(&in));
    EXPECT_GE(KXWByteBufferGetU64BE(&in), static_cast<uint64_t>(rig.source->GetFirstFrameTick()));
    EXPECT_EQ(static_cast<uint64_t>(rig.source->GetReceivedBytes(0)), KXWByteBufferGetU64BE(&in));
    ASSERT_EQ(0, rig.source->GetEvent(&msg, 0));
    KXWByteBufferInit(msg.payload, 0, 24, 24, &in);
    KXWByteBufferSkip(16, &in);
    EXPECT_EQ(0u, KXWByteBufferGetU64BE(&in)) << "nothing new since the last report";
}

// A start after the end keeps the source idle; the close slot puts everything back.
TEST(ZorvaCloudStorageDataSource, StartAfterEndStaysIdle) {
    Rig rig;
    rig.add(1000000, {makeUnit(0, kNoAudio, 1000000, 1)});
    rig.make();
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(kKXSourceEnd, rig.engine.run(rig.source.get()));
    const size_t opens = rig.reader->opens.size();
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(KX_SOURCE_IDLE, rig.source->GetState());
    int didWork = 0;
    EXPECT_EQ(0, rig.source->Process(&didWork));
    EXPECT_EQ(opens, rig.reader->opens.size());
    rig.source->SetSpeed(8, 1, 1);
    EXPECT_EQ(1, rig.source->GetBoundedRange());
    EXPECT_EQ(0, rig.source->Close());
    EXPECT_EQ(1, rig.source->speedNumerator);
    EXPECT_EQ(1, rig.source->IsMediaPending());
    EXPECT_EQ(ZorvaCloudStorageClient::kStateIdle, rig.source->GetClientState());
    EXPECT_EQ(0, rig.source->NeedsDemux());
}

// The start's options block replaces the event-type filter (at most 20 types kept).
TEST(ZorvaCloudStorageDataSource, StartOptionsSetFilter) {
    Rig rig;
    rig.make();
    Bytes block;
    dataunit::putBE(&block, 0, 8);
    dataunit::putBE(&block, 1, 4);
    dataunit::putBE(&block, 0, 4);
    dataunit::putBE(&block, 2, 4);
    dataunit::putBE(&block, 5, 4);
    dataunit::putBE(&block, 9, 4);
    struct Spy : csfake::Delegate {
        std::vector<int32_t> seen;
        int FindIndex(const char* d, int64_t t, KXWCloudStorageEvent_s* out, int direct,
                      const int32_t* types, int count) override {
            seen.assign(types, types + count);
            return csfake::Delegate::FindIndex(d, t, out, direct, types, count);
        }
    } spy;
    ZorvaCloudStorageDataSource source(&spy, "dev-1", new csfake::Reader(), 0, 0);
    source.Start(-1, -1, 0, 0, block.data(), static_cast<int32_t>(block.size()));
    KXWCloudStorageEvent_s out{};
    source.FindEvent(5, &out);
    EXPECT_EQ((std::vector<int32_t>{5, 9}), spy.seen);
}

// The download's list: a time in a gap moves to the next event; NextEvent walks the list once.
TEST(ZorvaCloudStorageDataSourceQueue, FindAndNextEvent) {
    csfake::Delegate delegate;
    ZorvaCloudStorageDataSourceQueue source(&delegate, new csfake::Reader(), "dev-1");
    for (int64_t start : {1000, 5000, 9000}) {
        source.GetEvents().Add(new KXWCloudStorageEvent_s(csfake::event(start, 2000)));
    }
    KXWCloudStorageEvent_s out{};
    struct Row {
        int64_t time;
        int position;
        int64_t start;
    };
    for (const Row& row : {Row{500, 0, 1000}, Row{1500, 0, 1000}, Row{3500, 1, 5000},
                           Row{9999, 2, 9000}, Row{12000, -1, 0}}) {
        out = KXWCloudStorageEvent_s{};
        EXPECT_EQ(row.position, source.FindEvent(row.time, &out)) << row.time;
        EXPECT_EQ(row.start, out.lTimestamp) << row.time;
    }
    EXPECT_EQ(0, delegate.findCalls) << "the own list only";
    source.FindEvent(5500, &out);
    EXPECT_EQ(2, source.GetListPosition());
    EXPECT_EQ(2, source.NextEvent(7, &out));
    EXPECT_EQ(9000, out.lTimestamp);
    EXPECT_EQ(-1, source.NextEvent(2, &out));
    EXPECT_FALSE(source.AllowError(-1049));
}

// A step that moves the client on (an index page taken, a piece opened or finished, the next
// event chosen) reports work, so that the read thread takes the next step at once rather than
// sleeping first: before, only bytes and the source's own state counted, and every move from
// piece to piece and event to event cost the thread a sleep.
TEST(ZorvaCloudStorageDataSource, StepsThatMoveTheClientOnReportWork) {
    Rig rig;
    rig.add(1000000, {makeUnit(0, kNoAudio, 1000000, 1), makeUnit(0, kNoAudio, 1001000, 2)});
    rig.add(1010000, {makeUnit(0, kNoAudio, 1010000, 3)});
    rig.make();
    rig.source->SetSpeed(1, 1, 1);
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    int moves = 0;
    int rc = 0;
    for (int i = 0; i < 50000 && rc != kKXSourceEnd && rc >= 0; ++i) {
        const int32_t client = rig.source->GetClientState();
        const int position = rig.source->GetCurrentPosition();
        const int32_t indexes = rig.source->GetQueuedIndexes();
        int didWork = 0;
        rc = rig.source->Process(&didWork);
        const bool moved = rig.source->GetClientState() != client ||
                           rig.source->GetCurrentPosition() != position ||
                           rig.source->GetQueuedIndexes() != indexes;
        if (moved) {
            ++moves;
            EXPECT_EQ(1, didWork) << "step " << i << ": client state " << client << " -> "
                                  << rig.source->GetClientState() << ", event " << position
                                  << " -> " << rig.source->GetCurrentPosition() << ", indexes "
                                  << indexes << " -> " << rig.source->GetQueuedIndexes();
        }
        Engine::take(&rig.engine.video, &rig.engine.videoFrames, true);
    }
    EXPECT_EQ(kKXSourceEnd, rc);
    // Two events, three pieces: pages taken, pieces opened and finished, events chosen.
    EXPECT_GE(moves, 8);
    size_t pictures = 0;
    for (Taken& t : rig.engine.videoFrames) {
        pictures += MBUFFERFrameGetType(&t.info) != CSCLIENTDX_RECORD_VIDEO_CODEC ? 1 : 0;
    }
    EXPECT_EQ(9u, pictures);
}
