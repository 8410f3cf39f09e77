// The cloud-storage event tasks against the management-server peer (the hosted service for a
// cloud account, a private server otherwise), with the real index cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/zorvautils.h"
#include "core/store/zorvaproject.h"
#include "core/tasks/platform_tasks_fixture.h"
#include "core/tasks/zorvacloudeventtasks.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "util/queue/kxwexecutor.h"

namespace {

using platformtest::failed;
using platformtest::member;
using platformtest::ok;
using zorvapeer::Reply;

constexpr int64_t kDay = 1704067200000;  // 2024-01-01 00:00 UTC
constexpr int64_t kHour = 3600000;
const char kEvents[] = "/vurn/index/v1/getEventListByPage";

std::string event(int64_t timestamp) {
    return R"({"timestamp":")" + std::to_string(timestamp) +
           R"(","fileSize":"100","duration":5,"eventType":[1],"baseUrl":"https://b/1",)"
           R"("snapshotUrl":"https://s/1","encryptionKey":"k"})";
}
std::string page(const std::vector<int64_t>& timestamps, int64_t next) {
    std::string list;
    for (int64_t t : timestamps) {
        list += (list.empty() ? "" : ",") + event(t);
    }
    return ok(R"({"nextTimestamp":")" + std::to_string(next) + R"(","eventList":[)" + list + "]}");
}
// The page answered to the request that starts at `start`.
Reply pageFrom(int64_t start, const std::string& body) {
    return Reply(kEvents, body, {}, R"("startTimestamp":")" + std::to_string(start) + "\"");
}

class CloudEventTasksTest : public platformtest::PlatformTaskPeerTest {
protected:
    ZorvaCloudStorageIndexCache* cache() { return c_.context.GetCloudStorageIndexCache(); }
    std::vector<int64_t> cachedEvents(const char* device) {
        ZorvaCloudStorageEventList list;
        cache()->CopyEventIndexes(device, &list);
        std::vector<int64_t> out;
        for (const KXWCloudStorageEvent_s& e : list) {
            out.push_back(e.lTimestamp);
        }
        return out;
    }
    // (start, end, limit) of every event-list request, in order.
    std::vector<std::vector<std::string>> eventRequests() {
        std::vector<std::vector<std::string>> out;
        for (const zorvapeer::Seen& s : requestsOf("getEventListByPage")) {
            out.push_back({member(s.body, "startTimestamp"), member(s.body, "endTimestamp"),
                           member(s.body, "limit")});
        }
        return out;
    }
};

// A cloud day list asks 24 hours [s + i·h, s + (i+1)·h − 1] with pages of 10; the full first
// page of hour 0 is followed from its cursor until a short page; a failing hour does not stop
// the others (its peer code ends up in the result) and the list ends sorted.
TEST_F(CloudEventTasksTest, CloudDayListSplitsIntoHoursAndFollowsFullPages) {
    std::vector<int64_t> full;
    for (int i = 10; i >= 1; --i) {
        full.push_back(kDay + 100 * i);
    }
    cloudServer({pageFrom(kDay, page(full, kDay + 2000)),
                 pageFrom(kDay + 2000, page({kDay + 2500}, kDay + 3000)),
                 pageFrom(kDay + 2 * kHour, page({kDay + 2 * kHour + 10}, -1)),
                 pageFrom(kDay + 5 * kHour, failed(-90001))});
    // What an earlier day left is replaced.
    KXWCloudStorageEvent_s stale{};
    stale.lTimestamp = 5;
    ASSERT_EQ(0, cache()->AddEventIndexes("cam", &stale, 1, -1, 0));

    const uint32_t id =
        run(new ZorvaAppGetEventListOneDay(nullptr, &c_.context, "cam", kDay, kDay + 86399999));
    const platformtest::Posted done = result(id);
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, done.code);
    EXPECT_EQ(-90001, done.value64);

    std::set<std::vector<std::string>> expected;
    for (int i = 0; i < 24; ++i) {
        expected.insert(
            {std::to_string(kDay + i * kHour), std::to_string(kDay + (i + 1) * kHour - 1), "10"});
    }
    expected.insert({std::to_string(kDay + 2000), std::to_string(kDay + kHour - 1), "10"});
    const auto asked = eventRequests();
    EXPECT_EQ(25u, asked.size());
    EXPECT_EQ(expected, std::set<std::vector<std::string>>(asked.begin(), asked.end()));

    std::vector<int64_t> sorted = full;
    sorted.push_back(kDay + 2500);
    sorted.push_back(kDay + 2 * kHour + 10);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, cachedEvents("cam"));
}

// A private server's day list is one part over the whole day, with pages of 100.
TEST_F(CloudEventTasksTest, PrivateDayListIsOnePart) {
    privateServer({pageFrom(kDay, page({kDay + 7}, -1))});
    const uint32_t id =
        run(new ZorvaAppGetEventListOneDay(nullptr, &c_.context, "cam", kDay, kDay + 86399999));
    EXPECT_EQ(0, result(id).code);
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {std::to_string(kDay), std::to_string(kDay + 86399999), "100"}}),
              eventRequests());
    EXPECT_EQ(std::vector<int64_t>{kDay + 7}, cachedEvents("cam"));
}

// Cancelling a day list whose parts all wait on the service ends it at once (no hang) and
// cancels every part, each of which reports its cancel on the internal queue.
TEST_F(CloudEventTasksTest, CancellingTheDayListCancelsItsParts) {
    Reply hang(kEvents, ok(), {}, "", "hang", true);
    cloudServer({hang});
    const uint32_t id =
        run(new ZorvaAppGetEventListOneDay(nullptr, &c_.context, "cam", kDay, kDay + 86399999));
    ASSERT_TRUE(
        testenv::eventually([&] { return !requestsOf("getEventListByPage").empty(); }, 30000));
    ASSERT_EQ(0, c_.context.GetExecutor()->CancelTask(id, 1));
    EXPECT_EQ(ZORVA_EC_CANCELED, result(id, 10000).code);

    int cancelledParts = 0;
    testenv::eventually(
        [&] {
            ZorvaResultMessage m{};
            while (KXWMsgQueueGet(&m.msg, 1, c_.context.GetAppQueue(1)) == 0) {
                cancelledParts += m.msg.iParam0 == ZORVA_EC_CANCELED ? 1 : 0;
            }
            return cancelledParts >= 24;
        },
        10000);
    EXPECT_EQ(24, cancelledParts);
}

// 250 deletions go out as 100, 100 and 50; two timestamps the service could not delete in the
// second batch stay cached and are counted in llParam.
TEST_F(CloudEventTasksTest, DeletionInBatchesKeepsTheFailedOnes) {
    std::vector<int64_t> stamps;
    std::vector<KXWCloudStorageEvent_s> cached;
    for (int i = 0; i < 250; ++i) {
        stamps.push_back(kDay + 1000 * i);
        KXWCloudStorageEvent_s e{};
        e.lTimestamp = stamps.back();
        cached.push_back(e);
    }
    ASSERT_EQ(0, cache()->AddEventIndexes("cam", cached.data(), 250, -1, 0));
    cloudServer({Reply("/vurn/index/v1/deleteEvents",
                       ok(R"({"failedTimestampList":[")" + std::to_string(stamps[150]) + R"(",")" +
                          std::to_string(stamps[160]) + R"("]})"),
                       {}, std::to_string(stamps[100]))});

    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppCloudDeleteEvents(handle(), &id, "cam", stamps.data(), 250));
    const coretest::Broadcast done = broadcastOf(id);
    EXPECT_EQ(0, done.code);
    EXPECT_EQ(2, done.value64);

    std::vector<size_t> batches;
    for (const zorvapeer::Seen& s : requestsOf("deleteEvents")) {
        size_t count = 0;
        for (size_t at = s.body.find("17040"); at != std::string::npos;
             at = s.body.find("17040", at + 1)) {
            ++count;
        }
        batches.push_back(count);
    }
    EXPECT_EQ((std::vector<size_t>{100, 100, 50}), batches);
    EXPECT_EQ((std::vector<int64_t>{stamps[150], stamps[160]}), cachedEvents("cam"));
}

// A run that fails on a later batch has deleted the earlier ones: it ends as a partial deletion
// whose count is of every record not deleted (refused, in the failed batch or never sent), and
// the cache holds exactly those. A run whose first batch fails deletes nothing and fails; so does
// one whose earlier batch was refused whole.
TEST_F(CloudEventTasksTest, DeletionStoppedOnALaterBatchCountsWhatIsLeft) {
    struct Case {
        const char* name;
        int refusedFirst;  // records 0..n-1 of the first batch are refused
        int failingBatch;  // the first record of the batch whose request fails
        bool fails;        // whether the result is a failure
    };
    const Case cases[] = {
        {"second batch fails", 0, 100, false},
        {"second batch fails after refusals", 2, 100, false},
        {"third batch fails", 0, 200, false},
        {"first batch fails", 0, 0, true},
        {"every earlier record refused", 100, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> stamps;
        std::vector<KXWCloudStorageEvent_s> cached;
        for (int i = 0; i < 250; ++i) {
            stamps.push_back(kDay + 1000 * i);
            KXWCloudStorageEvent_s e{};
            e.lTimestamp = stamps.back();
            cached.push_back(e);
        }
        const std::string device = "cam-" + std::to_string(&c - cases);
        ASSERT_EQ(0, cache()->AddEventIndexes(device.c_str(), cached.data(), 250, -1, 0));
        // What is left: the refused records and everything from the failing batch on.
        std::vector<int64_t> left(stamps.begin(), stamps.begin() + c.refusedFirst);
        left.insert(left.end(), stamps.begin() + c.failingBatch, stamps.end());
        const auto quoted = [&](int i) { return "\"" + std::to_string(stamps[i]) + "\""; };
        std::vector<Reply> script;
        if (c.refusedFirst > 0) {
            std::string list;
            for (int i = 0; i < c.refusedFirst; ++i) {
                list += (i == 0 ? "" : ",") + quoted(i);
            }
            script.push_back(Reply("/vurn/index/v1/deleteEvents",
                                   ok(R"({"failedTimestampList":[)" + list + "]}"), {}, quoted(0)));
        }
        script.push_back(
            Reply("/vurn/index/v1/deleteEvents", failed(-90003), {}, quoted(c.failingBatch)));
        cloudServer(script);

        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppCloudDeleteEvents(handle(), &id, device.c_str(), stamps.data(), 250));
        const coretest::Broadcast done = broadcastOf(id);
        if (c.fails) {
            EXPECT_LT(done.code, 0);
        } else {
            EXPECT_EQ(0, done.code);
            EXPECT_EQ(static_cast<int64_t>(left.size()), done.value64);
        }
        // No batch follows the one that failed.
        EXPECT_EQ(static_cast<size_t>(c.failingBatch / 100 + 1), requestsOf("deleteEvents").size());
        std::vector<int64_t> held = cachedEvents(device.c_str());
        std::sort(held.begin(), held.end());
        EXPECT_EQ(left, held);
    }
}

// The count of a day comes back in iParam1; a reply without a count fails with -1.
TEST_F(CloudEventTasksTest, EventCountOfDate) {
    privateServer(
        {Reply("/vurn/index/v1/getEventCountOfDate", ok(R"({"count":7})"), {}, "2024-01-02"),
         Reply("/vurn/index/v1/getEventCountOfDate", ok(R"({"total":7})"), {}, "2024-01-03")});
    auto count = [&](const char* date) {
        auto* task = new ZorvaAppCloudGetEventCountOfDateTask(nullptr, &c_.context);
        std::snprintf(task->szDevID, sizeof(task->szDevID), "cam");
        std::snprintf(task->szDate, sizeof(task->szDate), "%s", date);
        return result(run(task));
    };
    const platformtest::Posted seven = count("2024-01-02");
    EXPECT_EQ(0, seven.code);
    EXPECT_EQ(7, seven.value);
    EXPECT_EQ(ZORVA_EC_FAILED, count("2024-01-03").code);
}

// A calendar reply replaces only the cached days of the months it names. With a current
// project it is selected first; without one the calendar is asked at once.
TEST_F(CloudEventTasksTest, CalendarReplacesTheMonthsItNames) {
    const std::string days = ok(R"({"dateList":["20240103","20240104"]})");
    privateServer({Reply("/vurn/index/v1/getEventCalendar", days, {}, "", "reply", true)});
    const char* before[] = {"20240101", "20240215"};
    ASSERT_EQ(0, cache()->SetDays("cam", before, 2));
    auto calendar = [&] {
        auto* task = new ZorvaAppCloudStorageGetEventCalendarTask(nullptr, &c_.context);
        std::snprintf(task->szDevID, sizeof(task->szDevID), "cam");
        std::snprintf(task->szStartDate, sizeof(task->szStartDate), "20240101");
        std::snprintf(task->szEndDate, sizeof(task->szEndDate), "20240131");
        return result(run(task)).code;
    };

    EXPECT_EQ(0, calendar());
    std::vector<std::string> cached;
    cache()->CopyDays("cam", &cached);
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ((std::vector<std::string>{"20240103", "20240104", "20240215"}), cached);
    EXPECT_TRUE(requestsOf("setCurrentProject").empty());

    c_.context.GetDeviceListContext()->SetCurrentProject("p-9", "Nine");
    EXPECT_EQ(0, calendar());
    const auto select = requestsOf("setCurrentProject");
    ASSERT_EQ(1u, select.size());
    EXPECT_EQ("p-9", member(select[0].body, "projectId"));
    EXPECT_EQ(2u, requestsOf("getEventCalendar").size());
}

// Alarm pages: from the start, then from the cursor the previous page left; a failed page resets
// the cursors, so the next one starts over.
TEST_F(CloudEventTasksTest, AlarmPagesFollowTheCursor) {
    cloudServer(
        {Reply(kEvents, page({kDay + 1, kDay + 2}, kDay + 50), {}, R"("startTimestamp":"-1")"),
         Reply(kEvents, failed(-90002), {},
               R"("startTimestamp":")" + std::to_string(kDay + 50) + "\"")});
    auto events = [&](int fromStart) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppCloudStorageGetEvents(handle(), &id, "cam", fromStart));
        return id;
    };
    auto finished = [&](uint32_t id) {
        int32_t code = 1;
        testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (b.id == static_cast<int32_t>(id)) {
                        code = b.code;
                        return true;
                    }
                }
                return false;
            },
            30000);
        return code;
    };
    EXPECT_EQ(0, finished(events(1)));
    ZorvaCloudStorageEventList alarms;
    cache()->CopyAlarmIndexes("cam", &alarms);
    EXPECT_EQ(2u, alarms.size());
    EXPECT_EQ(kDay + 50, cache()->GetEventMarker("cam"));
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, finished(events(0)));
    alarms.clear();
    cache()->CopyAlarmIndexes("cam", &alarms);
    EXPECT_TRUE(alarms.empty());
    const auto asked = eventRequests();
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ((std::vector<std::string>{"-1", "-1", "10"}), asked[0]);
    EXPECT_EQ(std::to_string(kDay + 50), asked[1][0]);
}

std::string monitorPage(int total, const std::vector<std::string>& devices) {
    std::string list;
    for (const std::string& d : devices) {
        list += std::string(list.empty() ? "" : ",") + R"({"devId":")" + d +
                R"(","deviceStatus":"ONLINE","serviceEndTimestamp":"1767225600000"})";
    }
    return ok(R"({"total":)" + std::to_string(total) + R"(,"list":[)" + list + "]}");
}

// Every project's records in pages of 100, each project from index 0, into the cache.
TEST_F(CloudEventTasksTest, StorageRecordsOfEveryProject) {
    const std::string path = "/vurn/storageService/v1/getMonitorDeviceInfoByPage";
    privateServer({Reply(path, monitorPage(3, {"a1", "a2"}), {}, R"("start":0,)"),
                   Reply(path, monitorPage(3, {"a3"}), {}, R"("start":2,)"),
                   Reply(path, monitorPage(1, {"b1"}), {}, R"("projectId":"p2")")});
    for (const char* id : {"p1", "p2"}) {
        auto* project = new ZorvaProject();
        std::snprintf(project->ProjectID, sizeof(project->ProjectID), "%s", id);
        ASSERT_EQ(0, c_.context.GetDeviceListContext()->AddProject(project, nullptr, 1));
    }
    uint32_t id = 0;
    ASSERT_EQ(0, c_.context.GetCloudStorage(&id, "", 1));
    // Internal: the result goes to queue 3.
    ZorvaResultMessage m{};
    ASSERT_TRUE(testenv::eventually(
        [&] {
            return ZorvaUtils::Wait(static_cast<int32_t>(id), 0, &m.msg,
                                    c_.context.GetAppQueue(1)) == 0;
        },
        30000));
    EXPECT_EQ(0, m.msg.iParam0);

    std::vector<std::string> asked;
    for (const zorvapeer::Seen& s : requestsOf("getMonitorDeviceInfoByPage")) {
        asked.push_back(member(s.body, "filterAnd") + " " + member(s.body, "start") + " " +
                        member(s.body, "limit"));
    }
    EXPECT_EQ(
        (std::vector<std::string>{R"({"projectId":"p1"} 0 100)", R"({"projectId":"p1"} 2 100)",
                                  R"({"projectId":"p2"} 0 100)"}),
        asked);
    for (const char* device : {"a1", "a2", "a3", "b1"}) {
        cache()->Lock();
        EXPECT_EQ(1u, cache()->GetDeviceEntry(device, 0)->services.size()) << device;
        cache()->Unlock();
    }
}

// One device's record is asked with its project and region; −82401 (not allowed) clears the
// device's cloud-storage flag, another failure sets it, a record sets it and is cached.
TEST_F(CloudEventTasksTest, StorageRecordOfOneDeviceSetsItsFlag) {
    const std::string path = "/vurn/storageService/v1/getMonitorDeviceInfoByPage";
    privateServer({Reply(path, failed(ZORVA_PEER_NO_PERMISSION)), Reply(path, failed(-90000)),
                   Reply(path, monitorPage(1, {"cam"}))});
    ZorvaRegionDevice* entry = addTreeDevice("cam", "7", "p-3");
    auto ask = [&] {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppGetCloudStorage(handle(), &id, "cam"));
        EXPECT_TRUE(testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                return std::any_of(
                    c_.seen.begin(), c_.seen.end(),
                    [&](const coretest::Broadcast& b) { return b.id == static_cast<int32_t>(id); });
            },
            30000));
        ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
        tree->LockTree();
        const int flag = entry->cloudStorageEnabled;
        tree->UnlockTree();
        return flag;
    };
    EXPECT_EQ(0, ask());
    EXPECT_EQ(1, [&] {
        entry->cloudStorageEnabled = 0;
        return ask();
    }());
    EXPECT_EQ(1, [&] {
        entry->cloudStorageEnabled = 0;
        return ask();
    }());
    cache()->Lock();
    EXPECT_EQ(1u, cache()->GetDeviceEntry("cam", 0)->services.size());
    cache()->Unlock();
    const auto asked = requestsOf("getMonitorDeviceInfoByPage");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(R"({"devId":"cam","projectId":"p-3","regionId":7})",
              member(asked[0].body, "filterAnd"));
    EXPECT_EQ("1", member(asked[0].body, "limit"));
}

}  // namespace
