// The alert-message manager's page and unread-count queries over 100 000 alarm messages of one
// project, beside the SQLite library in this process running the equivalent SELECT (ORDER BY,
// LIMIT, OFFSET) on the same rows in a file, each statement prepared, stepped and every column
// read as the sqlite3 shell does, with no process start. Ratios (ours per second / the
// library's per second) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "bench_workdir.h"
#include "core/alert/alertmessagemanager.h"
#include "core/store/zorvaalertmessagedao.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"
#include "bench_gbench_turns.h"

namespace {

constexpr int kCount = 100000;
constexpr int kDevices = 50;
constexpr int kPageIndex = 5;
constexpr int kPageSize = 20;
constexpr int64_t kStart = 1700000000000LL;
// The filtered page: unread only, "gate" in the object name, the second half of the time span.
constexpr int64_t kFilterFrom = kStart + kCount / 2;

const std::string& workDir() {
    return bench::workDir("zorva_alert_bench_");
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

// The library runs the statement once per iteration; its rows are counted, so that a query that
// finds nothing is seen.
void runPeer(benchmark::State& state, const std::string& sql, long long rowsPerRun) {
    bench::SqlitePeer peer(data().path);
    for (auto _ : state) {
        const long long before = peer.rows();
        if (!peer.run(sql) || peer.rows() - before != rowsPerRun) {
            state.SkipWithError("the SQLite library failed or listed other rows");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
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

void BM_Page_Sqlite(benchmark::State& state) {
    data();
    runPeer(state,
            "SELECT * FROM alert_message_data_table WHERE ProjectId = '1001' ORDER BY "
            "MessageTime DESC, MessageId DESC LIMIT " +
                std::to_string(kPageSize) + " OFFSET " + std::to_string(kPageIndex * kPageSize) +
                ";",
            kPageSize);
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

void BM_FilteredPage_Sqlite(benchmark::State& state) {
    data();
    runPeer(state,
            "SELECT * FROM alert_message_data_table WHERE ProjectId = '1001' AND "
            "HasReadMark = 0 AND instr(AlarmObjectName, 'gate') > 0 AND MessageTime >= " +
                std::to_string(kFilterFrom) + " ORDER BY MessageTime DESC, MessageId DESC LIMIT " +
                std::to_string(kPageSize) + " OFFSET " + std::to_string(kPageIndex * kPageSize) +
                ";",
            kPageSize);
}

void BM_Unread_Ours(benchmark::State& state) {
    AlertMessageManager& m = data().manager;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.getUnreadMsgCount(false));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Unread_Sqlite(benchmark::State& state) {
    data();
    runPeer(state, "SELECT COUNT(*) FROM alert_message_data_table WHERE HasReadMark = 0;", 1);
}

BENCHMARK(BM_Page_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Page_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilteredPage_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilteredPage_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unread_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unread_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    data();
    std::printf("\n%-22s %14s %14s %8s\n", "pair", "ours queries/s", "tool queries/s", "ratio");
    const char* pairs[][2] = {{"BM_Page_Ours", "BM_Page_Sqlite"},
                              {"BM_FilteredPage_Ours", "BM_FilteredPage_Sqlite"},
                              {"BM_Unread_Ours", "BM_Unread_Sqlite"}};
    for (const auto& pair : pairs) {
        // Both sides in turn, the best rate of each kept.
        const bench::Fastest best =
            bench::bestCountersInTurn(pair[0], pair[1], "items_per_second", true);
        std::printf("%-22s %14.1f %14.1f %8.2f\n", pair[0] + 3, best.ours, best.peer,
                    best.peer > 0 ? best.ours / best.peer : 0.0);
        const std::string measure = "alertmessage_" + std::string(pair[0] + 3);
        // SQLite runs as a library here: no program start is in its time. The manager answers
        // the page the list asks for; SQLite reads the same rows from its file: the same
        // answer, so ours is to be ahead.
        bench::printRatioOf({measure, bench::Kind::Ratio, 1.0, true, bench::kNoStart}, best.ours,
                            best.peer);
    }
    benchmark::Shutdown();
    return 0;
}
