// The push manager's notice store and queues, the push task's notice copy and address reading,
// and the manager's task bookkeeping, without a network.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/cloud/kxwcloudschema.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwpushrecords.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/app/alertnotificationpushtask.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvapushmanager.h"
#include "records/zorvaresultmessage.h"

namespace {

ZorvaPushNotice deviceNotice(int64_t time, int64_t logId, const std::string& project,
                             const std::string& device, int64_t logTime) {
    ZorvaPushNotice n;
    n.TimeStamp = time;
    n.LogID = logId;
    n.NotifyMsgType = ZORVA_PUSH_NEW_DEVICE_MSG;
    n.ProjectID = project;
    n.DeviceID = device;
    n.LogTime = logTime;
    return n;
}

class PushManagerTest : public testing::Test {
protected:
    void SetUp() override {
        manager_ = ZorvaPushManager::GetInstance();
        ASSERT_NE(nullptr, manager_);
        ASSERT_EQ(0, manager_->setZorvaAppContextInternal(&context_));
    }
    void TearDown() override { ZorvaPushManager::ReleaseInstance(); }

    ZorvaAppContextInternal context_;
    ZorvaPushManager* manager_ = nullptr;
};

// A notice equal in TimeStamp and LogID to a stored one is not stored again; two pushes of one
// project and device leave one key holding the larger LogTime at the first position; a
// service notice with LogID 0 is stored but not queued.
TEST_F(PushManagerTest, NoticesAndQueues) {
    manager_->updateNoticeData(deviceNotice(100, 7, "p1", "d1", 500));
    manager_->updateNoticeData(deviceNotice(100, 7, "p1", "d1", 500));
    EXPECT_EQ(1u, manager_->NoticeCount());

    manager_->updateNoticeData(deviceNotice(101, 8, "p2", "d9", 50));
    manager_->updateNoticeData(deviceNotice(102, 9, "p1", "d1", 900));
    manager_->updateNoticeData(deviceNotice(103, 10, "p1", "d1", 600));
    EXPECT_EQ(4u, manager_->NoticeCount());

    ZorvaPushNotice service;
    service.TimeStamp = 104;
    service.LogID = 0;
    service.NotifyMsgType = ZORVA_PUSH_SERVICE_MSG;
    service.RootProjectID = "root-1";
    manager_->updateNoticeData(service);
    EXPECT_EQ(5u, manager_->NoticeCount());
    EXPECT_TRUE(manager_->isServiceQueueEmpty());

    std::string key;
    int64_t value = 0;
    ASSERT_TRUE(manager_->TakeDeviceNotice(&key, &value));
    EXPECT_EQ("p1+d1", key);
    EXPECT_EQ(900, value);
    ASSERT_TRUE(manager_->TakeDeviceNotice(&key, &value));
    EXPECT_EQ("p2+d9", key);
    EXPECT_EQ(50, value);
    EXPECT_FALSE(manager_->TakeDeviceNotice(&key, &value));
    EXPECT_TRUE(manager_->isPushQueueEmpty());

    // Look-ups by LogID, in set order, and erasure.
    ZorvaPushNotice found;
    EXPECT_EQ(0, manager_->getNoticeMsgByID(&found, 9));
    EXPECT_EQ(102, found.TimeStamp);
    EXPECT_EQ(-1, manager_->getNoticeMsgByID(&found, 77));
    const std::vector<ZorvaPushNotice> some = manager_->GetNoticesByLogIDs({10, 8});
    ASSERT_EQ(2u, some.size());
    EXPECT_EQ(8, some[0].LogID);
    EXPECT_EQ(10, some[1].LogID);
    manager_->EraseNoticesByLogIDs({10, 8});
    EXPECT_EQ(3u, manager_->NoticeCount());
}

// The queues' own rules: refused keys and values, and a smaller value that never lowers one.
TEST_F(PushManagerTest, QueueRules) {
    EXPECT_FALSE(manager_->pullDownToUpdateMessage("", "d", 1));
    EXPECT_FALSE(manager_->pullDownToUpdateMessage("p", "", 1));
    EXPECT_FALSE(manager_->pullDownToUpdateMessage("p", "d", -1));
    EXPECT_TRUE(manager_->isPushQueueEmpty());
    EXPECT_TRUE(manager_->pullDownToUpdateMessage("p", "d", 0));
    EXPECT_FALSE(manager_->isPushQueueEmpty());

    ZorvaPushNoticeQueue queue;
    EXPECT_FALSE(queue.KeepLatestTime("", 5));
    EXPECT_FALSE(queue.KeepLatestTime("root", 0));
    EXPECT_TRUE(queue.KeepLatestTime("root", 5));
    EXPECT_TRUE(queue.KeepLatestTime("other", 1));
    EXPECT_TRUE(queue.KeepLatestTime("root", 3));
    std::string key;
    int64_t value = 0;
    ASSERT_TRUE(queue.TakeOldest(&key, &value));
    EXPECT_EQ("root", key);
    EXPECT_EQ(5, value);
    EXPECT_EQ(1u, queue.Size());
}

// stop without a task clears the notices and the device queue and answers -1; the service
// queue stays.
TEST_F(PushManagerTest, StopWithoutTask) {
    manager_->updateNoticeData(deviceNotice(1, 1, "p", "d", 1));
    ZorvaPushNotice cost;
    cost.TimeStamp = 2;
    cost.LogID = 4;
    cost.NotifyMsgType = ZORVA_PUSH_COST_MSG;
    cost.RootProjectID = "root";
    manager_->updateNoticeData(cost);
    EXPECT_EQ(-1, manager_->stop());
    EXPECT_EQ(0u, manager_->NoticeCount());
    EXPECT_TRUE(manager_->isPushQueueEmpty());
    EXPECT_FALSE(manager_->isServiceQueueEmpty());
    EXPECT_EQ(-1, manager_->setZorvaAppContextInternal(nullptr));
}

// A submit the executor refuses leaves neither task nor request id, so a later start runs one;
// a running task makes a second start do nothing, and stop cancels it.
TEST_F(PushManagerTest, TaskBookkeeping) {
    context_.GetExecutor()->Stop();
    context_.GetExecutor()->Join();
    EXPECT_NE(0, manager_->startTask());
    EXPECT_FALSE(manager_->HasTask());
    EXPECT_EQ(0u, manager_->GetTaskRequestId());
    EXPECT_EQ(-1, manager_->stop());
}

TEST_F(PushManagerTest, TaskStartsOnceAndStops) {
    ASSERT_EQ(0, manager_->OnLogin());
    ASSERT_TRUE(manager_->HasTask());
    const uint32_t id = manager_->GetTaskRequestId();
    EXPECT_NE(0u, id);
    EXPECT_EQ(0, manager_->OnLogin());
    EXPECT_EQ(id, manager_->GetTaskRequestId());
    EXPECT_EQ(0, manager_->OnLogout());
    EXPECT_FALSE(manager_->HasTask());
    EXPECT_EQ(0, context_.GetExecutor()->WaitTaskGone(id, 1, 1));
}

// The received record's copy: kinds 6 (device and anything unknown) and 12 (service, cost);
// only a device notice carries the device part.
TEST(PushTaskTest, CopyNoticeKinds) {
    struct Row {
        const char* type;
        int kind;
        bool devicePart;
    };
    const Row rows[] = {{"newDeviceMsg", 6, true},
                        {"serviceMsg", 12, false},
                        {"costMsg", 12, false},
                        {"otherMsg", 6, false}};
    for (const Row& row : rows) {
        KXWPushNotice_s received;
        received.commId = 41;
        received.receivedAt = 1700;
        received.msgType = row.type;
        received.logId = 9;
        received.devId = "d-1";
        received.resources = {"r1"};
        int kind = 0;
        const ZorvaPushNotice copy = AlertNotificationPushTask::CopyNotice(received, &kind);
        EXPECT_EQ(row.kind, kind) << row.type;
        EXPECT_EQ(41, copy.PushID);
        EXPECT_EQ(1700, copy.TimeStamp);
        EXPECT_EQ(9, copy.LogID);
        EXPECT_EQ(row.devicePart ? "d-1" : "", copy.DeviceID) << row.type;
        EXPECT_EQ(row.devicePart ? 1u : 0u, copy.Resources.size()) << row.type;
    }
}

TEST(PushTaskTest, ParsePushUrl) {
    struct Row {
        const char* url;
        const char* host;
        int port;
    };
    const Row rows[] = {{"h:443", "h", 443},
                        {"push.example.test:9000", "push.example.test", 9000},
                        {"h", "", 0},
                        {"h:x", "h", 0},
                        {"[::1]:5", "[::1]", 5},
                        {"", "", 0}};
    for (const Row& row : rows) {
        std::string host = "unset";
        int port = -1;
        AlertNotificationPushTask::parsePushURL(row.url, &host, &port);
        EXPECT_EQ(row.host, host) << row.url;
        EXPECT_EQ(row.port, port) << row.url;
    }
}

TEST(PushTaskTest, FormatNoticeByKind) {
    ZorvaPushNotice n = deviceNotice(5, 6, "p", "d", 7);
    n.Resources = {"a", "b"};
    n.HasVideoMark = true;
    const std::string text = ZorvaPushManager::FormatNotice(n);
    EXPECT_EQ(0u, text.find("PushID: 0\nTimeStamp: 5\n"));
    EXPECT_NE(std::string::npos, text.find("HasVideoMark: true\nResources: \"a\" \"b\" \n"));
    n.NotifyMsgType = ZORVA_PUSH_COST_MSG;
    n.CostPart.ActionType = "renew";
    const std::string cost = ZorvaPushManager::FormatNotice(n);
    EXPECT_EQ(std::string::npos, cost.find("DeviceID"));
    EXPECT_NE(std::string::npos, cost.find("SubType: 0\nActionType: renew\n"));
}

}  // namespace

namespace {

// The push task driven pass by pass on the test's thread, with a clock of the test's own and
// comms whose requests fail at once (nothing listens on the port; the push channel is not open).
class PushStatesTest : public testing::Test {
protected:
    static int64_t fakeNow() { return now_; }
    void SetUp() override {
        now_ = 1000;
        auto account = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(account.get(), commschema::cloudAccountSchema(),
                                            commschema::cloudAccountMessages()));
        context_.SetCloudComm(std::make_unique<KXWCOMMHLCLOUD>(account.get(), "127.0.0.1", 1));
        context_.SetSchema(ZORVA_SCHEMA_CLOUD_ACCOUNT, std::move(account));
        auto hosted = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(hosted.get(), commschema::zorvaCloudSchema(),
                                            commschema::zorvaCloudMessages()));
        context_.SetZorvaCloudComm(
            std::make_unique<KXWCOMMHLZORVACLOUD>(hosted.get(), "127.0.0.1", 1));
        context_.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(hosted));
        task_ = std::make_unique<AlertNotificationPushTask>(&id_, &context_);
        task_->pfnNowSeconds = &PushStatesTest::fakeNow;
    }
    // Passes for `ms` milliseconds of real time (replies of the failing requests come back).
    void passes(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            task_->Execute();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // A reply of the comm id on the internal comm queue.
    void reply(int32_t commId, int code, int deviceCode) {
        KXWMsgRecord msg{};
        msg.msg.iID = commId;
        msg.msg.iParam0 = code;
        msg.msg.iParam1 = deviceCode;
        ASSERT_EQ(0, KXWMsgQueuePut(&msg.msg, context_.GetCommQueue(1)));
    }

    static int64_t now_;
    ZorvaAppContextInternal context_;
    uint32_t id_ = 0;
    std::unique_ptr<AlertNotificationPushTask> task_;
};
int64_t PushStatesTest::now_ = 0;

// One token request outstanding, and after its failure no new one until more than 3 s of the
// task's clock have passed.
TEST_F(PushStatesTest, OneTokenRequestPerFourSeconds) {
    task_->Execute();
    EXPECT_EQ(PushTaskNS::STATE_APPLY_FOR_PUSH_TOKEN, task_->iState);
    EXPECT_FALSE(task_->signature.empty());
    task_->Execute();
    const int32_t first = task_->iApplyForPushTokenCommID;
    ASSERT_GT(first, 0);
    EXPECT_EQ(PushTaskNS::STATE_APPLY_FOR_PUSH_TOKEN_WAITTING_FOR_RESULT, task_->iState);
    passes(1500);  // the refused connection answers; the clock stands still
    EXPECT_EQ(0, task_->iApplyForPushTokenCommID);
    EXPECT_EQ(PushTaskNS::STATE_APPLY_FOR_PUSH_TOKEN_WAITTING_FOR_RESULT, task_->iState);
    now_ += 3;
    passes(50);
    EXPECT_EQ(0, task_->iApplyForPushTokenCommID);
    now_ += 1;
    task_->Execute();
    task_->Execute();
    EXPECT_GT(task_->iApplyForPushTokenCommID, first);
}

// Push login: -20852 starts over from the token at once; three failed logins (the channel is
// not open, so each is refused), one per 4 s, start over too; a receive error reopens the
// channel.
TEST_F(PushStatesTest, LoginAndReceiveRules) {
    task_->Execute();
    task_->pushToken = "pt";
    task_->pushServerUrl = "127.0.0.1:1";
    task_->iState = PushTaskNS::STATE_PUSH_LOGIN;
    task_->iLoginPushServerCommID = 4242;
    task_->llSendTime = now_;
    reply(4242, 0, PushTaskNS::KXWCOMM_EC_TOKEN_NOT_EXIST_OR_EXPIRED);
    task_->Execute();
    EXPECT_EQ(PushTaskNS::STATE_APPLY_FOR_PUSH_TOKEN, task_->iState);
    EXPECT_EQ("", task_->pushToken);
    EXPECT_EQ(0, task_->iLoginFailureCount);

    // Each login is answered with a failure; the next goes out only after more than 3 s.
    task_->pushToken = "pt";
    task_->iState = PushTaskNS::STATE_PUSH_LOGIN;
    task_->iLoginPushServerCommID = 0;
    for (int tries = 1; tries <= 3; ++tries) {
        task_->Execute();
        const int32_t sent = task_->iLoginPushServerCommID;
        ASSERT_GT(sent, 0) << tries;
        reply(sent, 0, -1);
        task_->Execute();
        EXPECT_EQ(tries, task_->iLoginFailureCount);
        EXPECT_EQ(PushTaskNS::STATE_PUSH_LOGIN, task_->iState);
        if (tries < 3) {
            now_ += 3;
            task_->Execute();
            EXPECT_EQ(-1, task_->iLoginPushServerCommID) << "sent again too early";
            now_ += 1;
        }
    }
    // The third failure: the next pass starts over from the token.
    task_->Execute();
    EXPECT_EQ(PushTaskNS::STATE_APPLY_FOR_PUSH_TOKEN, task_->iState);
    EXPECT_EQ(0, task_->iLoginFailureCount);

    task_->iState = PushTaskNS::STATE_PUSH_RECEIVING;
    task_->iInitSSLCommID = 9;
    KXWMsgRecord broken{};
    broken.msg.iID = 77;
    broken.msg.iParam0 = -1;
    ASSERT_EQ(0, KXWMsgQueuePut(&broken.msg, context_.GetPushQueue()));
    task_->Execute();
    EXPECT_EQ(PushTaskNS::STATE_PUSH_INIT_COMM, task_->iState);
    EXPECT_EQ(0, task_->iInitSSLCommID);

    // An address without a port: the registration starts again.
    task_->pushServerUrl = "h";
    now_ += 4;
    task_->Execute();
    EXPECT_EQ(PushTaskNS::STATE_APPLY_FOR_PUSH_TOKEN, task_->iState);
    EXPECT_EQ("", task_->pushServerUrl);
}

}  // namespace
