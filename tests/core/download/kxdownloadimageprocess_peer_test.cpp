// The image process on a clip made by ffmpeg: a transcode of a file source into an MP4 that
// ffprobe reads with the source's codec and length.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/download/kxdownloadimageprocess.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

// The engine keeps the source's video codec for this value.
constexpr int32_t kKeepSourceCodec = -2;
constexpr int32_t kEngineDefaultCodec = -1;

bool makeClip(const std::string& path, int seconds) {
    return testenv::runProcess(
               {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", path},
               {}, 60000)
               .exitCode == 0;
}

bool waitDone(const KXDownloadImageProcess& process, int ms) {
    for (int waited = 0; waited < ms && process.IsDone() == 0; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return process.IsDone() != 0;
}

}  // namespace

// A transcode keeping the source's video codec writes the whole clip into the output URL.
TEST(KXDownloadImageProcess, TranscodeWritesTheSourceIntoAnMp4) {
    const std::string dir = testenv::makeTempDir("imageprocess");
    const std::string clip = dir + "/source4s.mp4";
    ASSERT_TRUE(makeClip(clip, 4));
    const std::string out = dir + "/copy.mp4";
    KXDownloadImageProcess process;
    ASSERT_EQ(0, process.TranscodeSource(new KXPlayerDataSourceFile(clip.c_str(), 0), out.c_str(),
                                         0, 0, -1, -1, kEngineDefaultCodec, kKeepSourceCodec));
    EXPECT_EQ(1, process.GetMode());
    ASSERT_EQ(0, process.KXPlayerCondThread::Start());
    ASSERT_TRUE(waitDone(process, 30000));
    EXPECT_EQ(1, process.IsSucceeded());
    char result[kKXPlayerUrlSize] = {};
    ASSERT_EQ(0, process.GetResultPath(result));
    EXPECT_EQ("file://" + out, std::string(result));
    EXPECT_EQ(-1, process.GetResultPath(nullptr));
    process.Stop();

    const testenv::ProcessResult probe = testenv::runProcess(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name:format=duration", "-of", "default=noprint_wrappers=1", out});
    ASSERT_EQ(0, probe.exitCode) << probe.err;
    EXPECT_NE(std::string::npos, probe.out.find("codec_name=h264")) << probe.out;
    const size_t at = probe.out.find("duration=");
    ASSERT_NE(std::string::npos, at) << probe.out;
    EXPECT_NEAR(4.0, std::atof(probe.out.c_str() + at + 9), 1.0) << probe.out;
}
