#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/process.h"
#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/export_fixtures.h"
#include "tests/player/scripted_component.h"

// A live camera recorded as the client records it: GStreamer's RTSP server sends an H.264 clip
// whose pictures are cut into several slices each (as x264 does for low latency), the player
// plays it with its caches and writes an MP4 of the live program; ffprobe reads the recording
// back. Every picture must be one sample with a time of its own, so the recording lasts as long
// as the pictures it holds.
namespace {

renderfix::ScriptedComponent* g_component = nullptr;

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    return g_component = new renderfix::ScriptedComponent(a, b);
}

// The player as the live cell drives it: A-law or no sound as it comes, the source's video
// codec kept, an MP4 container.
constexpr int32_t kEngineDefaultCodec = -1;
constexpr int32_t kKeepSourceCodec = -2;
constexpr int32_t kContainerMp4 = 2;
// The RTSP source announces its one program as number 1.
constexpr int32_t kRtspProgram = 1;

struct Packet {
    int64_t pts = 0;
    int64_t duration = 0;
    int64_t size = 0;
    bool key = false;
};

// The video packets of a file in its order, times in the stream's time base; `timeBase` gets
// that base's denominator (ffprobe's "1/n").
std::vector<Packet> videoPackets(const std::string& path, int64_t* timeBase) {
    const testenv::ProcessResult s =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=time_base", "-of", "csv=p=0", path});
    *timeBase =
        s.out.find('/') == std::string::npos ? 0 : std::atoll(s.out.c_str() + s.out.find('/') + 1);
    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "packet=pts,duration,size,flags", "-of", "csv=p=0", path});
    std::vector<Packet> out;
    std::istringstream lines(p.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string pts, duration, size, flags;
        std::getline(fields, pts, ',');
        std::getline(fields, duration, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        if (pts.empty() || pts == "N/A") {
            continue;
        }
        Packet packet;
        packet.pts = std::atoll(pts.c_str());
        packet.duration = duration == "N/A" ? 0 : std::atoll(duration.c_str());
        packet.size = std::atoll(size.c_str());
        packet.key = flags.find('K') != std::string::npos;
        out.push_back(packet);
    }
    return out;
}

class MediaPlayerRtspRecordPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXPlayerSetMakers(nullptr);
        previous_ = KXRenderComponentSetFactory(makeComponent);
        dir_ = testenv::makeTempDir("rtsprecord");
    }
    void TearDown() override {
        KXRenderComponentSetFactory(previous_);
        g_component = nullptr;
    }
    KXRenderComponentFactory previous_ = nullptr;
    std::string dir_;
};

// Pictures of five slices each behind an access-unit delimiter (as x264 writes them for low
// latency) at 25 fps, sent live over RTSP (RTP inside the connection) and recorded for about
// three seconds: the recording holds each received picture once, as one sample, 40 ms apart,
// and lasts as long as those pictures.
TEST_F(MediaPlayerRtspRecordPeerTest, MultiSlicePicturesAreRecordedOnceEach) {
    constexpr int kSeconds = 6;
    constexpr int kFps = 25;
    const std::string clip = dir_ + "/slices.mp4";
    ASSERT_FALSE(esfix::ffmpegMake(
                     dir_, "slices.mp4",
                     {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t",
                      std::to_string(kSeconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf",
                      "0", "-g", "25", "-x264-params", "slices=5:aud=1", "-pix_fmt", "yuv420p"})
                     .empty());
    int64_t inputBase = 0;
    const std::vector<Packet> input = videoPackets(clip, &inputBase);
    ASSERT_EQ(input.size(), static_cast<size_t>(kSeconds * kFps));

    peers::Process gst;
    ASSERT_TRUE(gst.start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py",
                           "--clip", clip, "--per-client"}) &&
                gst.waitForOutput("PORT ", 60000) && gst.waitForOutput("\n", 1000))
        << gst.output();
    const std::string text = gst.output();
    const int port = std::atoi(text.c_str() + text.find("PORT ") + 5);
    ASSERT_GT(port, 0);

    exportfix::ExportPlayer player;
    exportfix::Joiner joiner{player};
    ASSERT_EQ(player.CreateOutputStage(0), 0);
    ASSERT_EQ(player.CreateOutputStage(2), 0);
    renderfix::ScriptedComponent* component = g_component;
    ASSERT_NE(component, nullptr);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    ASSERT_EQ(player.OpenURL(url.c_str(), 0), 0);
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Start(-1, 1, -1, 0, 0), 0);
    ASSERT_TRUE(exportfix::waitFor([&] { return !component->pictures().empty(); }, 20000))
        << "no picture of the live stream within 20 s";

    const std::string target = dir_ + "/record.mp4";
    KXPlayerAudioFormat audio{kEngineDefaultCodec, 0, 0, 0};
    KXPlayerVideoFormat video{};
    video.codec = kKeepSourceCodec;
    ASSERT_EQ(player.SetOutputFormat(&audio, &video), 0);
    ASSERT_EQ(player.StartOutput(kRtspProgram, ("file://" + target).c_str(), kContainerMp4), 0);
    // Three seconds of pictures shown after the recording began (the clip runs for six).
    const size_t shownAtStart = component->pictures().size();
    ASSERT_TRUE(exportfix::waitFor(
        [&] { return component->pictures().size() >= shownAtStart + 3 * kFps; }, 20000))
        << component->pictures().size() - shownAtStart << " pictures shown while recording";
    ASSERT_EQ(player.StopOutput(0, kRtspProgram), 0);
    ASSERT_TRUE(exportfix::waitFor([&] { return player.ended.load() != 0; }, 10000))
        << "the recording did not end";
    player.Stop(-1, 0);

    int64_t base = 0;
    const std::vector<Packet> recorded = videoPackets(target, &base);
    ASSERT_GT(base, 0) << "no video stream in the recording";
    ASSERT_FALSE(recorded.empty());
    EXPECT_TRUE(recorded.front().key);
    // No more pictures than the clip has, and not fewer than the time recorded holds (at least
    // two seconds from the recording's first key picture on).
    EXPECT_LE(recorded.size(), input.size());
    EXPECT_GE(recorded.size(), static_cast<size_t>(2 * kFps));
    // Each picture once: every time differs from the one before by one frame's time.
    std::set<int64_t> times;
    const int64_t frame = base / kFps;
    for (size_t i = 0; i < recorded.size(); ++i) {
        times.insert(recorded[i].pts);
        if (i > 0) {
            EXPECT_EQ(recorded[i].pts - recorded[i - 1].pts, frame)
                << "packet " << i << " of " << recorded.size();
        }
    }
    EXPECT_EQ(times.size(), recorded.size()) << "pictures recorded more than once";
    // The recording lasts as long as its pictures.
    std::string errors;
    std::map<std::string, exportfix::Probed> streams = exportfix::probe(target, &errors);
    ASSERT_EQ(streams.count("h264"), 1u) << errors;
    EXPECT_NEAR(streams["h264"].duration, static_cast<double>(recorded.size()) / kFps, 1.0 / kFps);
    // The samples are the clip's pictures in order from one of its key pictures on. A picture
    // that is not a key picture keeps its slices, and only its delimiter (a 4-byte length and
    // the 2-byte unit) is left out, as it tells a file nothing; a key picture arrives with the
    // parameter sets the server repeats in front of it, which the file keeps apart, so only the
    // other pictures are compared by size.
    constexpr int64_t kDelimiterInSample = 6;
    size_t start = input.size();
    for (size_t k = 0; k + recorded.size() <= input.size(); ++k) {
        bool same = input[k].key;
        for (size_t i = 0; same && i < recorded.size(); ++i) {
            same = recorded[i].key == input[k + i].key &&
                   (recorded[i].key || recorded[i].size + kDelimiterInSample == input[k + i].size);
        }
        if (same) {
            start = k;
            break;
        }
    }
    EXPECT_LT(start, input.size())
        << "the " << recorded.size() << " samples are no run of the clip's pictures";
    // Every sample decodes as one whole picture of the clip's size.
    EXPECT_EQ(exportfix::decodedPictures(target), static_cast<int>(recorded.size()));
    const testenv::ProcessResult size =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height", "-of", "csv=p=0", target});
    EXPECT_EQ(size.out.substr(0, size.out.find('\n')), "640,360");
}

}  // namespace
