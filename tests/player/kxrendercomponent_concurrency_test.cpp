#include "player/render/kxrendercomponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "player/engine/kxplayerframequeue.h"
#include "tests/player/component_fixtures.h"
#include "tests/support/eventually.h"

namespace {

TEST(KxRenderComponentConcurrency, WindowsChangeWhileProgramsAreSetUp) {
    // SetWindows and SetAspect from a player thread while the component reads the same tables
    // during set-ups and the render engine asks for render states.
    // The queues outlive the component, as the render engine's do.
    std::vector<std::unique_ptr<KXPlayerFrameQueue>> queues;
    compfix::Rig rig;
    // A window waits before the first set-up, however late the player thread starts, so that
    // program 0 always gets one.
    int firstWindow = 0;
    const int32_t firstId = -1;
    void* const firstHandle = &firstWindow;
    ASSERT_EQ(rig.component->SetWindows(&firstId, &firstHandle, 1), 0);
    std::atomic<bool> done{false};
    std::thread player([&] {
        int windows[8] = {};
        int round = 0;
        while (!done.load()) {
            const int32_t ids[2] = {-1, round % 16};
            void* handles[2] = {&windows[round % 8], &windows[(round + 1) % 8]};
            rig.component->SetWindows(ids, handles, 2);
            rig.component->SetAspect(round % 16, 1, 0);
            ++round;
        }
    });
    std::thread engine([&] {
        KXPlayerRenderState state;
        while (!done.load()) {
            for (int32_t program = 0; program < 16; ++program) {
                rig.component->GetRenderState(program, &state);
            }
        }
    });
    KXPlayerMsg answer;
    for (int32_t program = 0; program < 16; ++program) {
        queues.push_back(std::make_unique<KXPlayerFrameQueue>(4, 0));
        KXPlayerMsg msg = compfix::setUp(program, queues.back().get(), nullptr, program);
        ASSERT_EQ(rig.commands()->Put(&msg), 0);
        ASSERT_TRUE(testenv::eventually([&] { return rig.answers()->Take(&answer) == 0; }));
        if (program % 4 == 3) {
            msg = compfix::renderMode(program, 4, 100 + program);
            ASSERT_EQ(rig.commands()->Put(&msg), 0);
            ASSERT_TRUE(testenv::eventually([&] { return rig.answers()->Take(&answer) == 0; }));
            EXPECT_EQ(rig.component->GetRendererState(program), -1);
        }
    }
    done.store(true);
    player.join();
    engine.join();
    EXPECT_NE(rig.component->GetRendererWindow(0), nullptr);
}

}  // namespace
