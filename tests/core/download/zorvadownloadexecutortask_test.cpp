// The application's downloaders in the core's executor: their slots and limits, a stale or
// refused downloader, the cancel of the recording downloaders with their jobs, the single
// downloads (files, cloud snapshots, message icons) and the album root of deleted downloads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "comm/server/kxwcommhlzorva.h"
#include "core/album/kxlocalalbum.h"
#include "core/download/download_core_fixture.h"
#include "core/download/kxfilelist.h"
#include "core/download/zorvaapploadcloudthumbtask.h"
#include "core/download/zorvadownloadanyfiletask.h"
#include "core/download/zorvadownloadmediataskinfo.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvadownloadlistdao.h"
#include "records/ipcdevice.h"
#include "support/log_capture.h"
#include "util/net/kxsslcontextstore.h"

using downloadtest::DownloadCore;
using downloadtest::SilentListener;

namespace {

std::atomic<int> g_jobsAlive{0};

// A job that waits for ever and counts itself.
class CountedJob : public KXDOWNLOADTASK {
public:
    CountedJob(int32_t id, int32_t kind) : KXDOWNLOADTASK(nullptr, nullptr) {
        auto* info = new KXDOWNLOADTASKINFO();
        info->id = id;
        info->kind = kind;
        SetInfo(info);
        ++g_jobsAlive;
    }
    ~CountedJob() override { --g_jobsAlive; }
    int Download(char*) override { return 1; }
};

ZorvaDownloadAnyFileTaskInfo fileInfoOf(ZorvaDownloadExecutorTask* task) {
    ZorvaDownloadAnyFileTaskInfo info;
    KXDOWNLOADTASKINFO* slots[1] = {&info};
    int32_t count = 0;
    task->GetTaskInfos(ZORVA_DOWNLOAD_KIND_ANY_FILE, slots, 1, &count);
    return info;
}

}  // namespace

// Each executor kind gets its slot and its downloader's limits; a second look finds the same
// task; kind 4 gives -1 and makes nothing.
TEST(ZorvaDownloadExecutors, KindsGetTheirSlotsAndLimits) {
    DownloadCore c;
    struct Row {
        int kind;
        int slot;
        int32_t running;
        int32_t tasks;
    };
    const Row rows[] = {{1, 0, 6, 256}, {2, 1, 1, 500}, {5, 3, 6, 256}, {6, 2, 1, 50}};
    for (const Row& row : rows) {
        uint32_t first = 0;
        c.withDownloader(row.kind, [&](ZorvaDownloadExecutorTask* task, int32_t code) {
            ASSERT_NE(nullptr, task) << row.kind;
            EXPECT_EQ(0, code);
            first = task->uiRequestID;
            EXPECT_EQ(static_cast<int32_t>(first), c.slot(row.slot)) << row.kind;
            EXPECT_EQ(row.running, task->GetDownloader()->GetMaxRunning()) << row.kind;
            EXPECT_EQ(row.tasks, task->GetDownloader()->GetMaxTasks()) << row.kind;
            EXPECT_EQ(task, c.executor()->FindTask(first));
        });
        c.withDownloader(row.kind, [&](ZorvaDownloadExecutorTask* task, int32_t code) {
            ASSERT_NE(nullptr, task);
            EXPECT_EQ(0, code);
            EXPECT_EQ(first, task->uiRequestID) << row.kind;
        });
    }
    int32_t before[ZORVA_DOWNLOAD_SLOTS];
    for (int i = 0; i < ZORVA_DOWNLOAD_SLOTS; ++i) {
        before[i] = c.slot(i);
    }
    for (int kind : {0, 4, 7}) {
        c.withDownloader(kind, [&](ZorvaDownloadExecutorTask* task, int32_t code) {
            EXPECT_EQ(nullptr, task) << kind;
            EXPECT_EQ(-1, code) << kind;
        });
    }
    for (int i = 0; i < ZORVA_DOWNLOAD_SLOTS; ++i) {
        EXPECT_EQ(before[i], c.slot(i));
    }
}

// Kind 3 lives in the device record: an uncached device gives -6 and "Device not found", a
// cached one gets its own downloader (5 running, 256 tasks) in its record's slot.
TEST(ZorvaDownloadExecutors, DeviceKindUsesTheDeviceRecord) {
    DownloadCore c;
    {
        testenv::LogCapture log;
        c.withDownloader(
            3,
            [&](ZorvaDownloadExecutorTask* task, int32_t code) {
                EXPECT_EQ(nullptr, task);
                EXPECT_EQ(-6, code);
            },
            "nodev");
        EXPECT_TRUE(log.contains("Device not found\n")) << log.text();
    }
    ZorvaDeviceListContext* devices = c.core()->GetDeviceListContext();
    auto* record = new IPCDevice();
    record->SetCloudDeviceID("dev3");
    ASSERT_EQ(0, devices->AddDeviceRecord("dev3", record, 1));
    c.withDownloader(
        3,
        [&](ZorvaDownloadExecutorTask* task, int32_t code) {
            ASSERT_NE(nullptr, task);
            EXPECT_EQ(0, code);
            EXPECT_EQ(5, task->GetDownloader()->GetMaxRunning());
            EXPECT_EQ(256, task->GetDownloader()->GetMaxTasks());
            devices->LockDevices();
            EXPECT_EQ(static_cast<int32_t>(task->uiRequestID),
                      devices->GetDevice("dev3", 0, 0)->GetDownloadTaskID());
            devices->UnlockDevices();
        },
        "dev3");
}

// A slot naming a task the executor no longer holds gets a new downloader; a downloader the
// executor refuses logs "Failed to create Downloader", clears the slot and gives 1.
TEST(ZorvaDownloadExecutors, StaleSlotAndRefusedDownloader) {
    DownloadCore c;
    const int32_t stale = 0x01FFFFF0;
    c.core()->GetDownloadRequestIds()[3] = stale;
    c.withDownloader(5, [&](ZorvaDownloadExecutorTask* task, int32_t code) {
        ASSERT_NE(nullptr, task);
        EXPECT_EQ(0, code);
        EXPECT_NE(stale, c.slot(3));
        EXPECT_EQ(static_cast<int32_t>(task->uiRequestID), c.slot(3));
    });

    // From now on the executor refuses every task.
    ASSERT_EQ(0, c.executor()->CancelAllTasks(10000));
    c.core()->GetDownloadRequestIds()[3] = 0;
    {
        testenv::LogCapture log;
        c.withDownloader(5, [&](ZorvaDownloadExecutorTask* task, int32_t code) {
            EXPECT_EQ(nullptr, task);
            EXPECT_EQ(1, code);
        });
        EXPECT_TRUE(log.contains("Failed to create Downloader\n")) << log.text();
    }
    EXPECT_EQ(0, c.slot(3));
    int32_t id = 0;
    EXPECT_EQ(1, ZorvaAppDownloadFile(&c.cell, &id, "http://127.0.0.1:9/x", nullptr));
    c.executor()->AcceptTasks();
}

// Cancelling the recording downloads deletes the downloaders of kinds 2 and 6 with their jobs
// and clears both slots; the file downloader stays; the next start makes new ones.
TEST(ZorvaDownloadExecutors, CancelRecordDownloadsDeletesTheirJobs) {
    DownloadCore c;
    uint32_t device = 0;
    uint32_t cloud = 0;
    uint32_t files = 0;
    const int before = g_jobsAlive.load();
    c.withDownloader(2, [&](ZorvaDownloadExecutorTask* task, int32_t) {
        ASSERT_NE(nullptr, task);
        device = task->uiRequestID;
        task->GetDownloader()->AddTask(new CountedJob(11, ZORVA_DOWNLOAD_KIND_DEVICE_RECORD));
        task->GetDownloader()->AddTask(new CountedJob(12, ZORVA_DOWNLOAD_KIND_DEVICE_RECORD));
    });
    c.withDownloader(6, [&](ZorvaDownloadExecutorTask* task, int32_t) {
        ASSERT_NE(nullptr, task);
        cloud = task->uiRequestID;
        task->GetDownloader()->AddTask(new CountedJob(13, ZORVA_DOWNLOAD_KIND_CLOUD_RECORD));
    });
    c.withDownloader(5, [&](ZorvaDownloadExecutorTask* task, int32_t) {
        ASSERT_NE(nullptr, task);
        files = task->uiRequestID;
    });
    EXPECT_EQ(before + 3, g_jobsAlive.load());

    EXPECT_EQ(0, ZorvaAppCancelRecordDownloads(&c.cell, 1));
    EXPECT_EQ(0, c.slot(1));
    EXPECT_EQ(0, c.slot(2));
    EXPECT_TRUE(testenv::eventually([&] { return g_jobsAlive.load() == before; }, 10000))
        << g_jobsAlive.load() - before << " jobs left";
    EXPECT_EQ(0, c.executor()->WaitTaskGone(device, 1, 1));
    EXPECT_EQ(0, c.executor()->WaitTaskGone(cloud, 1, 1));
    c.executor()->LockTasks();
    EXPECT_NE(nullptr, c.executor()->FindTask(files));
    c.executor()->UnlockTasks();

    c.withDownloader(2, [&](ZorvaDownloadExecutorTask* task, int32_t code) {
        ASSERT_NE(nullptr, task);
        EXPECT_EQ(0, code);
        EXPECT_NE(device, task->uiRequestID);
    });
    c.withDownloader(6, [&](ZorvaDownloadExecutorTask* task, int32_t) {
        ASSERT_NE(nullptr, task);
        EXPECT_NE(cloud, task->uiRequestID);
    });
}

// The same URL downloaded twice makes one job (the second submit gives it the new id); its key
// is the URL, its cache on; the cache path of a URL is found once the cache holds its file.
TEST(ZorvaDownloadExecutors, SameUrlTwiceMakesOneJob) {
    DownloadCore c;
    SilentListener server;
    const std::string url = server.url("/pictures/a.png");
    int32_t first = 0;
    int32_t second = 0;
    ASSERT_EQ(0, ZorvaAppDownloadFile(&c.cell, &first, url.c_str(), "image/*"));
    ASSERT_EQ(0, ZorvaAppDownloadFile(&c.cell, &second, url.c_str(), "image/*"));
    EXPECT_NE(first, second);
    ZorvaDownloadAnyFileTaskInfo info;
    EXPECT_TRUE(testenv::eventually(
        [&] {
            bool merged = false;
            c.withDownloader(5, [&](ZorvaDownloadExecutorTask* task, int32_t) {
                info = fileInfoOf(task);
                merged = task->GetTaskCount() == 1 && info.id == second;
            });
            return merged;
        },
        10000));
    EXPECT_STREQ(url.c_str(), info.key);
    EXPECT_STREQ("image/*", info.accept);
    EXPECT_EQ(1, info.useCache);

    char path[ZORVA_PATH_SIZE] = {};
    EXPECT_EQ(-1, ZorvaAppGetDownloadedFilePath(&c.cell, url.c_str(), path));
    EXPECT_NE('\0', path[0]);
    const std::string held = c.dir + "/held.png";
    testenv::writeFile(held, "picture");
    auto* cache = dynamic_cast<KXFileList*>(c.core()->GetFileCache());
    ASSERT_NE(nullptr, cache);
    ASSERT_EQ(0, cache->Put(held.c_str(), ("download_any_file_" + url).c_str(), 0));
    char found[ZORVA_PATH_SIZE] = {};
    EXPECT_EQ(0, ZorvaAppGetDownloadedFilePath(&c.cell, url.c_str(), found));
    EXPECT_STREQ(path, found);
    EXPECT_EQ("picture", testenv::readFile(found));
}

// A cloud event neither in the index cache nor in the stored list gives the lookup's negative
// result and submits nothing; a stored one submits its snapshot URL to the snapshot downloader.
TEST(ZorvaDownloadExecutors, CloudClipLooksUpTheEvent) {
    DownloadCore c;
    SilentListener server;
    int32_t id = 0;
    EXPECT_LT(ZorvaAppStartCloudClipDownload(&c.cell, &id, "cam1", 1700000000000, 0, 1, 0), 0);
    EXPECT_EQ(-1, ZorvaAppStartCloudClipDownload(&c.cell, &id, "cam1", 1700000000000, 1, 1, 0));
    EXPECT_EQ(0, c.slot(0));

    ZorvaDownloadList stored;
    auto* item = new ZorvaDownloadItem_s();
    std::snprintf(item->DeviceID, sizeof(item->DeviceID), "cam1");
    std::snprintf(item->FilePath, sizeof(item->FilePath), "%s/clip1.mp4", c.media.c_str());
    item->CloudEvent.lTimestamp = 1700000000000;
    std::snprintf(item->CloudEvent.szSnapshotUrl, sizeof(item->CloudEvent.szSnapshotUrl), "%s",
                  server.url("/snap/1.jpg").c_str());
    item->Status = 1;
    stored.Add(item);
    ASSERT_EQ(0, c.core()->GetDownloadListDAO()->Replace(&stored, "alice", 0));
    ASSERT_EQ(0, ZorvaAppStartCloudClipDownload(&c.cell, &id, "cam1", 1700000000000, 1, 1, 0));
    EXPECT_NE(0, c.slot(0));
    ZorvaAppCloudThumbDownloadTaskInfo info;
    EXPECT_TRUE(testenv::eventually(
        [&] {
            bool there = false;
            c.withDownloader(1, [&](ZorvaDownloadExecutorTask* task, int32_t) {
                KXDOWNLOADTASKINFO* slots[1] = {&info};
                int32_t count = 0;
                task->GetTaskInfos(ZORVA_DOWNLOAD_KIND_CLOUD_THUMB, slots, 1, &count);
                there = count == 1 && info.id == id;
            });
            return there;
        },
        10000));
    EXPECT_EQ(server.url("/snap/1.jpg"), std::string(info.key));
    EXPECT_STREQ("cam1", info.deviceId);
    EXPECT_EQ(1700000000000, info.eventStartTime);
    EXPECT_EQ(1, info.pictureFlag);
}

// A message icon goes to "<media>/MessageIcons/MessageIcon_<id>.png" from the platform's
// icon URL with Accept "image/png" and the token as Cookie, which never reaches the log; an
// icon already on the disk gives -33.
TEST(ZorvaDownloadExecutors, MessageIconPathUrlAndCookie) {
    DownloadCore c;
    SilentListener server;
    ASSERT_EQ(0, ZorvaAppSetServerAddress(&c.cell, "127.0.0.1", server.port));
    KXWCOMMHLZORVA* comm = c.core()->GetPlatformComm();
    ASSERT_NE(nullptr, comm);
    const std::string token = "tok-4f1e9a77c2";
    ASSERT_EQ(0, comm->GetComm()->SetToken(token.c_str()));
    // No trust covers a loopback address, so without a pin the download fails at once and
    // leaves the list before it can be looked at; pinned, its handshake waits on the listener.
    KXSSLContextStore* trust = KXSSLContextStore::Get();
    ASSERT_EQ(0, trust->PinCertificate("127.0.0.1", server.port, std::string(64, 'a').c_str()));
    struct Unpin {
        KXSSLContextStore* store;
        int port;
        ~Unpin() { store->UnpinCertificate("127.0.0.1", port); }
    } unpin{trust, server.port};

    char path[ZORVA_PATH_SIZE] = {};
    ASSERT_EQ(0, ZorvaAppMakeMessageIconPath(&c.cell, 7, path));
    EXPECT_EQ(c.media + "/MessageIcons/MessageIcon_7.png", std::string(path));
    testenv::LogCapture log;
    int32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDownloadMessageIcon(&c.cell, &id, 7));
    ZorvaDownloadAnyFileTaskInfo info;
    EXPECT_TRUE(testenv::eventually(
        [&] {
            bool there = false;
            c.withDownloader(5, [&](ZorvaDownloadExecutorTask* task, int32_t) {
                info = fileInfoOf(task);
                there = info.id == id;
            });
            return there;
        },
        10000))
        << "id " << id << " task info id " << info.id << "\n"
        << log.text();
    EXPECT_EQ("https://127.0.0.1:" + std::to_string(server.port) +
                  "/vurn/logManager/v1/downloadAlarmIcon?id=7",
              std::string(info.key));
    EXPECT_STREQ(path, info.targetPath);
    EXPECT_STREQ("image/png", info.accept);
    EXPECT_EQ(token, std::string(info.cookie));
    EXPECT_EQ(0, info.useCache);
    EXPECT_FALSE(log.contains(token)) << log.text();

    KXWMakeDirs((c.media + "/MessageIcons").c_str());
    testenv::writeFile(path, "png");
    EXPECT_EQ(-33, ZorvaAppDownloadMessageIcon(&c.cell, &id, 7));
}

// One moment of a device's recording: -1 for a device not cached or one that does not speak
// protocol kind 0 (nothing submitted); otherwise the id of the submit-finish message, on the
// device's own downloader (one running).
TEST(ZorvaDownloadExecutors, DeviceClipNeedsACachedCapableDevice) {
    DownloadCore c;
    int32_t id = 0;
    const std::string target = c.media + "/moment.mp4";
    EXPECT_EQ(-1, ZorvaAppStartDeviceClipDownload(&c.cell, &id, "nodev", "nvr1", 1700000000,
                                                  target.c_str()));
    ZorvaDeviceListContext* devices = c.core()->GetDeviceListContext();
    auto* record = new IPCDevice();
    record->SetCloudDeviceID("cam5");
    ASSERT_EQ(0, devices->AddDeviceRecord("cam5", record, 1));
    EXPECT_EQ(-1, ZorvaAppStartDeviceClipDownload(&c.cell, &id, "cam5", "nvr1", 1700000000,
                                                  target.c_str()));
    devices->LockDevices();
    devices->GetDevice("cam5", 0, 0)->SetProtocolState(1, 0);
    devices->UnlockDevices();
    const int finish =
        ZorvaAppStartDeviceClipDownload(&c.cell, &id, "cam5", "nvr1", 1700000000, target.c_str());
    EXPECT_GT(finish, 0);
    EXPECT_NE(finish, id);
    c.withDownloader(
        3,
        [&](ZorvaDownloadExecutorTask* task, int32_t) {
            ASSERT_NE(nullptr, task);
            EXPECT_EQ(1, task->GetDownloader()->GetMaxRunning());
        },
        "cam5");
    // The downloader took the submit in: the submit-finish message, then the job's own (the
    // moment has no recording job to run yet, so it is reported failed).
    downloadtest::Message message{};
    EXPECT_TRUE(c.waitFor(finish, {0}, &message, 10000));
    ASSERT_TRUE(c.waitFor(id, {5, 6}, &message, 10000));
    EXPECT_EQ(6, message.status);
}

// The album root is empty until set, refuses 260 characters and more, and is what the delete of
// downloads puts before each FilePath.
TEST(ZorvaLocalAlbumRoot, SetAndGet) {
    EXPECT_EQ(0, KXLocalAlbum::SetAlbumRoot(""));
    EXPECT_EQ("", KXLocalAlbum::GetAlbumRoot());
    EXPECT_EQ(0, KXLocalAlbum::SetAlbumRoot("/media/album"));
    EXPECT_EQ(-1, KXLocalAlbum::SetAlbumRoot(std::string(260, 'a').c_str()));
    EXPECT_EQ(-1, KXLocalAlbum::SetAlbumRoot(nullptr));
    EXPECT_EQ("/media/album", KXLocalAlbum::GetAlbumRoot());
    EXPECT_EQ(0, KXLocalAlbum::SetAlbumRoot(std::string(259, 'b').c_str()));
    EXPECT_EQ(std::string(259, 'b'), KXLocalAlbum::GetAlbumRoot());
    EXPECT_EQ(0, KXLocalAlbum::SetAlbumRoot(""));
}
