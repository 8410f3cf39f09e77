#include "util/queue/kxwmsgqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kProducers = 2;
constexpr int kConsumers = 2;
constexpr int32_t kMessages = 1000000;
constexpr int kPayload = 24;

// The payload repeats the id so that a torn or mixed copy shows.
void fill(int32_t id, KXWMsgRecord* record) {
    record->msg.iID = id;
    record->msg.iArg = ~id;
    record->msg.llParam = static_cast<int64_t>(id) * 3;
    record->msg.iDataLen = kPayload;
    for (int i = 0; i < kPayload; i += 4) {
        std::memcpy(record->data + i, &id, 4);
    }
}

bool intact(const KXWMsgRecord& record) {
    const int32_t id = record.msg.iID;
    if (record.msg.iArg != ~id || record.msg.llParam != static_cast<int64_t>(id) * 3 ||
        record.msg.iDataLen != kPayload || record.msg.iConsumed != 0) {
        return false;
    }
    for (int i = 0; i < kPayload; i += 4) {
        int32_t copy = 0;
        std::memcpy(&copy, record.data + i, 4);
        if (copy != id) {
            return false;
        }
    }
    return true;
}

struct Tally {
    std::vector<std::atomic<uint8_t>> seen;
    std::atomic<int32_t> taken{0};
    std::atomic<int32_t> torn{0};
    std::atomic<int32_t> outOfOrder{0};
    explicit Tally(int n) : seen(n) {}
};

void produce(int producer, KXWMsgQueue* queue) {
    KXWMsgRecord record{};
    for (int32_t id = producer; id < kMessages; id += kProducers) {
        fill(id, &record);
        while (KXWMsgQueuePut(&record.msg, queue) == -2) {
            std::this_thread::yield();
        }
    }
}

// Consumers sleep on the queue's event while it is empty, testing emptiness under the event's
// lock as the event flinger does, so a lost wake-up would hang the test.
void consume(KXWMsgQueue* queue, KXWEvent* event, Tally* tally) {
    std::vector<int32_t> lastOfProducer(kProducers, -1);
    KXWMsgRecord record{};
    for (;;) {
        KXWEventLock(event);
        while (KXWMsgQueueIsEmpty(1, queue) && tally->taken.load() < kMessages) {
            KXWEventWait(event);
        }
        KXWEventUnlock(event);
        if (tally->taken.load() >= kMessages) {
            return;
        }
        if (KXWMsgQueueTake(&record.msg, queue) != 0) {
            continue;  // the other consumer was quicker
        }
        if (!intact(record) || record.msg.iID < 0 || record.msg.iID >= kMessages) {
            tally->torn.fetch_add(1);
        } else {
            tally->seen[record.msg.iID].fetch_add(1);
            // One producer's messages reach any one consumer in the order they were put.
            const int producer = record.msg.iID % kProducers;
            if (record.msg.iID <= lastOfProducer[producer]) {
                tally->outOfOrder.fetch_add(1);
            }
            lastOfProducer[producer] = record.msg.iID;
        }
        if (tally->taken.fetch_add(1) + 1 == kMessages) {
            KXWEventSignalLocked(event);  // let the other consumer see the end
        }
    }
}

TEST(MsgQueueStressTest, ProducersAndConsumersLoseAndDuplicateNothing) {
    // Two producers and two consumers move 10^6 messages through a locked queue without
    // overwrite: each arrives exactly once and intact.
    KXWMsgQueue queue{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 64, 32, &queue), 0);
    KXWEvent event{};
    KXWEventCreate(&event);
    KXWMsgQueueSetEvents(&event, nullptr, &queue);
    Tally tally(kMessages);

    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back(consume, &queue, &event, &tally);
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back(produce, p, &queue);
    }
    for (std::thread& t : threads) {
        t.join();
    }

    EXPECT_EQ(tally.taken.load(), kMessages);
    EXPECT_EQ(tally.torn.load(), 0);
    EXPECT_EQ(tally.outOfOrder.load(), 0);
    int32_t missing = 0;
    int32_t duplicated = 0;
    for (const auto& count : tally.seen) {
        missing += count.load() == 0 ? 1 : 0;
        duplicated += count.load() > 1 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(KXWMsgQueueIsEmpty(1, &queue), 1);
    KXWMsgQueueDestroy(&queue);
    KXWEventDestroy(&event);
}

TEST(MsgQueueStressTest, OutOfOrderRemovalRacesWithPutsOnAnOverwritingQueue) {
    // On an overwriting queue, one thread removes by id while another puts and a third takes:
    // every message is either taken or removed once, never both, and nothing is lost while the
    // queue never fills.
    constexpr int32_t kCount = 200000;
    KXWMsgQueue queue{};
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 1024, 0, &queue), 0);
    std::vector<std::atomic<uint8_t>> seen(kCount);
    std::atomic<int32_t> handled{0};
    std::atomic<int32_t> put{0};

    std::thread producer([&] {
        for (int32_t id = 0; id < kCount; ++id) {
            // Stay below capacity so that overwrite never drops anything.
            while (KXWMsgQueueCount(&queue) >= 1000) {
                std::this_thread::yield();
            }
            ASSERT_EQ(KXWMsgQueuePost(id, 0, 0, 0, 0, &queue), 0);
            put.store(id + 1);
        }
    });
    std::thread remover([&] {
        KXWMsg msg{};
        // Removes the odd ids it can find.
        for (int32_t id = 1; id < kCount; id += 2) {
            while (put.load() <= id) {
                std::this_thread::yield();
            }
            if (KXWMsgQueueFindById(id, &msg, 1, &queue) == 0) {
                seen[msg.iID].fetch_add(1);
                handled.fetch_add(1);
            }
        }
    });
    std::thread taker([&] {
        KXWMsg msg{};
        while (handled.load() < kCount) {
            if (KXWMsgQueueTake(&msg, &queue) == 0) {
                seen[msg.iID].fetch_add(1);
                handled.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
    });
    producer.join();
    remover.join();
    taker.join();

    int32_t wrong = 0;
    for (const auto& count : seen) {
        wrong += count.load() == 1 ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(KXWMsgQueueIsEmpty(1, &queue), 1);
    KXWMsgQueueDestroy(&queue);
}

}  // namespace
