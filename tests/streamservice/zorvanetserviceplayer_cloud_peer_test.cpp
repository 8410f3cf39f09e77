// The multitrans service player's cloud-storage playback end to end: the player makes its own
// cloud-storage source and HTTP reader over the hosted management client, the event index and
// the data units come from the python management peer and nginx, and the first event's pictures
// reach the engine's render side.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "cloudstorage_peer_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "streamservice/zorvanetserviceplayer.h"
#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/scripted_component.h"

using namespace cspeer;

namespace {

// The player deletes its render component with its engine when a stream ends by itself: the
// test reads the component only under this lock, which the component's destructor takes.
std::mutex g_cloudLock;
renderfix::ScriptedComponent* g_cloudComponent = nullptr;

class GuardedCloudComponent : public renderfix::ScriptedComponent {
public:
    using renderfix::ScriptedComponent::ScriptedComponent;
    ~GuardedCloudComponent() override {
        std::lock_guard<std::mutex> guard(g_cloudLock);
        if (g_cloudComponent == this) {
            g_cloudComponent = nullptr;
        }
    }
};

KXRenderComponentBase* makeCloudComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                          KXPlayerMsgQueue*, KXPlayerMsgQueue*) {
    auto* component = new GuardedCloudComponent(a, b);
    std::lock_guard<std::mutex> guard(g_cloudLock);
    g_cloudComponent = component;
    return component;
}

// The pictures shown so far; none once the component has gone.
std::vector<renderfix::ScriptedComponent::Shown> shownPictures() {
    std::lock_guard<std::mutex> guard(g_cloudLock);
    return g_cloudComponent != nullptr ? g_cloudComponent->pictures()
                                       : std::vector<renderfix::ScriptedComponent::Shown>{};
}

struct CloudExecutor {
    KXWCOMMEXECUTOR executor;
    KXWCOMMUNICATION* comm;
    explicit CloudExecutor(KXWCOMMUNICATION* c) : comm(c) {
        executor.Init(1);
        executor.RegisterComm(comm);
        executor.Start();
    }
    ~CloudExecutor() {
        executor.UnregisterComm(comm);
        executor.Stop();
        executor.Join();
    }
};

struct CloudFactoryScope {
    KXRenderComponentFactory previous;
    CloudFactoryScope() {
        KXPlayerSetMakers(nullptr);
        previous = KXRenderComponentSetFactory(makeCloudComponent);
    }
    ~CloudFactoryScope() {
        KXRenderComponentSetFactory(previous);
        std::lock_guard<std::mutex> guard(g_cloudLock);
        g_cloudComponent = nullptr;
    }
};

constexpr size_t kFirstEventFrames = 15;

}  // namespace

// Started at the first event's time, the player plays that event: its 15 pictures, all
// different and at the clip's size, are shown, and the player reports cloud mode.
TEST(ZorvaNetServicePlayerCloudPeer, PlaysTheFirstEventFromNginxAndTheManagementPeer) {
    ASSERT_TRUE(certs().made);
    Fixture fx;
    ASSERT_TRUE(fx.ready);
    zorvapeer::ServerPeer peer(fx.replies(), certs().service);
    ASSERT_TRUE(peer.started());
    PeerDelegate delegate(peer.port());
    delegate.events = fx.events();
    CloudExecutor comm(delegate.client->GetComm());
    CloudFactoryScope factory;

    KXWMsgQueue owner{};
    ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 16, 0, &owner));
    struct OwnerGuard {
        KXWMsgQueue* q;
        ~OwnerGuard() { KXWMsgQueueDestroy(q); }
    } ownerGuard{&owner};
    {
        ZorvaNetServicePlayer player(nullptr, &owner, "dev-1", "0", 0, 0, 0, 0);
        // The window's engine with its render side, as the wall makes it before a start.
        ASSERT_EQ(0, player.CreateOutputStage(2));
        ASSERT_NE(nullptr, g_cloudComponent);
        ASSERT_EQ(0, player.StartCloudStorage(&delegate, fx.starts[0] / 1000, fx.starts[2] + 60000,
                                              1, 1));
        EXPECT_EQ(ZORVA_PLAYER_MODE_CLOUD, player.GetMode());
        EXPECT_EQ(0, player.GetProgramId());
        const uint64_t deadline = KXWGetTickCount() + 120000;
        std::vector<renderfix::ScriptedComponent::Shown> pictures;
        while ((pictures = shownPictures()).size() < kFirstEventFrames &&
               KXWGetTickCount() < deadline) {
            KXWSleep(20);
        }
        ASSERT_GE(pictures.size(), kFirstEventFrames) << "pictures shown within 120 s";
        std::set<uint64_t> sums;
        for (size_t i = 0; i < kFirstEventFrames; ++i) {
            EXPECT_EQ(160, pictures[i].width);
            EXPECT_EQ(120, pictures[i].height);
            sums.insert(pictures[i].lumaSum);
        }
        EXPECT_EQ(kFirstEventFrames, sums.size());
        player.Stop(-1, 0);
    }
    bool asked = false;
    for (const auto& seen : peer.requests()) {
        asked = asked || seen.path.find("getEventIndexesByPage") != std::string::npos;
    }
    EXPECT_TRUE(asked) << "the event index came from the management peer";
}
