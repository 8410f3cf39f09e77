#include "player/codec/kxplayercodec.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Three JPEG pictures of different sizes, made with the ffmpeg program.
std::vector<std::string> makePictures(const std::string& dir) {
    const char* sizes[] = {"96x64", "64x48", "160x120"};
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir + "/picture" + std::to_string(i) + ".jpg";
        const testenv::ProcessResult made = testenv::runProcess(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             std::string("testsrc=size=") + sizes[i] + ":rate=1", "-frames:v", "1", path});
        if (made.exitCode != 0) {
            return {};
        }
        paths.push_back(path);
    }
    return paths;
}

// The presentation times of the video packets as ffprobe reads them back.
std::vector<long long> packetTimes(const std::string& path) {
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_packets",
                             "-show_entries", "packet=pts", "-of", "csv=p=0", path});
    std::vector<long long> times;
    if (probe.exitCode != 0 || !probe.err.empty()) {
        ADD_FAILURE() << probe.err;
        return times;
    }
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        // A packet's line may go on with its side data; blank lines separate packets.
        const std::string pts = line.substr(0, line.find(','));
        if (!pts.empty()) {
            times.push_back(std::stoll(pts));
        }
    }
    return times;
}

}  // namespace

// Pictures to a transport stream at whole and part seconds per picture: every picture is
// written, each a step of ms × 90 ticks of the 90 kHz clock after the one before, as ffprobe
// reads the file back.
TEST(ImagesToTs, StepsInMilliseconds) {
    const std::string dir = testenv::makeTempDir("imagests");
    const std::vector<std::string> pictures = makePictures(dir);
    ASSERT_EQ(pictures.size(), 3u);
    std::vector<const char*> paths;
    for (const std::string& p : pictures) {
        paths.push_back(p.c_str());
    }
    for (const int ms : {500, 2500, 1000}) {
        SCOPED_TRACE(ms);
        const std::string out = dir + "/steps" + std::to_string(ms) + ".ts";
        ASSERT_EQ(
            kx_player_images_to_ts(paths.data(), 3, KX_PLAYER_CODEC_H264, out.c_str(), 96, 64, ms),
            0);
        const std::vector<long long> times = packetTimes(out);
        ASSERT_EQ(times.size(), 3u);
        EXPECT_EQ(times[1] - times[0], ms * 90LL);
        EXPECT_EQ(times[2] - times[1], ms * 90LL);
    }
}

// A write the muxer refuses (every picture at the same time) fails the call and leaves no
// partial file behind; an output that cannot be created fails with -3 and makes nothing.
TEST(ImagesToTs, FailedWriteLeavesNoFile) {
    const std::string dir = testenv::makeTempDir("imagestsfail");
    const std::vector<std::string> pictures = makePictures(dir);
    ASSERT_EQ(pictures.size(), 3u);
    std::vector<const char*> paths;
    for (const std::string& p : pictures) {
        paths.push_back(p.c_str());
    }
    const std::string out = dir + "/same.ts";
    EXPECT_LT(kx_player_images_to_ts(paths.data(), 3, KX_PLAYER_CODEC_H264, out.c_str(), 96, 64, 0),
              0);
    EXPECT_FALSE(exists(out));

    const std::string missing = dir + "/nofolder/out.ts";
    EXPECT_EQ(
        kx_player_images_to_ts(paths.data(), 3, KX_PLAYER_CODEC_H264, missing.c_str(), 96, 64, 500),
        -3);
    EXPECT_FALSE(exists(missing));
}
