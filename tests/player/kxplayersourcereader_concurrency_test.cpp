// The source reader on the read thread while the engine's side attaches and detaches it, drains
// its ring and replies and asks it questions: every byte arrives once and in order, nothing is
// touched after a detach (ThreadSanitizer and AddressSanitizer watch).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "player/engine/kxplayerreadthread.h"
#include "player/io/kxplayerdatasourcechar.h"
#include "source_fixtures.h"
#include "support/eventually.h"

using namespace sourcefx;

TEST(KXPlayerSourceReaderConcurrency, AttachAndDetachDuringSteps) {
    Bytes block(300000);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    KXPlayerReadThread thread;
    std::atomic<bool> stop{false};
    // The engine's statistics ask the read thread about its reader from another thread.
    std::thread asker([&] {
        while (!stop.load()) {
            int64_t bytes = 0;
            thread.GetReceivedBytes(&bytes);
            thread.SourceNeedsDemux();
            thread.SourceHasCodecInfo();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        ReaderRig rig;
        Ring ring(65536);
        auto* source = new KXPlayerDataSourceChar(kKXMediaTs);
        source->SetBuffer(block.data(), static_cast<int64_t>(block.size()));
        rig.postSource(source);
        rig.postOutputs({{0, &ring.ring, nullptr, nullptr}});
        rig.postStart(-1, 0);
        // The thread gets a reader of its own on the rig's queues (the rig's stays unused), so
        // that a detach destroys the thread's reader and the source it adopted.
        auto* owned = new KXPlayerSourceReader();
        owned->SetQueues(&rig.commands, &rig.replies);
        thread.AttachSourceReader(owned);
        Bytes got;
        bool ended = false;
        const bool done = testenv::eventually([&] {
            const Bytes part = ring.drain();
            got.insert(got.end(), part.begin(), part.end());
            KXPlayerMsg msg;
            while (rig.replies.Take(&msg) == 0) {
                ended = ended || (msg.id == kKXReaderEventEnd && msg.param == 1);
            }
            // Detach part-way in every other round: the step in flight finishes first.
            return ended || (round % 2 == 1 && got.size() > 100000);
        });
        ASSERT_TRUE(done) << round;
        thread.DetachSourceReader();
        const Bytes rest = ring.drain();
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_LE(got.size(), block.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), block.begin())) << round;
        if (round % 2 == 0) {
            EXPECT_EQ(got.size(), block.size()) << round;
        }
    }
    stop.store(true);
    asker.join();
    thread.Stop();
    ASSERT_EQ(thread.Join(), 0);
}
