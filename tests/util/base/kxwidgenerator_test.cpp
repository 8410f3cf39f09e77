#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "util/base/kxwidgenerator.h"

namespace {

// A generator created for one test and destroyed with it.
class ScopedGenerator {
public:
    explicit ScopedGenerator(uint8_t prefix) { KXWIdGeneratorCreate(&generator_, prefix); }
    ~ScopedGenerator() { KXWIdGeneratorDestroy(&generator_); }
    KXWIdGenerator* get() { return &generator_; }

private:
    KXWIdGenerator generator_{};
};

constexpr int32_t id(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

TEST(KxwIdGeneratorTest, CreateSetsFields) {
    // Create stores the prefix shifted into the top byte and starts the counter at -1.
    struct Row {
        uint8_t prefix;
        int32_t expectedPrefixField;
    };
    const Row rows[] = {
        {0x01, id(0x01000000)},
        {0x04, id(0x04000000)},
        {0xFF, id(0xFF000000)},
        {0x00, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.prefix));
        KXWIdGenerator generator{};
        generator.counter = 1234;
        ASSERT_EQ(&generator, KXWIdGeneratorCreate(&generator, row.prefix));
        EXPECT_EQ(row.expectedPrefixField, generator.prefix);
        EXPECT_EQ(-1, generator.counter);
        EXPECT_NE(nullptr, generator.lock);
        KXWIdGeneratorDestroy(&generator);
    }
    EXPECT_EQ(nullptr, KXWIdGeneratorCreate(nullptr, 1));
}

TEST(KxwIdGeneratorTest, IdSequences) {
    // Next hands out prefix | counter+1, wrapping the counter within 24 bits.
    struct Row {
        const char* what;
        uint8_t prefix;
        bool presetCounter;
        int32_t counter;
        std::vector<int32_t> expected;
    };
    const Row rows[] = {
        {"first three ids of prefix 1", 1, false, 0, {16777216, 16777217, 16777218}},
        {"prefix 0 gives the bare counter", 0, false, 0, {0, 1, 2}},
        {"counter wraps to 0 after 0xFFFFFF",
         1,
         true,
         0xFFFFFE,
         {id(0x01FFFFFF), id(0x01000000), id(0x01000001)}},
        {"prefix 2 wraps without carrying into the prefix",
         2,
         true,
         0xFFFFFE,
         {id(0x02FFFFFF), id(0x02000000), id(0x02000001)}},
        {"broadcast prefix keeps the top byte 0xFF across the wrap",
         0xFF,
         true,
         0xFFFFFE,
         {id(0xFFFFFFFF), id(0xFF000000), id(0xFF000001)}},
        {"prefix 0x80 sets the sign bit without losing the counter",
         0x80,
         false,
         0,
         {id(0x80000000), id(0x80000001)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedGenerator generator(row.prefix);
        if (row.presetCounter) {
            generator.get()->counter = row.counter;
        }
        for (int32_t expected : row.expected) {
            const int32_t next = KXWIdGeneratorNext(generator.get());
            EXPECT_EQ(expected, next);
            EXPECT_EQ(row.prefix, KXWIdGetPrefix(next));
            // The stored counter stays inside 24 bits, so it can never overflow.
            EXPECT_EQ(expected & 0xFFFFFF, generator.get()->counter);
        }
    }
    EXPECT_EQ(-1, KXWIdGeneratorNext(nullptr));
}

TEST(KxwIdGeneratorTest, ResetRestartsCounter) {
    // After Reset the next id is the generator's first id again, however many were taken.
    struct Row {
        uint8_t prefix;
        int idsBeforeReset;
        int32_t expectedAfterReset;
    };
    const Row rows[] = {
        {1, 1, 16777216},
        {1, 3, 16777216},
        {1, 0, 16777216},
        {0xFF, 5, id(0xFF000000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.idsBeforeReset);
        ScopedGenerator generator(row.prefix);
        for (int i = 0; i < row.idsBeforeReset; ++i) {
            KXWIdGeneratorNext(generator.get());
        }
        KXWIdGeneratorReset(generator.get());
        EXPECT_EQ(-1, generator.get()->counter);
        EXPECT_EQ(row.expectedAfterReset, KXWIdGeneratorNext(generator.get()));
        EXPECT_EQ(row.expectedAfterReset + 1, KXWIdGeneratorNext(generator.get()));
    }
}

TEST(KxwIdGeneratorTest, PrefixOfIds) {
    // GetPrefix returns the top byte of an id as 0..255, also for ids with the sign bit set.
    struct Row {
        int32_t id;
        int32_t prefix;
    };
    const Row rows[] = {
        {16777216, 1},       {16777218, 1},          {id(0x01FFFFFF), 1},    {0, 0},
        {0x00FFFFFF, 0},     {id(0xFF000000), 0xFF}, {id(0xFFFFFFFF), 0xFF}, {id(0x80123456), 0x80},
        {id(0x04000001), 4},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.prefix, KXWIdGetPrefix(row.id)) << std::hex << row.id;
    }
}

TEST(KxwIdGeneratorTest, ConcurrentNextGivesDistinctIds) {
    // Threads taking ids at once never get the same id twice, and none is skipped.
    struct Row {
        int threads;
        int idsPerThread;
    };
    const Row rows[] = {{1, 1000}, {4, 2000}, {8, 500}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.threads);
        ScopedGenerator generator(1);
        std::vector<std::vector<int32_t>> taken(static_cast<size_t>(row.threads));
        std::vector<std::thread> workers;
        for (int t = 0; t < row.threads; ++t) {
            workers.emplace_back([&generator, &taken, &row, t] {
                for (int i = 0; i < row.idsPerThread; ++i) {
                    taken[static_cast<size_t>(t)].push_back(KXWIdGeneratorNext(generator.get()));
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        std::set<int32_t> all;
        for (const auto& ids : taken) {
            all.insert(ids.begin(), ids.end());
        }
        const int total = row.threads * row.idsPerThread;
        ASSERT_EQ(static_cast<size_t>(total), all.size());
        EXPECT_EQ(16777216, *all.begin());
        EXPECT_EQ(16777216 + total - 1, *all.rbegin());
    }
}

}  // namespace
