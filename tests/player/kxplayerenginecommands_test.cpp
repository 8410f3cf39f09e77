#include "player/engine/kxplayerenginecommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "player/codec/kxplayermux.h"
#include "player_fakes.h"

namespace {

using Q = KXPlayerEngineQueue;
using Role = fakes::ScriptedWorkers::Role;
using Mode = fakes::ScriptedWorkers::Mode;

std::atomic<int64_t> gTicks{5000000};
int64_t fakeTicks() {
    return gTicks.load();
}

fakes::Counter gMadeReaders;
KXPlayerSourceReader* makeReader() {
    return new fakes::FakeSourceReader(&gMadeReaders);
}
const KXPlayerMakers kTestMakers = {&makeReader, nullptr, nullptr, nullptr,
                                    nullptr,     nullptr, nullptr, nullptr, nullptr};

// The end-table block command 21 carries, as its poster allocates it.
struct EndTableBlock {
    int32_t keys[kKXPlayerEndTableSize];
    int64_t ends[kKXPlayerEndTableSize];
};

class KxPlayerEngineCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        platform::setMonotonicClockSource(fakeTicks);
        KXPlayerSetMakers(&kTestMakers);
        engine_ = std::make_unique<KXPlayerEngine>();
        engine_->SetCommandHandler(std::make_unique<KXPlayerEngineCommands>(
            std::make_unique<fakes::FakeOutputSetup>(&setup_)));
        for (KXPlayerMsgQueue& queue : rc_) {
            queue.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        }
        engine_->SetRenderComponentQueues(&rc_[0], &rc_[1], &rc_[2], &rc_[3]);
        workers_ = std::make_unique<fakes::ScriptedWorkers>(engine_.get());
    }
    void TearDown() override {
        engine_.reset();
        KXPlayerSetMakers(nullptr);
        platform::setMonotonicClockSource(nullptr);
    }

    KXPlayerEngineData& data() { return engine_->Data(); }
    int32_t state() { return data().current.type.load(); }
    int pass() {
        int more = 0;
        engine_->Run(&more);
        return more;
    }
    // Engine passes with the workers answering after each, until the player has a reply of that
    // type (or the passes run out): the replies seen.
    std::vector<KXPlayerMsg> runUntilReply(uint32_t type, int passes = 40) {
        std::vector<KXPlayerMsg> seen;
        for (int i = 0; i < passes; ++i) {
            pass();
            bool found = false;
            for (const KXPlayerMsg& reply : replies()) {
                seen.push_back(reply);
                found = found || reply.id == type;
            }
            if (found) {
                return seen;
            }
            workers_->answer();
        }
        return seen;
    }
    std::vector<KXPlayerMsg> replies() { return drain(engine_->GetReplyQueue()); }
    static std::vector<KXPlayerMsg> drain(KXPlayerMsgQueue* queue) {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (queue != nullptr && queue->Take(&msg) == 0) {
            out.push_back(msg);
        }
        return out;
    }
    static const KXPlayerMsg* find(const std::vector<KXPlayerMsg>& list, uint32_t type) {
        for (const KXPlayerMsg& msg : list) {
            if (msg.id == type) {
                return &msg;
            }
        }
        return nullptr;
    }
    static std::vector<uint32_t> payloadU32(const KXPlayerMsg& msg) {
        std::vector<uint32_t> out;
        for (int32_t at = 0; at + 4 <= msg.length; at += 4) {
            out.push_back(static_cast<uint32_t>(msg.payload[at]) << 24 |
                          static_cast<uint32_t>(msg.payload[at + 1]) << 16 |
                          static_cast<uint32_t>(msg.payload[at + 2]) << 8 | msg.payload[at + 3]);
        }
        return out;
    }
    static int64_t payloadI64(const KXPlayerMsg& msg, int offset) {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = value << 8 | msg.payload[offset + i];
        }
        return static_cast<int64_t>(value);
    }
    void put(Q queue, uint32_t id, int32_t param, int32_t type, int64_t value = 0,
             std::vector<uint32_t> words = {}) {
        KXPlayerMsg msg = make(id, param, type, value, words);
        ASSERT_EQ(engine_->Queue(queue)->Put(&msg), 0);
    }
    static KXPlayerMsg make(uint32_t id, int32_t param, int32_t type, int64_t value = 0,
                            const std::vector<uint32_t>& words = {}) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, id, 0, param, type, value);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        for (uint32_t word : words) {
            KXWByteBufferPutU32BE(word, &out);
        }
        KXPlayerMsgEndPayload(&msg, &out);
        return msg;
    }

    // ---- Workers that exist ----
    void addReader() {
        engine_->GetReadThread().AttachSourceReader(new fakes::FakeSourceReader(&objects_));
    }
    void addRenderDemux() {
        engine_->GetReadThread().AttachStreamDemux(new fakes::FakeDemux(&objects_));
    }
    void addOutputDemux() {
        engine_->GetReadThread().AttachFileDemux(new fakes::FakeDemux(&objects_));
    }
    void addRender() { engine_->SetRenderEngine(new fakes::PassiveRenderEngine(&objects_)); }
    void addTranscodeRender() {
        engine_->GetTranscodeThread().AttachRenderEngine(new fakes::PassiveRenderEngine(&objects_));
    }
    fakes::FakeEncodePipeline* addEncoder() {
        auto* pipeline = new fakes::FakeEncodePipeline();
        engine_->GetTranscodeThread().AttachEncoder(pipeline);
        return pipeline;
    }
    KXPlayerProgramRecord* addDataOut(int32_t program, const std::string& url) {
        KXPlayerProgramRecord* record = engine_->GetProgram(program);
        engine_->MakeDataOutQueues(record);
        record->flags |= kKXProgramHasOutput;
        auto* out = new fakes::CountingDataOut(&objects_);
        out->url = url;
        engine_->GetWriteThread().AddDataOut(program, out);
        return record;
    }
    KXPlayerProgramRecord* addMuxer(int32_t program) {
        KXPlayerProgramRecord* record = engine_->GetProgram(program);
        engine_->MakeMuxerQueues(record);
        engine_->GetWriteThread().AddMux(program, new fakes::CountingMux(&objects_));
        return record;
    }
    // Acknowledges by hand what a silent worker received last of that type.
    void acknowledge(Role role, Q replies, uint32_t type, int32_t result = 0) {
        const std::vector<KXPlayerMsg> seen = workers_->of(role);
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->id == type) {
                KXPlayerMsg ack;
                KXPlayerMsgInit(&ack, it->id, it->arg, result, it->type, it->value);
                ASSERT_EQ(engine_->Queue(replies)->Put(&ack), 0);
                return;
            }
        }
        FAIL() << "no message " << type << " was sent";
    }
    // A chain started by the end of the source while idle.
    void endOfStream() { put(Q::ReadReplies, 13, 1, 0); }

    fakes::OutputSetupLog setup_;
    fakes::Counter objects_;
    KXPlayerMsgQueue rc_[4];
    std::unique_ptr<KXPlayerEngine> engine_;
    std::unique_ptr<fakes::ScriptedWorkers> workers_;
};

// ---- Catalogue ----

TEST_F(KxPlayerEngineCommandsTest, OpenWithInputAndOutputFlagsOpensOnlyTheInput) {
    // Flag 1 wins over flag 2: a source reader is made and the read thread gets the open.
    KXPlayerMsg open;
    KXPlayerMsgInit(&open, 1, 77, 3, 4, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&open, &out);
    KXWByteBufferPutCString("file:///media/a.ts", &out);
    KXWByteBufferPutU32BE(1, &out);
    KXPlayerMsgEndPayload(&open, &out);
    ASSERT_EQ(engine_->GetCommandQueue()->Put(&open), 0);
    const int madeBefore = gMadeReaders.made.load();
    const std::vector<KXPlayerMsg> seen = runUntilReply(1);
    EXPECT_EQ(gMadeReaders.made.load(), madeBefore + 1);
    const std::vector<KXPlayerMsg> read = workers_->of(Role::Read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, 1u);
    EXPECT_NE(read[0].arg, 77u);
    EXPECT_TRUE(workers_->of(Role::Render).empty());
    EXPECT_TRUE(setup_.take().empty());
    const KXPlayerMsg* reply = find(seen, 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->arg, 77u);
    EXPECT_EQ(reply->param, 0);
    EXPECT_EQ(reply->type, 3);
    EXPECT_EQ(reply->value, 4);
    EXPECT_EQ(state(), 0);
}

TEST_F(KxPlayerEngineCommandsTest, WorkModeThreeIsAnsweredBeforeTheRenderEngineHearsIt) {
    // Mode 3 applies at once; the player's copy has param 0 and the original sequence, the render
    // engine's copy a fresh one.
    addRender();
    ASSERT_EQ(engine_->PostWorkMode(3), 0);
    KXPlayerMsg posted;
    ASSERT_EQ(engine_->GetCommandQueue()->Get(&posted, 0), 0);
    pass();
    EXPECT_EQ(data().workMode, 3);
    EXPECT_EQ(data().requestedWorkMode, 3);
    const std::vector<KXPlayerMsg> answered = replies();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].id, 2u);
    EXPECT_EQ(answered[0].param, 0);
    EXPECT_EQ(answered[0].arg, posted.arg);
    const std::vector<KXPlayerMsg> render = drain(engine_->Queue(Q::RenderCommands));
    ASSERT_EQ(render.size(), 1u);
    EXPECT_EQ(render[0].id, 2u);
    EXPECT_EQ(render[0].param, 3);
    EXPECT_NE(render[0].arg, posted.arg);
    EXPECT_EQ(state(), 0);
}

TEST_F(KxPlayerEngineCommandsTest, StartOfOneProgramWhileAnotherRunsLeavesTheReadThreadAlone) {
    // Program 3 runs: a start of program 5 sets the read bit without a message and sends no 27;
    // with every other bit set as well it is answered in the same pass.
    addReader();
    addRender();
    data().workMode = 2;
    engine_->GetProgram(3)->runState = 1;
    ASSERT_EQ(engine_->PostProgramCommand(4, -1, -1, 5, 1, 1, 0, nullptr, 0), 0);
    pass();
    const std::vector<KXPlayerMsg> answered = replies();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].id, 3u);
    EXPECT_EQ(payloadU32(answered[0])[4], 5u);
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(drain(engine_->Queue(Q::ReadCommands)).empty());
    EXPECT_TRUE(drain(engine_->Queue(Q::RenderCommands)).empty());
}

TEST_F(KxPlayerEngineCommandsTest, StopEverythingWithoutSourceOrTalkOutputChangesNothing) {
    // Value 1 with neither a source nor flag 0x80: no state, no reply, nothing posted.
    addRender();
    ASSERT_EQ(engine_->PostStopCommand(4, 1, 0, -1), 0);
    pass();
    workers_->answer();
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(data().current.doneMask.load(), 0);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(workers_->all().empty());
}

TEST_F(KxPlayerEngineCommandsTest, StopOfOneOfTwoRecordingProgramsDetachesOnlyItsQueues) {
    // Programs 7 and 8 record through an output-side demultiplexer: stopping 7 sends message 42
    // for 7 instead of a stop, and only 7's data out is stopped.
    addOutputDemux();
    addDataOut(7, "file:///7.ts");
    addDataOut(8, "file:///8.ts");
    ASSERT_EQ(engine_->PostStopCommand(2, 0, 0, 7), 0);
    pass();
    EXPECT_EQ(state(), 4);
    const std::vector<KXPlayerMsg> demux = drain(engine_->Queue(Q::OutputDemuxCommands));
    ASSERT_EQ(demux.size(), 1u);
    EXPECT_EQ(demux[0].id, 42u);
    EXPECT_EQ(demux[0].param, 7);
    EXPECT_EQ(demux[0].type, 0);
    ASSERT_EQ(demux[0].length, 16);
    EXPECT_EQ(payloadI64(demux[0], 0), 0);
    EXPECT_EQ(payloadI64(demux[0], 8), 0);
    EXPECT_EQ(drain(engine_->GetProgram(7)->dataOutCommands.get()).size(), 1u);
    EXPECT_TRUE(drain(engine_->GetProgram(8)->dataOutCommands.get()).empty());
}

TEST_F(KxPlayerEngineCommandsTest, StoppingTheOutputsOfAnExportReportsTheInputStopped) {
    // Work mode 0 (an export): stopping the outputs stops the read thread too, and the reply
    // names the input part, or a player waiting for its input to end would wait for ever. With
    // a render side the input goes on and the reply names the outputs only.
    struct Case {
        const char* name;
        int32_t workMode;
        bool readStopped;
        int32_t replyParts;
    } cases[] = {{"export", 0, true, 3}, {"playing", 2, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        addReader();
        addDataOut(1, "file:///1.ts");
        data().workMode = c.workMode;
        data().outputsStarted = 1;
        ASSERT_EQ(engine_->PostStopCommand(2, 0, 0, -1), 0);
        pass();
        EXPECT_EQ(state(), 4);
        workers_->answer();
        bool readStop = false;
        for (const KXPlayerMsg& msg : workers_->of(Role::Read)) {
            readStop = readStop || msg.id == 4;
        }
        EXPECT_EQ(readStop, c.readStopped);
        // Without an output-side demultiplexer to wait for, the source may still be filling the
        // queues: the data out's stop does not say they are finished.
        for (const KXPlayerMsg& msg : workers_->of(Role::DataOut)) {
            EXPECT_NE(msg.type, kKXMuxInputsEnded);
        }
        const std::vector<KXPlayerMsg> seen = runUntilReply(4);
        const KXPlayerMsg* reply = find(seen, 4);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->type, c.replyParts);
        EXPECT_EQ(state(), 0);
    }
}

TEST_F(KxPlayerEngineCommandsTest, StopTellsTheLaterStagesOnceTheOutputDemuxHasDrained) {
    // An export's stop drains the output-side demultiplexer first: told at the same time, the
    // data out could end while the demultiplexer still fills its queues. The data out is told
    // once the demultiplexer's stop is acknowledged, and the stop then completes.
    addReader();
    addOutputDemux();
    KXPlayerProgramRecord* record = addDataOut(1, "file:///1.ts");
    data().workMode = 0;
    data().outputsStarted = 1;
    ASSERT_EQ(engine_->PostStopCommand(3, 0, 0, -1), 0);
    pass();
    EXPECT_EQ(state(), 4);
    EXPECT_FALSE(engine_->Queue(Q::OutputDemuxCommands)->IsEmpty());
    EXPECT_TRUE(record->dataOutCommands->IsEmpty());
    workers_->answer();
    pass();
    EXPECT_FALSE(record->dataOutCommands->IsEmpty());
    const std::vector<KXPlayerMsg> seen = runUntilReply(4);
    ASSERT_NE(find(seen, 4), nullptr);
    EXPECT_EQ(state(), 0);
    const std::vector<KXPlayerMsg> demux = workers_->of(Role::OutputDemux);
    ASSERT_EQ(demux.size(), 1u);
    EXPECT_NE(demux[0].param, 0);  // a draining stop
    const std::vector<KXPlayerMsg> outs = workers_->of(Role::DataOut);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].id, 4u);
    // Nothing fills the queues once the demultiplexer has drained: the newest frames go too.
    EXPECT_EQ(outs[0].type, kKXMuxInputsEnded);
}

TEST_F(KxPlayerEngineCommandsTest, EndTableCommandCopiesEntriesAndArmsTheWatch) {
    // n = 1: entry 0 becomes {6, 120 s}, its done flag untouched; the watch runs every 20 ms.
    data().endTable[0].done = 1;
    auto* block = static_cast<EndTableBlock*>(std::malloc(sizeof(EndTableBlock)));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, sizeof(EndTableBlock));
    block->keys[0] = 6;
    block->ends[0] = 120;
    block->keys[1] = 9;
    block->ends[1] = 300;
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 21, 0, 1, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)), &out);
    KXPlayerMsgEndPayload(&msg, &out);
    ASSERT_EQ(engine_->GetCommandQueue()->Put(&msg), 0);
    pass();
    EXPECT_EQ(data().endTable[0].key, 6);
    EXPECT_EQ(data().endTable[0].end, 120);
    EXPECT_EQ(data().endTable[0].done, 1);
    EXPECT_EQ(data().endTable[1].key, -1);
    EXPECT_EQ(engine_->IsTimerActive(kKXTimerEndOfRange), 1);
    EXPECT_EQ(engine_->GetWaitTimeout(), 20);
    EXPECT_NE(find(replies(), 21), nullptr);
    EXPECT_EQ(state(), 0);
}

TEST_F(KxPlayerEngineCommandsTest, TypesOutsideTheCatalogueAreDropped) {
    // Each of these is taken and leaves no trace; command 28 needs flag 0x80 to go anywhere.
    addReader();
    addRender();
    addEncoder();
    const uint32_t dropped[] = {11, 13, 15, 16, 17, 18, 19, 20, 26, 28, 29, 30, 31, 32, 35, 36};
    for (uint32_t type : dropped) {
        SCOPED_TRACE(type);
        ASSERT_EQ(engine_->GetCommandQueue()->Post(type, 9, 0, 0, 0), 0);
        pass();
        workers_->answer();
        EXPECT_TRUE(engine_->GetCommandQueue()->IsEmpty());
        EXPECT_EQ(state(), 0);
        EXPECT_TRUE(replies().empty());
        EXPECT_TRUE(workers_->all().empty());
    }
    // With the flag it reaches the encoder as its pending request.
    ASSERT_EQ(engine_->GetCommandQueue()->Post(28, 9, 0x80, 0, 0), 0);
    pass();
    EXPECT_EQ(engine_->Pending(KXPlayerPendingSlot::Encoder).type, 28);
    EXPECT_EQ(drain(engine_->Queue(Q::EncoderCommands)).size(), 1u);
}

TEST_F(KxPlayerEngineCommandsTest, CommandsThatAddressNobodyAreAnsweredAtOnce) {
    // Each would leave the engine busy until a stop: it is answered -1 with its own type.
    struct Case {
        const char* name;
        std::function<void()> post;
        uint32_t replyType;
    };
    fakes::Counter outs;
    const std::vector<Case> cases = {
        {"open without a flag",
         [&] { ASSERT_EQ(engine_->GetCommandQueue()->Post(1, 31, 0, 0, 0), 0); }, 1},
        {"data out waited for without a format",
         [&] {
             ASSERT_EQ(engine_->PostSetDataOut(new fakes::CountingDataOut(&outs), 0, 1, 0, 2), 0);
         },
         9},
        {"output that cannot be opened",
         [&] {
             setup_.openResult = -1;
             ASSERT_EQ(engine_->PostOpenOutput("ftp://h/x.ts", 4, 1, 1), 0);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.post();
        pass();
        const std::vector<KXPlayerMsg> answered = replies();
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].id, c.replyType);
        EXPECT_EQ(answered[0].param, -1);
        EXPECT_EQ(state(), 0);
    }
    EXPECT_EQ(outs.alive(), 0);
    EXPECT_EQ(setup_.take(), std::vector<std::string>{"open ftp://h/x.ts?format=1 4 1"});
    // An output the set-up opens is answered 0.
    setup_.openResult = 0;
    ASSERT_EQ(engine_->PostOpenOutput("file:///rec.ts", 4, 0, 1), 0);
    pass();
    const std::vector<KXPlayerMsg> answered = replies();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].param, 0);
    EXPECT_EQ(answered[0].type, 2);
}

TEST_F(KxPlayerEngineCommandsTest, ClosingTheLastRunningProgramWaitsForReadAndRender) {
    // Work mode 2, program 1 the only one running: the read thread and the render engine stop it
    // (27 for all programs first); a stray bit from a late acknowledgement does not hold it.
    addReader();
    addRender();
    data().workMode = 2;
    engine_->GetProgram(1)->runState = 1;
    ASSERT_EQ(engine_->PostCloseProgram(5, 1), 0);
    pass();
    EXPECT_EQ(state(), 5);
    EXPECT_EQ(engine_->GetProgram(1)->runState, 2);
    data().current.doneMask.fetch_or(kKXWorkerMuxers);
    workers_->answer();
    const std::vector<KXPlayerMsg> render = workers_->of(Role::Render);
    ASSERT_EQ(render.size(), 2u);
    EXPECT_EQ(render[0].id, 27u);
    EXPECT_EQ(payloadU32(render[0]), (std::vector<uint32_t>{0xFFFFFFFFu, 2}));
    EXPECT_EQ(render[1].id, 5u);
    EXPECT_EQ(render[1].type, 1);
    const std::vector<KXPlayerMsg> seen = runUntilReply(5);
    const KXPlayerMsg* reply = find(seen, 5);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param, 0);
    EXPECT_EQ(reply->type, 1);
    EXPECT_EQ(state(), 0);
}

// ---- Multi-step states ----

TEST_F(KxPlayerEngineCommandsTest, StartAtAPositionWithoutDemultiplexersSkipsToTheResume) {
    // Work mode 0, no demultiplexers: steps 1-3 pass one per pass with more work flagged; the read
    // thread sees only the start and the 36-byte resume; the reply carries start and end.
    addReader();
    ASSERT_EQ(engine_->PostProgramCommand(1, 5000, 9000, -1, 1, 1, 0, nullptr, 0), 0);
    pass();
    EXPECT_EQ(state(), 3);
    workers_->answer();  // the read thread acknowledges the start
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pass(), 1);
        EXPECT_TRUE(engine_->Queue(Q::ReadCommands)->IsEmpty());
    }
    pass();
    const std::vector<KXPlayerMsg> seen = runUntilReply(3);
    const std::vector<KXPlayerMsg> read = workers_->of(Role::Read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, 3u);
    EXPECT_EQ(payloadI64(read[0], 0), 5000);
    EXPECT_EQ(read[1].id, 3u);
    ASSERT_EQ(read[1].length, 36);
    EXPECT_EQ(payloadI64(read[1], 0), -1);
    EXPECT_EQ(payloadI64(read[1], 8), -1);
    EXPECT_EQ(payloadU32(read[1]), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                          0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0}));
    EXPECT_EQ(workers_->all().size(), 2u);
    const KXPlayerMsg* reply = find(seen, 3);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param, 0);
    EXPECT_EQ(reply->type, 1);
    ASSERT_EQ(reply->length, 20);
    EXPECT_EQ(payloadI64(*reply, 0), 5000);
    EXPECT_EQ(payloadI64(*reply, 8), 9000);
    EXPECT_EQ(payloadU32(*reply)[4], 0xFFFFFFFFu);
    EXPECT_EQ(state(), 0);
}

TEST_F(KxPlayerEngineCommandsTest, StartAtAPositionHandsTheSeekToTheRenderDemultiplexer) {
    // The read thread's acknowledgement carries the demultiplexer's seek; the output-side
    // demultiplexer's acknowledgement switches caching by the speed.
    addReader();
    addRenderDemux();
    addOutputDemux();
    addRender();
    auto* cache = new fakes::FakeStreamCache(&objects_);
    engine_->GetReadThread().AddStreamCache(0, cache);
    data().workMode = 2;
    workers_->shape = [](Role role, const KXPlayerMsg& command, KXPlayerMsg* reply) {
        if (role == Role::Read && command.id == 3 && payloadI64(command, 0) == 7000) {
            reply->value = 4321;
        }
    };
    ASSERT_EQ(engine_->PostProgramCommand(1, 7000, -1, -1, 2, 1, 0, nullptr, 0), 0);
    const std::vector<KXPlayerMsg> seen = runUntilReply(3);
    ASSERT_NE(find(seen, 3), nullptr);
    const std::vector<KXPlayerMsg> demux = workers_->of(Role::RenderDemux);
    ASSERT_EQ(demux.size(), 1u);
    EXPECT_EQ(demux[0].id, 17u);
    EXPECT_EQ(demux[0].param, 1);
    EXPECT_EQ(demux[0].value, 4321);
    const std::vector<KXPlayerMsg> render = workers_->of(Role::Render);
    ASSERT_EQ(render.size(), 1u);
    EXPECT_EQ(render[0].id, 17u);
    const std::vector<KXPlayerMsg> output = workers_->of(Role::OutputDemux);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0].value, -1);
    EXPECT_EQ(cache->caching.load(), 0);  // speed 2/1
}

TEST_F(KxPlayerEngineCommandsTest, SpeedChangeWalksReadDemuxRenderAndResume) {
    // Read 6 (num, den, -1), render-side demultiplexer 6 (0, 0), render engine 6, resume at the
    // restart position; the reply has all values 0.
    addReader();
    addRenderDemux();
    addRender();
    data().workMode = 2;
    data().restartPosition = 42;
    ASSERT_EQ(engine_->GetCommandQueue()->Post(6, 55, 2, 1, 0), 0);
    const std::vector<KXPlayerMsg> seen = runUntilReply(6);
    const std::vector<fakes::ScriptedWorkers::Seen> all = workers_->all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].role, Role::Read);
    EXPECT_EQ(all[0].msg.id, 6u);
    EXPECT_EQ(all[0].msg.param, 2);
    EXPECT_EQ(all[0].msg.type, 1);
    EXPECT_EQ(all[0].msg.value, -1);
    EXPECT_EQ(all[1].role, Role::RenderDemux);
    EXPECT_EQ(all[1].msg.id, 6u);
    EXPECT_EQ(all[1].msg.param, 0);
    EXPECT_EQ(all[1].msg.type, 0);
    EXPECT_EQ(all[2].role, Role::Render);
    EXPECT_EQ(all[2].msg.id, 6u);
    EXPECT_EQ(all[2].msg.param, 2);
    EXPECT_EQ(all[2].msg.value, 0);
    EXPECT_EQ(all[3].role, Role::Read);
    EXPECT_EQ(all[3].msg.id, 3u);
    EXPECT_EQ(payloadI64(all[3].msg, 0), 42);
    const KXPlayerMsg* reply = find(seen, 6);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->arg, 55u);
    EXPECT_EQ(reply->param, 0);
    EXPECT_EQ(reply->type, 0);
    EXPECT_EQ(reply->value, 0);
    EXPECT_EQ(data().speedNumerator, 2);
}

// ---- Stop chain ----

TEST_F(KxPlayerEngineCommandsTest, EndOfStreamWhileIdleRunsTheChainWithoutWorkers) {
    // Work mode 0, no outputs: steps 1-8 post nothing; reply 13/1, parts 1, empty payload; then
    // the outputs are closed and the programs reset.
    addReader();
    endOfStream();
    const std::vector<KXPlayerMsg> seen = runUntilReply(13);
    EXPECT_TRUE(workers_->all().empty());
    const KXPlayerMsg* reply = find(seen, 13);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param, 1);
    EXPECT_EQ(reply->type, 1);
    EXPECT_EQ(reply->length, 0);
    EXPECT_EQ(setup_.take(), (std::vector<std::string>{"close -1", "reset"}));
    EXPECT_EQ(state(), 0);
}

TEST_F(KxPlayerEngineCommandsTest, ChainEndNamesTheDataOutsURL) {
    // With outputs started and a data out, parts has 2 and the payload ends with the URL, its
    // zero written but not counted.
    addReader();
    addDataOut(0, "file:///rec/out.ts");
    data().outputsStarted = 1;
    endOfStream();
    const std::vector<KXPlayerMsg> seen = runUntilReply(13);
    const std::vector<KXPlayerMsg> out = workers_->of(Role::DataOut);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 4u);
    EXPECT_EQ(out[0].param, 1);
    // The outputs are told after every stage that fills their queues: all of it is finished.
    EXPECT_EQ(out[0].type, kKXMuxInputsEnded);
    const KXPlayerMsg* reply = find(seen, 13);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, 3);
    EXPECT_EQ(reply->param, 1);
    const std::string url = "file:///rec/out.ts";
    ASSERT_EQ(reply->length, static_cast<int32_t>(url.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->payload), url.size()), url);
    EXPECT_EQ(reply->payload[url.size()], 0);
}

TEST_F(KxPlayerEngineCommandsTest, StartWithoutPositionSetsARunningChainAside) {
    // A chain waiting at step 1 is deferred by a start without position and resumes at step 1
    // once the start has replied; the start does not touch the read thread.
    addReader();
    addRenderDemux();
    addEncoder();
    workers_->set(Role::RenderDemux, Mode::Silent);
    workers_->set(Role::Encoder, Mode::Silent);
    endOfStream();
    for (int i = 0; i < 3; ++i) {
        pass();
        workers_->answer();
    }
    ASSERT_EQ(state(), 6);
    ASSERT_EQ(data().current.step, 1);
    workers_->clear();
    ASSERT_EQ(engine_->PostProgramCommand(0, -1, -1, -1, 0, 0, 0, nullptr, 0), 0);
    pass();
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(data().deferred.type.load(), 6);
    EXPECT_EQ(data().deferred.step, 1);
    workers_->answer();
    EXPECT_TRUE(workers_->of(Role::Read).empty());
    acknowledge(Role::Encoder, Q::EncoderReplies, 3);
    workers_->set(Role::Encoder, Mode::Ack);
    pass();
    const std::vector<KXPlayerMsg> answered = replies();
    ASSERT_NE(find(answered, 3), nullptr);
    EXPECT_EQ(state(), 6);
    EXPECT_EQ(data().current.step, 1);
    EXPECT_EQ(data().deferred.type.load(), 0);
    EXPECT_EQ(data().targetProgram, -1);
    // The chain's stop is acknowledged and the chain runs to its end.
    workers_->set(Role::RenderDemux, Mode::Ack);
    KXPlayerMsg ack;
    const KXPlayerPendingRequest pending = engine_->Pending(KXPlayerPendingSlot::RenderDemux);
    KXPlayerMsgInit(&ack, static_cast<uint32_t>(pending.type),
                    static_cast<uint32_t>(pending.sequence), 0, 0, 0);
    ASSERT_EQ(engine_->Queue(Q::RenderDemuxReplies)->Put(&ack), 0);
    EXPECT_NE(find(runUntilReply(13), 13), nullptr);
}

TEST_F(KxPlayerEngineCommandsTest, CommandsOfTheirOwnStateWaitForARunningChain) {
    // A chain of value 1 (the source's end) waits for the render-side demultiplexer. A command
    // that would begin a state of its own stays queued meanwhile: the chain still replies 13 and
    // closes the outputs, and the command runs after it (a data out only when it is waited for).
    struct Row {
        uint32_t id;
        int32_t nextState;
    };
    const Row rows[] = {{7, 11}, {8, 12}, {9, 13}, {10, 15}, {22, 17}, {23, 18}, {25, 16}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        TearDown();
        SetUp();
        addReader();
        addRenderDemux();
        addRender();
        addEncoder();
        workers_->set(Role::RenderDemux, Mode::Silent);
        endOfStream();
        for (int i = 0; i < 3; ++i) {
            pass();
            workers_->answer();
        }
        ASSERT_EQ(state(), 6);
        ASSERT_EQ(data().current.step, 1);
        setup_.take();
        KXPlayerMsg command = make(row.id, 0, 0);
        if (row.id == 9) {
            // A data out (address), option 0, waited for, all programs.
            const uint64_t out = static_cast<uint64_t>(
                reinterpret_cast<uintptr_t>(new fakes::CountingDataOut(&objects_)));
            command = make(
                row.id, 0, 1, 0,
                {static_cast<uint32_t>(out >> 32), static_cast<uint32_t>(out), 0, 1, 0xFFFFFFFFu});
        }
        command.arg = 900 + row.id;
        ASSERT_EQ(engine_->GetCommandQueue()->Put(&command), 0);
        for (int i = 0; i < 3; ++i) {
            pass();
            workers_->answer();
        }
        EXPECT_EQ(state(), 6);
        EXPECT_EQ(engine_->GetCommandQueue()->Count(), 1);
        workers_->set(Role::RenderDemux, Mode::Ack);
        acknowledge(Role::RenderDemux, Q::RenderDemuxReplies, 4);
        const std::vector<KXPlayerMsg> seen = runUntilReply(13);
        const KXPlayerMsg* end = find(seen, 13);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->param, 1);
        const std::vector<std::string> calls = setup_.take();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "close -1");
        EXPECT_EQ(calls[1], "reset");
        pass();
        EXPECT_EQ(engine_->GetCommandQueue()->Count(), 0);
        EXPECT_EQ(state(), row.nextState);
    }
}

TEST_F(KxPlayerEngineCommandsTest, ChainSetAsideByACloseGoesOnAfterIt) {
    // A close taken during a chain of value 1 sets the chain aside; once the close has replied,
    // the chain resumes where it waited and ends with its reply 13.
    addReader();
    addRenderDemux();
    workers_->set(Role::RenderDemux, Mode::Silent);
    endOfStream();
    for (int i = 0; i < 3; ++i) {
        pass();
        workers_->answer();
    }
    ASSERT_EQ(state(), 6);
    ASSERT_EQ(engine_->PostCloseProgram(0, -1), 0);
    const std::vector<KXPlayerMsg> closed = runUntilReply(5);
    ASSERT_NE(find(closed, 5), nullptr);
    EXPECT_EQ(state(), 6);
    EXPECT_EQ(data().current.step, 1);
    EXPECT_EQ(data().deferred.type.load(), 0);
    workers_->set(Role::RenderDemux, Mode::Ack);
    acknowledge(Role::RenderDemux, Q::RenderDemuxReplies, 4);
    const std::vector<KXPlayerMsg> seen = runUntilReply(13);
    const KXPlayerMsg* end = find(seen, 13);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->param, 1);
    EXPECT_EQ(state(), 0);
}

TEST_F(KxPlayerEngineCommandsTest, StartAtAPositionDuringAChainRestarts) {
    // The chain is cut by a self-posted stop (flags 6, value 0, all programs); when everyone has
    // acknowledged, 32 with -1 goes to the render commands, a start with flags 4 to the engine
    // itself and event 22 with the program to the player.
    addReader();
    addRenderDemux();
    workers_->set(Role::RenderDemux, Mode::Silent);
    endOfStream();
    for (int i = 0; i < 3; ++i) {
        pass();
        workers_->answer();
    }
    ASSERT_EQ(state(), 6);
    ASSERT_EQ(engine_->PostProgramCommand(4, 10, -1, 2, 1, 1, 0, nullptr, 0), 0);
    pass();
    EXPECT_EQ(data().restartPending, 1);
    EXPECT_EQ(data().restartPosition, 10);
    EXPECT_EQ(data().restartProgram, 2);
    KXPlayerMsg stop;
    ASSERT_EQ(engine_->GetCommandQueue()->Get(&stop, 0), 0);
    EXPECT_EQ(stop.id, 4u);
    EXPECT_EQ(stop.param, 6);
    EXPECT_EQ(stop.type, 0);
    EXPECT_EQ(payloadU32(stop), std::vector<uint32_t>{0xFFFFFFFFu});
    workers_->set(Role::RenderDemux, Mode::Ack);
    workers_->clear();
    std::vector<KXPlayerMsg> seen;
    for (int i = 0; i < 20 && find(seen, 16) == nullptr; ++i) {
        pass();
        for (const KXPlayerMsg& reply : replies()) {
            seen.push_back(reply);
        }
        if (find(seen, 16) == nullptr) {
            workers_->answer();
        }
    }
    const KXPlayerMsg* event = find(seen, 16);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->param, 22);
    EXPECT_EQ(event->type, 2);
    EXPECT_EQ(find(seen, 4), nullptr);  // a restart replaces the stop's reply
    EXPECT_EQ(find(seen, 13), nullptr);
    const std::vector<KXPlayerMsg> render = drain(engine_->Queue(Q::RenderCommands));
    ASSERT_EQ(render.size(), 1u);
    EXPECT_EQ(render[0].id, 32u);
    EXPECT_EQ(render[0].value, -1);
    KXPlayerMsg restart;
    ASSERT_EQ(engine_->GetCommandQueue()->Take(&restart), 0);
    EXPECT_EQ(restart.id, 3u);
    EXPECT_EQ(restart.param, 4);
    EXPECT_EQ(payloadI64(restart, 0), 10);
    EXPECT_EQ(payloadI64(restart, 8), -1);
    EXPECT_EQ(payloadU32(restart)[4], 2u);
    EXPECT_EQ(data().restartPending, 0);
}

// ---- Failures ----

TEST_F(KxPlayerEngineCommandsTest, OutputFailureDuringAStartWaitsForTheStart) {
    // A data out's failure -66 stays queued while the start runs; then state 8 ends at 0xf5 with
    // 13/2, parts 2 (render engine, no encoder) and one uint32 -66.
    addReader();
    addRender();
    KXPlayerProgramRecord* record = addDataOut(1, "file:///1.ts");
    workers_->set(Role::Render, Mode::Silent);
    ASSERT_EQ(engine_->PostProgramCommand(4, -1, -1, -1, 0, 0, 0, nullptr, 0), 0);
    pass();
    workers_->answer();
    KXPlayerMsg failure = make(13, 2, -66);
    ASSERT_EQ(record->dataOutReplies->Put(&failure), 0);
    for (int i = 0; i < 3; ++i) {
        pass();
        workers_->answer();
    }
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(record->dataOutReplies->Count(), 1);
    acknowledge(Role::Render, Q::RenderReplies, 3);
    const std::vector<KXPlayerMsg> seen = runUntilReply(13);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().id, 3u);
    const KXPlayerMsg* reply = find(seen, 13);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param, 2);
    EXPECT_EQ(reply->type, 2);
    EXPECT_EQ(payloadU32(*reply), std::vector<uint32_t>{static_cast<uint32_t>(-66)});
    const std::vector<KXPlayerMsg> read = workers_->of(Role::Read);
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back().id, 19u);  // work mode 2: the output slot is released
    EXPECT_EQ(setup_.take().back(), "close -1");
    EXPECT_EQ(state(), 0);
}

TEST_F(KxPlayerEngineCommandsTest, RenderFailureStopsTheRenderSideAndTheInput) {
    // State 9 ends at 0x03: 13 with the failure code and parts 4, then the programs are reset.
    addReader();
    addRenderDemux();
    put(Q::RenderReplies, 13, -5, 0);
    const std::vector<KXPlayerMsg> seen = runUntilReply(13);
    const KXPlayerMsg* reply = find(seen, 13);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param, -5);
    EXPECT_EQ(reply->type, 4);
    ASSERT_EQ(workers_->of(Role::RenderDemux).size(), 1u);
    EXPECT_EQ(workers_->of(Role::RenderDemux)[0].id, 4u);
    ASSERT_EQ(workers_->of(Role::Read).size(), 1u);
    EXPECT_EQ(workers_->of(Role::Read)[0].id, 4u);
    EXPECT_EQ(setup_.take(), std::vector<std::string>{"reset"});
}

TEST_F(KxPlayerEngineCommandsTest, FailedTranscodeStopInAChainBecomesTheReason) {
    // The transcode render engine's failed stop records its result as reason and detail, and the
    // chain goes on to its reply.
    addReader();
    addTranscodeRender();
    workers_->set(Role::TranscodeRender, Mode::Fail);
    workers_->failResult = -7;
    endOfStream();
    const std::vector<KXPlayerMsg> seen = runUntilReply(13);
    ASSERT_EQ(workers_->of(Role::TranscodeRender).size(), 1u);
    const KXPlayerMsg* reply = find(seen, 13);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->param, 2);
    EXPECT_EQ(payloadU32(*reply), std::vector<uint32_t>{static_cast<uint32_t>(-7)});
}

TEST_F(KxPlayerEngineCommandsTest, TalkOutputStopGoesEncoderMuxersDataOuts) {
    // Without a source, stop value 1 with 0x80: the encoder first, then muxers, then data outs;
    // reply 4 with param 0 and the flags.
    addEncoder();
    addMuxer(0);
    addDataOut(0, "rtsp://0.0.0.0/talk");
    ASSERT_EQ(engine_->PostStopCommand(0x82, 1, 0, -1), 0);
    KXPlayerMsg posted;
    ASSERT_EQ(engine_->GetCommandQueue()->Get(&posted, 0), 0);
    const std::vector<KXPlayerMsg> seen = runUntilReply(4);
    const std::vector<fakes::ScriptedWorkers::Seen> all = workers_->all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].role, Role::Encoder);
    EXPECT_EQ(all[1].role, Role::Muxer);
    EXPECT_EQ(all[2].role, Role::DataOut);
    for (const auto& entry : all) {
        EXPECT_EQ(entry.msg.id, 4u);
        EXPECT_EQ(entry.msg.param, 1);
    }
    const KXPlayerMsg* reply = find(seen, 4);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->arg, posted.arg);
    EXPECT_EQ(reply->param, 0);
    EXPECT_EQ(reply->type, 0x82);
    EXPECT_EQ(setup_.take(), (std::vector<std::string>{"close -1", "reset"}));
}

// ---- Reports ----

TEST_F(KxPlayerEngineCommandsTest, MediaDescriptionRequestIsAnsweredOnTheDataOut) {
    // With a pipeline naming H264 (one parameter set) and PCMA the answer has type 3 and the
    // record as payload; without a pipeline the record is the initial one and type 0.
    const uint8_t sps[] = {0x67, 0x42, 0x00, 0x1f, 0xe9};
    auto describe = [&](RTSPMEDIAINFO* info) {
        std::strcpy(info->videoEncoding, "H264");
        info->AddParamSet(sps, sizeof(sps));
        std::strcpy(info->audioEncoding, "PCMA");
        info->audioClockRate = 8000;
    };
    for (bool withPipeline : {false, true}) {
        SCOPED_TRACE(withPipeline);
        KXPlayerProgramRecord* record = addDataOut(2, "rtsp://0.0.0.0/live");
        if (withPipeline) {
            addEncoder()->describe = describe;
        }
        KXPlayerMsg request = make(29, 0, 0);
        ASSERT_EQ(record->dataOutReplies->Put(&request), 0);
        pass();
        const std::vector<KXPlayerMsg> out = drain(record->dataOutCommands.get());
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].id, 29u);
        EXPECT_EQ(out[0].arg, 0xFFFFFFFFu);
        EXPECT_EQ(out[0].type, withPipeline ? 3 : 0);
        RTSPMEDIAINFO expected;
        if (withPipeline) {
            describe(&expected);
        }
        ASSERT_EQ(out[0].length, static_cast<int32_t>(sizeof(RTSPMEDIAINFO)));
        EXPECT_EQ(std::memcmp(out[0].payload, &expected, sizeof(expected)), 0);
    }
}

TEST_F(KxPlayerEngineCommandsTest, DataOutNoticesReachThePlayerWithSequenceZero) {
    // 35 and 36 become header-only messages: param is the report's param, or its type when 0.
    KXPlayerProgramRecord* record = addDataOut(0, "file:///0.ts");
    KXPlayerMsg first = make(35, 0, 9);
    first.arg = 1234;
    KXPlayerMsg second = make(36, 4, 9, 0, {1, 2});
    ASSERT_EQ(record->dataOutReplies->Put(&first), 0);
    ASSERT_EQ(record->dataOutReplies->Put(&second), 0);
    pass();
    pass();
    const std::vector<KXPlayerMsg> seen = replies();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 35u);
    EXPECT_EQ(seen[0].arg, 0u);
    EXPECT_EQ(seen[0].param, 9);
    EXPECT_EQ(seen[1].id, 36u);
    EXPECT_EQ(seen[1].param, 4);
    EXPECT_EQ(seen[1].length, 0);
}

TEST_F(KxPlayerEngineCommandsTest, RenderNotificationsReachTheProgramsStreamCache) {
    // 16/24 adds a marker and 16/29 sets following (not for mode 1); both reach the player too.
    auto* cache = new fakes::FakeStreamCache(&objects_);
    engine_->GetReadThread().AddStreamCache(3, cache);
    put(Q::RenderReplies, 16, 24, 0, 0, {3});
    pass();
    EXPECT_EQ(cache->markers.load(), 1);
    put(Q::RenderReplies, 16, 29, 0, 0, {3, 0});
    pass();
    EXPECT_EQ(cache->followRender.load(), 1);
    put(Q::RenderReplies, 16, 29, 0, 0, {3, 1});
    pass();
    EXPECT_EQ(cache->followRender.load(), 0);
    EXPECT_EQ(replies().size(), 3u);
}

TEST_F(KxPlayerEngineCommandsTest, PlaceholderProgramDoesNotHoldAnOutputStop) {
    // The program table can keep the placeholder program -1 beside the program that writes a
    // file. The placeholder holds no data out of its own: the stop of the outputs is sent to the
    // writing program only and completes once that program's data out has acknowledged, whether
    // or not the placeholder has queues.
    for (const bool placeholderQueues : {false, true}) {
        SCOPED_TRACE(placeholderQueues ? "placeholder with queues" : "bare placeholder");
        TearDown();
        SetUp();
        addReader();
        addDataOut(1, "file:///download.mp4");
        KXPlayerProgramRecord* placeholder = engine_->GetProgram(-1);
        if (placeholderQueues) {
            engine_->MakeDataOutQueues(placeholder);
        }
        data().workMode = 2;
        data().outputsStarted = 1;
        ASSERT_EQ(engine_->PostStopCommand(2, 0, 0, -1), 0);
        const std::vector<KXPlayerMsg> seen = runUntilReply(4);
        EXPECT_NE(find(seen, 4), nullptr) << "the stop never completed";
        EXPECT_EQ(state(), 0);
        int toWriter = 0;
        for (const fakes::ScriptedWorkers::Seen& s : workers_->all()) {
            if (s.role == Role::DataOut) {
                EXPECT_EQ(s.program, 1) << "message " << s.msg.id << " went to the placeholder";
                toWriter += s.program == 1 && s.msg.id == 4 ? 1 : 0;
            }
        }
        EXPECT_EQ(toWriter, 1);
    }
}

TEST_F(KxPlayerEngineCommandsTest, ClearAcksClearsEveryProgramsFlags) {
    // Nothing in the client calls it; it clears both flags of every record.
    engine_->GetProgram(1)->muxerAcknowledged = 1;
    engine_->GetProgram(2)->dataOutAcknowledged = 1;
    engine_->ClearAcks();
    EXPECT_EQ(engine_->GetProgram(1)->muxerAcknowledged, 0);
    EXPECT_EQ(engine_->GetProgram(2)->dataOutAcknowledged, 0);
}

TEST(KxPlayerMakersTest, EmptyRowMakesNothing) {
    // The built-in table makes the source reader; a table without one makes nothing, and a
    // command 8 then releases its source and still completes.
    KXPlayerSetMakers(nullptr);
    std::unique_ptr<KXPlayerSourceReader> builtIn(KXPlayerMakeSourceReader());
    EXPECT_NE(builtIn, nullptr);
    static const KXPlayerMakers kEmpty = {nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr};
    KXPlayerSetMakers(&kEmpty);
    EXPECT_EQ(KXPlayerMakeSourceReader(), nullptr);
    KXPlayerEngine engine;
    engine.SetCommandHandler(std::make_unique<KXPlayerEngineCommands>());
    fakes::Counter sources;
    ASSERT_EQ(engine.PostSetDataSource(new fakes::CountingDataSource(&sources), 0), 0);
    int more = 0;
    engine.Run(&more);
    engine.Run(&more);
    EXPECT_EQ(sources.alive(), 0);
    KXPlayerMsg reply;
    ASSERT_EQ(engine.GetReplyQueue()->Take(&reply), 0);
    EXPECT_EQ(reply.id, 8u);
    EXPECT_EQ(engine.GetReadThread().HasSourceReader(), 0);
    KXPlayerSetMakers(nullptr);
}

}  // namespace
