// The recording download functions of the application API against a started core: the limits
// of unfinished downloads, the start, stop, delete and list of the download list, and the
// entries of running jobs merged into the list.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/album/kxlocalalbum.h"
#include "core/download/download_core_fixture.h"
#include "core/store/zorvadownloadlistdao.h"
#include "util/store/kxwdir.h"

using downloadtest::DownloadCore;
using downloadtest::entry;
using downloadtest::EntryJob;

namespace {

// The stored rows of the signed-in account, by FilePath.
std::vector<ZorvaDownloadItem_s> storedRows(DownloadCore& c, bool skipFinished = false) {
    ZorvaDownloadList list;
    EXPECT_EQ(0, c.core()->GetDownloadListDAO()->SelectForAccount(&list, "alice", 0, skipFinished));
    std::vector<ZorvaDownloadItem_s> rows;
    for (int32_t i = 0; i < list.Count(); ++i) {
        rows.push_back(*list.Get(i));
    }
    return rows;
}

const ZorvaDownloadItem_s* rowOf(const std::vector<ZorvaDownloadItem_s>& rows,
                                 const std::string& path) {
    for (const ZorvaDownloadItem_s& row : rows) {
        if (path == row.FilePath) {
            return &row;
        }
    }
    return nullptr;
}

void store(DownloadCore& c, ZorvaDownloadList* list) {
    ASSERT_EQ(0, c.core()->GetDownloadListDAO()->Replace(list, "alice", 0));
}

}  // namespace

// The limit counts the stored entries not out of the limits (3) and each new place: a FilePath
// that is empty, not stored, or stored out of the limits.
TEST(ZorvaAppDownloads, CheckDownloadLimitCountsPlaces) {
    DownloadCore c;
    struct Case {
        const char* what;
        std::vector<int32_t> storedStatus;  // paths s0, s1, ...
        std::vector<std::string> added;     // paths
        int limit;
        int expected;
    };
    const Case cases[] = {
        {"two stored, one new, limit 3", {0, 2}, {"n0"}, 3, 0},
        {"two stored, two new, limit 3", {0, 2}, {"n0", "n1"}, 3, -1},
        {"a stored one restarted adds no place", {0, 2, 1}, {"s1"}, 3, 0},
        {"stored out of the limits is not counted", {3, 3, 0}, {"n0"}, 2, 0},
        {"restarting one out of the limits adds a place", {3, 0, 0}, {"s0"}, 2, -1},
        {"an empty FilePath always adds", {0}, {""}, 1, -1},
        {"nothing new within the limit", {0, 0}, {}, 2, 0},
    };
    for (const Case& k : cases) {
        ZorvaDownloadList stored;
        for (size_t i = 0; i < k.storedStatus.size(); ++i) {
            stored.Add(entry("s" + std::to_string(i), k.storedStatus[i], 1));
        }
        ZorvaDownloadList added;
        for (const std::string& path : k.added) {
            added.Add(entry(path, 0, 1));
        }
        EXPECT_EQ(k.expected, ZorvaAppCheckDownloadLimit(&c.cell, &stored, &added, k.limit))
            << k.what;
    }
}

// With 50 unfinished cloud entries (500 device entries) stored, one more FilePath gives -23 and
// neither submits nor stores; restarting a stored one is allowed; an empty list gives -1.
TEST(ZorvaAppDownloads, StartRespectsTheLimits) {
    struct Kind {
        bool cloud;
        int limit;
        int slot;
    };
    for (const Kind& kind : {Kind{true, 50, 2}, Kind{false, 500, 1}}) {
        // The limit counts every unfinished entry of the account: one core per kind.
        DownloadCore c;
        const std::string prefix = c.media + (kind.cloud ? "/cloud" : "/device");
        ZorvaDownloadList full;
        for (int i = 0; i < kind.limit; ++i) {
            full.Add(entry(prefix + std::to_string(i) + ".mp4", i % 3, 1000 + i));
        }
        store(c, &full);
        const size_t rowsBefore = storedRows(c).size();

        ZorvaDownloadList more;
        more.Add(entry(prefix + "-new.mp4", 0, 1));
        int32_t ids[1] = {};
        const int refused = kind.cloud ? ZorvaAppStartCloudRecordDownloads(&c.cell, ids, &more)
                                       : ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &more);
        EXPECT_EQ(-23, refused) << kind.cloud;
        EXPECT_EQ(0, ids[0]);
        EXPECT_EQ(0, c.slot(kind.slot));
        EXPECT_EQ(rowsBefore, storedRows(c).size());

        ZorvaDownloadList again;
        again.Add(entry(prefix + "7.mp4", 2, 1));
        const int started = kind.cloud ? ZorvaAppStartCloudRecordDownloads(&c.cell, ids, &again)
                                       : ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &again);
        EXPECT_GT(started, 0) << kind.cloud;
        EXPECT_NE(0, ids[0]);
        EXPECT_NE(0, c.slot(kind.slot));
        const std::vector<ZorvaDownloadItem_s> rows = storedRows(c);
        const ZorvaDownloadItem_s* restarted = rowOf(rows, prefix + "7.mp4");
        ASSERT_NE(nullptr, restarted);
        EXPECT_EQ(0, restarted->Status);
        EXPECT_EQ(kind.cloud ? 1 : 0, restarted->IsCloudRecord);
        EXPECT_GT(restarted->DownloadTime, 1000000);

        ZorvaDownloadList empty;
        EXPECT_EQ(-1, kind.cloud ? ZorvaAppStartCloudRecordDownloads(&c.cell, nullptr, &empty)
                                 : ZorvaAppStartDeviceRecordDownloads(&c.cell, nullptr, &empty));
    }
}

// The list reads a stored 0 or 1 as 2 unless a job holds the entry (the job's entry wins),
// appends the entries of jobs not stored, leaves out finished ones when asked and sorts by
// DownloadTime across both kinds of recordings.
TEST(ZorvaAppDownloads, GetDownloadListMergesJobsAndSorts) {
    DownloadCore c;
    ZorvaDownloadList stored;
    stored.Add(entry("/a.mp4", 0, 50));
    stored.Add(entry("/b.mp4", 1, 10));
    stored.Add(entry("/c.mp4", 1, 30));
    stored.Add(entry("/d.mp4", 4, 20));
    store(c, &stored);

    // Before any recording downloader exists, only the stored entries count.
    ZorvaDownloadList plain;
    EXPECT_EQ(0, ZorvaAppGetDownloadList(&c.cell, &plain, 0));
    EXPECT_EQ(0, c.slot(1));
    EXPECT_EQ(0, c.slot(2));

    ZorvaDownloadItem_s running = *stored.Get(2);
    running.TaskId = 0x01000042;
    running.Status = 1;
    running.DownloadSize = 777;
    ZorvaDownloadItem_s cloudJob{};
    std::snprintf(cloudJob.FilePath, sizeof(cloudJob.FilePath), "/e.mp4");
    cloudJob.TaskId = 0x01000043;
    cloudJob.Status = 1;
    cloudJob.IsCloudRecord = 1;
    cloudJob.DownloadTime = 40;
    c.withDownloader(2, [&](ZorvaDownloadExecutorTask* task, int32_t) {
        ASSERT_NE(nullptr, task);
        task->GetDownloader()->AddTask(
            new EntryJob(c.core()->GetAppQueue(0), running, ZORVA_DOWNLOAD_KIND_DEVICE_RECORD));
    });
    c.withDownloader(6, [&](ZorvaDownloadExecutorTask* task, int32_t) {
        ASSERT_NE(nullptr, task);
        task->GetDownloader()->AddTask(
            new EntryJob(c.core()->GetAppQueue(0), cloudJob, ZORVA_DOWNLOAD_KIND_CLOUD_RECORD));
    });

    struct Want {
        const char* path;
        int32_t status;
    };
    const std::vector<Want> all = {
        {"/b.mp4", 2}, {"/d.mp4", 4}, {"/c.mp4", 1}, {"/e.mp4", 1}, {"/a.mp4", 2}};
    for (int withoutFinished : {0, 1}) {
        ZorvaDownloadList list;
        EXPECT_EQ(0, ZorvaAppGetDownloadList(&c.cell, &list, withoutFinished));
        std::vector<Want> expected;
        for (const Want& w : all) {
            if (!(withoutFinished && w.status == 4)) {
                expected.push_back(w);
            }
        }
        ASSERT_EQ(static_cast<int32_t>(expected.size()), list.Count()) << withoutFinished;
        for (size_t i = 0; i < expected.size(); ++i) {
            const ZorvaDownloadItem_s* item = list.Get(static_cast<int32_t>(i));
            EXPECT_STREQ(expected[i].path, item->FilePath) << i;
            EXPECT_EQ(expected[i].status, item->Status) << expected[i].path;
        }
        for (int32_t i = 0; i < list.Count(); ++i) {
            if (std::string("/c.mp4") == list.Get(i)->FilePath) {
                EXPECT_EQ(777, list.Get(i)->DownloadSize);
                EXPECT_EQ(0x01000042, list.Get(i)->TaskId);
            }
        }
    }
}

// A stop removes the listed jobs and stores a stored entry with Status 2; an entry that is not
// stored is stored unchanged, its status included.
TEST(ZorvaAppDownloads, StopStoresStatusTwo) {
    DownloadCore c;
    ZorvaDownloadList stored;
    stored.Add(entry("/s.mp4", 1, 10));
    store(c, &stored);
    ZorvaDownloadItem_s job = *stored.Get(0);
    job.TaskId = 0x01000077;
    c.withDownloader(2, [&](ZorvaDownloadExecutorTask* task, int32_t) {
        ASSERT_NE(nullptr, task);
        task->GetDownloader()->AddTask(
            new EntryJob(c.core()->GetAppQueue(0), job, ZORVA_DOWNLOAD_KIND_DEVICE_RECORD));
    });

    ZorvaDownloadList stop;
    stop.Add(new ZorvaDownloadItem_s(job));
    stop.Add(entry("/other.mp4", 1, 20));
    EXPECT_GT(ZorvaAppStopDownloads(&c.cell, &stop, 2), 0);
    EXPECT_EQ(2, stop.Get(0)->Status);
    const std::vector<ZorvaDownloadItem_s> rows = storedRows(c);
    ASSERT_NE(nullptr, rowOf(rows, "/s.mp4"));
    EXPECT_EQ(2, rowOf(rows, "/s.mp4")->Status);
    ASSERT_NE(nullptr, rowOf(rows, "/other.mp4"));
    EXPECT_EQ(1, rowOf(rows, "/other.mp4")->Status);
    EXPECT_TRUE(testenv::eventually(
        [&] {
            int32_t count = -1;
            c.withDownloader(
                2, [&](ZorvaDownloadExecutorTask* task, int32_t) { count = task->GetTaskCount(); });
            return count == 0;
        },
        10000));
}

// A delete removes the rows and, when asked, each entry's file: an absolute FilePath as it is
// (what the playback page stores, under the album root, which is the external data path), a
// relative one under the album root, and the chosen download folder of device clips. A file
// that is there and cannot be deleted, or a path that leads out of those folders, leaves the
// file and its row and makes the result negative; a file already gone is no failure.
TEST(ZorvaAppDownloads, DeleteRemovesFilesOnlyInsideTheMediaFolders) {
    DownloadCore c;
    ASSERT_EQ(c.media, KXLocalAlbum::GetAlbumRoot());
    const std::string outside = testenv::makeTempDir("outsideroot");
    const std::string chosen = testenv::makeTempDir("chosenfolder");
    ASSERT_EQ(0, ZorvaAppSetDownloadLocalPath(&c.cell, chosen.c_str()));
    KXWMakeDirs((c.media + "/cloud").c_str());
    // From the root to the outside folder by "..".
    const std::string climb = std::filesystem::relative(outside, c.media).string();
    ASSERT_EQ(climb.rfind("..", 0), 0u) << climb;
    enum Make { kFile, kNone, kFullFolder };
    struct Case {
        const char* what;
        std::string stored;  // the entry's FilePath
        std::string onDisk;  // where that file is
        Make make;
        int deleteFiles;
        bool fileGone;
        bool rowGone;
        bool failed;
    };
    const Case cases[] = {
        {"absolute under the root", c.media + "/cloud/a.mp4", c.media + "/cloud/a.mp4", kFile, 1,
         true, true, false},
        {"relative, joined to the root", "cloud/b.mp4", c.media + "/cloud/b.mp4", kFile, 1, true,
         true, false},
        {"relative with a dot", "./cloud/../cloud/c.mp4", c.media + "/cloud/c.mp4", kFile, 1, true,
         true, false},
        {"in the chosen download folder", chosen + "/d.mp4", chosen + "/d.mp4", kFile, 1, true,
         true, false},
        {"files kept when not asked", c.media + "/cloud/e.mp4", c.media + "/cloud/e.mp4", kFile, 0,
         false, true, false},
        {"already gone", c.media + "/cloud/f.mp4", c.media + "/cloud/f.mp4", kNone, 1, true, true,
         false},
        {"absolute outside", outside + "/g.mp4", outside + "/g.mp4", kFile, 1, false, false, true},
        {"relative climbing out", climb + "/h.mp4", outside + "/h.mp4", kFile, 1, false, false,
         true},
        {"absolute climbing out", c.media + "/cloud/../" + climb + "/i.mp4", outside + "/i.mp4",
         kFile, 1, false, false, true},
        {"cannot be deleted", c.media + "/cloud/j.mp4", c.media + "/cloud/j.mp4", kFullFolder, 1,
         false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.make == kFile) {
            testenv::writeFile(k.onDisk, "clip");
        } else if (k.make == kFullFolder) {
            KXWMakeDirs(k.onDisk.c_str());
            testenv::writeFile(k.onDisk + "/inside", "x");
        }
        ZorvaDownloadList list;
        list.Add(entry(k.stored, 2, 1));
        store(c, &list);
        ASSERT_NE(nullptr, rowOf(storedRows(c), k.stored));

        const int result = ZorvaAppDeleteDownloads(&c.cell, &list, k.deleteFiles, 0, 6);
        EXPECT_EQ(k.failed, result < 0) << result;
        EXPECT_EQ(k.rowGone, rowOf(storedRows(c), k.stored) == nullptr);
        EXPECT_EQ(k.fileGone, !testenv::pathExists(k.onDisk));
    }
}

// A download deleted after a run that was killed in its transfer: the run left only its
// temporary file ("<name>_<seconds>.tmp") beside the target, which goes with the row. Files of
// other forms or of other targets stay, and nothing beside a file outside the media folders is
// touched.
TEST(ZorvaAppDownloads, DeleteTakesTheTemporaryFilesAKilledTransferLeft) {
    DownloadCore c;
    const std::string folder = c.media + "/cloud";
    const std::string outside = testenv::makeTempDir("outsidetmp");
    KXWMakeDirs(folder.c_str());
    const std::string target = folder + "/m.mp4";
    const std::string stray = outside + "/n.mp4";
    struct Left {
        std::string path;
        bool gone;
    };
    const Left left[] = {
        {target + "_1766712345.tmp", true},  {target + "_7.tmp", true},
        {target + "_12ab.tmp", false},       {target + "_.tmp", false},
        {target + ".tmp", false},            {folder + "/other.mp4_1766712345.tmp", false},
        {target + "_1766712345.tmp.part", false}, {stray + "_1766712345.tmp", false},
    };
    for (const Left& l : left) {
        testenv::writeFile(l.path, "part of a clip");
    }
    // A folder of that form is no temporary file.
    KXWMakeDirs((target + "_99.tmp").c_str());
    ZorvaDownloadList list;
    list.Add(entry(target, 2, 1));
    list.Add(entry(stray, 2, 2));
    store(c, &list);
    ZorvaAppDeleteDownloads(&c.cell, &list, 1, 0, 6);
    for (const Left& l : left) {
        EXPECT_EQ(l.gone, !testenv::pathExists(l.path)) << l.path;
    }
    EXPECT_TRUE(testenv::pathExists(target + "_99.tmp"));
    EXPECT_EQ(nullptr, rowOf(storedRows(c), target));
}

// Of two entries one file cannot be deleted: the other is deleted with its row, the refused
// one keeps its file and its row.
TEST(ZorvaAppDownloads, DeleteKeepsOnlyTheRowsWhoseFilesStay) {
    DownloadCore c;
    const std::string outside = testenv::makeTempDir("outsideroot");
    const std::string inside = c.media + "/cloud/k.mp4";
    const std::string stray = outside + "/l.mp4";
    KXWMakeDirs((c.media + "/cloud").c_str());
    testenv::writeFile(inside, "clip");
    testenv::writeFile(stray, "clip");
    ZorvaDownloadList list;
    list.Add(entry(inside, 4, 1));
    list.Add(entry(stray, 4, 2));
    store(c, &list);
    EXPECT_LT(ZorvaAppDeleteDownloads(&c.cell, &list, 1, 0, 6), 0);
    const std::vector<ZorvaDownloadItem_s> rows = storedRows(c);
    EXPECT_EQ(nullptr, rowOf(rows, inside));
    EXPECT_NE(nullptr, rowOf(rows, stray));
    EXPECT_FALSE(testenv::pathExists(inside));
    EXPECT_TRUE(testenv::pathExists(stray));
}
