// Throughput of the byte ring and of the frame queue between a producer thread and a consumer
// thread (the benchmark's own), the way the network clients and the media path use them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int64_t kBytesPerRun = 64 << 20;

// Byte ring of 1 MiB: the producer writes chunks of range(0) bytes, the consumer reads them.
void BM_ByteRing(benchmark::State& state) {
    const int32_t chunk = static_cast<int32_t>(state.range(0));
    auto ring = std::make_unique<MBUFFERSYS>();
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, ring.get());
    std::vector<uint8_t> in(static_cast<size_t>(chunk), 0x5A);
    std::vector<uint8_t> out(static_cast<size_t>(chunk));
    uint64_t checksum = 0;
    for (auto _ : state) {
        std::thread producer([&] {
            for (int64_t sent = 0; sent < kBytesPerRun; sent += chunk) {
                while (MBUFFERSYSBufferWrite(in.data(), chunk, ring.get()) != 0) {
                    std::this_thread::yield();
                }
            }
        });
        for (int64_t got = 0; got < kBytesPerRun; got += chunk) {
            while (MBUFFERSYSBufferRead(out.data(), chunk, ring.get()) != 0) {
                std::this_thread::yield();
            }
            checksum += out[0];
        }
        producer.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(state.iterations() * kBytesPerRun);
    MBUFFERSYSBufferReset(1, ring.get());
}
BENCHMARK(BM_ByteRing)
    ->Arg(188)
    ->Arg(1500)
    ->Arg(16384)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Frame queue in copy mode over 4 MiB: the producer writes frames of range(0) bytes with their
// records, the consumer takes each one and pops it.
void BM_FrameQueue(benchmark::State& state) {
    const int32_t size = static_cast<int32_t>(state.range(0));
    const int64_t frames = kBytesPerRun / size;
    auto q = std::make_unique<MBUFFER>();
    MBUFFERInit(nullptr, 4 << 20, q.get());
    std::vector<uint8_t> frame(static_cast<size_t>(size), 0xA5);
    uint64_t checksum = 0;
    for (auto _ : state) {
        std::thread producer([&] {
            MBUFFERFrameInfo info{};
            MBUFFERFrameSetType(1, &info);
            for (int64_t n = 0; n < frames; ++n) {
                info.timestamp = n * 3600;
                while (MBUFFERWriteWithInfo(frame.data(), size, &info, q.get()) != 0) {
                    std::this_thread::yield();
                }
            }
        });
        for (int64_t n = 0; n < frames; ++n) {
            while (MBUFFERCount(q.get()) == 0) {
                std::this_thread::yield();
            }
            checksum += *MBUFFERFrontData(q.get()) + MBUFFERFrontInfo(q.get())->timestamp;
            MBUFFERPop(q.get());
        }
        producer.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetBytesProcessed(state.iterations() * frames * size);
    MBUFFERReset(1, q.get());
}
BENCHMARK(BM_FrameQueue)
    ->Arg(188)
    ->Arg(1400)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
