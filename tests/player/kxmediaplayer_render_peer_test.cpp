#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/scripted_component.h"
#include "tests/player/time_report_fixtures.h"

// The whole render road through a player with the real makers: a file source, the transport
// stream demultiplexer, the render engine and its programs, and a scripted render component in
// place of the displays and the sound output.
namespace {

renderfix::ScriptedComponent* g_component = nullptr;

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    return g_component = new renderfix::ScriptedComponent(a, b);
}

std::string probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = testenv::runProcess(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// A component that notes clock queries arriving once its destruction began; it keeps itself
// alive a while so that a late query is counted instead of reading freed memory.
std::atomic<bool> g_leaving{false};
std::atomic<int> g_queriesWhileLeaving{0};

class LeavingComponent : public renderfix::ScriptedComponent {
public:
    using renderfix::ScriptedComponent::ScriptedComponent;
    ~LeavingComponent() override {
        g_leaving.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    int GetRenderState(int32_t program, void* record) override {
        if (g_leaving.load()) {
            g_queriesWhileLeaving.fetch_add(1);
        }
        return renderfix::ScriptedComponent::GetRenderState(program, record);
    }
};

KXRenderComponentBase* makeLeavingComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                            KXPlayerMsgQueue*, KXPlayerMsgQueue*) {
    LeavingComponent* component = new LeavingComponent(a, b);
    g_component = component;
    return component;
}

class MediaPlayerRenderPeerTest : public testing::Test {
protected:
    void SetUp() override {
        KXPlayerSetMakers(nullptr);
        previous_ = KXRenderComponentSetFactory(makeComponent);
        dir_ = testenv::makeTempDir("playback");
    }
    void TearDown() override {
        KXRenderComponentSetFactory(previous_);
        g_component = nullptr;
    }
    // Polls until the predicate holds or the time is up.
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
    void finish(KXMediaPlayer& player) {
        player.Stop(-1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        player.KXPlayerCondThread::Stop();
        player.Join();
    }

    KXRenderComponentFactory previous_ = nullptr;
    std::string dir_;
};

// An H.264 + AAC transport stream file: every picture reaches the component once, in pts order,
// and so does every sound frame, the last of each too (the file's end drains the render engine).
// Silence the player puts in where sound runs short is not sound of the file and is not counted.
TEST_F(MediaPlayerRenderPeerTest, TransportStreamFilePlaysEveryFrame) {
    const std::string ts = esfix::ffmpegMake(
        dir_, "clip.ts", {"-f",      "lavfi",     "-i",       "testsrc=size=320x240:rate=25",
                          "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=8000",
                          "-t",      "2",         "-c:v",     "libx264",
                          "-preset", "ultrafast", "-bf",      "0",
                          "-g",      "25",        "-pix_fmt", "yuv420p",
                          "-c:a",    "aac",       "-b:a",     "32k",
                          "-f",      "mpegts"});
    ASSERT_FALSE(ts.empty());
    const std::string path = dir_ + "/clip.ts";
    const int pictures =
        std::stoi(probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "csv=p=0", path}));
    const int sounds = std::stoi(probe({"-count_frames", "-select_streams", "a:0", "-show_entries",
                                        "stream=nb_read_frames", "-of", "csv=p=0", path}));
    KXMediaPlayer player;
    ASSERT_EQ(player.CreateOutputStage(2), 0);
    ASSERT_NE(g_component, nullptr);
    renderfix::ScriptedComponent* component = g_component;
    ASSERT_EQ(player.OpenURL(("file://" + path).c_str(), 0), 0);
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
    EXPECT_TRUE(waitFor(
        [&] {
            return static_cast<int>(component->pictures().size()) >= pictures &&
                   static_cast<int>(component->sounds().size()) - component->silentSounds() >=
                       sounds;
        },
        15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<renderfix::ScriptedComponent::Shown> shown = component->pictures();
    const std::vector<int64_t> played = component->sounds();
    const int silent = component->silentSounds();
    finish(player);
    ASSERT_EQ(static_cast<int>(shown.size()), pictures);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_LT(shown[i - 1].pts, shown[i].pts) << i;
        EXPECT_EQ(shown[i].width, 320);
        EXPECT_EQ(shown[i].height, 240);
    }
    EXPECT_EQ(std::set<int64_t>(played.begin(), played.end()).size(), played.size());
    EXPECT_EQ(static_cast<int>(played.size()) - silent, sounds) << silent << " silent";
}

// A player destroyed while it plays: the render engine's thread stops before the component
// goes, so no clock query reaches a component being destroyed.
TEST_F(MediaPlayerRenderPeerTest, DestroyedWhilePlayingAsksNoClockOfAGoneComponent) {
    const std::string ts = esfix::ffmpegMake(
        dir_, "clip.ts", {"-f",       "lavfi",     "-i",   "testsrc=size=320x240:rate=25",
                          "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=8000",
                          "-t",       "10",        "-c:v", "libx264",
                          "-preset",  "ultrafast", "-bf",  "0",
                          "-pix_fmt", "yuv420p",   "-c:a", "aac",
                          "-f",       "mpegts"});
    ASSERT_FALSE(ts.empty());
    KXRenderComponentSetFactory(makeLeavingComponent);
    g_leaving.store(false);
    g_queriesWhileLeaving.store(0);
    {
        KXMediaPlayer player;
        ASSERT_EQ(player.CreateOutputStage(2), 0);
        ASSERT_NE(g_component, nullptr);
        renderfix::ScriptedComponent* component = g_component;
        ASSERT_EQ(player.OpenURL(("file://" + dir_ + "/clip.ts").c_str(), 1), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
        ASSERT_TRUE(waitFor([&] { return component->pictures().size() >= 10; }, 15000));
        // Playing: the render engine asks the component for its clock on every pass. The
        // player's own thread stops; the engine's threads go with the player.
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
    EXPECT_TRUE(g_leaving.load());
    EXPECT_EQ(g_queriesWhileLeaving.load(), 0);
}

// The transport stream `ts` as this system records it: a key-frame marker with the wall time
// (`wallMs` at the first picture, then the pictures' own time) before every `gop`-th picture of
// the video stream (PID 0x100, as ffmpeg writes it). Empty when a picture carries no PTS.
std::string withKeyFrameMarkers(const std::string& ts, int64_t wallMs, int gop) {
    constexpr size_t kPacket = 188;
    std::string out;
    int64_t firstPts = -1;
    int pictures = 0;
    for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
        const auto* p = reinterpret_cast<const uint8_t*>(ts.data() + at);
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const bool start = (p[1] & 0x40) != 0;
        if (pid == 0x100 && start) {
            const size_t o = (p[3] & 0x20) ? 5 + p[4] : 4;
            if (o + 14 > kPacket || (p[o + 7] & 0x80) == 0) {
                return {};
            }
            const uint8_t* t = p + o + 9;
            const int64_t pts = (static_cast<int64_t>(t[0] & 0x0E) << 29) | (t[1] << 22) |
                                ((t[2] & 0xFE) << 14) | (t[3] << 7) | (t[4] >> 1);
            if (firstPts < 0) {
                firstPts = pts;
            }
            if (pictures++ % gop == 0) {
                std::string marker(kPacket, static_cast<char>(0xFF));
                const uint8_t head[] = {0x47, 0x1F, 0xFF, 0x10, 0x01, 0, 0};
                marker.replace(0, sizeof(head), reinterpret_cast<const char*>(head), sizeof(head));
                const uint64_t ms = static_cast<uint64_t>(wallMs + (pts - firstPts) / 90);
                for (int i = 0; i < 8; ++i) {
                    marker[7 + i] = static_cast<char>(ms >> (56 - 8 * i));
                }
                marker.replace(15, 4, "XFIT");
                marker[19] = 0;
                out += marker;
            }
        }
        out.append(ts, at, kPacket);
    }
    return out;
}

// While a recording plays from a file, the time the player reports moves with the picture on
// screen: a transport stream recorded with wall times reports each picture's wall time (and
// its position), an MP4 file, which carries none, its position, at every report within a frame
// interval and a margin.
TEST_F(MediaPlayerRenderPeerTest, ReportedTimeFollowsThePictureShown) {
    constexpr int kSeconds = 4;
    constexpr int kRate = 25;
    constexpr int64_t kFrameMs = 1000 / kRate;
    constexpr int64_t kWallMs = 1700000000000;
    // Reports reach the media thread a pass after the render engine made them, while pictures
    // go on at 40 ms apiece: 200 ms allows for a loaded machine running sanitizers.
    constexpr int64_t kMarginMs = 200;
    struct Case {
        const char* name;
        const char* file;
        bool wallTime;
    };
    // Picture and sound, as a camera records them: the sound's clock paces the pictures.
    const std::vector<std::string> encode =
        esfix::pictureAndToneArgs("testsrc=size=160x120:rate=25", kSeconds);
    for (const Case& c :
         {Case{"MPEG-TS recording", "rec.ts", true}, Case{"MP4 file", "clip.mp4", false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = encode;
        args.insert(args.end(), {"-f", c.wallTime ? "mpegts" : "mp4"});
        const std::string made = esfix::ffmpegMake(dir_, c.wallTime ? "plain.ts" : c.file, args);
        ASSERT_FALSE(made.empty());
        const std::string path = dir_ + "/" + c.file;
        if (c.wallTime) {
            const std::string marked = withKeyFrameMarkers(made, kWallMs, kRate);
            ASSERT_FALSE(marked.empty());
            std::ofstream(path, std::ios::binary) << marked;
        }
        timereport::ReportingPlayer player;
        ASSERT_EQ(player.CreateOutputStage(2), 0);
        ASSERT_NE(g_component, nullptr);
        renderfix::ScriptedComponent* component = g_component;
        player.SetComponent(component);
        ASSERT_EQ(player.SetTimeReportMode(1), 0);
        ASSERT_EQ(player.OpenURL(("file://" + path).c_str(), 0), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
        // The pictures go at the media's pace: its duration and 10 s for the start on a loaded
        // machine bound the wait.
        const size_t pictures = kSeconds * kRate;
        EXPECT_TRUE(waitFor([&] { return component->pictures().size() >= pictures; },
                            kSeconds * 1000 + 10000))
            << component->pictures().size() << " of " << pictures << " pictures shown";
        const std::vector<renderfix::ScriptedComponent::Shown> shown = component->pictures();
        const std::vector<timereport::Report> reports = player.reports();
        player.SetComponent(nullptr);
        finish(player);
        ASSERT_FALSE(shown.empty());
        const int64_t firstPts = shown.front().pts;
        const int64_t rate = shown.front().clockRate;
        ASSERT_GT(rate, 0);
        timereport::Timeline line;
        line.positionMs = [&](int64_t pts) { return (pts - firstPts) * 1000 / rate; };
        if (c.wallTime) {
            line.wallMs = [&](int64_t pts) { return kWallMs + line.positionMs(pts); };
        }
        line.frameMs = kFrameMs;
        // One report per 500 ms of pictures: the first picture's and one for each step.
        timereport::expectReportsFollowPictures(reports, line, true, kMarginMs,
                                                kSeconds * 1000 / 500 - 1);
    }
}

}  // namespace
