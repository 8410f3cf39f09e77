// The data store's batch writes beside the SQLite library in this process running the same
// statements in one transaction on a file of the same shape, as the sqlite3 shell would run them
// from a file but with no process start: a 1 000-message alert batch and a 1 000-entry
// download-list save, and one setting written in a transaction of its own (what a screen does
// when a setting changes). Each run writes into emptied tables; the ratios (library time / our
// time) are printed at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "bench_workdir.h"
#include "core/store/zorvaalertmessagedao.h"
#include "core/store/zorvadownloadlistdao.h"
#include "util/store/kxsqlite.h"
#include "bench_peer_start.h"
#include "bench_case_turns.h"
#include "bench_ratio.h"

namespace {

constexpr int kCount = 1000;

const std::string& workDir() {
    return bench::workDir("zorva_store_bench_");
}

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

std::vector<AlertMessage> messages() {
    std::vector<AlertMessage> out(kCount);
    for (int i = 0; i < kCount; ++i) {
        AlertMessage& m = out[static_cast<size_t>(i)];
        m.MessageId = i;
        m.ProjectId = "1001";
        m.MessageTime = 1700000000 + i;
        m.AlarmSourceId = "source-" + std::to_string(i % 17);
        m.AlarmObjectName = "Camera at the gate";
        m.AlarmName = "Motion detection";
        m.AlarmSourceType = "IPC";
        m.SystemType = "video";
        m.TriggerSourceType = "motion";
        m.IconId = 3;
        m.AlarmContent = "Motion detected in area 1";
    }
    return out;
}

ZorvaDownloadItem_s downloadEntry(int i) {
    ZorvaDownloadItem_s e{};
    std::snprintf(e.FilePath, sizeof(e.FilePath), "/media/Download/cam_%04d.mp4", i);
    std::strcpy(e.DeviceID, "100200300400");
    std::strcpy(e.StorageID, "500600700800");
    e.StartTime = 1700000000 + i;
    e.EndTime = e.StartTime + 60;
    e.EventNum = 1;
    e.EventTypes[0] = 1;
    e.Status = 2;
    e.DownloadTime = 1700000000000LL + i;
    e.DownloadMode = 1;
    std::strcpy(e.CloudEvent.szBaseUrl, "https://storage.invalid/records/abc");
    return e;
}

// The library's run of the script; a failure ends the benchmark's loop with the reason.
bool runPeer(benchmark::State& state, bench::SqlitePeer* peer, const std::string& script) {
    if (!peer->run(script)) {
        state.SkipWithError("the SQLite library failed");
        return false;
    }
    return true;
}

void BM_AlertBatch_Ours(benchmark::State& state) {
    const std::string path = workDir() + "/alert_ours.db";
    std::filesystem::remove(path);
    ZorvaAlertMessageDAO dao;
    dao.Open(path.c_str());
    dao.createAlertMsgTableForUser("bench", false);
    const std::vector<AlertMessage> batch = messages();
    for (auto _ : state) {
        state.PauseTiming();
        dao.ExecuteSingleCommand(nullptr, nullptr, "DELETE FROM alert_message_data_table", nullptr,
                                 0);
        state.ResumeTiming();
        if (dao.UpdateMessages(batch) != 0) {
            state.SkipWithError("insert failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_AlertBatch_Sqlite(benchmark::State& state) {
    const std::string path = workDir() + "/alert_peer.db";
    std::filesystem::remove(path);
    {
        ZorvaAlertMessageDAO dao;
        dao.Open(path.c_str());
        dao.createAlertMsgTableForUser("bench", false);
    }
    std::ostringstream sql;
    {
        sql << "BEGIN;\n";
        for (const AlertMessage& m : messages()) {
            sql << " INSERT INTO alert_message_data_table  (MessageId, ProjectId, MessageTime, "
                   "HasScreenWarnMark, HasReadMark, HasVideoMark, AlarmSourceId, "
                   "AlarmObjectName, AlarmName, AlarmSourceType, SystemType, TriggerSourceType, "
                   "IconId, AlarmContent)  VALUES ( "
                << m.MessageId << ", " << quoted(m.ProjectId) << ", " << m.MessageTime
                << ", 0, 0, 0, " << quoted(m.AlarmSourceId) << ", " << quoted(m.AlarmObjectName)
                << ", " << quoted(m.AlarmName) << ", " << quoted(m.AlarmSourceType) << ", "
                << quoted(m.SystemType) << ", " << quoted(m.TriggerSourceType) << ", " << m.IconId
                << ", " << quoted(m.AlarmContent) << ");\n";
        }
        sql << "COMMIT;\n";
    }
    ZorvaAlertMessageDAO cleaner;
    cleaner.Open(path.c_str());
    const std::string script = sql.str();
    bench::SqlitePeer peer(path);
    for (auto _ : state) {
        state.PauseTiming();
        cleaner.ExecuteSingleCommand(nullptr, nullptr, "DELETE FROM alert_message_data_table",
                                     nullptr, 0);
        state.ResumeTiming();
        if (!runPeer(state, &peer, script)) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_DownloadSave_Ours(benchmark::State& state) {
    const std::string path = workDir() + "/download_ours.db";
    std::filesystem::remove(path);
    ZorvaDownloadListDAO dao;
    dao.Open(path.c_str());
    ZorvaDownloadList list;
    for (int i = 0; i < kCount; ++i) {
        list.Insert(-1, new ZorvaDownloadItem_s(downloadEntry(i)));
    }
    for (auto _ : state) {
        state.PauseTiming();
        dao.ExecuteSingleCommand(nullptr, nullptr, "DELETE FROM ZORVADOWNLOADLIST", nullptr, 0);
        state.ResumeTiming();
        if (dao.Replace(&list, "bench", 1) != 0) {
            state.SkipWithError("save failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_DownloadSave_Sqlite(benchmark::State& state) {
    const std::string path = workDir() + "/download_peer.db";
    std::filesystem::remove(path);
    ZorvaDownloadListDAO cleaner;
    cleaner.Open(path.c_str());
    std::ostringstream sql;
    {
        sql << "BEGIN;\n";
        for (int i = 0; i < kCount; ++i) {
            const ZorvaDownloadItem_s e = downloadEntry(i);
            sql << "REPLACE INTO ZORVADOWNLOADLIST (Account, IsCloudAccount, DeviceID, "
                   "StorageID, StartTime, EndTime, EventTypes, EventNum, Status, DownloadSize, "
                   "DownloadTime, FilePath, DownloadMode, BaseUrl, SnapShotUrl, EncryptionKey, "
                   "Duration, TotalSize, IsCloudRecord, StartTimeStamp) VALUES('bench', 1, "
                << quoted(e.DeviceID) << ", " << quoted(e.StorageID) << ", " << e.StartTime << ", "
                << e.EndTime << ", " << quoted(ZorvaDownloadListDAO::FormatEventTypes(e.EventTypes))
                << ", " << e.EventNum << ", " << e.Status << ", " << e.DownloadSize << ", "
                << e.DownloadTime << ", " << quoted(e.FilePath) << ", " << e.DownloadMode << ", "
                << quoted(e.CloudEvent.szBaseUrl) << ", '', '', 0, 0, 0, 0);\n";
        }
        sql << "COMMIT;\n";
    }
    const std::string script = sql.str();
    bench::SqlitePeer peer(path);
    for (auto _ : state) {
        state.PauseTiming();
        cleaner.ExecuteSingleCommand(nullptr, nullptr, "DELETE FROM ZORVADOWNLOADLIST", nullptr, 0);
        state.ResumeTiming();
        if (!runPeer(state, &peer, script)) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// One setting written: one key set in a transaction of its own, its value changing each time.
void BM_SingleSet_Ours(benchmark::State& state) {
    const std::string path = workDir() + "/single_ours.db";
    std::filesystem::remove(path);
    KXSqlite store{};
    if (KXSqliteOpen(path.c_str(), &store) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    int32_t value = 0;
    for (auto _ : state) {
        if (KXSqliteWriteInt(value, "config/trayOnClose", &store) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        value ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
    KXSqliteClose(&store);
}

// The same write as the shell runs it on a file of the same shape: its own transaction, taken
// at its start as ours is, with the same durability (the log synced at checkpoints, not at each
// commit), which the shell is told once before the loop.
void BM_SingleSet_Sqlite(benchmark::State& state) {
    const std::string path = workDir() + "/single_peer.db";
    std::filesystem::remove(path);
    {
        KXSqlite made{};
        if (KXSqliteOpen(path.c_str(), &made) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        KXSqliteClose(&made);
    }
    bench::SqlitePeer peer(path);
    if (!runPeer(state, &peer, "PRAGMA synchronous=NORMAL;")) {
        return;
    }
    const std::string scripts[2] = {
        "BEGIN IMMEDIATE;\n"
        "INSERT INTO KXNVRAM (KXKEY, IntValue) VALUES('config/trayOnClose', 0) "
        "ON CONFLICT(KXKEY) DO UPDATE SET IntValue = excluded.IntValue;\n"
        "COMMIT;\n",
        "BEGIN IMMEDIATE;\n"
        "INSERT INTO KXNVRAM (KXKEY, IntValue) VALUES('config/trayOnClose', 1) "
        "ON CONFLICT(KXKEY) DO UPDATE SET IntValue = excluded.IntValue;\n"
        "COMMIT;\n"};
    int next = 0;
    for (auto _ : state) {
        if (!runPeer(state, &peer, scripts[next])) {
            break;
        }
        next ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AlertBatch_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlertBatch_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadSave_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadSave_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SingleSet_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SingleSet_Sqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each pair in turn, the fastest of at least three runs of each side kept.
    bench::CaseTurnReporter reporter;
    std::printf("\n%-28s %14s %14s %8s\n", "pair", "ours rows/s", "tool rows/s", "ratio");
    struct Pair {
        const char* ours;
        const char* peer;
        double goal;
    };
    // The batches do the same work on both sides: the goal is to be ahead. A single write does
    // the library's work and takes its turn with the file's other writers besides (a look at the
    // lock file, which the library does not do): the goal is that the turn costs no more than
    // a fifth of the write.
    const Pair pairs[] = {{"BM_AlertBatch_Ours", "BM_AlertBatch_Sqlite", 1.0},
                          {"BM_DownloadSave_Ours", "BM_DownloadSave_Sqlite", 1.0},
                          {"BM_SingleSet_Ours", "BM_SingleSet_Sqlite", 0.8}};
    for (const Pair& pair : pairs) {
        const bench::Fastest fastest = bench::fastestCasesInTurn(
            &reporter, pair.ours, pair.peer, bench::perRate("items_per_second"));
        const double ours = fastest.ours > 0 ? 1.0 / fastest.ours : 0.0;
        const double tool = fastest.peer > 0 ? 1.0 / fastest.peer : 0.0;
        std::printf("%-28s %14.0f %14.0f %8.2f\n", pair.ours + 3, ours, tool,
                    tool > 0 ? ours / tool : 0.0);
        // Both sides write (or read) the same rows of the same file. SQLite runs as a library
        // here: no program start is in its time.
        bench::printRatioOf({bench::measureName("store_", pair.ours + 3), bench::Kind::Ratio,
                             pair.goal, true, bench::kNoStart},
                            ours, tool);
    }
    benchmark::Shutdown();
    return 0;
}
