#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

// H.265 (25 fps) and a 440 Hz tone in a transport stream named `name`, the tone encoded with
// the ffmpeg arguments `sound`; its path, or empty when ffmpeg failed.
std::string makeH265Clip(const std::string& dir, const std::string& name, int seconds,
                         const std::vector<std::string>& sound) {
    std::vector<std::string> args = {"-f",           "lavfi",
                                     "-i",           "testsrc=size=320x240:rate=25",
                                     "-f",           "lavfi",
                                     "-i",           "sine=frequency=440:sample_rate=48000",
                                     "-t",           std::to_string(seconds),
                                     "-c:v",         "libx265",
                                     "-preset",      "ultrafast",
                                     "-x265-params", "bframes=0:keyint=25:log-level=none",
                                     "-pix_fmt",     "yuv420p"};
    args.insert(args.end(), sound.begin(), sound.end());
    args.insert(args.end(), {"-f", "mpegts"});
    return esfix::ffmpegMake(dir, name, args).empty() ? std::string() : dir + "/" + name;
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

// Exports through the encode pipeline, each read back by ffprobe: the MP4 or TS holds H.264 of
// the input's picture size with every picture the input holds, and AAC that starts with the
// first picture and lasts as long as the input's sound (exportfix::expectSoundLikeInput). Sound
// target 200 names the AAC clip's own codec and -2 asks for it as it came: both pass the input's
// AAC frames on; the MPEG audio (layer II, 24 kHz) clip's sound goes through the AAC encoder.
// The first encoded picture comes seconds after the sound of its time, which must wait for it.
TEST(MediaPlayerTranscodePeerTest, H265AndAacBecomeH264AndAacInMp4AndTs) {
    KXPlayerSetMakers(nullptr);
    const std::string dir = testenv::makeTempDir("transcode");
    constexpr int kSeconds = 4;
    const std::string aacClip =
        makeH265Clip(dir, "h265aac.ts", kSeconds, {"-c:a", "aac", "-b:a", "64k"});
    ASSERT_FALSE(aacClip.empty());
    // MPEG audio below 32 kHz is the stream type 0x04 of the client's transport streams.
    const std::string mp2Clip =
        makeH265Clip(dir, "h265mp2.ts", kSeconds, {"-c:a", "mp2", "-ar", "24000", "-b:a", "64k"});
    ASSERT_FALSE(mp2Clip.empty());
    struct Case {
        const std::string& source;
        const char* target;
        int32_t soundTarget;
    };
    const Case cases[] = {{aacClip, "aac.mp4", 200}, {aacClip, "aac.ts", 200},
                          {aacClip, "copy.mp4", -2}, {aacClip, "copy.ts", -2},
                          {mp2Clip, "mp2.ts", 200},  {mp2Clip, "mp2.mp4", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + ", sound target " + std::to_string(c.soundTarget));
        const int pictures = exportfix::decodedPictures(c.source);
        ASSERT_EQ(pictures, 25 * kSeconds);
        const std::string target = dir + "/" + c.target;
        ExportPlayer player;
        Joiner joiner{player};
        const KXPlayerAudioFormat audio{c.soundTarget, 0, 0, 0};
        const KXPlayerVideoFormat video{100, 0, 0};
        ASSERT_EQ(player.SetOutputFormat(&audio, &video), 0);
        ASSERT_EQ(player.OpenURL(("file://" + c.source).c_str(), 0), 0);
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
        exportfix::expectSoundStartsWithPictures(streams);
        exportfix::expectSoundLikeInput(c.source, target);
        std::map<std::string, std::string> v = videoStream(target);
        EXPECT_EQ(v["width"], "320");
        EXPECT_EQ(v["height"], "240");
    }
}

}  // namespace
