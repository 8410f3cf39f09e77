#pragma once

#include <cstdint>

#include "records/zorvastorage.h"
#include "core/store/zorvaregiontree.h"
#include "util/container/kxtreenode.h"

// A project node of the tree: child projects hang under it as tree children, its regions are
// in its own region tree. Deleting it deletes its child projects, its regions, their
// sub-regions and device lists. No lock: the owner of the tree serialises access.
class ZorvaProject : public KXTreeNode {
public:
    ZorvaProject();
    ~ZorvaProject() override = default;

    int32_t ProjectOrder;
    int32_t ProjectLv;    // 1 marks a root project
    int32_t HasLoaded;    // 1 once child projects and regions are in memory
    int32_t HasChildren;  // the server's flag that child projects exist
    char ProjectID[ZORVA_TREE_ID_SIZE];
    char ProjectName[128];
    int32_t DevNum;
    int32_t OfflineNum;
    int32_t AbnormalNum;
    int64_t UpdateTime;
    int32_t outOfDate;  // 1 when the regions must be fetched again; 1 when made
    ZorvaRegionTree regionTree;
    // The parent project's id, for a node that is not attached under its parent.
    char parentId[ZORVA_TREE_ID_SIZE];
};
