/*
 * Checks that the process-wide defaults record is one shared object, then drives the accessors on
 * a local record. The shared record is only read here, so its starting values stay as they were
 * for other code in the process.
 */
#include "util/base/kxwmediadefaults.h"

#include <gtest/gtest.h>

namespace {

TEST(KxwMediaDefaultsTest, ProcessRecordStartsAt180AndInitFillsTheEntries) {
    // The process-wide record holds 180 and zeros; Init sets every entry to 1, 0, 0, 10000,
    // 10000 and the accessors copy entries, the value and the block in and out.
    KXWMediaDefaults* global = KXWMediaDefaultsGet();
    EXPECT_EQ(global, KXWMediaDefaultsGet());
    EXPECT_EQ(KXWMediaDefaultsGetValue(global), 180);
    KXWMediaDefaultsEntry entry{};
    // A getter returns the last of the entry's five values as well as copying them out.
    EXPECT_EQ(KXWMediaDefaultsGetEntry2(&entry, global), 0);

    KXWMediaDefaults d{};
    EXPECT_EQ(KXWMediaDefaultsInit(&d), &d);
    EXPECT_EQ(KXWMediaDefaultsGetValue(&d), 180);
    using Get = int32_t (*)(KXWMediaDefaultsEntry*, const KXWMediaDefaults*);
    using Set = int (*)(const KXWMediaDefaultsEntry*, KXWMediaDefaults*);
    const Get gets[] = {KXWMediaDefaultsGetEntry0, KXWMediaDefaultsGetEntry1,
                        KXWMediaDefaultsGetEntry2, KXWMediaDefaultsGetEntry3};
    const Set sets[] = {KXWMediaDefaultsSetEntry0, KXWMediaDefaultsSetEntry1,
                        KXWMediaDefaultsSetEntry2, KXWMediaDefaultsSetEntry3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(gets[i](&entry, &d), 10000);
        EXPECT_EQ(entry.values[0], 1);
        EXPECT_EQ(entry.values[3], 10000);
        // First and last values differ per entry, so entry 2 must later give back 2 and 52.
        const KXWMediaDefaultsEntry changed{{i, 2, 3, 4, 50 + i}};
        EXPECT_EQ(sets[i](&changed, &d), 0);
    }
    // Reading back after all four writes catches a setter that overwrites a neighbour.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(gets[i](&entry, &d), 50 + i);
        EXPECT_EQ(entry.values[0], i);
    }
    KXWMediaDefaultsSetValue(77, &d);
    EXPECT_EQ(KXWMediaDefaultsGetValue(&d), 77);
    uint8_t block[128];
    // Each byte holds its own index, which exposes a shifted copy.
    for (int i = 0; i < 128; ++i) {
        block[i] = static_cast<uint8_t>(i);
    }
    KXWMediaDefaultsSetBlock(block, &d);
    uint8_t back[128] = {};
    KXWMediaDefaultsCopyBlock(back, &d);
    EXPECT_EQ(back[127], 127);
    EXPECT_EQ(back[5], 5);
}

}  // namespace
