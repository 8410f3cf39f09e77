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

// A player that keeps the engine's stream-info (14) and program-list (15) replies.
class ObservedPlayer : public KXMediaPlayer {
public:
    void OnEngineReply(const KXPlayerMsg& reply) override {
        KXMediaPlayer::OnEngineReply(reply);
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

}  // namespace

// The events follow one another without a gap. Messages 14 (sub-command 0x8A: no audio, H.264,
// video present) and 15 (sub-command 0, one program) reach the player once, the H.265 event
// comes as a codec change inside the video queue rather than a new 14; the pictures are the
// plain event's, the encrypted event's (decrypted, so equal to the plain ones) and the H.265
// event's, all at the clips' size, and the key is asked once.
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
    auto* source = new ZorvaCloudStorageDataSource(
        &delegate, "dev-1", new ZorvaCloudStorageHTTPReader(&delegate, 0), 0, 0);
    if (player.SetDataSource(source, 0) != 0) {
        delete source;
        FAIL() << "the engine refused the source";
    }
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);

    // The plain event's pictures come first; a picture whose sum is none of theirs is an H.265
    // one (the H.264 events are the same clip).
    const auto hevcPictures = [](const std::vector<renderfix::ScriptedComponent::Shown>& shown) {
        std::set<uint64_t> h264;
        for (size_t i = 0; i < shown.size() && i < kH264Frames; ++i) {
            h264.insert(shown[i].lumaSum);
        }
        std::vector<uint64_t> hevc;
        for (size_t i = kH264Frames; i < shown.size(); ++i) {
            if (h264.count(shown[i].lumaSum) == 0) {
                hevc.push_back(shown[i].lumaSum);
            }
        }
        return hevc;
    };
    // About 40 s here for some 8 s of media (the cause is not yet known); the bound leaves room
    // for a slow machine.
    const uint64_t deadline = KXWGetTickCount() + 120000;
    while (hevcPictures(component->pictures()).size() < kH265Frames &&
           KXWGetTickCount() < deadline) {
        KXWSleep(20);
    }
    const auto pictures = component->pictures();
    for (const auto& p : pictures) {
        EXPECT_EQ(160, p.width);
        EXPECT_EQ(120, p.height);
    }
    // Every H.265 picture, all different, and they are the last ones shown.
    const std::vector<uint64_t> hevc = hevcPictures(pictures);
    ASSERT_EQ(kH265Frames, hevc.size()) << "H.265 pictures shown within 120 s";
    EXPECT_EQ(kH265Frames, std::set<uint64_t>(hevc.begin(), hevc.end()).size());
    ASSERT_GE(pictures.size(), kH264Frames + kH265Frames);
    const size_t firstHevc = pictures.size() - kH265Frames;
    for (size_t i = firstHevc; i < pictures.size(); ++i) {
        EXPECT_EQ(hevc[i - firstHevc], pictures[i].lumaSum) << i;
    }
    // Between them the encrypted event, decrypted: the same pictures as the plain one, in order,
    // at least its first piece. The decoder is replaced at the switch to H.265 and the pictures
    // it still holds then go with it, so the event's last pictures may be missing.
    const size_t encrypted = firstHevc - kH264Frames;
    EXPECT_GE(encrypted, size_t{5});
    EXPECT_LE(encrypted, kH264Frames);
    for (size_t i = 0; i < encrypted && i < kH264Frames; ++i) {
        EXPECT_EQ(pictures[i].lumaSum, pictures[kH264Frames + i].lumaSum) << i;
    }
    // The plain event's pictures are all different (the clip's frame counter), so the
    // comparison above tells pictures apart.
    std::set<uint64_t> plain;
    for (size_t i = 0; i < kH264Frames; ++i) {
        plain.insert(pictures[i].lumaSum);
    }
    EXPECT_EQ(kH264Frames, plain.size());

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
