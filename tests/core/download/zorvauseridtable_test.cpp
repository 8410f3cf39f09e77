// The playback user-id table: one entry per device whatever the storage, 0 for (and an entry
// left by) a device never set, the last id set wins; and the key operations.

#include <gtest/gtest.h>

#include "core/download/zorvauseridtable.h"

namespace {

TEST(UserIdTable, EntriesAreKeyedByDevice) {
    ZorvaUserIdTable table;
    table.Set(ZorvaUserIdKey("A", "1"), 7);
    EXPECT_EQ(7, table.Get(ZorvaUserIdKey("A", "2")));
    EXPECT_EQ(0, table.Get(ZorvaUserIdKey("B", "1")));
    EXPECT_EQ(2u, table.Size());
    table.Set(ZorvaUserIdKey("A", "3"), 9);
    EXPECT_EQ(9, table.Get(ZorvaUserIdKey("A", "1")));
    EXPECT_EQ(2u, table.Size());
}

TEST(UserIdTable, KeyOperations) {
    ZorvaUserIdKey a("A", "s");
    ZorvaUserIdKey b(nullptr, nullptr);
    EXPECT_STREQ("", b.deviceId);
    EXPECT_TRUE(ZorvaUserIdKey::Differs(a, b));
    EXPECT_EQ(&b, ZorvaUserIdKey::Copy(&b, &a));
    EXPECT_TRUE(ZorvaUserIdKey::Equals(a, b));
    ZorvaUserIdKey::Assign(&b, &b);
    EXPECT_STREQ("s", b.storageId);
    EXPECT_FALSE(ZorvaUserIdKey::Less(a, ZorvaUserIdKey("A", "t")));
    EXPECT_TRUE(ZorvaUserIdKey::Less(a, ZorvaUserIdKey("B", "a")));
    ZorvaUserIdKey::Clear(&b);
    EXPECT_STREQ("", b.deviceId);
    const std::string longId(80, 'd');
    EXPECT_EQ(64u, std::string(ZorvaUserIdKey(longId.c_str(), nullptr).deviceId).size());
}

}  // namespace
