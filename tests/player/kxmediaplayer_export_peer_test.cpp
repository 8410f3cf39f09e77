#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player/codec/kxplayermuxmp4.h"
#include "player/engine/kxplayermakers.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "tests/player/es_fixtures.h"

// Exports through a whole player with the built-in makers: a file source, the output-side
// demultiplexer, the muxers on the write thread and the file output, read back by ffprobe.
namespace {

struct Probed {
    std::string codec;
    double duration = 0;
    int frames = 0;
};

// The streams of a file by codec name.
std::map<std::string, Probed> probe(const std::string& path, std::string* errors) {
    const testenv::ProcessResult p = testenv::runProcess(
        {"ffprobe", "-v", "error", "-count_packets", "-show_entries",
         "stream=codec_name,duration,nb_read_packets", "-of", "compact=p=0:nk=0", path});
    *errors = p.err;
    std::map<std::string, Probed> out;
    std::istringstream lines(p.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> f;
        std::istringstream fields(line);
        std::string x;
        while (std::getline(fields, x, '|')) {
            const size_t eq = x.find('=');
            if (eq != std::string::npos) {
                f[x.substr(0, eq)] = x.substr(eq + 1);
            }
        }
        if (f["codec_name"].empty()) {
            continue;
        }
        Probed s;
        s.codec = f["codec_name"];
        s.duration = f["duration"].empty() || f["duration"] == "N/A" ? 0 : std::stod(f["duration"]);
        s.frames = f["nb_read_packets"].empty() ? 0 : std::stoi(f["nb_read_packets"]);
        out[s.codec] = s;
    }
    return out;
}

template <typename Pred>
bool waitFor(Pred pred, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A player that records how its parts ended.
class ExportPlayer : public KXMediaPlayer {
public:
    void OnProgramEvent(int32_t input, int32_t output, int32_t flags, int32_t program) override {
        if (flags & kKXPartOutputs) {
            outputResult = output;
            ended = 1;
        }
        KXMediaPlayer::OnProgramEvent(input, output, flags, program);
    }
    std::atomic<int32_t> ended{0};
    std::atomic<int32_t> outputResult{1};
};

// Stops and joins the media thread however the test leaves, so no thread outlives the player.
struct Joiner {
    KXMediaPlayer& player;
    ~Joiner() {
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
};

// H.264 (25 fps, a key frame every second) and AAC in a transport stream.
std::string makeClip(const std::string& dir, const std::string& name, int seconds) {
    const std::string bytes = esfix::ffmpegMake(
        dir, name,
        {"-f",   "lavfi",       "-i",        "testsrc=size=320x240:rate=25",
         "-f",   "lavfi",       "-i",        "sine=frequency=440:sample_rate=48000",
         "-t",   std::to_string(seconds),    "-c:v",
         "libx264",             "-preset",   "ultrafast",
         "-bf",  "0",           "-g",        "25",
         "-pix_fmt",            "yuv420p",   "-c:a",
         "aac",  "-b:a",        "32k",       "-f",
         "mpegts"});
    return bytes.empty() ? std::string() : dir + "/" + name;
}

class MediaPlayerExportPeerTest : public testing::Test {
protected:
    void SetUp() override {
        KXPlayerSetMakers(nullptr);
        dir_ = testenv::makeTempDir("export");
    }
    void TearDown() override { KXPlayerSetMakers(nullptr); }
    // Opens the source and exports it to the URL; false when the export did not end in time.
    bool exportFile(ExportPlayer& player, const std::string& source, const std::string& target) {
        if (player.OpenURL(("file://" + source).c_str(), 0) != 0 || player.Start() != 0 ||
            player.StartTranscode(("file://" + target).c_str(), 0, -1, -1) != 0) {
            return false;
        }
        const bool ended = waitFor([&] { return player.ended.load() != 0; }, 20000);
        return ended;
    }
    // The media thread stops itself once nothing runs: it must be joinable at once.
    static void finish(ExportPlayer& player) {
        player.KXPlayerCondThread::Stop();
        player.Join();
    }

    std::string dir_;
};

// A 4 s TS and its MP4 copy, each exported to TS and to MP4: every file holds H.264 and AAC of
// the source's length, and a TS export starts with its filled index packet.
TEST_F(MediaPlayerExportPeerTest, ExportsFileSourcesToEachContainer) {
    const std::string ts = makeClip(dir_, "clip.ts", 4);
    ASSERT_FALSE(ts.empty());
    ASSERT_FALSE(esfix::ffmpegMake(dir_, "clip.mp4", {"-i", ts, "-c", "copy", "-f", "mp4"}).empty());
    struct Case {
        const char* source;
        const char* target;
    };
    const Case cases[] = {{"clip.ts", "fromts.ts"},
                          {"clip.ts", "fromts.mp4"},
                          {"clip.mp4", "frommp4.ts"},
                          {"clip.mp4", "frommp4.mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        const std::string target = dir_ + "/" + c.target;
        ExportPlayer player;
        Joiner joiner{player};
        ASSERT_TRUE(exportFile(player, dir_ + "/" + c.source, target));
        EXPECT_EQ(player.outputResult.load(), 0);
        finish(player);
        std::string errors;
        std::map<std::string, Probed> streams = probe(target, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.size(), 2u);
        ASSERT_EQ(streams.count("h264"), 1u);
        ASSERT_EQ(streams.count("aac"), 1u);
        // Each queue's newest frame stays behind at the end.
        EXPECT_GE(streams["h264"].frames, 98);
        EXPECT_LE(streams["h264"].frames, 100);
        EXPECT_NEAR(streams["h264"].duration, 4.0, 0.1);
        EXPECT_NEAR(streams["aac"].duration, 4.0, 0.1);
        if (std::strstr(c.target, ".ts") != nullptr) {
            const std::string file = testenv::readFile(target);
            ASSERT_GE(file.size(), 188u);
            const uint8_t head[] = {0x47, 0x1F, 0xFF, 0x10, 0xF1};
            EXPECT_EQ(std::memcmp(file.data(), head, sizeof(head)), 0);
            KXPlayerTsIndex index{};
            ASSERT_EQ(KXPlayerParseTsIndex(reinterpret_cast<const uint8_t*>(file.data()), 188,
                                           &index),
                      0);
            if (std::strstr(c.source, ".ts") != nullptr) {
                // 3.96 s of pictures, rounded to whole seconds.
                EXPECT_EQ(index.duration, 4);
            }
        }
    }
}

// Stopping an export of a looping source (which never ends by itself) while it writes: the stop
// ends in bounded time, the media thread can be joined, and the file left is whole.
TEST_F(MediaPlayerExportPeerTest, StopDuringExportLeavesAWholeFile) {
    const std::string ts = makeClip(dir_, "loop.ts", 4);
    ASSERT_FALSE(ts.empty());
    struct Case {
        const char* target;
        bool allOutputs;  // StopAllOutputs (blocks until the engine ended) or StopTranscode
    };
    for (const Case& c : {Case{"stopped.ts", false}, Case{"stopped.mp4", false},
                          Case{"stopall.ts", true}, Case{"stopall.mp4", true}}) {
        SCOPED_TRACE(c.target);
        const std::string target = dir_ + "/" + c.target;
        ExportPlayer player;
        Joiner joiner{player};
        ASSERT_EQ(player.OpenURL(("file://" + ts).c_str(), 0), 0);
        ASSERT_EQ(player.PostCommand33(1, 0), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.StartTranscode(("file://" + target).c_str(), 0, -1, -1), 0);
        // Three rounds of the source.
        const uintmax_t enough = 3 * std::filesystem::file_size(ts);
        ASSERT_TRUE(waitFor(
            [&] {
                std::error_code error;
                const uintmax_t size = std::filesystem::file_size(target, error);
                return !error && size > enough;
            },
            20000));
        EXPECT_EQ(player.ended.load(), 0);
        const auto before = std::chrono::steady_clock::now();
        if (c.allOutputs) {
            ASSERT_EQ(player.StopAllOutputs(), 0);
        } else {
            ASSERT_EQ(player.StopTranscode(), 0);
        }
        EXPECT_TRUE(waitFor([&] { return player.ended.load() != 0; }, 5000));
        finish(player);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        std::string errors;
        std::map<std::string, Probed> streams = probe(target, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.count("h264"), 1u);
        EXPECT_GT(streams["h264"].frames, 2 * 100);
    }
}

// The MP4 muxer's size limit splits an export into cam.mp4, cam-1.mp4, ...: every file is whole
// and starts with a key frame (the rest of a group of pictures cut by a split is not written).
TEST_F(MediaPlayerExportPeerTest, Mp4ExportSplitsAtTheSizeLimit) {
    const std::string ts = makeClip(dir_, "clip.ts", 4);
    ASSERT_FALSE(ts.empty());
    static KXPlayerMakers makers = KXPlayerGetMakers();
    static KXPlayerMux* (*const builtInMux)(int32_t, int32_t) = KXPlayerGetMakers().mux;
    makers.mux = [](int32_t format, int32_t option) -> KXPlayerMux* {
        KXPlayerMux* mux = builtInMux(format, option);
        if (auto* mp4 = dynamic_cast<KXPlayerMuxMP4*>(mux)) {
            mp4->SetSizeLimit(20000);
        }
        return mux;
    };
    KXPlayerSetMakers(&makers);
    ExportPlayer player;
    Joiner joiner{player};
    ASSERT_TRUE(exportFile(player, ts, dir_ + "/cam.mp4"));
    EXPECT_EQ(player.outputResult.load(), 0);
    finish(player);
    int pictures = 0;
    int files = 0;
    int audioTracks = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string path = dir_ + (i == 0 ? "/cam.mp4" : "/cam-" + std::to_string(i) + ".mp4");
        if (!testenv::pathExists(path)) {
            break;
        }
        ++files;
        std::string errors;
        std::map<std::string, Probed> streams = probe(path, &errors);
        EXPECT_EQ(errors, "") << path;
        ASSERT_EQ(streams.count("h264"), 1u) << path;
        audioTracks += static_cast<int>(streams.count("aac"));
        pictures += streams["h264"].frames;
        const testenv::ProcessResult first = testenv::runProcess(
            {"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1",
             "-show_entries", "packet=flags", "-of", "csv=p=0", path});
        EXPECT_EQ(first.out.substr(0, 1), "K") << path;
    }
    EXPECT_GE(files, 2);
    // The last file may close before any sound after its key frame was taken.
    EXPECT_GE(audioTracks, files - 1);
    EXPECT_GE(pictures, 40);
    EXPECT_LE(pictures, 100);
}

}  // namespace
