// The alert-message manager's page and unread-count queries over 100 000 alarm messages of one
// project, beside the sqlite3 tool running the equivalent SELECT (ORDER BY, LIMIT, OFFSET) on
// the same rows in a file. The tool runs each query kToolRepeat times per start, so its process
// start weighs less; its time still includes that start. Ratios (ours per second / tool per
// second) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capturing_reporter.h"
#include "core/alert/alertmessagemanager.h"
#include "core/store/zorvaalertmessagedao.h"
#include "bench_ratio.h"

namespace {

constexpr int kCount = 100000;
constexpr int kDevices = 50;
constexpr int kPageIndex = 5;
constexpr int kPageSize = 20;
constexpr int kToolRepeat = 10;
constexpr int64_t kStart = 1700000000000LL;
// The filtered page: unread only, "gate" in the object name, the second half of the time span.
constexpr int64_t kFilterFrom = kStart + kCount / 2;

std::string workDir() {
    static const std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() / "zorva_alert_bench").string();
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::vector<AlertMessage> messages() {
    std::vector<AlertMessage> out;
    out.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        out.emplace_back(3, i, kStart + i, false, i % 3 == 0, false, "1001",
                         "source-" + std::to_string(i % kDevices),
                         i % 4 == 0 ? "Camera at the gate" : "Camera in the yard",
                         "Motion detection", "IPC", "video", "motion", "Motion in area 1");
    }
    return out;
}

// The manager and the file hold the same rows, made once.
struct Data {
    AlertMessageManager manager;
    std::string path = workDir() + "/alertmessage.db";
    Data() {
        const std::vector<AlertMessage> all = messages();
        manager.mergeAlertMessages(all);
        std::filesystem::remove(path);
        ZorvaAlertMessageDAO dao;
        dao.Open(path.c_str());
        dao.createAlertMsgTableForUser("bench", false);
        dao.UpdateMessages(all);
    }
};

Data& data() {
    static Data d;
    return d;
}

void runTool(benchmark::State& state, const std::string& sql) {
    const std::string sqlFile = workDir() + "/query.sql";
    {
        std::ofstream file(sqlFile);
        for (int i = 0; i < kToolRepeat; ++i) {
            file << sql << "\n";
        }
    }
    const std::string command = "sqlite3 " + data().path + " < " + sqlFile + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sqlite3 tool failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kToolRepeat);
}

void BM_Page_Ours(benchmark::State& state) {
    AlertMessageManager& m = data().manager;
    std::vector<AlertMessage> out;
    uint64_t counts[2] = {0, 0};
    for (auto _ : state) {
        m.getMessagePage(out, counts, "1001", kPageIndex, kPageSize, false, -1, -1, "", "", false,
                         "");
        if (out.size() != kPageSize) {
            state.SkipWithError("short page");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Page_Sqlite3Tool(benchmark::State& state) {
    data();
    runTool(state,
            "SELECT * FROM alert_message_data_table WHERE ProjectId = '1001' ORDER BY "
            "MessageTime DESC, MessageId DESC LIMIT " +
                std::to_string(kPageSize) + " OFFSET " + std::to_string(kPageIndex * kPageSize) +
                ";");
}

void BM_FilteredPage_Ours(benchmark::State& state) {
    AlertMessageManager& m = data().manager;
    std::vector<AlertMessage> out;
    uint64_t counts[2] = {0, 0};
    for (auto _ : state) {
        m.getMessagePage(out, counts, "1001", kPageIndex, kPageSize, false, kFilterFrom, -1, "", "",
                         true, "gate");
        if (out.size() != kPageSize) {
            state.SkipWithError("short page");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FilteredPage_Sqlite3Tool(benchmark::State& state) {
    data();
    runTool(state,
            "SELECT * FROM alert_message_data_table WHERE ProjectId = '1001' AND "
            "HasReadMark = 0 AND instr(AlarmObjectName, 'gate') > 0 AND MessageTime >= " +
                std::to_string(kFilterFrom) + " ORDER BY MessageTime DESC, MessageId DESC LIMIT " +
                std::to_string(kPageSize) + " OFFSET " + std::to_string(kPageIndex * kPageSize) +
                ";");
}

void BM_Unread_Ours(benchmark::State& state) {
    AlertMessageManager& m = data().manager;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.getUnreadMsgCount(false));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Unread_Sqlite3Tool(benchmark::State& state) {
    data();
    runTool(state, "SELECT COUNT(*) FROM alert_message_data_table WHERE HasReadMark = 0;");
}

BENCHMARK(BM_Page_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Page_Sqlite3Tool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilteredPage_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilteredPage_Sqlite3Tool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unread_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unread_Sqlite3Tool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-22s %14s %14s %8s\n", "pair", "ours queries/s", "tool queries/s", "ratio");
    const char* pairs[][2] = {{"BM_Page_Ours", "BM_Page_Sqlite3Tool"},
                              {"BM_FilteredPage_Ours", "BM_FilteredPage_Sqlite3Tool"},
                              {"BM_Unread_Ours", "BM_Unread_Sqlite3Tool"}};
    for (const auto& pair : pairs) {
        const double ours = reporter.counter(pair[0], "items_per_second");
        const double tool = reporter.counter(pair[1], "items_per_second");
        std::printf("%-22s %14.1f %14.1f %8.2f\n", pair[0] + 3, ours, tool,
                    tool > 0 ? ours / tool : 0.0);
        const std::string measure = "alertmessage_" + std::string(pair[0] + 3);
        bench::printRatio(measure.c_str(), tool > 0 ? ours / tool : 0.0, true);
    }
    benchmark::Shutdown();
    return 0;
}
