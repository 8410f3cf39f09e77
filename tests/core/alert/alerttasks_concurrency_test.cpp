// The alert-message manager's hand-overs between the GUI thread and the executor, against the
// management-server peer: the pull task's project list changed from the GUI thread while the
// task walks it, and the cloud tasks refreshed, stopped and started from the GUI thread while
// the device-list task hands its list over. The "GUI thread" is a thread of the test calling the
// manager's API. This program also runs under ThreadSanitizer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alert_tasks_fixture.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/alert/pullalertmessagestask.h"
#include "core/alert/queryalertmessagepbtask.h"
#include "core/alert/queryservicemessagetask.h"
#include "core/app/zorvaaccountcontext.h"

namespace {

using alerttasks::alarms;
using alerttasks::deviceLogs;
using alerttasks::kCloudLog;
using alerttasks::kDevices;
using alerttasks::kPrivateLog;
using alerttasks::page;
using alerttasks::Reply;
using alerttasks::Request;
using alerttasks::serviceLogs;
using alerttasks::waitUntil;

constexpr int kStoredProjects = 6;
constexpr int kAddedProjects = 12;
constexpr int kAlarmsPerProject = 3;

class AlertHandoverTest : public alerttasks::AlertTaskPeerTest {
protected:
    // The projects the peer was asked for.
    std::set<std::string> askedProjects() {
        std::set<std::string> out;
        for (const Request& r : requests()) {
            if (r.method == "queryAlarmLog") {
                out.insert(r["projectId"]);
            }
        }
        return out;
    }
    int count(const std::string& method) {
        int n = 0;
        for (const Request& r : requests()) {
            n += r.method == method ? 1 : 0;
        }
        return n;
    }
};

// A private server: the pull task walks six projects (a few alarms each, slow replies) while the
// GUI thread hands it twelve new projects and moves known ones forward, raises the pull times
// and reads pages and counts. Every project is pulled (one handed over after the cycle ended in
// the next cycle), every alarm arrives once, and a stop from another thread cancels the task.
TEST_F(AlertHandoverTest, PullTaskProjectListChangedFromTheGuiThread) {
    coretest::FakeMonotonicClock clock;
    std::vector<Reply> script;
    std::vector<std::string> stored;
    for (int p = 0; p < kStoredProjects; ++p) {
        const std::string id = "p" + std::to_string(p);
        stored.push_back(id);
        Reply first(kPrivateLog + "queryAlarmLog",
                    page(alarms(id, 100 * (p + 1), 1000 + 10 * p, kAlarmsPerProject)), {},
                    "\"" + id + "\"", "reply", true);
        first.delayMs = 20;
        script.push_back(first);
    }
    Reply empty(kPrivateLog + "queryAlarmLog", page({}), {}, "", "reply", true);
    empty.delayMs = 10;
    script.push_back(empty);
    signInPrivate(script);
    cacheProjects(stored);
    ASSERT_EQ(0, manager->startTaskForLoginKind());
    ASSERT_TRUE(waitUntil([&] { return !requests().empty(); }, 30000));

    std::vector<std::string> added;
    for (int i = 0; i < kAddedProjects; ++i) {
        added.push_back("n" + std::to_string(i));
    }
    std::thread gui([&] {
        for (int i = 0; i < kAddedProjects; ++i) {
            EXPECT_EQ(0, manager->addProjectToPull(added[static_cast<size_t>(i)]));
            EXPECT_EQ(0, manager->addProjectToPull(stored[static_cast<size_t>(i) % stored.size()]));
            manager->syncPullTaskMsgTimes();
            std::vector<AlertMessage> out;
            uint64_t counts[2] = {0, 0};
            manager->getMessagePage(out, counts, stored[0], 0, 20, false, -1, -1, "", "", false,
                                    "");
            manager->getUnreadMsgCount(false);
            manager->maxMessageTimeFor(stored[1]);
            manager->pullDownToRefreshAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    gui.join();
    std::set<std::string> everyProject(stored.begin(), stored.end());
    everyProject.insert(added.begin(), added.end());
    // A project handed over while the task rested waits for the next cycle. The test ends a
    // rest once the peer has heard nothing for a while (a walking task asks every few tens of
    // milliseconds; should a request still be in flight, it times out and its cycle ends early,
    // to be walked again after the next rest).
    size_t heard = 0;
    auto lastHeard = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil(
        [&] {
            const size_t now = requests().size();
            if (askedProjects() == everyProject &&
                manager->getUnreadMsgCount(false) == kStoredProjects * kAlarmsPerProject) {
                return true;
            }
            if (now != heard) {
                heard = now;
                lastHeard = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastHeard >
                       std::chrono::milliseconds(500)) {
                clock.advanceMs(PullAlertMessagesTask::kVacationMs);
                lastHeard = std::chrono::steady_clock::now();
            }
            return false;
        },
        60000))
        << askedProjects().size() << " projects asked, " << manager->getUnreadMsgCount(false)
        << " alarms";

    const uint32_t taskId = manager->uiAlertTaskID;
    int stopped = 0;
    std::thread([&] { stopped = manager->stopTask(); }).join();
    EXPECT_EQ(0, stopped);
    EXPECT_EQ(ZORVA_EC_CANCELED, resultOf(taskId));
    EXPECT_EQ(nullptr, manager->pPullAlertMsgTask);
}

// A cloud account: the device-log and service tasks pull slow pages while the GUI thread asks
// for refreshes, reads pages and counts, and every few rounds stops and starts both tasks (so a
// device-list task is often still running when its query task goes). The last start brings
// every device log and service message in, once.
TEST_F(AlertHandoverTest, CloudTasksRefreshedAndRestartedFromTheGuiThread) {
    Reply devices(kDevices,
                  page({R"({"projectId":"p1","devId":"d1"})", R"({"projectId":"p1","devId":"d2"})",
                        R"({"projectId":"p2","devId":"d3"})"}),
                  {}, "", "reply", true);
    devices.delayMs = 40;
    std::vector<Reply> script{devices};
    int firstId = 1;
    for (const char* device : {"d1", "d2", "d3"}) {
        const std::string project = device == std::string("d3") ? "p2" : "p1";
        Reply logs(kCloudLog + "queryAlarmLog", page(deviceLogs(project, device, firstId, 5000, 4)),
                   {}, std::string("\"") + device + "\"", "reply", true);
        logs.delayMs = 10;
        script.push_back(logs);
        firstId += 4;
    }
    Reply services(kCloudLog + "queryServiceLog", page(serviceLogs("r1", 1, 100, 5)), {}, "\"r1\"",
                   "reply", true);
    services.delayMs = 10;
    script.push_back(services);
    signInCloud(script);
    cacheProjects({"root"});
    c_.account()->Lock();
    auto* enterprise = new KXWZorvaEnterprise_s{};
    std::snprintf(enterprise->szRootProjectId, sizeof(enterprise->szRootProjectId), "r1");
    c_.account()->GetEnterpriseList()->Add(enterprise);
    c_.account()->Unlock();
    ASSERT_EQ(0, manager->startTaskForLoginKind());

    constexpr int kRounds = 60;
    int restarts = 0;
    std::thread gui([&] {
        for (int round = 0; round < kRounds; ++round) {
            manager->pullDownToRefreshAll();
            manager->pullDownToRefreshServiceMessages();
            std::vector<AlertMessagePB> logs;
            uint64_t counts[2] = {0, 0};
            manager->getPBMessagePage(logs, counts, "p1", 0, 20, false, -1, -1, -1, -1, false, "");
            manager->getUnreadMsgCount(true);
            std::vector<ServiceMessage> serviceMessages;
            manager->getAllServiceMessages(serviceMessages);
            if (round % 15 == 7) {
                EXPECT_EQ(0, manager->stopTaskPB());
                EXPECT_EQ(0, manager->startTaskPB());
                ++restarts;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    gui.join();
    EXPECT_EQ(kRounds / 15, restarts);
    // 12 device logs and 5 service messages, each once.
    EXPECT_TRUE(waitUntil([&] { return manager->getUnreadMsgCount(true) == 12 + 5; }, 30000))
        << manager->getUnreadMsgCount(true);
    EXPECT_GT(count("getAllDeviceInfoWithPermission"), restarts);
    EXPECT_TRUE(manager->isTaskRunning());
    EXPECT_EQ(0, manager->stopTaskPB());
    EXPECT_EQ(nullptr, manager->pPBQueryMsgTask);
    EXPECT_EQ(nullptr, manager->pQueryServiceMsgTask);
}

}  // namespace
