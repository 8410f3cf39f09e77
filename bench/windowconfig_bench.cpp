// The stored video wall beside the sqlite3 tool: a full wall save (the layout and 64 windows in
// one transaction) and a single-field update of one window. The tool runs the same statements
// in one transaction; the ratios (our saves per second / the tool's) are printed at the end.
// The tool's time includes starting its process.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "capturing_reporter.h"
#include "core/store/zorvaappconfig.h"
#include "bench_ratio.h"

namespace {

std::string workDir() {
    static const std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() / "zorva_window_bench").string();
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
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

void runTool(benchmark::State& state, const std::string& db, const std::string& sqlFile) {
    const std::string command = "sqlite3 " + db + " < " + sqlFile + " > /dev/null";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("sqlite3 tool failed");
    }
}

void BM_SaveWall_Ours(benchmark::State& state) {
    std::string path;
    auto config = openConfig("save_ours.db", &path);
    for (auto _ : state) {
        if (config->previewDAO.Update(config->currentProjectId, &config->preview) != 0) {
            state.SkipWithError("save failed");
        }
    }
    state.SetItemsProcessed(state.iterations());
    config->Close();
}

void BM_SaveWall_Sqlite3Tool(benchmark::State& state) {
    std::string path;
    auto config = openConfig("save_tool.db", &path);
    config->Close();
    const std::string sqlFile = workDir() + "/save.sql";
    {
        std::ofstream sql(sqlFile);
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
    for (auto _ : state) {
        runTool(state, path, sqlFile);
    }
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
    }
    state.SetItemsProcessed(state.iterations());
    config->Close();
}

void BM_UpdateField_Sqlite3Tool(benchmark::State& state) {
    std::string path;
    auto config = openConfig("field_tool.db", &path);
    config->previewDAO.Update(config->currentProjectId, &config->preview);
    config->Close();
    const std::string sqlFile = workDir() + "/field.sql";
    std::ofstream(sqlFile) << "BEGIN;\nUPDATE PreviewWindowInfo SET Quality = 2 WHERE ProjectID = "
                              "'bench-project' AND WindowIndex = 5;\nCOMMIT;\n";
    for (auto _ : state) {
        runTool(state, path, sqlFile);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SaveWall_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveWall_Sqlite3Tool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateField_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateField_Sqlite3Tool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-20s %14s %14s %8s\n", "pair", "ours ops/s", "tool ops/s", "ratio");
    const char* pairs[][2] = {{"BM_SaveWall_Ours", "BM_SaveWall_Sqlite3Tool"},
                              {"BM_UpdateField_Ours", "BM_UpdateField_Sqlite3Tool"}};
    for (const auto& pair : pairs) {
        const double ours = reporter.counter(pair[0], "items_per_second");
        const double tool = reporter.counter(pair[1], "items_per_second");
        std::printf("%-20s %14.0f %14.0f %8.2f\n", pair[0] + 3, ours, tool,
                    tool > 0 ? ours / tool : 0.0);
        bench::printRatio(bench::measureName("windowconfig_", pair[0] + 3),
                          tool > 0 ? ours / tool : 0.0, true);
    }
    benchmark::Shutdown();
    return 0;
}
