#include "player/engine/kxplayerworkthreads.h"

#include <gtest/gtest.h>

#include "player/engine/kxplayerreadthread.h"
#include "player_fakes.h"
#include "util/base/kxwclock.h"
#include "support/eventually.h"

namespace {

using testenv::eventually;

// Stops and joins a worker at the end of a test, as the engine does before destroying it.
template <typename Worker>
void finish(Worker& worker) {
    worker.Stop();
    ASSERT_EQ(worker.Join(), 0);
}

TEST(KxPlayerReadThreadTest, AttachingStartsTheThreadAndSetsThePollingWait) {
    // An attached demultiplexer starts the read thread, is stepped and makes the wait 100 ms.
    fakes::Counter objects;
    KXPlayerReadThread thread;
    EXPECT_EQ(thread.GetWaitTimeout(), -1);
    EXPECT_EQ(thread.IsRunning(), 0);
    EXPECT_EQ(thread.IsIdle(), 1);
    auto* demux = new fakes::FakeDemux(&objects);
    thread.AttachStreamDemux(demux);
    EXPECT_EQ(thread.IsRunning(), 1);
    EXPECT_EQ(thread.GetWaitTimeout(), 100);
    EXPECT_TRUE(eventually([&] { return demux->steps.load() > 0; }));
    char name[64];
    thread.GetThreadName(name, sizeof(name));
    EXPECT_EQ(std::string(name).rfind("readThread[", 0), 0u);
    finish(thread);
    thread.DetachStreamDemux();
    EXPECT_EQ(objects.alive(), 0);
    EXPECT_EQ(thread.GetWaitTimeout(), -1);
}

TEST(KxPlayerReadThreadTest, SourceReaderCachesAndTheirOwnership) {
    // Reader wake event, cache lookup, reset and removal, with every object destroyed once.
    fakes::Counter objects;
    KXPlayerReadThread thread;
    EXPECT_EQ(thread.FindStreamCache(-1), nullptr);
    int64_t bytes = 0;
    EXPECT_EQ(thread.GetReceivedBytes(&bytes), -1);
    auto* reader = new fakes::FakeSourceReader(&objects);
    reader->bytes = 4096;
    thread.AttachSourceReader(reader);
    EXPECT_EQ(reader->wake, thread.GetWakeEvent());
    EXPECT_EQ(thread.HasSourceReader(), 1);
    ASSERT_EQ(thread.GetReceivedBytes(&bytes), 0);
    EXPECT_EQ(bytes, 4096);
    auto* cache3 = new fakes::FakeStreamCache(&objects);
    auto* cache7 = new fakes::FakeStreamCache(&objects);
    thread.AddStreamCache(7, cache7);
    thread.AddStreamCache(3, cache3);
    EXPECT_EQ(thread.FindStreamCache(-1), cache3);
    EXPECT_EQ(thread.FindStreamCache(7), cache7);
    EXPECT_EQ(thread.FindStreamCache(5), nullptr);
    thread.ResetStreamCaches(0);
    EXPECT_EQ(cache3->lastReset, 0);
    EXPECT_EQ(cache7->lastReset, 0);
    EXPECT_TRUE(eventually([&] { return cache7->steps.load() > 0 && reader->steps.load() > 0; }));
    thread.RemoveStreamCache(5);
    EXPECT_EQ(thread.StreamCacheCount(), 2);
    thread.RemoveStreamCache(7);
    EXPECT_EQ(thread.StreamCacheCount(), 1);
    EXPECT_EQ(thread.FindStreamCache(7), nullptr);
    finish(thread);
    thread.DetachSourceReader();
    EXPECT_EQ(thread.HasSourceReader(), 0);
    thread.RemoveAllStreamCaches();
    EXPECT_EQ(objects.alive(), 0);
}

TEST(KxPlayerReadThreadTest, DestructorReleasesEverythingAttached) {
    // Objects still attached when the read thread goes are destroyed with it.
    fakes::Counter objects;
    {
        KXPlayerReadThread thread;
        thread.AttachSourceReader(new fakes::FakeSourceReader(&objects));
        thread.AttachFileDemux(new fakes::FakeDemux(&objects));
        thread.AttachStreamDemux(new fakes::FakeDemux(&objects));
        thread.AddStreamCache(1, new fakes::FakeStreamCache(&objects));
        thread.AddStreamCache(1, new fakes::FakeStreamCache(&objects));  // replaces the first
        EXPECT_EQ(objects.alive(), 4);
        finish(thread);
    }
    EXPECT_EQ(objects.made.load(), 5);
    EXPECT_EQ(objects.alive(), 0);
}

TEST(KxPlayerWriteThreadTest, ProgramsKeepTheirOwnMuxersAndOutputs) {
    // Per-program muxers and outputs: removal keeps others, assigning -1 keeps one entry.
    fakes::Counter objects;
    KXPlayerWriteThread thread;
    EXPECT_EQ(thread.IsIdle(), 1);
    EXPECT_EQ(thread.GetWaitTimeout(), -1);
    auto* mux1 = new fakes::CountingMux(&objects);
    auto* mux2 = new fakes::CountingMux(&objects);
    thread.AddMux(1, mux1);
    thread.AddMux(2, mux2);
    thread.RemoveMux(1);
    EXPECT_EQ(thread.FindMux(1), nullptr);
    EXPECT_EQ(thread.FindMux(2), mux2);
    EXPECT_EQ(thread.FindMux(-1), mux2);
    auto* out = new fakes::CountingDataOut(&objects);
    thread.AddDataOut(-1, out);
    EXPECT_EQ(out->wake, thread.GetWakeEvent());
    thread.AssignPending(4);
    EXPECT_EQ(thread.FindDataOut(4), out);
    thread.AssignPending(4);
    EXPECT_EQ(thread.FindDataOut(4), out);
    EXPECT_EQ(thread.FindDataOut(-1), out);  // the first entry
    // Held under the program's own id only: -1 is an id here, not "any".
    EXPECT_TRUE(thread.HoldsDataOut(4));
    EXPECT_FALSE(thread.HoldsDataOut(-1));
    EXPECT_TRUE(thread.HoldsMux(2));
    EXPECT_FALSE(thread.HoldsMux(-1));
    EXPECT_FALSE(thread.HoldsMux(1));
    EXPECT_TRUE(eventually([&] { return mux2->steps.load() > 0 && out->steps.load() > 0; }));
    EXPECT_EQ(objects.alive(), 2);
    finish(thread);
    thread.RemoveDataOut(-1);
    thread.RemoveMux(-1);
    EXPECT_EQ(objects.alive(), 0);
}

TEST(KxPlayerTranscodeThreadTest, AttachMarksTheRenderEngineTranscodeDriven) {
    // An attached render engine is marked transcode driven, stepped, and destroyed on detach.
    fakes::Counter objects;
    KXPlayerEngine engine;
    KXPlayerTranscodeThread thread;
    EXPECT_EQ(thread.IsIdle(), 1);
    char name[64];
    thread.GetThreadName(name, sizeof(name));
    EXPECT_EQ(std::string(name).rfind("TranscodeThread[", 0), 0u);
    auto* render = new fakes::EchoRenderEngine(&engine, &objects);
    // A transcode-driven render engine's commands wake the transcode thread.
    engine.Queue(KXPlayerEngineQueue::RenderCommands)->SetEvents(thread.GetWakeEvent(), nullptr);
    thread.AttachRenderEngine(render);
    EXPECT_EQ(render->transcodeDriven, 1);
    EXPECT_EQ(thread.GetRenderEngine(), render);
    engine.Queue(KXPlayerEngineQueue::RenderCommands)->Post(0x040e0049, 1, 0, 0, 0);
    // The transcode thread steps the render engine, which echoes the command.
    EXPECT_TRUE(eventually([&] { return render->echoed.load() == 1; }));
    finish(thread);
    thread.DetachRenderEngine();
    EXPECT_EQ(thread.GetRenderEngine(), nullptr);
    EXPECT_EQ(objects.alive(), 0);
}

}  // namespace
