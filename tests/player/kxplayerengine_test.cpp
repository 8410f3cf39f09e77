/*
 * Drives a KXPlayerEngine from the test thread: a test posts messages to the engine's queues,
 * calls pass() to execute Run once, then drains the receiving queues or reads the handler's log to
 * see where the messages went. The fixture owns the log and four render component queues, and the
 * engine works on both through pointers. Instead of starting real commands, many tests write the
 * running command straight into Data().current, so the values left there decide what the following
 * pass may take. Object counters show who frees a posted or attached object, often by destroying
 * the engine and reading the counter afterwards.
 */
#include "player/engine/kxplayerengine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "player_fakes.h"
#include "util/base/kxwclock.h"
#include "support/eventually.h"

namespace {

using Q = KXPlayerEngineQueue;

using testenv::eventually;

// The log and the component queues are declared before the engine, so they are destroyed after it.
// Keep that order: the handler and the engine hold pointers to them.
class KxPlayerEngineTest : public testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<KXPlayerEngine>();
        // The handler writes through a pointer to the fixture's log, so the log can still be read
        // after the engine and its handler are gone. The teardown checks depend on that.
        engine_->SetCommandHandler(std::make_unique<fakes::RecordingHandler>(&log_));
        // The four queues are initialised before the engine receives their addresses, and they
        // stay owned by the fixture.
        for (KXPlayerMsgQueue& queue : rc_) {
            queue.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        }
        engine_->SetRenderComponentQueues(&rc_[0], &rc_[1], &rc_[2], &rc_[3]);
    }
    void TearDown() override { engine_.reset(); }

    // The output value of Run is discarded, so one call proves nothing about remaining work. Tests
    // that expect several messages to be taken call this several times.
    void pass() {
        int more = 0;
        engine_->Run(&more);
    }
    std::vector<KXPlayerMsg> drain(Q which) { return drainQueue(engine_->Queue(which)); }
    // Takes messages until Take returns something other than 0, so draining empties the queue and
    // a second drain shows just what was posted since. It is static and takes a pointer so that it
    // also serves the per-program queues, which have no Q value.
    static std::vector<KXPlayerMsg> drainQueue(KXPlayerMsgQueue* queue) {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (queue->Take(&msg) == 0) {
            out.push_back(msg);
        }
        return out;
    }

    fakes::HandlerLog log_;
    KXPlayerMsgQueue rc_[4];
    std::unique_ptr<KXPlayerEngine> engine_;
};

TEST_F(KxPlayerEngineTest, StopOvertakesQueuedCommandsAndDestroysTheirObjects) {
    // A stop behind five commands runs next; the five get no reply and their objects are freed.
    log_.replyToCommands = true;
    fakes::Counter sources;
    fakes::Counter outputs;
    ASSERT_EQ(engine_->PostWorkMode(2), 0);
    ASSERT_EQ(engine_->PostSetDataSource(new fakes::CountingDataSource(&sources), 1), 0);
    ASSERT_EQ(engine_->PostQueryProgram(3), 0);
    ASSERT_EQ(engine_->PostSetDataOut(new fakes::CountingDataOut(&outputs), 0, 0, 1, 2), 0);
    ASSERT_EQ(engine_->PostOpenURL("file:///media/a.ts", 1), 0);
    ASSERT_EQ(engine_->PostStopCommand(4, 0, 0, -1), 0);
    pass();
    // The stop was posted sixth, yet it is the sole command logged after one pass. The object
    // counts below are read before any further pass, so the overtaken objects must already be gone
    // by now.
    EXPECT_EQ(log_.commandTypes(), std::vector<uint32_t>{4});
    EXPECT_EQ(sources.made.load(), 1);
    EXPECT_EQ(sources.destroyed.load(), 1);
    EXPECT_EQ(outputs.destroyed.load(), 1);
    // One extra pass for each of the five overtaken commands, so that any of them left in the
    // queue would reach the log and fail the check below.
    for (int i = 0; i < 5; ++i) {
        pass();
    }
    EXPECT_EQ(log_.commandTypes(), std::vector<uint32_t>{4});
    const std::vector<KXPlayerMsg> replies = drain(Q::Replies);
    // The handler was told to reply to commands, so a reply to an overtaken command would make
    // this more than one.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 4u);
    EXPECT_EQ(engine_->GetCommandQueue()->IsEmpty(), 1);
}

TEST_F(KxPlayerEngineTest, DestroyingTheEngineReleasesObjectsStillQueued) {
    // A command 8 (or 9) that is still queued when the engine goes destroys its object.
    fakes::Counter sources;
    fakes::Counter outputs;
    ASSERT_EQ(engine_->PostSetDataSource(new fakes::CountingDataSource(&sources), 0), 0);
    ASSERT_EQ(engine_->PostSetDataOut(new fakes::CountingDataOut(&outputs), 0, 0, 0, 0), 0);
    // No pass has run, so both objects are still in the command queue. Posting handed them to the
    // engine, and the test must not delete them itself.
    engine_.reset();
    EXPECT_EQ(sources.alive(), 0);
    EXPECT_EQ(outputs.alive(), 0);
    // Destroying the engine also goes through the handler, once for the outputs and once for the
    // programs.
    EXPECT_EQ(log_.closeOutputs, 1);
    EXPECT_EQ(log_.resetPrograms, 1);
}

TEST_F(KxPlayerEngineTest, CommandsWaitWhileOneRuns) {
    // A command waits while another runs; a stop chain with value 1 takes the next one.
    ASSERT_EQ(engine_->PostProgramCommand(5, -1, -1, -1, 1, 1, 0, nullptr, 0), 0);
    ASSERT_EQ(engine_->PostProgramCommand(5, -1, -1, -1, 1, 1, 0, nullptr, 0), 0);
    pass();
    ASSERT_EQ(log_.commandTypes().size(), 1u);
    // The recording handler leaves no command running by itself, so the test marks one as running
    // by hand.
    engine_->Data().current.type.store(2);  // the first start is running
    pass();
    pass();
    EXPECT_EQ(log_.commandTypes().size(), 1u);
    // Type 6 with value 0 still blocks the second start; the same type with value 1 lets it
    // through. Between the two checks just the value changes, so it alone decides.
    engine_->Data().current.type.store(6);
    engine_->Data().current.value = 0;
    pass();
    EXPECT_EQ(log_.commandTypes().size(), 1u);
    engine_->Data().current.value = 1;
    pass();
    EXPECT_EQ(log_.commandTypes().size(), 2u);
}

TEST_F(KxPlayerEngineTest, RoutingByTypeWord) {
    // Routing table: each row's message lands on the named queue, the handler, or nowhere.
    struct Row {
        // The destination is an int because it must also hold the two negative markers, which are
        // not queues. Neither marker matches a receiver, so such a row expects all the listed
        // queues to be empty.
        uint32_t id;
        Q from;
        int to;
    };
    const int kHandler = -1;
    const int kDropped = -2;
    // The domain number in the row comments starts at bit 17: 0x00020001 >> 17 is 1, 0x00060001 >>
    // 17 is 3 and 0x00080001 >> 17 is 4. High bits pick a worker directly, such as bit 26 in
    // 0x040e0049 for the render commands. The source queue matters too: that same word goes to
    // Replies when it comes from a render reply queue. 0x0001ffff has nothing set from bit 17 up
    // and goes to the handler.
    const Row rows[] = {
        {0x040e0049, Q::Commands, static_cast<int>(Q::RenderCommands)},
        {0x040e0049, Q::RenderReplies, static_cast<int>(Q::Replies)},
        {0x040e0042, Q::TranscodeRenderReplies, static_cast<int>(Q::Replies)},
        {0x800e0045, Q::Commands, static_cast<int>(Q::EncoderCommands)},
        {0x800e0045, Q::EncoderReplies, static_cast<int>(Q::Replies)},
        {0x011e0051, Q::Commands, static_cast<int>(Q::ReadCommands)},
        {0x011e0051, Q::ReadReplies, static_cast<int>(Q::Replies)},
        {0x08000005, Q::Commands, static_cast<int>(Q::RenderDemuxCommands)},
        {0x10000005, Q::RenderReplies, static_cast<int>(Q::OutputDemuxCommands)},
        {0x00020001, Q::Commands, static_cast<int>(Q::ReadCommands)},  // reply domain 1
        {0x00060001, Q::RenderReplies, kDropped},  // domain 3 from a domain-3 queue
        {0x000e0001, Q::Commands, kDropped},       // back to its own queue
        {0x00060001, Q::RenderDemuxReplies, static_cast<int>(Q::RenderCommands)},
        {0x00080001, Q::RenderDemuxReplies, kDropped},  // domain 4 from domain 4
        {2, Q::Commands, kHandler},
        {16, Q::RenderReplies, kHandler},
        {0x0001ffff, Q::OutputDemuxReplies, kHandler},
    };
    const Q receivers[] = {Q::ReadCommands,           Q::RenderCommands,  Q::RenderDemuxCommands,
                           Q::OutputDemuxCommands,    Q::EncoderCommands, Q::Replies,
                           Q::TranscodeRenderCommands};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << row.id << " from " << static_cast<int>(row.from));
        log_.commands.clear();
        log_.workerMessages.clear();
        // The four numbers after the type become arg, param, type and value, so 77 and 3 can be
        // recognised again at the receiver.
        ASSERT_EQ(engine_->Queue(row.from)->Post(row.id, 77, 1, 2, 3), 0);
        pass();
        // Holds for dropped rows as well: the message is taken from its queue even when it goes
        // nowhere.
        EXPECT_EQ(engine_->Queue(row.from)->IsEmpty(), 1);
        for (Q receiver : receivers) {
            // Each receiver is drained in every row, also where nothing is expected. This catches
            // a message delivered twice and keeps leftovers out of the next row.
            const std::vector<KXPlayerMsg> got = drain(receiver);
            if (static_cast<int>(receiver) == row.to) {
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0].id, row.id);
                EXPECT_EQ(got[0].arg, 77u);  // forwarded whole
                EXPECT_EQ(got[0].value, 3);
            } else {
                EXPECT_TRUE(got.empty()) << static_cast<int>(receiver);
            }
        }
        // The handler logs commands and worker messages in separate lists. The sum covers both, so
        // a row need not say which kind it is.
        const size_t handled = log_.commands.size() + log_.workerMessages.size();
        EXPECT_EQ(handled, row.to == kHandler ? 1u : 0u);
    }
}

TEST_F(KxPlayerEngineTest, PerProgramReceiversNeedTheWriteThreadToHoldTheirObjects) {
    // Bits 25 and 29 reach the queues of programs whose data out or muxer the writer holds.
    fakes::Counter objects;
    // All three programs get both pairs of queues. What differs between them is therefore just the
    // object held by the write thread, not whether a queue exists.
    for (int32_t id : {1, 2, 3}) {
        KXPlayerProgramRecord* record = engine_->GetProgram(id);
        engine_->MakeDataOutQueues(record);
        engine_->MakeMuxerQueues(record);
    }
    engine_->GetWriteThread().AddDataOut(1, new fakes::CountingDataOut(&objects));
    engine_->GetWriteThread().AddDataOut(3, new fakes::CountingDataOut(&objects));
    engine_->GetWriteThread().AddMux(2, new fakes::CountingMux(&objects));
    // 0x220e0007 has bits 25 and 29 both set, so one message must fan out to data outs and muxers:
    // programs 1 and 3 get it on the data out queue, program 2 on the muxer queue.
    ASSERT_EQ(engine_->GetCommandQueue()->Post(0x220e0007, 0, 0, 0, 0), 0);
    pass();
    // Counting drains the queue, so a second call for the same program and kind would give 0.
    auto count = [&](int32_t id, bool dataOut) {
        KXPlayerProgramRecord* record = engine_->FindProgram(id);
        return drainQueue(dataOut ? record->dataOutCommands.get() : record->muxerCommands.get())
            .size();
    };
    EXPECT_EQ(count(1, true), 1u);
    EXPECT_EQ(count(2, true), 0u);
    EXPECT_EQ(count(3, true), 1u);
    EXPECT_EQ(count(1, false), 0u);
    EXPECT_EQ(count(2, false), 1u);
    EXPECT_EQ(count(3, false), 0u);
    // The write thread was given raw pointers. Destroying the engine must free all three objects.
    engine_.reset();
    EXPECT_EQ(objects.alive(), 0);
}

TEST_F(KxPlayerEngineTest, IdleIgnoresRenderComponentQueueC) {
    // Idle ignores queue C, whose display replies alone reach the player.
    EXPECT_EQ(engine_->IsIdle(), 1);
    // Type 34 is the display reply that is passed on. Type 99 is there to show that another type
    // is taken from this queue without reaching the player.
    rc_[2].Post(34, 0, 5, 0, 0);
    rc_[2].Post(99, 0, 0, 0, 0);
    EXPECT_EQ(engine_->IsIdle(), 1);
    const Q engineBound[] = {
        Q::ReadReplies,    Q::RenderDemuxReplies, Q::OutputDemuxReplies,    Q::Commands,
        Q::EncoderReplies, Q::RenderReplies,      Q::TranscodeRenderReplies};
    for (Q queue : engineBound) {
        engine_->Queue(queue)->Post(16, 0, 0, 0, 0);
        EXPECT_EQ(engine_->IsIdle(), 0) << static_cast<int>(queue);
        // Cleared before the next round, so that each queue alone is shown to end the idle state.
        engine_->Queue(queue)->Clear();
    }
    KXPlayerProgramRecord* record = engine_->GetProgram(4);
    engine_->MakeDataOutQueues(record);
    // The reply queues of a program count as pending work too, although they belong to its record
    // and have no Q value.
    record->dataOutReplies->Post(16, 0, 0, 0, 0);
    EXPECT_EQ(engine_->IsIdle(), 0);
    record->dataOutReplies->Clear();
    // Two passes for the two messages waiting in queue C. One reply comes out, but the queue ends
    // up empty.
    pass();
    pass();
    const std::vector<KXPlayerMsg> replies = drain(Q::Replies);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 34u);
    EXPECT_EQ(replies[0].param, 5);
    EXPECT_EQ(rc_[2].IsEmpty(), 1);
}

TEST_F(KxPlayerEngineTest, TimersWaitAndCapacity) {
    // Timers: none waits forever, overdue gives 0, pending waits its period, a ninth is not armed.
    EXPECT_EQ(engine_->GetWaitTimeout(), -1);
    engine_->AddTimer(50, kKXTimerPeriodic, 60000);
    const int64_t pending = engine_->GetWaitTimeout();
    // A range and not an exact value, because some of the 60000 may have elapsed between arming
    // and asking.
    EXPECT_GT(pending, 0);
    EXPECT_LE(pending, 60000);
    engine_->AddTimer(51, kKXTimerOneShot, 0);
    EXPECT_EQ(engine_->GetWaitTimeout(), 0);
    // Kinds 52 to 57 add six timers to 50 and 51, which makes eight and fills the table. Kind 57
    // is active and 58 is turned away.
    for (int32_t kind = 52; kind < 58; ++kind) {
        engine_->AddTimer(kind, kKXTimerPeriodic, 1000);
    }
    EXPECT_EQ(engine_->IsTimerActive(57), 1);
    engine_->AddTimer(58, kKXTimerPeriodic, 1000);
    EXPECT_EQ(engine_->IsTimerActive(58), 0);
    // Removing the overdue timer does two things: the wait becomes positive again, and a slot
    // becomes free for kind 58.
    engine_->RemoveTimer(51);
    EXPECT_EQ(engine_->IsTimerActive(51), 0);
    EXPECT_GT(engine_->GetWaitTimeout(), 0);
    engine_->AddTimer(58, kKXTimerPeriodic, 1000);  // the freed slot takes it
    EXPECT_EQ(engine_->IsTimerActive(58), 1);
}

TEST_F(KxPlayerEngineTest, DueTimerWaitsForTheNextTimerPass) {
    // A timer due within 11 ms of the last timer pass fires only in the next one: the wait runs
    // until that pass (a wait of 0 spun the media thread meanwhile), and that pass fires it.
    constexpr int32_t kKind = 50;
    // The check needs both passes to fall within 11 ms, which a loaded machine may not manage.
    // Slow attempts are repeated up to 50 times, and the test fails if none was fast enough.
    bool measured = false;
    for (int attempt = 0; attempt < 50 && !measured; ++attempt) {
        // Read before the first pass, while the second reading comes after the last check. The
        // difference therefore covers the whole attempt and never understates it.
        const uint64_t before = KXWGetTickCount();
        pass();
        engine_->AddTimer(kKind, kKXTimerOneShot, 0);
        const int64_t wait = engine_->GetWaitTimeout();
        // This pass comes too soon after the previous one to be a timer pass, so the timer must
        // survive it although its period of 0 has already elapsed.
        pass();
        const bool held = engine_->IsTimerActive(kKind) == 1;
        const uint64_t asked = KXWGetTickCount();
        if (asked - before >= 11) {
            // A slow attempt ran past the pass: it tells nothing.
            engine_->RemoveTimer(kKind);
            continue;
        }
        measured = true;
        EXPECT_TRUE(held) << "fired before the next timer pass";
        // The lower limit allows for the time spent in the attempt. With before = 1000 and asked =
        // 1003 the wait must be at least 1000 + 11 - 1003 = 8, and at most 11.
        EXPECT_GE(wait, static_cast<int64_t>(before + 11 - asked));
        EXPECT_LE(wait, 11);
    }
    ASSERT_TRUE(measured) << "no attempt took less than 11 ms";
    // Polls without running a pass, so the wait reaches 0 through elapsed time alone and the timer
    // is still armed for the pass below.
    ASSERT_TRUE(eventually([&] { return engine_->GetWaitTimeout() == 0; }, 1000));
    pass();
    EXPECT_EQ(engine_->IsTimerActive(kKind), 0);
}

TEST_F(KxPlayerEngineTest, OneShotTimerFiresOnceAndPeriodicRestarts) {
    // Due timers fire in the pass; a one-shot becomes inactive, a periodic one is re-armed.
    fakes::Counter readers;
    auto* reader = new fakes::FakeSourceReader(&readers);
    // The reader needs a byte count that is not negative, since a negative one yields no report.
    // The report in the reply queue is how this test sees that the timer fired.
    reader->bytes = 10;
    engine_->GetReadThread().AttachSourceReader(reader);
    engine_->AddTimer(kKXTimerStatistics, kKXTimerOneShot, 0);
    pass();
    EXPECT_EQ(engine_->IsTimerActive(kKXTimerStatistics), 0);
    EXPECT_EQ(drain(Q::Replies).size(), 1u);
    pass();
    EXPECT_TRUE(drain(Q::Replies).empty());
    engine_->RemoveTimer(kKXTimerStatistics);
    engine_->AddTimer(kKXTimerStatistics, kKXTimerPeriodic, 0);
    // Resetting the time of the last timer pass makes the next pass a timer pass at once, without
    // waiting out the 11 ms.
    engine_->Data().lastTimerPass = 0;
    pass();
    // Still active after firing, unlike the one-shot above, while the single reply shows that it
    // fired once in this pass.
    EXPECT_EQ(engine_->IsTimerActive(kKXTimerStatistics), 1);
    EXPECT_EQ(drain(Q::Replies).size(), 1u);
    engine_.reset();
    EXPECT_EQ(readers.alive(), 0);
}

TEST_F(KxPlayerEngineTest, StatisticsReportLayout) {
    // The rate report's type and 24-byte payload, first report delta 0 and rate 0.
    engine_->ReportStatistics();
    EXPECT_TRUE(drain(Q::Replies).empty());
    fakes::Counter readers;
    auto* reader = new fakes::FakeSourceReader(&readers);
    reader->bytes = 1000;
    engine_->GetReadThread().AttachSourceReader(reader);
    engine_->ReportStatistics();
    std::vector<KXPlayerMsg> replies = drain(Q::Replies);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 16u);
    EXPECT_EQ(replies[0].param, 7);
    ASSERT_EQ(replies[0].length, 24);
    // The total is a big-endian 64-bit number: 1000 is 0x3E8, so the last two bytes are 0x03 and
    // 0xE8. The difference follows at offset 8 and the rate at offset 16.
    const uint8_t firstBytes[8] = {0, 0, 0, 0, 0, 0, 0x03, 0xE8};
    EXPECT_EQ(std::memcmp(replies[0].payload, firstBytes, 8), 0);
    double rate = -1;
    // A raw copy is enough here whatever the byte order, because 0.0 is eight zero bytes. The
    // later report is read through the buffer functions instead.
    std::memcpy(&rate, replies[0].payload + 16, 8);
    EXPECT_EQ(rate, 0.0);
    for (int i = 8; i < 16; ++i) {
        EXPECT_EQ(replies[0].payload[i], 0) << i;
    }
    // The second report is measured against the first: 3000 - 1000 gives the difference of 2000.
    // The rate depends on the real time between the two calls, so it is just checked for not being
    // negative.
    reader->bytes = 3000;
    engine_->ReportStatistics();
    replies = drain(Q::Replies);
    ASSERT_EQ(replies.size(), 1u);
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&replies[0], &in);
    EXPECT_EQ(KXWByteBufferGetU64BE(&in), 3000u);
    EXPECT_EQ(KXWByteBufferGetU64BE(&in), 2000u);
    EXPECT_GE(KXWByteBufferGetDouble(&in), 0.0);
    reader->bytes = -1;  // a negative count ends the report
    engine_->ReportStatistics();
    EXPECT_TRUE(drain(Q::Replies).empty());
    engine_.reset();
    EXPECT_EQ(readers.alive(), 0);
}

TEST_F(KxPlayerEngineTest, SourceReportsWaitWhileACommandRuns) {
    // Source reports wait while a command runs, hand back the render ring, or go during a stop.
    KXPlayerMsgQueue* replies = engine_->Queue(Q::ReadReplies);
    engine_->Data().current.type.store(5);
    // Message 13 is posted first but held back, and message 1 behind it is handled in the same
    // pass. Waiting reports therefore do not block the rest of the queue.
    replies->Post(13, 1, 2, 0, 0);
    replies->Post(1, 2, 0, 0, 0);
    pass();
    ASSERT_EQ(log_.workerMessages.size(), 1u);
    EXPECT_EQ(log_.workerMessages[0].second.id, 1u);
    EXPECT_EQ(log_.workerMessages[0].first, kKXDomainRead);
    EXPECT_EQ(replies->Count(), 1);
    // Once the read thread has acknowledged, nothing more is handled until the command ends.
    engine_->Data().current.doneMask.store(kKXWorkerRead);
    replies->Post(1, 3, 0, 0, 0);
    pass();
    EXPECT_EQ(log_.workerMessages.size(), 1u);
    // With no command running, two passes handle the two waiting messages in queue order: 13
    // first, then the later 1. Index 0 in the log is still the message from the first pass.
    engine_->Data().current.type.store(0);
    pass();
    pass();
    ASSERT_EQ(log_.workerMessages.size(), 3u);
    EXPECT_EQ(log_.workerMessages[1].second.id, 13u);

    // A start at a position: the ring goes back to the read thread (message 18).
    log_.workerMessages.clear();
    engine_->Data().current.type.store(3);
    // The acknowledgement bit has to be cleared again, since with it set the queue would not be
    // served while a command runs.
    engine_->Data().current.doneMask.store(0);
    engine_->Data().sourceContainerCode = 9;
    engine_->Data().workMode = 2;
    replies->Post(13, 0, 1, 0, 0);
    pass();
    EXPECT_TRUE(log_.workerMessages.empty());
    std::vector<KXPlayerMsg> commands = drain(Q::ReadCommands);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].id, 18u);
    EXPECT_EQ(commands[0].param, 8);
    EXPECT_EQ(commands[0].type, 4);
    EXPECT_EQ(commands[0].length, 40);  // with the second render ring
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&commands[0], &in);
    EXPECT_EQ(KXWByteBufferGetU32BE(&in), 1u);
    EXPECT_EQ(KXWByteBufferGetU32BE(&in), 0u);  // work mode 2: output id 0
    // The pending slot keeps the type and the sequence number of the message just sent. The number
    // equals the arg of that message, and the cast is needed because the two differ in signedness.
    EXPECT_EQ(engine_->Pending(KXPlayerPendingSlot::ReadStreamSetup).type, 18);
    EXPECT_EQ(
        static_cast<uint32_t>(engine_->Pending(KXPlayerPendingSlot::ReadStreamSetup).sequence),
        commands[0].arg);

    // A stop with value 0: removed unhandled.
    engine_->Data().current.type.store(4);
    engine_->Data().current.value = 0;
    // Unlike the case under command 5, the message does not stay queued: it disappears without
    // reaching the handler.
    replies->Post(13, 0, 2, 0, 0);
    pass();
    EXPECT_EQ(replies->IsEmpty(), 1);
    EXPECT_TRUE(log_.workerMessages.empty());
}

TEST_F(KxPlayerEngineTest, OutputFailuresWaitForCommandsThatCannotTakeThem) {
    // A data out's failure report waits while command 5 runs and is handled in a stop chain.
    KXPlayerProgramRecord* record = engine_->GetProgram(2);
    engine_->MakeDataOutQueues(record);
    engine_->MakeMuxerQueues(record);
    engine_->Data().current.type.store(5);
    // Both reports are queued before the pass. The muxer's goes through under command 5, so it is
    // the kind of report that is held back and not the program's queues as a whole.
    record->dataOutReplies->Post(13, 0, -5, 0, 0);
    record->muxerReplies->Post(9, 0, 0, 0, 0);
    pass();
    ASSERT_EQ(log_.workerMessages.size(), 1u);
    EXPECT_EQ(log_.workerMessages[0].first, kKXDomainMuxer);
    EXPECT_EQ(record->dataOutReplies->Count(), 1);
    // Under type 6 the held report is delivered with its param of -5 unchanged, so waiting loses
    // nothing.
    engine_->Data().current.type.store(6);
    pass();
    ASSERT_EQ(log_.workerMessages.size(), 2u);
    EXPECT_EQ(log_.workerMessages[1].first, kKXDomainDataOut);
    EXPECT_EQ(log_.workerMessages[1].second.param, -5);
}

TEST_F(KxPlayerEngineTest, ProgramLookupAndPresentationTimes) {
    // Program lookup rules and the presentation-time delegates, -1 for a program without record.
    EXPECT_EQ(engine_->FindProgram(-1), nullptr);
    EXPECT_EQ(engine_->GetRenderPTS(7), -1);
    // Setting a time for an unknown program must not create a record, which the count of 0
    // confirms.
    engine_->OnRenderPTS(7, 1234);
    EXPECT_EQ(engine_->GetProgramCount(), 0);
    // GetProgram creates a missing record, whereas FindProgram just looks. The record for -1 is
    // not found under -1 until its output flag is set, though FirstProgram returns it at once.
    KXPlayerProgramRecord* all = engine_->GetProgram(-1);
    EXPECT_EQ(engine_->FindProgram(-1), nullptr);
    EXPECT_EQ(engine_->FirstProgram(), all);
    all->flags |= kKXProgramHasOutput;
    EXPECT_EQ(engine_->FindProgram(-1), all);
    EXPECT_EQ(engine_->HasNoOutputPrograms(), 0);
    // With the flag cleared, a lookup of -1 passes over this record and gives program 7 once that
    // exists, although 7 has no flag set either.
    all->flags = 0;
    KXPlayerProgramRecord* seven = engine_->GetProgram(7);
    EXPECT_EQ(engine_->GetProgram(7), seven);
    EXPECT_EQ(engine_->FindProgram(-1), seven);
    EXPECT_EQ(seven->renderAudioCodec, -1);
    EXPECT_EQ(seven->targetVideoCodec, -1);
    EXPECT_EQ(seven->runState, 0);
    engine_->OnRenderPTS(7, 1234);
    EXPECT_EQ(engine_->GetRenderPTS(7), 1234);
    EXPECT_EQ(engine_->GetProgramRunState(7), 0);
    seven->runState = 1;
    EXPECT_EQ(engine_->GetProgramRunState(7), 1);
    // Asking for program 8 gives 0 and makes no record, so the count below stays at two: -1 and 7.
    EXPECT_EQ(engine_->GetProgramRunState(8), 0);
    EXPECT_EQ(engine_->GetProgramCount(), 2);
    EXPECT_EQ(engine_->HasNoOutputPrograms(), 1);
}

TEST_F(KxPlayerEngineTest, RenderPositionChangeWakesTheWriterOfAFeedingCache) {
    // A new presentation time for a program whose cache is fed wakes the idle write thread.
    fakes::Counter objects;
    auto* cache = new fakes::FakeStreamCache(&objects);
    auto* out = new fakes::CountingDataOut(&objects);
    engine_->GetProgram(3);
    engine_->GetReadThread().AddStreamCache(3, cache);
    cache->feeding = 1;
    engine_->GetWriteThread().AddDataOut(3, out);
    // The write thread runs on its own, so the test waits until it has found the data out idle.
    // Otherwise a step from starting up could be mistaken for the wake-up.
    ASSERT_TRUE(eventually([&] { return out->idleChecks.load() > 0; }));
    const int stepsWhileIdle = out->steps.load();
    // Nothing else gives the data out a reason to step, so a count above the one just saved comes
    // from this call.
    engine_->OnRenderPTS(3, 90000);
    EXPECT_EQ(engine_->GetRenderPTS(3), 90000);
    EXPECT_TRUE(eventually([&] { return out->steps.load() > stepsWhileIdle; }));
    engine_.reset();
    EXPECT_EQ(objects.alive(), 0);
}

TEST_F(KxPlayerEngineTest, EndOfRangeWatchStopsPastTheLastSegment) {
    // The end-of-range watch stops the source once the position passes the last finished segment.
    KXPlayerEngineData& data = engine_->Data();
    data.workMode = 2;
    // The second number is the end of the segment and the third tells whether it is done. If the
    // unfinished entry with 500 counted, the position of about 100 would not be past the end and
    // nothing would stop.
    data.endTable[0] = {1, 5, 1};
    data.endTable[1] = {2, 500, 0};  // not done: ignored
    engine_->GetProgram(0)->runState = 1;
    // The position is the reported one plus the time since it changed: 0 + 100 lies past the end
    // at 5. Further down, -200 + 100 is about -100, which is before it.
    data.positionChangeClock = KXWTime() - 100;
    data.reportedPosition = 0;
    engine_->OnTimer(kKXTimerEndOfRange);
    const std::vector<KXPlayerMsg> commands = drain(Q::ReadCommands);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].id, 4u);
    EXPECT_EQ(commands[0].param, 0);
    EXPECT_EQ(log_.stopChains, 1);
    EXPECT_EQ(data.current.type.load(), 6);
    EXPECT_EQ(data.current.value, 1);
    EXPECT_EQ(data.stopReason, 2);
    EXPECT_EQ(data.targetProgram, -1);

    // Busy engine or position before the end: nothing.
    engine_->OnTimer(kKXTimerEndOfRange);
    EXPECT_TRUE(drain(Q::ReadCommands).empty());
    // Frees the engine again, so that in the next call the position is what prevents the stop.
    data.current.type.store(0);
    data.reportedPosition = -200;
    engine_->OnTimer(kKXTimerEndOfRange);
    EXPECT_TRUE(drain(Q::ReadCommands).empty());

    // No started program: the clock follows the wall clock and nothing stops.
    engine_->GetProgram(0)->runState = 2;
    data.positionChangeClock = 1;
    engine_->OnTimer(kKXTimerEndOfRange);
    // The clock was set to 1 and must have been moved to the present. The one unit of slack covers
    // the time passing between the call and this check.
    EXPECT_GE(data.positionChangeClock, KXWTime() - 1);
    EXPECT_EQ(log_.stopChains, 1);
}

TEST_F(KxPlayerEngineTest, MarkerWaitTimerReleasesAWaitingDemultiplexer) {
    // The marker wait limit releases a demultiplexer that still waits for its marker.
    fakes::Counter demuxes;
    auto* demux = new fakes::FakeDemux(&demuxes);
    engine_->GetReadThread().AttachStreamDemux(demux);
    // The demultiplexer is not waiting yet, so the timer must leave it alone.
    engine_->OnTimer(kKXTimerMarkerWait);
    EXPECT_EQ(demux->stopped.load(), 0);
    demux->waiting = 1;
    engine_->OnTimer(kKXTimerMarkerWait);
    EXPECT_EQ(demux->stopped.load(), 1);
    EXPECT_EQ(demux->waiting.load(), 0);
    engine_.reset();
    EXPECT_EQ(demuxes.alive(), 0);
}

TEST_F(KxPlayerEngineTest, ClearQueuesSparesCommandsAndReplies) {
    // ClearQueues empties every queue but commands and replies, releasing objects in transit.
    fakes::Counter sources;
    KXPlayerMsg msg;
    // Built by hand because the message goes straight to a worker queue, which the engine's own
    // posting call for data sources does not do. The payload is the object's address as a 64-bit
    // number, so the queued message is the sole holder of the object.
    KXPlayerMsgInit(&msg, 8, 0, 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    KXWByteBufferPutU64BE(
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(new fakes::CountingDataSource(&sources))),
        &out);
    KXPlayerMsgEndPayload(&msg, &out);
    ASSERT_EQ(engine_->Queue(Q::ReadCommands)->Put(&msg), 0);
    // Along with the message above, this fills one queue of each kind: the engine's own, a render
    // component's and a program's.
    engine_->Queue(Q::RenderReplies)->Post(3, 0, 0, 0, 0);
    engine_->GetCommandQueue()->Post(2, 0, 0, 0, 0);
    engine_->GetReplyQueue()->Post(2, 0, 0, 0, 0);
    rc_[0].Post(15, 0, 0, 0, 0);
    KXPlayerProgramRecord* record = engine_->GetProgram(1);
    engine_->MakeMuxerQueues(record);
    record->muxerCommands->Post(3, 0, 0, 0, 0);
    engine_->ClearQueues();
    // Emptying the queue is not enough: the object named in the payload must be destroyed with its
    // message.
    EXPECT_EQ(sources.alive(), 0);
    EXPECT_EQ(engine_->Queue(Q::ReadCommands)->IsEmpty(), 1);
    EXPECT_EQ(engine_->Queue(Q::RenderReplies)->IsEmpty(), 1);
    EXPECT_EQ(rc_[0].IsEmpty(), 1);
    EXPECT_EQ(record->muxerCommands->IsEmpty(), 1);
    EXPECT_EQ(engine_->GetCommandQueue()->Count(), 1);
    EXPECT_EQ(engine_->GetReplyQueue()->Count(), 1);
}

TEST_F(KxPlayerEngineTest, PostingLayouts) {
    // The posting operations write the header words and payload fields in the readers' order.
    const KXPlayerAudioFormat audio = {200, 8000, 1, 16};
    const KXPlayerVideoFormat video = {100, 1280, 720};
    ASSERT_EQ(engine_->PostOutputFormat(&audio, &video), 0);
    ASSERT_EQ(engine_->PostOutputFormat(nullptr, nullptr), 0);
    ASSERT_EQ(engine_->PostOpenOutput("file:///rec/a", 3, 2, 1), 0);
    ASSERT_EQ(engine_->PostSnapshot("/shots/p.jpg", 4, 5000, 9), 0);
    ASSERT_EQ(engine_->PostProgramCommand(5, 1000, 2000, 7, 2, 1, 1,
                                          reinterpret_cast<const uint8_t*>("abc"), 3),
              0);
    std::vector<KXPlayerMsg> commands = drain(Q::Commands);
    ASSERT_EQ(commands.size(), 5u);

    KXWByteBuffer in;
    EXPECT_EQ(commands[0].id, 14u);
    EXPECT_EQ(commands[0].param, 2 | 4 | 0x20);
    KXPlayerMsgReadPayload(&commands[0], &in);
    // The payload mixes the two structures: the first audio field, the three video fields, then
    // the remaining audio fields with 1 ahead of 8000. A reader that takes them in structure order
    // would get them wrong.
    const uint32_t format[] = {200, 100, 1280, 720, 1, 8000, 16};
    for (uint32_t field : format) {
        EXPECT_EQ(KXWByteBufferGetU32BE(&in), field);
    }
    EXPECT_EQ(KXWByteBufferRemaining(&in), 0);
    // Without formats the param keeps just 2 and loses 4 and 0x20, and the payload shrinks to two
    // words with all bits set.
    EXPECT_EQ(commands[1].param, 2);
    EXPECT_EQ(commands[1].length, 8);
    KXPlayerMsgReadPayload(&commands[1], &in);
    EXPECT_EQ(KXWByteBufferGetU32BE(&in), 0xFFFFFFFFu);
    EXPECT_EQ(KXWByteBufferGetU32BE(&in), 0xFFFFFFFFu);

    EXPECT_EQ(commands[2].id, 1u);
    EXPECT_EQ(commands[2].param, 2);
    EXPECT_EQ(commands[2].type, 3);
    // The second number of the call is appended to the URL as its format. The payload can be
    // compared as a C string, so it holds the closing zero; 22 characters give a length of 22 + 5
    // = 27.
    EXPECT_STREQ(reinterpret_cast<const char*>(commands[2].payload), "file:///rec/a?format=2");
    EXPECT_EQ(commands[2].length, static_cast<int32_t>(std::strlen("file:///rec/a?format=2")) + 5);

    EXPECT_EQ(commands[3].param, 4);
    EXPECT_EQ(commands[3].type, 4);
    EXPECT_EQ(commands[3].value, 5000);
    EXPECT_EQ(commands[3].length, static_cast<int32_t>(std::strlen("/shots/p.jpg")) + 5);

    EXPECT_EQ(commands[4].id, 3u);
    EXPECT_EQ(commands[4].param, 5);
    // The fixed part is two 64-bit and five 32-bit fields, 16 + 20 = 36 bytes. The last of them is
    // the length of the 3 bytes that follow.
    EXPECT_EQ(commands[4].length, 36 + 3);
    KXPlayerMsgReadPayload(&commands[4], &in);
    EXPECT_EQ(KXWByteBufferGetU64BE(&in), 1000u);
    EXPECT_EQ(KXWByteBufferGetU64BE(&in), 2000u);
    const uint32_t fields[] = {7, 2, 1, 1, 3};
    for (uint32_t field : fields) {
        EXPECT_EQ(KXWByteBufferGetU32BE(&in), field);
    }
    // The trailing bytes are compared by length, as their end is given by the field before them
    // and not by a zero.
    EXPECT_EQ(std::memcmp(KXWByteBufferCurrent(&in), "abc", 3), 0);

    // Sequence numbers are fresh for every post.
    EXPECT_NE(commands[0].arg, commands[1].arg);

    // A URL that does not fit the payload is refused.
    std::string longUrl(600, 'u');
    // The refusal shows in the return value, and the empty queue below proves that no shortened
    // URL was posted.
    EXPECT_EQ(engine_->PostOpenURL(longUrl.c_str(), 1), -1);
    EXPECT_TRUE(drain(Q::Commands).empty());
}

TEST_F(KxPlayerEngineTest, DirectPostsGoToTheWorkerQueues) {
    // Direct posts land on the worker queues; the source stop carries eight characters and a zero.
    ASSERT_EQ(engine_->PostRenderSpeed(2, 1), 0);
    ASSERT_EQ(engine_->PostRenderFlush(), 0);
    ASSERT_EQ(engine_->PostTranscodeDecodeMode(3), 0);
    ASSERT_EQ(engine_->PostSourceStop(5, "0123456789"), 0);
    const std::vector<KXPlayerMsg> render = drain(Q::RenderCommands);
    ASSERT_EQ(render.size(), 2u);
    EXPECT_EQ(render[0].id, 32u);
    EXPECT_EQ(render[0].param, 2);
    EXPECT_EQ(render[0].type, 1);
    EXPECT_EQ(render[1].id, 17u);
    const std::vector<KXPlayerMsg> transcode = drain(Q::TranscodeRenderCommands);
    ASSERT_EQ(transcode.size(), 1u);
    // The routing test sends this same type word from the command queue to the render commands.
    // Posted directly, it lands on the transcode render queue instead.
    EXPECT_EQ(transcode[0].id, 0x040e0049u);
    EXPECT_EQ(transcode[0].param, 3);
    const std::vector<KXPlayerMsg> read = drain(Q::ReadCommands);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, 20u);
    // Ten characters go in, and eight plus the zero make nine bytes; the rest is cut off without
    // an error.
    EXPECT_EQ(read[0].length, 9);
    EXPECT_STREQ(reinterpret_cast<const char*>(read[0].payload), "01234567");
    EXPECT_TRUE(drain(Q::Commands).empty());
}

TEST_F(KxPlayerEngineTest, OutputStagesGoThroughTheHandler) {
    // Output stages are made by the handler; the render adapter needs a render engine.
    fakes::FakeRenderComponent component;
    // Order matters: no output stage exists yet, so there is no render engine to take the adapter
    // and the call fails. After stage 0 has been made, the same call succeeds.
    EXPECT_EQ(engine_->SetRenderAdapter(&component), -1);
    EXPECT_EQ(engine_->CreateOutputStage(0), 0);
    ASSERT_NE(engine_->GetRenderEngine(), nullptr);
    EXPECT_EQ(engine_->SetRenderAdapter(&component), 0);
    EXPECT_EQ(static_cast<fakes::EchoRenderEngine*>(engine_->GetRenderEngine())->adapter,
              &component);
    // Destroyed explicitly, so that the count in the log can be read and the engine is gone before
    // the local component is.
    engine_.reset();
    EXPECT_EQ(log_.renderEngines.alive(), 0);
    EXPECT_EQ(log_.stages, std::vector<int32_t>{0});
}

TEST(KxPlayerEngineNoHandlerTest, CommandsAreTakenAndDropped) {
    // Without a handler commands are taken and dropped with their objects; no stage is made.
    KXPlayerEngine engine;
    fakes::Counter sources;
    engine.PostSetDataSource(new fakes::CountingDataSource(&sources), 0);
    engine.PostWorkMode(1);
    int more = 0;
    // Each call takes one of the two commands, and this also shows that Run works on an engine
    // that was given no render component queues.
    engine.Run(&more);
    engine.Run(&more);
    EXPECT_EQ(engine.GetCommandQueue()->IsEmpty(), 1);
    EXPECT_EQ(engine.GetReplyQueue()->IsEmpty(), 1);
    // Nobody takes the data source over, so the engine releases it with the command.
    EXPECT_EQ(sources.alive(), 0);
    // The result is 0 although nothing was made, so a caller has to look at the render engine
    // pointer to know whether there is a stage.
    EXPECT_EQ(engine.CreateOutputStage(0), 0);
    EXPECT_EQ(engine.GetRenderEngine(), nullptr);
}

}  // namespace
