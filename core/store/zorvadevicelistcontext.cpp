/*
 * Holds a client's device state in memory: the device cache, the tree of projects, regions and
 * devices, LAN discovery results, tour groups and devices outside regions. Open creates the
 * database objects that the load and save methods need. Saving the tree lowers a stored flag first
 * and raises it at the end, which lets NeedsTreeReload notice an interrupted save. The groups have
 * separate mutexes; a method's lock argument is 0 when the caller already holds the one concerned.
 * The tree's index maps point at nodes that parents own, so nodes are attached before they are
 * indexed and unindexed before they are freed.
 */
#include "core/store/zorvadevicelistcontext.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>
#include <utility>

#include "core/discovery/ipcdiscoverapi.h"
#include "util/store/kxnvram.h"

// Scoped lock that does nothing when take is 0, for callers already inside a pair such as
// LockDevices and UnlockDevices. It cannot be copied, since a copy would unlock the mutex a second
// time.
class ZorvaDeviceListContext::Hold {
public:
    Hold(KXWMutex* lock, int take) : lock_(take != 0 ? lock : nullptr) {
        if (lock_ != nullptr) {
            KXWMutexLock(lock_);
        }
    }
    ~Hold() {
        if (lock_ != nullptr) {
            KXWMutexUnlock(lock_);
        }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    KXWMutex* lock_;
};

namespace {

// Open calls Upgrade when the stored version is 0 or below, so raising this number alone does not
// upgrade a store that already holds 1.
constexpr int kTreeSchemaVersion = 1;

// Cuts the text to size - 1 characters and terminates it: "abcdef" into a field of 4 gives "abc",
// and null gives an empty field. size must be at least 1, or size - 1 wraps round. memmove allows
// the text to lie inside the field itself.
void copyText(char* field, size_t size, const char* text) {
    const size_t length = text == nullptr ? 0 : strnlen(text, size - 1);
    if (length > 0) {
        std::memmove(field, text, length);
    }
    field[length] = '\0';
}

std::string idText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

bool isEmpty(const char* id) {
    return id == nullptr || id[0] == '\0';
}

void emptySlots(DiscoverResult* slots) {
    std::memset(slots, 0, sizeof(DiscoverResult) * DISCOVER_RESULT_SLOTS);
    // Zeroed memory does not mark a free slot; readers test iState for -1.
    for (int i = 0; i < DISCOVER_RESULT_SLOTS; ++i) {
        slots[i].iState = -1;
    }
}

uint32_t ipv4Order(const DiscoverResult& slot) {
    char text[sizeof(slot.szIP) + 1] = {};
    std::memcpy(text, slot.szIP, sizeof(slot.szIP));
    return ntohl(inet_addr(text));
}

// Moves the nodes of `read` whose id `out` lacks to the end of `out`, in order; the others
// stay in `read` (and go with it).
template <typename Node, typename IdOf>
void appendNew(KXArrayList<Node>* out, KXArrayList<Node>* read, IdOf idOf) {
    // With read holding A, B, C and out holding B, A and C move to out, B slides to index 0 and
    // kept ends at 1. kept never passes i, so no unread item is overwritten. An id that read holds
    // twice moves once, because the second node already finds the first in out. Null items count
    // as known and stay.
    int32_t kept = 0;
    for (int32_t i = 0; i < read->count; ++i) {
        Node* node = read->items[i];
        bool known = node == nullptr;
        for (int32_t k = 0; k < out->count && !known; ++k) {
            const Node* have = out->Get(k);
            known = have != nullptr && std::strcmp(idOf(have), idOf(node)) == 0;
        }
        if (known) {
            read->items[kept++] = node;
        } else if (out->Insert(-1, node) != 0) {
            delete node;
        }
    }
    // The slots behind the kept nodes still point at nodes that out now owns or that were deleted;
    // clearing them stops read from freeing those again.
    for (int32_t i = kept; i < read->count; ++i) {
        read->items[i] = nullptr;
    }
    read->count = kept;
}

}  // namespace

ZorvaDeviceListContext::ZorvaDeviceListContext()
    : cache_(new ZorvaDeviceCache(ZORVA_DEVICE_CACHE_CAPACITY)),
      lanSlots_(new DiscoverResult[DISCOVER_RESULT_SLOTS]),
      discover_(&ZorvaDiscoverLanDevices) {
    for (KXWMutex& lock : locks_) {
        KXWMutexCreate(&lock);
    }
    cache_->map.max_load_factor(1.0f);
    cache_->map.rehash(8);
    emptySlots(lanSlots_.get());
}

ZorvaDeviceListContext::~ZorvaDeviceListContext() {
    // The mutexes go first and the rest is torn down without locking, so no other thread may still
    // be using the object.
    for (KXWMutex& lock : locks_) {
        KXWMutexDestroy(&lock);
    }
    lanSlots_.reset();
    notInRegion_.reset();
    if (deviceDao_) {
        deviceDao_->Close();
    }
    if (treeDao_) {
        treeDao_->Close();
    }
    if (store_) {
        if (storeOpen_) {
            KXNvramClose(store_.get());
        }
        KXNvramDestroy(store_.get());
    }
    tourGroups_.reset();
    cache_.reset();
    clearTreeLocked();
}

// ---- lifecycle and storage ----

int ZorvaDeviceListContext::Open(const char* path) {
    // A null path opens nothing and still returns 0, as does a failure further down. Open can be
    // called again: it creates what is absent and retries a key-value store that did not open, but
    // it does not reopen a DAO object that exists.
    if (path == nullptr) {
        return 0;
    }
    if (!store_) {
        store_.reset(new (std::nothrow) KXNvram());
        if (store_) {
            KXNvramReset(store_.get());
        }
    }
    if (store_ && !storeOpen_) {
        storeOpen_ = KXNvramOpen(store_.get(), path) == 0;
    }
    // 0 stands for no recorded version or no open store, -1 for a version that exists but cannot
    // be read. Both lead to Upgrade below, so it also runs on tables that may be current when the
    // store fails to open.
    int32_t version = 0;
    if (storeOpen_ && KXNvramExists(store_.get(), ZORVA_PROJECT_REGION_TREE_DAO_VERSION_KEY) > 0 &&
        KXNvramGetInt(store_.get(), &version, ZORVA_PROJECT_REGION_TREE_DAO_VERSION_KEY) != 0) {
        version = -1;
    }
    if (!deviceDao_) {
        deviceDao_.reset(new (std::nothrow) ZorvaDeviceDAO());
        if (deviceDao_) {
            deviceDao_->Open(path);
        }
    }
    if (!treeDao_) {
        treeDao_.reset(new (std::nothrow) ZorvaProjectRegionTreeDAO());
        if (treeDao_ && treeDao_->CreateTables(path, 0) == 0 && version <= 0) {
            treeDao_->Upgrade(version, kTreeSchemaVersion);
            if (storeOpen_) {
                KXNvramSetInt(store_.get(), kTreeSchemaVersion,
                              ZORVA_PROJECT_REGION_TREE_DAO_VERSION_KEY);
            }
        }
    }
    return 0;
}

int ZorvaDeviceListContext::LoadDevices(int lock) {
    if (!deviceDao_) {
        return -1;
    }
    Hold hold(&locks_[kLockDevices], lock);
    return deviceDao_->SelectAll(cache_.get());
}

void ZorvaDeviceListContext::FlushDeviceStore() {
    if (deviceDao_) {
        deviceDao_->DrainWrites();
    }
}

int ZorvaDeviceListContext::SaveAllDevices(int lock) {
    if (!deviceDao_) {
        return -1;
    }
    Hold hold(&locks_[kLockDevices], lock);
    // ReplaceAll writes the cached devices and removes nothing, so without this step devices that
    // have left the cache would keep their rows. A failed delete does not stop the write; OR-ing
    // the results keeps the failure.
    int result = deviceDao_->DeleteAll();
    result |= deviceDao_->ReplaceAll(cache_.get());
    return result;
}

int ZorvaDeviceListContext::ClearStoredTree() {
    // Device rows are deleted along with the tree. A DAO that was not created adds -1 without
    // stopping the other steps, and the lowered flag makes NeedsTreeReload ask for a reload.
    int result = deviceDao_ ? deviceDao_->DeleteAll() : -1;
    result |= treeDao_ ? treeDao_->Clear(0) : -1;
    result |= setTreeComplete(0);
    return result;
}

// Without an open store this gives -1, so SaveTree and SaveProjectRegions then report failure even
// if their rows were written.
int ZorvaDeviceListContext::setTreeComplete(int value) {
    if (!storeOpen_) {
        return -1;
    }
    return KXNvramSetInt(store_.get(), value, ZORVA_SAVE_PROJECT_REGION_TREE_COMPLETE_KEY) == 0
               ? 0
               : -1;
}

bool ZorvaDeviceListContext::NeedsTreeReload() {
    if (justCreated_.load() == 1) {
        return true;
    }
    // An absent or unreadable flag counts as a finished save; only a stored 0 asks for a
    // reload.
    int32_t complete = 1;
    if (storeOpen_) {
        int32_t stored = 1;
        if (KXNvramGetInt(store_.get(), &stored, ZORVA_SAVE_PROJECT_REGION_TREE_COMPLETE_KEY) ==
            0) {
            complete = stored;
        }
    }
    return complete == 0;
}

void ZorvaDeviceListContext::SetJustCreated(int flag) {
    justCreated_.store(flag != 0 ? 1 : 0);
}

int ZorvaDeviceListContext::SaveTree(int whole, int loadAll) {
    justCreated_.store(0);
    // The flag goes to 0 before any table changes and back to 1 only after each step has returned
    // 0. If the process ends in between, or a step fails, the stored 0 remains and NeedsTreeReload
    // answers true on the next run.
    int result = setTreeComplete(0);
    if (!treeDao_) {
        return -1;
    }
    if (whole != 0) {
        result |= treeDao_->Clear(0);
    } else {
        result |= treeDao_->DeleteTree(tree_.projectId, 1, loadAll);
    }
    std::vector<const ZorvaProject*> projects;
    projects.reserve(projectIndex_.size());
    // The maps are read without taking the tree lock; the caller has to hold it if other threads
    // can change the tree. The vectors borrow the nodes.
    for (const auto& entry : projectIndex_) {
        projects.push_back(entry.second);
    }
    result |=
        treeDao_->SaveProjects(projects.data(), static_cast<int32_t>(projects.size()), 0, loadAll);
    std::vector<const ZorvaRegion*> regions;
    regions.reserve(tree_.regionMap.size());
    for (const auto& entry : tree_.regionMap) {
        regions.push_back(entry.second);
    }
    result |= treeDao_->SaveRegions(regions.data(), static_cast<int32_t>(regions.size()), loadAll);
    if (result != 0) {
        return result;
    }
    return setTreeComplete(1);
}

int ZorvaDeviceListContext::SaveProjectRegions(const char* projectId) {
    justCreated_.store(0);
    int result = setTreeComplete(0);
    if (!treeDao_ || projectId == nullptr) {
        return -1;
    }
    // This deletes the rows of projectId, while the code below writes each indexed region and puts
    // the roots under tree_.projectId. Pass the current project's id, so that the rows removed are
    // the ones being replaced.
    result |= treeDao_->DeleteTree(projectId, 0, 0);
    std::vector<const ZorvaRegion*> regions;
    regions.reserve(tree_.regionMap.size());
    for (const auto& entry : tree_.regionMap) {
        regions.push_back(entry.second);
    }
    // The root regions hang under no node in memory: they are the current project's, and are
    // stored under it so that the project's stored tree can be found and replaced whole.
    const std::string current(tree_.projectId, strnlen(tree_.projectId, sizeof(tree_.projectId)));
    result |= treeDao_->SaveRegions(regions.data(), static_cast<int32_t>(regions.size()), 0,
                                    current.c_str());
    if (result != 0) {
        return result;
    }
    return setTreeComplete(1);
}

// ---- device cache ----

int ZorvaDeviceListContext::LockDevices() {
    return KXWMutexLock(&locks_[kLockDevices]);
}

// A non-zero result of KXWMutexUnlock becomes 0 and zero becomes -1, as in the other Unlock
// methods; the Lock methods pass their result on unchanged.
int ZorvaDeviceListContext::UnlockDevices() {
    return KXWMutexUnlock(&locks_[kLockDevices]) != 0 ? 0 : -1;
}

// The cache keeps ownership of the returned record, and another thread may evict it once the lock
// is released. To go on using it, hold LockDevices and pass lock as 0, or take a copy with
// CopyDevice.
IPCDevice* ZorvaDeviceListContext::GetDevice(const char* id, int lock, int touch) {
    if (isEmpty(id)) {
        return nullptr;
    }
    Hold hold(&locks_[kLockDevices], lock);
    return cache_->Get(id, touch != 0);
}

// Needs the device lock held. 0 means the cache has taken the record; 1 (the id is already cached)
// and -1 (the cache refused it) leave it with the caller. The result of queueing the row is not
// reported, so a device can be cached without being stored.
int ZorvaDeviceListContext::insertLocked(const std::string& id, IPCDevice* record) {
    if (cache_->Get(id, false) != nullptr) {
        return 1;
    }
    if (cache_->Put(id, record) != 0) {
        return -1;
    }
    if (deviceDao_) {
        deviceDao_->Replace(record);
    }
    return 0;
}

int ZorvaDeviceListContext::AddDeviceRecord(const char* id, IPCDevice* record, int lock) {
    if (isEmpty(id) || record == nullptr) {
        return -1;
    }
    Hold hold(&locks_[kLockDevices], lock);
    // An id that is already cached also gives 0, and then the cache keeps its earlier record and
    // does not take this one.
    return insertLocked(id, record) < 0 ? -1 : 0;
}

int ZorvaDeviceListContext::AddDeviceFromRegionDevice(const ZorvaRegionDevice* entry, int lock) {
    if (entry == nullptr || entry->pcDeviceID[0] == '\0') {
        return -1;
    }
    const std::string id = idText(entry->pcDeviceID, sizeof(entry->pcDeviceID));
    // The check and the insertion share one hold of the lock: two threads adding the same id
    // insert it once.
    Hold hold(&locks_[kLockDevices], lock);
    if (cache_->Get(id, false) != nullptr) {
        return -1;
    }
    auto* record = new (std::nothrow) IPCDevice();
    if (record == nullptr) {
        return -1;
    }
    record->FillFromRegionDevice(entry);
    const int rc = insertLocked(id, record);
    // Any non-zero result means the cache did not take the record, so it is still owned here.
    if (rc != 0) {
        delete record;
        return -1;
    }
    return 0;
}

int ZorvaDeviceListContext::CopyDevice(IPCDevice* destination, const char* id) {
    if (destination == nullptr || isEmpty(id)) {
        return -6;
    }
    // The copy is made under the lock, so the caller gets a record that later changes or eviction
    // do not touch.
    Hold hold(&locks_[kLockDevices], 1);
    const IPCDevice* source = cache_->Get(id, true);
    if (source == nullptr) {
        return -6;
    }
    IPCDevice::CopyTo(source, destination);
    return 0;
}

int ZorvaDeviceListContext::SetDeviceCallMode(const char* id, int mode) {
    if (isEmpty(id)) {
        return -1;
    }
    Hold hold(&locks_[kLockDevices], 1);
    IPCDevice* device = cache_->Get(id, false);
    if (device == nullptr) {
        return -1;
    }
    device->SetCallMode(mode);
    return 0;
}

// The answer is the device's call mode, as SetDeviceCallMode sets it, with -1 for a device that is
// not cached.
int ZorvaDeviceListContext::GetAudioCapability(const char* id) {
    if (isEmpty(id)) {
        return -1;
    }
    Hold hold(&locks_[kLockDevices], 1);
    const IPCDevice* device = cache_->Get(id, false);
    return device == nullptr ? -1 : device->GetCallMode();
}

// 0 covers both an uncached device and a CallMode of 0. Otherwise AudioConfig.Aec decides:
// CallMode 1 gives 2 when it is set and 1 when it is not.
int ZorvaDeviceListContext::GetTalkMode(const char* id) {
    if (isEmpty(id)) {
        return 0;
    }
    Hold hold(&locks_[kLockDevices], 1);
    const IPCDevice* device = cache_->Get(id, false);
    if (device == nullptr || device->CallMode == 0) {
        return 0;
    }
    return device->AudioConfig.Aec != 0 ? 2 : 1;
}

int ZorvaDeviceListContext::FillFromDeviceDetails(IPCDevice* record,
                                                  const KXWZorvaDevice_s* details, int lock) {
    if (record == nullptr || details == nullptr) {
        return -1;
    }
    record->SetAlias(details->szDeviceName);
    record->SetDeviceKind(details->szDeviceType);
    record->SetModel(details->szDeviceModel);
    record->SetParentID(details->szParentId);
    record->SetProjectID(details->szProjectId);
    record->SetRegionID(details->szRegionId);
    record->SetMac(details->szMac);
    record->SetAddress(details->szIp);
    record->SetFirmwareVersion(details->szFirmVersion);
    record->SetHardwareVersion(details->szHardVersion);
    record->SetUsername("admin");
    record->SetProtocolState(details->iStatus == 1 ? 1 : 0, 0);
    record->SetPassword(details->szPassword);
    // The lock covers the cache lookups below, not the setters above. For a record that is already
    // in the cache, hold the lock before calling and pass 0.
    Hold hold(&locks_[kLockDevices], lock);
    if (KXWZorvaIsRecorderCategory(details->szCategory) != 0) {
        record->SetType(1);
        IPCChannelList* channels = record->GetChannelList();
        // The list is rebuilt from the details, so filling the same record again does not pile up
        // channels.
        channels->Clear();
        for (int32_t i = 0; i < details->channels.count; ++i) {
            const KXWZorvaChannel_s* entry = details->channels.Get(i);
            auto* channel = entry != nullptr ? new (std::nothrow) IPCChannel() : nullptr;
            if (channel == nullptr) {
                continue;
            }
            channel->SetDeviceID(entry->szDevId);
            channel->SetName(entry->szDeviceName);
            const std::string channelId = idText(entry->szDevId, sizeof(entry->szDevId));
            // The number comes from the channel's own device if that is cached; otherwise the new
            // channel keeps its initial one.
            if (const IPCDevice* cached =
                    channelId.empty() ? nullptr : cache_->Get(channelId, false)) {
                channel->SetChannelNumber(cached->GetChannelID());
            }
            if (channels->Add(channel) != 0) {
                delete channel;
            }
        }
    } else if (KXWZorvaIsVideoPointCategory(details->szCategory) != 0) {
        record->SetType(0);
        // One less than the number in the details: iChannel 3 is stored as 2.
        record->SetChannelID(details->iChannel - 1);
        record->SetRemoved(details->iRemoved);
        record->SetProtocol(details->szProtocol);
        const std::string parentId = idText(details->szParentId, sizeof(details->szParentId));
        IPCDevice* parent = parentId.empty() ? nullptr : cache_->Get(parentId, false);
        // A record may name itself as its parent, which this test leaves out. For a cached parent,
        // the channels that carry this device's id get its number, so a recorder filled before its
        // video points is completed afterwards.
        if (parent != nullptr && parent != record) {
            IPCChannelList* channels = parent->GetChannelList();
            for (int32_t i = 0; i < channels->count; ++i) {
                IPCChannel* channel = channels->Get(i);
                if (channel != nullptr &&
                    std::strncmp(channel->GetDeviceID(), record->GetCloudDeviceID(), IPC_ID_SIZE) ==
                        0) {
                    channel->SetChannelNumber(details->iChannel);
                }
            }
        }
    }
    return 0;
}

// ---- tree ----

int ZorvaDeviceListContext::LockTree() {
    return KXWMutexLock(&locks_[kLockTree]);
}

int ZorvaDeviceListContext::UnlockTree() {
    return KXWMutexUnlock(&locks_[kLockTree]) != 0 ? 0 : -1;
}

void ZorvaDeviceListContext::SetCurrentProject(const char* id, const char* name) {
    copyText(tree_.projectId, sizeof(tree_.projectId), id);
    copyText(tree_.projectName, sizeof(tree_.projectName), name);
}

void ZorvaDeviceListContext::SetCurrentRegion(const char* id, const char* name) {
    copyText(tree_.regionId, sizeof(tree_.regionId), id);
    copyText(tree_.regionName, sizeof(tree_.regionName), name);
}

// 0 means added or already known; for a known id the new node is not attached and stays the
// caller's. Without a parent the project goes to the top level. Indexing comes last, so a refused
// node leaves no pointer in projectIndex_.
int ZorvaDeviceListContext::AddProject(ZorvaProject* project, ZorvaProject* parent, int lock) {
    if (project == nullptr) {
        return -1;
    }
    Hold hold(&locks_[kLockTree], lock);
    const std::string id = idText(project->ProjectID, sizeof(project->ProjectID));
    if (projectIndex_.count(id) != 0) {
        return 0;
    }
    const int rc =
        parent != nullptr ? parent->AddChild(project) : childProjects_.Insert(-1, project);
    if (rc != 0) {
        return -1;
    }
    projectIndex_[id] = project;
    return 0;
}

int ZorvaDeviceListContext::AddRegion(ZorvaRegion* region, ZorvaRegion* parent, int lock) {
    if (region == nullptr) {
        return -1;
    }
    Hold hold(&locks_[kLockTree], lock);
    const std::string id = idText(region->RegionID, sizeof(region->RegionID));
    // Regions without an id skip the duplicate test: two of them are both attached to their owner,
    // while regionMap holds the second one under the empty key. The save methods walk that map and
    // so see just that one.
    if (!id.empty() && tree_.regionMap.count(id) != 0) {
        return 0;
    }
    const int rc =
        parent != nullptr ? parent->AddChild(region) : tree_.rootRegions.Insert(-1, region);
    if (rc != 0) {
        return -1;
    }
    tree_.regionMap[id] = region;
    return 0;
}

int ZorvaDeviceListContext::AddRegionToProject(ZorvaRegion* region, ZorvaProject* project,
                                               int lock) {
    if (region == nullptr || project == nullptr) {
        return -1;
    }
    Hold hold(&locks_[kLockTree], lock);
    const std::string id = idText(region->RegionID, sizeof(region->RegionID));
    if (!id.empty() && tree_.regionMap.count(id) != 0) {
        return 0;
    }
    if (project->AddChild(region) != 0) {
        return -1;
    }
    tree_.regionMap[id] = region;
    return 0;
}

// With a null region the entry is indexed without an owner. The caller then keeps it alive for as
// long as the index has it, and calls RemoveDevice before freeing it.
int ZorvaDeviceListContext::AddDevice(ZorvaRegionDevice* entry, ZorvaRegion* region, int lock) {
    if (entry == nullptr) {
        return -1;
    }
    Hold hold(&locks_[kLockTree], lock);
    const std::string id = idText(entry->pcDeviceID, sizeof(entry->pcDeviceID));
    if (!id.empty() && tree_.deviceMap.count(id) != 0) {
        return 0;
    }
    // An entry the region refuses stays the caller's and is not indexed: the index must never
    // point at an entry that nothing owns.
    if (region != nullptr && region->AddDevice(entry) != 0) {
        return -1;
    }
    tree_.deviceMap[id] = entry;
    return 0;
}

// Drops the index entry and nothing else: the node stays in its region, which still owns it.
// RemoveProject and RemoveRegion work the same way and leave the entries of nodes below in place.
// An unknown id also gives 0.
int ZorvaDeviceListContext::RemoveDevice(const char* id, int lock) {
    if (isEmpty(id)) {
        return 0;
    }
    Hold hold(&locks_[kLockTree], lock);
    tree_.deviceMap.erase(id);
    return 0;
}

int ZorvaDeviceListContext::RemoveProject(const char* id, int lock) {
    if (isEmpty(id)) {
        return 0;
    }
    Hold hold(&locks_[kLockTree], lock);
    projectIndex_.erase(id);
    return 0;
}

int ZorvaDeviceListContext::RemoveRegion(const char* id, int lock) {
    if (isEmpty(id)) {
        return 0;
    }
    Hold hold(&locks_[kLockTree], lock);
    tree_.regionMap.erase(id);
    return 0;
}

ZorvaRegionDevice* ZorvaDeviceListContext::FindRegionDevice(const char* id, int lock) {
    if (isEmpty(id)) {
        return nullptr;
    }
    Hold hold(&locks_[kLockTree], lock);
    return tree_.FindDevice(id);
}

ZorvaRegion* ZorvaDeviceListContext::FindRegion(const char* id, int lock) {
    if (isEmpty(id)) {
        return nullptr;
    }
    Hold hold(&locks_[kLockTree], lock);
    return tree_.FindRegion(id);
}

// An empty id is looked up rather than refused, since AddProject can index a project under one.
ZorvaProject* ZorvaDeviceListContext::FindProject(const char* id, int lock) {
    if (id == nullptr) {
        return nullptr;
    }
    Hold hold(&locks_[kLockTree], lock);
    auto found = projectIndex_.find(id);
    return found == projectIndex_.end() ? nullptr : found->second;
}

void ZorvaDeviceListContext::ListProjectIDs(std::vector<std::string>* ids) {
    if (ids == nullptr) {
        return;
    }
    // Read without the lock, so hold LockTree around the call if other threads change the tree.
    ids->clear();
    for (const auto& entry : projectIndex_) {
        ids->push_back(entry.first);
    }
}

void ZorvaDeviceListContext::clearTreeLocked() {
    // The indexes are emptied before the lists that own the nodes, so that they never point at
    // freed memory. The current project and region stay set; ResetTree clears those too.
    projectIndex_.clear();
    tree_.deviceMap.clear();
    tree_.regionMap.clear();
    childProjects_.Clear();
    tree_.rootRegions.Clear();
}

int ZorvaDeviceListContext::ClearTree(int lock) {
    Hold hold(&locks_[kLockTree], lock);
    clearTreeLocked();
    return 0;
}

int ZorvaDeviceListContext::ResetTree(int lock) {
    Hold hold(&locks_[kLockTree], lock);
    // Tree and current ids are cleared under one hold, so a reader that locks the tree does not
    // find it empty with the old ids still set.
    clearTreeLocked();
    tree_.projectId[0] = '\0';
    tree_.projectName[0] = '\0';
    tree_.regionId[0] = '\0';
    tree_.regionName[0] = '\0';
    return 0;
}

int ZorvaDeviceListContext::SelectRegionsByParent(KXArrayList<ZorvaRegion>* out,
                                                  const char* parentId, int32_t parentType,
                                                  int loadAll) {
    return treeDao_ ? treeDao_->SelectRegionsByParent(out, parentId, parentType, loadAll) : -1;
}

int ZorvaDeviceListContext::SelectProjectsByParent(KXArrayList<ZorvaProject>* out,
                                                   const char* parentId, int loadAll) {
    return treeDao_ ? treeDao_->SelectProjectsByParent(out, parentId, 0, loadAll) : -1;
}

int ZorvaDeviceListContext::LoadProjectFromDB(KXArrayList<ZorvaProject>* out, const char* projectId,
                                              int loadAll) {
    if (!treeDao_ || out == nullptr) {
        return -1;
    }
    // Rows are read into a separate list so that projects already in out are not added twice. What
    // was read is merged whatever rc says, and duplicates are freed with the list on return.
    // LoadRegionFromDB does the same for regions.
    KXArrayList<ZorvaProject> read;
    const int rc = treeDao_->SelectProjectByID(&read, projectId, 0, loadAll);
    appendNew(out, &read, [](const ZorvaProject* p) { return p->ProjectID; });
    return rc;
}

int ZorvaDeviceListContext::LoadRegionFromDB(KXArrayList<ZorvaRegion>* out, const char* regionId,
                                             int loadAll) {
    if (!treeDao_ || out == nullptr) {
        return -1;
    }
    KXArrayList<ZorvaRegion> read;
    const int rc = treeDao_->SelectRegionByID(&read, regionId, loadAll);
    appendNew(out, &read, [](const ZorvaRegion* r) { return r->RegionID; });
    return rc;
}

// ---- answers that prefer the tree ----

int ZorvaDeviceListContext::GetChannelID(const char* id) {
    if (isEmpty(id)) {
        return 0;
    }
    {
        // The inner scope releases the tree lock before the device lock is taken, here and in the
        // methods below, so the two are not held together and need no order between them.
        Hold tree(&locks_[kLockTree], 1);
        if (const ZorvaRegionDevice* entry = tree_.FindDevice(id)) {
            return entry->iChannelID;
        }
    }
    Hold devices(&locks_[kLockDevices], 1);
    const IPCDevice* device = cache_->Get(id, false);
    // 0 is also the answer for an unknown device, so it cannot be told from channel 0.
    return device != nullptr ? device->ChannelID : 0;
}

// out needs room for ZORVA_DEVICE_NAME_SIZE bytes and is not written when the result is -1.
int ZorvaDeviceListContext::GetDeviceName(const char* id, char* out) {
    if (id == nullptr || out == nullptr) {
        return -1;
    }
    {
        Hold tree(&locks_[kLockTree], 1);
        if (const ZorvaRegionDevice* entry = tree_.FindDevice(id)) {
            copyText(out, ZORVA_DEVICE_NAME_SIZE, entry->pcDeviceName);
            return 0;
        }
    }
    Hold devices(&locks_[kLockDevices], 1);
    const IPCDevice* device = id[0] != '\0' ? cache_->Get(id, false) : nullptr;
    if (device == nullptr) {
        return -1;
    }
    copyText(out, ZORVA_DEVICE_NAME_SIZE, device->Alias);
    return 0;
}

int ZorvaDeviceListContext::GetParentID(char* out, const char* id) {
    if (id == nullptr || out == nullptr) {
        return -1;
    }
    {
        Hold tree(&locks_[kLockTree], 1);
        if (const ZorvaRegionDevice* entry = tree_.FindDevice(id)) {
            copyText(out, ZORVA_TREE_ID_SIZE, entry->pcParentID);
            return 0;
        }
    }
    Hold devices(&locks_[kLockDevices], 1);
    // For a device in neither place the result is still 0 and out is left as it was, so the caller
    // should set it beforehand. It needs ZORVA_TREE_ID_SIZE bytes.
    if (const IPCDevice* device = id[0] != '\0' ? cache_->Get(id, false) : nullptr) {
        copyText(out, ZORVA_TREE_ID_SIZE, device->ParentID);
    }
    return 0;
}

int ZorvaDeviceListContext::IsAuthEncrypt(const char* id) {
    if (isEmpty(id)) {
        return 0;
    }
    {
        Hold tree(&locks_[kLockTree], 1);
        // The tree's value is final even when it is 0; the cache is asked just when the tree has
        // no entry.
        if (const ZorvaRegionDevice* entry = tree_.FindDevice(id)) {
            return entry->bAuthEncrypt;
        }
    }
    Hold devices(&locks_[kLockDevices], 1);
    const IPCDevice* device = cache_->Get(id, false);
    return device != nullptr ? device->GetAuthEncrypt() : 0;
}

int ZorvaDeviceListContext::IsMediaEncrypt(const char* id) {
    if (isEmpty(id)) {
        return 0;
    }
    {
        Hold tree(&locks_[kLockTree], 1);
        if (const ZorvaRegionDevice* entry = tree_.FindDevice(id)) {
            return entry->bMediaEncrypt;
        }
    }
    Hold devices(&locks_[kLockDevices], 1);
    const IPCDevice* device = cache_->Get(id, false);
    return device != nullptr ? device->GetMediaEncryptSupport() : 0;
}

int ZorvaDeviceListContext::SetDeviceName(const char* id, const char* name) {
    if (id == nullptr || name == nullptr) {
        return -1;
    }
    // Both copies of the name are updated, and one found copy is enough for 0. The locks are taken
    // in turn, so a reader in between can see the new name in the tree and the old one in the
    // cache. Nothing is written to the database here.
    bool written = false;
    {
        Hold tree(&locks_[kLockTree], 1);
        if (ZorvaRegionDevice* entry = tree_.FindDevice(id)) {
            copyText(entry->pcDeviceName, sizeof(entry->pcDeviceName), name);
            written = true;
        }
    }
    if (id[0] != '\0') {
        Hold devices(&locks_[kLockDevices], 1);
        if (IPCDevice* device = cache_->Get(id, false)) {
            device->SetAlias(name);
            written = true;
        }
    }
    return written ? 0 : -1;
}

// ---- devices outside regions, tour groups ----

KXArrayList<KXWZorvaDevice_s>* ZorvaDeviceListContext::GetNotInRegionDeviceList() {
    // Created on first use without a lock; take LockNotInRegionDevices before the call if threads
    // share the list. It is null when the allocation fails. GetTourGroupList follows the same
    // pattern with LockTourGroups.
    if (!notInRegion_) {
        notInRegion_.reset(new (std::nothrow) KXArrayList<KXWZorvaDevice_s>());
    }
    return notInRegion_.get();
}

int ZorvaDeviceListContext::LockNotInRegionDevices() {
    return KXWMutexLock(&locks_[kLockNotInRegion]);
}

int ZorvaDeviceListContext::UnlockNotInRegionDevices() {
    return KXWMutexUnlock(&locks_[kLockNotInRegion]) != 0 ? 0 : -1;
}

KXArrayList<KXWZorvaTourGroup_s>* ZorvaDeviceListContext::GetTourGroupList() {
    if (!tourGroups_) {
        tourGroups_.reset(new (std::nothrow) KXArrayList<KXWZorvaTourGroup_s>());
    }
    return tourGroups_.get();
}

int ZorvaDeviceListContext::LockTourGroups() {
    return KXWMutexLock(&locks_[kLockTourGroups]);
}

int ZorvaDeviceListContext::UnlockTourGroups() {
    return KXWMutexUnlock(&locks_[kLockTourGroups]) != 0 ? 0 : -1;
}

// Takes no lock: hold LockTourGroups for the call and for as long as the group is used, because
// ClearTourGroups empties the list.
KXWZorvaTourGroup_s* ZorvaDeviceListContext::FindTourGroup(int32_t groupId) {
    if (!tourGroups_) {
        return nullptr;
    }
    for (int32_t i = 0; i < tourGroups_->count; ++i) {
        KXWZorvaTourGroup_s* group = tourGroups_->Get(i);
        if (group != nullptr && group->deviceGroupId == groupId) {
            return group;
        }
    }
    return nullptr;
}

int ZorvaDeviceListContext::ClearTourGroups(int lock) {
    Hold hold(&locks_[kLockTourGroups], lock);
    if (tourGroups_) {
        tourGroups_->Clear();
    }
    return 0;
}

// ---- LAN results ----

void ZorvaDeviceListContext::SetDiscoverFunction(ZorvaDiscoverFunction discover) {
    // Null brings back the built-in discovery. No lock guards the pointer, so set it while no
    // discovery is running.
    discover_ = discover != nullptr ? discover : &ZorvaDiscoverLanDevices;
}

int ZorvaDeviceListContext::LockLanDevices() {
    return KXWMutexLock(&locks_[kLockLan]);
}

int ZorvaDeviceListContext::UnlockLanDevices() {
    return KXWMutexUnlock(&locks_[kLockLan]) != 0 ? 0 : -1;
}

int ZorvaDeviceListContext::DiscoverLanDevices() {
    // Adapters are probed without any lock held, so readers of the previous results are not
    // blocked meanwhile.
    std::unique_ptr<DiscoverResult[]> fresh(new (std::nothrow)
                                                DiscoverResult[DISCOVER_RESULT_SLOTS]);
    if (!fresh) {
        return -1;
    }
    // Slots that the discovery does not fill have to read as free, because iState, not count,
    // decides below what is taken over.
    emptySlots(fresh.get());
    int count = 0;
    const int rc = discover_(&count, fresh.get());
    // A failed discovery leaves the earlier results in place.
    if (rc != 0) {
        return rc;
    }
    Hold hold(&locks_[kLockLan], 1);
    for (int i = 0; i < DISCOVER_RESULT_SLOTS; ++i) {
        if (fresh[i].iState == -1) {
            lanSlots_[i] = DiscoverResult();
            lanSlots_[i].iState = -1;
        } else {
            lanSlots_[i] = fresh[i];
        }
    }
    return rc;
}

int ZorvaDeviceListContext::FindLanDevice(DiscoverResult* out, const char* mac) {
    if (out == nullptr || mac == nullptr) {
        return 0;
    }
    Hold hold(&locks_[kLockLan], 1);
    for (int i = 0; i < DISCOVER_RESULT_SLOTS; ++i) {
        const DiscoverResult& slot = lanSlots_[i];
        // The search ends at the first free slot, so it relies on results being packed from the
        // front. Sorting in GetNotAddedLanDevices keeps this true, as it swaps used slots with
        // each other and passes over free ones.
        if (slot.iState == -1) {
            break;
        }
        // strcmp runs once a terminator is known to lie inside the field. The match is exact,
        // including letter case.
        if (strnlen(slot.szMac, sizeof(slot.szMac)) < sizeof(slot.szMac) &&
            std::strcmp(slot.szMac, mac) == 0) {
            *out = slot;
            return 1;
        }
    }
    return 0;
}

// Selection sort over the stored slots, higher iDeviceType first and lower address first within a
// type: (1, .5), (2, .9), (1, .2) becomes (2, .9), (1, .2), (1, .5). The new order stays in
// lanSlots_. out needs room for DISCOVER_RESULT_SLOTS entries, as each slot may qualify.
int ZorvaDeviceListContext::GetNotAddedLanDevices(DiscoverResult* out) {
    if (out == nullptr) {
        return 0;
    }
    // Two locks are held together here, LAN first. Other code that needs both has to take them in
    // this order, or two threads could block each other.
    Hold lan(&locks_[kLockLan], 1);
    Hold devices(&locks_[kLockDevices], 1);
    DiscoverResult* slots = lanSlots_.get();
    int copied = 0;
    for (int i = 0; i < DISCOVER_RESULT_SLOTS; ++i) {
        if (slots[i].iState == -1) {
            continue;
        }
        int best = i;
        uint32_t bestIp = ipv4Order(slots[i]);
        for (int k = i + 1; k < DISCOVER_RESULT_SLOTS; ++k) {
            if (slots[k].iState == -1) {
                continue;
            }
            const uint32_t ip = ipv4Order(slots[k]);
            if (slots[k].iDeviceType > slots[best].iDeviceType ||
                (slots[k].iDeviceType == slots[best].iDeviceType && ip < bestIp)) {
                best = k;
                bestIp = ip;
            }
        }
        if (best != i) {
            std::swap(slots[i], slots[best]);
        }
        // Slot i now has its final entry, so copying at this point gives out the sorted order.
        // Devices already added and those without a positive llMac are left out.
        if (slots[i].iAdded == 0 && slots[i].llMac > 0) {
            out[copied++] = slots[i];
        }
    }
    return copied;
}
