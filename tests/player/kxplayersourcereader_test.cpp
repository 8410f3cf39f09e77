// The source reader's contract: commands in, replies and events out, driven through its queues.

#include <gtest/gtest.h>

#include <string>

#include "player/io/kxplayerdatasourcefile.h"
#include "player/io/kxplayerdatasourcertsp.h"
#include "source_fixtures.h"
#include "support/test_env.h"

using namespace sourcefx;

namespace {

// Reads the stream-information payload (media type and the parts its presence bits announce).
struct StreamInfo {
    int32_t presence = 0;
    uint32_t mediaType = 0;
    int32_t audio = -100;
    int32_t video = -100;
    int64_t durationMs = -1;
    int64_t startStamp = -1;
};
StreamInfo readInfo(KXPlayerMsg msg) {
    StreamInfo info;
    info.presence = msg.param;
    KXWByteBuffer b;
    KXPlayerMsgReadPayload(&msg, &b);
    info.mediaType = KXWByteBufferGetU32BE(&b);
    if ((msg.param & 0x2) != 0) {
        info.audio = static_cast<int32_t>(KXWByteBufferGetU32BE(&b));
        info.video = static_cast<int32_t>(KXWByteBufferGetU32BE(&b));
    }
    if ((msg.param & 0x10) != 0) {
        info.durationMs = static_cast<int64_t>(KXWByteBufferGetU64BE(&b));
    }
    if ((msg.param & 0x100) != 0) {
        info.startStamp = static_cast<int64_t>(KXWByteBufferGetU64BE(&b));
    }
    return info;
}

}  // namespace

// The base's start, speed and output rules.
TEST(KXPlayerDataSourceBase, StartSpeedAndMainOutput) {
    KXPlayerDataSource source;
    source.startPosition = 77;
    source.Start(-1, 500, 1, 1, nullptr, 0);
    EXPECT_EQ(source.state, KX_SOURCE_START);
    EXPECT_EQ(source.startPosition, 77);
    EXPECT_EQ(source.endPosition, 500);
    EXPECT_EQ(source.positionMode, 1);
    EXPECT_EQ(source.resumeAfterSeek, 1);
    source.Start(0, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(source.state, KX_SOURCE_SEEK);
    EXPECT_EQ(source.startPosition, 0);

    source.SetSpeed(2, 1, 1);
    EXPECT_EQ(source.state, KX_SOURCE_SEEK);
    EXPECT_EQ(source.speedNumerator, 2);
    source.SetSpeed(1, 4, 0);
    EXPECT_EQ(source.state, KX_SOURCE_SPEED);
    EXPECT_EQ(source.speedDenominator, 4);

    // No used slot: no main output, idle, nothing to drain.
    EXPECT_EQ(source.MainOutput(), nullptr);
    EXPECT_EQ(source.IsIdle(), 1);
    KXPlayerMsg msg{};
    EXPECT_EQ(source.GetEvent(&msg, 0), -1);

    Ring first(64);
    Ring second(64);
    source.outputs[0] = KXPlayerOutputSlot{nullptr, nullptr, &first.ring, 1, 1};
    source.outputs[1] = KXPlayerOutputSlot{nullptr, nullptr, &second.ring, 1, 0};
    ASSERT_EQ(source.MainOutput(), &source.outputs[1]);
    EXPECT_EQ(source.IsIdle(), 0);
    KXPlayerOutputSlot* main = nullptr;
    int32_t room = 0;
    uint8_t* at = source.BeginBlock(&room, &main);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(main, &source.outputs[1]);
    std::memcpy(at, "abcd", 4);
    source.CommitBlock(main, 4);
    EXPECT_EQ(second.drain(), (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(first.drain(), (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(source.bytePosition, 4);
}

// A frame source's fan-out keeps the newest frame, copies into every used slot's queue.
TEST(KXPlayerDataSourceBase, MoveFramesFansOutAllButTheNewest) {
    KXPlayerDataSource source;
    Queue own;
    Queue main;
    Queue copy;
    for (uint8_t i = 0; i < 3; ++i) {
        const uint8_t frame[4] = {i, i, i, i};
        MBUFFERWrite(frame, 4, 1, &own.queue);
    }
    EXPECT_EQ(source.MoveFrames(&own.queue, 1), -1) << "no used slot";
    source.outputs[0] = KXPlayerOutputSlot{&copy.queue, nullptr, nullptr, 1, 3};
    source.outputs[1] = KXPlayerOutputSlot{&main.queue, nullptr, nullptr, 1, 0};
    EXPECT_EQ(source.MoveFrames(&own.queue, 1), 0);
    EXPECT_EQ(MBUFFERCount(&own.queue), 1);
    EXPECT_EQ(MBUFFERCount(&main.queue), 2);
    EXPECT_EQ(MBUFFERCount(&copy.queue), 2);
    EXPECT_EQ(MBUFFERFrontData(&main.queue)[0], 0);
}

// Command 1 makes a source by the URL's scheme, in any case; an unknown scheme leaves none.
TEST(KXPlayerSourceReaderContract, OpenByScheme) {
    struct Row {
        const char* url;
        int32_t reply;
        int32_t kind;
    };
    const Row rows[] = {
        {"RTSP://127.0.0.1:1/live", 0, kKXSourceKindRtsp},
        {"http://127.0.0.1:1/a.ts", 0, kKXSourceKindHttp},
        {"https://127.0.0.1:1/a.ts", 0, kKXSourceKindHttp},
        {"file:///nowhere/a.ts", 0, kKXSourceKindFile},
        {"ftp://127.0.0.1/a.ts", -1, -1},
    };
    for (const Row& row : rows) {
        ReaderRig rig;
        rig.postText(kKXReaderOpen, row.url);
        rig.run();
        const auto replies = rig.takeReplies();
        const KXPlayerMsg* reply = ReaderRig::find(replies, kKXReaderOpen);
        ASSERT_NE(reply, nullptr) << row.url;
        EXPECT_EQ(reply->param, row.reply) << row.url;
        EXPECT_EQ(reply->arg, rig.sequence) << row.url;
        if (row.kind < 0) {
            EXPECT_EQ(rig.reader.GetSource(), nullptr);
            EXPECT_EQ(rig.reader.GetMediaType(), -1);
        } else {
            ASSERT_NE(rig.reader.GetSource(), nullptr);
            EXPECT_EQ(rig.reader.GetSource()->sourceKind, row.kind) << row.url;
        }
    }
}

// Without a source: the failure replies, the unchanged replies and the silent commands.
TEST(KXPlayerSourceReaderContract, RepliesWithoutASource) {
    struct Row {
        uint32_t type;
        int32_t param;
        bool replied;
        int32_t result;
    };
    const Row rows[] = {
        {kKXReaderClose, 0, true, -1},
        {kKXReaderPause, 0, true, -1},
        {kKXReaderSpeed, 2, true, -1},
        {kKXReaderStart, 5, true, 5},
        {kKXReaderStop, 6, true, 6},
        {kKXReaderConfigure, 7, true, 7},
        {kKXReaderLoop, 1, true, 1},
        {kKXReaderCredentials, 0, true, 0},
        {kKXReaderReleaseOutput, 1, true, 0},
        {kKXReaderMediaInfoAck, 0, false, 0},
        {kKXReaderProgramListAck, 0, false, 0},
        {kKXReaderForward, 0, false, 0},
        {0x1234, 9, true, 9},
    };
    for (const Row& row : rows) {
        ReaderRig rig;
        rig.post(row.type, row.param);
        rig.run();
        const auto replies = rig.takeReplies();
        if (!row.replied) {
            EXPECT_TRUE(replies.empty()) << row.type;
            continue;
        }
        ASSERT_EQ(replies.size(), 1u) << row.type;
        EXPECT_EQ(replies[0].id, row.type);
        EXPECT_EQ(replies[0].param, row.result) << row.type;
    }
    // Types at and above 0x20000 that are no source message are dropped.
    ReaderRig rig;
    rig.post(0x40000001);
    rig.run();
    EXPECT_TRUE(rig.takeReplies().empty());
    EXPECT_TRUE(rig.commands.IsEmpty());
}

// Commands 14, 15 and 25 get no reply and the source is not stepped in that pass.
TEST(KXPlayerSourceReaderContract, AcknowledgementsEndThePass) {
    ReaderRig rig;
    auto* source = new ScriptedSource();
    rig.postSource(source);
    rig.run();
    rig.takeReplies();
    const int before = source->processCalls;
    rig.post(kKXReaderMediaInfoAck, 0, 4);
    rig.run();
    Bytes list = {0, 0, 0, 9, 0, 0, 0, 6};
    rig.post(kKXReaderProgramListAck, 0, 0, list);
    rig.run();
    rig.post(kKXReaderForward);
    rig.run();
    EXPECT_TRUE(rig.takeReplies().empty());
    EXPECT_EQ(source->processCalls, before);
    EXPECT_EQ(source->ackedInfo, 4);
    EXPECT_EQ(source->ackedList, 6);
    EXPECT_EQ(source->state, KX_SOURCE_FORWARD);
    rig.run();
    EXPECT_EQ(source->processCalls, before + 1);
}

// A caller's source that ignores speed makes the reader ask the render side to pace it.
TEST(KXPlayerSourceReaderContract, SetSourceAndSpeedPacing) {
    ReaderRig rig;
    auto* source = new ScriptedSource();
    source->handlesSpeed = 0;
    rig.postSource(source);
    rig.run();
    const auto replies = rig.takeReplies();
    const KXPlayerMsg* render = ReaderRig::find(replies, kKXReaderRenderSpeedCommand);
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->param, 0);
    ASSERT_NE(ReaderRig::find(replies, kKXReaderSetSource), nullptr);
    EXPECT_EQ(rig.reader.GetSource(), source);
    // A second source replaces (and destroys) the first; ASan sees a leak or a double free.
    rig.postSource(new ScriptedSource());
    rig.run();
    EXPECT_NE(rig.reader.GetSource(), source);
}

// Start with -1 keeps the pending seek and answers -1 in the value; the stream information
// follows the reply.
TEST(KXPlayerSourceReaderContract, StartFromTheBeginningKeepsThePendingSeek) {
    ReaderRig rig;
    auto* source = new ScriptedSource();
    rig.postSource(source);
    rig.run();
    rig.postStart(42, 0);
    rig.run();
    EXPECT_EQ(rig.reader.GetPendingSeek(), 42);
    rig.takeReplies();
    rig.postStart(-1, 0, -1, 2, 1);
    rig.run();
    const auto replies = rig.takeReplies();
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[0].id, kKXReaderStart);
    EXPECT_EQ(replies[0].param, 0);
    EXPECT_EQ(replies[0].value, -1);
    EXPECT_EQ(replies[1].id, kKXReaderEventStreamInfo);
    EXPECT_EQ(rig.reader.GetPendingSeek(), 42);
    EXPECT_EQ(source->state, KX_SOURCE_START);
    EXPECT_EQ(source->speedNumerator, 2);
}

// On an indexed transport-stream file the start answers position x 90000 + the start stamp,
// and the stream information carries duration and start stamp.
TEST(KXPlayerSourceReaderContract, StartOnIndexedTsAnswersTheTargetStamp) {
    const std::string dir = testenv::makeTempDir("indexed");
    const std::string path = dir + "/rec.ts";
    Bytes file = indexPacket(200, 123456, 1);
    file.resize(4000, 0x47);
    writeFile(path, file);
    ReaderRig rig;
    rig.postText(kKXReaderOpen, "file://" + path);
    rig.postStart(30, 0);
    rig.run(2);
    const auto replies = rig.takeReplies();
    const KXPlayerMsg* start = ReaderRig::find(replies, kKXReaderStart);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->value, 30 * 90000 + 123456);
    const KXPlayerMsg* info = ReaderRig::find(replies, kKXReaderEventStreamInfo);
    ASSERT_NE(info, nullptr);
    const StreamInfo s = readInfo(*info);
    EXPECT_EQ(s.presence, 0x111);
    EXPECT_EQ(info->type, 1);
    EXPECT_EQ(s.mediaType, 1u);
    EXPECT_EQ(s.durationMs, 200000);
    EXPECT_EQ(s.startStamp, 123456);

    // Without the index flag the value is -1.
    const std::string plain = dir + "/plain.ts";
    Bytes other = indexPacket(200, 5, 0);
    other.resize(4000, 0x47);
    writeFile(plain, other);
    ReaderRig rig2;
    rig2.postText(kKXReaderOpen, "file://" + plain);
    rig2.postStart(30, 0);
    rig2.run(2);
    const auto replies2 = rig2.takeReplies();
    ASSERT_NE(ReaderRig::find(replies2, kKXReaderStart), nullptr);
    EXPECT_EQ(ReaderRig::find(replies2, kKXReaderStart)->value, -1);
}

// An MP4 file starts from the beginning while its demultiplexer cannot seek yet; the position
// waits as the pending seek and is turned into a byte offset once it can.
TEST(KXPlayerSourceReaderContract, Mp4SeekWaitsForTheDemultiplexer) {
    const std::string dir = testenv::makeTempDir("mpfour");
    const std::string path = dir + "/clip.mp4";
    writeFile(path, offsetPattern(100000));
    ReaderRig rig;
    rig.postText(kKXReaderOpen, "file://" + path);
    rig.run();
    auto* demux = new FakeSeekDemux();
    rig.reader.AttachDemux(demux);
    EXPECT_EQ(demux->GetStandalone(), 1);
    rig.postStart(20, 0, 90);
    rig.run();
    KXPlayerDataSource* source = rig.reader.GetSource();
    EXPECT_EQ(rig.reader.GetPendingSeek(), 20);
    EXPECT_EQ(source->startPosition, -1);
    EXPECT_NE(source->state, KX_SOURCE_SEEK);

    demux->seekable = 1;
    rig.run();
    EXPECT_EQ(rig.reader.GetPendingSeek(), -1);
    ASSERT_FALSE(demux->seekAsked.empty());
    EXPECT_EQ(demux->seekAsked.back(), 20);
    ASSERT_FALSE(demux->resets.empty());
    EXPECT_EQ(demux->resets.back(), (std::pair<int32_t, int64_t>{1, -1}));
    EXPECT_EQ(source->positionMode, 2);
    EXPECT_EQ(source->resumeAfterSeek, 1);

    // Seekable already: the start converts at once (mode 2) and resets the demultiplexer.
    const size_t resets = demux->resets.size();
    rig.postStart(7, 0);
    rig.run();
    EXPECT_EQ(rig.reader.GetPendingSeek(), -1);
    EXPECT_EQ(demux->resets.size(), resets + 1);
    EXPECT_EQ(source->positionMode, 2);
}

// The demultiplexer's call for data elsewhere restarts the source at the offset it names.
TEST(KXPlayerSourceReaderContract, DemuxAsksForAnotherOffset) {
    ReaderRig rig;
    auto* source = new ScriptedSource();
    rig.postSource(source);
    rig.run();
    auto* demux = new FakeSeekDemux();
    rig.reader.AttachDemux(demux);
    demux->result = 6;
    demux->neededOffset = 123456;
    rig.run();
    EXPECT_EQ(source->state, KX_SOURCE_SEEK);
    EXPECT_EQ(source->startPosition, 123456);
    EXPECT_EQ(source->positionMode, 2);
    EXPECT_EQ(source->resumeAfterSeek, 1);
    // A failing demultiplexer ends the program and closes the source.
    demux->result = -5;
    rig.takeReplies();
    rig.run();
    const auto replies = rig.takeReplies();
    const KXPlayerMsg* end = ReaderRig::find(replies, kKXReaderEventEnd);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->param, 2);
    EXPECT_EQ(end->type, -5);
    EXPECT_EQ(source->state, KX_SOURCE_CLOSE);
}

// Three entries: the third finds no primary slot, the result is -1, three indexes come back;
// the demultiplexer gets the last entry's ring and queues.
TEST(KXPlayerSourceReaderContract, AssignOutputs) {
    ReaderRig rig;
    auto* source = new ScriptedSource();
    rig.postSource(source);
    rig.run();
    auto* demux = new FakeSeekDemux();
    rig.reader.AttachDemux(demux);
    rig.takeReplies();
    Ring a(64), b(64), c(64);
    Queue v, au;
    rig.postOutputs({{1, &a.ring, nullptr, nullptr},
                     {0, &b.ring, nullptr, nullptr},
                     {2, &c.ring, &v.queue, &au.queue}},
                    5);
    rig.run();
    const auto replies = rig.takeReplies();
    const KXPlayerMsg* reply = ReaderRig::find(replies, kKXReaderAssignOutputs);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param, -1);
    ASSERT_EQ(reply->length, 12);
    EXPECT_EQ(be32(reply->payload), 0u);
    EXPECT_EQ(be32(reply->payload + 4), 1u);
    EXPECT_EQ(be32(reply->payload + 8), 0xFFFFFFFFu);
    EXPECT_EQ(source->MainOutput(), &source->outputs[1]);
    EXPECT_EQ(demux->input, &c.ring);
    EXPECT_EQ(demux->queuesProgram, 5);
    EXPECT_EQ(demux->queuesVideo, &v.queue);

    // Release slot 0, then one entry with a secondary ring: its index replaces the first.
    rig.post(kKXReaderReleaseOutput, 0);
    rig.run();
    Ring sec(64);
    rig.postOutputs({{0, &a.ring, nullptr, nullptr}}, 0, 9, &sec.ring);
    rig.run();
    const auto second = rig.takeReplies();
    const KXPlayerMsg* r2 = ReaderRig::find(second, kKXReaderAssignOutputs);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->param, 0);
    EXPECT_EQ(be32(r2->payload), 0u);
    EXPECT_EQ(source->outputs[2].used, 1);
    EXPECT_EQ(source->outputs[2].outputId, 9);
    EXPECT_EQ(source->outputs[2].ring, &sec.ring);
}

// The engine frees a ring it handed over once its stop has ended, without waiting for the read
// thread: an assignment naming that ring may still wait in the read thread's queue. Forgotten,
// the ring must not come back through it, neither as an output nor as the demultiplexer's input.
TEST(KXPlayerSourceReaderContract, ForgottenRingIsNotAssignedLater) {
    struct Case {
        const char* name;
        bool secondary;
    };
    const Case cases[] = {{"primary entry", false}, {"secondary ring", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRig rig;
        auto* source = new ScriptedSource();
        rig.postSource(source);
        rig.run();
        auto* demux = new FakeSeekDemux();
        rig.reader.AttachDemux(demux);
        rig.takeReplies();
        Ring freed(64), other(64), kept(64);
        if (c.secondary) {
            rig.postOutputs({{1, &other.ring, nullptr, nullptr}}, 0, 7, &freed.ring);
        } else {
            rig.postOutputs({{1, &freed.ring, nullptr, nullptr}}, 0);
        }
        // A later assignment that does not name it stays.
        rig.postOutputs({{2, &kept.ring, nullptr, nullptr}}, 0);
        rig.reader.ForgetRing(&freed.ring);
        rig.run();
        rig.run();
        for (int s = 0; s < kKXSourceSlotCount; ++s) {
            EXPECT_NE(source->outputs[s].ring, &freed.ring) << "slot " << s;
        }
        EXPECT_NE(demux->input, &freed.ring);
        EXPECT_EQ(demux->input, &kept.ring) << "the assignment after it is carried out";
    }
}

// Process results become events: 1 stream information, 3 the message slot, 8 text and value,
// 2 with a demultiplexer only the text, 2 without one the text and 13/1, failures 13/2.
TEST(KXPlayerSourceReaderContract, ProcessResultsBecomeEvents) {
    struct Row {
        int result;
        bool withDemux;
        std::vector<uint32_t> events;
        int32_t endParam;
    };
    const Row rows[] = {
        {1, false, {kKXReaderEventStreamInfo}, 0},
        {3, false, {0x777}, 0},
        {8, false, {kKXReaderEventText, kKXReaderEventValue}, 0},
        {2, true, {kKXReaderEventText}, 0},
        {2, false, {kKXReaderEventText, kKXReaderEventEnd}, 1},
        {-4, false, {kKXReaderEventText, kKXReaderEventEnd}, 2},
    };
    for (const Row& row : rows) {
        ReaderRig rig;
        auto* source = new ScriptedSource();
        rig.postSource(source);
        rig.run();
        if (row.withDemux) {
            rig.reader.AttachDemux(new FakeSeekDemux());
        }
        Ring ring(64);
        rig.postOutputs({{0, &ring.ring, nullptr, nullptr}});
        rig.run();
        rig.takeReplies();
        source->results = {row.result};
        source->SetEventText("camera says hello");
        source->eventValue = 31;
        KXPlayerMsgInit(&source->message, 0x777, 1, 0, 0, 0);
        rig.run();
        const auto events = rig.takeReplies();
        std::vector<uint32_t> types;
        for (const KXPlayerMsg& m : events) {
            types.push_back(m.id);
        }
        EXPECT_EQ(types, row.events) << "result " << row.result;
        const KXPlayerMsg* text = ReaderRig::find(events, kKXReaderEventText);
        if (text != nullptr) {
            EXPECT_EQ(text->param, 21);
            EXPECT_STREQ(reinterpret_cast<const char*>(text->payload), "camera says hello");
            EXPECT_EQ(source->eventText[0], '\0');
        }
        const KXPlayerMsg* value = ReaderRig::find(events, kKXReaderEventValue);
        if (value != nullptr) {
            EXPECT_EQ(value->param, 31);
        }
        const KXPlayerMsg* end = ReaderRig::find(events, kKXReaderEventEnd);
        if (end != nullptr) {
            EXPECT_EQ(end->param, row.endParam);
            EXPECT_EQ(end->type, row.result);
            EXPECT_EQ(source->outputs[0].used, 0);
        } else if (row.result == 2) {
            EXPECT_EQ(source->outputs[0].used, 1) << "the demultiplexer reports the end";
        }
    }
}

// Credentials longer than the 128-character fields are cut; the reply stays 0.
TEST(KXPlayerSourceReaderContract, CredentialsAreBounded) {
    ReaderRig rig;
    rig.postText(kKXReaderOpen, "rtsp://127.0.0.1:1/live");
    rig.run();
    const std::string user(300, 'u');
    const std::string password(200, 'p');
    Bytes payload(user.begin(), user.end());
    payload.push_back(0);
    payload.insert(payload.end(), password.begin(), password.end());
    payload.push_back(0);
    rig.post(kKXReaderCredentials, 0, 0, payload);
    rig.run();
    const auto replies = rig.takeReplies();
    const KXPlayerMsg* reply = ReaderRig::find(replies, kKXReaderCredentials);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param, 0);
}

// Source messages reach the source without a reply: RTSP control and end time.
TEST(KXPlayerSourceReaderContract, SourceMessagesAndRtspSpeed) {
    ReaderRig rig;
    rig.postText(kKXReaderOpen, "rtsp://127.0.0.1:1/live");
    rig.run();
    rig.takeReplies();
    rig.post(kKXRtspControlMessage, 0);
    KXPlayerMsg end;
    KXPlayerMsgInit(&end, kKXRtspEndTimeMessage, 1, 0, 0, 1700000000);
    rig.commands.Put(&end);
    rig.run(2);
    EXPECT_TRUE(rig.takeReplies().empty());
    auto* rtsp = dynamic_cast<KXPlayerDataSourceRTSP*>(rig.reader.GetSource());
    ASSERT_NE(rtsp, nullptr);
    EXPECT_EQ(rtsp->GetRtspControl(), 0);
    EXPECT_EQ(rtsp->GetEndTime(), 1700000000);
    EXPECT_EQ(rtsp->NeedsDemux(), 0);
    EXPECT_EQ(rig.reader.NeedsDemux(), 0);
    // SetSpeed(0, 4, 0): the stored speed stays, the state becomes 7.
    rtsp->SetSpeed(0, 4, 0);
    EXPECT_EQ(rtsp->speedNumerator, 1);
    EXPECT_EQ(rtsp->speedDenominator, 1);
    EXPECT_EQ(rtsp->state, KX_SOURCE_SPEED);
}

// The close command steps the source to state 0, stops the demultiplexer and frees the slots.
TEST(KXPlayerSourceReaderContract, CloseReleasesTheOutputs) {
    const std::string dir = testenv::makeTempDir("closing");
    writeFile(dir + "/a.ts", Bytes(1000, 0x47));
    ReaderRig rig;
    rig.postText(kKXReaderOpen, "file://" + dir + "/a.ts");
    Ring ring(4096);
    rig.postOutputs({{0, &ring.ring, nullptr, nullptr}});
    rig.postStart(-1, 0);
    rig.run(4);
    auto* demux = new FakeSeekDemux();
    rig.reader.AttachDemux(demux);
    rig.takeReplies();
    rig.post(kKXReaderClose);
    rig.run();
    const auto replies = rig.takeReplies();
    ASSERT_NE(ReaderRig::find(replies, kKXReaderClose), nullptr);
    EXPECT_EQ(ReaderRig::find(replies, kKXReaderClose)->param, 0);
    EXPECT_EQ(rig.reader.GetSource()->state, KX_SOURCE_IDLE);
    EXPECT_EQ(rig.reader.GetSource()->outputs[0].used, 0);
    EXPECT_EQ(demux->IsStopped(), 1);
}
