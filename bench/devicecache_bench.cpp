// The device cache's storage and copies beside their references: saving and reloading 128
// devices through the device table, beside the SQLite library in this process running the same
// statements and query on a file of the same shape (as the sqlite3 shell would from a file, with
// no process start); and CopyTo of a full record, beside memcpy of the same number of bytes.
// The ratios (reference time / our time) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_peer_start.h"
#include "bench_gbench_turns.h"
#include "bench_ratio.h"
#include "bench_sqlite.h"
#include "bench_workdir.h"
#include "core/store/zorvadevicedao.h"

namespace {

constexpr int kDevices = 128;
constexpr int kChannels = 64;
constexpr int kTours = 32;

const std::string& workDir() {
    return bench::workDir("zorva_devicecache_bench_");
}

std::string deviceId(int i) {
    return "1000000000000000" + std::to_string(1000 + i);
}

IPCDevice* device(int i) {
    auto* d = new IPCDevice();
    d->SetCloudDeviceID(deviceId(i).c_str());
    d->SetDeviceID(5000 + i);
    d->SetChannelID(i % 16);
    d->SetParentID(i % 4 == 0 ? "0" : "100000000000000999");
    d->SetAlias(("Camera " + std::to_string(i) + " at the gate").c_str());
    return d;
}

void BM_DeviceSaveLoad_Ours(benchmark::State& state) {
    const std::string path = workDir() + "/dev_ours.db";
    std::filesystem::remove(path);
    ZorvaDeviceDAO dao;
    dao.Open(path.c_str());
    ZorvaDeviceCache cache(kDevices);
    for (int i = 0; i < kDevices; ++i) {
        cache.Put(deviceId(i), device(i));
    }
    for (auto _ : state) {
        ZorvaDeviceCache loaded(kDevices);
        if (dao.DeleteAll() != 0 || dao.ReplaceAll(&cache) != 0 || dao.SelectAll(&loaded) != 0 ||
            loaded.map.size() != static_cast<size_t>(kDevices)) {
            state.SkipWithError("save or load failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
}

void BM_DeviceSaveLoad_Sqlite(benchmark::State& state) {
    const std::string path = workDir() + "/dev_peer.db";
    std::filesystem::remove(path);
    {
        ZorvaDeviceDAO dao;
        dao.Open(path.c_str());
    }
    std::ostringstream sql;
    {
        sql << "DELETE FROM ZorvaDevice;\nBEGIN;\n";
        for (int i = 0; i < kDevices; ++i) {
            std::unique_ptr<IPCDevice> d(device(i));
            sql << "REPLACE INTO ZorvaDevice (CloudDeviceID, DeviceID, Type, ChannelID, ParentID, "
                   "Alias) VALUES('"
                << d->GetCloudDeviceID() << "', " << d->GetDeviceID() << ", " << d->GetType()
                << ", " << d->GetChannelID() << ", '" << d->ParentID << "', '" << d->GetAlias()
                << "');\n";
        }
        sql << "COMMIT;\nSELECT * FROM ZorvaDevice ORDER BY rowid;\n";
    }
    const std::string script = sql.str();
    bench::SqlitePeer peer(path);
    for (auto _ : state) {
        const long long before = peer.rows();
        if (!peer.run(script) || peer.rows() - before != kDevices) {
            state.SkipWithError("the SQLite library failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
}

// A record with every list its copy carries filled.
std::unique_ptr<IPCDevice> fullRecord() {
    std::unique_ptr<IPCDevice> d(device(1));
    d->ModuleSpec.max_channels = kChannels;
    d->EnsureChannels();
    for (int i = 0; i < kTours; ++i) {
        auto* tour = new KXWPTZTourInfo_s{};
        tour->id = i;
        std::strcpy(tour->name, "tour");
        d->GetPtzTourList()->Add(tour);
    }
    return d;
}

size_t recordBytes() {
    return sizeof(IPCDeviceFields) + kChannels * sizeof(IPCChannel) +
           kTours * sizeof(KXWPTZTourInfo_s);
}

void BM_CopyTo_Ours(benchmark::State& state) {
    std::unique_ptr<IPCDevice> source = fullRecord();
    IPCDevice destination;
    for (auto _ : state) {
        IPCDevice::CopyTo(source.get(), &destination);
        benchmark::DoNotOptimize(destination.GetChannelList()->items);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(recordBytes()));
}

void BM_CopyTo_Memcpy(benchmark::State& state) {
    const std::vector<char> source(recordBytes(), 'x');
    std::vector<char> destination(recordBytes());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(recordBytes()));
}

BENCHMARK(BM_DeviceSaveLoad_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceSaveLoad_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyTo_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyTo_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("\n%-22s %14s %14s %8s\n", "pair", "ours /s", "reference /s", "ratio");
    const char* pairs[][3] = {
        {"BM_DeviceSaveLoad_Ours", "BM_DeviceSaveLoad_Sqlite", "items_per_second"},
        {"BM_CopyTo_Ours", "BM_CopyTo_Memcpy", "bytes_per_second"}};
    for (const auto& pair : pairs) {
        // Both sides in turn, the best rate of each kept.
        const bench::Fastest best = bench::bestCountersInTurn(pair[0], pair[1], pair[2], true);
        const double ours = best.ours;
        const double reference = best.peer;
        std::printf("%-22s %14.0f %14.0f %8.2f\n", pair[0] + 3, ours, reference,
                    reference > 0 ? ours / reference : 0.0);
        const std::string measure = "devicecache_" + std::string(pair[0] + 3);
        // The references run in this process (SQLite as a library, memcpy): no program start.
        // The save and load run the same statements on a file of the same shape: ours is to be
        // ahead. memcpy moves the record's bytes and nothing else, while CopyTo also sizes and
        // fills the record's lists one by one: memcpy is the floor no copy reaches, and CopyTo
        // is held to half its rate.
        const double goal = std::string(pair[0]) == "BM_CopyTo_Ours" ? 0.5 : 1.0;
        bench::printRatioOf({measure, bench::Kind::Ratio, goal, true, bench::kNoStart}, ours,
                            reference);
    }
    benchmark::Shutdown();
    return 0;
}
