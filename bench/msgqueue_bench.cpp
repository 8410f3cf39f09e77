// Put/take throughput of 544-byte messages through a locked KXWMsgQueue, beside a std::mutex +
// std::deque queue of the same capacity moving the same records, with 1 and 4 producers and
// one consumer. Both sides retry (yielding) on full and empty, so the numbers compare the
// queues and their locks, not wake-up latency.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
void BM_PutTake(benchmark::State& state) {
    Queue queue;
    const int producers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        moveBatch(&queue, producers);
    }
    state.SetItemsProcessed(state.iterations() * (kBatch / producers) * producers);
    state.SetBytesProcessed(state.iterations() * (kBatch / producers) * producers *
                            static_cast<int64_t>(sizeof(KXWMsgRecord)));
}

BENCHMARK_TEMPLATE(BM_PutTake, KxwQueue)->ArgName("producers")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PutTake, DequeQueue)->ArgName("producers")->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int producers : {1, 4}) {
        const std::string suffix = ">/producers:" + std::to_string(producers);
        const double ours = reporter.counter("BM_PutTake<KxwQueue" + suffix, "items_per_second");
        const double base = reporter.counter("BM_PutTake<DequeQueue" + suffix, "items_per_second");
        if (ours > 0 && base > 0) {
            std::printf(
                "%d producer(s): KXWMsgQueue %.0f msg/s, mutex+deque %.0f msg/s, "
                "ratio %.2f\n",
                producers, ours, base, ours / base);
        }
    }
    benchmark::Shutdown();
    return 0;
}
