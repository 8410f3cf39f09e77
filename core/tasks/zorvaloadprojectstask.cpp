/*
 * Loads projects into the project list cache as a tree, from server replies or from stored rows. A
 * reply becomes ZorvaProject nodes through makeProject and addProjects, and makeProject also
 * decides whether the stored copy of each is too old to use. LoadStoredChildren fills a subtree
 * from the store without a request. The cache is the shared state: a new node is added and looked
 * up under one hold of its lock, and a node the cache did not keep is deleted by the code that
 * made it.
 */
#include "core/tasks/zorvaloadprojectstask.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvautils.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "util/base/kxwlog.h"

namespace {

// The cast is unchecked, so every node handed to this task must really be a ZorvaProject.
ZorvaProject* asProject(KXTreeNode* node) {
    return static_cast<ZorvaProject*>(node);
}

// Removes the ids of every node under the project from the cache's map (the caller holds the
// cache lock): the subtree is about to be deleted, and the map must not keep its addresses.
void forgetSubtree(ZorvaProjectListCache* cache, ZorvaProject* project) {
    // Goes depth first, so a child's own descendants are forgotten before the child. The entry of
    // the project passed in stays in the map, because that node itself survives.
    for (int32_t i = 0; i < project->GetChildCount(); ++i) {
        auto* child = static_cast<ZorvaProject*>(project->children.Get(i));
        if (child != nullptr) {
            forgetSubtree(cache, child);
            cache->ForgetProject(child->ProjectID, 0);
        }
    }
}

}  // namespace

ZorvaLoadProjectsTask::ZorvaLoadProjectsTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaLoadNodesTask(requestId, context) {}

bool ZorvaLoadProjectsTask::isCloud() {
    // With no context or no account the answer is false, so the load is then treated as a
    // non-cloud one.
    ZorvaAccountContext* account =
        pAppContext != nullptr ? pAppContext->GetAccountContext() : nullptr;
    return account != nullptr && account->IsCloudAccount() != 0;
}

int32_t ZorvaLoadProjectsTask::SendGetRoot() {
    KXWCOMMHLZORVA* comm = pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
    return comm != nullptr ? comm->GetRootProjects(ReplyQueue()) : ZORVA_EC_FAILED;
}

int32_t ZorvaLoadProjectsTask::SendGetChildren(KXTreeNode* node) {
    KXWCOMMHLZORVA* comm = pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
    if (comm == nullptr || node == nullptr) {
        return ZORVA_EC_FAILED;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "Get projectID: %s\n", asProject(node)->ProjectID);
    return comm->GetProjectChildren(asProject(node)->ProjectID, ReplyQueue());
}

// Returns a new node that the caller owns until the cache takes it, or null when memory runs out.
ZorvaProject* ZorvaLoadProjectsTask::makeProject(const KXWZorvaProject_s& record) {
    auto* project = new (std::nothrow) ZorvaProject();
    if (project == nullptr) {
        return nullptr;
    }
    project->ProjectOrder = record.iOrder;
    project->ProjectLv = record.iLevel;
    project->HasChildren = record.iHasChildren;
    std::snprintf(project->ProjectID, sizeof(project->ProjectID), "%s", record.szProjectId);
    std::snprintf(project->ProjectName, sizeof(project->ProjectName), "%s", record.szProjectName);
    project->UpdateTime = record.llUpdateTime;
    // The walk does not open nodes below level 2.
    project->HasLoaded = !bLoadDevices && iCurrentLv >= 2 ? 1 : 0;
    // Any one of these conditions makes the node out of date without reading the store. Otherwise
    // the update times decide: a record at 200 against a stored row at 150 is out of date, while a
    // stored row at 200 or 250 is current. A project with no stored row is out of date too.
    int outOfDate = isCloud() || !record.iHasUpdateTime || pProjectListCache->NeedsReload();
    if (!outOfDate) {
        KXArrayList<ZorvaProject> stored;
        pProjectListCache->LoadStoredProject(&stored, record.szProjectId);
        const ZorvaProject* row = stored.Get(0);
        outOfDate = row == nullptr || row->UpdateTime < record.llUpdateTime;
    }
    project->outOfDate = outOfDate ? 1 : 0;
    return project;
}

void ZorvaLoadProjectsTask::addProjects(KXArrayList<KXWZorvaProject_s>* records,
                                        ZorvaProject* parent) {
    for (int32_t i = 0; i < records->Count(); ++i) {
        ZorvaProject* project = makeProject(*records->Get(i));
        if (project == nullptr) {
            continue;
        }
        pProjectListCache->Lock();
        pProjectListCache->AddProject(project, parent, 0);
        // Comparing addresses, not just ids, shows whether the cache kept this very object. If the
        // id already belongs to another node, the lookup returns that one and the new object is
        // deleted. The add and the lookup share one lock hold so that nothing can change between
        // them.
        const bool taken = pProjectListCache->FindProject(project->ProjectID, 0) == project;
        pProjectListCache->Unlock();
        if (!taken) {
            delete project;
        }
    }
}

int ZorvaLoadProjectsTask::OnGetRootResponse() {
    KXArrayList<KXWZorvaProject_s> records;
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (comm == nullptr || comm->OnGetRootProjects(iCommID, &records) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to get root projects\n");
        return ZORVA_EC_FAILED;
    }
    // A null parent enters the records as root projects.
    addProjects(&records, nullptr);
    return 0;
}

int ZorvaLoadProjectsTask::OnGetChildrenResponse(KXTreeNode* node) {
    KXArrayList<KXWZorvaProject_s> records;
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (node == nullptr || comm == nullptr || comm->OnGetProjectChildren(iCommID, &records) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to get children projects\n");
        return ZORVA_EC_FAILED;
    }
    addProjects(&records, asProject(node));
    // Set only after a successful reply, so a failed one leaves the flag as it was. A reply with
    // no children also marks the node as loaded.
    asProject(node)->HasLoaded = 1;
    return 0;
}

int32_t ZorvaLoadProjectsTask::RootCount() {
    return pProjectListCache->GetProjects()->Count();
}

KXTreeNode* ZorvaLoadProjectsTask::RootAt(int32_t index) {
    return pProjectListCache->GetProjects()->Get(index);
}

int ZorvaLoadProjectsTask::IsNodeLoaded(KXTreeNode* node) {
    // Only the value 1 counts as loaded, not any nonzero value.
    return node != nullptr && asProject(node)->HasLoaded == 1 ? 1 : 0;
}

void ZorvaLoadProjectsTask::SetNodeLoaded(KXTreeNode* node, int loaded) {
    if (node != nullptr) {
        asProject(node)->HasLoaded = loaded;
    }
}

KXTreeNode* ZorvaLoadProjectsTask::FindNode(const char* id) {
    return pProjectListCache->FindProject(id, 1);
}

const char* ZorvaLoadProjectsTask::GetNodeID(KXTreeNode* node) {
    return node != nullptr ? asProject(node)->ProjectID : nullptr;
}

int ZorvaLoadProjectsTask::GetSavedPath(std::string* out) {
    char path[ZORVA_CONFIG_PATH_SIZE] = "";
    // On failure the caller's string is left untouched.
    if (pAppContext == nullptr ||
        pAppContext->GetCurrentProjectPath(path, static_cast<int>(sizeof(path))) != 0) {
        return -1;
    }
    *out = path;
    return 0;
}

void ZorvaLoadProjectsTask::ClearNodes() {
    pProjectListCache->ClearProjects(1);
}

int ZorvaLoadProjectsTask::StoreNodes() {
    // Nothing is written for a cloud account, and that counts as success. makeProject matches this
    // by never relying on stored rows for such accounts.
    if (isCloud()) {
        return 0;
    }
    return pProjectListCache->SavePrivateProjectList();
}

// Recurses through the stored rows below the node, and returns 0 even when there are none.
int ZorvaLoadProjectsTask::LoadStoredChildren(KXTreeNode* node) {
    if (node == nullptr) {
        return 0;
    }
    KXArrayList<ZorvaProject> stored;
    pProjectListCache->LoadStoredChildProjects(&stored, asProject(node)->ProjectID);
    std::vector<ZorvaProject*> rows;
    for (int32_t i = 0; i < stored.Count(); ++i) {
        rows.push_back(stored.Get(i));
    }
    stored.Free(false);  // each row is taken over by the cache or deleted below
    for (ZorvaProject* project : rows) {
        pProjectListCache->Lock();
        pProjectListCache->AddProject(project, asProject(node), 0);
        const bool taken = pProjectListCache->FindProject(project->ProjectID, 0) == project;
        pProjectListCache->Unlock();
        if (!taken) {
            // For example, if A is in the cache and the store has B under A and A under B, B is
            // added, but the second A is deleted here and the recursion ends.
            delete project;
            continue;
        }
        // Only a project the cache did not know yet goes deeper: a stored cycle, or a row that
        // is its own parent, stops at the node already loaded.
        project->outOfDate = 0;
        // Together with the cleared outOfDate, this makes IsNodeLoaded return 1 and
        // NeedsServerLoad return 0 for the stored node.
        project->HasLoaded = 1;
        LoadStoredChildren(project);
    }
    return 0;
}

int ZorvaLoadProjectsTask::NeedsServerLoad(KXTreeNode* node) {
    return node != nullptr && asProject(node)->outOfDate != 0 ? 1 : 0;
}

// Drops everything below the node and marks it not loaded, then hands over to the base class. The
// node itself stays in the tree.
void ZorvaLoadProjectsTask::FinishNode(int next, KXTreeNode* node, int kind) {
    if (node != nullptr) {
        pProjectListCache->Lock();
        asProject(node)->HasLoaded = 0;
        // Must come before ClearChildren, since it walks the children to find their ids. Holding
        // the lock over both steps keeps other lock holders from seeing a half-removed subtree.
        forgetSubtree(pProjectListCache, asProject(node));
        node->ClearChildren();
        pProjectListCache->Unlock();
    }
    // Runs after the lock is released, and also for a null node.
    BaseFinishNode(next, node, kind);
}
