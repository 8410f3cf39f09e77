// The downloader with a scripted job class: merging of equal jobs, the running limit, cache
// hits, progress throttling, temporary and final names, stop and restart, the request limits
// and the checked finish of a file.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/download/kxdownloader.h"
#include "core/download/kxfilelist.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/base/kxwclock.h"

namespace {

// What a scripted job does: `steps` results of Download in order (the last one repeats), the
// bytes it writes into its temporary file on the step that returns 0 (none when empty), and
// how many times Cancel answers 1 before the stop completes.
struct Script {
    std::vector<int> steps{0};
    std::string body = "body";
    int cancelBusy = 0;
    int useCache = 0;
    int overwrite = 0;
    int autoRemove = 0;
    int checkDisk = 1;
    int progressAtEnd = 0;  // reports 100 % on the step that returns 0
    int noJobKind = -1;     // the provider makes no job for infos of this kind
};

// Shared by a test and its jobs: every Download call is recorded with the pass number.
struct Journal {
    int pass = 0;
    std::vector<std::pair<int32_t, int>> downloads;  // (job id, pass)
    std::vector<std::string> tempPaths;
};

class ScriptedTask : public KXDOWNLOADTASK {
public:
    ScriptedTask(const KXDOWNLOADTASKINFO* info, const Script& script, Journal* journal,
                 KXWMsgQueue* queue, KXFileList* cache)
        : KXDOWNLOADTASK(queue, cache), m_script(script), m_journal(journal) {
        auto* own = new KXDOWNLOADTASKINFO();
        own->Copy(info);
        SetInfo(own);
        m_useCache = script.useCache;
        m_overwriteTarget = script.overwrite;
        m_autoRemove = script.autoRemove;
        m_checkDiskSpace = script.checkDisk;
    }
    int Download(char* tempPath) override {
        m_journal->downloads.emplace_back(GetId(), m_journal->pass);
        m_journal->tempPaths.emplace_back(tempPath);
        const int r = m_script.steps[std::min(m_calls, m_script.steps.size() - 1)];
        ++m_calls;
        if (r == 0 && m_script.progressAtEnd != 0) {
            NotifyProgress(100, 4);
        }
        if (r == 0 && !m_script.body.empty()) {
            std::ofstream(tempPath, std::ios::binary) << m_script.body;
        } else if (r == 1) {
            std::ofstream(tempPath, std::ios::binary | std::ios::app) << "part";
        }
        return r;
    }
    int Cancel() override { return m_cancelCalls++ < m_script.cancelBusy ? 1 : 0; }

private:
    Script m_script;
    Journal* m_journal;
    size_t m_calls = 0;
    int m_cancelCalls = 0;
};

class ScriptedProvider : public KXDOWNLOADTASKPROVIDER {
public:
    ScriptedProvider(Script* script, Journal* journal, KXWMsgQueue* queue, KXFileList* cache)
        : m_script(script), m_journal(journal), m_queue(queue), m_cache(cache) {}
    KXDOWNLOADTASK* GenerateDownloadTask(KXDOWNLOADTASKINFO* info) override {
        if (info->kind == m_script->noJobKind) {
            return nullptr;
        }
        return new ScriptedTask(info, *m_script, m_journal, m_queue, m_cache);
    }

private:
    Script* m_script;
    Journal* m_journal;
    KXWMsgQueue* m_queue;
    KXFileList* m_cache;
};

struct Note {
    int32_t id;
    int32_t status;
    int32_t param1;
    int64_t value;
    std::string text;
};

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, KXWMsgQueueInit(1, 0, 1024, 512, &queue));
        dir = testenv::makeTempDir("dl");
        ASSERT_EQ(0, cache.Open((dir + "/cache").c_str()));
    }
    void TearDown() override {
        downloader.reset();
        KXWMsgQueueDestroy(&queue);
    }
    void start(int maxRunning, int maxTasks = 500) {
        downloader.reset(new KXDOWNLOADER());
        ASSERT_EQ(
            0, downloader->Init(maxRunning, maxTasks,
                                new ScriptedProvider(&script, &journal, &queue, &cache), &queue));
        ASSERT_EQ(0, downloader->Start(0));
    }
    static KXDOWNLOADTASKINFO* info(int32_t id, const std::string& key, const std::string& target,
                                    int32_t kind = 1) {
        auto* i = new KXDOWNLOADTASKINFO();
        i->id = id;
        i->kind = kind;
        std::snprintf(i->key, sizeof(i->key), "%s", key.c_str());
        std::snprintf(i->targetPath, sizeof(i->targetPath), "%s", target.c_str());
        return i;
    }
    static std::unique_ptr<KXDOWNLOADTASKINFO> own(KXDOWNLOADTASKINFO* i) {
        return std::unique_ptr<KXDOWNLOADTASKINFO>(i);
    }
    int submit(std::vector<KXDOWNLOADTASKINFO*> infos) {
        auto** array = new KXDOWNLOADTASKINFO*[infos.size()];
        for (size_t k = 0; k < infos.size(); ++k) {
            array[k] = infos[k];
        }
        return downloader->SubmitTasks(array, static_cast<int32_t>(infos.size()));
    }
    void passes(int n) {
        for (int k = 0; k < n; ++k) {
            ++journal.pass;
            downloader->Process();
        }
    }
    std::vector<Note> notes() {
        std::vector<Note> out;
        ZorvaResultMessage m;
        while (KXWMsgQueueGet(&m.msg, 1, &queue) == 0) {
            out.push_back({m.msg.iID, m.msg.iParam0, m.msg.iParam1, m.msg.llParam,
                           std::string(m.data, static_cast<size_t>(m.msg.iDataLen))});
        }
        return out;
    }
    static std::vector<int32_t> statuses(const std::vector<Note>& all, int32_t id) {
        std::vector<int32_t> out;
        for (const Note& n : all) {
            if (n.id == id) {
                out.push_back(n.status);
            }
        }
        return out;
    }

    KXWMsgQueue queue{};
    std::string dir;
    KXFileList cache;
    Script script;
    Journal journal;
    std::unique_ptr<KXDOWNLOADER> downloader;
};

using Statuses = std::vector<int32_t>;

// A job of the same kind and key takes the new id and restarts once failed; another kind or an
// empty key makes a job of its own.
TEST_F(DownloaderTest, SameKindAndKeyMerges) {
    script.steps = {-5, 0};
    start(2);
    ASSERT_EQ(0, submit({info(1, "k", dir + "/a.bin")}));
    passes(4);
    EXPECT_EQ((Statuses{1, 2, 6}), statuses(notes(), 1));
    script.steps = {0};
    ASSERT_EQ(0, submit({info(2, "k", dir + "/other.bin"), info(3, "k", dir + "/b.bin", 2),
                         info(4, "", dir + "/c.bin"), info(5, "", dir + "/d.bin")}));
    passes(1);
    EXPECT_EQ(4, downloader->GetTaskCount());
    KXDOWNLOADTASKINFO got;
    EXPECT_EQ(-1, downloader->GetTaskInfo(1, &got));
    ASSERT_EQ(0, downloader->GetTaskInfo(2, &got));
    EXPECT_STREQ((dir + "/a.bin").c_str(), got.targetPath);  // nothing else of the new info
    passes(12);
    const std::vector<Note> all = notes();
    EXPECT_EQ((Statuses{1, 2, 5}), statuses(all, 2));
    EXPECT_EQ("body", testenv::readFile(dir + "/a.bin"));
    EXPECT_EQ(Statuses{}, statuses(all, 1));
    for (int32_t id : {3, 4, 5}) {
        EXPECT_EQ((Statuses{1, 2, 5}), statuses(all, id)) << id;
    }
}

// A job that ended leaves on its next step (auto-remove): a submission of the same kind and key
// that arrives in that pass is not merged into it but becomes a job of its own, which reports
// under its own id; the ended job's id hears nothing more. Rows: the job ends finished, failed.
TEST_F(DownloaderTest, SameKeyAsAnEndingJobIsAJobOfItsOwn) {
    struct Row {
        std::vector<int> steps;
        Statuses expected;
    };
    const Row rows[] = {{{0}, {1, 2, 5}}, {{-7}, {1, 2, 6}}};
    for (const Row& row : rows) {
        script = Script{};
        script.autoRemove = 1;
        script.steps = row.steps;
        start(2);
        ASSERT_EQ(0, submit({info(1, "k", dir + "/end.bin")}));
        std::vector<Note> all;
        for (int k = 0; k < 10 && statuses(all, 1).size() < row.expected.size(); ++k) {
            passes(1);
            for (const Note& n : notes()) {
                all.push_back(n);
            }
        }
        ASSERT_EQ(row.expected, statuses(all, 1));
        ASSERT_EQ(1, downloader->GetTaskCount());  // ended, not yet removed
        ASSERT_EQ(0, submit({info(2, "k", dir + "/again.bin")}));
        passes(8);
        all = notes();
        EXPECT_EQ(row.expected, statuses(all, 2)) << row.expected.back();
        EXPECT_EQ(Statuses{}, statuses(all, 1)) << row.expected.back();
        EXPECT_EQ(0, downloader->GetTaskCount());
    }
}

// An info that becomes no job (the provider has none for its kind) is not dropped without a
// word: its id gets status 6 with error -1; the infos around it are jobs as usual.
TEST_F(DownloaderTest, InfoWithoutJobReportsFailure) {
    script.noJobKind = 4;
    start(2);
    ASSERT_EQ(0, submit({info(1, "a", dir + "/a.bin"), info(2, "b", dir + "/b.bin", 4),
                         info(3, "", dir + "/c.bin", 4)}));
    passes(1);
    const std::vector<Note> all = notes();
    EXPECT_EQ((Statuses{1}), statuses(all, 1));
    for (int32_t id : {2, 3}) {
        ASSERT_EQ((Statuses{6}), statuses(all, id)) << id;
    }
    for (const Note& n : all) {
        if (n.id != 1) {
            EXPECT_EQ(-1, n.param1);
        }
    }
    EXPECT_EQ(1, downloader->GetTaskCount());
}

// A job's key is often a signed URL: at every log level the downloader's lines name the job
// by the URL without its query, so the signature and the token never reach the log.
TEST_F(DownloaderTest, SignedKeysStayOutOfTheLog) {
    const std::string bare = "https://cdn.example.test/media/clip-77.jpg";
    const std::string key = bare + "?Expires=1700000000&Signature=SIGc2VjcmV0&token=TOKzz9#frag";
    script.steps = {1, 0};
    script.progressAtEnd = 1;
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, ZORVA_LOG_MODULE);
    start(2);
    ASSERT_EQ(0, submit({info(1, key, dir + "/clip.jpg")}));
    passes(6);
    ASSERT_EQ(0, submit({info(2, key, dir + "/clip.jpg")}));  // merged: a restart
    passes(2);
    EXPECT_EQ((Statuses{1, 2, 2, 5}), statuses(notes(), 1));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Task " + bare + " start download")) << text;
    EXPECT_NE(std::string::npos, text.find("Task " + bare + " progress changed")) << text;
    EXPECT_NE(std::string::npos, text.find("Task " + bare + " status changed")) << text;
    EXPECT_NE(std::string::npos, text.find("Task " + bare + " restart")) << text;
    for (const char* secret : {"SIGc2VjcmV0", "TOKzz9", "Expires", "frag", "?"}) {
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
    }
}

// Maximum running 1, three jobs: each starts transferring on the pass after the one before has
// left state 2, in submission order.
TEST_F(DownloaderTest, RunningLimitStartsOneAfterAnother) {
    script.steps = {1, 1, 0};
    start(1);
    ASSERT_EQ(
        0, submit({info(1, "a", dir + "/1"), info(2, "b", dir + "/2"), info(3, "c", dir + "/3")}));
    std::vector<int> started(4, 0);
    for (int k = 0; k < 20; ++k) {
        passes(1);
        for (const Note& n : notes()) {
            if (n.status == 2 && started[static_cast<size_t>(n.id)] == 0) {
                started[static_cast<size_t>(n.id)] = journal.pass;
            }
        }
    }
    std::vector<int> last(4, 0);
    for (const auto& d : journal.downloads) {
        last[static_cast<size_t>(d.first)] = d.second;
    }
    EXPECT_EQ(last[1] + 1, started[2]);
    EXPECT_EQ(last[2] + 1, started[3]);
    EXPECT_EQ(9u, journal.downloads.size());
}

// A cache hit: one 100 % message, then status 5 with the cache path, and no Download.
TEST_F(DownloaderTest, CacheHitFinishesWithoutTransfer) {
    const std::string source = dir + "/cached";
    std::ofstream(source) << "xyz";
    ASSERT_EQ(0, cache.Put(source.c_str(), "hit", 0));
    char path[ZORVA_PATH_SIZE];
    cache.Lookup(path, "hit");
    script.useCache = 1;
    start(2);
    ASSERT_EQ(0, submit({info(7, "hit", "")}));
    passes(3);
    const std::vector<Note> all = notes();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(2, all[0].status);
    EXPECT_EQ(100, all[0].param1);
    EXPECT_EQ(5, all[1].status);
    EXPECT_EQ(path, all[1].text);
    EXPECT_TRUE(journal.downloads.empty());
}

// A miss with the cache on: the file ends in the cache under the key's digest.
TEST_F(DownloaderTest, CacheMissStoresTheFile) {
    script.useCache = 1;
    start(2);
    ASSERT_EQ(0, submit({info(8, "miss", "")}));
    passes(4);
    char path[ZORVA_PATH_SIZE];
    ASSERT_EQ(0, cache.Lookup(path, "miss"));
    EXPECT_EQ("body", testenv::readFile(path));
    const std::vector<Note> all = notes();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(5, all.back().status);
    EXPECT_EQ(path, all.back().text);
}

uint64_t g_tick = 0;
uint64_t fakeTick() {
    return g_tick;
}

// Progress: never 0 %, at most once a second, never the same value twice, 100 % always.
TEST_F(DownloaderTest, ProgressIsThrottled) {
    g_tick = 50000;
    ScriptedTask task(own(info(9, "p", dir + "/p")).get(), script, &journal, &queue, nullptr);
    task.SetTickSource(&fakeTick);
    struct Row {
        uint64_t advance;
        int32_t percent;
        bool posted;
    };
    const Row rows[] = {
        {2000, 0, false},   // equals the initial value
        {0, 10, true},      // more than a second since construction
        {500, 20, false},   // within the second
        {501, 30, true},    // 1001 ms after the last report
        {2000, 30, false},  // repeated value
        {0, 100, true},     // 100 % at once
        {5000, 100, false},
    };
    for (const Row& row : rows) {
        g_tick += row.advance;
        task.NotifyProgress(row.percent, 123);
        const std::vector<Note> got = notes();
        ASSERT_EQ(row.posted ? 1u : 0u, got.size()) << row.percent;
        if (row.posted) {
            EXPECT_EQ(2, got[0].status);
            EXPECT_EQ(row.percent, got[0].param1);
            EXPECT_EQ(123, got[0].value);
        }
    }
    EXPECT_EQ(100, task.GetInfo()->progress);
    // Within the first second after construction only 100 % gets through.
    ScriptedTask fresh(own(info(10, "q", dir + "/q")).get(), script, &journal, &queue, nullptr);
    fresh.SetTickSource(&fakeTick);
    fresh.NotifyProgress(40, 0);
    EXPECT_TRUE(notes().empty());
    fresh.NotifyProgress(100, 0);
    EXPECT_EQ(1u, notes().size());
}

// a.mp4 is written through "a.mp4_<seconds>.tmp" and ends as a.mp4, then a(1).mp4, a(2).mp4.
TEST_F(DownloaderTest, TemporaryAndUniqueFinalNames) {
    script.steps = {1, 0};
    start(3);
    const std::string target = dir + "/a.mp4";
    for (int32_t id = 1; id <= 3; ++id) {
        const int64_t before = KXWTime();
        ASSERT_EQ(0, submit({info(id, "", target)}));
        passes(6);
        ASSERT_EQ(2u * static_cast<size_t>(id), journal.tempPaths.size());
        const std::string temp = journal.tempPaths.back();
        ASSERT_EQ(0u, temp.rfind(target + "_", 0)) << temp;
        const long seconds = std::stol(temp.substr(target.size() + 1));
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, KXWTime());
        EXPECT_EQ(".tmp", temp.substr(temp.size() - 4));
        EXPECT_FALSE(KXWPathExists(temp.c_str()));
    }
    EXPECT_EQ("body", testenv::readFile(target));
    EXPECT_EQ("body", testenv::readFile(dir + "/a(1).mp4"));
    EXPECT_EQ("body", testenv::readFile(dir + "/a(2).mp4"));
    const std::vector<Note> all = notes();
    for (int32_t id = 1; id <= 3; ++id) {
        EXPECT_EQ((Statuses{1, 2, 5}), statuses(all, id));
    }
}

// A stop while transferring posts 3 and not the stopped 4, and deletes the temporary file.
TEST_F(DownloaderTest, StopWhileTransferring) {
    script.steps = {1};
    start(1);
    ASSERT_EQ(0, submit({info(4, "s", dir + "/s.bin")}));
    passes(4);
    ASSERT_FALSE(journal.tempPaths.empty());
    EXPECT_TRUE(KXWPathExists(journal.tempPaths.back().c_str()));
    const int32_t ids[] = {4};
    ASSERT_EQ(0, downloader->StopTasks(ids, 1));
    passes(3);
    EXPECT_EQ((Statuses{1, 2, 3}), statuses(notes(), 4));
    EXPECT_FALSE(KXWPathExists(journal.tempPaths.back().c_str()));
    KXDOWNLOADTASKINFO got;
    ASSERT_EQ(0, downloader->GetTaskInfo(4, &got));
    EXPECT_EQ(4, got.status);
    // Remove-all deletes the stopped job.
    ASSERT_EQ(0, downloader->RemoveAllTasks(1));
    passes(2);
    EXPECT_EQ(0, downloader->GetTaskCount());
}

// A downloader deleted while a job transfers (its owner goes as the client ends) leaves no
// temporary file of the job, and no file at the target.
TEST_F(DownloaderTest, DeletedWhileTransferringLeavesNoTemporaryFile) {
    script.steps = {1};
    start(1);
    ASSERT_EQ(0, submit({info(5, "d", dir + "/d.bin")}));
    passes(4);
    ASSERT_FALSE(journal.tempPaths.empty());
    const std::string temp = journal.tempPaths.back();
    ASSERT_TRUE(KXWPathExists(temp.c_str()));
    downloader.reset();
    EXPECT_FALSE(KXWPathExists(temp.c_str()));
    EXPECT_FALSE(KXWPathExists((dir + "/d.bin").c_str()));
}

// A restart while the stop is still under way runs the job again once stopped.
TEST_F(DownloaderTest, RestartDuringStoppingRunsOnceStopped) {
    script.steps = {1, 1, 0};
    script.cancelBusy = 2;
    start(1);
    ASSERT_EQ(0, submit({info(6, "r", dir + "/r.bin")}));
    passes(3);
    const size_t before = journal.downloads.size();
    const int32_t ids[] = {6};
    ASSERT_EQ(0, downloader->StopTasks(ids, 1));
    passes(1);  // stopping, Cancel busy
    ASSERT_EQ(0, downloader->RestartTasks(ids, 1));
    passes(1);
    EXPECT_EQ(before, journal.downloads.size());
    passes(8);
    EXPECT_GT(journal.downloads.size(), before);
    EXPECT_EQ((Statuses{1, 2, 3, 2, 5}), statuses(notes(), 6));
    EXPECT_EQ("body", testenv::readFile(dir + "/r.bin"));
}

// SubmitTasks: -1 when not running, -3 with the input queue full, -2 over the maximum tasks.
TEST_F(DownloaderTest, SubmitLimits) {
    KXDOWNLOADER idle;
    ASSERT_EQ(-1, idle.Start(0));
    ASSERT_EQ(-1, idle.Init(1, 10, nullptr, &queue));
    auto** one = new KXDOWNLOADTASKINFO* [1] { info(1, "x", "") };
    EXPECT_EQ(-1, idle.SubmitTasks(one, 1));
    const int32_t ids[] = {1};
    EXPECT_EQ(-1, idle.StopTasks(ids, 1));
    EXPECT_EQ(-1, idle.RemoveAllTasks(1));

    for (int32_t maxTasks : {500, 256}) {
        start(1, maxTasks);
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(0, downloader->StopTasks(ids, 1));
        }
        EXPECT_EQ(-3, downloader->StopAllTasks(1));
        EXPECT_EQ(maxTasks == 500 ? -3 : -2, submit({info(1, "y", "")})) << maxTasks;
    }
    downloader->Exit();
    EXPECT_EQ(-1, submit({info(1, "z", "")}));
}

// Overwrite set and the target a non-empty folder: the final rename fails, status 6 with -1;
// a job that wrote no temporary file finishes with 5.
TEST_F(DownloaderTest, FinishChecksTheMove) {
    const std::string target = dir + "/taken";
    ASSERT_EQ(0, KXWMakeDirs((target + "/inner").c_str()));
    script.overwrite = 1;
    start(2);
    ASSERT_EQ(0, submit({info(1, "o", target)}));
    passes(4);
    std::vector<Note> all = notes();
    EXPECT_EQ((Statuses{1, 2, 6}), statuses(all, 1));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(-1, all.back().param1);
    EXPECT_FALSE(KXWPathExists(journal.tempPaths.back().c_str()));

    script.body.clear();
    ASSERT_EQ(0, submit({info(2, "n", dir + "/none")}));
    passes(4);
    all = notes();
    EXPECT_EQ((Statuses{1, 2, 5}), statuses(all, 2));
    EXPECT_EQ(0, all.back().param1);
}

// A failed step keeps its code as the error and deletes the temporary file; not enough disk
// space fails with -4; the submit-finish id is posted once, all else 0.
TEST_F(DownloaderTest, FailuresAndSubmitFinish) {
    script.steps = {1, -9};
    start(2);
    ASSERT_EQ(0, submit({info(1, "f", dir + "/f")}));
    downloader->SetSubmitFinishId(77);
    passes(5);
    std::vector<Note> all = notes();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(77, all[1].id);  // after the waiting message of the first pass
    EXPECT_EQ(0, all[1].status);
    EXPECT_EQ(0, all[1].param1);
    EXPECT_EQ(0, all[1].value);
    EXPECT_EQ((Statuses{1, 2, 6}), statuses(all, 1));
    EXPECT_EQ(-9, all.back().param1);
    EXPECT_FALSE(KXWPathExists(journal.tempPaths.back().c_str()));

    auto* huge = info(2, "big", dir + "/big");
    huge->totalSize = INT64_MAX;
    ASSERT_EQ(0, submit({huge}));
    passes(3);
    all = notes();
    EXPECT_EQ((Statuses{1, 6}), statuses(all, 2));
    EXPECT_EQ(-4, all.back().param1);
}

// Auto-removed jobs leave the list on the step after they end; the worker thread runs passes
// by itself and StopThread joins it.
TEST_F(DownloaderTest, AutoRemoveAndWorkingThread) {
    script.autoRemove = 1;
    downloader.reset(new KXDOWNLOADER());
    ASSERT_EQ(0, downloader->Init(2, 10, new ScriptedProvider(&script, &journal, &queue, &cache),
                                  &queue));
    ASSERT_EQ(-1, downloader->JoinThread());
    ASSERT_EQ(0, downloader->Start(1));
    ASSERT_EQ(0, submit({info(1, "t", dir + "/t")}));
    for (int k = 0; k < 400 && downloader->GetTaskCount() + KXWMsgQueueCount(&queue) < 4; ++k) {
        KXWSleep(5);
    }
    for (int k = 0; k < 400 && downloader->GetTaskCount() != 0; ++k) {
        KXWSleep(5);
    }
    EXPECT_EQ(0, downloader->GetTaskCount());
    EXPECT_EQ(0, downloader->StopThread());
    EXPECT_EQ((Statuses{1, 2, 5}), statuses(notes(), 1));
    EXPECT_EQ("body", testenv::readFile(dir + "/t"));
}

// Requests by kind stop and restart only that kind; a removal by id deletes a transferring job
// (cancelable) and leaves the others.
TEST_F(DownloaderTest, RequestsByKindAndId) {
    script.steps = {1};
    start(6);
    ASSERT_EQ(0, submit({info(1, "a", dir + "/a", 1), info(2, "b", dir + "/b", 1),
                         info(3, "c", dir + "/c", 2)}));
    passes(8);
    notes();
    ASSERT_EQ(0, downloader->StopAllTasks(1));
    passes(3);
    std::vector<Note> all = notes();
    EXPECT_EQ((Statuses{3}), statuses(all, 1));
    EXPECT_EQ((Statuses{3}), statuses(all, 2));
    EXPECT_EQ(Statuses{}, statuses(all, 3));
    ASSERT_EQ(0, downloader->RestartAllTasks(1));
    passes(10);
    all = notes();
    EXPECT_EQ((Statuses{1, 2}), statuses(all, 1));
    EXPECT_EQ((Statuses{1, 2}), statuses(all, 2));
    const int32_t ids[] = {3, 99};
    ASSERT_EQ(0, downloader->RemoveTasks(ids, 2));
    passes(3);
    EXPECT_EQ(2, downloader->GetTaskCount());
    KXDOWNLOADTASKINFO got;
    EXPECT_EQ(-1, downloader->GetTaskInfo(3, &got));
    KXDOWNLOADTASKINFO a;
    KXDOWNLOADTASKINFO b;
    KXDOWNLOADTASKINFO* infos[] = {&a, &b};
    int32_t n = 0;
    EXPECT_EQ(2, downloader->GetTaskInfos(1, infos, 2, &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(1, a.id);
    EXPECT_EQ(2, b.id);
    EXPECT_EQ(2, a.status);
    EXPECT_EQ(0, downloader->GetTaskInfos(2, infos, 2, &n));
}

// Priorities: a higher one goes first, equal ones keep their order; RemoveTask by id.
TEST_F(DownloaderTest, InsertByPriority) {
    start(1);
    auto make = [&](int32_t id, int32_t priority) {
        auto* t = new ScriptedTask(own(info(id, "", "")).get(), script, &journal, &queue, nullptr);
        t->SetPriority(priority);
        return t;
    };
    ASSERT_EQ(0, downloader->AddTask(make(1, 5)));
    ASSERT_EQ(0, downloader->AddTask(make(2, 5)));
    ASSERT_EQ(0, downloader->AddTask(make(3, 9)));
    ASSERT_EQ(0, downloader->AddTask(make(4, 1)));
    KXDOWNLOADTASKLIST* list = downloader->GetTaskList();
    std::vector<int32_t> order;
    for (int32_t i = 0; i < list->count; ++i) {
        order.push_back(list->items[i]->GetId());
    }
    EXPECT_EQ((std::vector<int32_t>{3, 1, 2, 4}), order);
    ScriptedTask probe(own(info(1, "", "")).get(), script, &journal, &queue, nullptr);
    EXPECT_EQ(0, downloader->RemoveTask(&probe));
    EXPECT_EQ(-1, downloader->RemoveTask(&probe));
    EXPECT_EQ(3, downloader->GetTaskCount());
}

}  // namespace
