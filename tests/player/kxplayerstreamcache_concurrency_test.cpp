#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstdint>
#include <thread>
#include <vector>

#include "player/codec/kxplayermuxmpegts.h"
#include "player/engine/kxplayerptsdelegate.h"
#include "player/engine/kxplayerstreamcache.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwmutex.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// The stream cache between its three threads as the engine runs it: a source writes the
// program's queues, the read thread feeds the cache, the write thread's TS muxer switches it to
// pass-through, drains it and goes on with the live queues, and the command loop turns caching
// on and off. Run under ThreadSanitizer too.
namespace {

using Bytes = std::vector<uint8_t>;

class MovingPts : public KXPlayerCachePTSDelegate {
public:
    int64_t GetRenderPTS(int32_t) override { return pts.load(); }
    std::atomic<int64_t> pts{-1};
};

void pushFrame(MBUFFER* q, uint8_t nal, int64_t ts, uint32_t flags, const std::atomic<bool>& run) {
    Bytes b = {0, 0, 0, 1, nal};
    b.resize(nal == 0x65 ? 4000 : 600, 0x33);
    MBUFFERFrameInfo info{static_cast<int32_t>(b.size()), flags, ts, -1, 0};
    while (run && MBUFFERWriteWithInfo(b.data(), static_cast<int32_t>(b.size()), &info, q) != 0) {
        KXWSleep(1);
    }
}

}  // namespace

TEST(StreamCacheConcurrency, FeedPassThroughAndLiveAcrossThreads) {
    MBUFFER video{};
    MBUFFER audio{};
    MBUFFERInit(nullptr, 1 << 21, &video);
    MBUFFERInit(nullptr, 1 << 18, &audio);
    MBUFFERSYS ring{};
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
    MovingPts pts;
    KXWMutex readLock = nullptr;
    KXWMutexCreate(&readLock);

    auto cache = std::make_unique<KXPlayerStreamCache>();
    cache->SetProgram(1);
    cache->SetEnabled(1);
    cache->SetFollowRender(1);
    cache->SetPtsDelegate(&pts);
    cache->SetCodecs(100, 200);
    cache->SetSources(&video, &audio);
    cache->StartFeeding();
    std::atomic<bool> run{true};
    std::atomic<int64_t> written{0};
    // 1: a recording runs (the write thread makes its muxer); 2: it stops (the write thread lets
    // the muxer go and answers with 0), as the engine's output set-up and tear-down do.
    std::atomic<int> phase{0};
    std::atomic<int> recordings{0};
    std::thread source([&] {
        // Paced, so that the player's presented position keeps moving through every round.
        for (int64_t frame = 0; run; ++frame) {
            const int64_t ts = frame * 3600;
            if (frame % 25 == 0) {
                pushFrame(&video, 0x67, ts, 1u << 29, run);
                pushFrame(&video, 0x68, ts, 1u << 29, run);
                pushFrame(&video, 0x65, ts, 1u << 28, run);
            } else {
                pushFrame(&video, 0x41, ts, 0, run);
            }
            pushFrame(&audio, 0xAA, ts + 100, 1u << 28, run);
            pushFrame(&audio, 0xAA, ts + 1900, 1u << 28, run);
            pts.pts.store(ts > 90000 ? ts - 45000 : -1);
            KXWSleep(1);
        }
    });
    std::thread reader([&] {
        while (run) {
            KXWMutexGuard guard(&readLock);
            cache->Process();
        }
    });
    std::thread writer([&] {
        std::unique_ptr<KXPlayerMuxMPEGTS> mux;
        while (run) {
            if (phase == 1 && mux == nullptr) {
                mux = std::make_unique<KXPlayerMuxMPEGTS>();
                mux->SetStreamCache(cache.get());
                mux->SetOutputBuffer(&ring);
                mux->SetInputQueues(&video, &audio);
                mux->SetDriven(1);
                mux->SetCodecs(200, 100);
                mux->Start();
                mux->SetEnabled(1);
            } else if (phase == 2 && mux != nullptr) {
                recordings += mux->HasWritten();
                mux.reset();
                phase = 0;
            }
            if (mux != nullptr) {
                int work = 0;
                mux->Process(&work);
            }
            const int32_t n = MBUFFERSYSBufferDataSize(&ring);
            if (n > 0) {
                MBUFFERSYSBufferSkip(n, &ring);
                written += n;
            }
            KXWSleep(0);
        }
    });
    // The command loop: a recording starts, runs and stops, three times.
    for (int round = 0; round < 3; ++round) {
        KXWSleep(150);
        phase = 1;
        KXWSleep(300);
        phase = 2;
        while (phase != 0) {
            KXWSleep(1);
        }
        KXWMutexGuard guard(&readLock);
        cache->SetCaching(0);
    }
    run = false;
    source.join();
    reader.join();
    writer.join();
    EXPECT_GT(written.load(), 188 * 100);
    EXPECT_EQ(recordings.load(), 3);

    cache->Destroy();
    cache.reset();
    KXWMutexDestroy(&readLock);
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    MBUFFERSYSBufferReset(1, &ring);
}
