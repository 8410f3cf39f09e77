// The cloud-storage data source writing frames on the read thread while the render engine reads
// the clock rate of the same queues on its own thread, as a program does when it times the
// pictures. Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "streamservice/zorvacloudstoragedatasource.h"
#include "player/engine/kxplayerprogram.h"
#include "util/container/mbuffer.h"

namespace {

constexpr int kMicroseconds = 1000000;
constexpr int kFrames = 2000;

TEST(ZorvaCloudStorageDataSourceConcurrency, RenderReadsClockRateWhileFramesAreWritten) {
    MBUFFER video{};
    MBUFFER audio{};
    ASSERT_EQ(0, MBUFFERInit(nullptr, 1024 * 1024, &video));
    ASSERT_EQ(0, MBUFFERInit(nullptr, 256 * 1024, &audio));
    {
        ZorvaCloudStorageDataSource source(nullptr, "dev-1", nullptr, 0, 0);
        // As the engine's source reader attaches a program's queues: the main slot, then the
        // source is told.
        source.outputs[0] = KXPlayerOutputSlot{&video, &audio, nullptr, 1, 0};
        ASSERT_EQ(0, source.SetProgramQueues(-1, &audio, &video));

        KXPlayerProgram program(nullptr, 0);
        program.videoPackets = &video;
        program.audioPackets = &audio;

        std::atomic<bool> written{false};
        std::atomic<int> wrongRates{0};
        std::atomic<int> taken{0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

        std::thread render([&] {
            // The newest frame stays, as the engine leaves it until the next one starts.
            while (std::chrono::steady_clock::now() < deadline) {
                if (program.VideoClockRate() != kMicroseconds ||
                    program.AudioClockRate() != kMicroseconds) {
                    wrongRates.fetch_add(1);
                }
                const bool done = written.load();
                if (MBUFFERCount(&video) > 1) {
                    MBUFFERPop(&video);
                    taken.fetch_add(1);
                } else if (done) {
                    break;
                } else {
                    std::this_thread::yield();
                }
            }
        });

        const std::vector<uint8_t> data(500, 0x41);
        MBUFFERFrameInfo record{};
        int accepted = 0;
        while (accepted < kFrames && std::chrono::steady_clock::now() < deadline) {
            // A whole frame per call, not the last chunk of a unit, so nothing is split.
            const int n = ZorvaCloudStorageDataSource::OnFrame(
                &source, 0, 1, 0, 1, data.data(), static_cast<int>(data.size()), &record);
            if (n == static_cast<int>(data.size())) {
                ++accepted;
            } else {
                std::this_thread::yield();  // the queue is full until the render side pops
            }
        }
        written.store(true);
        render.join();

        EXPECT_EQ(kFrames, accepted);
        EXPECT_EQ(kFrames - 1, taken.load());
        EXPECT_EQ(0, wrongRates.load());
        program.videoPackets = nullptr;
        program.audioPackets = nullptr;
    }
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
}

}  // namespace
