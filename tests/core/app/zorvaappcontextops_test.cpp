/*
 * Runs the application context's operations on real store files in a temporary folder:
 * configuration keys, the selected project and region, rights, device tasks, built names, schema
 * checks and the link of a newly bound device. Each test builds its own context, drives it through
 * the public calls and then checks from another side: a getter, SQL on the store file, the
 * captured log, a result queue or a fake that records its calls. Steps inside a test build on each
 * other, so their order matters. Task results come from the executor's workers, so they are polled
 * for with a time limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcschema.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "context_fixture.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "records/ipcdevice.h"
#include "core/store/store_test_util.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core_fakes.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using coretest::ContextWithStores;
using coretest::RecordingController;

// ---- configuration keys ----

// The external data path takes 511 characters and refuses 512 with the FATAL line; the business
// token refuses an empty text; the decode mode of an unreadable store is 0.
TEST(ContextKeysTest, LimitsOfTextsAndReads) {
    ContextWithStores c;
    testenv::LogCapture log;
    KXWLogSetModule(1, ZORVA_LOG_MODULE);
    KXWLogSetLevel(3);
    EXPECT_EQ(0, c.context.SetExternalDataPath(std::string(511, 'p').c_str()));
    EXPECT_EQ(std::string(511, 'p'), c.context.GetExternalDataPath());
    // The two lengths sit on either side of the limit, and the letters differ, so that the read
    // after the refused call would show any part of the new path that had been copied over the old
    // one.
    EXPECT_EQ(-1, c.context.SetExternalDataPath(std::string(512, 'q').c_str()));
    EXPECT_TRUE(log.contains("ZorvaAppContext:: FATAL: external data path too long!"));
    EXPECT_EQ(std::string(511, 'p'), c.context.GetExternalDataPath());

    EXPECT_EQ(-1, c.context.SetBizToken(""));
    EXPECT_EQ(-1, c.context.SetBizToken(nullptr));
    EXPECT_EQ(0, c.context.SetBizToken("biz"));
    EXPECT_STREQ("biz", c.context.GetBizToken());
    EXPECT_EQ(-1, c.context.SetStunAddress(""));

    // The first read finds no stored mode and gives 0; setting 2 and reading it back shows that
    // this 0 was a default and not a fixed answer.
    EXPECT_EQ(0, c.context.GetDecodeMode());
    EXPECT_EQ(0, c.context.SetDecodeMode(2));
    EXPECT_EQ(2, c.context.GetDecodeMode());
}

// A fresh store answers 0 and leaves the caller's empty address and port 0; a written address
// reads back; a store on a file that is not a database is -1, and its decode mode 0.
TEST(ContextKeysTest, ServerAddressOfFreshAndBrokenStores) {
    ContextWithStores c;
    char address[ZORVA_CONFIG_TEXT_SIZE] = "";
    int32_t port = 0;
    EXPECT_EQ(0, c.context.GetServerAddress(address, &port));
    EXPECT_STREQ("", address);
    EXPECT_EQ(0, port);
    EXPECT_EQ(-1, c.context.GetServerAddress(nullptr, &port));
    EXPECT_EQ(-1, c.context.SetServerAddress(nullptr, 1));
    EXPECT_EQ(0, c.context.SetServerAddress("10.1.2.3", 8443));
    EXPECT_EQ(0, c.context.GetServerAddress(address, &port));
    EXPECT_STREQ("10.1.2.3", address);
    EXPECT_EQ(8443, port);

    const std::string broken = testenv::makeTempDir("brokencfg") + "/appconfig.db";
    std::ofstream(broken) << std::string(4096, 'x');
    ZorvaAppContextInternal context;
    auto config = std::make_unique<ZorvaAppConfig>();
    // The result of the open is not checked: the config object goes to the context either way, and
    // the broken file has to show at the read, as the -1 below.
    ZorvaAppConfigOpen(broken.c_str(), config.get());
    context.SetAppConfig(std::move(config));
    // These differ from the fresh-store answers "" and 0. A failed read that cleared or half
    // filled the caller's variables would go unnoticed with those values, but not with "keep" and
    // 7.
    char other[ZORVA_CONFIG_TEXT_SIZE] = "keep";
    int32_t otherPort = 7;
    EXPECT_EQ(-1, context.GetServerAddress(other, &otherPort));
    EXPECT_STREQ("keep", other);
    EXPECT_EQ(7, otherPort);
    EXPECT_EQ(0, context.GetDecodeMode());
}

// Keys round-trip, each under its own name; absent keys leave the caller's default; the device
// password is stored encrypted and never reaches the log.
TEST(ContextKeysTest, KeysRoundTrip) {
    ContextWithStores c;
    testenv::LogCapture log;
    KXWLogSetModule(1, ZORVA_LOG_MODULE);
    KXWLogSetLevel(3);
    int32_t value = 42;
    // An absent key is no error: the call returns 0 and does not touch the variable, so a caller
    // must put its default there first. 42 stands for such a default.
    EXPECT_EQ(0, c.context.GetAuthenticationEnabled("dev1", &value));
    EXPECT_EQ(42, value);
    EXPECT_EQ(0, c.context.SetAuthenticationEnabled("dev1", 1));
    EXPECT_EQ(0, c.context.SetAuthenticationCompleted("dev1", 1));
    // 5000000000 does not fit in 32 bits. Cut down anywhere on the way to the store and back it
    // would return as 5000000000 - 4294967296 = 705032704.
    EXPECT_EQ(0, c.context.SetManualAlarmEndTime("dev1", 5000000000LL));
    EXPECT_EQ(0, c.context.SetDevicePassword("dev1", "s3cret-pw"));
    EXPECT_EQ(0, c.context.SetBiometricLogin("carol", 1));
    EXPECT_EQ(0, c.context.SetCurrentEnterpriseName("Ent"));
    EXPECT_EQ(-1, c.context.SetCurrentEnterpriseName(nullptr));
    // The null MD5 stores nothing for that part, so the read further down returns 0 and leaves the
    // caller's "none" as it was, while the other three outputs are filled.
    EXPECT_EQ(0, c.context.SetVersionDownloadInfo(12, "1.2", "setup.bin", nullptr));
    EXPECT_EQ(0, c.context.SetVersionRemindInfo(13, nullptr, 1));

    // Cleared first, so that the 1 read next can come only from the store.
    value = 0;
    EXPECT_EQ(0, c.context.GetAuthenticationEnabled("dev1", &value));
    EXPECT_EQ(1, value);
    int64_t end = 0;
    EXPECT_EQ(0, c.context.GetManualAlarmEndTime("dev1", &end));
    EXPECT_EQ(5000000000LL, end);
    char text[ZORVA_CONFIG_TEXT_SIZE] = {};
    EXPECT_EQ(0, c.context.GetDevicePassword("dev1", text, sizeof(text)));
    EXPECT_STREQ("s3cret-pw", text);
    EXPECT_EQ(0, c.context.GetBiometricLogin("carol", &value));
    EXPECT_EQ(1, value);
    // A buffer of size 0 has no room even for the terminator, so the read is refused rather than
    // cut short.
    EXPECT_EQ(-1, c.context.GetCurrentEnterpriseName(text, 0));
    EXPECT_EQ(0, c.context.GetCurrentEnterpriseName(text, sizeof(text)));
    EXPECT_STREQ("Ent", text);
    int32_t code = 0;
    char name[ZORVA_CONFIG_TEXT_SIZE] = {};
    char file[ZORVA_CONFIG_TEXT_SIZE] = {};
    char md5[ZORVA_VERSION_MD5_SIZE] = "none";
    EXPECT_EQ(0, c.context.GetVersionDownloadInfo(&code, name, file, md5));
    EXPECT_EQ(12, code);
    EXPECT_STREQ("1.2", name);
    EXPECT_STREQ("setup.bin", file);
    EXPECT_STREQ("none", md5);
    EXPECT_EQ(0, c.context.ClearVersionDownloadInfo());
    // The variables still hold 12 and "1.2" here. Reading 0 and "" shows that cleared values are
    // written out to the caller, unlike absent keys, which leave the variable alone. The null
    // outputs are simply skipped.
    EXPECT_EQ(0, c.context.GetVersionDownloadInfo(&code, name, nullptr, nullptr));
    EXPECT_EQ(0, code);
    EXPECT_STREQ("", name);
    int32_t remind = 0;
    // The remind record is separate from the download record: code 13 is still there after the
    // clear. Its name was stored as null and is not asked for.
    EXPECT_EQ(0, c.context.GetVersionRemindInfo(&code, nullptr, &remind));
    EXPECT_EQ(13, code);
    EXPECT_EQ(1, remind);

    // A media folder as long as the store keeps.
    const std::string folder = "/media/" + std::string(400, 'f');
    // The path has 7 + 400 = 407 characters and must come back whole.
    EXPECT_EQ(0, c.context.SetExternalDataPathKey(folder.c_str()));
    char path[ZORVA_PATH_SIZE] = {};
    EXPECT_EQ(0, c.context.GetExternalDataPathKey(path));
    EXPECT_EQ(folder, path);

    // Looks into the store file itself, since the getter decrypts and could not show the stored
    // form. The key is "dev", the device id and "/password", which gives "devdev1/password" for
    // "dev1". The row is selected only if its text differs from the plain password, so a password
    // stored in the clear would give an empty result.
    EXPECT_EQ(std::vector<std::string>{"devdev1/password"},
              storetest::query(c.appConfigPath,
                               "SELECT KXKEY FROM KXNVRAM WHERE StringValue IS NOT NULL AND "
                               "StringValue <> 's3cret-pw' AND KXKEY LIKE 'dev%password'"));
    EXPECT_FALSE(log.contains("s3cret-pw"));
}

// ---- selection ----

// A stored project path of three ids selects the third with its stored name, a region path
// "r1,r2" selects r2; without a path nothing is selected and the line says so.
TEST(ContextSelectionTest, InitDeviceListContext) {
    ContextWithStores c;
    testenv::LogCapture log;
    KXWLogSetModule(1, ZORVA_LOG_MODULE);
    KXWLogSetLevel(3);
    EXPECT_EQ(0, c.context.InitDeviceListContext());
    EXPECT_TRUE(log.contains("ZorvaAppContext:: InitDeviceListContext with no project id\n"));
    EXPECT_STREQ("", c.context.GetDeviceListContext()->GetCurrentProject()->projectId);

    ASSERT_EQ(0, c.context.SetCurrentProjectPath("a,b,c"));
    ASSERT_EQ(0, c.context.SetCurrentProjectName("Project C"));
    // The id is in place only while the region is stored, and is emptied again before the second
    // InitDeviceListContext. The "c" found afterwards must therefore have been taken from the end
    // of the path "a,b,c" and written back to the config by that call.
    std::strcpy(c.context.GetAppConfig()->currentProjectId, "c");
    ASSERT_EQ(0, c.context.SetCurrentRegion("Region 2", "r1,r2"));
    std::strcpy(c.context.GetAppConfig()->currentProjectId, "");
    EXPECT_EQ(0, c.context.InitDeviceListContext());
    ZorvaRegionTree* tree = c.context.GetDeviceListContext()->GetCurrentProject();
    EXPECT_STREQ("c", tree->projectId);
    EXPECT_STREQ("Project C", tree->projectName);
    EXPECT_STREQ("c", c.context.GetAppConfig()->currentProjectId);
    EXPECT_STREQ("r2", tree->regionId);
    EXPECT_STREQ("Region 2", tree->regionName);
    EXPECT_TRUE(log.contains(
        "ZorvaAppContext:: InitDeviceListContext with project id: c, project name: Project C\n"));
    EXPECT_TRUE(log.contains(
        "ZorvaAppContext:: InitDeviceListContext with region id: r2, region name: Region 2\n"));
}

// The cover path names a file inside the cover folder only.
TEST(ContextSelectionTest, CoverPathRefusesIdsThatLeaveTheFolder) {
    ContextWithStores c;
    char path[ZORVA_PATH_SIZE] = {};
    ASSERT_EQ(0, c.context.GetCoverFolder(path));
    EXPECT_EQ(c.dir + "/cover", path);
    ASSERT_EQ(0, c.context.GetCoverPath(path, "proj-7"));
    EXPECT_EQ(c.dir + "/cover/proj-7.jpg", path);
    // The id becomes the file name, so anything that could name another place is refused as a
    // whole instead of being cleaned up: the empty id, the dot names, both kinds of slash, and
    // control characters such as a newline or DEL (0x7f).
    for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "a\nb", "\x7f"}) {
        EXPECT_EQ(-1, c.context.GetCoverPath(path, id)) << id;
    }
    EXPECT_EQ(-1, c.context.GetCoverPath(nullptr, "x"));
}

// ---- rights ----

// Menu names match whole; the module-spec section answers only "deviceManager".
TEST(ContextRightsTest, MenusAndModuleSpec) {
    ContextWithStores c;
    EXPECT_EQ(-1, c.context.HasUserMenu("majorStream"));
    auto* menu = new KXWZorvaMenu_s();
    // The stored name is one letter longer than the one asked for. A comparison of only the first
    // characters would find "majorStream" in it and grant a right that was not given.
    std::strcpy(menu->menuName, "majorStreams");
    // The menu list belongs to the account and is changed only under the account's lock. The new
    // entry is not deleted here; it passes to the list with Add.
    c.account()->Lock();
    c.account()->GetMenuList()->Add(menu);
    c.account()->Unlock();
    EXPECT_EQ(-1, c.context.HasUserMenu("majorStream"));
    EXPECT_EQ(0, c.context.HasUserMenu("majorStreams"));
    EXPECT_EQ(-1, c.context.HasUserMenu(nullptr));
    EXPECT_EQ(nullptr, c.context.GetModuleSpecSection("preview"));
    ZorvaModuleSpecSection* section = c.context.GetModuleSpecSection("deviceManager");
    ASSERT_NE(nullptr, section);
    // This compares addresses, not contents: the section points into the platform module spec
    // itself, so a later change to the permissions is seen through it without fetching the section
    // again.
    EXPECT_EQ(c.context.GetPlatformModuleSpec()->aiClientPermissions, section->clientPermissions);
}

// Stream rights reach the registered preview controller with the values each account kind
// gets: restricted for a cloud account (rights from the menus), for a private account only
// with a permission flag; the cloud flag reaches both controllers as 0 or 1. Nothing
// registered: nothing happens.
TEST(ContextRightsTest, ControllersGetTheRights) {
    ContextWithStores c;
    c.context.ApplyStreamRights();
    c.context.SetCloudLoginOnControllers(1);
    RecordingController preview;
    RecordingController playback;
    c.context.RegisterWindowController(ZORVA_WINDOW_MODE_PREVIEW, &preview);
    c.context.RegisterWindowController(ZORVA_WINDOW_MODE_PLAYBACK, &playback);

    c.context.ApplyStreamRights();
    // A private account without a permission flag gets only the "restricted 0" call; the rights
    // call is left out altogether and follows only when the restriction is on.
    EXPECT_EQ(std::vector<std::string>{"restricted 0"}, preview.calls);
    preview.calls.clear();
    c.context.GetPlatformModuleSpec()->aiClientPermissions[5] = 1;
    c.context.ApplyStreamRights();
    EXPECT_EQ((std::vector<std::string>{"restricted 1", "rights 0 0"}), preview.calls);
    preview.calls.clear();
    // The flag goes back to 0 before the cloud login, so that the "restricted 1" seen next can
    // come only from the kind of account. The "minorStream" menu then turns the second right to 1,
    // while the first stays 0 for want of its menu.
    c.context.GetPlatformModuleSpec()->aiClientPermissions[5] = 0;
    c.account()->SetCloudLogin(1, "carol", ZORVA_LOGIN_KIND_CLOUD);
    auto* menu = new KXWZorvaMenu_s();
    std::strcpy(menu->menuName, "minorStream");
    c.account()->Lock();
    c.account()->GetMenuList()->Add(menu);
    c.account()->Unlock();
    c.context.ApplyStreamRights();
    EXPECT_EQ((std::vector<std::string>{"restricted 1", "rights 0 1"}), preview.calls);
    EXPECT_TRUE(playback.calls.empty());

    preview.calls.clear();
    // Any value other than 0 counts as on: 5 arrives at both controllers as 1.
    c.context.SetCloudLoginOnControllers(5);
    EXPECT_EQ(std::vector<std::string>{"cloud 1"}, preview.calls);
    EXPECT_EQ(std::vector<std::string>{"cloud 1"}, playback.calls);
    // Registering null takes the controller out. The preview list keeps its single "cloud 1" from
    // before, while playback, still registered, gets the "cloud 0" as well.
    c.context.RegisterWindowController(ZORVA_WINDOW_MODE_PREVIEW, nullptr);
    c.context.SetCloudLoginOnControllers(0);
    EXPECT_EQ(std::vector<std::string>{"cloud 1"}, preview.calls);
    EXPECT_EQ((std::vector<std::string>{"cloud 1", "cloud 0"}), playback.calls);
}

// The download-list DAO is opened once through its version key; the second call neither makes
// another nor touches the key.
TEST(ContextRightsTest, DownloadListDaoIsOpenedOnce) {
    ContextWithStores c;
    ZorvaDownloadListDAO* dao = c.context.GetDownloadListDAO();
    ASSERT_NE(nullptr, dao);
    const std::string path = c.dir + "/database/downloadlist.db";
    const std::string key = "SELECT IntValue FROM KXNVRAM WHERE KXKEY = 'DownloadListDAOVersion'";
    EXPECT_EQ(std::vector<std::string>{"1"}, storetest::query(path, key));
    // Opening the store wrote 1, so 9 serves as a mark that the open does not produce. If the
    // second call ran the version step again, the mark could be lost; finding it unchanged shows
    // that the step was skipped.
    ASSERT_TRUE(storetest::exec(
        path, "UPDATE KXNVRAM SET IntValue = 9 WHERE KXKEY = 'DownloadListDAOVersion'"));
    EXPECT_EQ(dao, c.context.GetDownloadListDAO());
    EXPECT_EQ(std::vector<std::string>{"9"}, storetest::query(path, key));
}

// ---- device tasks ----

// Every recorded device task and the three download tasks are cancelled once (each posts one
// cancelled result) and their ids cleared; the download cancel takes only the second and third.
TEST(ContextTasksTest, CancelDeviceTasks) {
    ContextWithStores c;
    // Starts a task that waits without a comm request and so keeps its slot until it is cancelled.
    // The executor owns it, and its result goes to the internal queue, where the test can take it.
    // A failed ASSERT inside the lambda leaves only the lambda, not the test.
    auto start = [&](uint32_t* id) {
        auto* task = new coretest::ScriptedTask(id, &c.context, ZORVA_NO_COMM_ID);
        task->SetOutQueue(c.context.GetAppQueue(1));
        ASSERT_EQ(0, c.context.SubmitExecutorTask(task, 1, 1));
    };
    uint32_t deviceTasks[2] = {};
    uint32_t downloads[3] = {};
    for (uint32_t& id : deviceTasks) {
        start(&id);
    }
    for (uint32_t& id : downloads) {
        start(&id);
    }
    ZorvaDeviceListContext* devices = c.context.GetDeviceListContext();
    const char* ids[] = {"devA", "devB", "devC"};
    for (int i = 0; i < 3; ++i) {
        auto* record = new IPCDevice();
        record->SetCloudDeviceID(ids[i]);
        // The third device has id 0, meaning no task. The cancel has to pass over it, so five
        // results are expected: two from devices and three from downloads.
        record->SetDownloadTaskID(i < 2 ? static_cast<int32_t>(deviceTasks[i]) : 0);
        ASSERT_EQ(0, devices->AddDeviceRecord(ids[i], record, 1));
    }
    for (int i = 0; i < 3; ++i) {
        c.context.GetDownloadRequestIds()[i] = static_cast<int32_t>(downloads[i]);
    }

    c.context.CancelDeviceTasks();
    for (const char* id : ids) {
        // The record returned by GetDevice belongs to the list, so it is read before the lock is
        // released.
        devices->LockDevices();
        EXPECT_EQ(0, devices->GetDevice(id, 0, 0)->GetDownloadTaskID()) << id;
        devices->UnlockDevices();
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, c.context.GetDownloadRequestIds()[i]);
    }
    std::vector<uint32_t> all(std::begin(deviceTasks), std::end(deviceTasks));
    all.insert(all.end(), std::begin(downloads), std::end(downloads));
    for (uint32_t id : all) {
        ZorvaResultMessage result{};
        ASSERT_TRUE(testenv::eventually(
            [&] { return coretest::takeResult(c.context, c.context.GetAppQueue(1), id, &result); },
            10000))
            << id;
        EXPECT_EQ(ZORVA_EC_CANCELED, result.msg.iParam0);
    }
    ZorvaResultMessage extra{};
    // The five expected results have been taken by now, so -2, nothing found, shows that no task
    // posted twice and that the device with id 0 caused no result.
    EXPECT_EQ(-2, ZorvaUtils::Wait(0, 50, &extra.msg, c.context.GetAppQueue(1)));

    uint32_t more[3] = {};
    for (uint32_t& id : more) {
        start(&id);
    }
    for (int i = 0; i < 3; ++i) {
        c.context.GetDownloadRequestIds()[i] = static_cast<int32_t>(more[i]);
    }
    c.context.CancelDownloadTasks(1);
    EXPECT_EQ(static_cast<int32_t>(more[0]), c.context.GetDownloadRequestIds()[0]);
    EXPECT_EQ(0, c.context.GetDownloadRequestIds()[1]);
    EXPECT_EQ(0, c.context.GetDownloadRequestIds()[2]);
    // A kept id alone would not prove much, so the executor is asked too: the first download still
    // holds its slot. The last CancelDeviceTasks then ends it, as the task would not finish by
    // itself.
    EXPECT_NE(nullptr, c.context.GetExecutor()->FindTask(more[0]));
    c.context.CancelDeviceTasks();
}

// A task started by a task answers on the internal queue, one started by the UI on queue 0.
TEST(ContextTasksTest, StartAppTaskPicksTheQueue) {
    ContextWithStores c;
    for (int internal : {0, 1}) {
        uint32_t id = 0;
        ASSERT_EQ(0, c.context.StartAppTask(new coretest::QuickTask(&id, &c.context), internal, 0));
        if (internal) {
            ZorvaResultMessage result{};
            EXPECT_TRUE(testenv::eventually(
                [&] {
                    return coretest::takeResult(c.context, c.context.GetAppQueue(1), id, &result);
                },
                10000));
        } else {
            EXPECT_TRUE(testenv::eventually(
                [&] {
                    // Queue 0 is emptied by the event flinger, so the result cannot be taken from
                    // the queue here. It is looked for among the messages the fixture's callback
                    // recorded, under the lock that guards that list.
                    std::lock_guard<std::mutex> guard(c.lock);
                    for (const coretest::Broadcast& b : c.seen) {
                        if (b.queue == ZORVA_QUEUE_APP && b.id == static_cast<int32_t>(id)) {
                            return true;
                        }
                    }
                    return false;
                },
                10000));
        }
    }
    EXPECT_EQ(-1, c.context.StartAppTask(nullptr, 0, 0));
}

// ---- names ----

// The file cache of the test: it holds the keys given and records every look-up.
class StandInCache : public ZorvaFileCache {
public:
    explicit StandInCache(std::set<std::string> held) : held_(std::move(held)) {}
    // Writes the path even when the key is not held, so only the return value tells a hit (0) from
    // a miss (-1). The path may be null when the caller wants just the answer.
    int Lookup(char* path, const char* key) override {
        asked->push_back(key);
        if (path != nullptr) {
            std::snprintf(path, ZORVA_PATH_SIZE, "/cache/%s", key);
        }
        return held_.count(key) != 0 ? 0 : -1;
    }
    // Shared, because the cache itself is moved into the context: the test keeps a second pointer
    // to the list and can still read and clear it afterwards.
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

private:
    std::set<std::string> held_;
};

// A snapshot stored with flags (1, 1, 0) is found at the fourth try, after the words 0, 1, 0;
// none held: all eight words are tried and -1 returned.
TEST(ContextNamesTest, FindsCachedCloudSnapshots) {
    ContextWithStores c;
    c.account()->GetCurrentAccountInfo()->userId = 77;
    char name[ZORVA_CACHE_NAME_SIZE] = {};
    const ZorvaCloudSnapshotFlags_s stored{1, 1, 0};
    ASSERT_EQ(0, c.context.MakeCloudSnapshotName("devX", 1700000000123LL, name, &stored));
    // The name holds the device, the user id, the time and a word made of the flags: f0 counts 1,
    // f1 counts 2 and f2 counts 4, so (1, 1, 0) gives 3. With f0 off the word is 0 whatever the
    // others say: (0, 1, 1) gives 0 below, not 6.
    EXPECT_STREQ("cloud_snapshot_devX_77_1700000000123_3", name);
    const ZorvaCloudSnapshotFlags_s off{0, 1, 1};
    ASSERT_EQ(0, c.context.MakeCloudSnapshotName("devX", 5, name, &off));
    EXPECT_STREQ("cloud_snapshot_devX_77_5_0", name);

    auto cache = std::make_unique<StandInCache>(
        std::set<std::string>{"cloud_snapshot_devX_77_1700000000123_3"});
    // Copied before the move, since the local cache pointer is null after it.
    auto asked = cache->asked;
    c.context.SetFileCache(std::move(cache));
    // The nines are no valid flags, so each of the three must be overwritten for the checks below
    // to pass.
    ZorvaCloudSnapshotFlags_s flags{9, 9, 9};
    ASSERT_EQ(0, c.context.FindCachedCloudSnapshotName("devX", 1700000000123LL, name, &flags));
    EXPECT_STREQ("cloud_snapshot_devX_77_1700000000123_3", name);
    EXPECT_EQ(1, flags.f0);
    EXPECT_EQ(1, flags.f1);
    EXPECT_EQ(0, flags.f2);
    std::vector<std::string> words;
    for (const std::string& key : *asked) {
        words.push_back(key.substr(key.rfind('_') + 1));
    }
    EXPECT_EQ((std::vector<std::string>{"0", "1", "0", "3"}), words);

    asked->clear();
    char path[ZORVA_PATH_SIZE] = {};
    EXPECT_EQ(0, c.context.GetCachedCloudSnapshotPath("devX", 1700000000123LL, path, &flags));
    EXPECT_STREQ("/cache/cloud_snapshot_devX_77_1700000000123_3", path);
    asked->clear();
    EXPECT_EQ(-1, c.context.FindCachedCloudSnapshotName("devY", 1, name, &flags));
    words.clear();
    for (const std::string& key : *asked) {
        words.push_back(key.substr(key.rfind('_') + 1));
    }
    // The search counts from 0 to 7 and takes f0, f1 and f2 from the bits of the count. Even
    // counts have f0 off and all give the word 0, so that name is asked for four times; odd counts
    // give themselves, for instance 5 = 1 + 4.
    EXPECT_EQ((std::vector<std::string>{"0", "1", "0", "3", "0", "5", "0", "7"}), words);

    ASSERT_EQ(0, c.context.MakeDownloadAnyFileName("https://h/a/../b?x=1", name));
    EXPECT_STREQ("download_any_file_https://h/a/../b?x=1", name);
}

// The download result: the mapped code and the stashed text of each case.
TEST(ContextNamesTest, SetDownloadResult) {
    ContextWithStores c;
    struct Row {
        int device;
        int stored;
        const char* text;
    };
    const Row rows[] = {{0, 0, "下载成功"}, {-4, -17, "手机空间已满"}, {-5, -19, "下载失败"}};
    for (const Row& row : rows) {
        // 99 is not a code of the table, so the 0 of the successful row must really have been
        // written.
        int32_t code = 99;
        int32_t textId = 0;
        ASSERT_EQ(0, c.context.SetDownloadResult(&code, &textId, row.device));
        EXPECT_EQ(row.stored, code) << row.device;
        ZorvaResultMessage m{};
        // The text is not returned directly: the call stashes it and gives back an id, which
        // travels as the second parameter of a result message. The message is put together by hand
        // so that the usual look-up can fetch the text.
        m.msg.iParam1 = textId;
        EXPECT_EQ(row.text, coretest::stashedText(c.context, m)) << row.device;
    }
    int32_t code = 0;
    EXPECT_EQ(-1, c.context.SetDownloadResult(&code, nullptr, 0));
}

// ---- sanity checks ----

class DeviceSchema : public ZorvaSchemaSource {
public:
    std::unique_ptr<CommConfig> Load(ZorvaSchemaKind kind) override {
        auto config = std::make_unique<CommConfig>();
        // Answers only for the device schema; for another kind the loader is not even run. Null
        // tells the context that there is no such schema, and a loaded one passes to the caller.
        if (kind != ZORVA_SCHEMA_DEVICE || KXWLoadIPCSchema(config.get()) != 0) {
            return nullptr;
        }
        return config;
    }
};

// A value breaking a private-schema rule gives the rule's code and its property text; an unknown
// key is -1; without the comm the check is -1. The device check runs on a link of its own that
// it frees (ASan).
TEST(ContextSanityTest, ChecksAgainstTheSchemas) {
    ContextWithStores c;
    char text[KXWCOMM_MESSAGE_SIZE] = {};
    EXPECT_EQ(
        -1, c.context.SanityCheckPrivate("x", "modifyDeviceDetails", nullptr, "deviceName", text));
    auto schema = std::make_unique<CommConfig>();
    ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                        commschema::zorvaServerMessages()));
    // The comm takes a plain pointer to the schema, so it is made before the schema is moved into
    // the context; the other way round it would get null. The move does not change the object's
    // address, so the pointer holds as long as the context keeps this schema.
    c.context.SetPrivateComm(
        std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", 1, "*.example.test"));
    c.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));

    EXPECT_EQ(0, c.context.SanityCheckPrivate("camera", "modifyDeviceDetails", nullptr,
                                              "deviceName", text));
    // Cleared so that the message checked next cannot be left over from an earlier call.
    std::memset(text, 0, sizeof(text));
    // 33 characters are one more than the rule allows, which is the smallest name that breaks it.
    EXPECT_EQ(-4, c.context.SanityCheckPrivate(std::string(33, 'n').c_str(), "modifyDeviceDetails",
                                               nullptr, "deviceName", text));
    EXPECT_STREQ("已超出32个字符", text);
    EXPECT_EQ(-1,
              c.context.SanityCheckPrivate("x", "modifyDeviceDetails", nullptr, "noSuchKey", text));
    EXPECT_EQ(-1, c.context.SanityCheck("x", "modifyDeviceDetails", nullptr, "deviceName", text));

    DeviceSchema source;
    c.context.SetSchemaSource(&source);
    EXPECT_EQ(0, c.context.SanityCheckDevice("camera", "system", "sys", "dev_alias", text));
    EXPECT_NE(0, c.context.SanityCheckDevice(std::string(40, 'a').c_str(), "system", "sys",
                                             "dev_alias", text));
    EXPECT_EQ(-1, c.context.SanityCheckDevice("x", "system", "sys", "noSuchKey", text));
    // The source is a local declared after the context and so is destroyed before it. The context
    // must let go of the pointer first.
    c.context.SetSchemaSource(nullptr);
}

}  // namespace

namespace {

// A newly bound device gets the bind record's values, the link record's id and a link over the
// platform comm with the device schema and the comm executor; the old link is let go.
TEST(ContextDeviceTest, AttachDeviceComm) {
    ContextWithStores c;
    DeviceSchema source;
    c.context.SetSchemaSource(&source);
    auto schema = std::make_unique<CommConfig>();
    ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                        commschema::zorvaServerMessages()));
    c.context.SetPrivateComm(
        std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", 1, "*.example.test"));
    c.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));

    IPCDevice device;
    ZorvaBindRecord_s bind{};
    bind.iPort = 8080;
    bind.iDeviceType = 1;
    std::strcpy(bind.szIP, "192.168.7.9");
    std::strcpy(bind.szUser, "admin");
    std::strcpy(bind.szPassword, "bind-pw");
    std::strcpy(bind.szQRCode, "KX1QRCODE");
    IPCAttachInfo_s link{};
    std::strcpy(link.CloudDeviceID, "cloud-dev-1");
    link.LinkKind = 0;
    // Without a bind record there is nothing to connect with, so the call is refused; the same
    // device is then attached normally.
    EXPECT_EQ(-1, c.context.AttachDeviceComm(&device, nullptr, &link));
    ASSERT_EQ(0, c.context.AttachDeviceComm(&device, &bind, &link));
    KXWCOMMHLIPC* first = device.GetCommHL();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(c.context.GetPrivateComm(), device.GetForwardComm());
    EXPECT_EQ(c.context.GetCommExecutor(), device.GetCommExecutor());
    EXPECT_EQ(c.context.GetDeviceCommModel(), device.GetCommConfig());
    EXPECT_EQ(8080, device.GetPort());
    EXPECT_EQ(1, device.GetType());
    EXPECT_STREQ("192.168.7.9", device.GetAddress());
    EXPECT_STREQ("admin", device.GetUsername());
    EXPECT_STREQ("bind-pw", device.GetPassword());
    EXPECT_STREQ("KX1QRCODE", device.GetQRCode());
    EXPECT_STREQ("cloud-dev-1", device.GetCloudDeviceID());
    // The pointer in first must not be used after this call, because the old link is let go. The
    // new link may even get the same address, so comparing the two would prove nothing.
    ASSERT_EQ(0, c.context.AttachDeviceComm(&device, &bind, &link));
    EXPECT_NE(nullptr, device.GetCommHL());
    // The link uses the context's comm, executor and device schema, so it is dropped while all of
    // them still exist.
    device.DetachLink();
    c.context.SetSchemaSource(nullptr);
}

// The authority flag reaches both reload flags (a stored complete tree and project list are
// trusted again only with 0); the pooled connections of every comm can be reset.
TEST(ContextDeviceTest, AuthorityChangedAndConnections) {
    ContextWithStores c;
    // Written straight into the store, as an earlier complete save would have left it. Without
    // these marks a reload could be asked for whatever the authority flag says, and the two checks
    // for 0 would mean nothing.
    ASSERT_TRUE(storetest::exec(c.devPath,
                                "INSERT OR REPLACE INTO KXNVRAM (KXKEY, IntValue) VALUES "
                                "('IfSaveProjectRegionTreeComplete', 1), "
                                "('IfSavePrivateProjectListComplete', 1);"));
    c.context.SetAuthorityChanged(0);
    EXPECT_FALSE(c.context.GetDeviceListContext()->NeedsTreeReload());
    EXPECT_FALSE(c.context.GetProjectListCache()->NeedsReload());
    // Any value other than 0 counts as changed, and it outweighs the stored marks, which still say
    // complete.
    c.context.SetAuthorityChanged(7);
    EXPECT_TRUE(c.context.GetDeviceListContext()->NeedsTreeReload());
    EXPECT_TRUE(c.context.GetProjectListCache()->NeedsReload());
    // No private comm was set in this test, and the reset still succeeds.
    EXPECT_EQ(0, c.context.ResetCommConnections());
}

}  // namespace
