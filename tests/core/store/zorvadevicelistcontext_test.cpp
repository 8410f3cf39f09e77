// The device list context: its cache of records, the tree and its indexes, the answers that
// prefer the tree, the stored tree's flags and the LAN results.

#include "core/store/zorvadevicelistcontext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "core/app/zorvamessagetexts.h"
#include "store_test_util.h"
#include "util/base/kxwmessagetext.h"
#include "util/store/kxnvram.h"

namespace {

// The caller owns the new entry until AddDevice takes it into the tree, so a test that expects an
// id to be a duplicate keeps its entry in a unique_ptr. Both strings must fit the entry's fixed
// arrays, because strcpy checks no length.
ZorvaRegionDevice* newRegionDevice(const char* id, const char* name) {
    auto* d = new ZorvaRegionDevice();
    std::strcpy(d->pcDeviceID, id);
    std::strcpy(d->pcDeviceName, name);
    return d;
}

// The record belongs to the caller until AddDeviceRecord takes it for an id that is not cached
// yet. For a cached id it stays with the caller, who must free it.
IPCDevice* record(const char* id, const char* alias = "") {
    auto* d = new IPCDevice();
    d->SetCloudDeviceID(id);
    d->SetAlias(alias);
    return d;
}

std::string id(int i) {
    return "dev-" + std::to_string(i);
}

// Reads the integer through a store handle of its own, so the answer is what the file holds and
// not what a context remembers. The result is -100 when the file cannot be opened or the key
// cannot be read.
int32_t storedInt(const std::string& path, const char* key) {
    KXNvram nvram;
    KXNvramReset(&nvram);
    int32_t value = -100;
    if (KXNvramOpen(&nvram, path.c_str()) == 0) {
        if (KXNvramGetInt(&nvram, &value, key) != 0) {
            // Puts the marker back in case the failed read changed the variable.
            value = -100;
        }
        // Close pairs with a successful open, while the Destroy further down pairs with the Reset
        // and so runs on both paths.
        KXNvramClose(&nvram);
    }
    KXNvramDestroy(&nvram);
    return value;
}

// Gives each test a folder of its own with one database path in it. Calling open() again on that
// path after the earlier context is gone plays a restart of the program over the same file.
class DeviceListContextTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::makeTempDir("devicelist");
        path_ = dir_ + "/dev.db";
    }
    std::unique_ptr<ZorvaDeviceListContext> open() {
        auto context = std::make_unique<ZorvaDeviceListContext>();
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a pointer.
        EXPECT_EQ(context->Open(path_.c_str()), 0);
        return context;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(DeviceListContextTest, RegionDeviceImportFillsTheAccessors) {
    // The tree entry's permission words and download type reach the record's accessors.
    auto context = open();
    ZorvaRegionDevice entry;
    std::strcpy(entry.pcDeviceID, "cam-1");
    std::strcpy(entry.pcDeviceName, "Gate");
    std::strcpy(entry.pcParentID, "0");
    std::strcpy(entry.cloudStorageVersion, "1.0");
    // The numbers mostly differ from each other, so a value that lands in the wrong accessor shows
    // up: playback 2 must not come back as preview 6 or as permission 7.
    entry.iPlayback = 2;
    entry.iPreview = 6;
    entry.iDownloadType = 1;
    entry.iChannelID = 4;
    entry.iDeviceStatus = 2;
    entry.bAuthEncrypt = 1;
    entry.iPermission = 7;
    std::strcpy(entry.ppcStreamSupportVersion[0], "2.0");
    entry.iStreamSupportVersionNum = 1;
    ASSERT_EQ(context->AddDeviceFromRegionDevice(&entry, 1), 0);
    // GetDevice hands out the cache's own record, so lock 0 stays held until the last read of it.
    // The second argument is 0 because the lock is already taken here; calls made without the lock
    // pass 1.
    context->LockDevices();
    const IPCDevice* d = context->GetDevice("cam-1", 0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetPlaybackPermission(), 2);
    EXPECT_EQ(d->GetPreviewPermission(), 6);
    EXPECT_TRUE(d->IsDownloadAllowed());
    EXPECT_EQ(d->GetProtocolState(0), 1);
    EXPECT_EQ(d->GetChannelID(), 4);
    EXPECT_EQ(d->GetPermission(), 7);
    EXPECT_EQ(d->GetAuthEncrypt(), 1);
    EXPECT_TRUE(d->IsCloudStorageSupported());
    EXPECT_STREQ(d->ModuleSpec.streaming_support_versions[0], "2.0");
    EXPECT_EQ(d->ModuleSpec.streaming_version_count, 1);
    EXPECT_STREQ(d->GetAlias(), "Gate");
    context->UnlockDevices();

    ZorvaRegionDevice picture;
    std::strcpy(picture.pcDeviceID, "cam-2");
    // Download type 1 above allows the download, while type 2 does not.
    picture.iDownloadType = 2;
    ASSERT_EQ(context->AddDeviceFromRegionDevice(&picture, 1), 0);
    context->LockDevices();
    EXPECT_FALSE(context->GetDevice("cam-2", 0, 0)->IsDownloadAllowed());
    context->UnlockDevices();
    // The id is cached now: a second import is refused.
    EXPECT_EQ(context->AddDeviceFromRegionDevice(&picture, 1), -1);
    // Rows are written behind the caller's back, and the query reads the file on its own. Without
    // the flush it could run before both rows have arrived.
    context->FlushDeviceStore();
    EXPECT_EQ(storetest::query(path_, "SELECT CloudDeviceID FROM ZorvaDevice ORDER BY rowid"),
              (std::vector<std::string>{"cam-1", "cam-2"}));
}

TEST_F(DeviceListContextTest, RecordingTimeEstimate) {
    // "1G" at 2048: 0.103 days, so "2.5" hours with message 154; bitrate 0, an empty or
    // unreadable free space give "".
    KXWSetMessageTextLookup(&ZorvaGetMessageText);
    IPCDevice d;
    d.SetParentID("0");
    // Free space is text with a unit letter. The estimate grows in step with it: 1G gives 0.103
    // days, or about 2.5 hours, and 100G gives 10.3 days. 10M gives 0.103 * 10 / 1024 days, which
    // is about 1.4 minutes.
    std::strcpy(d.SdCards[0].video_free_space, "1G");
    d.MainStream.bitrate = 2048;
    char out[64];
    ASSERT_EQ(d.GetRecordingTimeText(0, out, sizeof(out)), 0);
    // Pins the text itself once, so that the comparisons with the literal below do not depend on
    // the lookup alone.
    EXPECT_STREQ(ZorvaMessageText(IPC_TEXT_HOURS), "小时");
    EXPECT_EQ(std::string(out), std::string("2.5") + "小时");
    std::strcpy(d.SdCards[0].video_free_space, "100G");
    ASSERT_EQ(d.GetRecordingTimeText(0, out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), std::string("10.3") + ZorvaMessageText(IPC_TEXT_DAYS));
    std::strcpy(d.SdCards[0].video_free_space, "10M");
    ASSERT_EQ(d.GetRecordingTimeText(0, out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), std::string("1.4") + ZorvaMessageText(IPC_TEXT_MINUTES));
    // A recorder reads its hard disks.
    d.Type = 1;
    // The SD card still says 10M, which would give 1.4 minutes. Getting 2.5 hours therefore shows
    // that the number came from the hard disk.
    std::strcpy(d.HardDisks[0].video_free_space, "1G");
    ASSERT_EQ(d.GetRecordingTimeText(0, out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), std::string("2.5") + "小时");
    d.MainStream.bitrate = 0;
    EXPECT_EQ(d.GetRecordingTimeText(0, out, sizeof(out)), -1);
    // The buffer held the text of the previous call, so a failing call has to empty it; a caller
    // that ignores the result then shows nothing instead of an old estimate.
    EXPECT_STREQ(out, "");
    // The bitrate is restored so that the empty free space is the one reason left for the next
    // failure.
    d.MainStream.bitrate = 2048;
    d.HardDisks[0].video_free_space[0] = '\0';
    EXPECT_EQ(d.GetRecordingTimeText(0, out, sizeof(out)), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(d.GetRecordingTimeText(32, out, sizeof(out)), -1);
    // The lookup was installed through a free function and not on the record, so it would outlast
    // this test if it were left in place.
    KXWSetMessageTextLookup(nullptr);
}

TEST_F(DeviceListContextTest, EmptyIdIsAnsweredWithoutTheLock) {
    // With lock 0 held elsewhere, GetDevice("") and GetDevice(null) still return at once.
    auto context = open();
    context->LockDevices();
    // The lookup runs on another thread because the point is a lock held by someone else. It
    // passes 1 as second argument, so a usable id would make it wait for lock 0.
    auto lookup = std::async(std::launch::async, [&] {
        return context->GetDevice("", 1, 1) == nullptr &&
               context->GetDevice(nullptr, 1, 1) == nullptr;
    });
    const bool answered = lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The lock is released before anything is checked. If the lookup did wait, it can now finish;
    // otherwise the get below, or the future's destructor, would block for good and hang the test
    // instead of failing it.
    context->UnlockDevices();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(lookup.get());
}

TEST_F(DeviceListContextTest, CacheEvictsTheLeastRecentlyUsedRecord) {
    // The 129th insert destroys the least recent record (its link's last holder goes), while a
    // record touched just before survives.
    auto context = open();
    // Weak pointers watch the links without keeping them alive. They expire when the record, as
    // the last holder, is destroyed, which makes an eviction visible from outside.
    std::weak_ptr<KXWCOMMHLIPC> first;
    std::weak_ptr<KXWCOMMHLIPC> second;
    for (int i = 0; i < ZORVA_DEVICE_CACHE_CAPACITY; ++i) {
        IPCDevice* d = record(id(i).c_str());
        if (i < 2) {
            // The links need no executor here; a link of any kind will do, since the test looks at
            // its lifetime alone.
            const IPCAttachInfo_s info{"", 1};
            ASSERT_EQ(IPCDevice::AttachComm(d, &info, nullptr, nullptr, &ipctest::deviceSchema(),
                                            nullptr, 0),
                      0);
            // The attach was given an empty id in its info, so the record's own id is set again
            // before it goes into the cache.
            d->SetCloudDeviceID(id(i).c_str());
            (i == 0 ? first : second) = d->ShareCommHL();
        }
        ASSERT_EQ(context->AddDeviceRecord(id(i).c_str(), d, 1), 0);
    }
    // After the loop the order from least to most recent is dev-0, dev-1, up to dev-127. The third
    // argument 1 marks dev-0 as just used, which leaves dev-1 as the next to go.
    EXPECT_NE(context->GetDevice(id(0).c_str(), 1, 1), nullptr);
    // This insert is one more than the cache holds, so dev-1 is destroyed and its link with it,
    // while dev-0 keeps its link.
    ASSERT_EQ(context->AddDeviceRecord("dev-new", record("dev-new"), 1), 0);
    EXPECT_FALSE(first.expired());
    EXPECT_TRUE(second.expired());
    // The third argument is 0 here, so checking what is left does not change the recency order.
    EXPECT_EQ(context->GetDevice(id(1).c_str(), 1, 0), nullptr);
    EXPECT_NE(context->GetDevice(id(0).c_str(), 1, 0), nullptr);
    EXPECT_EQ(context->GetDeviceCache()->map.size(), 128u);
}

TEST_F(DeviceListContextTest, AddingACachedIdLeavesTheCallerItsRecord) {
    // A cached id: 0, the cached record stays, the caller's record is not taken.
    auto context = open();
    IPCDevice* cached = record("cam", "cached");
    ASSERT_EQ(context->AddDeviceRecord("cam", cached, 1), 0);
    // The unique_ptr keeps ownership in the test. If the cache took this record as well, it would
    // be freed twice.
    std::unique_ptr<IPCDevice> mine(record("cam", "mine"));
    // The result is 0 whether a record is taken or the id was cached already, so it does not tell
    // a caller who owns the record. Comparing the pointer from GetDevice, as the next line does,
    // tells it.
    EXPECT_EQ(context->AddDeviceRecord("cam", mine.get(), 1), 0);
    EXPECT_EQ(context->GetDevice("cam", 1, 0), cached);
    EXPECT_EQ(context->AddDeviceRecord("", mine.get(), 1), -1);
    EXPECT_EQ(context->AddDeviceRecord("x", nullptr, 1), -1);
    context->FlushDeviceStore();
    // The single row with the first alias shows that the record left with the caller was not
    // stored over the cached one.
    EXPECT_EQ(storetest::query(path_, "SELECT Alias FROM ZorvaDevice"),
              std::vector<std::string>{"cached"});
}

TEST_F(DeviceListContextTest, CopyCallModeAndTalkMode) {
    // CopyDevice copies a cached record and refuses an unknown id with -6, leaving the
    // destination as it was; call and talk modes answer per record.
    auto context = open();
    IPCDevice* cached = record("cam", "Porch");
    // Fields can be set without the lock up to this point, because the record is not shared before
    // AddDeviceRecord takes it.
    cached->AudioConfig.Aec = 1;
    ASSERT_EQ(context->AddDeviceRecord("cam", cached, 1), 0);
    IPCDevice copy;
    copy.SetAlias("before");
    EXPECT_EQ(context->CopyDevice(&copy, "nobody"), -6);
    EXPECT_STREQ(copy.GetAlias(), "before");
    ASSERT_EQ(context->CopyDevice(&copy, "cam"), 0);
    EXPECT_STREQ(copy.GetAlias(), "Porch");

    // An unknown id gives -1 here and from SetDeviceCallMode, but 0 from GetTalkMode. That 0 is
    // also the answer for a cached record whose call mode is not set, so it does not prove that
    // the id is missing.
    EXPECT_EQ(context->GetAudioCapability("nobody"), -1);
    EXPECT_EQ(context->SetDeviceCallMode("nobody", 1), -1);
    EXPECT_EQ(context->GetTalkMode("nobody"), 0);
    EXPECT_EQ(context->GetTalkMode("cam"), 0);
    ASSERT_EQ(context->SetDeviceCallMode("cam", 1), 0);
    EXPECT_EQ(context->GetAudioCapability("cam"), 1);
    // Talk mode combines two fields of the record: call mode 1 with Aec 1 gives 2, and the same
    // call mode with Aec 0 gives 1 below.
    EXPECT_EQ(context->GetTalkMode("cam"), 2);
    context->LockDevices();
    // The record is in the cache now and other threads could reach it, so the change is made under
    // lock 0.
    context->GetDevice("cam", 0, 0)->AudioConfig.Aec = 0;
    context->UnlockDevices();
    EXPECT_EQ(context->GetTalkMode("cam"), 1);
}

TEST_F(DeviceListContextTest, TreeFirstAnswersFallBackToTheCache) {
    // The tree's entry answers first; a cache-only id answers from its record; an unknown id
    // answers the fallback values.
    auto context = open();
    auto* region = new ZorvaRegion();
    std::strcpy(region->RegionID, "r-1");
    ASSERT_EQ(context->AddRegion(region, nullptr, 1), 0);
    // The entry and the record for this id differ on purpose in name and channel (5 against 9), so
    // each answer reveals which of the two it came from.
    ZorvaRegionDevice* entry = newRegionDevice("both", "Tree name");
    std::strcpy(entry->pcParentID, "nvr-9");
    entry->iChannelID = 5;
    entry->bMediaEncrypt = 1;
    ASSERT_EQ(context->AddDevice(entry, region, 1), 0);
    IPCDevice* both = record("both", "Cache name");
    both->SetChannelID(9);
    ASSERT_EQ(context->AddDeviceRecord("both", both, 1), 0);
    IPCDevice* cacheOnly = record("cache-only", "Only here");
    cacheOnly->SetParentID("nvr-1");
    cacheOnly->SetChannelID(2);
    cacheOnly->ModuleSpec.auth_encrypt = 1;
    ASSERT_EQ(context->AddDeviceRecord("cache-only", cacheOnly, 1), 0);

    char name[ZORVA_DEVICE_NAME_SIZE];
    ASSERT_EQ(context->GetDeviceName("both", name), 0);
    EXPECT_STREQ(name, "Tree name");
    ASSERT_EQ(context->GetDeviceName("cache-only", name), 0);
    EXPECT_STREQ(name, "Only here");
    EXPECT_EQ(context->GetDeviceName("nobody", name), -1);
    EXPECT_EQ(context->GetDeviceName(nullptr, name), -1);

    EXPECT_EQ(context->GetChannelID("both"), 5);
    EXPECT_EQ(context->GetChannelID("cache-only"), 2);
    // The fallback 0 is also a possible channel, so this answer cannot be used to test whether an
    // id exists.
    EXPECT_EQ(context->GetChannelID("nobody"), 0);

    char parent[ZORVA_TREE_ID_SIZE] = "untouched";
    // An unknown id is no error here: the result is 0 and the buffer is left as it was. A caller
    // has to fill the buffer beforehand if it wants to notice that nothing was found.
    EXPECT_EQ(context->GetParentID(parent, "nobody"), 0);
    EXPECT_STREQ(parent, "untouched");
    EXPECT_EQ(context->GetParentID(parent, "both"), 0);
    EXPECT_STREQ(parent, "nvr-9");
    EXPECT_EQ(context->GetParentID(parent, "cache-only"), 0);
    EXPECT_STREQ(parent, "nvr-1");
    EXPECT_EQ(context->GetParentID(nullptr, "both"), -1);

    EXPECT_EQ(context->IsMediaEncrypt("both"), 1);
    // The tree entry leaves its authentication flag at the default, and a tree entry that exists
    // settles the answer.
    EXPECT_EQ(context->IsAuthEncrypt("both"), 0);
    EXPECT_EQ(context->IsAuthEncrypt("cache-only"), 1);
    EXPECT_EQ(context->IsMediaEncrypt("nobody"), 0);

    // A rename reaches both the tree entry and the cached record. Changing just one would make
    // answers differ depending on which of the two is asked.
    EXPECT_EQ(context->SetDeviceName("both", "Renamed"), 0);
    EXPECT_STREQ(entry->pcDeviceName, "Renamed");
    context->LockDevices();
    EXPECT_STREQ(context->GetDevice("both", 0, 0)->GetAlias(), "Renamed");
    context->UnlockDevices();
    EXPECT_EQ(context->SetDeviceName("nobody", "x"), -1);
    EXPECT_EQ(context->SetDeviceName("both", nullptr), -1);
}

TEST_F(DeviceListContextTest, TreeIndexesAddFindRemoveAndClear) {
    // Nodes are indexed once; a known id leaves the caller its node; removal forgets only the
    // index; ClearTree keeps the current project while ResetTree empties it.
    auto context = open();
    context->SetCurrentProject("p-1", "Project one");
    // The region is set too, so that the end of the test can show ResetTree emptying the region
    // name along with the project.
    context->SetCurrentRegion("r-1", "Region one");
    auto* project = new ZorvaProject();
    std::strcpy(project->ProjectID, "p-2");
    ASSERT_EQ(context->AddProject(project, nullptr, 1), 0);
    auto* child = new ZorvaProject();
    std::strcpy(child->ProjectID, "p-3");
    ASSERT_EQ(context->AddProject(child, project, 1), 0);
    // This node repeats a known id and stays with the unique_ptr. AddProject still answers 0, so
    // the pointer and the counts below are what show that it was not linked in.
    std::unique_ptr<ZorvaProject> duplicate(new ZorvaProject());
    std::strcpy(duplicate->ProjectID, "p-2");
    EXPECT_EQ(context->AddProject(duplicate.get(), nullptr, 1), 0);
    EXPECT_EQ(context->FindProject("p-2", 1), project);
    // The project p-2 is the one node at the top; p-3 was added under it and is counted there.
    EXPECT_EQ(context->GetChildProjects()->Count(), 1);
    EXPECT_EQ(project->GetChildCount(), 1);

    auto* region = new ZorvaRegion();
    std::strcpy(region->RegionID, "r-2");
    ASSERT_EQ(context->AddRegionToProject(region, project, 1), 0);
    auto* sub = new ZorvaRegion();
    std::strcpy(sub->RegionID, "r-3");
    ASSERT_EQ(context->AddRegion(sub, region, 1), 0);
    EXPECT_EQ(context->FindRegion("r-3", 1), sub);
    EXPECT_EQ(context->AddRegion(nullptr, region, 1), -1);
    EXPECT_EQ(context->AddRegionToProject(sub, nullptr, 1), -1);

    ZorvaRegionDevice* entry = newRegionDevice("cam-1", "Cam");
    ASSERT_EQ(context->AddDevice(entry, sub, 1), 0);
    EXPECT_EQ(context->FindRegionDevice("cam-1", 1), entry);
    std::unique_ptr<ZorvaRegionDevice> twin(newRegionDevice("cam-1", "Twin"));
    EXPECT_EQ(context->AddDevice(twin.get(), sub, 1), 0);
    EXPECT_EQ(sub->GetDeviceCount(), 1);
    EXPECT_EQ(context->FindRegionDevice("", 1), nullptr);

    // The vector starts with a leftover entry to show that the listing replaces the contents and
    // does not append to them.
    std::vector<std::string> ids{"stale"};
    context->ListProjectIDs(&ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"p-2", "p-3"}));

    EXPECT_EQ(context->RemoveDevice("cam-1", 1), 0);
    EXPECT_EQ(context->FindRegionDevice("cam-1", 1), nullptr);
    // The entry can no longer be found by id, yet its region still lists it. Removal drops the
    // index entry without unlinking the node from its parent.
    EXPECT_EQ(sub->GetDeviceCount(), 1);
    EXPECT_EQ(context->RemoveRegion("r-3", 1), 0);
    EXPECT_EQ(context->FindRegion("r-3", 1), nullptr);
    EXPECT_EQ(context->RemoveProject("p-3", 1), 0);
    EXPECT_EQ(context->FindProject("p-3", 1), nullptr);

    ASSERT_EQ(context->ClearTree(1), 0);
    EXPECT_EQ(context->FindProject("p-2", 1), nullptr);
    EXPECT_EQ(context->GetChildProjects()->Count(), 0);
    EXPECT_STREQ(context->GetCurrentProject()->projectId, "p-1");
    ASSERT_EQ(context->ResetTree(1), 0);
    EXPECT_STREQ(context->GetCurrentProject()->projectId, "");
    EXPECT_STREQ(context->GetCurrentProject()->regionName, "");
}

TEST_F(DeviceListContextTest, StoredTreeFlagsAndReload) {
    // Reload is needed right after start, not after a full save, and again after the stored
    // tree is cleared; the saved nodes come back from the file.
    auto context = open();
    EXPECT_TRUE(context->NeedsTreeReload());
    context->SetCurrentProject("p-1", "One");
    auto* project = new ZorvaProject();
    std::strcpy(project->ProjectID, "p-1");
    project->ProjectLv = 1;
    ASSERT_EQ(context->AddProject(project, nullptr, 1), 0);
    auto* region = new ZorvaRegion();
    std::strcpy(region->RegionID, "r-1");
    ASSERT_EQ(context->AddRegionToProject(region, project, 1), 0);
    // SaveTree is given 0 as its last argument and runs while the test holds the tree lock itself.
    context->LockTree();
    EXPECT_EQ(context->SaveTree(1, 0), 0);
    context->UnlockTree();
    EXPECT_FALSE(context->NeedsTreeReload());
    // The flag is read from the file through a separate handle, so it is known to survive a
    // restart and not just to be set in memory.
    EXPECT_EQ(storedInt(path_, ZORVA_SAVE_PROJECT_REGION_TREE_COMPLETE_KEY), 1);

    KXArrayList<ZorvaProject> projects;
    // The list already holds a node with the id about to be loaded. The count staying at 1 shows
    // that a stored node is not added a second time; the empty region list below does receive its
    // node.
    auto* known = new ZorvaProject();
    std::strcpy(known->ProjectID, "p-1");
    projects.Add(known);
    EXPECT_EQ(context->LoadProjectFromDB(&projects, "p-1", 0), 0);
    EXPECT_EQ(projects.Count(), 1);
    KXArrayList<ZorvaRegion> regions;
    EXPECT_EQ(context->LoadRegionFromDB(&regions, "r-1", 0), 0);
    ASSERT_EQ(regions.Count(), 1);
    EXPECT_STREQ(regions.Get(0)->RegionID, "r-1");
    KXArrayList<ZorvaRegion> children;
    EXPECT_EQ(context->SelectRegionsByParent(&children, "p-1", ZORVA_PARENT_TYPE_PROJECT, 0), 0);
    EXPECT_EQ(children.Count(), 1);
    context->LockTree();
    // SaveProjectRegions has no lock argument, so the tree lock is taken around the call. Saving
    // one project's regions leaves the finished state of the stored tree intact.
    EXPECT_EQ(context->SaveProjectRegions("p-1"), 0);
    context->UnlockTree();
    EXPECT_FALSE(context->NeedsTreeReload());

    EXPECT_EQ(context->ClearStoredTree(), 0);
    EXPECT_TRUE(context->NeedsTreeReload());
    EXPECT_EQ(storetest::query(path_, "SELECT count(*) FROM ZORVAPROJECTLIST"),
              std::vector<std::string>{"0"});
    context->SetJustCreated(1);
    EXPECT_TRUE(context->NeedsTreeReload());
}

TEST_F(DeviceListContextTest, OpenUpgradesTheTreeTablesOnce) {
    // Without "ProjectRegionTreeDAOVersion" the tree tables gain UpdateTime and 1 is stored; a
    // later Open does not upgrade again.
    ASSERT_TRUE(storetest::exec(path_,
                                "CREATE TABLE ZORVAPROJECTLIST (ProjectID TEXT PRIMARY KEY, "
                                "ParentID TEXT);"));
    // Opens the context and destroys it at once. Opening does the upgrade, and the file is let go
    // before the test looks into it.
    open().reset();
    EXPECT_EQ(storedInt(path_, ZORVA_PROJECT_REGION_TREE_DAO_VERSION_KEY), 1);
    const std::vector<std::string> upgraded = storetest::columns(path_, "ZORVAPROJECTLIST");
    EXPECT_NE(std::find(upgraded.begin(), upgraded.end(), "UpdateTime"), upgraded.end());

    // Puts an old-shaped table back while the stored version stays at 1. The next open trusts that
    // version, so the missing column stays missing, which proves that the upgrade did not run
    // again.
    ASSERT_TRUE(storetest::exec(path_,
                                "DROP TABLE ZORVAREGIONLIST; CREATE TABLE ZORVAREGIONLIST "
                                "(RegionID TEXT PRIMARY KEY, ParentID TEXT);"));
    open().reset();
    const std::vector<std::string> kept = storetest::columns(path_, "ZORVAREGIONLIST");
    EXPECT_EQ(std::find(kept.begin(), kept.end(), "UpdateTime"), kept.end());
}

TEST_F(DeviceListContextTest, DevicesSurviveARestartInRecencyOrder) {
    // Save at shut-down, load at the next start: same devices, same recency.
    std::vector<std::string> before;
    {
        // The inner scope destroys the first context before the second one opens the same file, as
        // a real restart would.
        auto context = open();
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(context->AddDeviceRecord(id(i).c_str(), record(id(i).c_str()), 1), 0);
        }
        // Five inserts leave dev-4 as the most recent. Touching dev-1 makes the order dev-1,
        // dev-4, dev-3, dev-2, dev-0, which differs from the insertion order, so a load that
        // ignored recency would be caught.
        context->GetDevice(id(1).c_str(), 1, 1);
        ASSERT_EQ(context->SaveAllDevices(1), 0);
        ZorvaDeviceCache::Iterator it;
        context->GetDeviceCache()->GetIterator(&it);
        while (it.HasNext()) {
            before.push_back(it.Next()->GetCloudDeviceID());
        }
    }
    auto context = open();
    ASSERT_EQ(context->LoadDevices(1), 0);
    std::vector<std::string> after;
    ZorvaDeviceCache::Iterator it;
    context->GetDeviceCache()->GetIterator(&it);
    while (it.HasNext()) {
        after.push_back(it.Next()->GetCloudDeviceID());
    }
    EXPECT_EQ(after, before);
    // Checks against a fixed id as well, since two equal lists could both have the wrong order.
    EXPECT_EQ(after.front(), id(1));
}

// ---- LAN results over a fake discovery ----

DiscoverResult slot(int type, const char* ip, const char* mac, uint64_t macNumber, int added = 0) {
    DiscoverResult r{};
    // State 1 marks a slot as filled; the discovery test uses -1 for an empty one.
    r.iState = 1;
    r.iDeviceType = type;
    std::strcpy(r.szIP, ip);
    std::strcpy(r.szMac, mac);
    // The numeric address is not derived from the text, so a caller has to pass a matching pair,
    // or an empty text with 0.
    r.llMac = macNumber;
    r.iAdded = added;
    return r;
}

// What the fake discovery returns. The discovery function takes no context argument, so its
// results have to come from globals, which a test sets before each call of DiscoverLanDevices.
std::vector<DiscoverResult> g_found;
int g_discoverResult = 0;

// Copies the prepared results to the front of the caller's slots without a bound, so g_found must
// not hold more entries than there are slots.
int fakeDiscover(int* count, DiscoverResult* slots) {
    for (size_t i = 0; i < g_found.size(); ++i) {
        slots[i] = g_found[i];
    }
    *count = static_cast<int>(g_found.size());
    return g_discoverResult;
}

TEST_F(DeviceListContextTest, LanResultsSortFindAndSurviveAFailedDiscovery) {
    // Recorders first by IPv4 address, then the camera; only devices not added with a MAC are
    // copied; a lookup stops at the first empty slot; a failed discovery keeps the results.
    auto context = open();
    // The default searches the real LAN; tests never let it run outside a namespace.
    context->SetDiscoverFunction(&fakeDiscover);
    g_found.clear();
    g_discoverResult = -1;
    EXPECT_EQ(context->DiscoverLanDevices(), -1);
    // Sorting puts the recorders .2, .3, .4 and .9 first and the camera .5 last. The copy then
    // drops .3 because it is already added and .4 because it has no MAC, which leaves .2, .9 and
    // .5.
    g_found = {slot(0, "10.0.0.5", "AA-00-00-00-00-05", 5),
               slot(1, "10.0.0.9", "AA-00-00-00-00-09", 9),
               slot(1, "10.0.0.2", "AA-00-00-00-00-02", 2),
               slot(1, "10.0.0.3", "AA-00-00-00-00-03", 3, 1), slot(1, "10.0.0.4", "", 0)};
    g_discoverResult = 0;
    ASSERT_EQ(context->DiscoverLanDevices(), 0);
    std::vector<DiscoverResult> out(DISCOVER_RESULT_SLOTS);
    ASSERT_EQ(context->GetNotAddedLanDevices(out.data()), 3);
    EXPECT_STREQ(out[0].szIP, "10.0.0.2");
    EXPECT_STREQ(out[1].szIP, "10.0.0.9");
    EXPECT_STREQ(out[2].szIP, "10.0.0.5");
    EXPECT_STREQ(context->GetLanDevices()[0].szIP, "10.0.0.2");
    // The full list still holds the device that is already added; the filter applies to the copy
    // alone.
    EXPECT_STREQ(context->GetLanDevices()[1].szIP, "10.0.0.3");

    DiscoverResult found{};
    EXPECT_EQ(context->FindLanDevice(&found, "AA-00-00-00-00-09"), 1);
    EXPECT_EQ(found.llMac, 9u);
    // The MAC is compared as text with its letter case, so the same address in small letters is
    // not found.
    EXPECT_EQ(context->FindLanDevice(&found, "aa-00-00-00-00-09"), 0);

    g_discoverResult = -7;
    // The failing run has nothing to deliver. If its output replaced the old results, the lookup
    // after it would come back empty.
    g_found.clear();
    EXPECT_EQ(context->DiscoverLanDevices(), -7);
    EXPECT_EQ(context->FindLanDevice(&found, "AA-00-00-00-00-09"), 1);

    // A device after an empty slot is not found.
    g_discoverResult = 0;
    g_found = {slot(0, "10.0.0.7", "AA-00-00-00-00-07", 7)};
    g_found.push_back(DiscoverResult{});
    g_found.back().iState = -1;
    g_found.push_back(slot(0, "10.0.0.8", "AA-00-00-00-00-08", 8));
    ASSERT_EQ(context->DiscoverLanDevices(), 0);
    EXPECT_EQ(context->FindLanDevice(&found, "AA-00-00-00-00-07"), 1);
    EXPECT_EQ(context->FindLanDevice(&found, "AA-00-00-00-00-08"), 0);
    // A successful discovery replaces the earlier results as a whole, so a device from the
    // previous run is gone.
    EXPECT_EQ(context->FindLanDevice(&found, "AA-00-00-00-00-09"), 0);
    context->SetDiscoverFunction(nullptr);
}

TEST_F(DeviceListContextTest, OutsideRegionDevicesAndTourGroups) {
    // Both lists start empty on first request; groups are found by id and cleared.
    auto context = open();
    KXArrayList<KXWZorvaDevice_s>* outside = context->GetNotInRegionDeviceList();
    ASSERT_NE(outside, nullptr);
    // The list is kept after the first request; later requests return the same one, so entries
    // added through one pointer are seen through the other.
    EXPECT_EQ(outside, context->GetNotInRegionDeviceList());
    EXPECT_EQ(outside->Count(), 0);
    KXArrayList<KXWZorvaTourGroup_s>* groups = context->GetTourGroupList();
    ASSERT_NE(groups, nullptr);
    // FindTourGroup has no lock argument, so the test holds the lock while it searches and fills
    // the list.
    context->LockTourGroups();
    EXPECT_EQ(context->FindTourGroup(3), nullptr);
    // The id 3 appears twice to show that a search returns the first match: position 0 for 3 and
    // position 1 for 5.
    for (int groupId : {3, 5, 3}) {
        auto* group = new KXWZorvaTourGroup_s();
        group->deviceGroupId = groupId;
        group->devices.Add(new KXWZorvaTourGroupDevice_s());
        groups->Add(group);
    }
    EXPECT_EQ(context->FindTourGroup(3), groups->Get(0));
    EXPECT_EQ(context->FindTourGroup(5), groups->Get(1));
    context->UnlockTourGroups();
    // With argument 1 the call takes the lock itself, so it comes after the unlock. The list
    // object stays and is just emptied, which keeps the pointer usable.
    EXPECT_EQ(context->ClearTourGroups(1), 0);
    EXPECT_EQ(groups->Count(), 0);
}

}  // namespace

namespace {

TEST_F(DeviceListContextTest, DeviceDetailsFillRecordersAndVideoPoints) {
    // A recorder's details give one channel per listed camera, numbered from the camera's
    // cached record; a video point's details give its channel and number the cached
    // recorder's channel of it.
    auto context = open();
    IPCDevice* cachedCamera = record("cam-b");
    // Only cam-b has a cached record. In the recorder's list its channel therefore becomes 6,
    // while cam-a, which has no record, gets 0.
    cachedCamera->SetChannelID(6);
    ASSERT_EQ(context->AddDeviceRecord("cam-b", cachedCamera, 1), 0);

    KXWZorvaDevice_s recorder{};
    std::strcpy(recorder.szDevId, "nvr-1");
    std::strcpy(recorder.szCategory, "NVR");
    std::strcpy(recorder.szDeviceName, "Recorder");
    std::strcpy(recorder.szIp, "10.0.0.20");
    std::strcpy(recorder.szParentId, "0");
    recorder.iStatus = 1;
    for (const char* camera : {"cam-a", "cam-b"}) {
        auto* entry = new KXWZorvaChannel_s();
        std::strcpy(entry->szDevId, camera);
        std::strcpy(entry->szDeviceName, camera);
        recorder.channels.Add(entry);
    }
    // Allocated on the heap because the cache takes it over further down.
    auto* working = new IPCDevice();
    working->SetCloudDeviceID("nvr-1");
    ASSERT_EQ(context->FillFromDeviceDetails(working, &recorder, 1), 0);
    EXPECT_EQ(working->GetType(), 1);
    EXPECT_STREQ(working->GetAlias(), "Recorder");
    EXPECT_STREQ(working->GetAddress(), "10.0.0.20");
    // The details contain no user name; the call fills this one in by itself.
    EXPECT_STREQ(working->GetUsername(), "admin");
    EXPECT_EQ(working->GetProtocolState(0), 1);
    ASSERT_EQ(working->GetChannelList()->Count(), 2);
    EXPECT_EQ(working->GetChannelList()->Get(0)->GetChannelNumber(), 0);
    EXPECT_EQ(working->GetChannelList()->Get(1)->GetChannelNumber(), 6);
    // The recorder has to be cached before the video point is filled, because that step looks up
    // the parent nvr-1 to number its channel.
    ASSERT_EQ(context->AddDeviceRecord("nvr-1", working, 1), 0);

    KXWZorvaDevice_s point{};
    std::strcpy(point.szDevId, "cam-a");
    std::strcpy(point.szCategory, "videoPoint");
    std::strcpy(point.szParentId, "nvr-1");
    std::strcpy(point.szProtocol, "onvif");
    // The details count channels from 1. The video point's own record gets 3 - 1 = 2, while the
    // recorder's channel entry keeps the 3 unchanged.
    point.iChannel = 3;
    point.iRemoved = 1;
    IPCDevice channel;
    channel.SetCloudDeviceID("cam-a");
    ASSERT_EQ(context->FillFromDeviceDetails(&channel, &point, 1), 0);
    EXPECT_EQ(channel.GetType(), 0);
    EXPECT_EQ(channel.GetChannelID(), 2);
    EXPECT_EQ(channel.GetRemoved(), 1);
    EXPECT_STREQ(channel.GetProtocol(), "onvif");
    // The status was left at zero when the details were created, so the state is 0 here, against 1
    // for the recorder with status 1.
    EXPECT_EQ(channel.GetProtocolState(0), 0);
    context->LockDevices();
    // The first channel is cam-a, which had number 0 after the recorder was filled. Filling the
    // video point changed it in the cached recorder, so it is read under lock 0.
    EXPECT_EQ(context->GetDevice("nvr-1", 0, 0)->GetChannelList()->Get(0)->GetChannelNumber(), 3);
    context->UnlockDevices();
    EXPECT_EQ(context->FillFromDeviceDetails(nullptr, &point, 1), -1);
}

}  // namespace
