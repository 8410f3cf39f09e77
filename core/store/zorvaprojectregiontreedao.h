#pragma once

#include <cstdint>
#include <string>

#include "core/store/zorvabasedao.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaregion.h"
#include "util/container/kxarraylist.h"

// Keys of dev.db's key/value table that belong to the stored tree (written by its owners).
constexpr char ZORVA_PROJECT_REGION_TREE_DAO_VERSION_KEY[] = "ProjectRegionTreeDAOVersion";
constexpr char ZORVA_SAVE_PROJECT_REGION_TREE_COMPLETE_KEY[] = "IfSaveProjectRegionTreeComplete";
constexpr char ZORVA_SAVE_PRIVATE_PROJECT_LIST_COMPLETE_KEY[] = "IfSavePrivateProjectListComplete";
// The ParentID of a stored project of level 1, and the id that loads every such project.
constexpr char ZORVA_TREE_ROOT_ID[] = "root";

// The management server's project and region tree kept in dev.db, so the tree shows before the
// server answers and only changed nodes are fetched again.
//
// Two modes: private (the private server's project list: ZORVAPROJECTLISTPRIVATE only) and
// cloud (ZORVAPROJECTLIST and ZORVAREGIONLIST hold the tree as browsed, the ...LOADALL tables
// the tree loaded with every level expanded). Project operations choose their table by the
// private flag, then the load-all flag; region operations by the load-all flag.
//
// Every value is a bound parameter. A write runs its statements in one transaction; a failed
// statement does not stop the others and makes the result -1.
class ZorvaProjectRegionTreeDAO : public ZorvaBaseDAO {
public:
    // Base Open (its negative result passed back), then the CREATE statements of the mode (in
    // cloud mode stopping at the first failure): 0 / -1.
    int CreateTables(const char* path, int isPrivate);
    // With stored < target, target > 0 and stored <= 0: adds "UpdateTime BIGINT DEFAULT 0" to
    // the cloud tables present that lack it, in one transaction. Always 0.
    int Upgrade(int storedVersion, int targetVersion);
    // Empties the private table, or the four cloud tables; each failure is logged. 0 / -1.
    int Clear(int isPrivate);

    // Writes each project (null entries skipped). ParentID: "root" for level 1, else the
    // parent node's id when it hangs under a project, else its own parent id field. 0 / -1.
    int SaveProjects(KXArrayList<ZorvaProject>* list, int isPrivate, int loadAll);
    // The same over an array of pointers the caller keeps (the project list cache writes the
    // nodes of its map this way without handing them to an owning list).
    int SaveProjects(const ZorvaProject* const* projects, int32_t count, int isPrivate,
                     int loadAll);
    // One project into ZORVAPROJECTLIST.
    int SaveProject(const ZorvaProject* project);
    // Writes each region that hangs under a parent node (others are skipped): its parent gives
    // ParentID and ParentType (a project 256, a region 512, anything else '' and 0), its devices
    // are stored as the JSON array of their JSON forms. 0 / -1.
    int SaveRegions(KXArrayList<ZorvaRegion>* list, int loadAll);
    // The same over an array of pointers the caller keeps. With a root project id (the store of
    // one project's walked tree), a region without a parent node is one of that project's root
    // regions and is written under it (ParentType 256), so the project's stored tree is whole
    // and is found again by its id; and a region whose content is not in memory (HasLoaded 0)
    // is written with UpdateTime 0, so that no later load takes its stored copy for current.
    int SaveRegions(const ZorvaRegion* const* regions, int32_t count, int loadAll,
                    const char* rootProjectId = nullptr);
    // One region into ZORVAREGIONLIST.
    int SaveRegion(const ZorvaRegion* region);

    // Each appends one new node per matching row to the list, which owns them; the query's
    // result (0 / -1).
    int SelectProjectByID(KXArrayList<ZorvaProject>* list, const char* projectId, int isPrivate,
                          int loadAll);
    int SelectProjectsByParent(KXArrayList<ZorvaProject>* list, const char* parentId, int isPrivate,
                               int loadAll);
    int SelectRegionByID(KXArrayList<ZorvaRegion>* list, const char* regionId, int loadAll);
    int SelectRegionsByParent(KXArrayList<ZorvaRegion>* list, const char* parentId,
                              int32_t parentType, int loadAll);

    // Appends the stored projects of ParentID "root" (for the id "root") or the project of the
    // id to the list, each with its stored subtree attached as tree children: child projects
    // first, then regions, sub-regions under their regions. Every level reads the tables of
    // the load-all flag. A stored cycle or a row that is its own parent stops at the node
    // already loaded. 0, or -1 when a query failed (what was read stays in the list).
    int LoadProjectTree(KXArrayList<ZorvaProject>* list, const char* projectId, int loadAll);
    // With `projects`: deletes the stored rows of the tree LoadProjectTree gives for the id, from
    // the tables of the load-all flag. Without: deletes the stored regions under the project
    // and their sub-regions. One transaction. 0 / -1.
    int DeleteTree(const char* projectId, int projects, int loadAll);
    // Deletes the row of each region / project of the list, in one transaction. 0 / -1.
    int DeleteRegions(KXArrayList<ZorvaRegion>* list, int loadAll);
    int DeleteProjects(KXArrayList<ZorvaProject>* list, int isPrivate, int loadAll);

    // Row readers (context destination: a KXArrayList of projects / regions). Columns are
    // taken by name; a NULL leaves the field as made, texts are cut to their field.
    static int ProjectRowCallback(void* context, int columnCount, char** values, char** names);
    static int RegionRowCallback(void* context, int columnCount, char** values, char** names);
    // The unformatted JSON array of the devices' JSON forms ("[]" for none).
    static std::string FormatDeviceList(const KXArrayList<ZorvaRegionDevice>& devices);
    // Appends a new device per object element of a JSON array; anything else adds nothing.
    static void ParseDeviceList(const char* text, KXArrayList<ZorvaRegionDevice>* devices);

private:
    // Attaches the stored children of each pending node (child projects when asked, then
    // regions; sub-regions of regions) and of theirs, skipping nodes already seen.
    int expand(KXTreeNode* top, bool withChildProjects, int loadAll);
    // The walk of expand on the connection whose lock the caller holds.
    static int walk(sqlite3* db, KXTreeNode* top, bool withChildProjects,
                    const std::string& projectSql, const std::string& regionSql);
};
