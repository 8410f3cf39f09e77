#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records/zorvaregiondevice.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectregiontreedao.h"
#include "util/base/kxwmutex.h"
#include "util/container/kxarraylist.h"

struct KXNvram;

// The private server's projects, shared by the whole process: the root projects (child projects
// hang under them), a map of every project by id, device lists kept per key, and the stored
// copy in dev.db (the private project table and the completion flag
// "IfSavePrivateProjectListComplete").
//
// Locking: one non-recursive semaphore guards everything. Operations with a `lock` argument
// take it themselves when it is 1; 0 means the caller holds it through Lock. GetAllProjectIDs
// always takes it. GetProjects, GetProjectRegions, GetDeviceList and the node operations take
// nothing and rely on the caller. A pointer handed out stays valid only while the lock is held
// and no clear runs.
//
// Ownership: AddProject and AddRegion take the node over only when they record it; for an id
// already recorded they return 0 and the caller keeps (and deletes) its object, which it can
// tell by the lookup not giving back that object.
class ZorvaProjectListCache {
public:
    ZorvaProjectListCache();
    // Closes the semaphore, the DAO and the key/value store, deletes the device lists and the
    // root projects.
    ~ZorvaProjectListCache();
    ZorvaProjectListCache(const ZorvaProjectListCache&) = delete;
    ZorvaProjectListCache& operator=(const ZorvaProjectListCache&) = delete;

    // Opens dev.db: the private project table and the key/value store. 0, or -1 when either
    // cannot be opened.
    int Open(const char* path);
    int Lock();
    int Unlock();

    KXArrayList<ZorvaProject>* GetProjects() { return &projects_; }
    // The project of the id, root or child, or null.
    ZorvaProject* FindProject(const char* projectId, int lock);
    // The root regions of the project's region tree, or null for an unknown project.
    KXArrayList<ZorvaRegion>* GetProjectRegions(const char* projectId);
    // -1 for a null project; a new id is added under the parent (or as a root project) and
    // recorded; a known id changes nothing. 0.
    int AddProject(ZorvaProject* project, ZorvaProject* parent, int lock);
    // -6 for a project not in the cache, -1 for a null region; a region id new to the project
    // is added under the parent region (or as a root region of the project) and recorded in
    // its region map; a known id changes nothing. 0.
    int AddRegion(const char* projectId, ZorvaRegion* region, ZorvaRegion* parent, int lock);
    // Deletes every root project with all it holds and empties the map. 0.
    int ClearProjects(int lock);
    // Deletes the project's root regions and empties both maps of its region tree. 0.
    int ClearProjectRegions(const char* projectId, int lock);
    // Removes the id from the map; the node stays where it hangs. 0.
    int ForgetProject(const char* projectId, int lock);
    // Empties the list, then appends every project id of the map in id order. 0, or -1 when
    // the cache holds no project.
    int GetAllProjectIDs(std::vector<std::string>* ids);

    // Stores the list (taken over) under the key, deleting a list stored there before. 0.
    int SetDeviceList(const char* key, KXArrayList<ZorvaRegionDevice>* list, int lock);
    // The list stored under the key, or null (a new key gets an empty entry).
    KXArrayList<ZorvaRegionDevice>* GetDeviceList(const char* key);
    // Deletes every stored list. 0.
    int ClearDeviceLists(int lock);

    // 1: the stored private project list must not be trusted (the start of every run).
    void SetReloadFlag(int flag);
    // True when the reload flag is set or the stored completion flag is 0, absent or unreadable.
    bool NeedsReload();

    // Appends the stored private row of the id to the list (which owns the new node). The
    // query's result.
    int LoadStoredProject(KXArrayList<ZorvaProject>* list, const char* projectId);
    // Appends the stored private rows whose ParentID is the id to the list. The query's result.
    int LoadStoredChildProjects(KXArrayList<ZorvaProject>* list, const char* parentId);
    // Clears the reload flag, sets the completion flag to 0, empties the private table and
    // writes every project of the map; the completion flag becomes 1 only when all of that
    // succeeded. 0, or -1 (the flag then stays 0).
    int SavePrivateProjectList();
    // Empties the private table and sets the completion flag to 0. 0, or -1 when either failed.
    int ClearSavedPrivateProjectList();

private:
    // Holds the semaphore for a scope when `lock` is 1.
    class Hold;

    KXWMutex lock_ = nullptr;
    KXArrayList<ZorvaProject> projects_;
    std::map<std::string, ZorvaProject*> projectMap_;
    std::map<std::string, std::unique_ptr<KXArrayList<ZorvaRegionDevice>>> deviceLists_;
    std::unique_ptr<ZorvaProjectRegionTreeDAO> dao_;
    std::unique_ptr<KXNvram> store_;
    bool storeOpen_ = false;
    std::atomic<uint8_t> reloadFlag_{1};
};
