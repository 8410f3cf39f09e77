// The stored project tree beside the SQLite library: saving 2 000 regions of 20 devices each
// (their device lists as JSON) under one project, and loading that tree back. The library, in
// this process and so with no process start, inserts the same rows in one transaction and runs
// the same queries the load runs, as the sqlite3 shell would run them from a file; the ratios
// (our rows per second / the library's) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "bench_workdir.h"
#include "core/store/zorvaprojectregiontreedao.h"
#include "bench_peer_start.h"
#include "bench_case_turns.h"
#include "bench_ratio.h"

namespace {

// Two pairs of benchmark cases run against one shared in-memory tree, and each case works on a
// database file of its own. The DAO creates the schema in all four files, so the library meets the
// same tables as our code. The save cases empty their file between iterations with the clock
// stopped; the load cases fill theirs once before the loop. Each case reports regions as its
// items, and main looks the cases up by name, pairs them and turns their rates into the printed
// ratios.
constexpr int kRegions = 2000;
constexpr int kDevices = 20;

const std::string& workDir() {
    return bench::workDir("zorva_tree_bench_");
}

// Makes an SQL string literal by doubling each single quote: O'Neil becomes 'O''Neil'. Without
// this a quote inside a name or a device list would end the literal early and break the script.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// The project and its regions; the regions hang under the project, as the loaders build them.
struct Tree {
    ZorvaProject project;
    // The same pointers, in the same order, that were given to project.AddChild, kept flat so that
    // data() can be passed to SaveRegions as an array.
    std::vector<const ZorvaRegion*> regions;
    Tree() {
        std::strcpy(project.ProjectID, "bench-project");
        project.ProjectLv = 1;
        for (int r = 0; r < kRegions; ++r) {
            auto* region = new ZorvaRegion();
            // Gives 100000 to 101999, so every region has a distinct six-digit ID.
            std::snprintf(region->RegionID, sizeof(region->RegionID), "%d", 100000 + r);
            std::strcpy(region->ProjectID, project.ProjectID);
            std::snprintf(region->RegionName, sizeof(region->RegionName), "Building %d", r);
            region->TotalMonitorNum = kDevices;
            for (int d = 0; d < kDevices; ++d) {
                auto* device = new ZorvaRegionDevice();
                // Six digits of region and two of device keep the IDs distinct across the whole
                // tree: region 12, device 3 gives 9F2A71C000001203. More than 100 devices a region
                // would outgrow the two digits.
                std::snprintf(device->pcDeviceID, sizeof(device->pcDeviceID), "9F2A71C0%06d%02d", r,
                              d);
                std::snprintf(device->pcDeviceName, sizeof(device->pcDeviceName),
                              "Camera %d of building %d", d, r);
                std::strcpy(device->pcDeviceType, "SURVEILLANCECAMERA");
                device->iPlayback = 6;
                device->iPreview = 6;
                std::strcpy(device->ppcStreamSupportVersion[0], "2.0");
                // The count goes with the entries filled above it: one version string is set, in
                // slot 0, so the count is 1. The relay and P2P lists below follow the same
                // pattern.
                device->iStreamSupportVersionNum = 1;
                std::strcpy(device->ppcRelaySupportVersion[0], "1.3");
                device->iRelaySupportVersionNum = 1;
                std::strcpy(device->ppcP2PSupportVersion[0], "1.1");
                device->iP2PSupportVersionNum = 1;
                auto* storage = new ZorvaStorage_s();
                std::strcpy(storage->pcStorageId, "7C11A09B0001");
                std::strcpy(storage->pcProtocol, "multitrans");
                storage->iStorageType = 2;
                device->storageList.Insert(-1, storage);
                region->AddDevice(device);
            }
            project.AddChild(region);
            regions.push_back(region);
        }
    }
};

const Tree& tree() {
    // Built on the first call and never deleted, so the region pointers stay valid until the
    // process ends. Each case first calls this before its timed loop, which keeps the building out
    // of the measurement.
    static const Tree* t = new Tree();
    return *t;
}

std::string openDao(ZorvaProjectRegionTreeDAO* dao, const char* name) {
    const std::string path = workDir() + "/" + name;
    // The benchmark library may call a case several times while it settles the iteration count.
    // Removing the old file first makes each call start from a new one; it has to happen before
    // CreateTables opens the path.
    std::filesystem::remove(path);
    dao->CreateTables(path.c_str(), 0);
    dao->Upgrade(0, 1);
    return path;
}

// The library's run of the script; a failure ends the benchmark's loop with the reason.
bool runPeer(benchmark::State& state, bench::SqlitePeer* peer, const std::string& script) {
    if (!peer->run(script)) {
        // SkipWithError only marks the run as failed and does not leave the caller's loop, hence
        // the false that tells the caller to break.
        state.SkipWithError("the SQLite library failed");
        return false;
    }
    return true;
}

void BM_SaveRegions_Ours(benchmark::State& state) {
    ZorvaProjectRegionTreeDAO dao;
    openDao(&dao, "save_ours.db");
    const Tree& t = tree();
    for (auto _ : state) {
        state.PauseTiming();
        dao.Clear(0);
        state.ResumeTiming();
        if (dao.SaveRegions(t.regions.data(), kRegions, 0) != 0) {
            state.SkipWithError("save failed");
        }
    }
    // One item is a region row, not a device: 10 iterations count as 20000 items.
    state.SetItemsProcessed(state.iterations() * kRegions);
}

void BM_SaveRegions_Sqlite(benchmark::State& state) {
    // This DAO creates the tables and empties them between iterations; the timed inserts go
    // through the peer's own connection to the same file.
    ZorvaProjectRegionTreeDAO cleaner;
    const std::string path = openDao(&cleaner, "save_peer.db");
    std::ostringstream sql;
    {
        // Outside an explicit transaction SQLite commits every statement by itself, which would
        // make 2000 commits out of one save.
        sql << "BEGIN;\n";
        for (const ZorvaRegion* r : tree().regions) {
            sql << "REPLACE INTO ZORVAREGIONLIST(RegionID, RegionOrder, RegionLv, SysType, "
                   "HasLoaded, HasChildren, Permission, ProjectID, RegionName, TotalMonitorNum, "
                   "OnlineMonitorNum, DeviceList, ParentID, ParentType, UpdateTime) VALUES("
                << quoted(r->RegionID) << ",0,0,0,0,0,0," << quoted(r->ProjectID) << ","
                << quoted(r->RegionName) << "," << r->TotalMonitorNum << ",0,"
                << quoted(ZorvaProjectRegionTreeDAO::FormatDeviceList(r->deviceList)) << ","
                << quoted(tree().project.ProjectID) << ",256,0);\n";
        }
        sql << "COMMIT;\n";
    }
    // The whole text, FormatDeviceList's output included, is ready before the loop, so the
    // library's time holds only the running of the script.
    const std::string script = sql.str();
    bench::SqlitePeer peer(path);
    for (auto _ : state) {
        state.PauseTiming();
        cleaner.Clear(0);
        state.ResumeTiming();
        if (!runPeer(state, &peer, script)) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}

// The DAO is local and is destroyed on return, before the caller opens the file for its
// measurement.
std::string storedTree(const char* name) {
    ZorvaProjectRegionTreeDAO dao;
    const std::string path = openDao(&dao, name);
    const ZorvaProject* project = &tree().project;
    dao.SaveProjects(&project, 1, 0, 0);
    dao.SaveRegions(tree().regions.data(), kRegions, 0);
    return path;
}

void BM_LoadProjectTree_Ours(benchmark::State& state) {
    const std::string path = storedTree("load_ours.db");
    ZorvaProjectRegionTreeDAO dao;
    // Opens the filled file directly; openDao would delete the rows just stored.
    dao.CreateTables(path.c_str(), 0);
    for (auto _ : state) {
        KXArrayList<ZorvaProject> list;
        // A load counts only if it yields one project with all 2000 regions directly under it. The
        // list is new in each iteration, so its destruction is timed as well.
        if (dao.LoadProjectTree(&list, tree().project.ProjectID, 0) != 0 || list.Count() != 1 ||
            list.Get(0)->GetChildCount() != kRegions) {
            state.SkipWithError("load failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}

void BM_LoadProjectTree_Sqlite(benchmark::State& state) {
    const std::string path = storedTree("load_peer.db");
    std::ostringstream sql;
    {
        const std::string id = quoted(tree().project.ProjectID);
        sql << "SELECT * FROM ZORVAPROJECTLIST WHERE ProjectID = " << id << ";\n"
            << "SELECT * FROM ZORVAPROJECTLIST WHERE ParentID = " << id << ";\n"
            << "SELECT * FROM ZORVAREGIONLIST WHERE ParentID = " << id
            << " AND ParentType = 256;\n";
        // One lookup of children per region, 2003 statements in all with the three above. These
        // regions have no children, so the lookups return no rows, but their cost belongs to
        // walking the tree.
        for (const ZorvaRegion* r : tree().regions) {
            sql << "SELECT * FROM ZORVAREGIONLIST WHERE ParentID = " << quoted(r->RegionID)
                << " AND ParentType = 512;\n";
        }
    }
    const std::string script = sql.str();
    bench::SqlitePeer peer(path);
    for (auto _ : state) {
        if (!runPeer(state, &peer, script)) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}

// UseRealTime bases the rates on the wall clock, so time spent waiting for the disk counts too.
// The function names must match the strings in main's pairs.
BENCHMARK(BM_SaveRegions_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveRegions_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadProjectTree_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadProjectTree_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each pair in turn, the fastest of at least three runs of each side kept.
    bench::CaseTurnReporter reporter;
    std::printf("\n%-28s %14s %14s %8s\n", "pair", "ours rows/s", "tool rows/s", "ratio");
    const char* pairs[][2] = {{"BM_SaveRegions_Ours", "BM_SaveRegions_Sqlite"},
                              {"BM_LoadProjectTree_Ours", "BM_LoadProjectTree_Sqlite"}};
    for (const auto& pair : pairs) {
        const bench::Fastest fastest = bench::fastestCasesInTurn(
            &reporter, pair[0], pair[1], bench::perRate("items_per_second"));
        // The fastest results are seconds per row, so the inverse is the rate: 0.000004 s gives
        // 250000 rows/s. A value that is not positive is shown as 0 and never divided by.
        const double ours = fastest.ours > 0 ? 1.0 / fastest.ours : 0.0;
        const double tool = fastest.peer > 0 ? 1.0 / fastest.peer : 0.0;
        // Adding 3 skips the "BM_" prefix, so the row reads SaveRegions_Ours.
        std::printf("%-28s %14.0f %14.0f %8.2f\n", pair[0] + 3, ours, tool,
                    tool > 0 ? ours / tool : 0.0);
        // Both sides write (or read) the same rows of the same file in one transaction: the
        // goal is to be ahead. SQLite runs as a library here: no program start is in its time.
        bench::printRatioOf({bench::measureName("projecttree_", pair[0] + 3), bench::Kind::Ratio,
                             1.0, true, bench::kNoStart},
                            ours, tool);
    }
    benchmark::Shutdown();
    return 0;
}
