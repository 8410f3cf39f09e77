/*
 * Stores trees of projects and regions as flat rows that name their parent, and builds the trees
 * again from those rows. Saving works out each row's parent id from the node above it; loading
 * starts at a top node and queries the children of each node found. The row callbacks turn rows
 * into nodes, matching columns by name. Deleting a tree first loads it to learn its ids, then
 * deletes by key. There is one private project table, and two sets of cloud tables chosen by
 * `loadAll`. The cloud tables need CreateTables and then Upgrade before anything is saved to them.
 */
#include "core/store/zorvaprojectregiontreedao.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/base/kxwlog.h"
#include "util/store/kxjson.h"
#include "util/store/kxsqlitestatement.h"

namespace {

constexpr char kPrivateProjects[] = "ZORVAPROJECTLISTPRIVATE";
constexpr char kProjects[] = "ZORVAPROJECTLIST";
constexpr char kRegions[] = "ZORVAREGIONLIST";
constexpr char kProjectsLoadAll[] = "ZORVAPROJECTLISTLOADALL";
constexpr char kRegionsLoadAll[] = "ZORVAREGIONLISTLOADALL";

// Stored schema texts: earlier releases and other readers of dev.db carry exactly these.
constexpr char kCreatePrivate[] =
    "CREATE TABLE IF NOT EXISTS ZORVAPROJECTLISTPRIVATE (ProjectID TEXT, ProjectOrder INTEGER, "
    "ProjectLv INTEGER, HasLoaded INTEGER, HasChildren INTEGER, ProjectName TEXT, DevNum "
    "INTEGER, OfflineNum INTEGER, AbnormalNum INTEGER, ParentID TEXT, UpdateTime BIGINT, PRIMARY "
    "KEY(ProjectID));";
// These texts have no UpdateTime column, while the REPLACE statements name it. Until Upgrade has
// added it, a save to a cloud table fails when its statement is prepared.
constexpr const char* kCreateCloud[] = {
    "CREATE TABLE IF NOT EXISTS ZORVAPROJECTLIST (ProjectID TEXT, ProjectOrder INTEGER, "
    "ProjectLv INTEGER, HasLoaded INTEGER, HasChildren INTEGER, ProjectName TEXT, DevNum "
    "INTEGER, OfflineNum INTEGER, AbnormalNum INTEGER, ParentID TEXT, PRIMARY KEY(ProjectID));",
    "CREATE TABLE IF NOT EXISTS ZORVAREGIONLIST (RegionID TEXT, RegionOrder INTEGER, RegionLv "
    "INTEGER, SysType INTEGER, HasLoaded INTEGER, HasChildren INTEGER, Permission INTEGER, "
    "ProjectID TEXT, RegionName TEXT, TotalMonitorNum INTEGER, OnlineMonitorNum INTEGER, "
    "DeviceList TEXT, ParentID TEXT, ParentType INTEGER, PRIMARY KEY(RegionID));",
    "CREATE TABLE IF NOT EXISTS ZORVAPROJECTLISTLOADALL (ProjectID TEXT, ProjectOrder INTEGER, "
    "ProjectLv INTEGER, HasLoaded INTEGER, HasChildren INTEGER, ProjectName TEXT, DevNum "
    "INTEGER, OfflineNum INTEGER, AbnormalNum INTEGER, ParentID TEXT, PRIMARY KEY(ProjectID));",
    "CREATE TABLE IF NOT EXISTS ZORVAREGIONLISTLOADALL (RegionID TEXT, RegionOrder INTEGER, "
    "RegionLv INTEGER, SysType INTEGER, HasLoaded INTEGER, HasChildren INTEGER, Permission "
    "INTEGER, ProjectID TEXT, RegionName TEXT, TotalMonitorNum INTEGER, OnlineMonitorNum "
    "INTEGER, DeviceList TEXT, ParentID TEXT, ParentType INTEGER, PRIMARY KEY(RegionID));",
};
// Every tree walk looks nodes up by their parent. Without an index each look-up scans the
// table, and ParentID lies past the long DeviceList text, so a scan reads every row's overflow
// pages: a tree of 2 000 regions took about a minute to load. Indexes leave the tables as
// every release made them.
constexpr const char* kCreatePrivateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ZORVAPROJECTLISTPRIVATE_Parent ON ZORVAPROJECTLISTPRIVATE "
    "(ParentID)",
};
// The region indexes cover both columns of the child query, ParentID and ParentType; projects are
// looked up by ParentID alone.
constexpr const char* kCreateCloudIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ZORVAPROJECTLIST_Parent ON ZORVAPROJECTLIST (ParentID)",
    "CREATE INDEX IF NOT EXISTS ZORVAREGIONLIST_Parent ON ZORVAREGIONLIST (ParentID, ParentType)",
    "CREATE INDEX IF NOT EXISTS ZORVAPROJECTLISTLOADALL_Parent ON ZORVAPROJECTLISTLOADALL "
    "(ParentID)",
    "CREATE INDEX IF NOT EXISTS ZORVAREGIONLISTLOADALL_Parent ON ZORVAREGIONLISTLOADALL "
    "(ParentID, ParentType)",
};
// The column of schema version 1, added to the cloud tables that lack it.
constexpr const char* kUpgradedTables[] = {kProjects, kRegions, kProjectsLoadAll, kRegionsLoadAll};
constexpr char kUpdateTimeColumn[] = "UpdateTime";
// The default makes the rows already in the table read 0 for the new column.
constexpr char kAddUpdateTime[] = " ADD UpdateTime BIGINT DEFAULT 0";

// The private table exists once, so `loadAll` has no effect when `isPrivate` is set.
const char* projectTable(int isPrivate, int loadAll) {
    if (isPrivate != 0) {
        return kPrivateProjects;
    }
    return loadAll != 0 ? kProjectsLoadAll : kProjects;
}

const char* regionTable(int loadAll) {
    return loadAll != 0 ? kRegionsLoadAll : kRegions;
}

// SQLite's REPLACE removes the row with the same key and inserts a new one, so a column left out
// of this list would fall back to its default. The numbering must match the bindings in
// SaveProjects.
std::string replaceProjectSql(const char* table) {
    return std::string("REPLACE INTO ") + table +
           " (ProjectID, ProjectOrder, ProjectLv, HasLoaded, HasChildren, ProjectName, DevNum, "
           "OfflineNum, AbnormalNum, ParentID, UpdateTime) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, "
           "?8, ?9, ?10, ?11)";
}

// The same rule holds between this numbering and the bindings in SaveRegions.
std::string replaceRegionSql(const char* table) {
    return std::string("REPLACE INTO ") + table +
           " (RegionID, RegionOrder, RegionLv, SysType, HasLoaded, HasChildren, Permission, "
           "ProjectID, RegionName, TotalMonitorNum, OnlineMonitorNum, DeviceList, ParentID, "
           "ParentType, UpdateTime) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
           "?13, ?14, ?15)";
}

// SQL cannot bind a table name or a condition, so they are pasted into the text. Callers pass
// constants for both and bind the id values as parameters.
std::string selectSql(const char* table, const char* where) {
    return std::string("SELECT * FROM ") + table + " WHERE " + where;
}

std::string deleteSql(const char* table, const char* keyColumn) {
    return std::string("DELETE FROM ") + table + " WHERE " + keyColumn + " = ?1";
}

// The array size is taken from the type, and at most N - 1 bytes are copied: a project name of 200
// bytes keeps its first 127 in the field of 128.
template <size_t N>
void copyText(char (&field)[N], const char* value) {
    const size_t length = strnlen(value, N - 1);
    std::memcpy(field, value, length);
    field[length] = '\0';
}

// Stops at the end of the array when there is no terminator, so a field that is full to its last
// byte is still read within bounds.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A statement that could not be prepared or stepped also gives false, so the caller then treats
// the table as absent.
bool tableExists(sqlite3* db, const char* table) {
    KXSqliteStatement st(db,
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    return st.text(1, table) && st.step() == SQLITE_ROW && sqlite3_column_int(st.get(), 0) > 0;
}

// Runs the prepared statement once per key of the list inside the caller's transaction; -1
// when any failed.
int deleteKeys(sqlite3* db, const std::string& sql, const std::vector<std::string>& keys) {
    // Returning before the prepare lets DeleteTree call this for projects and regions alike when
    // one of the two has no ids.
    if (keys.empty()) {
        return 0;
    }
    KXSqliteStatement st(db, sql.c_str());
    if (!st.ok()) {
        return -1;
    }
    int result = 0;
    for (const std::string& key : keys) {
        // A statement has to be reset before it takes the next key, as SQLite rejects bindings
        // while it is in use.
        st.reset();
        int rc = st.text(1, key.c_str()) ? st.step() : SQLITE_ERROR;
        while (rc == SQLITE_ROW) {
            rc = st.step();
        }
        // A key without a row also ends in SQLITE_DONE and is no failure. After an error the
        // remaining keys are still tried.
        if (rc != SQLITE_DONE) {
            result = -1;
        }
        sqlite3_reset(st.get());
    }
    return result;
}

// The nodes of a list, taken over from it without deleting them.
template <typename T>
std::vector<T*> takeAll(KXArrayList<T>& list) {
    // The pointers are copied before the list lets go of them. From then on the caller owns the
    // nodes and must attach or delete each one.
    std::vector<T*> nodes(list.items, list.items + list.count);
    list.Free(false);
    return nodes;
}

// Every node under `node` (not itself), depth first.
void collectSubtree(KXTreeNode* node, std::vector<KXTreeNode*>* out) {
    std::vector<KXTreeNode*> pending{node};
    while (!pending.empty()) {
        KXTreeNode* n = pending.back();
        pending.pop_back();
        // Children are appended when their parent is taken from the stack, so a parent stands
        // before its own children in `out`. An explicit stack keeps deep trees from using up the
        // call stack.
        for (int32_t i = n->children.count - 1; i >= 0; --i) {
            out->push_back(n->children.items[i]);
            pending.push_back(n->children.items[i]);
        }
    }
}

}  // namespace

int ZorvaProjectRegionTreeDAO::CreateTables(const char* path, int isPrivate) {
    const int rc = ZorvaBaseDAO::Open(path);
    if (rc < 0) {
        return rc;
    }
    return LockedForWrite([isPrivate](sqlite3* db) {
        // A database opened for private use gets only its own table; the cloud tables are made
        // only in the other mode.
        if (isPrivate != 0) {
            if (RunText(db, kCreatePrivate) != 0) {
                return -1;
            }
            // A missing index only makes the walks slower.
            for (const char* index : kCreatePrivateIndexes) {
                RunText(db, index);
            }
            return 0;
        }
        for (const char* create : kCreateCloud) {
            if (RunText(db, create) != 0) {
                return -1;
            }
        }
        for (const char* index : kCreateCloudIndexes) {
            RunText(db, index);
        }
        return 0;
    });
}

int ZorvaProjectRegionTreeDAO::Upgrade(int storedVersion, int targetVersion) {
    // Runs only when the stored version is 0 or lower and the target is at least 1. Stored 0 with
    // target 1 upgrades; stored 1 with target 2 does nothing, since the only step here belongs to
    // version 1.
    if (!(storedVersion < targetVersion && targetVersion > 0 && storedVersion <= 0)) {
        return 0;
    }
    Migrate([](sqlite3* db) {
        // Each table is checked on its own, so a run that finds some tables already changed
        // completes the others.
        for (const char* table : kUpgradedTables) {
            // A private-mode file has no cloud tables; a column already there (an upgrade whose
            // version was not stored) stays as it is.
            if (!tableExists(db, table) || HasColumn(db, table, kUpdateTimeColumn)) {
                continue;
            }
            if (RunText(db, (std::string("ALTER TABLE ") + table + kAddUpdateTime).c_str()) != 0) {
                return -1;
            }
        }
        return 0;
    });
    return 0;
}

int ZorvaProjectRegionTreeDAO::Clear(int isPrivate) {
    static constexpr const char* kCloudTables[] = {kProjects, kRegions, kProjectsLoadAll,
                                                   kRegionsLoadAll};
    // Picks the tables before the write starts. The cloud case empties both sets at once, which is
    // why there is no `loadAll` argument.
    std::vector<const char*> tables;
    if (isPrivate != 0) {
        tables.push_back(kPrivateProjects);
    } else {
        tables.assign(std::begin(kCloudTables), std::end(kCloudTables));
    }
    return Write([&tables](sqlite3* db) {
        int result = 0;
        // A table that cannot be emptied is logged and the next one is still tried; the result
        // remembers the failure.
        for (const char* table : tables) {
            if (RunText(db, (std::string("DELETE FROM ") + table).c_str()) != 0) {
                KXWLogPrint(ZORVA_DAO_LOG_MODULE, 2, "ZorvaDB Error: [%s] %s \n",
                            "ZorvaProjectRegionTreeDAO::Clear", sqlite3_errmsg(db));
                result = -1;
            }
        }
        return result;
    });
}

int ZorvaProjectRegionTreeDAO::SaveProjects(KXArrayList<ZorvaProject>* list, int isPrivate,
                                            int loadAll) {
    if (list == nullptr) {
        return -1;
    }
    return SaveProjects(list->items, list->count, isPrivate, loadAll);
}

// Accepts a plain array of pointers, so callers can save nodes gathered from a map or a single
// node without building a list. Null entries are skipped.
int ZorvaProjectRegionTreeDAO::SaveProjects(const ZorvaProject* const* projects, int32_t count,
                                            int isPrivate, int loadAll) {
    if (count < 0 || (count > 0 && projects == nullptr)) {
        return -1;
    }
    const std::string sql = replaceProjectSql(projectTable(isPrivate, loadAll));
    return Write([&](sqlite3* db) {
        if (count == 0) {
            return 0;
        }
        KXSqliteStatement st(db, sql.c_str());
        if (!st.ok()) {
            return -1;
        }
        int result = 0;
        for (int32_t i = 0; i < count; ++i) {
            const ZorvaProject* p = projects[i];
            if (p == nullptr) {
                continue;
            }
            std::string parentId;
            // The parent id comes from one of three places. A root project (level 1) gets the
            // fixed root id, which LoadProjectTree later searches for. A node hanging under a
            // project takes that project's id. A node read alone has no parent object and uses the
            // id kept in its own parentId field.
            const auto* parent = dynamic_cast<const ZorvaProject*>(p->GetParent());
            if (p->ProjectLv == 1) {
                parentId = ZORVA_TREE_ROOT_ID;
            } else if (parent != nullptr) {
                parentId = fieldText(parent->ProjectID);
            } else {
                parentId = fieldText(p->parentId);
            }
            st.reset();
            const bool bound = st.text(1, p->ProjectID, sizeof(p->ProjectID)) &&
                               st.integer(2, p->ProjectOrder) && st.integer(3, p->ProjectLv) &&
                               st.integer(4, p->HasLoaded) && st.integer(5, p->HasChildren) &&
                               st.text(6, p->ProjectName, sizeof(p->ProjectName)) &&
                               st.integer(7, p->DevNum) && st.integer(8, p->OfflineNum) &&
                               st.integer(9, p->AbnormalNum) && st.text(10, parentId.c_str()) &&
                               st.integer(11, p->UpdateTime);
            // One bad row marks the whole call as failed, but the rows after it are still written.
            if (!bound || RunPrepared(st) != 0) {
                result = -1;
            }
        }
        return result;
    });
}

int ZorvaProjectRegionTreeDAO::SaveProject(const ZorvaProject* project) {
    if (project == nullptr) {
        return -1;
    }
    // The address of the pointer serves as an array of one; the zeros select the ordinary cloud
    // table.
    return SaveProjects(&project, 1, 0, 0);
}

int ZorvaProjectRegionTreeDAO::SaveRegions(KXArrayList<ZorvaRegion>* list, int loadAll) {
    if (list == nullptr) {
        return -1;
    }
    return SaveRegions(list->items, list->count, loadAll);
}

// `rootProjectId` names the project for regions that have no parent node. When it is null, such
// regions are left out, as there is nothing to write as their parent.
int ZorvaProjectRegionTreeDAO::SaveRegions(const ZorvaRegion* const* regions, int32_t count,
                                           int loadAll, const char* rootProjectId) {
    if (count < 0 || (count > 0 && regions == nullptr)) {
        return -1;
    }
    const std::string sql = replaceRegionSql(regionTable(loadAll));
    return Write([&](sqlite3* db) {
        if (count == 0) {
            return 0;
        }
        KXSqliteStatement st(db, sql.c_str());
        if (!st.ok()) {
            return -1;
        }
        int result = 0;
        for (int32_t i = 0; i < count; ++i) {
            const ZorvaRegion* r = regions[i];
            if (r == nullptr || (r->GetParent() == nullptr && rootProjectId == nullptr)) {
                continue;
            }
            std::string parentId;
            int32_t parentType = 0;
            int64_t updateTime = r->UpdateTime;
            // When `rootProjectId` is given, a region not marked as loaded is stored with time 0,
            // whatever time it carries in memory. Without it the region's own time is written.
            if (rootProjectId != nullptr && r->HasLoaded == 0) {
                updateTime = 0;
            }
            // A missing parent can only occur here with a root project id, as the check at the top
            // of the loop skipped the other case. The parent type is stored beside the id so that
            // a project and a region with equal ids keep separate children.
            if (r->GetParent() == nullptr) {
                parentId = rootProjectId;
                parentType = ZORVA_PARENT_TYPE_PROJECT;
            } else if (const auto* project = dynamic_cast<const ZorvaProject*>(r->GetParent())) {
                parentId = fieldText(project->ProjectID);
                parentType = ZORVA_PARENT_TYPE_PROJECT;
            } else if (const auto* region = dynamic_cast<const ZorvaRegion*>(r->GetParent())) {
                parentId = fieldText(region->RegionID);
                parentType = ZORVA_PARENT_TYPE_REGION;
            }
            // The devices of a region have no table of their own; they travel as one JSON text in
            // the DeviceList column. The string must live until the statement has run.
            const std::string devices = FormatDeviceList(r->deviceList);
            st.reset();
            const bool bound =
                st.text(1, r->RegionID, sizeof(r->RegionID)) && st.integer(2, r->RegionOrder) &&
                st.integer(3, r->RegionLv) && st.integer(4, r->SysType) &&
                st.integer(5, r->HasLoaded) && st.integer(6, r->HasChildren) &&
                st.integer(7, r->Permission) && st.text(8, r->ProjectID, sizeof(r->ProjectID)) &&
                st.text(9, r->RegionName, sizeof(r->RegionName)) &&
                st.integer(10, r->TotalMonitorNum) && st.integer(11, r->OnlineMonitorNum) &&
                st.text(12, devices.c_str()) && st.text(13, parentId.c_str()) &&
                st.integer(14, parentType) && st.integer(15, updateTime);
            if (!bound || RunPrepared(st) != 0) {
                result = -1;
            }
        }
        return result;
    });
}

int ZorvaProjectRegionTreeDAO::SaveRegion(const ZorvaRegion* region) {
    if (region == nullptr) {
        return -1;
    }
    return SaveRegions(&region, 1, 0);
}

int ZorvaProjectRegionTreeDAO::SelectProjectByID(KXArrayList<ZorvaProject>* list,
                                                 const char* projectId, int isPrivate,
                                                 int loadAll) {
    if (list == nullptr || projectId == nullptr) {
        return -1;
    }
    // The list goes into the context's destination, where the row callback picks it up and appends
    // one node for a row.
    ZorvaDAOContext context{list, nullptr, 0};
    const std::string sql = selectSql(projectTable(isPrivate, loadAll), "ProjectID = ?1");
    return Query(
        sql.c_str(), [projectId](KXSqliteStatement& st) { return st.text(1, projectId); },
        ProjectRowCallback, &context);
}

int ZorvaProjectRegionTreeDAO::SelectProjectsByParent(KXArrayList<ZorvaProject>* list,
                                                      const char* parentId, int isPrivate,
                                                      int loadAll) {
    if (list == nullptr || parentId == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{list, nullptr, 0};
    const std::string sql = selectSql(projectTable(isPrivate, loadAll), "ParentID = ?1");
    // The id is bound rather than pasted into the text, so quotes in it cannot change the query.
    return Query(
        sql.c_str(), [parentId](KXSqliteStatement& st) { return st.text(1, parentId); },
        ProjectRowCallback, &context);
}

int ZorvaProjectRegionTreeDAO::SelectRegionByID(KXArrayList<ZorvaRegion>* list,
                                                const char* regionId, int loadAll) {
    if (list == nullptr || regionId == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{list, nullptr, 0};
    const std::string sql = selectSql(regionTable(loadAll), "RegionID = ?1");
    return Query(
        sql.c_str(), [regionId](KXSqliteStatement& st) { return st.text(1, regionId); },
        RegionRowCallback, &context);
}

int ZorvaProjectRegionTreeDAO::SelectRegionsByParent(KXArrayList<ZorvaRegion>* list,
                                                     const char* parentId, int32_t parentType,
                                                     int loadAll) {
    if (list == nullptr || parentId == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{list, nullptr, 0};
    // Both conditions are needed: with the id alone, a region could be read as the child of a
    // project that merely has the same id as its real parent region.
    const std::string sql = selectSql(regionTable(loadAll), "ParentID = ?1 AND ParentType = ?2");
    return Query(
        sql.c_str(),
        [parentId, parentType](KXSqliteStatement& st) {
            return st.text(1, parentId) && st.integer(2, parentType);
        },
        RegionRowCallback, &context);
}

// Fills in everything stored below `top`, which the caller owns. `withChildProjects` decides
// whether projects are followed too or only regions.
int ZorvaProjectRegionTreeDAO::expand(KXTreeNode* top, bool withChildProjects, int loadAll) {
    const std::string projectSql = selectSql(projectTable(0, loadAll), "ParentID = ?1");
    const std::string regionSql =
        selectSql(regionTable(loadAll), "ParentID = ?1 AND ParentType = ?2");
    // A tree of thousands of regions is one query per node: the walk holds the connection
    // once, prepares each query once and reads one snapshot, instead of taking the lock,
    // preparing and opening a read per node.
    return Locked([&](sqlite3* db) {
        // If BEGIN fails the walk still runs, but each query then reads for itself, and a write by
        // another connection could show up between two of them.
        const bool snapshot = RunText(db, "BEGIN") == 0;
        const int result = walk(db, top, withChildProjects, projectSql, regionSql);
        // COMMIT is sent only when BEGIN worked, and also after a failed walk, so the read
        // transaction does not stay open on the shared connection.
        if (snapshot) {
            RunText(db, "COMMIT");
        }
        return result;
    });
}

// Works on the handle it is given and uses none of the Select methods, because expand already
// holds the connection around it. Nodes loaded before an error stay attached; the result only
// tells that something is missing.
int ZorvaProjectRegionTreeDAO::walk(sqlite3* db, KXTreeNode* top, bool withChildProjects,
                                    const std::string& projectSql, const std::string& regionSql) {
    KXSqliteStatement projectQuery(db, projectSql.c_str());
    KXSqliteStatement regionQuery(db, regionSql.c_str());
    // Both queries are required even if only regions are wanted, so a failed prepare ends the walk
    // before any node is added.
    if (!projectQuery.ok() || !regionQuery.ok()) {
        KXWLogPrint(ZORVA_DAO_LOG_MODULE, 2, "ZorvaDB Error: [%s] %s \n",
                    "ZorvaProjectRegionTreeDAO::LoadProjectTree", sqlite3_errmsg(db));
        return -1;
    }
    // The rows of one parent: ?1 the parent id and, when the type is not negative, ?2 the
    // parent type; each row goes to the callback. 0 / -1 (logged).
    auto selectChildren = [db](KXSqliteStatement& query, const std::string& parentId,
                               int32_t parentType, ZorvaRowCallback callback, void* list) {
        ZorvaDAOContext context{list, nullptr, 0};
        query.reset();
        // The project query has a single parameter. A negative type skips the second binding,
        // which SQLite would reject there.
        const bool bound =
            query.text(1, parentId.c_str()) && (parentType < 0 || query.integer(2, parentType));
        const int rc = bound ? DeliverRows(query, callback, &context) : -1;
        if (rc != 0) {
            KXWLogPrint(ZORVA_DAO_LOG_MODULE, 2, "ZorvaDB Error: [%s] %s \n",
                        "ZorvaProjectRegionTreeDAO::LoadProjectTree", sqlite3_errmsg(db));
        }
        // Ends the read at once, so the statement is free for the next parent and does not keep
        // its cursor open during the rest of the walk.
        sqlite3_reset(query.get());
        return rc;
    };
    // Rows come from the server: a row naming itself or a descendant as its parent would make a
    // walk by ParentID endless. Each id is a table key, so a node already loaded is exactly a
    // node already on the path; it is loaded once.
    std::set<std::string> projectsSeen;
    std::set<std::string> regionsSeen;
    // The top node is entered first. If project A is stored with A as its own parent, the query
    // for A returns A again, the set already has it, and the copy is deleted instead of being
    // followed.
    if (auto* p = dynamic_cast<ZorvaProject*>(top)) {
        projectsSeen.insert(fieldText(p->ProjectID));
    } else if (auto* r = dynamic_cast<ZorvaRegion*>(top)) {
        regionsSeen.insert(fieldText(r->RegionID));
    }
    int result = 0;
    // A stack takes the place of recursion, so the depth of the stored tree does not matter to the
    // call stack.
    std::vector<KXTreeNode*> pending{top};
    while (!pending.empty()) {
        KXTreeNode* node = pending.back();
        pending.pop_back();
        std::string id;
        int32_t parentType = 0;
        if (auto* project = dynamic_cast<ZorvaProject*>(node)) {
            id = fieldText(project->ProjectID);
            parentType = ZORVA_PARENT_TYPE_PROJECT;
            // Child projects are queried before the regions of the same node, and both end up as
            // tree children of it. Regions never lead to projects.
            if (withChildProjects) {
                KXArrayList<ZorvaProject> children;
                if (selectChildren(projectQuery, id, -1, ProjectRowCallback, &children) != 0) {
                    result = -1;
                }
                for (ZorvaProject* child : takeAll(children)) {
                    // The id is checked first, and AddChild runs only for a new one. Since takeAll
                    // has passed ownership to this loop, a child that is not attached has to be
                    // deleted here.
                    if (!projectsSeen.insert(fieldText(child->ProjectID)).second ||
                        node->AddChild(child) != 0) {
                        delete child;
                        continue;
                    }
                    pending.push_back(child);
                }
            }
        } else if (auto* region = dynamic_cast<ZorvaRegion*>(node)) {
            id = fieldText(region->RegionID);
            parentType = ZORVA_PARENT_TYPE_REGION;
        } else {
            continue;
        }
        KXArrayList<ZorvaRegion> regions;
        // Unlike the project query this runs for both kinds of node, with `parentType` telling
        // whether `id` belongs to a project or to a region.
        if (selectChildren(regionQuery, id, parentType, RegionRowCallback, &regions) != 0) {
            result = -1;
        }
        for (ZorvaRegion* child : takeAll(regions)) {
            // The set spans the whole walk, so a region id met under one parent is not loaded
            // again under another.
            if (!regionsSeen.insert(fieldText(child->RegionID)).second ||
                node->AddChild(child) != 0) {
                delete child;
                continue;
            }
            pending.push_back(child);
        }
    }
    return result;
}

// The root id loads every project stored with it as parent, so the result can hold several trees;
// any other id gives at most one, because ProjectID is the key.
int ZorvaProjectRegionTreeDAO::LoadProjectTree(KXArrayList<ZorvaProject>* list,
                                               const char* projectId, int loadAll) {
    if (list == nullptr || projectId == nullptr) {
        return -1;
    }
    KXArrayList<ZorvaProject> top;
    int result = std::strcmp(projectId, ZORVA_TREE_ROOT_ID) == 0
                     ? SelectProjectsByParent(&top, projectId, 0, loadAll)
                     : SelectProjectByID(&top, projectId, 0, loadAll);
    for (ZorvaProject* project : takeAll(top)) {
        // The list takes the project before it is expanded. A tree that loads only in part
        // therefore stays in the list, and -1 tells the caller that it is incomplete.
        if (list->Insert(-1, project) != 0) {
            delete project;
            result = -1;
            continue;
        }
        // Each top project is expanded under its own lock and snapshot, so two top projects may
        // show the database at slightly different moments.
        if (expand(project, true, loadAll) != 0) {
            result = -1;
        }
    }
    return result;
}

// Rows know only their parent, so the tree is loaded first to find everything below the project.
// With `projects` nonzero the projects and their regions go; with 0 only the regions of this one
// project go, and its own row and its child projects stay.
int ZorvaProjectRegionTreeDAO::DeleteTree(const char* projectId, int projects, int loadAll) {
    if (projectId == nullptr) {
        return -1;
    }
    std::vector<std::string> projectIds;
    std::vector<std::string> regionIds;
    int result = 0;
    std::vector<KXTreeNode*> nodes;
    KXArrayList<ZorvaProject> tree;
    // Holds the stored regions of the project when only they go.
    ZorvaProject holder;
    if (projects != 0) {
        result = LoadProjectTree(&tree, projectId, loadAll);
        // The top project is added by hand, because collectSubtree leaves out the node it starts
        // from.
        for (int32_t i = 0; i < tree.count; ++i) {
            nodes.push_back(tree.items[i]);
            collectSubtree(tree.items[i], &nodes);
        }
    } else {
        // Only the id is needed for the walk to find children. The holder itself is not collected,
        // so the project's row is not deleted.
        copyText(holder.ProjectID, projectId);
        result = expand(&holder, false, loadAll);
        collectSubtree(&holder, &nodes);
    }
    // Ids are sorted by node type, as projects and regions live in different tables. They are
    // copied as strings, while the nodes stay owned by `tree` or `holder`.
    for (KXTreeNode* node : nodes) {
        if (auto* p = dynamic_cast<ZorvaProject*>(node)) {
            projectIds.push_back(fieldText(p->ProjectID));
        } else if (auto* r = dynamic_cast<ZorvaRegion*>(node)) {
            regionIds.push_back(fieldText(r->RegionID));
        }
    }
    // Nothing stored means no write, but a failure of the load is still reported.
    if (projectIds.empty() && regionIds.empty()) {
        return result;
    }
    const std::string deleteProject = deleteSql(projectTable(0, loadAll), "ProjectID");
    const std::string deleteRegion = deleteSql(regionTable(loadAll), "RegionID");
    // Both deletions run in a single write, and the second is tried even if the first failed. A
    // load that was only partial still gives -1 at the end, although the rows it did find are
    // deleted.
    const int written = Write([&](sqlite3* db) {
        const int a = deleteKeys(db, deleteProject, projectIds);
        const int b = deleteKeys(db, deleteRegion, regionIds);
        return a != 0 || b != 0 ? -1 : 0;
    });
    return written != 0 ? -1 : result;
}

int ZorvaProjectRegionTreeDAO::DeleteRegions(KXArrayList<ZorvaRegion>* list, int loadAll) {
    if (list == nullptr) {
        return -1;
    }
    std::vector<std::string> ids;
    for (int32_t i = 0; i < list->count; ++i) {
        ids.push_back(fieldText(list->items[i]->RegionID));
    }
    const std::string sql = deleteSql(regionTable(loadAll), "RegionID");
    // Deletes just the listed regions; rows that name them as parent are not touched, in contrast
    // to DeleteTree.
    return Write([&](sqlite3* db) { return deleteKeys(db, sql, ids); });
}

int ZorvaProjectRegionTreeDAO::DeleteProjects(KXArrayList<ZorvaProject>* list, int isPrivate,
                                              int loadAll) {
    if (list == nullptr) {
        return -1;
    }
    std::vector<std::string> ids;
    for (int32_t i = 0; i < list->count; ++i) {
        ids.push_back(fieldText(list->items[i]->ProjectID));
    }
    // Here too only the rows of the listed ids go, without their regions or child projects.
    const std::string sql = deleteSql(projectTable(isPrivate, loadAll), "ProjectID");
    return Write([&](sqlite3* db) { return deleteKeys(db, sql, ids); });
}

int ZorvaProjectRegionTreeDAO::ProjectRowCallback(void* context, int columnCount, char** values,
                                                  char** names) {
    auto* list = static_cast<KXArrayList<ZorvaProject>*>(
        static_cast<ZorvaDAOContext*>(context)->destination);
    auto* p = new (std::nothrow) ZorvaProject();
    if (p == nullptr) {
        return 0;
    }
    for (int i = 0; i < columnCount; ++i) {
        const char* n = names[i];
        const char* v = values[i];
        // A NULL leaves the value set by the constructor. A column the table does not have is not
        // delivered and has the same effect, so rows can be read before UpdateTime was added.
        if (n == nullptr || v == nullptr) {
            continue;
        }
        if (std::strcmp(n, "ProjectID") == 0) {
            copyText(p->ProjectID, v);
        } else if (std::strcmp(n, "ProjectName") == 0) {
            copyText(p->ProjectName, v);
        } else if (std::strcmp(n, "ProjectOrder") == 0) {
            p->ProjectOrder = std::atoi(v);
        } else if (std::strcmp(n, "ProjectLv") == 0) {
            p->ProjectLv = std::atoi(v);
        } else if (std::strcmp(n, "HasLoaded") == 0) {
            p->HasLoaded = std::atoi(v);
        } else if (std::strcmp(n, "HasChildren") == 0) {
            p->HasChildren = std::atoi(v);
        } else if (std::strcmp(n, "DevNum") == 0) {
            p->DevNum = std::atoi(v);
        } else if (std::strcmp(n, "OfflineNum") == 0) {
            p->OfflineNum = std::atoi(v);
        } else if (std::strcmp(n, "AbnormalNum") == 0) {
            p->AbnormalNum = std::atoi(v);
        } else if (std::strcmp(n, "UpdateTime") == 0) {
            // A 64-bit time needs strtoll; atoi would only cover the range of int.
            p->UpdateTime = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "ParentID") == 0 && std::strcmp(v, ZORVA_TREE_ROOT_ID) != 0) {
            // Kept so a node read alone and saved again keeps its parent.
            copyText(p->parentId, v);
        }
    }
    // The list owns the node only after a successful insert; otherwise it has to be freed here.
    if (list->Insert(-1, p) != 0) {
        delete p;
    }
    return 0;
}

int ZorvaProjectRegionTreeDAO::RegionRowCallback(void* context, int columnCount, char** values,
                                                 char** names) {
    auto* list =
        static_cast<KXArrayList<ZorvaRegion>*>(static_cast<ZorvaDAOContext*>(context)->destination);
    auto* r = new (std::nothrow) ZorvaRegion();
    if (r == nullptr) {
        return 0;
    }
    for (int i = 0; i < columnCount; ++i) {
        const char* n = names[i];
        const char* v = values[i];
        // NULL columns keep the constructor's values, as for projects. The parent columns are not
        // read into the region: its place in the tree tells its parent.
        if (n == nullptr || v == nullptr) {
            continue;
        }
        if (std::strcmp(n, "RegionID") == 0) {
            copyText(r->RegionID, v);
        } else if (std::strcmp(n, "ProjectID") == 0) {
            copyText(r->ProjectID, v);
        } else if (std::strcmp(n, "RegionName") == 0) {
            copyText(r->RegionName, v);
        } else if (std::strcmp(n, "RegionOrder") == 0) {
            r->RegionOrder = std::atoi(v);
        } else if (std::strcmp(n, "RegionLv") == 0) {
            r->RegionLv = std::atoi(v);
        } else if (std::strcmp(n, "SysType") == 0) {
            r->SysType = std::atoi(v);
        } else if (std::strcmp(n, "HasLoaded") == 0) {
            r->HasLoaded = std::atoi(v);
        } else if (std::strcmp(n, "HasChildren") == 0) {
            r->HasChildren = std::atoi(v);
        } else if (std::strcmp(n, "Permission") == 0) {
            r->Permission = std::atoi(v);
        } else if (std::strcmp(n, "TotalMonitorNum") == 0) {
            r->TotalMonitorNum = std::atoi(v);
        } else if (std::strcmp(n, "OnlineMonitorNum") == 0) {
            r->OnlineMonitorNum = std::atoi(v);
        } else if (std::strcmp(n, "UpdateTime") == 0) {
            r->UpdateTime = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "DeviceList") == 0) {
            // Unpacks the JSON text that SaveRegions wrote, so a loaded region has its devices
            // without another query.
            ParseDeviceList(v, &r->deviceList);
        }
    }
    // As with projects, a region the list did not take is deleted at once.
    if (list->Insert(-1, r) != 0) {
        delete r;
    }
    return 0;
}

// An empty list gives an empty JSON array, not an empty text, so reading it back yields no
// devices. The reserve grows with the count: three devices ask for 3 * 768 + 2 = 2306 bytes.
std::string ZorvaProjectRegionTreeDAO::FormatDeviceList(
    const KXArrayList<ZorvaRegionDevice>& devices) {
    // Written as text: a region's list is saved with every tree store, and building and
    // printing its JSON tree took most of the time of a save.
    std::string text;
    // A written entry takes about 700 bytes: one allocation instead of a dozen growths.
    text.reserve(static_cast<size_t>(devices.count) * 768 + 2);
    // The writer appends to `text` through the pointer, so the string is complete only after
    // EndArray.
    KXJsonTextWriter writer(&text);
    writer.BeginArray();
    for (int32_t i = 0; i < devices.count; ++i) {
        devices.items[i]->ToJsonText(writer);
    }
    writer.EndArray();
    return text;
}

// Appends to `devices` without emptying it first. A null text adds nothing.
void ZorvaProjectRegionTreeDAO::ParseDeviceList(const char* text,
                                                KXArrayList<ZorvaRegionDevice>* devices) {
    if (text == nullptr || devices == nullptr) {
        return;
    }
    // The lists this program writes are read straight into the entries: a tree load reads tens
    // of thousands, and a JSON tree of about seventy items per entry, built and freed again,
    // was most of the load. Any other text is parsed as JSON.
    if (ZorvaRegionDevice::ReadJsonTextList(text, devices)) {
        return;
    }
    // Every number of the form is an int: the exact integer texts are not needed.
    KXJsonReader reader;
    reader.ParseWithoutIntegerTexts(text);
    // Text that is broken or holds something other than an array adds no devices.
    if (!cJSON_IsArray(reader.root())) {
        return;
    }
    // EnterElement moves the reader into an element and returns null past the end. Every entry
    // needs its Leave, also for elements that are skipped, or the next index would be looked up
    // inside the current element.
    for (int i = 0; reader.EnterElement(i) != nullptr; ++i) {
        // Elements that are not objects are ignored, and the rest of the array is still read.
        if (cJSON_IsObject(reader.cursor())) {
            auto* device = new (std::nothrow) ZorvaRegionDevice();
            if (device != nullptr) {
                device->FromJson(reader);
                if (devices->Insert(-1, device) != 0) {
                    delete device;
                }
            }
        }
        reader.Leave();
    }
}
