/*
 * Checks how a network context built on an open app config decides when to remind about cellular
 * traffic, and how it names the current network. Each test opens its own config database and
 * builds contexts on it; settings written through one context or directly into the store are
 * picked up by contexts built later. Counted bytes change the remind state only from state 0, so
 * the tests first bring a context into the state they need.
 */
#include "core/app/zorvanetworkcontext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/store/zorvaappconfig.h"
#include "support/test_env.h"

namespace {

class NetworkContextTest : public testing::Test {
protected:
    void SetUp() override {
        config_.reset(new ZorvaAppConfig());
        const std::string path = testenv::makeTempDir("netctx") + "/appconfig.db";
        ASSERT_EQ(0, ZorvaAppConfigOpen(path.c_str(), config_.get()));
    }
    // The contexts hold a raw config pointer but are locals of the test bodies, so they are gone
    // before the config closes.
    void TearDown() override { EXPECT_EQ(0, config_->Close()); }
    std::unique_ptr<ZorvaAppConfig> config_;
};

// A fresh context reminds (state 2) and counting bytes never moves state 2.
TEST_F(NetworkContextTest, FreshContext) {
    ZorvaNetworkContext context(config_.get());
    EXPECT_EQ(2, context.GetRemindState());
    EXPECT_EQ(1, context.GetConnectionType());
    EXPECT_EQ(1, context.GetRemindEnable());
    EXPECT_EQ(5, context.GetRemindThreshold());
    context.AddCellularBytes(100LL << 20);
    EXPECT_EQ(2, context.GetRemindState());
    context.AddReceivedBytes(7);
    context.AddReceivedBytes(8);
    EXPECT_EQ(15, context.GetReceivedBytes());

    // The switch is written straight to the store, so only a context built afterwards starts in
    // state 1.
    ASSERT_EQ(0, ZorvaConfigSetInt("/CellularRemindEnable", 0, &config_->store));
    ZorvaNetworkContext off(config_.get());
    EXPECT_EQ(1, off.GetRemindState());
}

struct ThresholdCase {
    int32_t threshold;  // MiB; 0 means not stored (default 5)
    int64_t below;      // bytes that leave state 0
};

TEST_F(NetworkContextTest, ThresholdTable) {
    // The 0 row must come first, because a stored threshold stays for later rows. 2048 and 4096
    // MiB are 2^31 and 2^32 bytes, which a 32-bit count would overflow.
    const ThresholdCase cases[] = {{0, 5242880}, {5, 5242880}, {4096, 4096LL * 1048576},
                                   {2048, 2048LL * 1048576}};
    for (const ThresholdCase& c : cases) {
        if (c.threshold != 0) {
            ASSERT_EQ(0, ZorvaNetworkContext(config_.get()).SetRemindThreshold(c.threshold));
        }
        ZorvaNetworkContext context(config_.get());
        // A new context starts in state 2, where counting has no effect; the reset gives state 0.
        context.ResetRemindState();
        context.AddCellularBytes(c.below - 1);
        context.AddCellularBytes(1);
        EXPECT_EQ(0, context.GetRemindState()) << c.threshold;
        // The limit itself is still allowed: with 5 MiB, 5242880 bytes keep state 0 and byte
        // 5242881 gives 3.
        context.AddCellularBytes(1);
        EXPECT_EQ(3, context.GetRemindState()) << c.threshold;
        // Only state 0 moves to 3.
        context.SetRemindState(4);
        context.AddCellularBytes(1);
        EXPECT_EQ(4, context.GetRemindState());
    }
}

TEST_F(NetworkContextTest, NetworkNames) {
    struct Case {
        int32_t type;
        int32_t generation;
        const char* name;
    };
    // The generation matters only for type 3, where 10 and 16 fall just outside the named range.
    const Case cases[] = {{0, 13, "none"}, {2, 10, "wifi"}, {3, 11, "2G"}, {3, 13, "4G"},
                          {3, 15, "6G"},   {3, 10, "unknow"}, {3, 16, "unknow"}, {1, 13, "unknow"}};
    ZorvaNetworkContext context(config_.get());
    for (const Case& c : cases) {
        context.SetConnectionType(c.type);
        context.SetCellularGeneration(c.generation);
        EXPECT_STREQ(c.name, context.GetNetworkName()) << c.type << "/" << c.generation;
        EXPECT_EQ(c.type == 3 ? 1 : 0, context.IsCellular());
    }
}

TEST_F(NetworkContextTest, RemindEnableClearsCellularBytes) {
    ZorvaNetworkContext context(config_.get());
    context.AddCellularBytes(1000);
    ASSERT_EQ(0, context.SetRemindEnable(0));
    EXPECT_EQ(1, context.GetRemindState());
    EXPECT_EQ(0, context.GetCellularBytes());
    EXPECT_EQ(0, context.GetRemindEnable());
    ASSERT_EQ(0, context.SetRemindEnable(1));
    EXPECT_EQ(2, context.GetRemindState());
    context.SetRemindResumed();
    EXPECT_EQ(5, context.GetRemindState());
}

}  // namespace
