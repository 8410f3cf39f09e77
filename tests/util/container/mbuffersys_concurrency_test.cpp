#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "util/base/kxwmutex.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr uint32_t kRecords = 1000000;

int32_t payloadLength(uint32_t n) {
    return static_cast<int32_t>((n * 2246822519u) >> 25);  // 0..127
}

uint8_t payloadByte(uint32_t n, int32_t i) {
    return static_cast<uint8_t>(n * 131u + static_cast<uint32_t>(i) * 17u + (n >> 11));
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

struct SharedRing {
    explicit SharedRing(int32_t size) {
        EXPECT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, size, r.get()), 0);
        KXWEventCreate(&written);
        KXWEventCreate(&read);
        MBUFFERSYSBufferSetWriteEvent(&written, r.get());
        MBUFFERSYSBufferSetReadEvent(&read, r.get());
    }
    ~SharedRing() {
        MBUFFERSYSBufferReset(1, r.get());
        KXWEventDestroy(&written);
        KXWEventDestroy(&read);
    }
    std::unique_ptr<MBUFFERSYS> r = std::make_unique<MBUFFERSYS>();
    KXWEvent written{};
    KXWEvent read{};
};

TEST(MbufferSysConcurrencyTest, FramedRecordsCrossTheRingIntact) {
    // One thread writes 10^6 records (a big-endian id, a length byte and up to 127 payload
    // bytes) into a 4099-byte ring; the other reads them back byte for byte. Each side sleeps
    // on the other's event when the ring is full or short of a whole record.
    SharedRing ring(4099);
    MBUFFERSYS* r = ring.r.get();
    std::thread producer([&] {
        std::vector<uint8_t> record(5 + 128);
        for (uint32_t n = 0; n < kRecords; ++n) {
            const int32_t len = payloadLength(n);
            record[0] = static_cast<uint8_t>(n >> 24);
            record[1] = static_cast<uint8_t>(n >> 16);
            record[2] = static_cast<uint8_t>(n >> 8);
            record[3] = static_cast<uint8_t>(n);
            record[4] = static_cast<uint8_t>(len);
            for (int32_t i = 0; i < len; ++i) {
                record[static_cast<size_t>(5 + i)] = payloadByte(n, i);
            }
            // Every other record goes in as typed values, the others in one piece.
            if (n % 2 == 0) {
                waitFor(&ring.read, [&] { return MBUFFERSYSBufferFreeSize(r) >= 5 + len; });
                MBUFFERSYSBufferWriteU32BE(n, r);
                MBUFFERSYSBufferWriteU8(static_cast<uint8_t>(len), r);
                MBUFFERSYSBufferWrite(record.data() + 5, len, r);
            } else {
                while (MBUFFERSYSBufferWrite(record.data(), 5 + len, r) != 0) {
                    waitFor(&ring.read, [&] { return MBUFFERSYSBufferFreeSize(r) >= 5 + len; });
                }
            }
        }
    });

    int64_t badIds = 0;
    int64_t badBytes = 0;
    std::vector<uint8_t> payload(128);
    std::vector<uint8_t> record(5 + 128);
    for (uint32_t n = 0; n < kRecords; ++n) {
        waitFor(&ring.written, [&] {
            const int32_t have = MBUFFERSYSBufferDataSize(r);
            return have >= 5 && have >= 5 + MBUFFERSYSBufferByteAt(4, r);
        });
        uint32_t id = 0;
        uint8_t len = 0;
        if (n % 3 == 0) {
            // Typed values, as the stream-service link reads its records.
            ASSERT_EQ(MBUFFERSYSBufferReadU32BE(&id, r), 0);
            ASSERT_EQ(MBUFFERSYSBufferReadU8(&len, r), 0);
            ASSERT_EQ(MBUFFERSYSBufferRead(payload.data(), len, r), 0);
        } else {
            // The whole record at once, then taken apart.
            ASSERT_EQ(MBUFFERSYSBufferPeekU32BE(&id, r), 0);
            len = MBUFFERSYSBufferByteAt(4, r);
            ASSERT_EQ(MBUFFERSYSBufferRead(record.data(), 5 + len, r), 0);
            std::copy(record.begin() + 5, record.begin() + 5 + len, payload.begin());
        }
        badIds += id != n || len != payloadLength(n) ? 1 : 0;
        for (int32_t i = 0; i < std::min<int32_t>(len, payloadLength(n)); ++i) {
            badBytes += payload[static_cast<size_t>(i)] != payloadByte(n, i) ? 1 : 0;
        }
    }
    producer.join();
    EXPECT_EQ(badIds, 0);
    EXPECT_EQ(badBytes, 0);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 0);
    EXPECT_EQ(MBUFFERSYSBufferTotal(r), MBUFFERSYSBufferTotalRead(r));
}

TEST(MbufferSysConcurrencyTest, UnevenChunksKeepTheByteStream) {
    // Writes of whatever fits and reads of odd sizes still give the exact byte stream.
    constexpr int64_t kBytes = 8 << 20;
    SharedRing ring(1021);
    MBUFFERSYS* r = ring.r.get();
    auto byteAt = [](int64_t k) { return static_cast<uint8_t>((k * 7) ^ (k >> 9)); };
    std::thread producer([&] {
        std::vector<uint8_t> chunk(700);
        int64_t sent = 0;
        uint32_t step = 1;
        while (sent < kBytes) {
            step = step * 1103515245u + 12345u;
            const int32_t want =
                static_cast<int32_t>(std::min<int64_t>(1 + (step >> 16) % 700, kBytes - sent));
            for (int32_t i = 0; i < want; ++i) {
                chunk[static_cast<size_t>(i)] = byteAt(sent + i);
            }
            const int32_t put = MBUFFERSYSBufferWriteSome(chunk.data(), want, r);
            sent += put;
            if (put < want) {
                waitFor(&ring.read, [&] { return MBUFFERSYSBufferFreeSize(r) > 0; });
            }
        }
    });
    int64_t got = 0;
    int64_t bad = 0;
    std::vector<uint8_t> chunk(600);
    uint32_t step = 7;
    while (got < kBytes) {
        step = step * 1664525u + 1013904223u;
        waitFor(&ring.written, [&] { return MBUFFERSYSBufferDataSize(r) > 0; });
        const int32_t n =
            std::min(static_cast<int32_t>(1 + (step >> 16) % 600), MBUFFERSYSBufferDataSize(r));
        ASSERT_EQ(MBUFFERSYSBufferRead(chunk.data(), n, r), 0);
        for (int32_t i = 0; i < n; ++i) {
            bad += chunk[static_cast<size_t>(i)] != byteAt(got + i) ? 1 : 0;
        }
        got += n;
    }
    producer.join();
    EXPECT_EQ(got, kBytes);
    EXPECT_EQ(bad, 0);
}

TEST(MbufferSysConcurrencyTest, DiscardWhileReadingNeverMovesTheReaderBack) {
    // The producer writes running 32-bit numbers and, every few numbers, empties the ring the
    // way the stream service does on a seek, while the consumer reads them as single values,
    // in runs and by skipping. A discard that lands between a consumer's read and its
    // commit must win: the numbers read keep rising (none read twice) and the consumed count
    // never falls back.
    constexpr uint32_t kNumbers = 400000;
    SharedRing ring(4099);
    MBUFFERSYS* r = ring.r.get();
    std::atomic<bool> done{false};
    std::atomic<uint32_t> discarded{0};
    // Consumer steps that took something. Before each discard the producer waits for one, so a
    // consumer that a loaded machine seldom runs still reads between the discards.
    std::atomic<uint32_t> progress{0};
    std::thread producer([&] {
        uint32_t progressAtDiscard = 0;
        for (uint32_t n = 1; n <= kNumbers; ++n) {
            while (MBUFFERSYSBufferWriteU32BE(n, r) != 0) {
                std::this_thread::yield();
            }
            if (n % 53 == 0) {
                while (progress.load() == progressAtDiscard) {
                    std::this_thread::yield();
                }
                progressAtDiscard = progress.load();
                const int32_t dropped = MBUFFERSYSBufferDiscard(r);
                ASSERT_GE(dropped, 0);
                ASSERT_EQ(dropped % 4, 0);
                discarded += static_cast<uint32_t>(dropped);
            }
        }
        done = true;
    });
    uint32_t last = 0;
    uint32_t repeatsOrFallbacks = 0;
    uint32_t consumedBefore = 0;
    uint32_t totalBackwards = 0;
    uint32_t values = 0;
    uint32_t step = 11;
    uint8_t bytes[64];
    auto see = [&](uint32_t value) {
        repeatsOrFallbacks += value <= last ? 1 : 0;
        last = value;
        ++values;
    };
    while (!done || MBUFFERSYSBufferDataSize(r) >= 4) {
        step = step * 1664525u + 1013904223u;
        const uint32_t mode = (step >> 16) % 3;
        if (mode == 0) {
            uint32_t value = 0;
            if (MBUFFERSYSBufferReadU32BE(&value, r) == 0) {
                see(value);
                ++progress;
            }
        } else if (mode == 1) {
            const int32_t count = static_cast<int32_t>(1 + (step >> 20) % 16);
            if (MBUFFERSYSBufferRead(bytes, 4 * count, r) == 0) {
                for (int32_t i = 0; i < count; ++i) {
                    const uint8_t* p = bytes + 4 * i;
                    see(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
                }
                ++progress;
            }
        } else if (MBUFFERSYSBufferSkip(4, r) == 0) {
            ++progress;
        }
        const uint32_t consumed = MBUFFERSYSBufferTotalRead(r);
        totalBackwards += consumed < consumedBefore ? 1 : 0;
        consumedBefore = consumed;
    }
    producer.join();
    EXPECT_EQ(repeatsOrFallbacks, 0u);
    EXPECT_EQ(totalBackwards, 0u);
    EXPECT_GT(values, 1000u);
    EXPECT_GT(discarded.load(), 0u);
    EXPECT_EQ(MBUFFERSYSBufferTotalRead(r), MBUFFERSYSBufferTotal(r));
}

}  // namespace
