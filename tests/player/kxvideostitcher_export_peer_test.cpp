#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/engine/kxplayermakers.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "player/io/kxplayermultidatasource.h"
#include "player/kxmediaplayer.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/export_fixtures.h"

// A two-lens camera exported as one video: one program per lens, both decoded by the transcode
// render engine, stacked by the stitcher (the first program on top, the second scaled to its
// width below), encoded and written into one MP4 that ffprobe reads.
namespace {

using exportfix::ExportPlayer;
using exportfix::Joiner;
using exportfix::waitFor;

constexpr int kSeconds = 3;

// One lens's transport stream of kSeconds at 25 pictures/s: H.264 of `size` (`pattern` tells the
// lenses apart), with AAC sound when asked; its path, or empty when ffmpeg failed (its
// complaints in `errors`).
std::string lensTs(const std::string& dir, const std::string& name, const std::string& pattern,
                   const std::string& size, bool sound, std::string* errors) {
    const std::string path = dir + "/" + name;
    std::vector<std::string> argv = {
        "ffmpeg", "-hide_banner", "-loglevel",
        "error",  "-y",           "-f",
        "lavfi",  "-i",           pattern + "=size=" + size + ":rate=25"};
    if (sound) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                 "-c:a", "aac", "-b:a", "32k"});
    }
    argv.insert(argv.end(),
                {"-t", std::to_string(kSeconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf",
                 "0", "-g", "25", "-pix_fmt", "yuv420p", "-f", "mpegts", path});
    const testenv::ProcessResult made = testenv::runProcess(argv);
    *errors += made.err;
    return made.exitCode == 0 ? path : std::string();
}

// Composition of the two lenses into video 100 (H.264) with the top lens's sound: one picture of
// 1920x2160 (1920x1080 on top of 1280x720 scaled to 1920x1080) for every picture of the top lens,
// and AAC of the lenses' length that starts with the first picture (within one 1,024-sample
// frame at 48 kHz), whether the sound target names AAC (200) or asks for the input's sound as it
// came (-2).
TEST(VideoStitcherExportPeerTest, TwoProgramsBecomeOneStackedMp4) {
    KXPlayerSetMakers(nullptr);
    const std::string dir = testenv::makeTempDir("stitchexport");
    std::string errors;
    const std::string top = lensTs(dir, "top.ts", "testsrc", "1920x1080", true, &errors);
    const std::string bottom = lensTs(dir, "bottom.ts", "testsrc2", "1280x720", false, &errors);
    ASSERT_FALSE(top.empty() || bottom.empty()) << errors;
    const int pictures = exportfix::decodedPictures(top);
    ASSERT_EQ(pictures, 25 * kSeconds);
    for (const int32_t soundTarget : {200, -2}) {
        SCOPED_TRACE("sound target " + std::to_string(soundTarget));
        const std::string target = dir + "/stacked" + std::to_string(soundTarget + 2) + ".mp4";
        ExportPlayer player;
        Joiner joiner{player};
        player.SetEngineProgramParams(2, 100, soundTarget);
        // The camera's two lenses, one program each (numbered 1 and 2 in the order added).
        auto lenses = std::make_unique<KXPlayerMultiDataSource>();
        ASSERT_EQ(lenses->AddSource(new KXPlayerDataSourceFile(("file://" + top).c_str(), 0)), 0);
        ASSERT_EQ(lenses->AddSource(new KXPlayerDataSourceFile(("file://" + bottom).c_str(), 0)),
                  0);
        ASSERT_EQ(player.SetDataSource(lenses.get(), 0), 0);
        lenses.release();  // the engine owns it now
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.StartTranscode(("file://" + target).c_str(), 0, -1, -1), 0);
        ASSERT_TRUE(waitFor([&] { return player.ended.load() != 0; }, 120000))
            << "the outputs did not end within 120 s of " << kSeconds << " s lenses";
        EXPECT_EQ(player.outputResult.load(), 0);
        exportfix::finish(player);

        std::map<std::string, exportfix::Probed> streams = exportfix::probe(target, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.count("h264"), 1u);
        EXPECT_EQ(exportfix::decodedPictures(target), pictures);
        EXPECT_NEAR(streams["h264"].duration, kSeconds, 1.0);
        ASSERT_EQ(streams.count("aac"), 1u);
        EXPECT_NEAR(streams["aac"].duration, kSeconds, 1.0);
        exportfix::expectSoundStartsWithPictures(streams);
        std::map<std::string, std::string> size;
        for (auto& s : esfix::ffprobeStreams(target, "stream=codec_name,width,height", &errors)) {
            if (s["codec_name"] == "h264") {
                size = s;
            }
        }
        EXPECT_EQ(size["width"], "1920");
        EXPECT_EQ(size["height"], "2160");
    }
}

}  // namespace
