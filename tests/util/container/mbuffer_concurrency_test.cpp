#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "util/base/kxwmutex.h"
#include "util/container/mbuffer.h"

namespace {

constexpr int kFrames = 1000000;

// The length and the bytes of frame n, both derived from n.
int32_t frameLength(uint32_t n) {
    return 1 + static_cast<int32_t>((n * 2654435761u) >> 26);  // 1..64
}

uint8_t frameByte(uint32_t n, int32_t i) {
    return static_cast<uint8_t>((n * 31u + static_cast<uint32_t>(i) * 7u) ^ (n >> 8));
}

// Sleeps on the event until `ready` holds (re-checked every millisecond at the latest).
template <typename Ready>
void waitFor(KXWEvent* event, Ready ready) {
    if (ready()) {
        return;
    }
    KXWEventLock(event);
    while (!ready()) {
        KXWEventTimedWait(1, event);
    }
    KXWEventUnlock(event);
}

struct Events {
    Events() {
        KXWEventCreate(&commit);
        KXWEventCreate(&pop);
    }
    ~Events() {
        KXWEventDestroy(&commit);
        KXWEventDestroy(&pop);
    }
    KXWEvent commit{};
    KXWEvent pop{};
};

TEST(MbufferConcurrencyTest, ProducerAndConsumerPassAMillionFramesIntact) {
    // One thread writes 10^6 frames of 1-64 bytes with their records into a 4 KiB copy-mode
    // queue, sleeping on the pop event when it is full; the other takes them in order, byte for
    // byte, sleeping on the commit event when it is empty.
    auto q = std::make_unique<MBUFFER>();
    ASSERT_EQ(MBUFFERInit(nullptr, 4096, q.get()), 0);
    Events events;
    MBUFFERSetCommitEvent(&events.commit, q.get());
    MBUFFERSetPopEvent(&events.pop, q.get());

    std::thread producer([&] {
        std::vector<uint8_t> frame(64);
        for (uint32_t n = 0; n < kFrames; ++n) {
            const int32_t len = frameLength(n);
            for (int32_t i = 0; i < len; ++i) {
                frame[static_cast<size_t>(i)] = frameByte(n, i);
            }
            MBUFFERFrameInfo info{};
            MBUFFERFrameSetType(n % 2 == 0 ? 1 : 3, &info);
            info.dataLen = len;
            info.timestamp = n;
            info.timestamp2 = -1;
            info.extra = ~int64_t{n};
            while (MBUFFERWriteWithInfo(frame.data(), len, &info, q.get()) != 0) {
                waitFor(&events.pop, [&] {
                    return MBUFFERIsFull(q.get()) == 0 && MBUFFERFreeSpace(1, q.get()) >= len;
                });
            }
        }
    });

    int64_t badBytes = 0;
    int64_t badRecords = 0;
    for (uint32_t n = 0; n < kFrames; ++n) {
        waitFor(&events.commit, [&] { return MBUFFERCount(q.get()) > 0; });
        const uint8_t* data = MBUFFERFrontData(q.get());
        const int32_t len = MBUFFERFrontSize(q.get());
        const MBUFFERFrameInfo* info = MBUFFERFrontInfo(q.get());
        if (len != frameLength(n) || info->timestamp != n || info->dataLen != len ||
            info->extra != ~int64_t{n} || MBUFFERFrameGetType(info) != (n % 2 == 0 ? 1u : 3u)) {
            ++badRecords;
        }
        for (int32_t i = 0; i < len && i < frameLength(n); ++i) {
            badBytes += data[i] != frameByte(n, i) ? 1 : 0;
        }
        // Consume in two steps, as a depacketiser that takes a header first would.
        const int32_t head = len / 2;
        if (head > 0) {
            ASSERT_EQ(MBUFFERConsume(head, q.get()), 0);
        }
        ASSERT_EQ(MBUFFERConsume(len - head, q.get()), 0);
    }
    producer.join();
    EXPECT_EQ(badRecords, 0);
    EXPECT_EQ(badBytes, 0);
    EXPECT_EQ(MBUFFERCount(q.get()), 0);
    MBUFFERReset(1, q.get());
}

TEST(MbufferConcurrencyTest, ExternalFramesKeepTheirPointers) {
    // In external mode the consumer gets the producer's own pointers and lengths back in order.
    constexpr int kCount = 200000;
    std::vector<uint8_t> pool(1 << 16);
    for (size_t i = 0; i < pool.size(); ++i) {
        pool[i] = static_cast<uint8_t>(i * 13);
    }
    auto q = std::make_unique<MBUFFER>();
    ASSERT_EQ(MBUFFERInit(nullptr, 0, q.get()), 0);
    std::thread producer([&] {
        for (uint32_t n = 0; n < kCount; ++n) {
            const uint8_t* p = pool.data() + (n * 97u) % (pool.size() - 64);
            while (MBUFFERWrite(p, frameLength(n), 1, q.get()) != 0) {
                std::this_thread::yield();
            }
        }
    });
    int64_t bad = 0;
    for (uint32_t n = 0; n < kCount; ++n) {
        while (MBUFFERCount(q.get()) == 0) {
            std::this_thread::yield();
        }
        const uint8_t* expected = pool.data() + (n * 97u) % (pool.size() - 64);
        bad += MBUFFERFrontData(q.get()) != expected ? 1 : 0;
        bad += MBUFFERFrontSize(q.get()) != frameLength(n) ? 1 : 0;
        ASSERT_EQ(MBUFFERConsume(frameLength(n), q.get()), 0);
    }
    producer.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
