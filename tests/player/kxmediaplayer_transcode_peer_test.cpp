#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "player/engine/kxplayermakers.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/export_fixtures.h"

// "Compatible" exports through a whole player: an H.265 + AAC transport stream transcoded by the
// encode pipeline to H.264 + AAC, written as MP4 and as TS, read back by ffprobe.
namespace {

using exportfix::ExportPlayer;
using exportfix::Joiner;
using exportfix::Probed;
using exportfix::waitFor;

// H.265 (25 fps) and AAC in a transport stream; its path, or empty when ffmpeg failed.
std::string makeH265Clip(const std::string& dir, int seconds) {
    const std::string bytes =
        esfix::ffmpegMake(dir, "h265.ts", {"-f",           "lavfi",
                                           "-i",           "testsrc=size=320x240:rate=25",
                                           "-f",           "lavfi",
                                           "-i",           "sine=frequency=440:sample_rate=48000",
                                           "-t",           std::to_string(seconds),
                                           "-c:v",         "libx265",
                                           "-preset",      "ultrafast",
                                           "-x265-params", "bframes=0:keyint=25:log-level=none",
                                           "-pix_fmt",     "yuv420p",
                                           "-c:a",         "aac",
                                           "-b:a",         "64k",
                                           "-f",           "mpegts"});
    return bytes.empty() ? std::string() : dir + "/h265.ts";
}

std::map<std::string, std::string> videoStream(const std::string& path) {
    std::string errors;
    auto streams = esfix::ffprobeStreams(path, "stream=codec_name,width,height", &errors);
    for (auto& s : streams) {
        if (s["codec_name"] == "h264" || s["codec_name"] == "hevc") {
            return s;
        }
    }
    return {};
}

// Output format video 100, audio 200: the MP4 and the TS hold H.264 and AAC of the input's
// picture size and duration (within a second).
TEST(MediaPlayerTranscodePeerTest, H265AndAacBecomeH264AndAacInMp4AndTs) {
    KXPlayerSetMakers(nullptr);
    const std::string dir = testenv::makeTempDir("transcode");
    constexpr int kSeconds = 4;
    const std::string source = makeH265Clip(dir, kSeconds);
    ASSERT_FALSE(source.empty());
    for (const char* name : {"out.mp4", "out.ts"}) {
        SCOPED_TRACE(name);
        const std::string target = dir + "/" + name;
        ExportPlayer player;
        Joiner joiner{player};
        const KXPlayerAudioFormat audio{200, 0, 0, 0};
        const KXPlayerVideoFormat video{100, 0, 0};
        ASSERT_EQ(player.SetOutputFormat(&audio, &video), 0);
        ASSERT_EQ(player.OpenURL(("file://" + source).c_str(), 0), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.StartTranscode(("file://" + target).c_str(), 0, -1, -1), 0);
        ASSERT_TRUE(waitFor([&] { return player.ended.load() != 0; }, 60000));
        EXPECT_EQ(player.outputResult.load(), 0);
        exportfix::finish(player);
        std::string errors;
        std::map<std::string, Probed> streams = exportfix::probe(target, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.count("h264"), 1u);
        ASSERT_EQ(streams.count("aac"), 1u);
        EXPECT_EQ(streams.count("hevc"), 0u);
        EXPECT_NEAR(streams["h264"].duration, kSeconds, 1.0);
        EXPECT_NEAR(streams["aac"].duration, kSeconds, 1.0);
        EXPECT_GE(streams["h264"].frames, 25 * (kSeconds - 1));
        std::map<std::string, std::string> v = videoStream(target);
        EXPECT_EQ(v["width"], "320");
        EXPECT_EQ(v["height"], "240");
    }
}

}  // namespace
