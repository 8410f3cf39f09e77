// The start and stop order of the pipe manager and the stream service through the API: the
// "netservice" thread asks the pipe manager, so the manager is made and running before the
// stream service starts, and the stream service is stopped, joined and freed before the manager
// quits.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "support/test_env.h"

namespace {

using Step = ZorvaServiceStep;

struct Steps {
    std::mutex lock;
    std::vector<Step> seen;

    static void record(Step step, void* user) {
        auto* self = static_cast<Steps*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->seen.push_back(step);
    }
    std::vector<Step> take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Step> out;
        out.swap(seen);
        return out;
    }
};

std::string names(const std::vector<Step>& steps) {
    static const char* const kNames[] = {
        "pipe manager created",        "pipe delegate created", "pipe delegate given",
        "pipe manager started",        "netservice created",    "netservice delegate created",
        "netservice config loaded",    "netservice started",    "netservice stopped",
        "netservice joined",           "netservice released",   "netservice deleted",
        "netservice delegate deleted", "pipe manager quit",     "pipe manager joined",
        "pipe manager deleted",        "pipe delegate deleted"};
    std::string text;
    for (Step step : steps) {
        text += std::string(text.empty() ? "" : ", ") + kNames[static_cast<int>(step)];
    }
    return text;
}

// Start and stop twice: each start makes, hands over and starts the manager and then the stream
// service; each stop ends the stream service in full before the manager quits, and frees each
// delegate after its owner.
TEST(ZorvaAppServiceOrder, PipeManagerOutlivesTheStreamService) {
    const std::vector<Step> start = {
        Step::kPipeManagerCreated,     Step::kPipeDelegateCreated, Step::kPipeDelegateGiven,
        Step::kPipeManagerStarted,     Step::kNetServiceCreated,   Step::kNetServiceDelegateCreated,
        Step::kNetServiceConfigLoaded, Step::kNetServiceStarted};
    const std::vector<Step> stop = {
        Step::kNetServiceStopped, Step::kNetServiceJoined,          Step::kNetServiceReleased,
        Step::kNetServiceDeleted, Step::kNetServiceDelegateDeleted, Step::kPipeManagerQuit,
        Step::kPipeManagerJoined, Step::kPipeManagerDeleted,        Step::kPipeDelegateDeleted};
    const std::string dir = testenv::makeTempDir("serviceorder");
    ZorvaAppContext cell = nullptr;
    ASSERT_EQ(&cell, ZorvaAppCreateContext(&cell));
    ASSERT_EQ(0, ZorvaAppSetDataPath(&cell, dir.c_str()));
    Steps steps;
    cell->SetServiceStepHook(&Steps::record, &steps);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, ZorvaAppStart(&cell, nullptr, 1)) << round;
        EXPECT_EQ(names(start), names(steps.take())) << round;
        ASSERT_EQ(0, ZorvaAppStop(&cell, nullptr, 1)) << round;
        EXPECT_EQ(names(stop), names(steps.take())) << round;
    }
    // Without a start nothing is there to stop.
    ASSERT_EQ(0, ZorvaAppStop(&cell, nullptr, 1));
    EXPECT_EQ("", names(steps.take()));
    ZorvaAppDestroyContext(&cell);
}

}  // namespace
