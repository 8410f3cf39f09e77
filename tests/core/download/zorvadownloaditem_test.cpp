// The download list: a pointer already listed is not added again, indexes outside the list
// give null. (The stored columns of an entry's cloud event: tests/core/store.)

#include <gtest/gtest.h>

#include "core/download/zorvadownloaditem.h"

namespace {

TEST(DownloadList, ListsEachEntryOnce) {
    ZorvaDownloadList list;
    auto* a = new ZorvaDownloadItem_s{};
    auto* b = new ZorvaDownloadItem_s{};
    ASSERT_EQ(0, list.Insert(-1, a));
    ASSERT_EQ(0, list.Insert(0, b));
    EXPECT_EQ(0, list.Insert(0, a));  // already listed: unchanged
    ASSERT_EQ(2, list.Count());
    EXPECT_EQ(b, list.Get(0));
    EXPECT_EQ(a, list.Get(1));
    EXPECT_EQ(nullptr, list.Get(2));
    EXPECT_EQ(nullptr, list.Get(-1));
}

static_assert(sizeof(ZorvaDownloadItem_s::CloudEvent) == 872, "the index cache's record");

}  // namespace
