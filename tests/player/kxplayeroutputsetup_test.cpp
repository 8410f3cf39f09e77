/*
 * Drives the engine's output set-up directly with hand-built messages and URLs, then compares what
 * it built with what the fake makers recorded. A test usually attaches a fake reader, render
 * engine or data out, calls one handler of the set-up, and then inspects two things: the objects
 * in the registry and the messages left in the engine's queues. Stages are joined by sharing queue
 * and ring pointers, so most wiring checks are pointer comparisons between a producer, a program
 * record and a consumer. The maker table and the registry are shared by the whole process, so the
 * fixture installs and empties them before it builds an engine. Draining a queue consumes it, so
 * tests keep the drained list and check that.
 */
#include "player/engine/kxplayeroutputsetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bitstream/kx_es.h"
#include "output_setup_fakes.h"
#include "player/codec/kxplayerdemuxmpegts.h"
#include "player/engine/kxplayerenginecommands.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/io/kxplayersourcereader.h"
#include "player_fakes.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

using Q = KXPlayerEngineQueue;
using OutSetup = KXPlayerEngineOutputSetup;
using setupfakes::registry;

fakes::Counter gReaders;
// The maker table holds plain function addresses, which leave no room for context, so the counter
// is reached as a global.
KXPlayerSourceReader* makeReader() {
    return new fakes::FakeSourceReader(&gReaders);
}
// The rows are matched by position: reader, demultiplexer, muxer, data out, render engine,
// encoder, cache. A new row has to go in the same place as in the struct, here and in the table
// below.
const KXPlayerMakers kMakers = {&makeReader,
                                &setupfakes::makeDemux,
                                &setupfakes::makeMux,
                                &setupfakes::makeDataOut,
                                &setupfakes::makeRender,
                                &setupfakes::makeEncoder,
                                &setupfakes::makeCache,
                                nullptr,
                                nullptr};
// Every row but the source reader's still empty, as before the objects' classes land.
const KXPlayerMakers kEmptyMakers = {&makeReader, nullptr, nullptr, nullptr, nullptr,
                                     nullptr,     nullptr, nullptr, nullptr};

// Messages carry objects as 64-bit numbers in their payload. Going through uintptr_t first keeps
// the value exact where pointers are narrower than 64 bits.
uint64_t addr(const void* object) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// Gives a test an engine whose command handler owns the set-up under test. Table tests call
// TearDown and SetUp themselves to get a fresh engine for a row, so the pair has to work in the
// middle of a test as well as around it.
class KxPlayerOutputSetupTest : public testing::Test {
protected:
    void SetUp() override {
        KXPlayerSetMakers(&kMakers);
        // Clears what an earlier engine's makers recorded, so counts such as "one encoder" refer
        // to this engine alone.
        registry().clear();
        engine_ = std::make_unique<KXPlayerEngine>();
        auto setup = std::make_unique<OutSetup>();
        // Taken before the move below empties the unique_ptr. The command handler owns the object
        // from then on, so this pointer is good only as long as the engine lives.
        setup_ = setup.get();
        engine_->SetCommandHandler(std::make_unique<KXPlayerEngineCommands>(std::move(setup)));
        for (KXPlayerMsgQueue& queue : rc_) {
            queue.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        }
        engine_->SetRenderComponentQueues(&rc_[0], &rc_[1], &rc_[2], &rc_[3]);
    }
    // The engine goes first, while the fake makers are still installed. Null then puts the
    // built-in makers back, so the fakes do not leak into tests outside this fixture.
    void TearDown() override {
        engine_.reset();
        KXPlayerSetMakers(nullptr);
    }

    KXPlayerEngineData& data() { return engine_->Data(); }
    // Takes messages until the queue reports none, so a second call returns just what arrived in
    // between. A null queue gives an empty list, which lets a test fail on its size check rather
    // than crash.
    static std::vector<KXPlayerMsg> drain(KXPlayerMsgQueue* queue) {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (queue != nullptr && queue->Take(&msg) == 0) {
            out.push_back(msg);
        }
        return out;
    }
    std::vector<KXPlayerMsg> drain(Q queue) { return drain(engine_->Queue(queue)); }
    // Reduces a list to its message ids, so that one comparison checks both which messages were
    // sent and their order.
    static std::vector<uint32_t> ids(const std::vector<KXPlayerMsg>& list) {
        std::vector<uint32_t> out;
        for (const KXPlayerMsg& msg : list) {
            out.push_back(msg.id);
        }
        return out;
    }
    // Payload numbers are big-endian: bytes 00 00 1F 40 read as 8000. The casts matter, because a
    // byte of 0x80 or more shifted left by 24 as a plain int would not fit. The message length is
    // not looked at, so a caller checks it where it matters.
    static uint32_t u32(const KXPlayerMsg& msg, int offset) {
        return static_cast<uint32_t>(msg.payload[offset]) << 24 |
               static_cast<uint32_t>(msg.payload[offset + 1]) << 16 |
               static_cast<uint32_t>(msg.payload[offset + 2]) << 8 | msg.payload[offset + 3];
    }
    // High word first: words 0 and 123456 read as 123456, and eight bytes of 0xFF read as
    // UINT64_MAX, the form a 64-bit -1 takes in a payload.
    static uint64_t u64(const KXPlayerMsg& msg, int offset) {
        return static_cast<uint64_t>(u32(msg, offset)) << 32 | u32(msg, offset + 4);
    }
    // Writes the words one after another, so word n sits at offset 4 * n. For example {200, 101,
    // 1} gives a 12-byte payload with 200 at 0, 101 at 4 and 1 at 8. The payload has to be ended
    // before the message is used.
    static KXPlayerMsg make(uint32_t id, int32_t param, int32_t type,
                            const std::vector<uint32_t>& words) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, id, 0, param, type, 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        for (uint32_t word : words) {
            KXWByteBufferPutU32BE(word, &out);
        }
        KXPlayerMsgEndPayload(&msg, &out);
        return msg;
    }
    // needsDemux is 1 for a source that delivers raw container bytes and 0 for one that splits its
    // streams itself. The test does not delete the reader; the returned pointer is for configuring
    // and inspecting it.
    fakes::FakeSourceReader* addReader(int needsDemux) {
        auto* reader = new fakes::FakeSourceReader(&gReaders);
        reader->needsDemux = needsDemux;
        engine_->GetReadThread().AttachSourceReader(reader);
        return reader;
    }
    setupfakes::RecRender* addRender() {
        auto* render = new setupfakes::RecRender();
        engine_->SetRenderEngine(render);
        return render;
    }
    // A data out for the program that holds an MP4 muxer, as an MP4 output leaves it.
    setupfakes::RecDataOut* addMuxedOut(int32_t program) {
        KXPlayerProgramRecord* record = engine_->GetProgram(program);
        // The set-up posts its messages for an output to the record's command queue, and tests
        // drain that queue, so it has to exist before a handler runs.
        engine_->MakeDataOutQueues(record);
        // The data out is added to the write thread directly, past the set-up, so the flag that
        // marks the program as having an output is set by hand.
        record->flags |= kKXProgramHasOutput;
        auto* out = new setupfakes::RecDataOut(0, "file:///r/x.mp4");
        // Format 2 is what the URL parser gives for an .mp4 name.
        out->SetMux(new setupfakes::RecMux(2, 0));
        engine_->GetWriteThread().AddDataOut(program, out);
        return out;
    }
    // Runs a single step of the engine and drops its request for more. A command that needs
    // several steps needs several calls.
    void pass() {
        int more = 0;
        engine_->Run(&more);
    }

    // The engine is handed the addresses of these queues. Declared before engine_, they are
    // destroyed after it.
    KXPlayerMsgQueue rc_[4];
    std::unique_ptr<KXPlayerEngine> engine_;
    // Not owned: the engine's command handler deletes it.
    OutSetup* setup_ = nullptr;
};

// ---- URLs ----

TEST(KxPlayerOutputSetupUrlTest, SchemeAndFormatFromTheUrl) {
    // Scheme from the first four characters, format from "format=", then the extension.
    struct Case {
        const char* url;
        // The scheme and format columns count only where this is 0; in the failing rows they are
        // filler.
        int rc;
        int32_t scheme;
        int32_t format;
    } cases[] = {
        {"rtsp://h/s", 0, 3, 0},
        {"file:///a/b.ts", 0, 0, 1},
        {"FILE:///a/b.mpg", 0, 0, 1},
        {"file:///a/b.mp4", 0, 0, 2},
        {"file:///a/b.mp4?format=1", 0, 0, 1},
        {"https://h/x.ts", 0, 1, 1},
        {"http://h/x.mp4?format=5", 0, 1, 5},
        {"http://h/up", -1, 0, 0},
        {"ftp://h/x.ts", -1, 0, 0},
        {"file:///a/b.ts?format=", -1, 0, 0},
        {"fil", -1, 0, 0},
    };
    for (const Case& c : cases) {
        // -9 is no expected result in the table, so a call that returns 0 without storing a value
        // is caught.
        int32_t scheme = -9;
        int32_t format = -9;
        ASSERT_EQ(OutSetup::ParseURLFormat(c.url, &scheme, &format), c.rc) << c.url;
        if (c.rc == 0) {
            EXPECT_EQ(scheme, c.scheme) << c.url;
            EXPECT_EQ(format, c.format) << c.url;
        }
    }
}

TEST_F(KxPlayerOutputSetupTest, UnparsableOutputUrlMakesNothingAndTheCommandFails) {
    // An output URL that cannot be parsed makes no data out, posts nothing and gets -1.
    for (const char* url : {"http://h/up", "ftp://h/x.ts"}) {
        // Posting succeeds even for a bad URL, because the URL is examined when the engine runs.
        // The failure comes back as the reply's -1.
        ASSERT_EQ(engine_->PostOpenOutput(url, 0, 0, 0), 0);
        pass();
        const std::vector<KXPlayerMsg> replies = drain(engine_->GetReplyQueue());
        ASSERT_EQ(replies.size(), 1u) << url;
        EXPECT_EQ(replies[0].id, 1u);
        EXPECT_EQ(replies[0].param, -1);
        EXPECT_TRUE(registry().dataOuts.empty());
        EXPECT_TRUE(drain(Q::ReadCommands).empty());
        EXPECT_EQ(engine_->GetWriteThread().FindDataOut(-1), nullptr);
        // Type 0 means that no command is in progress. The second URL runs on the same engine, so
        // a failed command left open here would get in its way.
        EXPECT_EQ(data().current.type.load(), 0);
    }
}

TEST_F(KxPlayerOutputSetupTest, FormatSuffixChoosesTheMuxerAndIsCutFromTheUrl) {
    // "format=1" on an .mp4 file opens MPEG-TS and the data out gets the URL up to the '?'.
    ASSERT_EQ(setup_->OpenOutputURL(engine_.get(), "file:///a/b.mp4?format=1", 2, 7), 0);
    // The open above named program 2 and muxer option 7; both values are looked for below.
    ASSERT_EQ(registry().dataOuts.size(), 1u);
    EXPECT_EQ(registry().dataOuts[0]->url, "file:///a/b.mp4");
    EXPECT_EQ(registry().dataOuts[0]->scheme, 0);
    ASSERT_EQ(registry().muxes.size(), 1u);
    EXPECT_EQ(registry().muxes[0]->format, 1);
    EXPECT_EQ(registry().muxes[0]->option, 7);
    // Without a source the encoder pipeline feeds the muxer, which the write thread runs.
    EXPECT_EQ(engine_->GetWriteThread().FindMux(2), registry().muxes[0]);
    ASSERT_EQ(registry().encoders.size(), 1u);
    KXPlayerProgramRecord* record = engine_->FindProgram(2);
    ASSERT_NE(record, nullptr);
    // The pointers show the chain: the encoder fills the packet queue, the muxer reads that same
    // queue and writes the ring that feeds the data out.
    EXPECT_EQ(registry().muxes[0]->video, record->outputVideoPackets);
    EXPECT_EQ(registry().muxes[0]->output, record->outputRing);
    EXPECT_EQ(registry().encoders[0]->outputVideo, record->outputVideoPackets);
    // With no source attached, nothing on the read side will answer, so its share of the command
    // has to count as done already.
    EXPECT_EQ(data().current.doneMask.load() & kKXWorkerRead, kKXWorkerRead);
}

TEST_F(KxPlayerOutputSetupTest, WorkModeThreeSendsTheSourceBytesToTheOutputRing) {
    // Work mode 3 with a file URL: no muxer or demultiplexer; message 18 {1, 0, ring, 0, 0}.
    addReader(1);
    // Has to be set before the open, which picks the route by work mode.
    data().workMode = 3;
    ASSERT_EQ(setup_->OpenOutputURL(engine_.get(), "file:///a/rec.bin", 0, 0), 0);
    EXPECT_TRUE(registry().muxes.empty());
    EXPECT_TRUE(registry().demuxes.empty());
    KXPlayerProgramRecord* record = engine_->FindProgram(0);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->outputRing, nullptr);
    // The same ring is named in message 18 below, so the source's bytes reach the data out with no
    // stage between them.
    EXPECT_EQ(registry().dataOuts[0]->input, record->outputRing);
    const std::vector<KXPlayerMsg> sent = drain(Q::ReadCommands);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 18u);
    EXPECT_EQ(sent[0].param, 0);
    EXPECT_EQ(sent[0].type, 0);
    // A 4-byte count, then 28 bytes for an entry: a 4-byte output id and three 8-byte addresses
    // (ring, then the packet queues). With one entry that is 4 + 28 = 32.
    ASSERT_EQ(sent[0].length, 32);
    EXPECT_EQ(u32(sent[0], 0), 1u);
    EXPECT_EQ(u32(sent[0], 4), 0u);
    EXPECT_EQ(u64(sent[0], 8), addr(record->outputRing));
    // No packet queues are given, because the bytes are passed on unsplit.
    EXPECT_EQ(u64(sent[0], 16), 0u);
    EXPECT_EQ(u64(sent[0], 24), 0u);
    // The message's number is kept in the pending slot, so that the read thread's answer can be
    // matched to this request.
    EXPECT_EQ(engine_->Pending(KXPlayerPendingSlot::ReadStreamSetup).sequence,
              static_cast<int32_t>(sent[0].arg));
    EXPECT_TRUE(engine_->GetWriteThread().IsUnthrottled());
}

// ---- Transcoding ----

TEST_F(KxPlayerOutputSetupTest, StreamInformationDecidesCopyOrTranscode) {
    // Targets -2 or equal to the input copy; a different video target makes both stages.
    struct Case {
        // Worked rows: "defaults" has targets -1/-1 for input 200/101. Audio stays 200 but video
        // becomes 100, which differs from 101, so it is transcoded. "audio not selected" has
        // program 4 while the selector names 3, so audio is sent as -1; its video is already 100,
        // so it is copied.
        const char* name;
        int32_t program;
        int32_t selector;
        int32_t targetAudio;
        int32_t targetVideo;
        int32_t inputAudio;
        int32_t inputVideo;
        bool transcodes;
        int32_t sentAudio;
        int32_t sentVideo;
    } cases[] = {
        {"copy by -2", 1, -2, -2, -2, 200, 101, false, 200, 101},
        {"copy by equal", 1, -2, 200, 101, 200, 101, false, 200, 101},
        {"video 100 from 101", 1, -2, 200, 100, 200, 101, true, 200, 100},
        {"defaults", 1, -2, -1, -1, 200, 101, true, 200, 100},
        {"audio not selected", 4, 3, -1, -1, 200, 100, false, -1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine and an empty registry for the row. Pointers from the row before are dead
        // after this, so everything below is fetched again.
        TearDown();
        SetUp();
        data().audioProgramSelector = c.selector;
        setupfakes::RecDataOut* out = addMuxedOut(c.program);
        KXPlayerProgramRecord* record = engine_->GetProgram(c.program);
        record->targetAudioCodec = c.targetAudio;
        record->targetVideoCodec = c.targetVideo;
        // Marks the record as still waiting for its formats. The handler makes its choice for such
        // a record and clears the mark, which is checked below.
        record->formatPending = 1;
        // An ordinary open would have made these queues. Here they are made by hand, without wake
        // events, since no worker has to be woken for the checks.
        record->outputVideoPackets =
            OutSetup::NewPacketQueue(OutSetup::kVideoPacketBytes, nullptr, nullptr, "test video");
        record->outputAudioPackets =
            OutSetup::NewPacketQueue(OutSetup::kAudioPacketBytes, nullptr, nullptr, "test audio");
        // The param bits say which sections the payload holds, in rising bit order: 0x02 brings
        // the audio and video codecs, 0x80 the program number.
        const KXPlayerMsg info =
            make(14, 0x02 | 0x80, 0,
                 {static_cast<uint32_t>(c.inputAudio), static_cast<uint32_t>(c.inputVideo),
                  static_cast<uint32_t>(c.program)});
        setup_->OnStreamInfoOutput(engine_.get(), info);

        auto* mux = static_cast<setupfakes::RecMux*>(out->GetMux());
        EXPECT_EQ(record->formatPending, 0);
        EXPECT_EQ(record->inputVideoCodec, c.inputVideo);
        // The copy with the decided targets reaches the data out.
        const std::vector<KXPlayerMsg> toOut = drain(record->dataOutCommands.get());
        ASSERT_EQ(toOut.size(), 1u);
        // The incoming param was 0x82. The copy keeps the codecs and drops the program section, as
        // the queue it travels through already belongs to one program.
        EXPECT_EQ(toOut[0].param, 2);
        // Cast back to signed so that the -1 of unselected audio compares equal.
        EXPECT_EQ(static_cast<int32_t>(u32(toOut[0], 0)), c.sentAudio);
        EXPECT_EQ(static_cast<int32_t>(u32(toOut[0], 4)), c.sentVideo);
        // Copying needs no extra stage: the muxer reads the very queues that hold the source's
        // packets.
        if (!c.transcodes) {
            EXPECT_TRUE(registry().renders.empty());
            EXPECT_TRUE(registry().encoders.empty());
            EXPECT_EQ(mux->video, record->outputVideoPackets);
            EXPECT_EQ(mux->audio, record->outputAudioPackets);
            EXPECT_TRUE(drain(Q::EncoderCommands).empty());
            continue;
        }
        // Transcoded video takes a detour: outputVideoPackets, render engine, encoder,
        // encodedVideoPackets, muxer. Audio still goes straight to the muxer, so just the video
        // pointer of the muxer changes.
        ASSERT_EQ(registry().renders.size(), 1u);
        ASSERT_EQ(registry().encoders.size(), 1u);
        ASSERT_NE(record->encodedVideoPackets, nullptr);
        ASSERT_NE(record->transcodeVideoFrames, nullptr);
        EXPECT_EQ(record->transcodeVideoFrames->SlotCount(), OutSetup::kVideoFrameSlots);
        EXPECT_EQ(mux->video, record->encodedVideoPackets);
        EXPECT_EQ(mux->audio, record->outputAudioPackets);  // audio copied
        EXPECT_EQ(registry().renders[0]->packetVideo, record->outputVideoPackets);
        EXPECT_EQ(registry().encoders[0]->outputVideo, record->encodedVideoPackets);
        EXPECT_EQ(engine_->GetTranscodeThread().GetRenderEngine(), registry().renders[0]);
        EXPECT_TRUE(engine_->GetTranscodeThread().IsUnthrottled());
        const std::vector<KXPlayerMsg> toRender = drain(Q::TranscodeRenderCommands);
        const std::vector<KXPlayerMsg> toEncoder = drain(Q::EncoderCommands);
        ASSERT_FALSE(toRender.empty());
        ASSERT_FALSE(toEncoder.empty());
        // Both stages have to be started before anything else is said to them, so the start is the
        // first message in either queue. Its 28 bytes are 8 + 8 + 4 + 4 + 4, and the first three
        // fields are -1 in their own width.
        for (const KXPlayerMsg* start : {&toRender[0], &toEncoder[0]}) {
            EXPECT_EQ(start->id, 3u);
            ASSERT_EQ(start->length, 28);
            EXPECT_EQ(u64(*start, 0), UINT64_MAX);
            EXPECT_EQ(u64(*start, 8), UINT64_MAX);
            EXPECT_EQ(u32(*start, 16), 0xFFFFFFFFu);
            EXPECT_EQ(u32(*start, 20), 1u);
            EXPECT_EQ(u32(*start, 24), 1u);
        }
        // The two starts are answered separately, so they are tracked in separate slots.
        EXPECT_EQ(engine_->Pending(KXPlayerPendingSlot::TranscodeRender).sequence,
                  static_cast<int32_t>(toRender[0].arg));
        EXPECT_EQ(engine_->Pending(KXPlayerPendingSlot::Encoder).sequence,
                  static_cast<int32_t>(toEncoder[0].arg));
        // The encoder also hears the targets.
        ASSERT_EQ(toEncoder.size(), 2u);
        EXPECT_EQ(toEncoder[1].id, 14u);
        EXPECT_EQ(toEncoder[1].param, 2);
    }
}

// ---- Render side ----

TEST_F(KxPlayerOutputSetupTest, RenderSideIsBuiltFromTheContainer) {
    // Container 1 makes the render ring and an MPEG-TS demultiplexer and assigns the ring.
    struct Case {
        const char* name;
        int32_t workMode;
        int32_t keepCaches;
        uint32_t outputId;
        int32_t type;
        uint32_t count;
    } cases[] = {
        {"work mode 2", 2, 0, 0, 4, 1},
        {"work mode 1", 1, 0, 1, 4, 1},
        {"keep caches", 2, 1, 0, 6, 2},
    };
    // Work modes 1 and 2 differ in the output id of the assignment. Keeping caches changes the
    // type from 4 to 6 and adds a second entry, which sends the same source bytes to the output
    // ring as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        addReader(1);
        addRender();
        data().workMode = c.workMode;
        data().keepCaches = c.keepCaches;
        // 0x01 brings the container word, which comes first, and 0x02 the codecs: container 1,
        // audio 200, video 100. There is no 0x80 section, so the codecs land in the record of
        // program 0.
        setup_->OnStreamInfoRender(engine_.get(), make(14, 0x01 | 0x02, 0, {1, 200, 100}));
        ASSERT_NE(data().renderRing, nullptr);
        EXPECT_EQ(data().renderRing->size, OutSetup::kRingBytes);
        ASSERT_FALSE(registry().demuxes.empty());
        setupfakes::RecDemux* demux = registry().demuxes.back();
        EXPECT_EQ(demux->container, 1);
        // The demultiplexer reads the ring that message 18 tells the source to fill. If the two
        // differed, the render side would get no data.
        EXPECT_EQ(demux->input, data().renderRing);
        EXPECT_EQ(demux->commands, engine_->Queue(Q::RenderDemuxCommands));
        EXPECT_EQ(engine_->GetReadThread().GetRenderDemux(), demux);
        KXPlayerProgramRecord* record = engine_->FindProgram(0);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->renderVideoCodec, 100);
        EXPECT_TRUE(record->flags & kKXProgramStreamsKnown);
        const std::vector<KXPlayerMsg> sent = drain(Q::ReadCommands);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, 18u);
        EXPECT_EQ(sent[0].type, c.type);
        EXPECT_EQ(u32(sent[0], 0), c.count);
        EXPECT_EQ(u32(sent[0], 4), c.outputId);
        EXPECT_EQ(u64(sent[0], 8), addr(data().renderRing));
        if (c.keepCaches) {
            // Two entries of 28 bytes after the count make 60. The first covers offsets 4 to 31,
            // so the second has its id at 32 and its ring at 36.
            ASSERT_EQ(sent[0].length, 4 + 28 * 2);
            EXPECT_EQ(u32(sent[0], 32), 0u);
            ASSERT_NE(data().outputRing, nullptr);
            EXPECT_EQ(u64(sent[0], 36), addr(data().outputRing));
            // Keep caches also makes the program's stream cache.
            ASSERT_EQ(registry().caches.size(), 1u);
            EXPECT_EQ(engine_->GetReadThread().FindStreamCache(0), registry().caches[0]);
            EXPECT_EQ(registry().caches[0]->feeding.load(), 1);
        } else {
            EXPECT_EQ(sent[0].length, 32);
        }
        // 0x02 is among the render engine's sections: a copy goes to it.
        const std::vector<KXPlayerMsg> toRender = drain(Q::RenderCommands);
        ASSERT_EQ(toRender.size(), 1u);
        EXPECT_EQ(toRender[0].id, 14u);
    }
}

TEST_F(KxPlayerOutputSetupTest, SegmentModeMakesTheTransportStreamDemultiplexerWaitForMarkers) {
    // In segment mode the render-side MPEG-TS demultiplexer is made in marker mode: a reset at
    // a position then waits for a marker; outside segment mode it does not.
    static const KXPlayerMakers builtIn = [] {
        // Null selects the built-in table, so its demultiplexer row can be copied. The fake makers
        // come back with the SetUp call in the loop.
        KXPlayerSetMakers(nullptr);
        return KXPlayerGetMakers();
    }();
    // Static because the fixture's TearDown runs after the test body has returned, with this table
    // still installed; an ordinary local would be gone by then.
    static KXPlayerMakers makers = kMakers;
    makers.demux = builtIn.demux;
    for (const int32_t segmentMode : {0, 1}) {
        SCOPED_TRACE(segmentMode);
        TearDown();
        SetUp();
        // Must follow SetUp, which installs the table of fakes, and come before the handler, which
        // makes the demultiplexer.
        KXPlayerSetMakers(&makers);
        addReader(1);
        addRender();
        data().workMode = 2;
        data().segmentMode = segmentMode;
        setup_->OnStreamInfoRender(engine_.get(), make(14, 0x01 | 0x02, 0, {1, 200, 100}));
        KXPlayerDemux* demux = engine_->GetReadThread().GetRenderDemux();
        ASSERT_NE(demux, nullptr);
        // In both modes there is nothing to wait for until a reset happens.
        EXPECT_EQ(demux->IsWaitingForMarker(), 0);
        demux->Reset(1, -1);
        // The mode values 0 and 1 double as the expected answers.
        EXPECT_EQ(demux->IsWaitingForMarker(), segmentMode);
    }
}

TEST_F(KxPlayerOutputSetupTest, Mp4SourceLendsItsDemultiplexerToTheRenderSide) {
    // Container 2 takes the source reader's demultiplexer after a reinit.
    fakes::FakeSourceReader* reader = addReader(0);
    auto* own = new setupfakes::RecDemux(2, -1);
    // Unlike a raw source, this one already has a demultiplexer, and the set-up is expected to
    // find it through the reader.
    reader->AttachDemux(own);
    addRender();
    data().workMode = 2;
    setup_->OnStreamInfoRender(engine_.get(), make(14, 0x01 | 0x02, 0, {2, 200, 101}));
    // The registry records what the makers produce, and `own` was made by hand. An empty list
    // therefore proves that no second demultiplexer was made.
    EXPECT_TRUE(registry().demuxes.empty());
    EXPECT_EQ(own->reinits, 1);
    EXPECT_EQ(own->input, data().renderRing);
    // The reader keeps its demultiplexer, so the render side borrows it and does not take it over.
    EXPECT_EQ(reader->GetDemux(), own);
    // A source that is not raw gives its codecs as the input codecs too.
    EXPECT_EQ(engine_->FindProgram(0)->inputVideoCodec, 101);
    const std::vector<KXPlayerMsg> sent = drain(Q::ReadCommands);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 4);
    EXPECT_EQ(u64(sent[0], 8), addr(data().renderRing));
}

TEST_F(KxPlayerOutputSetupTest, DurationSectionReachesThePlayer) {
    // A 0x10 section sends 16/8 with the duration, then the information itself, to the player.
    addRender();
    // Written out here because make() takes 32-bit words and the duration is a 64-bit number.
    KXPlayerMsg info;
    KXPlayerMsgInit(&info, 14, 0, 0x10, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&info, &out);
    KXWByteBufferPutU64BE(123456, &out);
    KXPlayerMsgEndPayload(&info, &out);
    setup_->OnStreamInfoRender(engine_.get(), info);
    const std::vector<KXPlayerMsg> replies = drain(engine_->GetReplyQueue());
    // The player hears the duration before the information message it was taken from.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].id, 16u);
    EXPECT_EQ(replies[0].param, 8);
    EXPECT_EQ(u64(replies[0], 0), 123456u);
    EXPECT_EQ(replies[1].id, 14u);
    // 0x10 is not a render section.
    EXPECT_TRUE(drain(Q::RenderCommands).empty());
}

TEST_F(KxPlayerOutputSetupTest, ProgramListGivesEachProgramItsRenderQueues) {
    // Programs 1 and 2: packet and frame queues of the fixed sizes, 40 and 41 each, then the list.
    addReader(1);
    setupfakes::RecRender* render = addRender();
    // The payload is a count followed by that many program ids: two programs, 1 and 2.
    setup_->OnProgramsRender(engine_.get(), make(15, 0, 0, {2, 1, 2}));
    std::vector<KXPlayerMsg> sent = drain(Q::RenderCommands);
    // For a program, 40 adds it and 41 hands over its queues. The list itself comes last, so the
    // render engine already knows the programs it names.
    ASSERT_EQ(ids(sent), (std::vector<uint32_t>{40, 41, 40, 41, 15}));
    for (int32_t program : {1, 2}) {
        KXPlayerProgramRecord* record = engine_->FindProgram(program);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->renderVideoPackets, nullptr);
        ASSERT_NE(record->renderAudioPackets, nullptr);
        EXPECT_EQ(record->renderVideoPackets->areaSize, OutSetup::kVideoPacketBytes);
        EXPECT_EQ(record->renderAudioPackets->areaSize, OutSetup::kRenderAudioPacketBytes);
        EXPECT_EQ(record->renderVideoFrames->SlotCount(), OutSetup::kVideoFrameSlots);
        EXPECT_EQ(record->renderAudioFrames->SlotCount(), OutSetup::kAudioFrameSlots);
        // Commit wakes the consumer, here the render engine. Pop wakes the producer, here the read
        // thread, which may be waiting for room.
        EXPECT_EQ(record->renderVideoPackets->commitEvent, render->GetWakeEvent());
        EXPECT_EQ(record->renderAudioPackets->popEvent, engine_->GetReadThread().GetWakeEvent());
        // Two messages per program: program 1 has indexes 0 and 1, program 2 has 2 and 3.
        const KXPlayerMsg& add = sent[(program - 1) * 2];
        const KXPlayerMsg& queues = sent[(program - 1) * 2 + 1];
        EXPECT_EQ(add.param, program);
        EXPECT_EQ(add.type, 0);
        // A 4-byte program id and four 8-byte addresses: 4 + 4 * 8 = 36.
        ASSERT_EQ(queues.length, 36);
        EXPECT_EQ(static_cast<int32_t>(u32(queues, 0)), program);
        EXPECT_EQ(u64(queues, 4), addr(record->renderVideoPackets));
        EXPECT_EQ(u64(queues, 12), addr(record->renderAudioPackets));
        EXPECT_EQ(u64(queues, 20), addr(record->renderVideoFrames));
        EXPECT_EQ(u64(queues, 28), addr(record->renderAudioFrames));
    }
    // Without a demultiplexer the read thread is told where each program goes.
    const std::vector<KXPlayerMsg> toRead = drain(Q::ReadCommands);
    ASSERT_EQ(toRead.size(), 2u);
    EXPECT_EQ(toRead[1].id, 18u);
    EXPECT_EQ(toRead[1].type, 2);
    EXPECT_EQ(u64(toRead[1], 16), addr(engine_->FindProgram(2)->renderVideoPackets));
    EXPECT_EQ(drain(engine_->GetReplyQueue()).size(), 1u);
}

TEST_F(KxPlayerOutputSetupTest, RenderQueuesGoToABoundedNumberOfPrograms) {
    // A source announcing 127 programs (in two lists) gets render queues for the first
    // kMaxRenderPrograms only: the render packet queues stay within that many programs' worth.
    addReader(1);
    addRender();
    // The first list holds 59 programs, ids 1 to 59, and the second 68, ids 60 to 127. Sending two
    // lists shows that the limit counts programs across messages and does not start again with a
    // new list.
    for (const uint32_t first : {1u, 60u}) {
        std::vector<uint32_t> list = {first == 1 ? 59u : 68u};
        for (uint32_t id = first; id < first + list[0]; ++id) {
            list.push_back(id);
        }
        setup_->OnProgramsRender(engine_.get(), make(15, 0, 0, list));
    }
    int64_t bytes = 0;
    int32_t served = 0;
    for (const auto& entry : engine_->Programs()) {
        const KXPlayerProgramRecord& record = *entry.second;
        if (record.renderVideoPackets != nullptr || record.renderAudioPackets != nullptr) {
            ++served;
            // Ids arrive in rising order from 1, so the programs served are exactly those with ids
            // up to the limit.
            EXPECT_LE(entry.first, OutSetup::kMaxRenderPrograms);
        }
        for (const MBUFFER* queue : {record.renderVideoPackets, record.renderAudioPackets}) {
            bytes += queue != nullptr ? queue->areaSize : 0;
        }
    }
    EXPECT_EQ(served, OutSetup::kMaxRenderPrograms);
    EXPECT_LE(bytes, int64_t{OutSetup::kMaxRenderPrograms} *
                         (OutSetup::kVideoPacketBytes + OutSetup::kRenderAudioPacketBytes));
    // Each served program was added to the render engine once; a program announced again keeps
    // its queues.
    const std::vector<KXPlayerMsg> sent = drain(Q::RenderCommands);
    EXPECT_EQ(
        std::count_if(sent.begin(), sent.end(), [](const KXPlayerMsg& m) { return m.id == 40u; }),
        OutSetup::kMaxRenderPrograms);
    KXPlayerProgramRecord* kept = engine_->FindProgram(3);
    ASSERT_NE(kept, nullptr);
    MBUFFER* queue = kept->renderVideoPackets;
    // Announces program 3 a second time. Replacing its queue would leave the render engine with
    // the address it was given before, so the pointer has to stay the same.
    setup_->OnProgramsRender(engine_.get(), make(15, 2, 0, {1, 3}));
    EXPECT_EQ(engine_->FindProgram(3)->renderVideoPackets, queue);
}

// A transport stream that announces 127 programs, each with its PMT (H.264 and AAC), in four
// versions of its PAT (one PAT packet holds at most 42 programs), goes through the
// transport-stream demultiplexer, which announces them to the set-up as the read thread's
// reports do. The render packet queues the set-up allocates stay within the bound it states,
// kMaxRenderPrograms programs' worth (about 72 MB), where one set per program would take more
// than half a gigabyte.
TEST_F(KxPlayerOutputSetupTest, ManyProgramsOfARealStreamKeepTheRenderQueuesBounded) {
    constexpr int kPrograms = 127;
    // 127 programs in groups of 32 make four tables: 1-32, 33-64, 65-96 and 97-127. A full group
    // takes 8 + 32 * 4 + 4 = 140 bytes, within the 183 a packet has left after its header and
    // pointer field.
    constexpr int kPerPat = 32;
    std::string ts;
    // Wraps one table section in a 188-byte packet. Byte 1 carries the payload-start flag and the
    // top PID bits, and byte 3 says that there is payload only. The bytes behind the section stay
    // 0xFF, which is stuffing.
    auto packet = [&](int pid, const std::vector<uint8_t>& section) {
        std::string p(188, '\xFF');
        p[0] = 0x47;
        p[1] = static_cast<char>(0x40 | (pid >> 8));
        p[2] = static_cast<char>(pid & 0xFF);
        p[3] = 0x10;
        p[4] = 0;  // pointer field
        std::vector<uint8_t> body = section;
        // The checksum covers the section's length field too, so withLength has to have run
        // before. It is appended most significant byte first.
        const uint32_t crc = kx_mpeg_crc32(body.data(), static_cast<int32_t>(body.size()));
        for (int i = 3; i >= 0; --i) {
            body.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        }
        // Within a lambda this leaves the lambda alone, not the test, hence the HasFatalFailure
        // check once the stream is built.
        ASSERT_LE(body.size(), 183u);
        std::copy(body.begin(), body.end(), p.begin() + 5);
        ts += p;
    };
    auto withLength = [](std::vector<uint8_t> section) {
        // A group of 32 programs has 136 bytes before the checksum, so the length is 136 - 3 + 4 =
        // 137, stored as B0 89 together with the flag and reserved bits.
        const size_t length = section.size() - 3 + 4;  // after the length field, with the CRC
        section[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
        section[2] = static_cast<uint8_t>(length & 0xFF);
        return section;
    };
    // A 13-bit PID with its three reserved bits set.
    auto putPid = [](std::vector<uint8_t>* section, int pid) {
        // PID 0x101 becomes E1 01.
        section->push_back(static_cast<uint8_t>(0xE0 | (pid >> 8)));
        section->push_back(static_cast<uint8_t>(pid & 0xFF));
    };
    for (int first = 1, version = 0; first <= kPrograms; first += kPerPat, ++version) {
        const int last = std::min(kPrograms, first + kPerPat - 1);
        // The version sits above the lowest bit, which marks the table as current: versions 0 to 3
        // give C1, C3, C5 and C7. A changed version is what makes the demultiplexer take the new
        // list.
        std::vector<uint8_t> pat = {
            0x00, 0, 0, 0x00, 0x01, static_cast<uint8_t>(0xC1 | (version << 1)), 0x00, 0x00};
        for (int n = first; n <= last; ++n) {
            // Program numbers have 16 bits. They stop at 127 here, so the high byte is 0.
            pat.insert(pat.end(), {0, static_cast<uint8_t>(n)});
            putPid(&pat, 0x100 + n);
        }
        packet(0, withLength(pat));
        for (int n = first; n <= last; ++n) {
            // Keeps the PIDs apart: program tables use 0x101 to 0x17F, and the streams 0x202 to
            // 0x2FF, with video on the even and audio on the odd ones.
            const int video = 0x200 + 2 * n;
            std::vector<uint8_t> pmt = {0x02, 0, 0, 0, static_cast<uint8_t>(n), 0xC1, 0x00, 0x00};
            putPid(&pmt, video);  // the PCR's
            // A descriptor length of 0 behind the reserved bits; the same pair follows each stream
            // entry below.
            pmt.insert(pmt.end(), {0xF0, 0x00});
            // Stream type 0x1B is H.264 and 0x0F is AAC in ADTS form.
            for (const auto& [type, pid] :
                 {std::pair<uint8_t, int>{0x1B, video}, {0x0F, video + 1}}) {
                pmt.push_back(type);
                putPid(&pmt, pid);
                pmt.insert(pmt.end(), {0xF0, 0x00});
            }
            packet(0x100 + n, withLength(pmt));
        }
        // A stuffing packet ends the round of tables: each version is announced on its own.
        std::string stuffing(188, '\xFF');
        // The null PID is 0x1FFF. Its low byte is already 0xFF from the fill, so only the upper
        // part is written.
        stuffing[0] = 0x47;
        stuffing[1] = 0x1F;
        stuffing[3] = 0x10;
        ts += stuffing;
    }
    // Stops here if a section did not fit its packet, since the stream would then lack a table.
    ASSERT_FALSE(HasFatalFailure());

    addReader(1);
    addRender();
    MBUFFERSYS ring;
    // Holds the whole stream with a byte to spare, so the single write below fits and the loop
    // never has to refill the ring.
    MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(ts.size()) + 1, &ring);
    MBUFFERSYSBufferWrite(ts.data(), static_cast<int32_t>(ts.size()), &ring);
    // The demultiplexer is not attached to the engine. The test holds both ends of its queues and
    // passes its reports on, in the place of the read thread.
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    commands.Init(1, 0, 16, kKXPlayerMsgPayloadMax);
    replies.Init(1, 0, 16, kKXPlayerMsgPayloadMax);
    KXPlayerDemuxMPEGTS demux;
    demux.Attach(&commands, &replies);
    demux.SetInput(&ring);
    commands.Post(KXPlayerDemux::kCmdStop, 99, 1, 0, 0);  // drain: the stream is all there
    std::vector<int32_t> announced;
    bool drained = false;
    // The limit keeps a demultiplexer that never reports the end from hanging the test; the check
    // on `drained` then fails.
    for (int pass = 0; pass < 100000 && !drained; ++pass) {
        int work = 0;
        demux.Process(&work);
        KXPlayerMsg m;
        while (replies.Take(&m) == 0) {
            if (m.id == KXPlayerDemux::kMsgProgramList) {
                // The new programs; a later PAT version removes the ones it no longer lists.
                for (uint32_t i = 0; m.param == 0 && i < u32(m, 0); ++i) {
                    // The ids start behind the 4-byte count, so id i is at 4 + 4 * i.
                    announced.push_back(static_cast<int32_t>(u32(m, 4 + 4 * i)));
                }
                // Lists of removed programs go to the set-up too, not just those of new ones.
                setup_->OnProgramsRender(engine_.get(), m);
                // Goes back with the same id and arg, which is how the demultiplexer recognises
                // the answer to its announcement.
                commands.Post(m.id, m.arg, 0, 0, 0);
            } else if (m.id == KXPlayerDemux::kMsgMediaInfo) {
                commands.Post(m.id, m.arg, 0, 0, 0);
            } else if (m.id == KXPlayerDemux::kMsgDrainedStop) {
                drained = true;
            }
        }
    }
    // Done before the assertion, which would leave the test and skip it.
    MBUFFERSYSBufferReset(1, &ring);
    ASSERT_TRUE(drained);
    EXPECT_EQ(static_cast<int>(announced.size()), kPrograms);
    int64_t bytes = 0;
    int32_t served = 0;
    for (const auto& entry : engine_->Programs()) {
        const KXPlayerProgramRecord& record = *entry.second;
        // A program counts once, whether it has one queue or both.
        served += record.renderVideoPackets != nullptr || record.renderAudioPackets != nullptr;
        for (const MBUFFER* queue : {record.renderVideoPackets, record.renderAudioPackets}) {
            bytes += queue != nullptr ? queue->areaSize : 0;
        }
    }
    EXPECT_EQ(served, OutSetup::kMaxRenderPrograms);
    // The upper bound alone would also hold if no queue had been made.
    EXPECT_GT(bytes, 0);
    EXPECT_LE(bytes, int64_t{OutSetup::kMaxRenderPrograms} *
                         (OutSetup::kVideoPacketBytes + OutSetup::kRenderAudioPacketBytes));
}

TEST_F(KxPlayerOutputSetupTest, PreDemultiplexedSourceTakesTheRenderQueuesItself) {
    // A pre-demultiplexed source gets the queues through the reader and no message 18 goes.
    fakes::FakeSourceReader* reader = addReader(0);
    auto* own = new setupfakes::RecDemux(2, -1);
    reader->AttachDemux(own);
    addRender();
    data().sourcePreDemuxed = 1;
    // The video codec is known beforehand and the audio codec is left unset, so a video queue is
    // expected and no audio queue.
    engine_->GetProgram(1)->renderVideoCodec = 101;
    setup_->OnProgramsRender(engine_.get(), make(15, 0, 0, {1, 1}));
    KXPlayerProgramRecord* record = engine_->FindProgram(1);
    ASSERT_NE(record->renderVideoPackets, nullptr);
    EXPECT_EQ(record->renderAudioPackets, nullptr);  // no audio codec, a splitter exists
    ASSERT_FALSE(own->queues.empty());
    EXPECT_EQ(own->queues.front().video, record->renderVideoPackets);
    // Other messages may go to the read thread. Message 18 must not, because the reader has
    // already been given the queues.
    for (const KXPlayerMsg& msg : drain(Q::ReadCommands)) {
        EXPECT_NE(msg.id, 18u);
    }
}

TEST_F(KxPlayerOutputSetupTest, ProgramListIsReadWithinItsLength) {
    // A count larger than the payload holds is cut to the ids present.
    addReader(1);
    addRender();
    // The count says 1000, but the 8-byte payload has room for a single id, 5, so one record is
    // expected.
    KXPlayerMsg list = make(15, 0, 0, {1000, 5});
    setup_->OnProgramsRender(engine_.get(), list);
    EXPECT_EQ(engine_->GetProgramCount(), 1);
    EXPECT_NE(engine_->FindProgram(5), nullptr);
    // Stream information whose payload stops early reads the missing fields as 0.
    KXPlayerStreamInfo info;
    // The param promises three words and the payload has one. The type is 9 while the program
    // reads as 0, so a missing program is not filled in from the type.
    OutSetup::ReadStreamInfo(make(14, 0x02 | 0x80, 9, {200}), &info);
    EXPECT_EQ(info.audioCodec, 200);
    EXPECT_EQ(info.videoCodec, 0);
    EXPECT_EQ(info.program, 0);
}

TEST_F(KxPlayerOutputSetupTest, RemovedProgramKeepsItsRecordOnlyWithACache) {
    // With a cache the record stays with its output flag only and the cache stops following.
    auto* cache = new setupfakes::RecCache();
    // Program 1 gets a cache and program 2 does not; otherwise the two have the same flags.
    engine_->GetReadThread().AddStreamCache(1, cache);
    KXPlayerProgramRecord* cached = engine_->GetProgram(1);
    cached->flags = kKXProgramStreamsKnown | kKXProgramHasOutput;
    cached->renderVideoPackets =
        OutSetup::NewPacketQueue(OutSetup::kVideoPacketBytes, nullptr, nullptr, "test");
    engine_->GetProgram(2)->flags = kKXProgramStreamsKnown | kKXProgramHasOutput;
    setup_->OnProgramsRemoved(engine_.get(), make(15, 1, 0, {2, 1, 2}));
    ASSERT_EQ(engine_->FindProgram(1), cached);
    // The streams-known flag goes with the removal and the output flag stays.
    EXPECT_EQ(cached->flags, kKXProgramHasOutput);
    EXPECT_EQ(cached->renderVideoPackets, nullptr);
    EXPECT_EQ(cache->followRender.load(), 0);
    EXPECT_EQ(engine_->FindProgram(2), nullptr);
    const std::vector<KXPlayerMsg> toRead = drain(Q::ReadCommands);
    ASSERT_EQ(toRead.size(), 1u);
    EXPECT_EQ(toRead[0].id, 15u);
}

// ---- Announcing a program ----

TEST_F(KxPlayerOutputSetupTest, AnnouncedProgramCarriesCodecsAudioFormatAndList) {
    // 0x02 | 0x08 | 0x80 (+0x20 with a known format: channels, rate, bits), then {1, p, p}.
    addReader(1);
    auto* demux = new setupfakes::RecDemux(1, -1);
    // The order here is codec, rate, channels, bits. The payload has channels before rate, so 1 is
    // found at offset 12 and 8000 at 16.
    demux->audio = {200, 8000, 1, 16};
    engine_->GetReadThread().AttachFileDemux(demux);
    // The announcement is posted to the program's data-out command queue, which this call creates.
    setupfakes::RecDataOut* out = addMuxedOut(3);
    (void)out;
    KXPlayerProgramRecord* record = engine_->GetProgram(3);
    record->inputAudioCodec = 200;
    record->inputVideoCodec = 100;

    KXPlayerMsg info;
    OutSetup::BuildProgramStreamInfo(engine_.get(), 3, &info);
    EXPECT_EQ(info.id, 14u);
    EXPECT_EQ(info.arg, 0u);
    EXPECT_EQ(info.type, 3);
    EXPECT_EQ(info.param, 0x02 | 0x08 | 0x20 | 0x80);
    // Seven words in rising order of the section bits: two codecs (0x02), the program (0x08),
    // three for the audio format (0x20) and the program again (0x80).
    ASSERT_EQ(info.length, 28);
    EXPECT_EQ(u32(info, 0), 200u);
    EXPECT_EQ(u32(info, 4), 100u);
    EXPECT_EQ(u32(info, 8), 3u);
    EXPECT_EQ(u32(info, 12), 1u);
    EXPECT_EQ(u32(info, 16), 8000u);
    EXPECT_EQ(u32(info, 20), 16u);
    EXPECT_EQ(u32(info, 24), 3u);

    // An audio codec of -1 means that the format is unknown, so the 0x20 section is left out and
    // the rest stays.
    demux->audio = {-1, 0, 0, 0};
    OutSetup::BuildProgramStreamInfo(engine_.get(), 3, &info);
    EXPECT_EQ(info.param, 0x02 | 0x08 | 0x80);

    setup_->AnnounceProgram(engine_.get(), 3);
    const std::vector<KXPlayerMsg> toOut = drain(record->dataOutCommands.get());
    ASSERT_EQ(toOut.size(), 1u);
    EXPECT_EQ(toOut[0].id, 14u);
    const std::vector<KXPlayerMsg> toDemux = drain(Q::OutputDemuxCommands);
    ASSERT_EQ(toDemux.size(), 1u);
    EXPECT_EQ(toDemux[0].id, 15u);
    EXPECT_EQ(toDemux[0].param, 0);
    ASSERT_EQ(toDemux[0].length, 12);
    EXPECT_EQ(u32(toDemux[0], 0), 1u);
    EXPECT_EQ(u32(toDemux[0], 4), 3u);
    EXPECT_EQ(u32(toDemux[0], 8), 3u);
    // The program is enabled on the output-side demultiplexer with its output queues.
    ASSERT_FALSE(demux->queues.empty());
    EXPECT_EQ(demux->queues.back().program, 3);
}

// ---- Keep-caches mode ----

TEST_F(KxPlayerOutputSetupTest, KeepCachesRecordsFromTheProgramsStreamCache) {
    // The cache follows the render position; an output opened for the program drains it.
    data().keepCaches = 1;
    data().audioProgramSelector = -2;
    KXPlayerProgramRecord* record = engine_->GetProgram(1);
    // Streams known but no output yet: the cache is made from the render side's knowledge of the
    // program.
    record->flags = kKXProgramStreamsKnown;
    record->renderVideoCodec = 101;
    record->renderAudioCodec = 200;
    setup_->CreateStreamCache(engine_.get(), 1);
    ASSERT_EQ(registry().caches.size(), 1u);
    setupfakes::RecCache* cache = registry().caches[0];
    EXPECT_EQ(cache->program, 1);
    EXPECT_EQ(cache->enabled, 1);
    EXPECT_EQ(cache->followRender.load(), 1);
    EXPECT_EQ(cache->videoCodec, 101);
    EXPECT_EQ(cache->audioCodec, 200);
    EXPECT_EQ(cache->delegate, static_cast<KXPlayerCachePTSDelegate*>(engine_.get()));
    ASSERT_NE(record->outputVideoPackets, nullptr);
    // The cache reads the program's output queue, so recording uses the same packets that an
    // output without a cache would read.
    EXPECT_EQ(cache->video, record->outputVideoPackets);
    EXPECT_EQ(cache->feeding.load(), 1);
    // A program has at most one cache; asking again changes nothing.
    setup_->CreateStreamCache(engine_.get(), 1);
    EXPECT_EQ(registry().caches.size(), 1u);

    ASSERT_EQ(setup_->OpenOutputURL(engine_.get(), "file:///c/rec.mp4", 1, 0), 0);
    ASSERT_EQ(registry().muxes.size(), 1u);
    setupfakes::RecMux* mux = registry().muxes[0];
    EXPECT_EQ(mux->format, 2);
    // The open passed option 0, yet the muxer that reads from a cache is given 1.
    EXPECT_EQ(mux->option, 1);
    EXPECT_EQ(mux->cache, cache);
    EXPECT_EQ(mux->speedNumerator, 1);
    EXPECT_EQ(mux->output, record->outputRing);
    EXPECT_EQ(registry().dataOuts[0]->GetMux(), mux);
    EXPECT_TRUE(record->flags & kKXProgramHasOutput);
    const std::vector<KXPlayerMsg> toOut = drain(record->dataOutCommands.get());
    ASSERT_EQ(toOut.size(), 1u);
    EXPECT_EQ(toOut[0].id, 14u);
    EXPECT_EQ(toOut[0].type, 1);

    // While the output exists a removal from the output side keeps the cache.
    setup_->OnProgramsOutput(engine_.get(), make(15, 1, 0, {1, 1}));
    EXPECT_EQ(engine_->GetReadThread().FindStreamCache(1), cache);
    // The cache goes only when both conditions hold: no output is left, and the output side has
    // reported the program as removed. The removal above came while the output was open and had no
    // effect on the cache, so it is sent again after the close.
    setup_->CloseOutputs(engine_.get(), 1);
    EXPECT_EQ(cache->caching.load(), 0);
    ASSERT_EQ(engine_->FindProgram(1), record);
    EXPECT_FALSE(record->flags & kKXProgramHasOutput);
    setup_->OnProgramsOutput(engine_.get(), make(15, 1, 0, {1, 1}));
    EXPECT_EQ(engine_->GetReadThread().FindStreamCache(1), nullptr);
    EXPECT_EQ(record->outputVideoPackets, nullptr);
    EXPECT_EQ(engine_->FindProgram(1), record);  // the render side still knows it
}

// ---- Closing ----

TEST_F(KxPlayerOutputSetupTest, ClosingTheLastOutputStopsTheWriteThread) {
    // Closing one of two outputs leaves the write thread running; closing the last stops it.
    addMuxedOut(1);
    addMuxedOut(2);
    KXPlayerWriteThread& write = engine_->GetWriteThread();
    // Adding a data out is enough to start the write thread; nothing here starts it explicitly.
    ASSERT_TRUE(write.IsRunning());
    setup_->CloseOutputs(engine_.get(), 1);
    EXPECT_TRUE(write.IsRunning());
    EXPECT_EQ(write.FindDataOut(1), nullptr);
    // The record held nothing but its output, so it goes along with it.
    EXPECT_EQ(engine_->FindProgram(1), nullptr);
    setup_->CloseOutputs(engine_.get(), 2);
    EXPECT_FALSE(write.IsRunning());
    EXPECT_EQ(engine_->GetProgramCount(), 0);
    EXPECT_EQ(data().outputsStarted, 0);
}

// A source that writes its program's packets itself, as the RTSP source does: the engine's
// message 18 hands it the output queues (or ring), and the read thread's idle test and frame
// moves look at them on every pass.
class SelfSplittingSource : public KXPlayerDataSource {
public:
    // Claims to be running from the start, so the reader can use it without an open.
    SelfSplittingSource() {
        mediaType = kKXMediaEs;
        state = KX_SOURCE_RUNNING;
    }
    int NeedsDemux() override { return 0; }
    int HasCodecInfo() override { return 1; }
};

TEST_F(KxPlayerOutputSetupTest, ClosedOutputsBuffersAreLetGoByTheSourceBeforeTheyAreFreed) {
    // The source is still running when the outputs close (a download that reached its end
    // time): the queues and rings the engine frees must be out of the source's outputs by
    // then, or the read thread's next idle test reads freed memory.
    struct Case {
        const char* name;
        int32_t workMode;
        const char* url;
    };
    const Case cases[] = {
        {"packet queues of an MP4 file output", 0, "file:///r/clip.mp4"},
        {"byte ring of an output fed by the source's bytes", 3, "file:///r/clip.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader takes its source before the read thread steps it.
        auto* reader = new KXPlayerSourceReader();
        // Connects the reader to the engine's own queues, so the message put below is what its Run
        // call takes.
        reader->SetQueues(engine_->Queue(Q::ReadCommands), engine_->Queue(Q::ReadReplies));
        auto* source = new SelfSplittingSource();
        KXPlayerMsg give;
        // The source is handed over as an address in the payload. From here on the reader holds
        // it, and the test keeps the pointer to look at its slots.
        KXPlayerMsgInit(&give, kKXReaderSetSource, 1, 0, 0, 0);
        KXWByteBuffer payload;
        KXPlayerMsgBeginPayload(&give, &payload);
        KXWByteBufferPutU64BE(addr(source), &payload);
        KXPlayerMsgEndPayload(&give, &payload);
        engine_->Queue(Q::ReadCommands)->Put(&give);
        int didWork = 0;
        // Called on the test's thread before the reader is attached, so the read thread cannot be
        // stepping the same reader at the same time.
        reader->Run(&didWork);
        ASSERT_EQ(reader->GetSource(), source);
        // Throws away the reader's answer, so the engine does not later meet a reply to a request
        // it never made.
        drain(Q::ReadReplies);
        KXPlayerReadThread& read = engine_->GetReadThread();
        read.AttachSourceReader(reader);

        data().workMode = c.workMode;
        ASSERT_EQ(setup_->OpenOutputURL(engine_.get(), c.url, 0, 0), 0);
        KXPlayerProgramRecord* record = engine_->FindProgram(0);
        ASSERT_NE(record, nullptr);
        // Copies the addresses while the record exists, for comparison with the slot. The first
        // case fills the packet queues and the second the ring, so one of the two has to be set.
        const KXPlayerOutputSlot wanted{record->outputVideoPackets, record->outputAudioPackets,
                                        record->outputRing, 1, 0};
        ASSERT_TRUE(wanted.video != nullptr || wanted.ring != nullptr);
        // The read thread places them in one of the source's outputs.
        bool placed = false;
        // The read thread works in its own time, so the test polls. The generous limit matters
        // only when the buffers are never placed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!placed && std::chrono::steady_clock::now() < deadline) {
            {
                // The read thread changes the slots under this lock. The block ends before the
                // sleep, so the thread is not held up while the test waits.
                KXWMutexGuard guard(read.GetLock());
                const KXPlayerOutputSlot& slot = source->outputs[0];
                placed = slot.used == 1 && slot.video == wanted.video &&
                         slot.audio == wanted.audio && slot.ring == wanted.ring;
            }
            if (!placed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ASSERT_TRUE(placed) << "the read thread did not place the output's buffers in the source";

        // The output was opened for program 0, and -1 closes it as well.
        setup_->CloseOutputs(engine_.get(), -1);
        EXPECT_EQ(engine_->FindProgram(0), nullptr);
        {
            KXWMutexGuard guard(read.GetLock());
            for (const KXPlayerOutputSlot& slot : source->outputs) {
                EXPECT_EQ(slot.used, 0);
                EXPECT_EQ(slot.video, nullptr);
                EXPECT_EQ(slot.audio, nullptr);
                EXPECT_EQ(slot.ring, nullptr);
            }
        }
        // What the read thread does on every pass: before the mend, a read of freed memory.
        EXPECT_EQ(read.IsIdle(), 1);
        // A fresh engine for the next case.
        TearDown();
        SetUp();
    }
}

TEST_F(KxPlayerOutputSetupTest, ResetProgramsClearsTheEndTableUnlessARestartIsPending) {
    // The end table goes unless a restart is pending; the work mode returns to 0.
    for (int restart : {0, 1}) {
        SCOPED_TRACE(restart);
        // The loop keeps one engine for both rounds, so the entry and the modes are written anew
        // before a reset.
        data().endTable[0] = {5, 100, 1};
        data().restartPending = restart;
        data().workMode = 2;
        data().keepCaches = 1;
        KXPlayerProgramRecord* kept = engine_->GetProgram(1);
        kept->flags = kKXProgramHasOutput | kKXProgramStreamsKnown;
        kept->renderVideoPackets =
            OutSetup::NewPacketQueue(OutSetup::kVideoPacketBytes, nullptr, nullptr, "test");
        engine_->GetProgram(2);
        setup_->ResetPrograms(engine_.get());
        // A key of -1 marks a free entry. With a restart pending, the 5 stored above has to
        // survive.
        EXPECT_EQ(data().endTable[0].key, restart ? 5 : -1);
        EXPECT_EQ(data().workMode, 0);
        EXPECT_EQ(data().keepCaches, 0);
        ASSERT_EQ(engine_->FindProgram(1), kept);
        EXPECT_EQ(kept->flags, kKXProgramHasOutput);
        // The output keeps the record alive, but the render queues are released with the rest of
        // the render side.
        EXPECT_EQ(kept->renderVideoPackets, nullptr);
        EXPECT_EQ(engine_->FindProgram(2), nullptr);
    }
}

TEST_F(KxPlayerOutputSetupTest, EmptyMakerRowsAreSkippedAndTheCommandCompletes) {
    // With no data out, muxer or encoder maker the open still completes with one reply.
    KXPlayerSetMakers(&kEmptyMakers);
    ASSERT_EQ(engine_->PostOpenOutput("file:///a/b", 0, 1, 0), 0);
    std::vector<KXPlayerMsg> replies;
    // Completion may take more than one step. Five is a limit, and the loop ends with the first
    // reply.
    for (int i = 0; i < 5 && replies.empty(); ++i) {
        pass();
        replies = drain(engine_->GetReplyQueue());
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 1u);
    // Completes with success even though no stage was made: an empty row is skipped, not treated
    // as an error.
    EXPECT_EQ(replies[0].param, 0);
    EXPECT_EQ(engine_->GetWriteThread().FindDataOut(-1), nullptr);
    EXPECT_EQ(data().current.type.load(), 0);
}

// ---- Output stages and wiring ----

TEST_F(KxPlayerOutputSetupTest, OutputStagesAreMadeOnceAndWired) {
    // Kind 0 makes and starts the display render engine; 2 adds the display; 1 the encoder.
    engine_->CreateOutputStage(0);
    ASSERT_EQ(registry().renders.size(), 1u);
    setupfakes::RecRender* render = registry().renders[0];
    EXPECT_EQ(engine_->GetRenderEngine(), render);
    EXPECT_EQ(render->starts, 1);
    EXPECT_EQ(render->commands, engine_->Queue(Q::RenderCommands));
    // The component queues the fixture handed to the engine in SetUp are passed on to the render
    // engine.
    EXPECT_EQ(render->componentA, &rc_[0]);
    EXPECT_EQ(render->componentB, &rc_[1]);
    EXPECT_EQ(render->delegate, static_cast<KXPlayerRenderPTSDelegate*>(engine_.get()));
    engine_->CreateOutputStage(2);
    EXPECT_EQ(registry().renders.size(), 1u);
    EXPECT_EQ(render->displays, 1);
    engine_->CreateOutputStage(1);
    // Asked for twice on purpose; the second call must find the existing encoder.
    engine_->CreateOutputStage(1);
    ASSERT_EQ(registry().encoders.size(), 1u);
    EXPECT_EQ(engine_->GetTranscodeThread().GetEncoder(), registry().encoders[0]);
    EXPECT_EQ(registry().encoders[0]->commands, engine_->Queue(Q::EncoderCommands));
}

TEST_F(KxPlayerOutputSetupTest, QueuesWakeTheirConsumerOnCommitAndProducerOnPop) {
    // Output queues wake the write thread, and the transcode thread once they feed it.
    setupfakes::RecDataOut* out = addMuxedOut(1);
    (void)out;
    KXPlayerProgramRecord* record = engine_->GetProgram(1);
    // Program 5 has no record yet. Adding the data out creates both the record and its ring.
    setup_->AddDataOut(engine_.get(), new setupfakes::RecDataOut(0, "file:///b"), 1, 0, 0, 5);
    KXPlayerProgramRecord* added = engine_->FindProgram(5);
    ASSERT_NE(added->outputRing, nullptr);
    // The write thread empties the ring, so writing wakes it. The read thread fills it, so reading
    // wakes that one.
    EXPECT_EQ(added->outputRing->writeEvent, engine_->GetWriteThread().GetWakeEvent());
    EXPECT_EQ(added->outputRing->readEvent, engine_->GetReadThread().GetWakeEvent());
    // Input 101 with target 100 forces a transcode, which puts the transcode thread between this
    // queue and the write thread.
    record->inputVideoCodec = 101;
    record->targetVideoCodec = 100;
    record->formatPending = 1;
    record->outputVideoPackets = OutSetup::NewPacketQueue(
        OutSetup::kVideoPacketBytes, engine_->GetWriteThread().GetWakeEvent(),
        engine_->GetReadThread().GetWakeEvent(), "test");
    EXPECT_EQ(record->outputVideoPackets->areaSize, OutSetup::kVideoPacketBytes);
    // 0xFFFFFFFF is -1, no audio, so just the video path is rewired.
    setup_->OnStreamInfoOutput(engine_.get(), make(14, 0x02 | 0x80, 0, {0xFFFFFFFFu, 101, 1}));
    // The queue was made to wake the write thread. Its consumer has changed, so its commit event
    // has to change too, or new packets would wake the wrong thread. The producer is still the
    // read thread, so the pop event stays.
    EXPECT_EQ(record->outputVideoPackets->commitEvent,
              engine_->GetTranscodeThread().GetWakeEvent());
    EXPECT_EQ(record->outputVideoPackets->popEvent, engine_->GetReadThread().GetWakeEvent());
    ASSERT_NE(record->encodedVideoPackets, nullptr);
    EXPECT_EQ(record->encodedVideoPackets->commitEvent, engine_->GetWriteThread().GetWakeEvent());
    EXPECT_EQ(record->encodedVideoPackets->popEvent, engine_->GetTranscodeThread().GetWakeEvent());
    EXPECT_EQ(record->dataOutCommands->GetCapacity(), kKXPlayerMsgQueueCapacity);
    EXPECT_EQ(record->dataOutCommands->GetMaxPayload(), kKXPlayerMsgPayloadMax);
}

}  // namespace

TEST_F(KxPlayerOutputSetupTest, OutputForTheFirstProgramFollowsTheAnnouncedProgram) {
    // An export opened for program -1 meets program 1 of the source: the write thread's output,
    // its queues and its message queues move to 1, so the stream information reaches the
    // output (not back to the demultiplexer) and program 1 is switched on with those queues.
    KXPlayerProgramRecord* first = engine_->GetProgram(-1);
    engine_->MakeDataOutQueues(first);
    first->flags |= kKXProgramHasOutput;
    // Pending formats and targets of -2 ask for a plain copy, so no transcoding stage disturbs the
    // wiring.
    first->formatPending = 1;
    first->targetAudioCodec = -2;
    first->targetVideoCodec = -2;
    first->outputVideoPackets =
        OutSetup::NewPacketQueue(OutSetup::kVideoPacketBytes, nullptr, nullptr, "test video");
    first->outputAudioPackets =
        OutSetup::NewPacketQueue(OutSetup::kAudioPacketBytes, nullptr, nullptr, "test audio");
    // Remembered as bare addresses because the record of program -1 goes away. Finding the same
    // addresses under program 1 proves that the queues were moved and not made again.
    MBUFFER* video = first->outputVideoPackets;
    MBUFFER* audio = first->outputAudioPackets;
    KXPlayerMsgQueue* commands = first->dataOutCommands.get();
    auto* out = new setupfakes::RecDataOut(0, "file:///r/x.mp4");
    out->SetMux(new setupfakes::RecMux(2, 0));
    // The data out keeps the address of its message queues, so the queue objects themselves have
    // to survive the move to the new record.
    out->SetQueues(commands, first->dataOutReplies.get());
    engine_->GetWriteThread().AddDataOut(-1, out);
    auto* demux = new setupfakes::RecDemux(1, -1);
    engine_->GetReadThread().AttachFileDemux(demux);

    setup_->OnStreamInfoOutput(engine_.get(), make(14, 0x02 | 0x80, 1, {200, 100, 1}));
    EXPECT_EQ(engine_->GetWriteThread().FindDataOut(1), out);
    EXPECT_EQ(engine_->Programs().count(-1), 0u);
    KXPlayerProgramRecord* record = engine_->FindProgram(1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->outputVideoPackets, video);
    EXPECT_EQ(record->outputAudioPackets, audio);
    EXPECT_EQ(record->dataOutCommands.get(), commands);
    EXPECT_EQ(record->formatPending, 0);
    // The copy with the targets went to the output, whose muxer now reads the queues.
    const std::vector<KXPlayerMsg> toOut = drain(commands);
    ASSERT_EQ(toOut.size(), 1u);
    EXPECT_EQ(toOut[0].id, 14u);
    EXPECT_EQ(toOut[0].param, 2);
    EXPECT_EQ(u32(toOut[0], 0), 200u);
    EXPECT_EQ(u32(toOut[0], 4), 100u);
    auto* mux = static_cast<setupfakes::RecMux*>(out->GetMux());
    EXPECT_EQ(mux->video, video);
    EXPECT_EQ(mux->audio, audio);
    EXPECT_TRUE(drain(Q::OutputDemuxCommands).empty());

    // Announces program 1 as new on the output side, which switches it on at the demultiplexer
    // with the queues that were moved.
    setup_->OnProgramsOutput(engine_.get(), make(15, 0, 0, {1, 1}));
    ASSERT_FALSE(demux->queues.empty());
    EXPECT_EQ(demux->queues.back().program, 1);
    EXPECT_EQ(demux->queues.back().video, video);
    EXPECT_EQ(demux->queues.back().audio, audio);
}
