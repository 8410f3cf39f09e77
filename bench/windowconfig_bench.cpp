// The stored video wall beside the SQLite library: a full wall save (the layout and 64 windows
// in one transaction) and a single-field update of one window. The library, in this process,
// runs the same statements in one transaction as the sqlite3 shell would run them from a file,
// with no process start on either side. Ours goes the client's road: the wall and the field are
// written behind (on the DAO's writer thread, the GUI thread not waiting), and each of our runs
// waits for that write to be done, so that both sides have committed the same rows. The two
// sides run in turn, the fastest of at least three runs each kept; the ratios (our saves per
// second / the library's) are printed at the end. Both do the same writes: the goal is to be
// ahead.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_peer_start.h"
#include "bench_case_turns.h"
#include "bench_ratio.h"
#include "bench_sqlite.h"
#include "bench_workdir.h"
#include "core/store/zorvaappconfig.h"

namespace {

const std::string& workDir() {
    return bench::workDir("zorva_window_bench_");
}

std::unique_ptr<ZorvaAppConfig> openConfig(const char* name, std::string* path) {
    *path = workDir() + "/" + name;
    std::filesystem::remove(*path);
    std::unique_ptr<ZorvaAppConfig> config(new ZorvaAppConfig());
    ZorvaAppConfigOpen(path->c_str(), config.get());
    std::snprintf(config->currentProjectId, sizeof(config->currentProjectId), "%s",
                  "bench-project");
    for (int i = 0; i < ZORVA_WINDOW_COUNT; ++i) {
        ZorvaWindowInfo& w = config->preview.Windows.Items[i];
        char id[32];
        std::snprintf(id, sizeof(id), "9F2A71C0%06d", i);
        w.SetDeviceID(id);
        w.WindowIndex = i;
        w.Quality = 1;
        w.DisplayMode = 0;
        w.VoiceEnable = 0;
        w.CallMode = 0;
    }
    return config;
}

// The library's runs of the scripts, taken in turn, each of which must change `changesPerRun`
// rows.
void runPeer(benchmark::State& state, const std::string& db,
             const std::vector<std::string>& scripts, long long changesPerRun) {
    bench::SqlitePeer peer(db);
    size_t next = 0;
    for (auto _ : state) {
        const long long before = peer.changes();
        const std::string& script = scripts[next++ % scripts.size()];
        if (!peer.run(script) || peer.changes() - before != changesPerRun) {
            state.SkipWithError("the SQLite library failed or changed other rows");
            break;
        }
    }
}

void BM_SaveWall_Ours(benchmark::State& state) {
    std::string path;
    auto config = openConfig("save_ours.db", &path);
    for (auto _ : state) {
        // As a swap of windows saves the wall, and done once its write is.
        if (config->previewDAO.UpdateBehind(config->currentProjectId, &config->preview) != 0) {
            state.SkipWithError("save failed");
        }
        config->previewDAO.DrainWrites();
    }
    state.SetItemsProcessed(state.iterations());
    config->Close();
}

void BM_SaveWall_Sqlite(benchmark::State& state) {
    std::string path;
    auto config = openConfig("save_peer.db", &path);
    config->Close();
    std::ostringstream sql;
    {
        sql << "BEGIN;\nREPLACE INTO PreviewWindowConfig (ProjectID, LayoutID, "
               "SelectedWindowIndex)VALUES ('bench-project', -1, 0);\n";
        for (int i = 0; i < ZORVA_WINDOW_COUNT; ++i) {
            const ZorvaWindowInfo& w = config->preview.Windows.Items[i];
            sql << "REPLACE INTO PreviewWindowInfo (ProjectID, WindowIndex, DeviceID, Quality, "
                   "DisplayMode, VoiceEnable, CallMode)VALUES ('bench-project', "
                << i << ", '" << w.DeviceID << "', 1, 0, 0, 0);\n";
        }
        sql << "COMMIT;\n";
    }
    runPeer(state, path, {sql.str()}, 1 + ZORVA_WINDOW_COUNT);
    state.SetItemsProcessed(state.iterations());
}

void BM_UpdateField_Ours(benchmark::State& state) {
    std::string path;
    auto config = openConfig("field_ours.db", &path);
    config->previewDAO.Update(config->currentProjectId, &config->preview);
    int value = 0;
    for (auto _ : state) {
        if (ZorvaWindowConfigSetWindowField(++value & 3, "Quality", 5, config.get()) != 0) {
            state.SkipWithError("update failed");
        }
        // The field is written behind: done once its write is.
        config->previewDAO.DrainWrites();
    }
    state.SetItemsProcessed(state.iterations());
    config->Close();
}

void BM_UpdateField_Sqlite(benchmark::State& state) {
    std::string path;
    auto config = openConfig("field_peer.db", &path);
    config->previewDAO.Update(config->currentProjectId, &config->preview);
    config->Close();
    // The values ours writes in turn: SQLite leaves a row whose value does not change unwritten
    // and then commits nothing to the disk, so each run must change the field as ours does.
    std::vector<std::string> scripts;
    for (int value = 1; value <= 4; ++value) {
        scripts.push_back(
            "BEGIN;\nUPDATE PreviewWindowInfo SET Quality = " + std::to_string(value & 3) +
            " WHERE ProjectID = 'bench-project' AND WindowIndex = 5;\nCOMMIT;\n");
    }
    runPeer(state, path, scripts, 1);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SaveWall_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveWall_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateField_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateField_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::CaseTurnReporter reporter;
    std::printf("\n%-20s %14s %14s %8s\n", "pair", "ours ops/s", "SQLite ops/s", "ratio");
    const char* pairs[][2] = {{"BM_SaveWall_Ours", "BM_SaveWall_Sqlite"},
                              {"BM_UpdateField_Ours", "BM_UpdateField_Sqlite"}};
    for (const auto& pair : pairs) {
        const bench::Fastest fastest = bench::fastestCasesInTurn(
            &reporter, pair[0], pair[1], bench::perRate("items_per_second"));
        const double ours = fastest.ours > 0 ? 1.0 / fastest.ours : 0.0;
        const double tool = fastest.peer > 0 ? 1.0 / fastest.peer : 0.0;
        std::printf("%-20s %14.0f %14.0f %8.2f\n", pair[0] + 3, ours, tool,
                    tool > 0 ? ours / tool : 0.0);
        // SQLite runs as a library here: no program start is in its time.
        bench::printRatioOf({bench::measureName("windowconfig_", pair[0] + 3), bench::Kind::Ratio,
                             1.0, true, bench::kNoStart},
                            ours, tool);
    }
    benchmark::Shutdown();
    return 0;
}
