/*
 * Checks, with a real write thread, that committing a frame to an output's packet queue is enough
 * to wake that thread. Fake parts are installed through the makers table, the render side is built
 * from two messages, and then one output is opened with no source attached. The test thread
 * produces 300 frames while the write thread pops them, and the fake output's atomic counter shows
 * how far it got. Teardown closes the outputs before the programs and the engine go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "output_setup_fakes.h"
#include "player/engine/kxplayerenginecommands.h"
#include "player/engine/kxplayeroutputsetup.h"
#include "player_fakes.h"
#include "util/container/mbuffer.h"

namespace {

using setupfakes::registry;

fakes::Counter gReaders;
KXPlayerSourceReader* makeReader() {
    return new fakes::FakeSourceReader(&gReaders);
}
// Filled by position, so the entries must follow the field order of KXPlayerMakers. It is static
// because its address is passed to KXPlayerSetMakers.
const KXPlayerMakers kMakers = {&makeReader,
                                &setupfakes::makeDemux,
                                &setupfakes::makeMux,
                                &setupfakes::makeDataOut,
                                &setupfakes::makeRender,
                                &setupfakes::makeEncoder,
                                &setupfakes::makeCache,
                                nullptr,
                                nullptr};

KXPlayerMsg makeMsg(uint32_t id, int32_t param, int32_t type,
                    std::initializer_list<uint32_t> words) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, 0, param, type, 0);
    KXWByteBuffer out;
    // The words are written between Begin and End, each big-endian: {1, 200, 100} gives 12 bytes,
    // with 200 as 00 00 00 C8.
    KXPlayerMsgBeginPayload(&msg, &out);
    for (uint32_t word : words) {
        KXWByteBufferPutU32BE(word, &out);
    }
    KXPlayerMsgEndPayload(&msg, &out);
    return msg;
}

TEST(KxPlayerOutputSetupConcurrencyTest, OutputQueueCommitsWakeTheSleepingWriteThread) {
    // The write thread sleeps without a time-out while its output is idle: only the commit
    // wake of the output packet queue lets every frame through.
    KXPlayerSetMakers(&kMakers);
    // The registry is shared, so it is emptied first; otherwise the count of one output and index
    // 0 below could refer to an earlier test's objects.
    registry().clear();
    auto engine = std::make_unique<KXPlayerEngine>();
    auto setup = std::make_unique<KXPlayerEngineOutputSetup>();
    // Ownership moves into the command handler on the next line, so this plain pointer is valid
    // only while the engine keeps that handler.
    KXPlayerEngineOutputSetup* raw = setup.get();
    engine->SetCommandHandler(std::make_unique<KXPlayerEngineCommands>(std::move(setup)));

    // The render side is built while the read thread steps its reader and demultiplexer.
    auto* reader = new fakes::FakeSourceReader(&gReaders);
    engine->GetReadThread().AttachSourceReader(reader);
    engine->SetRenderEngine(new setupfakes::RecRender());
    engine->Data().workMode = 2;
    raw->OnStreamInfoRender(engine.get(), makeMsg(14, 0x03, 0, {1, 200, 100}));
    raw->OnProgramsRender(engine.get(), makeMsg(15, 0, 0, {1, 0}));
    ASSERT_NE(engine->GetReadThread().GetRenderDemux(), nullptr);

    // An RTSP output without a source: the data out takes the packet queues directly.
    engine->GetReadThread().DetachSourceReader();
    ASSERT_EQ(raw->OpenOutputURL(engine.get(), "rtsp://127.0.0.1/live", 1, 0), 0);
    ASSERT_EQ(registry().dataOuts.size(), 1u);
    setupfakes::RecDataOut* out = registry().dataOuts[0];
    KXPlayerProgramRecord* record = engine->FindProgram(1);
    ASSERT_NE(record, nullptr);
    MBUFFER* queue = record->outputVideoPackets;
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(out->direct.load(), queue);
    // The frames below prove something only if the output reads this very queue and its commits
    // signal the event the write thread sleeps on.
    ASSERT_EQ(queue->commitEvent, engine->GetWriteThread().GetWakeEvent());

    constexpr int kFrames = 300;
    const uint8_t frame[64] = {1, 2, 3};
    // Both loops share this deadline, so a lost wake-up ends in a failed count after 20 seconds
    // and not in a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int written = 0;
    while (written < kFrames && std::chrono::steady_clock::now() < deadline) {
        if (MBUFFERWriteFrame(frame, sizeof(frame), queue) == 0) {
            ++written;
        } else {
            // A refused frame is not counted; the pause gives the consumer time to make room
            // before the same frame is tried again.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Now and then let the consumer drain completely, so that it goes to sleep.
        if (written % 50 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    while (out->popped.load() < kFrames && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Two checks tell the failures apart: a low first count means the producer was stuck, a low
    // second one that frames were queued but not popped.
    EXPECT_EQ(written, kFrames);
    EXPECT_EQ(out->popped.load(), kFrames);

    // The outputs close first, which must leave the write thread stopped before the programs and
    // their queues are reset.
    raw->CloseOutputs(engine.get(), -1);
    EXPECT_FALSE(engine->GetWriteThread().IsRunning());
    raw->ResetPrograms(engine.get());
    EXPECT_EQ(engine->GetReadThread().GetRenderDemux(), nullptr);
    engine.reset();
    // The makers are cleared only after the engine is gone, so later tests do not inherit the
    // fakes.
    KXPlayerSetMakers(nullptr);
}

}  // namespace
