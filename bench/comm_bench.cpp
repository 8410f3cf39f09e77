// Load time and heap size of a schema of the device schema's size, the heap size of an idle
// engine context, and setting and reading 10 000 values of one comm id.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/kxwcommunication.h"

namespace {

// 127 comms with the capacities of the device schema; a third of them hold a section expanded
// into 256 per-channel copies, which brings the subkey entries near the device schema's 100 000.
std::vector<char> deviceSizeSchema() {
    // Each schema line becomes one record of 256 bytes, text first and zeros after, and a record
    // holding EOF ends the list. The bulk comes from the per_channel section: c % 3 == 0 holds for
    // 43 of the 127 comms, and 43 comms x 256 copies x 7 fields make 77,056 entries. The plain
    // sections add 127 x 10 x 10 = 12,700.
    std::vector<std::string> lines = {"start comm 127 9 1316 112"};
    for (int c = 0; c < 127; ++c) {
        lines.push_back("module" + std::to_string(c) + " 2");
    }
    lines.push_back("end comm");
    for (int c = 0; c < 127; ++c) {
        lines.push_back("start comm module" + std::to_string(c) + " 9 1316 112");
        for (int k = 0; k < 6; ++k) {
            lines.push_back("key" + std::to_string(k) + " 3 i 0 100");
        }
        for (int g = 0; g < 10; ++g) {
            lines.push_back("start group section" + std::to_string(g) + " 3 0 0 0");
            for (int s = 0; s < 10; ++s) {
                lines.push_back("field" + std::to_string(s) + " 3 c 0 64");
            }
            lines.push_back("end group section" + std::to_string(g));
        }
        const int expanded = c % 3 == 0 ? 1 : 0;
        for (int g = 0; g < expanded; ++g) {
            lines.push_back("start group per_channel 3 0 0 0");
            for (int s = 0; s < 7; ++s) {
                lines.push_back("value" + std::to_string(s) + " 3 e 3 off low high");
            }
            lines.push_back("end group per_channel chn%d_per_channel 1 256");
        }
        lines.push_back("end comm");
    }
    // One record more than there are lines leaves room for EOF. The zero fill also ends every
    // string, because the copies below leave out the terminator, so a line has to stay shorter
    // than 256 bytes.
    std::vector<char> data((lines.size() + 1) * 256, '\0');
    for (size_t i = 0; i < lines.size(); ++i) {
        std::memcpy(&data[i * 256], lines[i].c_str(), lines[i].size());
    }
    // Four bytes take the terminator along with the three letters.
    std::memcpy(&data[lines.size() * 256], "EOF", 4);
    return data;
}

// Same layout as the schema, but with records of 512 bytes. The 750 in the opening line has to
// agree with the loop, which writes the codes -40000 to -40749.
std::vector<char> deviceSizeMessages() {
    std::vector<std::string> lines = {"start successMessage", "start serverErrorMessage 750"};
    for (int i = 0; i < 750; ++i) {
        lines.push_back("-" + std::to_string(40000 + i) + " 2 Device error text number " +
                        std::to_string(i));
    }
    lines.push_back("end serverErrorMessage");
    std::vector<char> data((lines.size() + 1) * 512, '\0');
    for (size_t i = 0; i < lines.size(); ++i) {
        std::memcpy(&data[i * 512], lines[i].c_str(), lines[i].size());
    }
    std::memcpy(&data[lines.size() * 512], "EOF", 4);
    return data;
}

// The figure covers the whole process, so callers use only the difference between two readings
// taken around an allocation.
size_t heapInUse() {
    return mallinfo2().uordblks;
}

// Both texts are built before the loop, so their buffers are already part of the first heap
// reading and do not count towards the schema. The counters show the figures of the last
// iteration.
void BM_LoadDeviceSizeSchema(benchmark::State& state) {
    const std::vector<char> schema = deviceSizeSchema();
    const std::vector<char> messages = deviceSizeMessages();
    size_t bytes = 0;
    long subkeys = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        auto config = std::make_unique<CommConfig>();
        // The last two arguments are the record sizes and must match the strides used by the two
        // builders above.
        config->LoadFromMemory(schema.data(), messages.data(), 256, 512);
        // Read while config is still alive; it is freed at the end of each iteration.
        bytes = heapInUse() - before;
        subkeys = 0;
        for (int c = 0; c < config->iNumComm; ++c) {
            for (int g = 0; g < config->pComms[c].iNumGroup; ++g) {
                subkeys += config->pComms[c].pGroups[g].iNumSubkey;
            }
        }
        benchmark::DoNotOptimize(config.get());
    }
    state.counters["heap_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    // The targets are fixed numbers shown beside the measured ones; nothing here compares them.
    state.counters["target_heap_MB"] = 10;
    state.counters["target_load_ms"] = 50;
    state.counters["subkey_entries"] = static_cast<double>(subkeys);
}
BENCHMARK(BM_LoadDeviceSizeSchema)->Unit(benchmark::kMillisecond);

void BM_IdleContext(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        // The context is only constructed, with no Init, schema or queue, so the difference is
        // what the object itself takes.
        auto comm = std::make_unique<KXWCOMMUNICATION>();
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize(comm.get());
    }
    state.counters["heap_KB"] = static_cast<double>(bytes) / 1024.0;
    state.counters["target_heap_KB"] = 256;
}
BENCHMARK(BM_IdleContext)->Unit(benchmark::kMicrosecond);

void BM_SetAndRead10000(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A new page for each iteration makes the sets start from an empty store every time.
        CommValuePage page;
        for (int i = 0; i < count; ++i) {
            // Only the fourth field changes, so all entries share comm id 7 and differ by i alone.
            // The read loop has to build the same tags to find them.
            const CommTag tag{0, 1, 2, i, -1, -1, -1};
            page.SetInt(7, i, &tag);
        }
        int32_t value = 0;
        for (int i = 0; i < count; ++i) {
            const CommTag tag{0, 1, 2, i, -1, -1, -1};
            page.GetInt(7, &value, &tag);
        }
        benchmark::DoNotOptimize(value);
    }
    // Gives the fit requested by Complexity() its N. If the cost per entry stays constant, 10000
    // values take about four times as long as 2500; quadratic growth would make it sixteen times.
    state.SetComplexityN(count);
}
BENCHMARK(BM_SetAndRead10000)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
