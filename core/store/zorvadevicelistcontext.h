#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/server/kxwzorvarecords.h"
#include "core/discovery/discoverresult.h"
#include "records/ipcdevice.h"
#include "records/zorvaregiondevice.h"
#include "core/store/zorvadevicedao.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectregiontreedao.h"
#include "core/store/zorvaregion.h"
#include "core/store/zorvaregiontree.h"
#include "util/base/kxwmutex.h"
#include "util/container/kxarraylist.h"

struct KXNvram;

// The device cache holds this many records.
constexpr int ZORVA_DEVICE_CACHE_CAPACITY = 128;
// GetDeviceName's output holds this many bytes.
constexpr int ZORVA_DEVICE_NAME_SIZE = 128;

// How the context runs a LAN discovery: (result count out, 256 slots) -> 0 or negative.
typedef int (*ZorvaDiscoverFunction)(int* count, DiscoverResult* slots);

// The process-wide store of devices and of the current project's tree: the device cache (128
// records by cloud device id, least recently used evicted, kept in dev.db between runs), the
// tree with its device, region and project indexes, the last LAN discovery, the devices
// outside every region and the tour groups.
//
// Locks (non-recursive semaphores): 0 device cache, 1 tree, 2 LAN results, 3 devices outside
// regions, 4 tour groups. An operation with a `lock` argument takes its lock itself when it is
// non-zero; 0 means the caller holds it. Operations without one take what their comment says.
// Order: lock 2 before lock 0; lock 1 is never taken while lock 0 is held (the tree-first
// answers take lock 1, let it go, then take lock 0).
//
// Record lifetime: any insertion may evict (and free) the least recently used record, so a
// record's address is used only under lock 0; callers find by id and act or copy under it.
class ZorvaDeviceListContext {
public:
    // The five locks, the empty tree, the cache, 256 empty LAN slots; "just created" 1.
    ZorvaDeviceListContext();
    // Closes the stores and deletes everything it holds (the cached records included).
    ~ZorvaDeviceListContext();
    ZorvaDeviceListContext(const ZorvaDeviceListContext&) = delete;
    ZorvaDeviceListContext& operator=(const ZorvaDeviceListContext&) = delete;

    // ---- lifecycle and storage ----
    // Opens the key/value store, the device table and the tree tables on dev.db; upgrades the
    // tree tables once when "ProjectRegionTreeDAOVersion" is absent or 0 and stores 1. Always
    // 0: a store that fails logs its own error and leaves its operations failing.
    int Open(const char* path);
    int LoadDevices(int lock);
    // Waits until the device rows stored behind (each device as it is added) are written, for
    // a reader of the file on a connection of its own.
    void FlushDeviceStore();
    // Empties the device table, then writes the whole cache. 0 / -1.
    int SaveAllDevices(int lock);
    // Empties the device table and the stored cloud tree; "IfSaveProjectRegionTreeComplete" 0.
    int ClearStoredTree();
    // True while "just created" is 1 or the stored tree's completion flag is 0.
    bool NeedsTreeReload();
    void SetJustCreated(int flag);
    // Stores the indexed projects and regions (the caller holds lock 1); the completion flag
    // turns 1 only when every step succeeded. 0 / the OR of the failures.
    int SaveTree(int whole, int loadAll);
    int SaveProjectRegions(const char* projectId);

    // ---- device cache ----
    int LockDevices();
    int UnlockDevices();
    // Null for a null or empty id (no lock taken); with touch a found record becomes the most
    // recent.
    IPCDevice* GetDevice(const char* id, int lock, int touch);
    ZorvaDeviceCache* GetDeviceCache() { return cache_.get(); }
    // -1 for a null or empty id or a null record. A new id: the cache takes the record and it
    // is written to the device table. A cached id: nothing changes and the caller keeps its
    // record. 0.
    int AddDeviceRecord(const char* id, IPCDevice* record, int lock);
    // A new record from the tree entry, cached and written: 0; -1 when the id is cached already
    // (checked and inserted under one hold of lock 0) or the entry has no id.
    int AddDeviceFromRegionDevice(const ZorvaRegionDevice* entry, int lock);
    // Under lock 0: CopyTo from the cached record (touched). 0, or -6 when not cached.
    int CopyDevice(IPCDevice* destination, const char* id);
    // Under lock 0. 0, or -1 when not cached.
    int SetDeviceCallMode(const char* id, int mode);
    // Under lock 0: CallMode, or -1 when not cached.
    int GetAudioCapability(const char* id);
    // Under lock 0: 0 when not cached or CallMode 0; 2 when Aec is non-zero; else 1.
    int GetTalkMode(const char* id);

    // Fills a record from the management server's device details: identity, addresses,
    // versions, kind-0 reach state; a recorder gets one channel per listed camera (numbered by
    // that camera's cached record when cached), a video point its channel, and the cached
    // parent recorder's channel of this device gets its number. Under lock 0 (the record may be
    // a cached one only when the caller holds it and passes 0). 0, or -1 for a null argument.
    int FillFromDeviceDetails(IPCDevice* record, const KXWZorvaDevice_s* details, int lock);

    // ---- tree ----
    int LockTree();
    int UnlockTree();
    void SetCurrentProject(const char* id, const char* name);
    void SetCurrentRegion(const char* id, const char* name);
    // The tree; its leading project id text is the current project id.
    ZorvaRegionTree* GetCurrentProject() { return &tree_; }
    KXArrayList<ZorvaProject>* GetChildProjects() { return &childProjects_; }
    KXArrayList<ZorvaRegion>* GetRootRegions() { return &tree_.rootRegions; }
    // Each takes the node over only when it records it; for an id already indexed it returns 0
    // and the caller keeps its node.
    int AddProject(ZorvaProject* project, ZorvaProject* parent, int lock);
    int AddRegion(ZorvaRegion* region, ZorvaRegion* parent, int lock);
    int AddRegionToProject(ZorvaRegion* region, ZorvaProject* project, int lock);
    // -1 for a null entry or when the region refuses it (the caller keeps it then).
    int AddDevice(ZorvaRegionDevice* entry, ZorvaRegion* region, int lock);
    // Forget the id in the index; the node stays where it hangs. 0.
    int RemoveDevice(const char* id, int lock);
    int RemoveProject(const char* id, int lock);
    int RemoveRegion(const char* id, int lock);
    ZorvaRegionDevice* FindRegionDevice(const char* id, int lock);
    ZorvaRegion* FindRegion(const char* id, int lock);
    ZorvaProject* FindProject(const char* id, int lock);
    // Empties the list, then appends every id of the project index in index order (no lock).
    void ListProjectIDs(std::vector<std::string>* ids);
    // Deletes the child projects and root regions and empties the indexes; the current ids and
    // names stay (ClearTree) or are emptied too (ResetTree).
    int ClearTree(int lock);
    int ResetTree(int lock);
    int SelectRegionsByParent(KXArrayList<ZorvaRegion>* out, const char* parentId,
                              int32_t parentType, int loadAll);
    int SelectProjectsByParent(KXArrayList<ZorvaProject>* out, const char* parentId, int loadAll);
    // Read the stored node(s) of the id and append those not in `out` yet. The query's result.
    int LoadProjectFromDB(KXArrayList<ZorvaProject>* out, const char* projectId, int loadAll);
    int LoadRegionFromDB(KXArrayList<ZorvaRegion>* out, const char* regionId, int loadAll);

    // ---- answers that prefer the tree, then the cache ----
    int GetChannelID(const char* id);
    // `out` holds ZORVA_DEVICE_NAME_SIZE bytes. 0, or -1 when neither knows the id.
    int GetDeviceName(const char* id, char* out);
    // `out` holds ZORVA_TREE_ID_SIZE bytes and stays untouched when neither knows the id. -1
    // only for null arguments.
    int GetParentID(char* out, const char* id);
    int IsAuthEncrypt(const char* id);
    int IsMediaEncrypt(const char* id);
    int SetDeviceName(const char* id, const char* name);

    // ---- devices outside regions, tour groups ----
    KXArrayList<KXWZorvaDevice_s>* GetNotInRegionDeviceList();
    int LockNotInRegionDevices();
    int UnlockNotInRegionDevices();
    KXArrayList<KXWZorvaTourGroup_s>* GetTourGroupList();
    int LockTourGroups();
    int UnlockTourGroups();
    // The first group of the id, or null (the caller holds lock 4).
    KXWZorvaTourGroup_s* FindTourGroup(int32_t groupId);
    int ClearTourGroups(int lock);

    // ---- LAN results ----
    // Runs a discovery into fresh slots without any lock; on success copies them in under
    // lock 2. The discovery's result (a failure keeps the previous results).
    int DiscoverLanDevices();
    // The 256 slots (callers mark the "already added" flags under lock 2).
    DiscoverResult* GetLanDevices() { return lanSlots_.get(); }
    int LockLanDevices();
    int UnlockLanDevices();
    // Under lock 2: copies the slot whose MAC text equals `mac` (scanning up to the first empty
    // slot) into `out`. 1 found, 0 not.
    int FindLanDevice(DiscoverResult* out, const char* mac);
    // Under lock 2 then lock 0: sorts the slots (recorders first, then by IPv4 address) and
    // copies the in-use ones not added yet with a MAC into `out` (room for 256). The count.
    int GetNotAddedLanDevices(DiscoverResult* out);
    // The discovery to run; null brings back the default, the 5-second LAN search
    // (ZorvaDiscoverLanDevices).
    void SetDiscoverFunction(ZorvaDiscoverFunction discover);

private:
    class Hold;
    enum { kLockDevices, kLockTree, kLockLan, kLockNotInRegion, kLockTourGroups, kLockCount };

    // Inserts under a hold of lock 0 the caller made: 0 inserted, 1 already cached.
    int insertLocked(const std::string& id, IPCDevice* record);
    void clearTreeLocked();
    int setTreeComplete(int value);

    KXWMutex locks_[kLockCount] = {};
    ZorvaRegionTree tree_;
    KXArrayList<ZorvaProject> childProjects_;
    std::map<std::string, ZorvaProject*> projectIndex_;
    std::unique_ptr<ZorvaDeviceCache> cache_;
    std::unique_ptr<DiscoverResult[]> lanSlots_;
    std::unique_ptr<KXArrayList<KXWZorvaDevice_s>> notInRegion_;
    std::unique_ptr<ZorvaDeviceDAO> deviceDao_;
    std::unique_ptr<ZorvaProjectRegionTreeDAO> treeDao_;
    std::unique_ptr<KXNvram> store_;
    bool storeOpen_ = false;
    std::unique_ptr<KXArrayList<KXWZorvaTourGroup_s>> tourGroups_;
    std::atomic<int32_t> justCreated_{1};
    ZorvaDiscoverFunction discover_;
};
