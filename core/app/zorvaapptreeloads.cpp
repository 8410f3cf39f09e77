// The application API's tree loads and their chain rules (replace and merge) over the
// executor's task table, and the load of one device's information.

#include <cstdio>
#include <cstring>
#include <new>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaaccountcontext.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/tasks/zorvaloadprojectregiontask.h"
#include "core/tasks/zorvaloadprojectstask.h"
#include "core/tasks/zorvaloadregionstask.h"
#include "util/queue/kxwexecutor.h"

namespace {

// Turns a null handle and a handle holding null into the same null context, which the requests
// below answer with -1.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// What a replace may cancel: a running load of the same kind as the new one.
using SameKind = bool (*)(KXTHREADTASK* running, ZorvaLoadNodesTask* next);

// The new task needs no look, because only ZorvaAppLoadProjects uses this test and it always
// brings a projects load. An id that is no longer in the table gives a null task, which the cast
// turns into false.
bool sameProjectsKind(KXTHREADTASK* running, ZorvaLoadNodesTask*) {
    return dynamic_cast<ZorvaLoadProjectsTask*>(running) != nullptr;
}

// Kinds are compared only as zero or not zero: a running load of kind 1 may be replaced by one of
// kind 2, but not by one of kind 0. The static cast relies on the only user,
// ZorvaAppLoadRegionTree, passing a regions task.
bool sameRegionsKind(KXTHREADTASK* running, ZorvaLoadNodesTask* next) {
    auto* regions = dynamic_cast<ZorvaLoadRegionsTask*>(running);
    auto* wanted = static_cast<ZorvaLoadRegionsTask*>(next);
    return regions != nullptr && (regions->iKind == 0) == (wanted->iKind == 0);
}

// Replace: cancels the running load of that id and makes the new task its follow-up, under the
// executor's task lock; otherwise submits the new task.
int replaceOrSubmit(ZorvaAppContextInternal* context, ZorvaLoadNodesTask* task, uint32_t runningId,
                    SameKind sameKind) {
    if (task == nullptr) {
        return -1;
    }
    KXEXECUTORTHREAD* executor = context->GetExecutor();
    if (runningId != 0 && executor != nullptr) {
        // The lock covers the search, the cancel and the hand-over together, so the pointer from
        // FindTask is used only while the table cannot change.
        executor->LockTasks();
        KXTHREADTASK* running = executor->FindTask(runningId);
        auto* load = dynamic_cast<ZorvaLoadNodesTask*>(running);
        // The cancel stands last so that a load of another type or kind is left running. If the
        // cancel itself fails, the new task is submitted on its own.
        if (load != nullptr && sameKind(running, task) && executor->CancelTask(runningId, 0) == 0) {
            // From here the cancelled load holds the new task, so it must not be submitted or
            // deleted here as well. The 0 returned below reads to the caller like a queued
            // request.
            load->SetFollowUpTask(task);
            executor->UnlockTasks();
            return 0;
        }
        // Let go before the submit, which works with the task-table lock itself.
        executor->UnlockTasks();
    }
    return zorvaapi::submitExecutorRequest(context, task);
}

// Merge: 0 when the running walker of that id took the node.
int appendToWalker(ZorvaAppContextInternal* context, uint32_t runningId, const char* nodeId) {
    KXEXECUTORTHREAD* executor = context->GetExecutor();
    if (runningId == 0 || executor == nullptr) {
        return -1;
    }
    executor->LockTasks();
    auto* load = dynamic_cast<ZorvaLoadNodesTask*>(executor->FindTask(runningId));
    // Any load derived from ZorvaLoadNodesTask may take the node. An unknown id or another type of
    // task gives -1, which the callers read as a sign to start a load of their own.
    const int rc = load != nullptr ? load->QueueNode(nodeId) : -1;
    executor->UnlockTasks();
    return rc;
}

// Needs a context that is not null, which each caller checks first. A failed allocation comes back
// as null; callers skip the filling then, and the submit turns the null into -1.
ZorvaLoadRegionsTask* regionTask(ZorvaAppContextInternal* context, uint32_t* requestId, int kind,
                                 int mode) {
    auto* task = new (std::nothrow) ZorvaLoadRegionsTask(requestId, context, kind);
    if (task != nullptr) {
        task->iMode = mode;
        task->pDeviceListContext = context->GetDeviceListContext();
    }
    return task;
}

}  // namespace

// Only tries the merge: when the running load does not take the node, the caller gets the failure
// and no new load is started.
int ZorvaAppAppendToProjectsTask(ZorvaAppContext* handle, uint32_t runningId, const char* nodeId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? appendToWalker(context, runningId, nodeId) : -1;
}

int ZorvaAppLoadProjects(ZorvaAppContext* handle, uint32_t* requestId, uint32_t runningId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    auto* task = new (std::nothrow) ZorvaLoadProjectsTask(requestId, context);
    if (task != nullptr) {
        task->pProjectListCache = context->GetProjectListCache();
    }
    // A null task may be passed on, since replaceOrSubmit answers it with -1 before it touches the
    // running load.
    return replaceOrSubmit(context, task, runningId, sameProjectsKind);
}

int ZorvaAppLoadUserSpecifiedProjects(ZorvaAppContext* handle, uint32_t* requestId,
                                      const char* nodeId, uint32_t runningId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // When the running load takes the node, no task is built. The caller gets the running id back
    // together with ZORVA_EC_BUSY: with runningId 7, the out id becomes 7, and the result to wait
    // for is that of load 7.
    if (appendToWalker(context, runningId, nodeId) == 0) {
        if (requestId != nullptr) {
            *requestId = runningId;
        }
        return ZORVA_EC_BUSY;
    }
    auto* task = new (std::nothrow) ZorvaLoadProjectsTask(requestId, context);
    if (task != nullptr) {
        // Mode 1 goes with a node id, whereas ZorvaAppLoadProjects leaves both as the constructor
        // set them.
        task->iMode = 1;
        std::snprintf(task->pcNodeID, sizeof(task->pcNodeID), "%s",
                      nodeId != nullptr ? nodeId : "");
        task->pProjectListCache = context->GetProjectListCache();
    }
    // Submitted without a replace, so a running load that did not take the node carries on beside
    // this one.
    return zorvaapi::submitExecutorRequest(context, task);
}

int ZorvaAppLoadRegions(ZorvaAppContext* handle, uint32_t* requestId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetDeviceListContext() == nullptr) {
        return -1;
    }
    ZorvaLoadRegionsTask* task = regionTask(context, requestId, 0, 0);
    if (task != nullptr) {
        ZorvaDeviceListContext* devices = context->GetDeviceListContext();
        // The current project may only be read under the tree lock. Its id is copied into the
        // task, so nothing points into the tree after the unlock, and the lock is not held during
        // the submit.
        devices->LockTree();
        std::snprintf(task->pcProjectID, sizeof(task->pcProjectID), "%s",
                      devices->GetCurrentProject()->projectId);
        devices->UnlockTree();
    }
    return zorvaapi::submitExecutorRequest(context, task);
}

int ZorvaAppLoadDeviceInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // No cache look-up is made here: the id goes to the context's method as given.
    return context != nullptr ? context->LoadDeviceInfo(requestId, deviceId, 0) : -1;
}

int ZorvaAppLoadRegionDevices(ZorvaAppContext* handle, uint32_t* requestId, const char* regionId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // Mode 2 takes its region from pcNodeID, and the project id is left unset, unlike the mode 0
    // loads, which fill pcProjectID.
    ZorvaLoadRegionsTask* task = regionTask(context, requestId, 0, 2);
    if (task != nullptr) {
        std::snprintf(task->pcNodeID, sizeof(task->pcNodeID), "%s",
                      regionId != nullptr ? regionId : "");
    }
    return zorvaapi::submitExecutorRequest(context, task);
}

int ZorvaAppLoadRegionTree(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                           uint32_t runningId, int kind) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    ZorvaLoadRegionsTask* task = regionTask(context, requestId, kind, 0);
    if (task != nullptr) {
        std::snprintf(task->pcProjectID, sizeof(task->pcProjectID), "%s",
                      projectId != nullptr ? projectId : "");
    }
    // A running load is replaced only when sameRegionsKind accepts it, so a tree of kind 0 and one
    // of another kind can load side by side.
    return replaceOrSubmit(context, task, runningId, sameRegionsKind);
}

int ZorvaAppLoadRegionsByProject(ZorvaAppContext* handle, uint32_t* requestId, const char* regionId,
                                 uint32_t runningId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // Merging comes first, as in ZorvaAppLoadUserSpecifiedProjects, with the running id handed
    // back. Only when no running load takes the region does the context start a new one.
    if (appendToWalker(context, runningId, regionId) == 0) {
        if (requestId != nullptr) {
            *requestId = runningId;
        }
        return ZORVA_EC_BUSY;
    }
    return context->LoadRegionsOfProject(requestId, regionId, 1, 0);
}

namespace {

// Region statistics are asked for when the account is a cloud account or the server's module
// spec lists version 1 of "getRegionStatistics".
bool regionStatisticsOffered(ZorvaAppContextInternal* context) {
    ZorvaAccountContext* account = context->GetAccountContext();
    if (account != nullptr && account->IsCloudAccount() != 0) {
        return true;
    }
    const KXWZorvaModuleSpec_s* spec = context->GetPlatformModuleSpec();
    // The second bound keeps the loop inside the array even when the count sent with the spec is
    // larger than KXWZORVA_MAX_VERSIONS. A count of 0 means the statistics are not offered.
    for (int32_t i = 0; i < spec->iRegionStatisticsCount && i < KXWZORVA_MAX_VERSIONS; ++i) {
        if (spec->aiRegionStatistics[i] == 1) {
            return true;
        }
    }
    return false;
}

}  // namespace

int ZorvaAppAppendToLoadTask(ZorvaAppContext* handle, uint32_t runningId, const char* nodeId,
                             int nodeType) {
    ZorvaAppContextInternal* context = contextOf(handle);
    KXEXECUTORTHREAD* executor = context != nullptr ? context->GetExecutor() : nullptr;
    if (executor == nullptr || runningId == 0) {
        return -1;
    }
    executor->LockTasks();
    // Narrower than appendToWalker: only a ZorvaLoadProjectRegionTask takes the node along with
    // its type, and every other running task gives -1.
    auto* load = dynamic_cast<ZorvaLoadProjectRegionTask*>(executor->FindTask(runningId));
    const int rc = load != nullptr ? load->AppendRequestedNode(nodeId, nodeType) : -1;
    executor->UnlockTasks();
    return rc;
}

int ZorvaAppLoadProjectRegion(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                              uint32_t runningId, int projectTree, int selectFirstProject,
                              int resourceInfo, int loadAll, int forceServerLoad) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // Built before the executor is locked, so the lock covers only the exchange with the running
    // load. The constructor also writes the new id to the caller, which then has it even when the
    // task becomes a follow-up.
    auto* task = new (std::nothrow) ZorvaLoadProjectRegionTask(requestId, context);
    if (task == nullptr) {
        return -1;
    }
    std::snprintf(task->pcProjectID, sizeof(task->pcProjectID), "%s",
                  projectId != nullptr ? projectId : "");
    task->pDeviceListContext = context->GetDeviceListContext();
    // The flags are stored as 0 or 1 whatever the caller passes, so 5 becomes 1.
    task->bProjectTree = projectTree != 0 ? 1 : 0;
    task->bSelectFirstProject = selectFirstProject != 0 ? 1 : 0;
    task->bLoadAll = loadAll != 0 ? 1 : 0;
    task->bForceServerLoad = forceServerLoad != 0 ? 1 : 0;
    task->bResourceInfo = resourceInfo != 0 ? 1 : 0;
    // The offer is examined only when resource information is wanted; with resourceInfo 0 the flag
    // is 0 and neither the account nor the module spec is read.
    task->bRegionStatistics = resourceInfo != 0 && regionStatisticsOffered(context) ? 1 : 0;

    KXEXECUTORTHREAD* executor = context->GetExecutor();
    if (runningId != 0 && executor != nullptr) {
        executor->LockTasks();
        auto* running = dynamic_cast<ZorvaLoadProjectRegionTask*>(executor->FindTask(runningId));
        // The same exchange as in replaceOrSubmit, but the type alone decides: any running
        // ZorvaLoadProjectRegionTask may be cancelled, whatever its mode or project. If the cancel
        // fails, both loads run.
        if (running != nullptr && executor->CancelTask(runningId, 0) == 0) {
            running->SetFollowUpTask(task);
            executor->UnlockTasks();
            return 0;
        }
        executor->UnlockTasks();
    }
    return zorvaapi::submitExecutorRequest(context, task);
}

int ZorvaAppLoadRegionsOfCurrentProject(ZorvaAppContext* handle, uint32_t* requestId,
                                        uint32_t runningId, int forceServerLoad) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetDeviceListContext() == nullptr) {
        return -1;
    }
    char projectId[ZORVA_TREE_ID_SIZE] = "";
    ZorvaDeviceListContext* devices = context->GetDeviceListContext();
    // The id is copied to a local buffer under the tree lock, and the lock is let go before the
    // load is requested, so it is never held together with the executor's lock taken there.
    devices->LockTree();
    std::snprintf(projectId, sizeof(projectId), "%s", devices->GetCurrentProject()->projectId);
    devices->UnlockTree();
    // The four zeros switch off the project tree, the selection of the first project, the resource
    // information and the load of everything.
    return ZorvaAppLoadProjectRegion(handle, requestId, projectId, runningId, 0, 0, 0, 0,
                                     forceServerLoad);
}

int ZorvaAppLoadUserSpecifiedRegions(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* nodeId, int nodeType, uint32_t runningId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // A zero runningId fails here at once and leads straight to a new load.
    if (ZorvaAppAppendToLoadTask(handle, runningId, nodeId, nodeType) == 0) {
        if (requestId != nullptr) {
            *requestId = runningId;
        }
        return ZORVA_EC_BUSY;
    }
    auto* task = new (std::nothrow) ZorvaLoadProjectRegionTask(requestId, context);
    if (task == nullptr) {
        return -1;
    }
    // Mode 1 reads the node id and its type instead of a project id. The new load is submitted
    // without cancelling the running one, which may still be at work for another request.
    task->iMode = 1;
    task->iNodeType = nodeType;
    std::snprintf(task->pcNodeID, sizeof(task->pcNodeID), "%s", nodeId != nullptr ? nodeId : "");
    task->pDeviceListContext = context->GetDeviceListContext();
    return zorvaapi::submitExecutorRequest(context, task);
}
