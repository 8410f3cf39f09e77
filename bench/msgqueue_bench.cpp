// Put/take throughput of 544-byte messages through a locked KXWMsgQueue, beside a std::mutex +
// std::deque queue of the same capacity moving the same records, with 1, 4 and 16 producers and
// one consumer, on the machine as it is and beside one busy thread per core (then the threads
// outnumber the cores, as with many streams). Both sides retry (yielding) on full and empty, so
// the numbers compare the queues and their locks, not wake-up latency. The two sides alternate
// for each case, so that a change of the machine's load falls on both.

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
#include "capturing_reporter.h"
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

std::string caseName(const char* queue, int producers, bool loaded, int round) {
    return std::string(queue) + (loaded ? "/loaded" : "/idle") +
           "/producers:" + std::to_string(producers) + "/round:" + std::to_string(round) + "/";
}

// Each case runs its two sides one after the other, three rounds over all cases; the ratio
// printed is the median of the three rounds' ratios.
constexpr int kRounds = 3;

}  // namespace

int main(int argc, char** argv) {
    constexpr int kProducers[] = {1, 4, 16};
    for (int round = 0; round < kRounds; ++round) {
        for (bool loaded : {false, true}) {
            for (int producers : kProducers) {
                benchmark::RegisterBenchmark(
                    caseName("KXWMsgQueue", producers, loaded, round).c_str(), BM_PutTake<KxwQueue>,
                    producers, loaded)
                    ->UseRealTime()
                    ->MinTime(0.5);
                benchmark::RegisterBenchmark(
                    caseName("MutexDeque", producers, loaded, round).c_str(),
                    BM_PutTake<DequeQueue>, producers, loaded)
                    ->UseRealTime()
                    ->MinTime(0.5);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (bool loaded : {false, true}) {
        for (int producers : kProducers) {
            std::vector<double> ratios;
            double ours = 0;
            double base = 0;
            for (int round = 0; round < kRounds; ++round) {
                const double o = reporter.counter(caseName("KXWMsgQueue", producers, loaded, round),
                                                  "items_per_second");
                const double b = reporter.counter(caseName("MutexDeque", producers, loaded, round),
                                                  "items_per_second");
                ours += o / kRounds;
                base += b / kRounds;
                ratios.push_back(b > 0 ? o / b : 0.0);
            }
            std::sort(ratios.begin(), ratios.end());
            const double ratio = ratios[ratios.size() / 2];
            std::printf(
                "%d producer(s), %s: KXWMsgQueue %.0f msg/s, mutex+deque %.0f msg/s (means), "
                "median ratio %.2f\n",
                producers, loaded ? "beside a busy thread per core" : "machine as it is", ours,
                base, ratio);
            bench::printRatio("msgqueue_" + std::to_string(producers) + "_producers_" +
                                  (loaded ? "loaded" : "idle") + "_rate",
                              ratio, 1.0, true);
        }
    }
    benchmark::Shutdown();
    return 0;
}
