/*
 * Rows go in through the DAO and come back through its two getters, while the table list and row
 * count are read from the same file by path. A getter also returns 0 for a missing project, so "no
 * row" shows only as a pre-filled buffer left unchanged.
 */
#include "core/store/zorvaregiondao.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store_test_util.h"

namespace {

class RegionDaoTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("regiondao") + "/appconfig.db";
        // A fatal failure here makes gtest skip the test body, so no test runs on an unopened DAO.
        ASSERT_EQ(0, dao_.Open(path_.c_str()));
    }
    std::string name(const char* project) {
        char out[ZORVA_REGION_INFO_TEXT_SIZE];
        // This marker survives only if the getter writes nothing.
        std::strcpy(out, "untouched");
        EXPECT_EQ(0, dao_.GetRegionName(project, out, sizeof(out)));
        return out;
    }
    std::string path(const char* project) {
        char out[ZORVA_REGION_INFO_TEXT_SIZE];
        std::strcpy(out, "untouched");
        EXPECT_EQ(0, dao_.GetRegionPath(project, out, sizeof(out)));
        return out;
    }
    std::string path_;
    ZorvaRegionDAO dao_;
};

// Replace stores one row per project (a second replace wins), both getters read it back, a
// missing row leaves the caller's buffer; Delete and DeleteAll remove rows.
TEST_F(RegionDaoTest, ReplaceGetAndDelete) {
    EXPECT_EQ(std::vector<std::string>{"ZorvaRegionInfo"}, storetest::tables(path_));
    ASSERT_EQ(0, dao_.Replace("p1", "/Site/Hall", "Hall"));
    ASSERT_EQ(0, dao_.Replace("p1", "/Site/Yard 'east'", "Yard 'east'"));
    // The quote would end an SQL literal if the text were pasted into the statement; it must come
    // back unchanged.
    ASSERT_EQ(0, dao_.Replace("p2", "/Other", "'); DROP TABLE ZorvaRegionInfo;--"));
    EXPECT_EQ("Yard 'east'", name("p1"));
    EXPECT_EQ("/Site/Yard 'east'", path("p1"));
    EXPECT_EQ("'); DROP TABLE ZorvaRegionInfo;--", name("p2"));
    EXPECT_EQ("untouched", name("p3"));
    EXPECT_EQ("untouched", path("p3"));
    // Three replaces over two projects leave two rows, because the second "p1" overwrote the
    // first.
    EXPECT_EQ(std::vector<std::string>{"2"},
              storetest::query(path_, "SELECT COUNT(*) FROM ZorvaRegionInfo"));

    // A text longer than the buffer is cut and terminated.
    const std::string longName(300, 'n');
    ASSERT_EQ(0, dao_.Replace("p4", "/x", longName.c_str()));
    EXPECT_EQ(std::string(ZORVA_REGION_INFO_TEXT_SIZE - 1, 'n'), name("p4"));
    // The caller's size sets the cut: 4 bytes hold "Yar" and the terminator.
    char small[4] = "abc";
    EXPECT_EQ(0, dao_.GetRegionName("p1", small, sizeof(small)));
    EXPECT_STREQ("Yar", small);

    ASSERT_EQ(0, dao_.Delete("p1"));
    EXPECT_EQ("untouched", name("p1"));
    EXPECT_EQ("'); DROP TABLE ZorvaRegionInfo;--", name("p2"));
    ASSERT_EQ(0, dao_.DeleteAll());
    EXPECT_EQ("untouched", name("p2"));
    // The DAO is still open here, so -1 comes from the null argument.
    EXPECT_EQ(-1, dao_.Replace(nullptr, "/", "n"));
    EXPECT_EQ(-1, dao_.GetRegionName("p1", nullptr, 10));
}

// A DAO that is not open fails every call.
TEST(RegionDaoClosedTest, ClosedDaoFails) {
    ZorvaRegionDAO dao;
    char out[ZORVA_REGION_INFO_TEXT_SIZE] = "keep";
    EXPECT_EQ(-1, dao.Replace("p", "/", "n"));
    EXPECT_EQ(-1, dao.GetRegionName("p", out, sizeof(out)));
    // A failed read must leave the caller's buffer alone.
    EXPECT_STREQ("keep", out);
    EXPECT_EQ(-1, dao.DeleteAll());
}

}  // namespace
