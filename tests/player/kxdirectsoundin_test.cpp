/*
 * Runs the capture class against a raw audio file that stands in for the microphone and checks
 * that the delivered bytes match it. Each test has sox write a sweep, opens the capture with a
 * delegate that gathers chunks, and polls the chunk count until enough have arrived. After
 * stopping, the gathered bytes are compared with the file from byte 0, so a lost, repeated or
 * swapped chunk shows as a mismatch.
 */
#include "player/audio/kxdirectsoundin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/player/sound_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace {

// The mutex guards both containers, since chunks can arrive while a test polls. It is not
// recursive, so a test holding it to read the fields directly must not call count().
class Collector : public KXDirectSoundInData {
public:
    void OnAudioData(const uint8_t* data, uint32_t bytes) override {
        std::lock_guard<std::mutex> guard(mutex);
        sizes.push_back(bytes);
        all.append(reinterpret_cast<const char*>(data), bytes);
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return sizes.size();
    }
    std::mutex mutex;
    std::vector<uint32_t> sizes;
    std::string all;
};

class KxDirectSoundInTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = soundfix::useDiskDriver("soundin"); }
    // A 16 kHz mono 16-bit file of a sweep made by sox, as the capture device's input.
    std::string makeInput(double seconds) {
        const std::string path = dir_ + "/in_raw";
        const testenv::ProcessResult made = testenv::runProcess(
            {"sox", "-n", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "-t", "raw", path,
             "synth", std::to_string(seconds), "sine", "200-3000", "vol", "0.5"});
        // EXPECT is used because gtest's ASSERT macros need a void function; after a sox failure
        // the test carries on to the read below.
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return testenv::readFile(path);
    }
    std::string dir_;
};

TEST_F(KxDirectSoundInTest, DeliversEveryChunkOnceInOrderAcrossTheWrap) {
    // 16 kHz mono: 2,048-byte chunks, more than one turn of the 8-chunk ring, equal to the file.
    const std::string input = makeInput(2.0);
    // 2 s x 16,000 samples x 2 bytes = 64,000.
    ASSERT_EQ(input.size(), 64000u);
    Collector collector;
    {
        KXDirectSoundIn capture;
        ASSERT_EQ(capture.Open(&collector), 0);
        capture.SetFormat(1, 16000, 16);
        EXPECT_EQ(capture.GetChunkSize(), 2048u);
        EXPECT_EQ(capture.Start(), -1);  // the result is always -1
        // Twenty chunks are 40,960 bytes, two and a half turns of the 16,384-byte ring and still
        // within the input.
        ASSERT_TRUE(testenv::eventually([&] { return collector.count() >= 20; }, 20000));
        EXPECT_EQ(capture.Stop(), 0);
        EXPECT_EQ(capture.Stop(), -1);
    }
    std::lock_guard<std::mutex> guard(collector.mutex);
    for (uint32_t size : collector.sizes) {
        ASSERT_EQ(size, 2048u);
    }
    // Capture may stop before or after the input's end, so only the common length is compared; the
    // next check keeps that from being trivially short.
    const size_t compared = std::min(collector.all.size(), input.size());
    ASSERT_GE(compared, 20u * 2048);
    EXPECT_TRUE(collector.all.compare(0, compared, input, 0, compared) == 0);
}

TEST_F(KxDirectSoundInTest, StartWhileRunningChangesNothing) {
    // A second Start returns -1 and the chunks go on in order, without a restart.
    const std::string input = makeInput(2.0);
    Collector collector;
    // Declared after the collector, so it is destroyed first and its delegate outlives it.
    KXDirectSoundIn capture;
    ASSERT_EQ(capture.Open(&collector), 0);
    capture.SetFormat(1, 16000, 16);
    capture.Start();
    ASSERT_TRUE(testenv::eventually([&] { return collector.count() >= 3; }, 20000));
    EXPECT_EQ(capture.Start(), -1);
    // Ten chunks pass the ring's wrap at eight.
    ASSERT_TRUE(testenv::eventually([&] { return collector.count() >= 10; }, 20000));
    capture.Stop();
    std::lock_guard<std::mutex> guard(collector.mutex);
    const size_t compared = std::min(collector.all.size(), input.size());
    EXPECT_TRUE(collector.all.compare(0, compared, input, 0, compared) == 0);
}

TEST_F(KxDirectSoundInTest, OpenNeedsADelegateAndADevice) {
    // A null delegate is refused; no usable driver means no capture device.
    KXDirectSoundIn capture;
    EXPECT_EQ(capture.Open(nullptr), -1);
    makeInput(0.5);
    EXPECT_EQ(KXDirectSoundIn::IsCaptureDeviceAvailable(), 1);
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    EXPECT_EQ(KXDirectSoundIn::IsCaptureDeviceAvailable(), 0);
    Collector collector;
    EXPECT_EQ(capture.Open(&collector), -1);
}

}  // namespace
