// Put/take throughput of 544-byte messages through a locked KXWMsgQueue, beside a std::mutex +
// std::deque queue of the same capacity moving the same records, with 1, 4 and 16 producers and
// one consumer, on the machine as it is and beside one busy thread per core (then the threads
// outnumber the cores, as with many streams). Both sides retry (yielding) on full and empty, so
// the numbers compare the queues and their locks, not wake-up latency. The two sides run in turn
// for each case, the first to go alternating, and the faster of at least three runs of each is
// kept, so that a change of the machine's load falls on both. Both move the same records through
// the same capacity: the goal is to be ahead.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_load.h"
#include "bench_ratio.h"
#include "bench_case_turns.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

constexpr int kCapacity = 256;
constexpr int kBatch = 40000;  // messages per benchmark iteration

void fillRecord(int32_t id, KXWMsgRecord* record) {
    record->msg.iID = id;
    record->msg.iDataLen = KXW_MSG_MAX_PAYLOAD;
    std::memset(record->data, id & 0xFF, sizeof(record->data));
}

// The baseline: the obvious bounded queue of whole records.
class DequeQueue {
public:
    bool put(const KXWMsgRecord& record) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (records_.size() >= static_cast<size_t>(kCapacity)) {
            return false;
        }
        records_.push_back(record);
        return true;
    }
    bool take(KXWMsgRecord* record) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (records_.empty()) {
            return false;
        }
        *record = records_.front();
        records_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<KXWMsgRecord> records_;
};

class KxwQueue {
public:
    KxwQueue() { KXWMsgQueueInit(1, 0, kCapacity, KXW_MSG_MAX_PAYLOAD, &queue_); }
    ~KxwQueue() { KXWMsgQueueDestroy(&queue_); }
    bool put(const KXWMsgRecord& record) { return KXWMsgQueuePut(&record.msg, &queue_) == 0; }
    bool take(KXWMsgRecord* record) { return KXWMsgQueueTake(&record->msg, &queue_) == 0; }

private:
    KXWMsgQueue queue_{};
};

// Moves kBatch messages from `producers` threads to one consumer.
template <typename Queue>
void moveBatch(Queue* queue, int producers) {
    std::vector<std::thread> threads;
    const int share = kBatch / producers;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([queue, p, share] {
            KXWMsgRecord record{};
            for (int i = 0; i < share; ++i) {
                fillRecord(p * share + i, &record);
                while (!queue->put(record)) {
                    std::this_thread::yield();
                }
            }
        });
    }
    KXWMsgRecord record{};
    int64_t checksum = 0;
    for (int taken = 0; taken < share * producers;) {
        if (queue->take(&record)) {
            checksum += record.msg.iID + record.data[KXW_MSG_MAX_PAYLOAD - 1];
            ++taken;
        } else {
            std::this_thread::yield();
        }
    }
    benchmark::DoNotOptimize(checksum);
    for (std::thread& t : threads) {
        t.join();
    }
}

template <typename Queue>
void BM_PutTake(benchmark::State& state, int producers, bool loaded) {
    Queue queue;
    std::unique_ptr<bench::BusyLoad> load;
    if (loaded) {
        load = std::make_unique<bench::BusyLoad>();
    }
    for (auto _ : state) {
        moveBatch(&queue, producers);
    }
    state.SetItemsProcessed(state.iterations() * (kBatch / producers) * producers);
    state.SetBytesProcessed(state.iterations() * (kBatch / producers) * producers *
                            static_cast<int64_t>(sizeof(KXWMsgRecord)));
}

std::string caseName(const char* queue, int producers, bool loaded) {
    return std::string(queue) + (loaded ? "/loaded" : "/idle") +
           "/producers:" + std::to_string(producers);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kProducers[] = {1, 4, 16};
    for (bool loaded : {false, true}) {
        for (int producers : kProducers) {
            benchmark::RegisterBenchmark(caseName("KXWMsgQueue", producers, loaded).c_str(),
                                         BM_PutTake<KxwQueue>, producers, loaded)
                ->UseRealTime()
                ->MinTime(0.5);
            benchmark::RegisterBenchmark(caseName("MutexDeque", producers, loaded).c_str(),
                                         BM_PutTake<DequeQueue>, producers, loaded)
                ->UseRealTime()
                ->MinTime(0.5);
        }
    }
    benchmark::Initialize(&argc, argv);
    bench::CaseTurnReporter reporter;
    for (bool loaded : {false, true}) {
        for (int producers : kProducers) {
            const bench::Fastest fastest = bench::fastestCasesInTurn(
                &reporter, caseName("KXWMsgQueue", producers, loaded),
                caseName("MutexDeque", producers, loaded), bench::perRate("items_per_second"));
            const double ours = fastest.ours > 0 ? 1.0 / fastest.ours : 0.0;
            const double base = fastest.peer > 0 ? 1.0 / fastest.peer : 0.0;
            std::printf(
                "%d producer(s), %s: KXWMsgQueue %.0f msg/s, mutex+deque %.0f msg/s (fastest "
                "of each)\n",
                producers, loaded ? "beside a busy thread per core" : "machine as it is", ours,
                base);
            bench::printRatioOf({"msgqueue_" + std::to_string(producers) + "_producers_" +
                                     (loaded ? "loaded" : "idle") + "_rate",
                                 bench::Kind::Ratio, 1.0, true, std::nullopt},
                                ours, base);
        }
    }
    benchmark::Shutdown();
    return 0;
}
