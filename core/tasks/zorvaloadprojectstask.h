#pragma once

#include "core/tasks/zorvaloadnodestask.h"
#include "util/container/kxarraylist.h"

class ZorvaProject;
class ZorvaProjectListCache;
struct KXWZorvaProject_s;

// The project tree of the management server into the project list cache: root projects, the
// saved path ("/currentProjectPath"), then the levels below. Never loads devices; nodes below
// level 2 are made as loaded. A private server's tree is written to dev.db when the walk ends.
class ZorvaLoadProjectsTask : public ZorvaLoadNodesTask {
public:
    ZorvaLoadProjectsTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    ZorvaProjectListCache* pProjectListCache = nullptr;

protected:
    void FinishNode(int next, KXTreeNode* node, int kind) override;
    int32_t SendGetRoot() override;
    int OnGetRootResponse() override;
    int32_t SendGetChildren(KXTreeNode* node) override;
    int OnGetChildrenResponse(KXTreeNode* node) override;
    void BindRootList() override {}
    int32_t RootCount() override;
    KXTreeNode* RootAt(int32_t index) override;
    int IsNodeLoaded(KXTreeNode* node) override;
    void SetNodeLoaded(KXTreeNode* node, int loaded) override;
    KXTreeNode* FindNode(const char* id) override;
    const char* GetNodeID(KXTreeNode* node) override;
    int GetSavedPath(std::string* out) override;
    void ClearNodes() override;
    int StoreNodes() override;
    int LoadStoredChildren(KXTreeNode* node) override;
    int NeedsServerLoad(KXTreeNode* node) override;

private:
    ZorvaProject* makeProject(const KXWZorvaProject_s& record);
    // Adds the record's projects under the parent (roots for null), each taken over by the
    // cache or deleted.
    void addProjects(KXArrayList<KXWZorvaProject_s>* records, ZorvaProject* parent);
    bool isCloud();
};
