// The download list read on the caller's thread while the recording jobs of both downloaders
// step and end on the executor thread.

#include <gtest/gtest.h>

#include <string>

#include "core/download/download_core_fixture.h"

using downloadtest::DownloadCore;
using downloadtest::EntryJob;

// Every read sees each job's entry whole (its FilePath and its DownloadTime from one job) while
// the jobs end and leave their downloaders; once all are gone the list is the stored one.
TEST(ZorvaAppDownloadsConcurrency, ListWhileJobsEnd) {
    DownloadCore c;
    constexpr int kJobs = 24;
    auto add = [&](int kind, int32_t jobKind, int first) {
        c.withDownloader(kind, [&](ZorvaDownloadExecutorTask* task, int32_t) {
            ASSERT_NE(nullptr, task);
            for (int i = first; i < first + kJobs / 2; ++i) {
                ZorvaDownloadItem_s item{};
                item.TaskId = 0x01600000 + i;
                item.DownloadTime = 1000 + i;
                std::snprintf(item.FilePath, sizeof(item.FilePath), "%s/job%d.mp4", c.media.c_str(),
                              i);
                task->GetDownloader()->AddTask(
                    new EntryJob(c.core()->GetAppQueue(0), item, jobKind, 3 + i % 5));
            }
        });
    };
    add(ZORVA_DOWNLOADER_DEVICE_RECORDS, ZORVA_DOWNLOAD_KIND_DEVICE_RECORD, 0);
    add(ZORVA_DOWNLOADER_CLOUD_RECORDS, ZORVA_DOWNLOAD_KIND_CLOUD_RECORD, kJobs / 2);
    // Both downloaders run their jobs side by side.
    c.withDownloader(ZORVA_DOWNLOADER_DEVICE_RECORDS,
                     [](ZorvaDownloadExecutorTask* task, int32_t) { task->SetMaxRunning(4); });
    c.withDownloader(ZORVA_DOWNLOADER_CLOUD_RECORDS,
                     [](ZorvaDownloadExecutorTask* task, int32_t) { task->SetMaxRunning(4); });

    bool gone = false;
    int reads = 0;
    while (!gone && reads < 100000) {
        ZorvaDownloadList list;
        ASSERT_EQ(0, ZorvaAppGetDownloadList(&c.cell, &list, 0));
        ++reads;
        int64_t last = 0;
        for (int32_t i = 0; i < list.Count(); ++i) {
            const ZorvaDownloadItem_s* item = list.Get(i);
            const int n = static_cast<int>(item->DownloadTime - 1000);
            EXPECT_EQ(c.media + "/job" + std::to_string(n) + ".mp4", std::string(item->FilePath));
            EXPECT_EQ(0x01600000 + n, item->TaskId);
            EXPECT_LE(last, item->DownloadTime);
            last = item->DownloadTime;
        }
        gone = list.Count() == 0;
    }
    EXPECT_TRUE(gone) << "jobs left after " << reads << " reads";
}
