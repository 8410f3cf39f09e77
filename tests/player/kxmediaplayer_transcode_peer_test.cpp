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

// Exports of the clip through the encode pipeline, each read back by ffprobe: the MP4 or TS holds
// H.264 of the input's picture size with every picture the input holds, and AAC of the input's
// length; in the MP4 the sound starts with the first picture (within one 1,024-sample frame at
// 48 kHz). Sound target 200 names the input's own codec and -2 asks for it as it came: both
// pass the input's AAC frames on.
TEST(MediaPlayerTranscodePeerTest, H265AndAacBecomeH264AndAacInMp4AndTs) {
    KXPlayerSetMakers(nullptr);
    const std::string dir = testenv::makeTempDir("transcode");
    constexpr int kSeconds = 4;
    const std::string source = makeH265Clip(dir, kSeconds);
    ASSERT_FALSE(source.empty());
    const int pictures = exportfix::decodedPictures(source);
    ASSERT_EQ(pictures, 25 * kSeconds);
    struct Case {
        const char* target;
        int32_t soundTarget;
        // Whether the sound's start is compared with the first picture's.
        bool soundChecked;
    };
    const Case cases[] = {{"aac.mp4", 200, true},
                          {"aac.ts", 200, false},
                          {"copy.mp4", -2, true},
                          {"copy.ts", -2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + ", sound target " + std::to_string(c.soundTarget));
        const std::string target = dir + "/" + c.target;
        ExportPlayer player;
        Joiner joiner{player};
        const KXPlayerAudioFormat audio{c.soundTarget, 0, 0, 0};
        const KXPlayerVideoFormat video{100, 0, 0};
        ASSERT_EQ(player.SetOutputFormat(&audio, &video), 0);
        ASSERT_EQ(player.OpenURL(("file://" + source).c_str(), 0), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.StartTranscode(("file://" + target).c_str(), 0, -1, -1), 0);
        ASSERT_TRUE(waitFor([&] { return player.ended.load() != 0; }, 60000))
            << "the outputs did not end within 60 s of a " << kSeconds << " s clip";
        EXPECT_EQ(player.outputResult.load(), 0);
        exportfix::finish(player);
        std::string errors;
        std::map<std::string, Probed> streams = exportfix::probe(target, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.count("h264"), 1u);
        ASSERT_EQ(streams.count("aac"), 1u);
        EXPECT_EQ(streams.count("hevc"), 0u);
        EXPECT_EQ(exportfix::decodedPictures(target), pictures);
        EXPECT_NEAR(streams["h264"].duration, kSeconds, 1.0);
        EXPECT_NEAR(streams["aac"].duration, kSeconds, 1.0);
        if (c.soundChecked) {
            exportfix::expectSoundStartsWithPictures(streams);
        }
        std::map<std::string, std::string> v = videoStream(target);
        EXPECT_EQ(v["width"], "320");
        EXPECT_EQ(v["height"], "240");
    }
}

}  // namespace
