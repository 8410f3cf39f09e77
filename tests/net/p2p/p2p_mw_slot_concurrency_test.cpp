/*
 * Races the open, wake and close of one slot, with a scripted module in place of the real P2P
 * connection. Each round makes a slot, releases three threads at once through a flag, joins them
 * and checks that the slot is free again. The module's counters are compared at the end, after the
 * clean-up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/p2p/p2p_mw.h"
#include "net/p2p/p2p_mw_slot.h"
#include "p2p/scripted_module.h"

namespace {

constexpr const char* kConnect =
    R"({"device_id":"1","port":1,"control_host":"c","control_host_p2p":"c"})";

TEST(P2pMwSlotConcurrency, OpenWakeCloseRace) {
    // Open, wake and close of one slot from three threads: every instance is freed once, and
    // the slot is destroyed only after its loop has ended (ThreadSanitizer and ASan watch).
    p2ptest::resetScript();
    p2p_mw_override_module_for_test(kP2pMwModuleP2p, &p2ptest::kOps);
    ASSERT_EQ(p2p_mw_init("uuid"), 0);
    for (int round = 0; round < 150; ++round) {
        const int slot = p2p_mw_new_slot("ACCT", "", "user", "u", "m", 0, 0, 3, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, 0, nullptr);
        ASSERT_GE(slot, 0);
        p2p_mw_handle handle{};
        handle.slot = slot;
        // Not ready in rounds 0, 3, 6 and so on. With the delayed close of even rounds, six rounds
        // in a row cover each pairing.
        p2ptest::script().readyAtStart = (round % 3) != 0;
        std::atomic<bool> go{false};
        std::thread opener([&] {
            while (!go.load()) {
            }
            // The result is not checked, because the close may win the race and make the open
            // fail.
            p2p_mw_open(slot, kConnect, 400, 0x121);
        });
        std::thread waker([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 5; ++i) {
                p2p_mw_slot_wake(slot);
                std::this_thread::yield();
            }
        });
        std::thread closer([&] {
            while (!go.load()) {
            }
            if (round % 2 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            p2p_mw_close(&handle);
        });
        go = true;
        opener.join();
        waker.join();
        closer.join();
        // Only the closer thread writes the handle, so reading it is sound once that thread is
        // joined.
        EXPECT_EQ(handle.slot, -1);
        EXPECT_FALSE(p2p_mw_slot_in_use(slot));
    }
    EXPECT_EQ(p2p_mw_cleanup(), 0);
    EXPECT_EQ(p2ptest::script().created.load(), p2ptest::script().destroyed.load());
    EXPECT_EQ(p2ptest::script().doubleFree.load(), 0);
    p2p_mw_override_module_for_test(kP2pMwModuleP2p, nullptr);
}

}  // namespace
