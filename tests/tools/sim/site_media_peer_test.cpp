// The simulated site's cameras through the landed core and media player: the preview session's
// URL of an H.264 and an H.265 camera plays decoded pictures of the camera's size with A-law
// sound and a running clock; a recording's playback session plays from the site's RTSP server;
// the site killed while a stream plays ends the stream and the player stops promptly.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvamediarecords.h"
#include "player/engine/kxplayermakers.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxrendercomponent.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "site_core.h"
#include "support/peer_process.h"
#include "tests/player/scripted_component.h"
#include "util/base/kxwclock.h"

namespace {

using simtest::SiteCore;
using simtest::text;
using testenv::SimulatedSite;

renderfix::ScriptedComponent* g_component = nullptr;

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    return g_component = new renderfix::ScriptedComponent(a, b);
}

// What the player's callback saw: an error of the player or a program's end; and whether the
// engine told the player that the server closed the stream (its "restart program" notice, on
// which a restarting owner opens the stream again).
struct Ending {
    std::atomic<bool> ended{false};
    std::atomic<int32_t> error{0};
    std::atomic<bool> closedByServer{false};
};

// The engine's notice that a program's stream was closed by its server.
constexpr uint32_t kNotificationReply = 16;
constexpr int32_t kRestartProgramNotice = 27;

class WatchingPlayer : public KXMediaPlayer {
public:
    explicit WatchingPlayer(Ending* ending) : ending_(ending) {}

protected:
    void OnEngineReply(const KXPlayerMsg& reply) override {
        if (reply.id == kNotificationReply && reply.param == kRestartProgramNotice) {
            ending_->closedByServer = true;
        }
    }

private:
    Ending* ending_;
};

int onEvent(unsigned code, unsigned program, KXMediaPlayer* player, void* user) {
    auto* ending = static_cast<Ending*>(user);

    if (code == kKXEventPlayerStatus && player->GetPlayerError() != 0) {
        ending->error = player->GetPlayerError();
        ending->ended = true;
    } else if (code == kKXEventProgramStatus) {
        const int32_t status = player->GetProgramStatus(static_cast<int32_t>(program));
        if (status == kKXProgramFinished || status == kKXProgramClosed) {
            ending->ended = true;
        }
    }
    return 0;
}

// A player with the real makers and FFmpeg decoders whose pictures reach a scripted render
// component; stopped and joined when it goes.
class ScriptedPlayer {
public:
    ScriptedPlayer() : player_(&ending_) {
        KXPlayerSetMakers(nullptr);
        previous_ = KXRenderComponentSetFactory(makeComponent);
        player_.SetEventCallback(onEvent);
        player_.SetCallbackUserData(&ending_);
        ok_ = player_.CreateOutputStage(2) == 0;
        component_ = g_component;
        ok_ = ok_ && component_ != nullptr;
    }
    ~ScriptedPlayer() {
        stop();
        KXRenderComponentSetFactory(previous_);
        g_component = nullptr;
    }
    bool play(const std::string& url) {
        return ok_ && player_.OpenURL(url.c_str(), 0) == 0 && player_.Start() == 0 &&
               player_.Start(-1, 0, -1, 1, 1) == 0;
    }
    // Stops the stream and the player's thread: how long it took in ms.
    int stop() {
        if (stopped_) {
            return 0;
        }
        stopped_ = true;
        const uint64_t begin = KXWGetTickCount();
        player_.Stop(-1, 0);
        player_.KXPlayerCondThread::Stop();
        player_.Join();
        return static_cast<int>(KXWGetTickCount() - begin);
    }
    std::vector<renderfix::ScriptedComponent::Shown> pictures() {
        return component_ != nullptr ? component_->pictures()
                                     : std::vector<renderfix::ScriptedComponent::Shown>{};
    }
    std::vector<int64_t> sounds() {
        return component_ != nullptr ? component_->sounds() : std::vector<int64_t>{};
    }
    // Waits until there are pictures; the first one's arrival in ms after `since`, or -1.
    int firstPictureMs(uint64_t since, int limitMs) {
        while (KXWGetTickCount() - since < static_cast<uint64_t>(limitMs)) {
            if (!pictures().empty()) {
                return static_cast<int>(KXWGetTickCount() - since);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    Ending& ending() { return ending_; }

private:
    Ending ending_;
    WatchingPlayer player_;
    KXRenderComponentFactory previous_ = nullptr;
    renderfix::ScriptedComponent* component_ = nullptr;
    bool ok_ = false;
    bool stopped_ = false;
};

class SiteMediaPeerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site_.start()) << site_.output();
        ASSERT_TRUE(core_.started());
        ASSERT_TRUE(core_.pointAt(site_, true));
        ASSERT_EQ(0, core_.signIn(site_, site_.password()).code);
    }
    // The first device of the file with that codec.
    const cJSON* deviceWith(const std::string& codec) {
        const cJSON* device = nullptr;
        cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(site_.content(), "devices")) {
            if (text(device, "codec") == codec) {
                return device;
            }
        }
        return nullptr;
    }
    int intOf(const cJSON* object, const char* name) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
        return cJSON_IsNumber(item) ? item->valueint : -1;
    }
    // Runs a request on the core's private comm: its reply's code, the comm id in `commId`.
    int finish(int commId) {
        EXPECT_GT(commId, 0);
        ZorvaResultMessage reply{};
        EXPECT_EQ(0,
                  ZorvaUtils::Wait(commId, 30000, &reply.msg, core_.internal()->GetCommQueue(1)));
        return reply.msg.iParam0;
    }
    // The preview session's URL of the device (channel, then URL).
    std::string previewUrl(const std::string& device) {
        KXWCOMMHLZORVA* comm = core_.internal()->GetPrivateComm();
        KXWMsgQueue* queue = core_.internal()->GetCommQueue(1);
        int id = comm->AddPreviewChn(device.c_str(), 1, queue);
        EXPECT_EQ(0, finish(id));
        char session[KXWZORVA_SESSION_ID_SIZE] = {};
        EXPECT_EQ(0, comm->OnAddPreviewChn(id, session));
        id = comm->GetPreviewUrl(device.c_str(), session, queue);
        EXPECT_EQ(0, finish(id));
        char url[KXWZORVA_URL_SIZE] = {};
        EXPECT_EQ(0, comm->OnGetPreviewUrl(id, url));
        return url;
    }
    // The recording's start on its day (local time) as seconds since 1970.
    static int64_t startOf(const cJSON* recording) {
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        const std::string start = text(recording, "start");
        const cJSON* day = cJSON_GetObjectItemCaseSensitive(recording, "day");
        local.tm_mday -= cJSON_IsNumber(day) ? day->valueint : 0;
        local.tm_hour = std::stoi(start.substr(0, 2));
        local.tm_min = std::stoi(start.substr(3, 2));
        local.tm_sec = std::stoi(start.substr(6, 2));
        local.tm_isdst = -1;
        return static_cast<int64_t>(mktime(&local));
    }
    const cJSON* deviceOf(const cJSON* recording) {
        const cJSON* camera = nullptr;
        cJSON_ArrayForEach(camera, cJSON_GetObjectItemCaseSensitive(site_.content(), "devices")) {
            if (text(camera, "id") == text(recording, "device")) {
                return camera;
            }
        }
        return nullptr;
    }
    // The playback session's URL of the recording (channel from its start, then URL).
    std::string playbackUrl(const cJSON* recording) {
        const std::string device = text(recording, "device");
        KXWCOMMHLZORVA* comm = core_.internal()->GetPrivateComm();
        KXWMsgQueue* queue = core_.internal()->GetCommQueue(1);
        KXWZorvaPlaybackAddChanReq_s add;
        auto* entry = new KXWZorvaPlaybackID_s();
        std::snprintf(entry->videoDevId, sizeof(entry->videoDevId), "%s", device.c_str());
        add.ids.Add(entry);
        add.videoType[0] = 1;
        add.videoTypeCount = 1;
        add.startTime = startOf(recording);
        add.endTime = -1;
        KXWZorvaFormatScale(add.scale, 1, 1);
        int id = comm->AddPlaybackChn(&add, queue);
        EXPECT_EQ(0, finish(id));
        KXArrayList<KXWZorvaPlaybackAddChanResp_s> added;
        EXPECT_EQ(0, comm->OnAddPlaybackChn(id, &added));
        if (added.Count() != 1 || added.Get(0)->errorCode != 0) {
            ADD_FAILURE() << "no playback session";
            return {};
        }
        KXArrayList<KXWZorvaPlaybackID_s> ids;
        auto* session = new KXWZorvaPlaybackID_s();
        std::snprintf(session->videoDevId, sizeof(session->videoDevId), "%s", device.c_str());
        std::snprintf(session->sessionId, sizeof(session->sessionId), "%s",
                      added.Get(0)->sessionId);
        ids.Add(session);
        id = comm->GetPlaybackUrl(&ids, queue);
        EXPECT_EQ(0, finish(id));
        KXArrayList<KXWZorvaPlaybackUrlResp_s> urls;
        EXPECT_EQ(0, comm->OnGetPlaybackUrl(id, &urls));
        return urls.Count() == 1 ? std::string(urls.Get(0)->url) : std::string();
    }
    // The clock's region (top left, 330x60) of a picture file as 8-bit gray, read with ffmpeg.
    static std::string clockRegion(const std::string& picture) {
        const testenv::ProcessResult gray =
            testenv::runProcess({"ffmpeg", "-loglevel", "error", "-i", picture, "-vf",
                                 "crop=330:60:0:0,format=gray", "-f", "rawvideo", "-"},
                                {}, 30000);
        return gray.exitCode == 0 ? gray.out : std::string();
    }
    // The camera's first test picture with the clock text of `at` drawn as the site draws it
    // (GStreamer's text overlay, same font and place): its clock region.
    static std::string drawClock(const cJSON* camera, int64_t at, const std::string& picture) {
        const time_t when = static_cast<time_t>(at);
        tm local{};
        localtime_r(&when, &local);
        char clock[64] = {};
        std::strftime(clock, sizeof(clock), "%Y-%m-%d %H:%M:%S", &local);
        const testenv::ProcessResult drawn = testenv::runProcess(
            {"gst-launch-1.0",
             "-q",
             "videotestsrc",
             "pattern=ball",
             "num-buffers=1",
             "!",
             "video/x-raw,width=" + text(camera, "width") + ",height=" + text(camera, "height"),
             "!",
             "textoverlay",
             std::string("text=") + clock,
             "halignment=left",
             "valignment=top",
             "shaded-background=true",
             "font-desc=Sans 20",
             "!",
             "videoconvert",
             "!",
             "pngenc",
             "!",
             "filesink",
             "location=" + picture},
            {}, 30000);
        return drawn.exitCode == 0 ? clockRegion(picture) : std::string();
    }
    std::string rtspPrefix() const {
        return "rtsp://127.0.0.1:" + std::to_string(site_.rtspPort()) + "/";
    }

    SimulatedSite site_;
    SiteCore core_;
};

// Each codec's camera: pictures of its size within 5 s, A-law sound frames, and two pictures
// a second apart that differ (its clock runs).
TEST_F(SiteMediaPeerTest, LiveVideoOfBothCodecs) {
    for (const char* codec : {"h264", "h265"}) {
        SCOPED_TRACE(codec);
        const cJSON* device = deviceWith(codec);
        ASSERT_NE(nullptr, device);
        const std::string url = previewUrl(text(device, "id"));
        EXPECT_EQ(rtspPrefix() + text(device, "mount"), url);

        ScriptedPlayer player;
        const uint64_t begin = KXWGetTickCount();
        ASSERT_TRUE(player.play(url));
        const int first = player.firstPictureMs(begin, 5000);
        EXPECT_GE(first, 0) << "no picture within 5 s";
        ASSERT_TRUE(testenv::eventually([&] { return !player.pictures().empty(); }, 30000));
        // A second of pictures and sound after the first picture.
        const uint64_t firstSeen = KXWGetTickCount();
        ASSERT_TRUE(testenv::eventually(
            [&] {
                const auto shown = player.pictures();
                return KXWGetTickCount() - firstSeen > 1500 &&
                       shown.back().pts - shown.front().pts >= 90000 && !player.sounds().empty();
            },
            30000));
        const auto pictures = player.pictures();
        for (const auto& picture : pictures) {
            EXPECT_EQ(intOf(device, "width"), picture.width);
            EXPECT_EQ(intOf(device, "height"), picture.height);
        }
        // The picture a second (90 000 ticks) after the first one shows another clock.
        const auto& early = pictures.front();
        const auto later = std::find_if(pictures.begin(), pictures.end(),
                                        [&](const auto& p) { return p.pts - early.pts >= 90000; });
        ASSERT_NE(pictures.end(), later);
        EXPECT_NE(0u, early.lumaSum);
        EXPECT_NE(early.lumaSum, later->lumaSum);
        EXPECT_FALSE(player.sounds().empty()) << "no A-law frame arrived";
        EXPECT_LE(player.stop(), 2000);
    }
}

// A recording's playback session answers the recording's mount on the site's RTSP server, and
// the player shows its pictures.
TEST_F(SiteMediaPeerTest, RecordingPlaysFromItsMount) {
    const cJSON* recording =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(site_.content(), "recordings"), 0);
    ASSERT_NE(nullptr, recording);
    const std::string url = playbackUrl(recording);
    EXPECT_EQ(rtspPrefix() + text(recording, "mount"), url);

    const cJSON* camera = deviceOf(recording);
    ASSERT_NE(nullptr, camera);
    ScriptedPlayer player;
    ASSERT_TRUE(player.play(url));
    ASSERT_TRUE(testenv::eventually([&] { return !player.pictures().empty(); }, 30000));
    EXPECT_EQ(intOf(camera, "width"), player.pictures().front().width);
    EXPECT_EQ(intOf(camera, "height"), player.pictures().front().height);
}

// The playback URL's pictures read the recording's own date and time of day: ffmpeg's snapshot
// of its first picture, compared on the clock's region with the same clock text drawn by
// GStreamer on the same test picture, is much closer to the recording's time than to another.
TEST_F(SiteMediaPeerTest, RecordingClockReadsItsTime) {
    const cJSON* recordings = cJSON_GetObjectItemCaseSensitive(site_.content(), "recordings");
    const cJSON* recording = cJSON_GetArrayItem(recordings, cJSON_GetArraySize(recordings) - 1);
    ASSERT_NE(nullptr, recording);
    const cJSON* camera = deviceOf(recording);
    ASSERT_NE(nullptr, camera);
    const std::string url = playbackUrl(recording);
    ASSERT_EQ(rtspPrefix() + text(recording, "mount"), url);
    const std::string dir = testenv::makeTempDir("simclock");
    const testenv::ProcessResult snap =
        testenv::runProcess({"ffmpeg", "-loglevel", "error", "-y", "-rtsp_transport", "tcp", "-i",
                             url, "-frames:v", "1", dir + "/snap.png"},
                            {}, 60000);
    ASSERT_EQ(0, snap.exitCode) << snap.err;
    const std::string shot = clockRegion(dir + "/snap.png");
    ASSERT_FALSE(shot.empty());

    const int64_t start = startOf(recording);
    auto distanceAt = [&](int64_t at) {
        const std::string picture = dir + "/ref" + std::to_string(at) + ".png";
        const std::string reference = drawClock(camera, at, picture);
        EXPECT_EQ(shot.size(), reference.size());
        if (reference.size() != shot.size() || shot.empty()) {
            return 1e9;
        }
        double sum = 0;
        for (size_t i = 0; i < shot.size(); ++i) {
            sum += std::abs(static_cast<int>(static_cast<uint8_t>(shot[i])) -
                            static_cast<int>(static_cast<uint8_t>(reference[i])));
        }
        return sum / static_cast<double>(shot.size());
    };
    // The first picture a client gets shows the start; a slow start may show a second or two on.
    double right = 1e9;
    for (int64_t at = start; at <= start + 2; ++at) {
        right = std::min(right, distanceAt(at));
    }
    // Another time of day, and the wall clock a live camera would show.
    const double otherTime = distanceAt(start + 3600 + 11 * 60 + 7);
    const double wallClock = distanceAt(static_cast<int64_t>(time(nullptr)));
    std::printf("clock region distance: recording's time %.2f, other time %.2f, wall clock %.2f\n",
                right, otherTime, wallClock);
    EXPECT_LT(right * 2, otherTime);
    EXPECT_LT(right * 2, wallClock);
}

// The site killed while a stream plays: stopping the player then returns within 2 s.
TEST_F(SiteMediaPeerTest, SiteKilledWhilePlayingStopsPromptly) {
    const cJSON* device = deviceWith("h264");
    ASSERT_NE(nullptr, device);
    const std::string url = previewUrl(text(device, "id"));
    ScriptedPlayer player;
    ASSERT_TRUE(player.play(url));
    ASSERT_TRUE(testenv::eventually([&] { return !player.pictures().empty(); }, 30000));

    ASSERT_EQ(0, kill(-site_.pid(), SIGKILL));
    site_.wait(5000);
    // The stop is meant to meet a source whose server has gone: wait until the player has
    // learnt of the end (the server's close, an end or an error), then stop it either way.
    EXPECT_TRUE(testenv::eventually(
        [&] { return player.ending().ended.load() || player.ending().closedByServer.load(); },
        10000))
        << "no close, end or error within 10 s of the kill";
    EXPECT_LE(player.stop(), 2000);
}

// The site killed while a stream plays: within 10 s the player learns that the live stream has
// gone (the server's close, an end or an error), instead of keeping its last picture.
TEST_F(SiteMediaPeerTest, SiteKilledWhilePlayingReportsTheEnd) {
    const cJSON* device = deviceWith("h264");
    ASSERT_NE(nullptr, device);
    const std::string url = previewUrl(text(device, "id"));
    ScriptedPlayer player;
    ASSERT_TRUE(player.play(url));
    ASSERT_TRUE(testenv::eventually([&] { return !player.pictures().empty(); }, 30000));

    ASSERT_EQ(0, kill(-site_.pid(), SIGKILL));
    EXPECT_TRUE(testenv::eventually(
        [&] { return player.ending().ended.load() || player.ending().closedByServer.load(); },
        10000))
        << "no close, end or error within 10 s of the kill";
    EXPECT_LE(player.stop(), 2000);
    site_.wait(5000);
}

}  // namespace
