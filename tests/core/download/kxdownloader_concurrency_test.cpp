// Readers of the task list on another thread while 500 jobs end and are deleted by the pass,
// and submissions merge into listed jobs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/download/kxdownloader.h"
#include "util/base/kxwclock.h"

namespace {

class QuickTask : public KXDOWNLOADTASK {
public:
    QuickTask(const KXDOWNLOADTASKINFO* info, KXWMsgQueue* queue) : KXDOWNLOADTASK(queue, nullptr) {
        auto* own = new KXDOWNLOADTASKINFO();
        own->Copy(info);
        own->useTempFile = 0;
        SetInfo(own);
        m_autoRemove = 1;
        m_checkDiskSpace = 0;
    }
    int Download(char*) override { return ++m_steps < 3 ? 1 : 0; }

private:
    int m_steps = 0;
};

class QuickProvider : public KXDOWNLOADTASKPROVIDER {
public:
    explicit QuickProvider(KXWMsgQueue* queue) : m_queue(queue) {}
    KXDOWNLOADTASK* GenerateDownloadTask(KXDOWNLOADTASKINFO* info) override {
        return new QuickTask(info, m_queue);
    }

private:
    KXWMsgQueue* m_queue;
};

// GetTaskInfos and GetTaskInfo on another thread never touch a deleted job.
TEST(DownloaderConcurrency, ReadersWhileJobsEnd) {
    KXWMsgQueue queue{};
    ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 256, 512, &queue));
    {
        KXDOWNLOADER downloader;
        ASSERT_EQ(0, downloader.Init(6, 600, new QuickProvider(&queue), &queue));
        ASSERT_EQ(0, downloader.Start(1));
        for (int batch = 0; batch < 5; ++batch) {
            auto** infos = new KXDOWNLOADTASKINFO*[100];
            for (int k = 0; k < 100; ++k) {
                infos[k] = new KXDOWNLOADTASKINFO();
                infos[k]->id = batch * 100 + k + 1;
                infos[k]->kind = 3;
                // The last batch repeats the keys of the one before, so its submissions merge
                // into listed jobs (a new id under the list lock) when they are still there.
                if (batch >= 3) {
                    std::snprintf(infos[k]->key, sizeof(infos[k]->key), "k%d", k);
                }
            }
            ASSERT_EQ(0, downloader.SubmitTasks(infos, 100));
        }
        std::atomic<bool> done{false};
        std::atomic<long> seen{0};
        std::thread reader([&] {
            std::vector<KXDOWNLOADTASKINFO> storage(600);
            std::vector<KXDOWNLOADTASKINFO*> infos;
            for (auto& i : storage) {
                infos.push_back(&i);
            }
            while (!done.load()) {
                int32_t n = 0;
                downloader.GetTaskInfos(3, infos.data(), 600, &n);
                for (int32_t k = 0; k < n && k < 600; ++k) {
                    seen += infos[static_cast<size_t>(k)]->id > 0 ? 1 : 0;
                }
                KXDOWNLOADTASKINFO one;
                downloader.GetTaskInfo(250, &one);
            }
        });
        for (int k = 0; k < 4000 && (downloader.GetTaskCount() > 0 || seen.load() == 0); ++k) {
            KXWSleep(2);
            KXWMsgQueueClear(&queue);
        }
        done.store(true);
        reader.join();
        EXPECT_EQ(0, downloader.GetTaskCount());
        EXPECT_GT(seen.load(), 0);
        downloader.StopThread();
    }
    KXWMsgQueueDestroy(&queue);
}

}  // namespace
