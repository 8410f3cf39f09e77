// The application API over a real core: start-up and shut-down in their orders, the failure
// paths of start-up, the cloud-account query text, the media-authentication callbacks, paths,
// the server address, the current project, rights and the common road of requests.

#include "core/app/zorvaapp.h"
#include "core/app/zorvapushmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "context_fixture.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "core/app/zorvanetworkcontext.h"
#include "core/app/zorvaservicedelegates.h"
#include "core/app/zorvawindowcontrollerbase.h"
#include "records/zorvautils.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "streamservice/netservicecontext.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"
#include "util/store/kxwdir.h"

namespace {

// Level 3 of the core's two log modules reaches the capture.
void logSteps() {
    KXWLogSetModule(1, ZORVA_LOG_MODULE);
    KXWLogSetModule(1, 6);
    KXWLogSetLevel(3);
}

bool exists(const std::string& path) {
    return KXWPathExists(path.c_str()) == 1;
}

// A core made through the API on a fresh data folder; stopped and destroyed at the end.
class ApiCore {
public:
    explicit ApiCore(const std::string& stem = "apicore") : dir(testenv::makeTempDir(stem)) {
        EXPECT_EQ(&cell, ZorvaAppCreateContext(&cell));
        EXPECT_EQ(0, ZorvaAppSetDataPath(&cell, dir.c_str()));
    }
    ~ApiCore() {
        if (cell != nullptr) {
            ZorvaAppStop(&cell, nullptr, 1);
            ZorvaAppDestroyContext(&cell);
        }
    }
    ZorvaAppContextInternal* core() { return cell; }
    std::string database(const char* file) const { return dir + "/database/" + file; }

    std::string dir;
    ZorvaAppContext cell = nullptr;
};

std::string commAddress(KXWCOMMHL* comm) {
    char address[512] = {};
    comm->GetIPDomain(address);
    return address;
}

}  // namespace

// Start on an empty folder opens the three stores, logs the steps in order and builds the comms;
// the download list opens only on first use.
TEST(ZorvaAppStart, EmptyFolderStartsInOrder) {
    testenv::LogCapture log;
    logSteps();
    ApiCore api;
    EXPECT_EQ(1, ZorvaAppIsStopped(&api.cell));
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, &id, 1));
    EXPECT_NE(0u, id);
    EXPECT_EQ(0, ZorvaAppIsStopped(&api.cell));
    for (const char* file : {"appconfig.db", "dev.db", "account.db"}) {
        EXPECT_TRUE(exists(api.database(file))) << file;
    }
    EXPECT_FALSE(exists(api.database("downloadlist.db")));
    EXPECT_NE(nullptr, api.core()->GetDownloadListDAO());
    EXPECT_TRUE(exists(api.database("downloadlist.db")));

    const std::string text = log.text();
    const std::vector<std::string> order = {
        "******** SetupAppConfig " + api.database("appconfig.db") + " ********",
        "******** SetupComm ********",
        "******** SetupZorvaComm ********",
        "******** SetupZorvaCloudComm ********",
        "******** SetupCloudComm ********",
        "******** SetupDeviceListContext ********",
        "******** SetupAccountContext ********",
        "******** SetupCloudtorageContext ********",
        "******** SetupOnboardContext ********",
        "******** SetupDownloadContext ********"};
    size_t at = 0;
    for (const std::string& line : order) {
        const size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << line;
        at = found + line.size();
    }
    for (ZorvaSchemaKind kind : {ZORVA_SCHEMA_PRIVATE_MANAGEMENT, ZORVA_SCHEMA_CLOUD_MANAGEMENT,
                                 ZORVA_SCHEMA_CLOUD_ACCOUNT}) {
        EXPECT_NE(nullptr, api.core()->GetSchema(kind)) << kind;
    }
    // The device schema waits for its first use.
    EXPECT_EQ(nullptr, api.core()->GetSchema(ZORVA_SCHEMA_DEVICE));
    EXPECT_EQ(0, api.core()->SetupDeviceCommModel());
    EXPECT_NE(nullptr, api.core()->GetSchema(ZORVA_SCHEMA_DEVICE));
    EXPECT_NE(nullptr, api.core()->GetPrivateComm());
    EXPECT_NE(nullptr, api.core()->GetZorvaCloudComm());
    EXPECT_NE(nullptr, api.core()->GetCloudComm());
    EXPECT_NE(nullptr, ZorvaAppGetNetworkContext(&api.cell));
    EXPECT_NE(nullptr, api.core()->GetDownloadContext());
    EXPECT_NE(nullptr, ZorvaAppGetPlaybackContext(&api.cell));
    EXPECT_NE(nullptr, api.core()->GetPlaybackUserIdTable());
    // The push manager serves this core from start-up (its task starts only after a sign-in);
    // both entry points give it, and the text reaches it.
    ZorvaPushManager* push = ZorvaAppGetPushManager(&api.cell);
    ASSERT_NE(nullptr, push);
    EXPECT_EQ(push, ZorvaAppGetAlertPushManager(&api.cell));
    EXPECT_EQ(api.core(), push->getZorvaAppContextInternal());
    EXPECT_FALSE(push->HasTask());
    EXPECT_EQ(0, ZorvaAppSetPushManagerText(&api.cell, "x"));
    EXPECT_EQ("x", push->GetText());
    EXPECT_TRUE(text.find("SetupAlertPushContext() Succeed") != std::string::npos);

    log.clear();
    ASSERT_EQ(0, ZorvaAppStop(&api.cell, nullptr, 1));
    EXPECT_EQ(1, ZorvaAppIsStopped(&api.cell));
    EXPECT_EQ(nullptr, ZorvaAppGetDeviceListContext(&api.cell));
    EXPECT_EQ(nullptr, ZorvaAppGetAccountContext(&api.cell));
    EXPECT_EQ(nullptr, ZorvaAppGetNetworkContext(&api.cell));
    EXPECT_EQ(nullptr, ZorvaAppGetPlaybackContext(&api.cell));
    EXPECT_EQ(nullptr, api.core()->GetPlaybackUserIdTable());
    EXPECT_EQ(nullptr, ZorvaAppGetPushManager(&api.cell));
    EXPECT_EQ(-1, ZorvaAppSetPushManagerText(&api.cell, "x"));
    const std::string stopText = log.text();
    const std::vector<std::string> stopOrder = {"######## CleanupDeviceListContext ########",
                                                "######## CleanupCloudStorageContext ########",
                                                "######## CleanupAccountContext ########",
                                                "######## CleanupAppConfig ########",
                                                "######## CleanupNetworkContext ########",
                                                "######## CleanupFileCache ########",
                                                "######## CleanupPlaybackContext ########",
                                                "######## CleanupAlertManagerContext ########",
                                                "######## CleanupAlertPushContext ########",
                                                "######## CleanupOnboardContext ########",
                                                "######## DeleteDownloadListDAO ########",
                                                "######## CleanupDownloadContext ########"};
    at = 0;
    for (const std::string& line : stopOrder) {
        const size_t found = stopText.find(line, at);
        ASSERT_NE(std::string::npos, found) << line;
        at = found + line.size();
    }
}

// Without waiting the start answers at once and its result arrives on queue 0 under its id.
TEST(ZorvaAppStart, NoWaitPostsOnAppQueue) {
    ApiCore api;
    struct Seen {
        std::mutex lock;
        std::vector<std::pair<int32_t, int32_t>> results;
    } seen;
    api.core()->GetEventFlinger()->SetCallbacks(
        [](int queueId, KXWMsg* msg, void* user) {
            if (queueId == ZORVA_QUEUE_APP) {
                auto* s = static_cast<Seen*>(user);
                std::lock_guard<std::mutex> guard(s->lock);
                s->results.emplace_back(msg->iID, msg->iParam0);
            }
        },
        nullptr, nullptr, &seen);
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, &id, 0));
    testenv::eventually(
        [&] {
            std::lock_guard<std::mutex> guard(seen.lock);
            return !seen.results.empty();
        },
        10000);
    std::lock_guard<std::mutex> guard(seen.lock);
    ASSERT_EQ(1u, seen.results.size());
    EXPECT_EQ(static_cast<int32_t>(id), seen.results[0].first);
    EXPECT_EQ(0, seen.results[0].second);
}

// An app configuration that is no database fails start-up, yet the other stores and the comms
// come up, the private comm at the fallback address.
TEST(ZorvaAppStart, BrokenConfigurationStillBuildsTheRest) {
    ApiCore api;
    KXWMakeDirs((api.dir + "/database").c_str());
    {
        std::ofstream broken(api.database("appconfig.db"), std::ios::binary);
        for (int i = 0; i < 4096; ++i) {
            broken.put(static_cast<char>((i * 7919 + 13) & 0xFF));
        }
    }
    EXPECT_LT(ZorvaAppStart(&api.cell, nullptr, 1), 0);
    EXPECT_NE(nullptr, ZorvaAppGetAccountContext(&api.cell));
    EXPECT_NE(nullptr, ZorvaAppGetDeviceListContext(&api.cell));
    ASSERT_NE(nullptr, api.core()->GetPrivateComm());
    EXPECT_EQ("127.0.0.1", commAddress(api.core()->GetPrivateComm()));
    EXPECT_EQ(8888, api.core()->GetPrivateComm()->GetPort());
    EXPECT_NE(nullptr, api.core()->GetZorvaCloudComm());
    EXPECT_NE(nullptr, api.core()->GetCloudComm());
}

// With no stored server the private comm gets an empty address and port 0; a stored one is used.
TEST(ZorvaAppStart, PrivateCommTakesTheStoredServer) {
    {
        ApiCore api;
        ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
        EXPECT_EQ("", commAddress(api.core()->GetPrivateComm()));
        EXPECT_EQ(0, api.core()->GetPrivateComm()->GetPort());
        EXPECT_EQ(0, ZorvaAppSetServerAddress(&api.cell, "10.1.2.3", 9000));
        ASSERT_EQ(0, ZorvaAppStop(&api.cell, nullptr, 1));
        ZorvaAppDestroyContext(&api.cell);
        ASSERT_EQ(&api.cell, ZorvaAppCreateContext(&api.cell));
        ASSERT_EQ(0, ZorvaAppSetDataPath(&api.cell, api.dir.c_str()));
        ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
        EXPECT_EQ("10.1.2.3", commAddress(api.core()->GetPrivateComm()));
        EXPECT_EQ(9000, api.core()->GetPrivateComm()->GetPort());
    }
}

// A schema that does not load fails SetupComm before any comm exists.
TEST(ZorvaAppStart, MissingSchemaRegistersNoComm) {
    class NoSchemas : public ZorvaSchemaSource {
    public:
        std::unique_ptr<CommConfig> Load(ZorvaSchemaKind kind) override {
            return kind == ZORVA_SCHEMA_CLOUD_ACCOUNT ? nullptr : embedded.Load(kind);
        }
        ZorvaEmbeddedSchemaSource embedded;
    } source;
    ZorvaAppContextInternal core;
    core.SetSchemaSource(&source);
    EXPECT_EQ(-1, core.SetupComm());
    EXPECT_EQ(nullptr, core.GetCloudComm());
    core.SetSchemaSource(nullptr);
}

// Cleanup without Setup runs through with 0; start and stop twenty times free everything.
TEST(ZorvaAppStart, CleanupWithoutSetupAndRepeatedCycles) {
    {
        ZorvaAppContextInternal core;
        EXPECT_EQ(0, core.Cleanup());
    }
    const std::string dir = testenv::makeTempDir("apicycles");
    // Every thread a start makes is joined by its stop: the process ends the cycles with the
    // threads it had before them.
    const auto threads = []() {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    const size_t before = threads();
    for (int i = 0; i < 20; ++i) {
        ZorvaAppContext cell = nullptr;
        ASSERT_EQ(&cell, ZorvaAppCreateContext(&cell));
        ASSERT_EQ(0, ZorvaAppSetDataPath(&cell, dir.c_str()));
        ASSERT_EQ(0, ZorvaAppStart(&cell, nullptr, 1)) << i;
        ASSERT_EQ(0, ZorvaAppStop(&cell, nullptr, 1)) << i;
        ZorvaAppDestroyContext(&cell);
        EXPECT_EQ(nullptr, cell);
    }
    EXPECT_EQ(threads(), before);
}

// The query text follows the identity and the network type, values percent-encoded.
TEST(ZorvaAppQuery, IdentityAndNetworkType) {
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    EXPECT_EQ(0, ZorvaAppSetAppInfo(&api.cell, "M", "10.0", nullptr, "ZorvaUtility", "1.2.3.4",
                                    "11", "t i", nullptr, nullptr));
    char query[2048] = {};
    api.core()->GetCloudComm()->GetExtraQuery(query);
    EXPECT_STREQ("appType=Zorva_Windows&termID=t%20i&ospf=Windows%2010.0&appVer=1.2.3.4&model=M",
                 query);
    EXPECT_STREQ("10.0", api.core()->GetIdentity()->szOSBuild);
    EXPECT_STREQ("t i", api.core()->GetIdentity()->szDeviceID);

    EXPECT_EQ(0, ZorvaAppSetNetworkType(&api.cell, 3, 13));
    api.core()->GetCloudComm()->GetExtraQuery(query);
    EXPECT_STREQ(
        "appType=Zorva_Windows&termID=t%20i&ospf=Windows%2010.0&appVer=1.2.3.4&netType=4G&model=M",
        query);
    // A wired client names no network type.
    EXPECT_EQ(0, ZorvaAppSetNetworkType(&api.cell, 1, 0));
    api.core()->GetCloudComm()->GetExtraQuery(query);
    EXPECT_EQ(nullptr, std::strstr(query, "netType"));
}

// The authentication check and result callbacks read and write the device's keys.
TEST(ZorvaAppCallbacks, CheckAndResult) {
    coretest::ContextWithStores stores;
    ZorvaAppContextInternal* core = &stores.context;
    int32_t enabled = 0;
    EXPECT_EQ(-1, ZorvaOnCheckAuthentication("d1", &enabled, nullptr));

    ASSERT_EQ(0, core->SetAuthenticationEnabled("d1", 1));
    ASSERT_EQ(0, core->SetAuthenticationCompleted("d1", 0));
    EXPECT_EQ(-1039, ZorvaOnCheckAuthentication("d1", &enabled, core));
    EXPECT_EQ(1, enabled);
    ASSERT_EQ(0, core->SetAuthenticationCompleted("d1", 1));
    EXPECT_EQ(0, ZorvaOnCheckAuthentication("d1", &enabled, core));

    // Not enabled: "completed" is written 0. An absent key counts as not enabled, whatever the
    // caller's variable held.
    ASSERT_EQ(0, core->SetAuthenticationCompleted("d2", 1));
    enabled = 7;
    EXPECT_EQ(0, ZorvaOnCheckAuthentication("d2", &enabled, core));
    EXPECT_EQ(0, enabled);
    int32_t completed = -5;
    ASSERT_EQ(0, core->GetAuthenticationCompleted("d2", &completed));
    EXPECT_EQ(0, completed);

    // A result for a device without a tree entry writes 0 even on success.
    ASSERT_EQ(0, core->SetAuthenticationCompleted("d3", 1));
    EXPECT_EQ(0, ZorvaOnAuthenticationResult("d3", 1, core));
    completed = -5;
    ASSERT_EQ(0, core->GetAuthenticationCompleted("d3", &completed));
    EXPECT_EQ(0, completed);
    // The two handler-task callbacks submit their tasks; without a context they refuse.
    EXPECT_EQ(0, ZorvaOnCheckUserInfo(nullptr, "d1", nullptr, core));
    EXPECT_EQ(0, ZorvaOnGetMediaEncryptSwitch(nullptr, "d1", nullptr, core));
    EXPECT_EQ(-1, ZorvaOnCheckUserInfo(nullptr, "d1", nullptr, nullptr));
    EXPECT_EQ(-1, ZorvaOnGetMediaEncryptSwitch(nullptr, "d1", nullptr, nullptr));
}

// Path setters take 511 characters and refuse 512; cover and preset paths refuse unsafe ids.
TEST(ZorvaAppPaths, LimitsAndUnsafeIds) {
    testenv::LogCapture log;
    logSteps();
    ApiCore api;
    const std::string ok(511, 'a');
    EXPECT_EQ(0, ZorvaAppSetDataPath(&api.cell, ok.c_str()));
    EXPECT_EQ(ok, ZorvaAppGetDataPath(&api.cell));
    EXPECT_EQ(-1, ZorvaAppSetDataPath(&api.cell, std::string(512, 'b').c_str()));
    EXPECT_TRUE(log.contains("ZorvaAppContext:: FATAL: app data path too long!\n"));
    EXPECT_EQ(ok, ZorvaAppGetDataPath(&api.cell));
    EXPECT_EQ(0, ZorvaAppSetDataPath(&api.cell, "/d"));

    char path[512] = {};
    EXPECT_EQ(-1, ZorvaAppGetCoverPath(&api.cell, path, "../x"));
    EXPECT_EQ(-1, ZorvaAppGetCoverPath(&api.cell, nullptr, "x"));
    EXPECT_EQ(0, ZorvaAppGetCoverPath(&api.cell, path, "abc"));
    EXPECT_STREQ("/d/cover/abc.jpg", path);

    ASSERT_EQ(0, ZorvaAppSetExternalDataPath(&api.cell, "/ext"));
    EXPECT_EQ(0, ZorvaAppGetPresetImagePath(&api.cell, path, "dev", 7, 2));
    EXPECT_STREQ("/ext/preset/dev_2_7.jpg", path);
    EXPECT_EQ(-1, ZorvaAppGetPresetImagePath(&api.cell, path, "../dev", 7, 2));
}

// The same server keeps the user's data; another port clears it and removes the cover folder.
TEST(ZorvaAppServer, ChangeClearsUserData) {
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    ASSERT_EQ(0, ZorvaAppSetServerAddress(&api.cell, "10.0.0.5", 8000));
    EXPECT_EQ("10.0.0.5", commAddress(api.core()->GetPrivateComm()));
    const std::string cover = api.dir + "/cover";
    KXWMakeDirs(cover.c_str());
    ASSERT_EQ(0, api.core()->SetCurrentProjectID("p1"));

    ASSERT_EQ(0, ZorvaAppSetServerAddress(&api.cell, "10.0.0.5", 8000));
    char project[128] = {};
    ASSERT_EQ(0, ZorvaAppGetCurrentProjectID(&api.cell, sizeof(project), project));
    EXPECT_STREQ("p1", project);
    EXPECT_TRUE(exists(cover));

    ASSERT_EQ(0, ZorvaAppSetServerAddress(&api.cell, "10.0.0.5", 8001));
    project[0] = '\0';
    ASSERT_EQ(0, ZorvaAppGetCurrentProjectID(&api.cell, sizeof(project), project));
    EXPECT_STREQ("", project);
    EXPECT_FALSE(exists(cover));
    char address[128] = {};
    int32_t port = 0;
    ASSERT_EQ(0, ZorvaAppGetServerAddress(&api.cell, address, sizeof(address), &port));
    EXPECT_STREQ("10.0.0.5", address);
    EXPECT_EQ(8001, port);
}

// Changing the project closes and replays both walls and stores the id.
TEST(ZorvaAppProject, SetCurrentProjectReplaysControllers) {
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    coretest::RecordingController preview;
    coretest::RecordingController playback;
    api.core()->RegisterWindowController(ZORVA_WINDOW_MODE_PREVIEW, &preview);
    api.core()->RegisterWindowController(ZORVA_WINDOW_MODE_PLAYBACK, &playback);
    EXPECT_EQ(0, ZorvaAppSetCurrentProjectID(&api.cell, "p7"));
    EXPECT_EQ((std::vector<std::string>{"close 0", "play"}), preview.calls);
    EXPECT_EQ((std::vector<std::string>{"close 0", "play"}), playback.calls);
    EXPECT_STREQ("p7", api.core()->GetAppConfig()->currentProjectId);
    char project[128] = {};
    ASSERT_EQ(0, ZorvaAppGetCurrentProjectID(&api.cell, sizeof(project), project));
    EXPECT_STREQ("p7", project);
    api.core()->RegisterWindowController(ZORVA_WINDOW_MODE_PREVIEW, nullptr);
    api.core()->RegisterWindowController(ZORVA_WINDOW_MODE_PLAYBACK, nullptr);
}

// The UI registers its walls through the API: modes 1 and 2 only, null unregisters; the start
// hands a registered wall its decode mode and callbacks; the references it is given after the
// start are the core's own objects.
TEST(ZorvaAppProject, RegisterWindowControllerThroughTheApi) {
    ApiCore api;
    coretest::RecordingController preview;
    coretest::RecordingController other;
    EXPECT_EQ(-1, ZorvaAppRegisterWindowController(nullptr, 1, &preview));
    EXPECT_EQ(-1, ZorvaAppRegisterWindowController(&api.cell, 3, &other));
    EXPECT_EQ(-1, ZorvaAppRegisterWindowController(&api.cell, 0, &other));
    ASSERT_EQ(0, ZorvaAppRegisterWindowController(&api.cell, 1, &preview));
    EXPECT_EQ(&preview, ZorvaAppGetPreviewWindowController(&api.cell));
    EXPECT_EQ(nullptr, ZorvaAppGetPlaybackWindowController(&api.cell));
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    ASSERT_GE(preview.calls.size(), 2u);
    EXPECT_EQ("decode " + std::to_string(ZorvaAppGetDecodeMode(&api.cell)), preview.calls[0]);
    EXPECT_EQ("callbacks", preview.calls[1]);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(api.core()->GetAppConfig(), ZorvaAppGetAppConfig(&api.cell));
    EXPECT_NE(nullptr, ZorvaAppGetAppConfig(&api.cell));
    EXPECT_EQ(static_cast<ZorvaCloudStorageDelegateBase*>(api.core()->GetCloudStorageDelegate()),
              ZorvaAppGetCloudStorageDelegate(&api.cell));
    EXPECT_EQ(nullptr, ZorvaAppGetAppConfig(nullptr));
    EXPECT_EQ(nullptr, ZorvaAppGetCloudStorageDelegate(nullptr));
    ASSERT_EQ(0, ZorvaAppRegisterWindowController(&api.cell, 1, nullptr));
    EXPECT_EQ(nullptr, ZorvaAppGetPreviewWindowController(&api.cell));
}

// An absent enterprise key counts as a change; the same stored id keeps the selection.
TEST(ZorvaAppProject, EnterpriseChangeClearsSelection) {
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    ASSERT_EQ(0, api.core()->SetCurrentProjectID("p1"));
    EXPECT_EQ(0, ZorvaAppSetCurrentEnterprise(&api.cell, 5, 1));
    char project[128] = {};
    ZorvaAppGetCurrentProjectID(&api.cell, sizeof(project), project);
    EXPECT_STREQ("", project);
    ASSERT_EQ(0, api.core()->SetCurrentProjectID("p2"));
    EXPECT_EQ(0, ZorvaAppSetCurrentEnterprise(&api.cell, 5, 1));
    ZorvaAppGetCurrentProjectID(&api.cell, sizeof(project), project);
    EXPECT_STREQ("p2", project);
    EXPECT_EQ(5, ZorvaAppGetAccountContext(&api.cell)->GetCurrentEnterpriseID());
}

// Choosing an enterprise of the account's list names its root project as the cloud comm's user
// and as the hosted client's root project; an id the list does not hold leaves the name as it was.
TEST(ZorvaAppProject, EnterpriseRootNamesTheCloudUser) {
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    KXWCOMMHLZORVA* cloud = api.core()->GetZorvaCloudComm();
    ASSERT_NE(nullptr, cloud);
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(&api.cell);
    account->Lock();
    for (int32_t id : {5, 6}) {
        auto* entry = new KXWZorvaEnterprise_s{};
        entry->iEnterpriseId = id;
        std::snprintf(entry->szRootProjectId, sizeof(entry->szRootProjectId), "root-%d", id);
        account->GetEnterpriseList()->Add(entry);
    }
    account->Unlock();
    char name[KXWCOMM_TEXT_SIZE] = {};
    EXPECT_EQ(0, ZorvaAppSetCurrentEnterprise(&api.cell, 6, 0));
    cloud->GetUserName(name);
    EXPECT_STREQ("root-6", name);
    // The hosted client's root project too: its project requests carry it as "projectId".
    auto* hosted = dynamic_cast<KXWCOMMHLZORVACLOUD*>(cloud);
    ASSERT_NE(nullptr, hosted);
    char root[KXWZORVACLOUD_ROOT_PROJECT_SIZE] = {};
    hosted->GetRootProjectId(root);
    EXPECT_STREQ("root-6", root);
    EXPECT_EQ(0, ZorvaAppSetCurrentEnterprise(&api.cell, 9, 0));
    cloud->GetUserName(name);
    EXPECT_STREQ("root-6", name);
    EXPECT_EQ(9, account->GetCurrentEnterpriseID());
}

// Rights of a cloud account and the menu bits before the authority check.
TEST(ZorvaAppRights, CloudAccountAndMenuBits) {
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(&api.cell);
    account->SetMenuAuthority(-1);
    for (int mask : {1, 2, 4, 7, -1}) {
        EXPECT_EQ(0, ZorvaAppHasMenuAuthority(&api.cell, mask)) << mask;
    }
    account->SetMenuAuthority(2);
    EXPECT_EQ(1, ZorvaAppHasMenuAuthority(&api.cell, 2));
    EXPECT_EQ(0, ZorvaAppHasMenuAuthority(&api.cell, 4));

    // A private server that lists the browser page offers it.
    api.core()->GetPlatformModuleSpec()->aiBrowserPage[3] = 1;
    EXPECT_EQ(1, ZorvaAppSupportsBrowserPage(&api.cell));
    EXPECT_EQ(0, ZorvaAppSupportsDeviceGroupList(&api.cell));
    for (int kind : {2, 3}) {
        account->SetCloudLogin(1, "cloud", kind);
        EXPECT_EQ(0, ZorvaAppSupportsBrowserPage(&api.cell));
        EXPECT_EQ(1, ZorvaAppSupportsDeviceGroupList(&api.cell));
        EXPECT_EQ(1, ZorvaAppSupportsProjectLogRead(&api.cell));
    }
}

// The common road: a null out-id still queues, missing cancel ids answer -1, device-first
// functions answer -6 without a cached device, a null handle is refused.
TEST(ZorvaAppRequests, CommonRoad) {
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    EXPECT_EQ(0, ZorvaAppTestServer(&api.cell, nullptr, "127.0.0.1", 1));
    const uint32_t missing[] = {0x00FFFFF0u};
    EXPECT_EQ(-1, ZorvaAppCancelExecutorTasks(&api.cell, missing, 1));
    char text[64] = "untouched";
    EXPECT_EQ(-6, ZorvaAppEstimateRecordingTime(&api.cell, "", 0, text));
    EXPECT_EQ(-6, ZorvaAppEstimateRecordingTime(&api.cell, "not-cached", 0, text));
    EXPECT_STREQ("untouched", text);

    ZorvaAppContext empty = nullptr;
    EXPECT_EQ(-1, ZorvaAppStart(&empty, nullptr, 1));
    EXPECT_EQ(-1, ZorvaAppStart(nullptr, nullptr, 1));
    EXPECT_EQ(-1, ZorvaAppTestServer(&empty, nullptr, "127.0.0.1", 1));
    EXPECT_EQ(nullptr, ZorvaAppGetDeviceListContext(&empty));
    EXPECT_EQ(-1, ZorvaAppSetDataPath(&empty, "/x"));
    EXPECT_EQ(0, ZorvaAppHasMenuAuthority(&empty, 1));
}

// IPv4 text check with the message-table texts of its two failures.
TEST(ZorvaAppRequests, CheckIPv4Text) {
    ApiCore api;
    char text[512] = {};
    EXPECT_EQ(0, ZorvaAppCheckIPv4Text(&api.cell, "10.0.0.1", text));
    EXPECT_EQ(-1, ZorvaAppCheckIPv4Text(&api.cell, "10.0.0.0", text));
    EXPECT_STREQ(ZorvaMessageText(7), text);
    EXPECT_EQ(-1, ZorvaAppCheckIPv4Text(&api.cell, "", text));
    EXPECT_STREQ(ZorvaMessageText(6), text);
}

// A trust pins the fingerprint for exactly that address and port, survives a restart, replaces
// an earlier one and is taken back by an empty fingerprint.
TEST(ZorvaAppTrust, PinStoredAndTakenBack) {
    const std::string fp =
        "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:"
        "45:67:89";
    KXSSLContextStore* store = KXSSLContextStore::Get();
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    EXPECT_EQ(-1, ZorvaAppTrustServerCertificate(&api.cell, "127.0.0.1", 4433, "zz"));
    EXPECT_EQ(-1, ZorvaAppTrustServerCertificate(&api.cell, "a:b", 4433, fp.c_str()));
    EXPECT_EQ(-1, ZorvaAppTrustServerCertificate(&api.cell, std::string(130, 'h').c_str(), 4433,
                                                 fp.c_str()));
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&api.cell, "127.0.0.1", 4433, fp.c_str()));

    // Stop, destroy, create and start: start-up pins the stored trust again.
    ASSERT_EQ(0, ZorvaAppStop(&api.cell, nullptr, 1));
    ZorvaAppDestroyContext(&api.cell);
    EXPECT_EQ(0, store->UnpinCertificate("127.0.0.1", 4433));
    ASSERT_EQ(&api.cell, ZorvaAppCreateContext(&api.cell));
    ASSERT_EQ(0, ZorvaAppSetDataPath(&api.cell, api.dir.c_str()));
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    EXPECT_EQ(0, store->UnpinCertificate("127.0.0.1", 4433));
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&api.cell, "127.0.0.1", 4433, fp.c_str()));

    // Another server replaces the trust: the old pin goes.
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&api.cell, "127.0.0.1", 4434, fp.c_str()));
    EXPECT_EQ(-1, store->UnpinCertificate("127.0.0.1", 4433));
    // An empty fingerprint takes it back.
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&api.cell, "127.0.0.1", 4434, ""));
    EXPECT_EQ(-1, store->UnpinCertificate("127.0.0.1", 4434));
}

// The trusted fingerprint is given back for exactly the trusted address and port, and for
// nothing once the trust moved on or was taken back; a buffer too small gets nothing.
TEST(ZorvaAppTrust, TrustedFingerprintOfOneServer) {
    const std::string fp =
        "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
        "AB:CD:EF";
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    char out[128] = "untouched";
    EXPECT_EQ(-1, ZorvaAppGetTrustedServerCertificate(&api.cell, "127.0.0.1", 4433, out,
                                                      sizeof(out)));
    EXPECT_STREQ("", out);
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&api.cell, "127.0.0.1", 4433, fp.c_str()));
    struct Case {
        const char* address;
        int port;
        int size;
        int expected;
    };
    const Case cases[] = {{"127.0.0.1", 4433, 128, 0},  {"127.0.0.1", 4434, 128, -1},
                          {"127.0.0.2", 4433, 128, -1}, {"127.0.0.", 4433, 128, -1},
                          {"127.0.0.1", 443, 128, -1},  {"127.0.0.1", 4433, 95, -1},
                          {"127.0.0.1", 4433, 96, 0}};
    for (const Case& c : cases) {
        std::snprintf(out, sizeof(out), "untouched");
        EXPECT_EQ(c.expected,
                  ZorvaAppGetTrustedServerCertificate(&api.cell, c.address, c.port, out, c.size))
            << c.address << ":" << c.port << " size " << c.size;
        EXPECT_EQ(c.expected == 0 ? fp : std::string(), std::string(out)) << c.address;
    }
    EXPECT_EQ(-1, ZorvaAppGetTrustedServerCertificate(&api.cell, "127.0.0.1", 4433, nullptr, 128));
    ZorvaAppContext empty = nullptr;
    EXPECT_EQ(-1, ZorvaAppGetTrustedServerCertificate(&empty, "127.0.0.1", 4433, out, 128));

    // Moved to another port, then taken back.
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&api.cell, "127.0.0.1", 4434, fp.c_str()));
    EXPECT_EQ(-1, ZorvaAppGetTrustedServerCertificate(&api.cell, "127.0.0.1", 4433, out, 128));
    EXPECT_EQ(0, ZorvaAppGetTrustedServerCertificate(&api.cell, "127.0.0.1", 4434, out, 128));
    EXPECT_EQ(fp, std::string(out));
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&api.cell, "127.0.0.1", 4434, ""));
    EXPECT_EQ(-1, ZorvaAppGetTrustedServerCertificate(&api.cell, "127.0.0.1", 4434, out, 128));
}

// The schemas start-up loads carry the headers of their tables ("start comm <comms> …"); the
// device schema's comes only with its first use.
TEST(ZorvaAppStart, SchemaHeaders) {
    ApiCore api;
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    const std::pair<ZorvaSchemaKind, int> headers[] = {{ZORVA_SCHEMA_PRIVATE_MANAGEMENT, 104},
                                                       {ZORVA_SCHEMA_CLOUD_MANAGEMENT, 110},
                                                       {ZORVA_SCHEMA_CLOUD_ACCOUNT, 108},
                                                       {ZORVA_SCHEMA_DEVICE, 127}};
    EXPECT_EQ(nullptr, api.core()->GetSchema(ZORVA_SCHEMA_DEVICE));
    ASSERT_EQ(0, api.core()->SetupDeviceCommModel());
    for (const auto& [kind, comms] : headers) {
        const CommConfig* schema = api.core()->GetSchema(kind);
        ASSERT_NE(nullptr, schema) << kind;
        EXPECT_EQ(comms, schema->iMaxComm) << kind;
        EXPECT_GT(schema->GetCommCount(), 0) << kind;
    }
    // The private schema's first comm takes the header's default bounds (17 5 17).
    const CommInfo* login = api.core()->GetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT)->GetComm(0);
    ASSERT_NE(nullptr, login);
    EXPECT_STREQ("login", login->szName);
    EXPECT_EQ(17, login->iMaxKey);
    EXPECT_EQ(5, login->iMaxGroup);
    EXPECT_EQ(17, login->iMaxSubkey);
}

namespace {

// A controller that keeps the callbacks start-up hands it.
class CallbackController : public coretest::RecordingController {
public:
    void SetCallbacks(const ZorvaAuthenticationCallbacks& given) override {
        RecordingController::SetCallbacks(given);
        callbacks = given;
    }
    ZorvaAuthenticationCallbacks callbacks{};
};

}  // namespace

// Start-up hands each registered controller, preview first, the stored decode mode and the
// four media-authentication callbacks bound to the core; shut-down stops their players. The
// stream service and the cloud-storage delegate live from start-up to shut-down.
TEST(ZorvaAppStart, ControllersAndServices) {
    ApiCore api;
    // The decode mode is stored in a first run.
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    ASSERT_EQ(0, ZorvaAppSetDecodeMode(&api.cell, 2));
    ASSERT_EQ(0, ZorvaAppStop(&api.cell, nullptr, 1));
    EXPECT_EQ(nullptr, ZorvaAppGetNetServiceContext(&api.cell));
    EXPECT_EQ(nullptr, api.core()->GetCloudStorageDelegate());

    CallbackController preview;
    CallbackController playback;
    api.core()->RegisterWindowController(ZORVA_WINDOW_MODE_PREVIEW, &preview);
    api.core()->RegisterWindowController(ZORVA_WINDOW_MODE_PLAYBACK, &playback);
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    for (CallbackController* c : {&preview, &playback}) {
        EXPECT_EQ((std::vector<std::string>{"decode 2", "callbacks"}), c->calls);
        EXPECT_EQ(api.core(), c->callbacks.context);
        EXPECT_EQ(&ZorvaOnGetMediaEncryptSwitch, c->callbacks.getMediaEncryptSwitch);
        EXPECT_EQ(&ZorvaOnCheckAuthentication, c->callbacks.checkAuthentication);
        EXPECT_EQ(&ZorvaOnCheckUserInfo, c->callbacks.checkUserInfo);
        EXPECT_EQ(&ZorvaOnAuthenticationResult, c->callbacks.authenticationResult);
    }
    // A callback handed out reaches the core it was bound to.
    int32_t enabled = -1;
    EXPECT_EQ(0,
              preview.callbacks.checkAuthentication("dev9", &enabled, preview.callbacks.context));
    EXPECT_EQ(0, enabled);

    ASSERT_NE(nullptr, ZorvaAppGetNetServiceContext(&api.cell));
    EXPECT_EQ(1, ZorvaAppGetNetServiceContext(&api.cell)->IsRunning());
    ASSERT_NE(nullptr, api.core()->GetPipeManager());
    ZorvaCloudStorageDelegate* storage = api.core()->GetCloudStorageDelegate();
    ASSERT_NE(nullptr, storage);
    EXPECT_EQ(api.core()->GetCommQueue(1), storage->GetCommQueue());
    EXPECT_EQ(api.core()->GetZorvaCloudComm(),
              static_cast<KXWCOMMHLZORVA*>(storage->GetZorvaCloudComm()));
    EXPECT_NE(nullptr, storage->GetZorvaCloudComm());
    EXPECT_EQ(api.core()->GetPrivateComm(), storage->GetPlatformComm());
    EXPECT_FALSE(storage->IsCloudAccount());
    // The look-ups reach the context's index cache.
    ZorvaCloudStorageIndexCache* cache = api.core()->GetCloudStorageIndexCache();
    ASSERT_NE(nullptr, cache);
    KXWCloudStorageEvent_s stored = {};
    stored.lTimestamp = 1700000000000;
    stored.iDuration = 60000;
    stored.uEventType = 1u << 2;
    ASSERT_EQ(0, cache->AddEventIndexes("d", &stored, 1, 0, 0));
    KXWCloudStorageEvent_s found = {};
    EXPECT_EQ(0, storage->FindIndex("d", stored.lTimestamp + 1000, &found, 0, nullptr, 0));
    EXPECT_EQ(stored.lTimestamp, found.lTimestamp);
    found = {};
    EXPECT_EQ(0, storage->FindIndexByStartTime(&found, "d", stored.lTimestamp, 0, nullptr, 0));
    EXPECT_EQ(stored.iDuration, found.iDuration);
    found = {};
    EXPECT_EQ(-1, storage->FindIndex("other", stored.lTimestamp, &found, 0, nullptr, 0));

    // Decode mode: both controllers, preview first, then the key.
    preview.calls.clear();
    playback.calls.clear();
    EXPECT_EQ(0, ZorvaAppSetDecodeMode(&api.cell, 1));
    EXPECT_EQ((std::vector<std::string>{"decode 1"}), preview.calls);
    EXPECT_EQ((std::vector<std::string>{"decode 1"}), playback.calls);
    EXPECT_EQ(1, ZorvaAppGetDecodeMode(&api.cell));

    preview.calls.clear();
    playback.calls.clear();
    ASSERT_EQ(0, ZorvaAppStop(&api.cell, nullptr, 1));
    EXPECT_EQ((std::vector<std::string>{"stop"}), preview.calls);
    EXPECT_EQ((std::vector<std::string>{"stop"}), playback.calls);
    EXPECT_EQ(nullptr, ZorvaAppGetNetServiceContext(&api.cell));
    EXPECT_EQ(nullptr, api.core()->GetPipeManager());
    EXPECT_EQ(nullptr, api.core()->GetCloudStorageDelegate());
    api.core()->RegisterWindowController(ZORVA_WINDOW_MODE_PREVIEW, nullptr);
    api.core()->RegisterWindowController(ZORVA_WINDOW_MODE_PLAYBACK, nullptr);
}

// The platform's menu entries, the preview part of the module spec, the media folder and the
// download settings.
TEST(ZorvaAppConfigKeys, MenuSpecFolderAndDownloads) {
    ApiCore api;
    std::vector<std::string> menus = {"kept"};
    EXPECT_EQ(0, ZorvaAppGetPlatformMenuList(&api.cell, &menus));
    EXPECT_EQ((std::vector<std::string>{"kept"}), menus);
    api.core()->GetPlatformModuleSpec()->browserPages = {"tvWall", "map"};
    EXPECT_EQ(0, ZorvaAppGetPlatformMenuList(&api.cell, &menus));
    EXPECT_EQ((std::vector<std::string>{"kept", "tvWall", "map"}), menus);
    EXPECT_EQ(-1, ZorvaAppGetPlatformMenuList(&api.cell, nullptr));

    KXWZorvaModuleSpec_s* spec = ZorvaAppGetPlatformModuleSpec(&api.cell);
    std::snprintf(spec->szPreviewVersion, sizeof(spec->szPreviewVersion), "v2.1");
    spec->aiMultitransUrl[3] = 1;
    spec->iMultitransUrlCount = 4;
    ZorvaModuleSpecSection* part = ZorvaAppGetPlatformModuleSpecPart(&api.cell);
    ASSERT_NE(nullptr, part);
    EXPECT_STREQ("v2.1", part->version);
    EXPECT_EQ(1, part->clientPermissions[3]);
    EXPECT_EQ(4, *part->clientPermissionCount);

    // Before start-up there is no configuration to read or write.
    char path[ZORVA_CONFIG_PATH_SIZE] = {};
    EXPECT_EQ(-1, ZorvaAppGetDownloadLocalPath(&api.cell, path));
    EXPECT_EQ(-1, ZorvaAppSetDownloadMode(&api.cell, 1));

    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    const std::string media = api.dir + "/media";
    EXPECT_EQ(0, ZorvaAppSetExternalDataPathKey(&api.cell, media.c_str()));
    EXPECT_EQ(media, ZorvaAppGetExternalDataPath(&api.cell));
    char presetPath[ZORVA_PATH_SIZE] = {};
    ASSERT_EQ(0, ZorvaAppGetPresetImagePath(&api.cell, presetPath, "dev1", 2, 0));
    EXPECT_EQ(media + "/preset/dev1_0_2.jpg", presetPath);

    ASSERT_EQ(0, ZorvaAppSaveDownloadSettings(&api.cell, 1, "/dl/local", "smb://host/share", "user",
                                              "secret"));
    ASSERT_EQ(0, ZorvaAppSetDownloadMode(&api.cell, 2));
    ASSERT_EQ(0, ZorvaAppSetDownloadLocalPath(&api.cell, "/dl/other"));
    EXPECT_EQ(-1, ZorvaAppSetDownloadLocalPath(&api.cell, nullptr));

    // All of it survives a restart, read back from the store.
    ASSERT_EQ(0, ZorvaAppStop(&api.cell, nullptr, 1));
    ZorvaAppDestroyContext(&api.cell);
    ASSERT_EQ(&api.cell, ZorvaAppCreateContext(&api.cell));
    ASSERT_EQ(0, ZorvaAppSetDataPath(&api.cell, api.dir.c_str()));
    ASSERT_EQ(0, ZorvaAppStart(&api.cell, nullptr, 1));
    EXPECT_EQ(media, ZorvaAppGetExternalDataPath(&api.cell));
    int32_t mode = -1;
    int32_t toLocal = -1;
    char local[ZORVA_CONFIG_PATH_SIZE] = {};
    char server[ZORVA_CONFIG_PATH_SIZE] = {};
    char user[ZORVA_CONFIG_USER_NAME_SIZE] = {};
    char password[ZORVA_CONFIG_PASSWORD_SIZE] = {};
    ASSERT_EQ(
        0, ZorvaAppGetDownloadSettings(&api.cell, &mode, &toLocal, local, server, user, password));
    EXPECT_EQ(2, mode);
    EXPECT_EQ(1, toLocal);
    EXPECT_STREQ("/dl/other", local);
    EXPECT_STREQ("smb://host/share", server);
    EXPECT_STREQ("user", user);
    EXPECT_STREQ("secret", password);
    ASSERT_EQ(0, ZorvaAppGetDownloadLocalPath(&api.cell, path));
    EXPECT_STREQ("/dl/other", path);
    // Every output is optional.
    EXPECT_EQ(0, ZorvaAppGetDownloadSettings(&api.cell, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr));
}
