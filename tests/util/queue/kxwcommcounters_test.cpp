#include <gtest/gtest.h>

#include <cstring>

#include "util/queue/kxwcommcounters.h"

namespace {

TEST(KxwCommCountersTest, InitResetsEveryField) {
    // Init sets count 0, id -1 and the three rings null, whatever the record held before.
    struct Row {
        unsigned char fill;
    };
    const Row rows[] = {{0x00}, {0xFF}, {0x5A}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.fill));
        KXWCommCounters record;
        std::memset(&record, row.fill, sizeof(record));
        EXPECT_EQ(&record, KXWCommCountersInit(&record));
        EXPECT_EQ(0, record.count);
        EXPECT_EQ(-1, record.id);
        EXPECT_EQ(nullptr, record.reply);
        EXPECT_EQ(nullptr, record.request);
        EXPECT_EQ(nullptr, record.notify);
    }
    EXPECT_EQ(nullptr, KXWCommCountersInit(nullptr));
}

}  // namespace
