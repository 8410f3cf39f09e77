// The cloud-storage data source inside a media player: the engine's read thread steps the
// source, the management client runs on the comm executor's thread as in the application, and
// the three events (H.264, H.264 with its body encrypted, H.265) from nginx and the python
// management peer reach the engine's render side as decoded pictures.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloudstorage_peer_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "player/engine/kxplayermakers.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/scripted_component.h"
#include "tests/player/time_report_fixtures.h"

using namespace cspeer;

namespace {

renderfix::ScriptedComponent* g_component = nullptr;

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    return g_component = new renderfix::ScriptedComponent(a, b);
}

struct Reply {
    uint32_t id;
    int32_t param;
    std::vector<uint32_t> words;  // the payload as big-endian 32-bit values
};

// A player that keeps the engine's stream-info (14) and program-list (15) replies, and its time
// reports.
class ObservedPlayer : public timereport::ReportingPlayer {
public:
    void OnEngineReply(const KXPlayerMsg& reply) override {
        timereport::ReportingPlayer::OnEngineReply(reply);
        if (reply.id != ZORVA_CS_MSG_MEDIA_INFO && reply.id != ZORVA_CS_MSG_MEDIA_START) {
            return;
        }
        Reply r{reply.id, reply.param, {}};
        for (int32_t at = 0; at + 4 <= reply.length; at += 4) {
            uint32_t v = 0;
            std::memcpy(&v, reply.payload + at, 4);
            r.words.push_back(__builtin_bswap32(v));
        }
        std::lock_guard<std::mutex> guard(lock_);
        replies_.push_back(r);
    }
    std::vector<Reply> replies() {
        std::lock_guard<std::mutex> guard(lock_);
        return replies_;
    }

private:
    std::mutex lock_;
    std::vector<Reply> replies_;
};

// Stops the player's threads however the test ends.
struct Finisher {
    KXMediaPlayer& player;
    ~Finisher() {
        player.Stop(-1, 0);
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
};

struct ExecutorRun {
    KXWCOMMEXECUTOR executor;
    KXWCOMMUNICATION* comm;
    explicit ExecutorRun(KXWCOMMUNICATION* c) : comm(c) {
        executor.Init(1);
        executor.RegisterComm(comm);
        executor.Start();
    }
    ~ExecutorRun() {
        executor.UnregisterComm(comm);
        executor.Stop();
        executor.Join();
    }
};

struct FactoryScope {
    KXRenderComponentFactory previous;
    FactoryScope() {
        KXPlayerSetMakers(nullptr);
        previous = KXRenderComponentSetFactory(makeComponent);
    }
    ~FactoryScope() {
        KXRenderComponentSetFactory(previous);
        g_component = nullptr;
    }
};

constexpr size_t kH264Frames = 15;
constexpr size_t kH265Frames = 10;
// The clips' frame interval, in the microseconds of the source's track clock.
constexpr int64_t kFrameUs = 100000;

// The pictures ffmpeg decodes from a clip, as the render component's luma sums.
std::vector<uint64_t> referenceSums(const std::string& dir, const std::string& clip) {
    const std::string raw = dir + "/" + clip + ".yuv";
    if (!run({"ffmpeg", "-loglevel", "error", "-y", "-i", dir + "/" + clip, "-f", "rawvideo",
              "-pix_fmt", "yuv420p", raw})) {
        return {};
    }
    const std::string bytes = testenv::readFile(raw);
    const size_t luma = 160 * 120;
    const size_t frame = luma * 3 / 2;
    std::vector<uint64_t> sums;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        uint64_t sum = 0;
        for (size_t i = 0; i < luma; ++i) {
            sum = sum * 31 + static_cast<uint8_t>(bytes[at + i]);
        }
        sums.push_back(sum);
    }
    return sums;
}

}  // namespace

// The events follow one another without a gap. Messages 14 (sub-command 0x8A: no audio, H.264,
// video present) and 15 (sub-command 0, one program) reach the player once, the H.265 event
// comes as a codec change inside the video queue rather than a new 14; the pictures are the
// plain event's, the encrypted event's (decrypted, so equal to the plain ones) and the H.265
// event's, all at the clips' size, each as ffmpeg decodes it, in order, none lost where the
// decoder is replaced, within the media's own duration and a margin; the key is asked once.
TEST(ZorvaCloudStorageDataSourcePlayerPeer, PlaysThreeEventsThroughThePlayer) {
    ASSERT_TRUE(certs().made);
    Fixture fx({1700000000000LL, 1700000001500LL, 1700000003000LL});
    ASSERT_TRUE(fx.ready);
    zorvapeer::ServerPeer peer(fx.replies(), certs().service);
    ASSERT_TRUE(peer.started());
    PeerDelegate delegate(peer.port());
    delegate.events = fx.events();
    ExecutorRun comm(delegate.client->GetComm());
    FactoryScope factory;

    ObservedPlayer player;
    Finisher finisher{player};
    ASSERT_EQ(player.CreateOutputStage(2), 0);
    renderfix::ScriptedComponent* component = g_component;
    ASSERT_NE(component, nullptr);
    player.SetComponent(component);
    ASSERT_EQ(player.SetTimeReportMode(1), 0);
    auto* source = new ZorvaCloudStorageDataSource(
        &delegate, "dev-1", new ZorvaCloudStorageHTTPReader(&delegate, 0), 0, 0);
    if (player.SetDataSource(source, 0) != 0) {
        delete source;
        FAIL() << "the engine refused the source";
    }
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);

    // Every picture of the three events, in order: the plain clip's, the same again decrypted,
    // then the H.265 clip's, each as ffmpeg decodes it.
    std::vector<uint64_t> expected = referenceSums(fx.dir, "clip.h264");
    ASSERT_EQ(kH264Frames, expected.size());
    expected.insert(expected.end(), expected.begin(), expected.end());
    const std::vector<uint64_t> hevc = referenceSums(fx.dir, "clip.h265");
    ASSERT_EQ(kH265Frames, hevc.size());
    expected.insert(expected.end(), hevc.begin(), hevc.end());

    // Playing is paced by the wall clock from the first picture on, so the whole takes the
    // media's duration (40 pictures, 100 ms apart) plus the start: the index page, the key and
    // the first piece from the loopback peers, and the decoder's set-up, well under a second
    // on an idle machine. The margin of 10 s leaves room for a loaded one running sanitizers;
    // a clock slower than the media's (4 s of it lasted 44 s at the default 90 kHz) still fails.
    const uint64_t mediaMs = expected.size() * kFrameUs / 1000;
    const uint64_t marginMs = 10000;
    const uint64_t deadline = KXWGetTickCount() + mediaMs + marginMs;
    while (component->pictures().size() < expected.size() && KXWGetTickCount() < deadline) {
        KXWSleep(20);
    }
    const auto pictures = component->pictures();
    ASSERT_EQ(expected.size(), pictures.size())
        << "pictures shown within the media's " << mediaMs << " ms and a margin of " << marginMs
        << " ms; " << expected.size() << " were waited for";
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(160, pictures[i].width) << i;
        EXPECT_EQ(120, pictures[i].height) << i;
        EXPECT_EQ(expected[i], pictures[i].lumaSum) << "picture " << i;
        // The events follow one another without a gap: one frame interval between pictures.
        EXPECT_EQ(pictures[0].pts + static_cast<int64_t>(i) * kFrameUs, pictures[i].pts) << i;
    }
    // The plain event's pictures are all different (the clip's frame counter), so the
    // comparison above tells pictures apart.
    EXPECT_EQ(kH264Frames,
              std::set<uint64_t>(expected.begin(), expected.begin() + kH264Frames).size());

    // The time reported moves with the picture: each picture's time is its event's start and
    // its place in the event, the events one after another without a gap. The reports reach the
    // media thread a pass after the render engine made them while pictures go on at 100 ms
    // apiece: 200 ms allows for a loaded machine running sanitizers.
    timereport::Timeline line;
    const int64_t firstPts = pictures.front().pts;
    line.positionMs = [&](int64_t pts) { return (pts - firstPts) / 1000; };
    line.wallMs = [&](int64_t pts) { return fx.starts[0] + line.positionMs(pts); };
    line.frameMs = kFrameUs / 1000;
    timereport::expectReportsFollowPictures(player.reports(), line, true, 200, mediaMs / 500 - 1);

    const std::vector<Reply> replies = player.replies();
    ASSERT_EQ(2u, replies.size());
    EXPECT_EQ(ZORVA_CS_MSG_MEDIA_INFO, replies[0].id);
    EXPECT_EQ(ZORVA_CS_MEDIA_INFO_SUBCOMMAND, replies[0].param);
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFFu, 100, 1, 0}), replies[0].words);
    EXPECT_EQ(ZORVA_CS_MSG_MEDIA_START, replies[1].id);
    EXPECT_EQ(0, replies[1].param);
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 0}), replies[1].words);

    // The key was asked once, for the encrypted event.
    int keyRequests = 0;
    for (const auto& seen : peer.requests()) {
        keyRequests += seen.path.find("getDecryptKey") != std::string::npos;
    }
    EXPECT_EQ(1, keyRequests);
}
