/*
 * Holds a tree of projects in memory together with a map from id to node, keeps device lists by
 * key, and copies the projects to and from a database table. The map holds bare pointers into the
 * tree, so code that deletes nodes empties the map as well. Open must succeed before the stored
 * copy can be read or written. A save is bracketed by a completion flag in the key/value store,
 * which NeedsReload later reads to decide whether the stored copy is usable.
 */
#include "core/store/zorvaprojectlistcache.h"

#include <cstring>
#include <new>

#include "util/store/kxnvram.h"

class ZorvaProjectListCache::Hold {
public:
    // A zero `take` keeps a null pointer, so neither the constructor nor the destructor touches
    // the semaphore. That lets a method run unchanged when its caller already holds it.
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
    // A copy would release the semaphore a second time.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    KXWMutex* lock_;
};

namespace {

// The length is bounded by the field, so an id that fills its array without a terminator is read
// correctly.
std::string idText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

ZorvaProjectListCache::ZorvaProjectListCache() {
    KXWMutexCreate(&lock_);
}

ZorvaProjectListCache::~ZorvaProjectListCache() {
    KXWMutexDestroy(&lock_);
    if (dao_) {
        dao_->Close();
    }
    if (store_) {
        if (storeOpen_) {
            KXNvramClose(store_.get());
        }
        KXNvramDestroy(store_.get());
    }
    // The map only points at nodes that projects_ owns, so it is emptied before they are deleted.
    deviceLists_.clear();
    projectMap_.clear();
    projects_.Clear();
}

int ZorvaProjectListCache::Open(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    int result = 0;
    // A repeated Open keeps the objects it already has and only tries again what is not open yet.
    if (!dao_) {
        dao_.reset(new (std::nothrow) ZorvaProjectRegionTreeDAO());
    }
    // The 1 asks for the private project table only. A failure here does not stop the key/value
    // store from being opened below.
    if (!dao_ || dao_->CreateTables(path, 1) != 0) {
        result = -1;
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
    if (!storeOpen_) {
        result = -1;
    }
    return result;
}

int ZorvaProjectListCache::Lock() {
    return KXWMutexLock(&lock_);
}

int ZorvaProjectListCache::Unlock() {
    // A nonzero answer from the unlock call counts as success and is turned into 0.
    return KXWMutexUnlock(&lock_) != 0 ? 0 : -1;
}

// With `lock` set, the semaphore is released again before the pointer reaches the caller. A caller
// that goes on to use the node has to hold Lock itself and pass 0.
ZorvaProject* ZorvaProjectListCache::FindProject(const char* projectId, int lock) {
    if (projectId == nullptr) {
        return nullptr;
    }
    Hold hold(&lock_, lock);
    auto found = projectMap_.find(projectId);
    return found == projectMap_.end() ? nullptr : found->second;
}

KXArrayList<ZorvaRegion>* ZorvaProjectListCache::GetProjectRegions(const char* projectId) {
    ZorvaProject* project = FindProject(projectId, 0);
    return project == nullptr ? nullptr : &project->regionTree.rootRegions;
}

int ZorvaProjectListCache::AddProject(ZorvaProject* project, ZorvaProject* parent, int lock) {
    if (project == nullptr) {
        return -1;
    }
    Hold hold(&lock_, lock);
    const std::string id = idText(project->ProjectID, sizeof(project->ProjectID));
    if (projectMap_.count(id) != 0) {
        return 0;
    }
    // The node is attached first and recorded second, so a failed attach leaves no map entry for a
    // node the cache does not own.
    const int rc = parent != nullptr ? parent->AddChild(project) : projects_.Insert(-1, project);
    if (rc != 0) {
        return -1;
    }
    projectMap_[id] = project;
    return 0;
}

int ZorvaProjectListCache::AddRegion(const char* projectId, ZorvaRegion* region,
                                     ZorvaRegion* parent, int lock) {
    Hold hold(&lock_, lock);
    // Passes 0 because `hold` may already have the semaphore; it is not recursive, so taking it
    // again would block for good.
    ZorvaProject* project = FindProject(projectId, 0);
    if (project == nullptr) {
        return -6;
    }
    if (region == nullptr) {
        return -1;
    }
    ZorvaRegionTree& tree = project->regionTree;
    const std::string id = idText(region->RegionID, sizeof(region->RegionID));
    // Region ids are checked within one project only, so the same id may be recorded under two
    // projects.
    if (tree.regionMap.count(id) != 0) {
        return 0;
    }
    const int rc =
        parent != nullptr ? parent->AddChild(region) : tree.rootRegions.Insert(-1, region);
    if (rc != 0) {
        return -1;
    }
    tree.regionMap[id] = region;
    return 0;
}

int ZorvaProjectListCache::ClearProjects(int lock) {
    Hold hold(&lock_, lock);
    // The map goes first so that no entry is left pointing at a deleted node.
    projectMap_.clear();
    projects_.Clear();
    return 0;
}

int ZorvaProjectListCache::ClearProjectRegions(const char* projectId, int lock) {
    Hold hold(&lock_, lock);
    ZorvaProject* project = FindProject(projectId, 0);
    if (project != nullptr) {
        ZorvaRegionTree& tree = project->regionTree;
        tree.deviceMap.clear();
        tree.regionMap.clear();
        tree.rootRegions.Clear();
    }
    return 0;
}

int ZorvaProjectListCache::ForgetProject(const char* projectId, int lock) {
    if (projectId == nullptr || projectId[0] == '\0') {
        return 0;
    }
    Hold hold(&lock_, lock);
    // From here on lookups, GetAllProjectIDs and SavePrivateProjectList no longer see the project,
    // although its node is still in the tree.
    projectMap_.erase(projectId);
    return 0;
}

int ZorvaProjectListCache::GetAllProjectIDs(std::vector<std::string>* ids) {
    if (ids == nullptr) {
        return -1;
    }
    ids->clear();
    Hold hold(&lock_, 1);
    for (const auto& entry : projectMap_) {
        ids->push_back(entry.first);
    }
    return ids->empty() ? -1 : 0;
}

int ZorvaProjectListCache::SetDeviceList(const char* key, KXArrayList<ZorvaRegionDevice>* list,
                                         int lock) {
    if (key == nullptr) {
        return -1;
    }
    Hold hold(&lock_, lock);
    std::unique_ptr<KXArrayList<ZorvaRegionDevice>>& slot = deviceLists_[key];
    // The list stored again under its own key stays; any other one stored before goes.
    if (slot.get() != list) {
        // unique_ptr::reset deletes what it held, so giving it the pointer it already holds would
        // leave a dangling one.
        slot.reset(list);
    }
    return 0;
}

KXArrayList<ZorvaRegionDevice>* ZorvaProjectListCache::GetDeviceList(const char* key) {
    if (key == nullptr) {
        return nullptr;
    }
    // The index operator adds an empty entry for an unknown key, so this look-up can change the
    // map and needs the lock as much as a write does.
    return deviceLists_[key].get();
}

int ZorvaProjectListCache::ClearDeviceLists(int lock) {
    Hold hold(&lock_, lock);
    deviceLists_.clear();
    return 0;
}

void ZorvaProjectListCache::SetReloadFlag(int flag) {
    reloadFlag_.store(flag != 0 ? 1 : 0);
}

bool ZorvaProjectListCache::NeedsReload() {
    if (reloadFlag_.load() != 0) {
        return true;
    }
    // A missing key and a failed read both return -1 and leave the value: 0 means reload.
    int32_t complete = 0;
    if (store_ && storeOpen_) {
        KXNvramGetInt(store_.get(), &complete, ZORVA_SAVE_PRIVATE_PROJECT_LIST_COMPLETE_KEY);
    }
    return complete == 0;
}

int ZorvaProjectListCache::LoadStoredProject(KXArrayList<ZorvaProject>* list,
                                             const char* projectId) {
    if (!dao_) {
        return -1;
    }
    return dao_->SelectProjectByID(list, projectId, 1, 0);
}

int ZorvaProjectListCache::LoadStoredChildProjects(KXArrayList<ZorvaProject>* list,
                                                   const char* parentId) {
    if (!dao_) {
        return -1;
    }
    return dao_->SelectProjectsByParent(list, parentId, 1, 0);
}

int ZorvaProjectListCache::SavePrivateProjectList() {
    // The flag goes down even if the save then fails; NeedsReload still answers true, because the
    // completion flag is not 1 in that case.
    SetReloadFlag(0);
    if (!dao_ || !store_ || !storeOpen_) {
        return -1;
    }
    // Written before the table is touched: if the process ends halfway, the next run finds 0 and
    // does not take a partial table for a full one.
    int result = KXNvramSetInt(store_.get(), 0, ZORVA_SAVE_PRIVATE_PROJECT_LIST_COMPLETE_KEY);
    if (dao_->Clear(1) != 0) {
        result = -1;
    }
    {
        // The nodes are read while they are written, so no rebuild may run meanwhile.
        Hold hold(&lock_, 1);
        std::vector<const ZorvaProject*> all;
        all.reserve(projectMap_.size());
        // The map lists child projects as well as root ones, so no tree walk is needed to save
        // them all.
        for (const auto& entry : projectMap_) {
            all.push_back(entry.second);
        }
        if (dao_->SaveProjects(all.data(), static_cast<int32_t>(all.size()), 1, 0) != 0) {
            result = -1;
        }
    }
    if (result != 0) {
        return -1;
    }
    return KXNvramSetInt(store_.get(), 1, ZORVA_SAVE_PRIVATE_PROJECT_LIST_COMPLETE_KEY) == 0 ? 0
                                                                                             : -1;
}

int ZorvaProjectListCache::ClearSavedPrivateProjectList() {
    // The two steps do not depend on each other: the flag is reset even when emptying the table
    // failed.
    int result = dao_ && dao_->Clear(1) == 0 ? 0 : -1;
    if (!store_ || !storeOpen_ ||
        KXNvramSetInt(store_.get(), 0, ZORVA_SAVE_PRIVATE_PROJECT_LIST_COMPLETE_KEY) != 0) {
        result = -1;
    }
    return result;
}
