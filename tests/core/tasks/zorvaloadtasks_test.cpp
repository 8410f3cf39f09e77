// The tree loaders without a server: what they refuse to take, and how a load ends when its
// first request cannot be sent.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/app/context_fixture.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/tasks/zorvaloadprojectregiontask.h"
#include "core/tasks/zorvaloadprojectstask.h"
#include "core/tasks/zorvaloadregionstask.h"
#include "support/eventually.h"

namespace {

class LoadTasksOfflineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, KXWMsgQueueInit(1, 0, 256, KXW_MSG_MAX_PAYLOAD, &out_)); }
    void TearDown() override { KXWMsgQueueDestroy(&out_); }
    // The code of the request's last message once one with an empty text arrived.
    int finalCode(ZorvaBaseTask* task) {
        task->SetOutQueue(&out_);
        const uint32_t id = task->uiRequestID;
        EXPECT_EQ(0, c_.context.SubmitExecutorTask(task, 1, 1));
        int code = 1;
        EXPECT_TRUE(testenv::eventually(
            [&] {
                ZorvaResultMessage m{};
                while (KXWMsgQueueGet(&m.msg, 1, &out_) == 0) {
                    char text[KXW_MSG_MAX_PAYLOAD + 1] = {};
                    m.GetExtraText(c_.context.GetErrorMessageStash(), text, sizeof(text));
                    if (static_cast<uint32_t>(m.msg.iID) == id && text[0] == '\0') {
                        code = m.msg.iParam0;
                        return true;
                    }
                }
                return false;
            },
            20000));
        return code;
    }
    coretest::ContextWithStores c_;
    KXWMsgQueue out_{};
};

// A walker appends only non-empty ids, and only in a whole-tree load.
TEST_F(LoadTasksOfflineTest, WalkerQueueRefusals) {
    ZorvaLoadProjectsTask whole(nullptr, &c_.context);
    EXPECT_EQ(-1, whole.QueueNode(nullptr));
    EXPECT_EQ(-1, whole.QueueNode(""));
    EXPECT_EQ(0, whole.QueueNode(std::string(64, 'x').c_str()));
    ZorvaLoadRegionsTask single(nullptr, &c_.context, 0);
    single.iMode = 1;
    EXPECT_EQ(-1, single.QueueNode("5"));
}

// The multi-link loader refuses a node it cannot take: unknown, of a bad kind, a single-node
// load, or a load whose level lists are not made yet.
TEST_F(LoadTasksOfflineTest, LoaderAppendRefusals) {
    auto* p1 = new ZorvaProject();
    std::strcpy(p1->ProjectID, "p1");
    ZorvaDeviceListContext* devices = c_.context.GetDeviceListContext();
    ASSERT_EQ(0, devices->AddProject(p1, nullptr, 1));
    ZorvaLoadProjectRegionTask load(nullptr, &c_.context);
    load.pDeviceListContext = devices;
    EXPECT_EQ(-1, load.AppendRequestedNode("p1", ZORVA_NODE_PROJECT));  // no lists yet
    EXPECT_EQ(-1, load.AppendRequestedNode("p9", ZORVA_NODE_PROJECT));
    EXPECT_EQ(-1, load.AppendRequestedNode("p1", 7));
    load.iMode = 1;
    EXPECT_EQ(-1, load.AppendRequestedNode("p1", ZORVA_NODE_PROJECT));
}

// Without a management comm the first request cannot be sent: the walker ends with the mapped
// send code, the loader empties the tree and ends with it too; neither reports success.
TEST_F(LoadTasksOfflineTest, UnsendableFirstRequestEndsTheLoad) {
    auto* projects = new ZorvaLoadProjectsTask(nullptr, &c_.context);
    projects->pProjectListCache = c_.context.GetProjectListCache();
    EXPECT_EQ(ZorvaUtils::MapCommError(-1), finalCode(projects));

    auto* p1 = new ZorvaProject();
    std::strcpy(p1->ProjectID, "p1");
    ASSERT_EQ(0, c_.context.GetProjectListCache()->AddProject(p1, nullptr, 1));
    auto* loader = new ZorvaLoadProjectRegionTask(nullptr, &c_.context);
    std::strcpy(loader->pcProjectID, "p1");
    loader->pDeviceListContext = c_.context.GetDeviceListContext();
    EXPECT_EQ(ZorvaUtils::MapCommError(-1), finalCode(loader));
}

}  // namespace
