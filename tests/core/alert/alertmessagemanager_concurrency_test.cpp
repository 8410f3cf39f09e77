// The manager's containers under the executor thread's merges and marks while the GUI thread
// reads pages and counts (run again under ThreadSanitizer).

#include "core/alert/alertmessagemanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each writer owns one project and merges 40 batches of 25, so a project ends with 1000 alarms and
// 1000 device logs, and the four writers together produce 4000 records of each kind.
constexpr int kWriters = 4;
constexpr int kBatches = 40;
constexpr int kPerBatch = 25;

// This takes time before id, while the AlertMessage constructor takes id before time, so the two
// are swapped in the call. The read flag is false, so a new alarm counts as unread until something
// marks it.
AlertMessage alarm(const std::string& project, const std::string& source, int64_t time,
                   int64_t id) {
    return AlertMessage(1, id, time, false, false, false, project, source, "obj", "motion",
                        "camera", "sys", "t", "");
}

// Four writers merge alarms, device logs and service messages and mark a project read while a
// reader pages, counts and lists; every message arrives once and the pages stay ordered.
TEST(AlertMessageManagerConcurrencyTest, MergesWhileReadingPages) {
    AlertMessageManager manager;
    std::atomic<bool> done{false};
    std::atomic<int> pages{0};
    std::atomic<bool> unordered{false};

    std::thread reader([&] {
        while (!done.load()) {
            std::vector<AlertMessage> page;
            uint64_t counts[2] = {0, 0};
            manager.getMessagePage(page, counts, "p0", 0, 50, false, -1, -1, "", "", false, "");
            // The page was asked for newest first, so a record that sorts below its successor is
            // out of order. Starting at 1 gives each record a predecessor and skips empty pages,
            // which occur before p0 has its first merge.
            for (size_t i = 1; i < page.size(); ++i) {
                if (AlertMessageLess()(page[i - 1], page[i])) {
                    unordered = true;
                }
            }
            std::vector<AlertMessagePB> logs;
            manager.getPBMessagePage(logs, counts, "p1", 1, 20, true, 10, -1, -1, -1, true, "");
            manager.getUnreadMsgCount(true);
            std::vector<ServiceMessage> services;
            manager.getAllServiceMessages(services);
            manager.maxMessageTimeFor("p2");
            DeviceParamsMap positions;
            manager.collectDeviceParamsInfo(positions);
            pages++;
        }
    });

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&manager, w] {
            const std::string project = "p" + std::to_string(w);
            for (int b = 0; b < kBatches; ++b) {
                std::vector<AlertMessage> alarms;
                std::vector<AlertMessagePB> logs;
                std::vector<ServiceMessage> services;
                for (int i = 0; i < kPerBatch; ++i) {
                    // The factor 100000 keeps the writers' ids apart, since one writer uses
                    // offsets 0 to 999. For w = 2, b = 3, i = 4 the id is 200000 + 75 + 4 =
                    // 200079. A shared id could merge two records into one and break the totals
                    // below.
                    const int64_t id = w * 100000 + b * kPerBatch + i;
                    // The modulus squeezes 1000 ids into times 0 to 96, so many records share a
                    // time and the order check also depends on the id as tie-breaker.
                    alarms.push_back(alarm(project, "s" + std::to_string(i % 3), id % 97, id));
                    AlertMessagePB log;
                    log.LogId = id;
                    log.LogTime = id % 89;
                    log.ProjectId = project;
                    log.DeviceId = "d" + std::to_string(i % 4);
                    logs.push_back(log);
                    ServiceMessage s;
                    s.LogId = id;
                    s.LogTime = id % 83;
                    s.RootProjectId = "r" + std::to_string(w % 2);
                    services.push_back(s);
                }
                manager.mergePulledAlertMessages(alarms);
                manager.mergePBMessages(logs);
                manager.mergeServiceMessages(services);
                manager.updatePullStateForProject(project, static_cast<uint8_t>(b % 2));
                // The file is not open: memory changes and the write reports -1.
                manager.markReadStatusForLocalProject(project, b % 2 == 0);
                manager.markReadStatusForLocalPBMessages(project, {alarms.front().MessageId}, true);
            }
        });
    }
    // The writers are joined before done is set, so the reader keeps paging during the last
    // merges. The totals below are read after both joins and are therefore final.
    for (std::thread& t : writers) {
        t.join();
    }
    done = true;
    reader.join();

    EXPECT_GT(pages.load(), 0);
    EXPECT_FALSE(unordered.load());
    std::vector<AlertMessage> page;
    uint64_t counts[2] = {0, 0};
    manager.getMessagePage(page, counts, "p3", 0, 10, true, -1, -1, "", "", false, "");
    EXPECT_EQ(static_cast<uint64_t>(kBatches * kPerBatch), counts[1]);
    std::vector<ServiceMessage> services;
    manager.getAllServiceMessages(services);
    EXPECT_EQ(static_cast<size_t>(kWriters * kBatches * kPerBatch), services.size());
    std::vector<AlertMessagePB> logs;
    manager.getPBMessagePage(logs, counts, "p0", 0, 10, true, -1, -1, -1, -1, false, "");
    EXPECT_EQ(static_cast<uint64_t>(kBatches * kPerBatch), counts[1]);
    // Each batch marks one log read, because alarms.front() and the first log share an id. That
    // leaves 24 of 25 unread, or 4 * 40 * 24 = 3840 over the four projects, although the page asks
    // for p0 alone.
    EXPECT_EQ(static_cast<uint64_t>(kWriters * kBatches * (kPerBatch - 1)), counts[0]);
}

}  // namespace
